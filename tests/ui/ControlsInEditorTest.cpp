#include "PanelTestSupport.h"
#include "support/UiTestSupport.h"
#include "ui/MeridonEditor.h"

#include <gtest/gtest.h>

using namespace meridon;
using namespace meridon::test;

namespace
{
struct Size
{
    int width, height;
};

void PrintTo (const Size& c, std::ostream* os) { *os << c.width << " x " << c.height; }

class ControlsInEditor : public ::testing::TestWithParam<Size> {};

// The switch, the band-solo bar and the loudness panel in the editor at its smallest, default and
// largest sizes, with a reference playing, a band soloed and the mix turned down: each shows its
// state where the layout puts it, at the editor's scale.
TEST_P (ControlsInEditor, EachShowsItsStateAtEveryWindowSize)
{
    const auto [w, h] = GetParam();
    MeridonProcessor p;
    setRaw (p, ParamIDs::listenReference, 1.0f);
    setRaw (p, ParamIDs::bandSolo, 2.0f);
    setRaw (p, ParamIDs::crossoverMode, 1.0f);
    p.prepareToPlay (48000.0, 512);
    const auto file = writeTestReference ("Final master v3.wav", travone::test::makeSine (2, 48000, 48000.0, 440.0, 0.1f), 48000.0);
    p.library.addFiles ({ file });
    ASSERT_TRUE (travone::test::dispatchUntil ([&] { auto* e = p.library.getActiveEntry(); return e != nullptr && e->audio != nullptr; }));

    MeridonEditor editor (p);
    editor.setSize (w, h);
    travone::test::dispatchFor (50); // the library's change message reaches the switch's label
    EXPECT_EQ (editor.getABToggle().getReferenceName(), "Final master v3");

    p.readings.mixIntegratedLufs = -8.3f;
    p.readings.mixShortTermLufs = -7.9f;
    p.readings.referenceIntegratedLufs = -14.0f;
    p.readings.referenceShortTermLufs = -13.2f;
    p.readings.mixGainDb = -5.7f;
    p.readings.referenceReady = true;
    editor.getLoudnessPanel().timerCallback();

    const auto image = snapshot (editor, juce::String ("controls-") + juce::String (w) + "x" + juce::String (h));
    const auto layout = MeridonEditor::computeLayout (w, h);
    const auto s = layout.scale;
    const auto area = [s] (juce::Rectangle<int> panel, float x, float y, float cw, float ch)
    {
        return juce::Rectangle<float> (x * s, y * s, cw * s, ch * s).translated ((float) panel.getX(), (float) panel.getY()).toNearestInt();
    };

    // Switch: REFERENCE lit in pink on the right half, MIX dim on the left.
    const auto toggle = layout.abToggle;
    const auto rightHalf = toggle.withTrimmedLeft (toggle.getWidth() / 2).withTrimmedTop (toggle.getHeight() / 3).withHeight (toggle.getHeight() * 2 / 5);
    const auto leftHalf = rightHalf.withX (toggle.getX());
    EXPECT_GT (pixelsNear (image, rightHalf, ui::Palette::reference, 24), 20);
    EXPECT_EQ (pixelsNear (image, leftHalf, ui::Palette::mix, 40), 0);

    // Band-solo bar: caption in the accent colour, the switch on.
    EXPECT_GT (pixelsNear (image, area (layout.bandSoloBar, 0, 0, 72, 28), ui::Palette::accent, 30), 10);
    EXPECT_TRUE (editor.getBandSoloBar().getLinearPhaseToggle().getToggleState());
    const auto track = area (layout.bandSoloBar, 520 - 124, 5, 34, 18);
    EXPECT_GT (pixelsNear (image, track, ui::Palette::mix, 20), 20);

    // Loudness: the status strip in the mix colour.
    const auto panel = layout.loudnessPanel;
    EXPECT_GT (pixelsNear (image, area (panel, 12, 112 - 24, (float) panel.getWidth() / s - 24, 24), ui::Palette::mix, 30), 20);
}

INSTANTIATE_TEST_SUITE_P (WindowSizes, ControlsInEditor,
                          ::testing::Values (Size { 800, 528 }, Size { 1000, 660 }, Size { 2500, 1650 }));

} // namespace
