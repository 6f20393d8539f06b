#include "PanelTestSupport.h"
#include "support/UiTestSupport.h"
#include "ui/ABToggle.h"
#include "ui/MeridonEditor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace meridon;
using namespace meridon::test;

namespace
{
constexpr const char* listen = ParamIDs::listenReference;

int minDistanceInRow (const juce::Image& image, int y, int x0, int x1, juce::Colour colour)
{
    int best = 1000;
    for (int x = x0; x <= x1; ++x)
        best = std::min (best, colourDistance (image.getPixelAt (x, y), colour));
    return best;
}

/** Ticks the slide by hand until the timer stops; returns the positions after each tick. */
std::vector<float> runSlide (ui::ABToggle& t, int limit = 100)
{
    std::vector<float> positions;
    while (t.isTimerRunning() && (int) positions.size() < limit)
    {
        t.timerCallback();
        positions.push_back (t.getSlidePosition());
    }
    return positions;
}

struct ClickCase
{
    int width;
    bool startOnReference;
    float x;
    juce::ModifierKeys::Flags buttons;
    bool expectReference;
    int expectGestures;
};

void PrintTo (const ClickCase& c, std::ostream* os)
{
    *os << "width " << c.width << (c.startOnReference ? ", on reference" : ", on mix") << ", press at x " << c.x;
}

class ABToggleClick : public ::testing::TestWithParam<ClickCase> {};

// The half a press lands in decides the side; an exact half counts as the reference, and a press
// on the side already playing reaches the host as nothing at all.
TEST_P (ABToggleClick, PressPicksTheHalfAsOneGesture)
{
    const auto& c = GetParam();
    MeridonProcessor p;
    setRaw (p, listen, c.startOnReference ? 1.0f : 0.0f);
    ui::ABToggle toggle (param (p, listen));
    toggle.setSize (c.width, 112);

    GestureCounter gestures (param (p, listen));
    pressAt (toggle, { c.x, 56.0f }, c.buttons);

    gestures.expectCompleteGestures (c.expectGestures);
    EXPECT_EQ (raw (p, listen) >= 0.5f, c.expectReference);
    EXPECT_EQ (toggle.isShowingReference(), c.expectReference);
}

INSTANTIATE_TEST_SUITE_P (
    Halves, ABToggleClick,
    ::testing::Values (ClickCase { 400, false, 0.0f, juce::ModifierKeys::leftButtonModifier, false, 0 },
                       ClickCase { 400, false, 199.9f, juce::ModifierKeys::leftButtonModifier, false, 0 },
                       ClickCase { 400, false, 200.0f, juce::ModifierKeys::leftButtonModifier, true, 1 },
                       ClickCase { 400, false, 399.0f, juce::ModifierKeys::leftButtonModifier, true, 1 },
                       ClickCase { 369, false, 184.5f, juce::ModifierKeys::leftButtonModifier, true, 1 },
                       ClickCase { 369, false, 184.4f, juce::ModifierKeys::leftButtonModifier, false, 0 },
                       ClickCase { 400, true, 200.0f, juce::ModifierKeys::leftButtonModifier, true, 0 },
                       ClickCase { 400, true, 390.0f, juce::ModifierKeys::leftButtonModifier, true, 0 },
                       ClickCase { 400, true, 199.9f, juce::ModifierKeys::leftButtonModifier, false, 1 },
                       ClickCase { 400, false, 300.0f, juce::ModifierKeys::rightButtonModifier, true, 1 },
                       ClickCase { 400, true, 10.0f, juce::ModifierKeys::middleButtonModifier, false, 1 }));

TEST (ABToggle, ToggleAndSpaceBarFlipTheParameterOneGestureEach)
{
    MeridonProcessor p;
    MeridonEditor editor (p);
    auto& toggle = editor.getABToggle();
    GestureCounter gestures (param (p, listen));

    toggle.toggle();
    EXPECT_TRUE (toggle.isShowingReference());
    EXPECT_EQ (raw (p, listen), 1.0f);

    EXPECT_TRUE (editor.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_FALSE (toggle.isShowingReference());
    EXPECT_EQ (raw (p, listen), 0.0f);
    gestures.expectCompleteGestures (2);

    // With a modifier the key is passed on and nothing changes.
    for (auto mod : { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier })
        EXPECT_FALSE (editor.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey, juce::ModifierKeys (mod), ' ')));
    EXPECT_FALSE (toggle.isShowingReference());
    gestures.expectCompleteGestures (2);
}

