// One repaint of the waveform view at the largest editor size (2500 x 1650, scale 2.5), while a
// reference plays, against a plain fill of the same area measured in the same run. Also the
// repaint that rebuilds the two cached waveform images (after a resize or a new reference), and
// the view's area repainted through the editor, background included, as the window system does.

#include "BenchMain.h"

#include "support/TestSignals.h"
#include "ui/MeridonEditor.h"
#include "ui/WaveformView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
constexpr double rate = 48000.0;

struct Scene
{
    Scene()
    {
        // Four minutes of reference: the overview the loader would build, without decoding a file.
        ReferenceLibraryAccess::addReady (processor.library, travone::test::makeNoise (2, (int) (240 * rate), 0.4f, 3));
        processor.publishedSampleRate = rate;
        processor.transport.playPosition = (std::int64_t) (95.0 * rate);
        processor.library.setLoop (0, { 80.0, 110.0, true });
        processor.library.setMarker (0, 0, { 80.0, 110.0, true });

        editor = std::make_unique<meridon::MeridonEditor> (processor);
        editor->setSize (2500, 1650);
        for (auto* child : editor->getChildren())
            if (auto* v = dynamic_cast<meridon::ui::WaveformView*> (child))
                view = v;
        jassert (view != nullptr);
        image = juce::Image (juce::Image::ARGB, view->getWidth(), view->getHeight(), true);
        paintView(); // builds the cached images
    }

    void paintView()
    {
        juce::Graphics g (image);
        view->paintEntireComponent (g, true);
    }

    struct ReferenceLibraryAccess
    {
        static void addReady (meridon::ReferenceLibrary& library, const juce::AudioBuffer<float>& audio)
        {
            meridon::ReferenceLibrary::Entry entry;
            entry.name = "A reference song with a long name";
            entry.state = meridon::ReferenceLibrary::ready;
            entry.overview = std::make_shared<const meridon::WaveformOverview> (meridon::WaveformOverview::build (audio, rate));
            library.entries.push_back (std::move (entry));
            library.activeIndex = 0;
        }
    };

    juce::ScopedJuceInitialiser_GUI juceInit;
    meridon::MeridonProcessor processor;
    std::unique_ptr<meridon::MeridonEditor> editor;
    meridon::ui::WaveformView* view = nullptr;
    juce::Image image;
};

Scene& scene()
{
    static Scene s;
    return s;
}

void plainFill (benchmark::State& state)
{
    auto& s = scene();
    for (auto _ : state)
    {
        juce::Graphics g (s.image);
        g.fillAll (juce::Colour (0xff141c3d));
        benchmark::DoNotOptimize (s.image.getPixelAt (1, 1));
    }
}

void repaintPlaying (benchmark::State& state)
{
    auto& s = scene();
    std::int64_t position = (std::int64_t) (95.0 * rate);
    for (auto _ : state)
    {
        position += 1600; // a 33 ms poll's worth of playback
        s.processor.transport.playPosition = position;
        s.paintView();
        benchmark::DoNotOptimize (s.image.getPixelAt (1, 1));
    }
}

void repaintRebuildingImages (benchmark::State& state)
{
    auto& s = scene();
    for (auto _ : state)
    {
        s.view->resized(); // drops the cached images
        s.paintView();
        benchmark::DoNotOptimize (s.image.getPixelAt (1, 1));
    }
}

void repaintInEditor (benchmark::State& state)
{
    auto& s = scene();
    const auto bounds = s.view->getBounds();
    std::int64_t position = (std::int64_t) (95.0 * rate);
    for (auto _ : state)
    {
        position += 1600;
        s.processor.transport.playPosition = position;
        juce::Graphics g (s.image);
        g.setOrigin (-bounds.getPosition());
        g.reduceClipRegion (bounds);
        s.editor->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (s.image.getPixelAt (1, 1));
    }
}

[[maybe_unused]] const bool registered = []
{
    travone::bench::registerComparison ("waveform_repaint_2500x1650_vs_fill", repaintPlaying, plainFill);
    travone::bench::registerComparison ("waveform_repaint_in_editor_2500x1650_vs_fill", repaintInEditor, plainFill);
    travone::bench::registerComparison ("waveform_rebuild_2500x1650_vs_fill", repaintRebuildingImages, plainFill);
    return true;
}();
} // namespace