TEST (ABToggle, AFullSlideTakesFifteenTicksAndEndsExactlyOnTheTarget)
{
    MeridonProcessor p;
    ui::ABToggle toggle (param (p, listen));
    runSlide (toggle); // the initial update's timer finds nothing to do
    ASSERT_FALSE (toggle.isTimerRunning());
    EXPECT_EQ (toggle.getSlidePosition(), 0.0f);

    for (const auto target : { 1.0f, 0.0f })
    {
        toggle.toggle();
        EXPECT_TRUE (toggle.isTimerRunning());
        const auto positions = runSlide (toggle);
        ASSERT_EQ (positions.size(), 15u);
        EXPECT_EQ (positions.back(), target);
        // Each tick removes 35 % of what is left: the first step is 0.35 of the swing.
        EXPECT_NEAR (std::abs (positions.front() - (1.0f - target)), 0.35f, 1e-6f);
        for (size_t i = 1; i < positions.size(); ++i)
            EXPECT_LT (std::abs (positions[i] - target), std::abs (positions[i - 1] - target)) << i;
    }
}

// Automation flipping faster than a slide turns the highlight around where it is, with no jump.
TEST (ABToggle, HostAutomationInMidSlideReversesWithoutAJump)
{
    MeridonProcessor p;
    ui::ABToggle toggle (param (p, listen));
    runSlide (toggle);

    // The change arrives through the message loop, where the toggle's real timer may also tick
    // (more often on a busy machine): positions are checked against where the slide was, and a
    // real tick may only ever be one more 35 % step.
    const auto ticksBetween = [] (float from, float to) { return std::log (to / from) / std::log (0.65f); };

    automateFromHostThread (p, listen, 1.0f);
    ASSERT_TRUE (travone::test::dispatchUntil ([&] { return toggle.isShowingReference(); }));
    const auto started = toggle.getSlidePosition();
    EXPECT_NEAR (ticksBetween (1.0f, 1.0f - started), std::round (ticksBetween (1.0f, 1.0f - started)), 1e-3f);
    for (int i = 0; i < 5; ++i)
        toggle.timerCallback();
    const auto midway = toggle.getSlidePosition();
    EXPECT_NEAR (midway, 1.0f - (1.0f - started) * std::pow (0.65f, 5.0f), 1e-4f);

    automateFromHostThread (p, listen, 0.0f);
    // Until the change arrives, a real tick would still head for the old side.
    toggle.stopTimer();
    ASSERT_TRUE (travone::test::dispatchUntil ([&] { return ! toggle.isShowingReference(); }));
    ASSERT_TRUE (toggle.isTimerRunning());
    // The new target alone moves nothing: no jump, only whole steps from where it was.
    const auto turned = toggle.getSlidePosition();
    EXPECT_LE (turned, midway);
    EXPECT_GT (turned, 0.0f);
    EXPECT_NEAR (ticksBetween (midway, turned), std::round (ticksBetween (midway, turned)), 1e-3f);

    auto previous = turned;
    const auto back = runSlide (toggle);
    ASSERT_FALSE (back.empty());
    for (size_t i = 0; i + 1 < back.size(); ++i) // the last tick snaps onto the target
    {
        EXPECT_LT (back[i], previous);
        EXPECT_NEAR (previous - back[i], 0.35f * previous, 1e-6f);
        previous = back[i];
    }
    EXPECT_EQ (back.back(), 0.0f);
}

TEST (ABToggle, OpenedWhileTheReferencePlaysShowsItAtOnceAndTheRealTimerStops)
{
    MeridonProcessor p;
    setRaw (p, listen, 1.0f);
    ui::ABToggle toggle (param (p, listen));
    EXPECT_TRUE (toggle.isShowingReference());
    EXPECT_EQ (toggle.getSlidePosition(), 1.0f);

    // The timer started by the initial update stops on its first tick, on the message loop.
    ASSERT_TRUE (travone::test::dispatchUntil ([&] { return ! toggle.isTimerRunning(); }, 2000));
    EXPECT_EQ (toggle.getSlidePosition(), 1.0f);

    toggle.toggle();
    ASSERT_TRUE (travone::test::dispatchUntil ([&] { return ! toggle.isTimerRunning(); }, 2000));
    EXPECT_EQ (toggle.getSlidePosition(), 0.0f);
}

TEST (ABToggle, ScreenReadersSeeAReadOnlyToggleButtonThatPressesToSwitch)
{
    MeridonProcessor p;
    ui::ABToggle toggle (param (p, listen));
    GestureCounter gestures (param (p, listen));

    // The framework creates handlers only for components on the desktop: make it directly.
    const auto handler = toggle.createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::toggleButton);
    EXPECT_EQ (handler->getTitle(), "Mix / Reference");
    auto* value = handler->getValueInterface();
    ASSERT_NE (value, nullptr);
    EXPECT_TRUE (value->isReadOnly());
    EXPECT_EQ (value->getCurrentValueAsString(), "Mix");

    value->setValueAsString ("Reference");
    EXPECT_EQ (raw (p, listen), 0.0f);
    EXPECT_EQ (value->getCurrentValueAsString(), "Mix");

    EXPECT_TRUE (handler->getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_EQ (raw (p, listen), 1.0f);
    EXPECT_EQ (value->getCurrentValueAsString(), "Reference");
    EXPECT_TRUE (handler->getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_EQ (value->getCurrentValueAsString(), "Mix");
    gestures.expectCompleteGestures (2);
}

// The editor feeds the library's active entry to the REFERENCE side's sub-label.
TEST (ABToggle, SubLabelFollowsTheLibrarysActiveEntry)
{
    MeridonProcessor p;
    p.prepareToPlay (48000.0, 512);
    MeridonEditor editor (p);
    auto& toggle = editor.getABToggle();
    EXPECT_TRUE (toggle.getReferenceName().isEmpty());

    const auto file = writeTestReference ("Final master v3.wav", travone::test::makeSine (2, 48000, 48000.0, 440.0, 0.3f), 48000.0);
    p.library.addFiles ({ file });
    ASSERT_TRUE (travone::test::dispatchUntil ([&] { return toggle.getReferenceName() == "Final master v3"; }));

    p.library.remove (0);
    ASSERT_TRUE (travone::test::dispatchUntil ([&] { return toggle.getReferenceName().isEmpty(); }));
}

struct PaintState
{
    bool reference;
    const char* name;
    const char* shot;
};

void PrintTo (const PaintState& c, std::ostream* os) { *os << c.shot; }

class ABTogglePaint : public ::testing::TestWithParam<PaintState> {};

// The highlight sits under the playing half in that half's colour; the playing label is in its
// colour and the other one dim.
TEST_P (ABTogglePaint, HighlightAndLabelsShowThePlayingSide)
{
    const auto& c = GetParam();
    MeridonProcessor p;
    setRaw (p, listen, c.reference ? 1.0f : 0.0f);
    ui::ABToggle toggle (param (p, listen));
    toggle.setSize (369, 112);
    toggle.setReferenceName (c.name);
    const auto image = snapshot (toggle, c.shot);

    const auto playing = c.reference ? ui::Palette::reference : ui::Palette::mix;
    const auto other = c.reference ? ui::Palette::mix : ui::Palette::reference;
    // Outline of the highlight on its outer side edge (x = 4 or 365 at this size).
    const auto edge = c.reference ? 365 : 4;
    // (a 1.5-pixel stroke covers no pixel fully)
    EXPECT_LE (minDistanceInRow (image, 40, edge - 2, edge + 2, playing), 70);
    const auto otherEdge = c.reference ? 4 : 365;
    EXPECT_GT (minDistanceInRow (image, 40, otherEdge - 2, otherEdge + 2, other), 80);

    // The highlight's tint: the playing half's plain area differs from the same row of the other.
    const auto tinted = image.getPixelAt (c.reference ? 339 : 30, 20);
    const auto plain = image.getPixelAt (c.reference ? 30 : 339, 20);
    EXPECT_GT (colourDistance (tinted, plain), 8);

    const juce::Rectangle<int> mixLabel (30, 50, 125, 29), referenceLabel (200, 50, 150, 29);
    const auto& playingLabel = c.reference ? referenceLabel : mixLabel;
    const auto& otherLabel = c.reference ? mixLabel : referenceLabel;
    EXPECT_GT (pixelsNear (image, playingLabel, playing, 24), 20);
    EXPECT_EQ (pixelsNear (image, otherLabel, other, 60), 0);
    EXPECT_GT (pixelsNear (image, otherLabel, ui::Palette::textDim, 24), 20);
}

INSTANTIATE_TEST_SUITE_P (
    States, ABTogglePaint,
    ::testing::Values (PaintState { false, "", "ab-toggle-mix-no-reference" },
                       PaintState { true, "Final master v3", "ab-toggle-reference" },
                       PaintState { true, "A very long reference name that cannot fit in the right half of the toggle.wav",
                                    "ab-toggle-reference-long-name" }));

TEST (ABToggle, MidSlideHighlightIsBetweenBothSides)
{
    MeridonProcessor p;
    ui::ABToggle toggle (param (p, listen));
    toggle.setSize (369, 112);
    runSlide (toggle);
    toggle.toggle();
    for (int i = 0; i < 2; ++i)
        toggle.timerCallback();
    const auto position = toggle.getSlidePosition();
    const auto image = snapshot (toggle, "ab-toggle-mid-slide");

    // The highlight's left edge has moved by half the width times the position, and its colour
    // is the blend of cyan and pink at that position.
    const auto edge = juce::roundToInt (4.0f + 180.5f * position);
    const auto blend = ui::Palette::mix.interpolatedWith (ui::Palette::reference, position);
    EXPECT_LE (minDistanceInRow (image, 40, edge - 2, edge + 2, blend), 70);
    EXPECT_GT (minDistanceInRow (image, 40, 2, 6, blend), 80);
}

} // namespace
