/*
 * Draws the active reference's waveform with its play head, loop and markers, and turns mouse
 * input into seeks, loop edits, marker recalls and alignment commands. The lasting state belongs
 * to the library's active entry and the processor: handlers request a change there, and
 * updateControls() and paint() read the result back. Library changes arrive through
 * changeListenerCallback(); transport, mode and alignment progress are polled by a timer, which
 * repaints just narrow strips when the play head moves. A loop drag lives in previewLoop until
 * mouseUp() commits it. Menus run asynchronously, so their results are handled by methods that
 * look up the active entry again.
 */
#include "ui/WaveformView.h"

#include <algorithm>
#include <cmath>

namespace meridon::ui
{

namespace
{
// The three bytes are the UTF-8 form of U+2013. CharPointer_UTF8 names the encoding, because
// juce::String expects plain ASCII from a bare char pointer.
const juce::String enDash (juce::CharPointer_UTF8 ("\xe2\x80\x93"));

// True in the two states that can still be cancelled: alignClicked() then cancels instead of
// starting, the button reads "Cancel" and the status text is highlighted.
bool isBusy (AlignState state)
{
    return state == AlignState::listening || state == AlignState::matching;
}

// The longest time shown: far beyond any reference, and short enough to print safely.
constexpr double maxFormattedSeconds = 9999.0 * 60.0 + 59.9;
} // namespace

//==============================================================================
WaveformView::WaveformView (MeridonProcessor& p)
    : processor (p), library (p.library)
{
    setTitle ("Reference transport");

    playButton = std::make_unique<IconButton> ("Play / Pause");
    // With both calls neither tabbing nor a click moves the keyboard focus here, so key presses
    // keep going to whatever had the focus. The other controls do the same.
    playButton->setWantsKeyboardFocus (false);
    playButton->setMouseClickGrabsKeyboardFocus (false);
    playButton->setTooltip ("Play / pause the reference (Free mode)");
    playButton->onClick = [this] { playClicked(); };
    addAndMakeVisible (*playButton);

    // The label order is the parameter's value order: segment 0 is Free and segment 1 is Sync,
    // which is what isSyncMode() tests. The parameter must exist, as the pointer is dereferenced
    // at once.
    syncSelector = std::make_unique<Segmented> (*processor.parameters.getParameter ("syncMode"),
                                                juce::StringArray { "Free", "Sync" });
    syncSelector->setTooltip ("Free: the reference plays on its own, with seeking and loops.\n"
                              "Sync: the reference follows your DAW's play/stop and position.");
    addAndMakeVisible (*syncSelector);

    loopToggle.setWantsKeyboardFocus (false);
    loopToggle.setMouseClickGrabsKeyboardFocus (false);
    loopToggle.setTooltip ("Loop the selected region (drag on the waveform to set one)");
    loopToggle.onClick = [this] { loopClicked(); };
    addAndMakeVisible (loopToggle);

    alignButton.setWantsKeyboardFocus (false);
    alignButton.setMouseClickGrabsKeyboardFocus (false);
    alignButton.setTooltip ("Line this reference up with the same song in your session: play the session in Sync mode "
                            "and Travone listens for 15 s, then finds where it sits in the reference.\n"
                            "Right-click to clear the alignment.");
    alignButton.onClick = [this] { alignClicked(); };
    // Makes the button's mouse events reach this view's own mouse handlers as well, so that
    // mouseDown() can open the menu on a right click. That is why those handlers look at
    // eventComponent: coordinates in such events are relative to the button.
    alignButton.addMouseListener (this, false);
    // Added without being made visible; updateControls() shows it in Sync mode and hides the Loop
    // switch in exchange.
    addChildComponent (alignButton);

    for (int i = 0; i < ReferenceLibrary::numMarkers; ++i)
    {
        auto& button = markerButtons[(size_t) i];
        button = std::make_unique<MarkerButton> (i);
        // The mouse event is passed on so that markerClicked() can tell a right click from a left
        // one.
        button->onClick = [this] (int index, const juce::MouseEvent& e) { markerClicked (index, e); };
        addAndMakeVisible (*button);
    }

    // Listening, the first update and the timer come last, because updateControls() dereferences
    // the play and marker buttons and needs them all built.
    library.addChangeListener (this);
    updateControls();
    // 33 ms is about 30 polls a second.
    startTimer (33);
}

WaveformView::~WaveformView()
{
    // Stops the library from calling a destroyed view, so the library must outlive it. The timer
    // needs no such step, as juce::Timer stops itself when destroyed.
    library.removeChangeListener (this);
}

//==============================================================================
bool WaveformView::isSyncMode() const
{
    // The raw value is the parameter in its own range, so 0.5 divides Free (0) from Sync (1).
    // Without the parameter the view behaves as in Free mode.
    const auto* raw = processor.parameters.getRawParameterValue ("syncMode");
    return raw != nullptr && raw->load() >= 0.5f;
}

// Returns a pointer into the library's own list, or nullptr when the active index is negative or
// past the end. Fetch it afresh in each handler and do not keep it across a change to the list;
// the menus that must wait carry the entry's id instead.
ReferenceLibrary::Entry* WaveformView::activeEntry() const
{
    const auto index = library.activeIndex;
    if (index < 0 || (size_t) index >= library.entries.size())
        return nullptr;
    return &library.entries[(size_t) index];
}

// Length from the overview's own sample rate, not the processor's. The negated comparison also
// catches a rate that is not a number. Callers take 0 to mean that there is no timeline to click
// on or draw.
double WaveformView::referenceLengthSeconds() const
{
    const auto* entry = activeEntry();
    if (entry == nullptr || entry->overview == nullptr || ! (entry->overview->sampleRate > 0.0))
        return 0.0;
    return (double) entry->overview->numSamples / entry->overview->sampleRate;
}

double WaveformView::xToSeconds (float x) const
{
    // Positions outside the waveform are held to its ends, so a drag that leaves the view still
    // gives a time on the track. With the area at x = 12, 400 wide, and a 200 s track, x = 112
    // gives 0.25 and so 50 s. The max() prevents a division by zero before the first layout.
    const auto f = juce::jlimit (0.0, 1.0, ((double) x - waveformArea.getX()) / std::max (1, waveformArea.getWidth()));
    return referenceLengthSeconds() * f;
}

float WaveformView::secondsToX (double seconds) const
{
    // The inverse of xToSeconds(), but not clamped: 50 s of 200 s gives x = 112 in the same
    // example, while a time past the end lands to the right of the area. paint() clips loops for
    // that reason.
    const auto length = referenceLengthSeconds();
    if (length <= 0.0)
        return (float) waveformArea.getX();
    return (float) (seconds / length) * (float) waveformArea.getWidth() + (float) waveformArea.getX();
}

juce::String WaveformView::formatTime (double seconds)
{
    // Tenths are rounded before the minutes are split off, so that 59.97 s reads 1:00.0 and
    // never 0:60.0; a time that is not a number reads as 0.
    const auto t = std::isnan (seconds) ? 0.0 : juce::jlimit (0.0, maxFormattedSeconds, seconds);
    // Whole tenths make the split exact: 125.34 s becomes 1253 tenths, hence 2 minutes and 533 -
    // 480 = 53 tenths, printed as "5.3", padded to "05.3" and joined as "2:05.3". The NaN test has
    // to come first, since a NaN would pass through jlimit() and has no defined rounding.
    const auto tenths = (std::int64_t) std::llround (t * 10.0);
    const auto minutes = tenths / 600;
    const auto rest = tenths % 600;
    return juce::String (minutes) + ":" + (juce::String (rest / 10) + "." + juce::String (rest % 10)).paddedLeft ('0', 4);
}

bool WaveformView::inHitArea (int x, int y) const
{
    // Four extra pixels above and below make the area easier to hit. The left and right limits are
    // exact, with the right edge itself outside.
    return x >= waveformArea.getX() && x < waveformArea.getRight()
        && y >= waveformArea.getY() - 4 && y < waveformArea.getBottom() + 4;
}

// Decides what a drag beginning at this position would do. Edges are tested before the middle, and
// the start before the end, so in a very short loop the start edge wins: with edges at 100 and 104
// and scale 1, x = 103 is within 6 of both and gives startEdge.
WaveformView::DragMode WaveformView::hitTestLoop (juce::Point<float> position) const
{
    const auto* entry = activeEntry();
    if (entry == nullptr || ! entry->loop.isSet)
        return newLoop;

    const auto tol = 6.0f * getTheme (this).scale;
    const auto sx = secondsToX (entry->loop.start);
    const auto ex = secondsToX (entry->loop.end);
    if (std::abs (position.x - sx) <= tol)
        return startEdge;
    if (std::abs (position.x - ex) <= tol)
        return endEdge;
    if (position.x > sx && position.x < ex)
        return moveLoop;
    return newLoop;
}

void WaveformView::sendMessage (const juce::String& text)
{
    // The callback is optional; without one the message is dropped.
    if (onMessage)
        onMessage (text);
}

//==============================================================================
void WaveformView::resized()
{
    const auto s = getTheme (this).scale;
    const auto r = [s] (float x) { return juce::roundToInt (x * s); };
    const int W = getWidth(), H = getHeight();

    // Title row on top, control row at the bottom, waveform in between. At scale 1 and a height of
    // 200 the title takes 0 to 30, the controls 170 to 194 and the waveform 32 to 162. The min()
    // and max() calls let a view that is too small shrink parts to zero rather than to negative
    // sizes.
    const int titleH = std::min (H, r (30.0f));
    titleArea = { r (12.0f), 0, std::max (0, W - 2 * r (12.0f)), titleH };

    const int rest = H - titleH;
    const int rowH = std::min (rest, r (36.0f));
    controlsArea = { r (10.0f), H - rowH + r (6.0f), std::max (0, W - 2 * r (10.0f)), std::max (0, rowH - 2 * r (6.0f)) };
    waveformArea = { r (12.0f), titleH + r (2.0f), std::max (0, W - 2 * r (12.0f)), std::max (0, rest - rowH - 2 * r (2.0f)) };

    auto row = controlsArea;
    // Both helpers cut from what is left of the row and never take more than remains, so controls
    // that do not fit get a width of zero. Calls whose result is ignored are gaps.
    const auto takeLeft = [&] (float k) { return row.removeFromLeft (std::min (row.getWidth(), r (k))); };
    const auto takeRight = [&] (float k) { return row.removeFromRight (std::min (row.getWidth(), r (k))); };

    playButton->setBounds (takeLeft (28.0f));
    takeLeft (8.0f);
    syncSelector->setBounds (takeLeft (96.0f));
    takeLeft (12.0f);
    // The Align button and the Loop switch share one place; only one of them is visible.
    alignButton.setBounds (row.getX(), row.getY(), std::max (0, r (118.0f)), row.getHeight());
    // This cut must follow the Align button's setBounds(), which reads the row's left edge before
    // it moves; otherwise the two would not start at the same x.
    loopToggle.setBounds (takeLeft (78.0f));

    // Cutting from the right places the last marker first, so that they read 1, 2, 3 from left to
    // right.
    markerButtons[2]->setBounds (takeRight (26.0f));
    takeRight (2.0f);
    markerButtons[1]->setBounds (takeRight (26.0f));
    takeRight (2.0f);
    markerButtons[0]->setBounds (takeRight (26.0f));

    // Forgetting the area the images were made for makes the next paint() render them again.
    cachedArea = {};
    repaint();
}

//==============================================================================
void WaveformView::updateWaveformImages()
{
    const auto* entry = activeEntry();
    auto overview = entry != nullptr ? entry->overview : nullptr;
    // The overview and area are recorded even when no image can be made, so that paint() does not
    // try again on every call until one of them changes.
    cachedOverview = overview;
    cachedArea = waveformArea;

    if (overview != nullptr && waveformArea.getWidth() > 0 && waveformArea.getHeight() > 0 && ! overview->peak.empty())
    {
        const auto w = waveformArea.getWidth(), h = waveformArea.getHeight();
        // Both images have the same shape and differ in colour alone. paint() shows the first left
        // of the play head and the second right of it, so a moving head needs no new rendering.
        playedImage = renderWaveform (*overview, w, h, Palette::reference.withAlpha ((juce::uint8) 0x73), Palette::reference);
        unplayedImage = renderWaveform (*overview, w, h, Palette::textDim.withAlpha ((juce::uint8) 0x73),
                                        Palette::textSecondary.withAlpha ((juce::uint8) 0xcc));
    }
    else
    {
        playedImage = {};
        unplayedImage = {};
    }
}

juce::Image WaveformView::renderWaveform (const WaveformOverview& overview, int width, int height,
                                          juce::Colour peakColour, juce::Colour rmsColour)
{
    if (width <= 0 || height <= 0)
        return {};

    // The image starts fully transparent, so the well behind it shows around the columns.
    juce::Image image (juce::Image::ARGB, width, height, true, juce::NativeImageType());
    juce::Graphics g (image);

    const auto n = (std::int64_t) overview.peak.size();
    const auto numRms = (std::int64_t) overview.rms.size();
    const auto half = (float) height * 0.5f;

    for (int c = 0; c < width; ++c)
    {
        // Each column covers the buckets from b0 up to, but not including, b1, and at least one.
        // With 1000 buckets on 400 columns, column 1 takes 2, 3 and 4; with 100 buckets, column 5
        // takes just bucket 1, which its neighbours repeat. The products are 64-bit because n is,
        // so a long overview on a wide view does not overflow.
        const auto b0 = n * c / width;
        const auto b1 = std::min (n, std::max (b0 + 1, n * (c + 1) / width));
        float p = 0.0f, q = 0.0f;
        for (auto b = b0; b < b1; ++b)
        {
            // The largest value is kept rather than the mean, so a short peak stays visible
            // however many buckets share a column.
            p = std::max (p, overview.peak[(size_t) b]);
            // The RMS list may be shorter than the peak list; buckets past its end add nothing.
            if (b < numRms)
                q = std::max (q, overview.rms[(size_t) b]);
        }

        // Peaks above full scale are cut to the image's height. For a height of 100, a peak of 0.5
        // gives a = 25 and a bar from y = 25 to 75. Silence still draws one pixel, which leaves a
        // centre line.
        const auto a = std::min (p, 1.0f) * half;
        g.setColour (peakColour);
        g.fillRect (juce::Rectangle<float> ((float) c, half - a, 1.0f, std::max (2.0f * a, 1.0f)));

        // The factor lifts a sine's RMS bar to about its peak: a sine of peak 0.5 has an RMS near
        // 0.354, and 0.354 x 1.41 is 0.499. It is painted after the peak bar so that it lies on
        // top.
        const auto bar = std::min (q * 1.41f, 1.0f) * half;
        g.setColour (rmsColour);
        g.fillRect (juce::Rectangle<float> ((float) c, half - bar, 1.0f, std::max (2.0f * bar, 1.0f)));
    }
    return image;
}

//==============================================================================
void WaveformView::paint (juce::Graphics& g)
{
    const auto& theme = getTheme (this);
    const auto s = theme.scale;
    const auto area = waveformArea.toFloat();
    const auto X = area.getX(), Y = area.getY(), Wa = area.getWidth(), Ha = area.getHeight();
    const bool sync = isSyncMode();
    const auto* entry = activeEntry();
    const auto L = referenceLengthSeconds();
    const auto R = processor.publishedSampleRate.load();
    // The position the poll took: it repaints exactly the strips that position changes.
    const auto P = lastPosition >= 0 ? lastPosition : processor.transport.playPosition.load();

    drawPanelBackground (g, getLocalBounds().toFloat(), theme, false);

    // Caption, then the name and the time in the rest of the row.
    const auto caption = theme.font (11.0f, juce::Font::bold).withExtraKerningFactor (0.1f);
    const juce::String captionText ("REFERENCE TRANSPORT");
    g.setColour (Palette::textSecondary);
    g.setFont (caption);
    g.drawText (captionText, titleArea.toFloat(), juce::Justification::centredLeft, true);
    // k is the caption's width plus a gap, capped at the row's width so that the rest of the row,
    // T, cannot become negative.
    const auto k = std::min ((float) titleArea.getWidth(), caption.getStringWidthFloat (captionText) + 12.0f * s);
    const juce::Rectangle<float> T ((float) titleArea.getX() + k, (float) titleArea.getY(),
                                    (float) titleArea.getWidth() - k, (float) titleArea.getHeight());

    // The time needs both the track's length and the processor's rate, which turns a sample
    // position into seconds. Until both are known, name and time stay hidden.
    if (entry != nullptr && L > 0.0 && R > 0.0)
    {
        g.setColour (Palette::textBright);
        g.setFont (theme.font (12.0f, juce::Font::bold));
        g.drawText (timeText (P), T, juce::Justification::centredRight, true);

        g.setColour (Palette::textSecondary);
        g.setFont (theme.font (12.0f));
        // The name stops 120 scaled pixels before the row's end to leave room for the time, and a
        // longer name ends in an ellipsis.
        g.drawText (entry->name, T.withWidth (std::max (0.0f, T.getWidth() - 120.0f * s)), juce::Justification::centredLeft, true);
    }

    g.setColour (Palette::background.withAlpha ((juce::uint8) 0x80));
    g.fillRoundedRectangle (X - 4.0f * s, Y - 2.0f * s, std::max (0.0f, Wa + 8.0f * s), std::max (0.0f, Ha + 4.0f * s), 4.0f * s);

    // Without an overview a message takes the waveform's place and painting ends here, so the code
    // below may rely on both the entry and its overview.
    if (entry == nullptr || entry->overview == nullptr)
    {
        g.setColour (Palette::textDim);
        g.setFont (theme.font (12.0f));
        const auto text = entry == nullptr ? "Load a reference to see its waveform"
                        : entry->state == ReferenceLibrary::loading ? "Loading..."
                                                                    : "No waveform available";
        g.drawText (text, area, juce::Justification::centred, true);
        return;
    }

    // The images are rendered on demand: a new active entry, a newly available overview or a new
    // layout is noticed here, whatever caused the repaint.
    if (entry->overview != cachedOverview || waveformArea != cachedArea)
        updateWaveformImages();

    // The head is drawn at the exact px, but the two images meet at the rounded pi. Splitting on a
    // whole pixel keeps a column from being drawn in both colours or in neither.
    const auto px = playHeadX (P);
    const auto pi = juce::roundToInt (px);

    // Both images are drawn at the same place and just the clip differs. The saved state restores
    // the clip for the next part, and a clip that leaves nothing, such as the played part at
    // position 0, skips the drawing.
    const auto drawPart = [&] (const juce::Image& image, juce::Rectangle<int> clip)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.setOpacity (1.0f); // images take the opacity of the colour last set (the translucent well)
        if (image.isValid() && g.reduceClipRegion (clip))
            g.drawImageAt (image, waveformArea.getX(), waveformArea.getY());
    };
    drawPart (playedImage, waveformArea.withRight (pi));
    drawPart (unplayedImage, waveformArea.withLeft (pi));

    // While a drag is in progress its preview stands in for the stored loop, which stays unchanged
    // until mouseUp().
    const auto region = previewLoop.isSet ? previewLoop : entry->loop;
    if (region.isSet)
    {
        // A loop stored past the end of the file (one relocated to a shorter file) ends at the well.
        juce::Graphics::ScopedSaveState clipToWell (g);
        juce::Path well;
        well.addRoundedRectangle (X - 4.0f * s, Y - 2.0f * s, std::max (0.0f, Wa + 8.0f * s), std::max (0.0f, Ha + 4.0f * s), 4.0f * s);
        g.reduceClipRegion (well);
        // Bright means the loop is being edited or is switched on in Free mode. Loops have no
        // effect in Sync mode, so there even an edited one is drawn faintly.
        const bool lit = (previewLoop.isSet || entry->loopEnabled) && ! sync;
        const auto sx = secondsToX (region.start);
        const auto ex = secondsToX (region.end);
        g.setColour (Palette::reference.withAlpha (lit ? 0.12f : 0.05f));
        g.fillRect (juce::Rectangle<float> (sx, Y - 2.0f * s, ex - sx, Ha + 4.0f * s));

        const auto edge = Palette::reference.withAlpha (lit ? 0.9f : 0.35f);
        g.setColour (edge);
        // The bars lie inside the region, one starting at sx and the other ending at ex, while the
        // small handles below are centred on the edges.
        g.fillRect (juce::Rectangle<float> (sx, Y - 2.0f * s, 1.5f * s, Ha + 4.0f * s));
        g.fillRect (juce::Rectangle<float> (ex - 1.5f * s, Y - 2.0f * s, 1.5f * s, Ha + 4.0f * s));
        for (const auto x : { sx, ex })
            g.fillRoundedRectangle (x - 3.0f * s, Y - s, 6.0f * s, 10.0f * s, 2.0f * s);

        // The note starts below the handles, which end at Y + 9 s, and keeps 6 scaled pixels from
        // each edge; in a narrow loop it is cut short with an ellipsis.
        if (sync && ! previewLoop.isSet)
        {
            g.setFont (theme.font (10.0f));
            g.drawText ("loop inactive in Sync",
                        juce::Rectangle<float> (sx + 6.0f * s, Y + 16.0f * s, std::max (0.0f, (ex - sx) - 12.0f * s),
                                                std::max (0.0f, std::max (0.0f, Ha - 8.0f * s) - 12.0f * s)),
                        juce::Justification::topLeft, true);
        }
    }

    // hoverX is -1 when the mouse is elsewhere. The line marks where a click would seek to, so it
    // is left out in Sync mode, where seeking is refused, and during a drag.
    if (hoverX >= X && hoverX <= X + Wa && dragMode == none && ! sync)
    {
        g.setColour (Palette::textSecondary.withAlpha (0.35f));
        g.fillRect (juce::Rectangle<float> (hoverX, Y, 1.0f, Ha));
    }

    g.setColour (Palette::textBright);
    // playHeadStrip() has to cover this rectangle. If the head is made wider or taller here, that
    // strip must grow too, or a moving head leaves traces.
    g.fillRect (juce::Rectangle<float> (px - 0.75f * s, Y - 3.0f * s, 1.5f * s, Ha + 6.0f * s));

    if (sync)
    {
        const bool busy = isBusy (processor.getAlignStatus().state);
        g.setColour (busy ? Palette::reference : Palette::textDim);
        g.setFont (theme.font (10.5f, busy ? juce::Font::bold : juce::Font::plain));
        // The status text gets the space between the Align button and the first marker, and
        // nothing when they touch.
        const auto x0 = (float) alignButton.getRight() + 10.0f * s;
        const auto x1 = (float) markerButtons[0]->getX() - 8.0f * s;
        g.drawText (transportStatusText(),
                    juce::Rectangle<float> (x0, (float) controlsArea.getY(), std::max (0.0f, x1 - x0), (float) controlsArea.getHeight()),
                    juce::Justification::centredLeft, true);
    }
}

//==============================================================================
void WaveformView::mouseMove (const juce::MouseEvent& e)
{
    if (e.eventComponent != this)
        return;

    auto shape = juce::MouseCursor::NormalCursor;
    if (inHitArea (e.x, e.y) && referenceLengthSeconds() > 0.0)
    {
        // The hover position is kept only where there is a timeline. The cursor shows what a drag
        // would do here: a resize arrow near a loop edge, otherwise the I-beam for selecting, even
        // inside the loop.
        hoverX = e.position.x;
        const auto mode = hitTestLoop (e.position);
        shape = mode == startEdge || mode == endEdge ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::IBeamCursor;
    }
    else
    {
        hoverX = -1.0f;
    }
    setMouseCursor (shape);
    repaint (waveformArea.expanded (2));
}

void WaveformView::mouseExit (const juce::MouseEvent&)
{
    hoverX = -1.0f;
    repaint (waveformArea.expanded (2));
}

void WaveformView::mouseDown (const juce::MouseEvent& e)
{
    // Events forwarded from the Align button end here. Its left click is handled by its own
    // onClick.
    if (e.eventComponent == &alignButton)
    {
        if (e.mods.isRightButtonDown())
            showAlignmentMenu();
        return;
    }

    // Starting from none means that a press outside the waveform, or one that opens the menu,
    // leaves the following mouseDrag() and mouseUp() without effect.
    dragMode = none;
    const auto L = referenceLengthSeconds();
    if (! inHitArea (e.x, e.y) || L <= 0.0)
        return;

    if (e.mods.isRightButtonDown())
    {
        showContextMenu();
        return;
    }

    // Each press begins as a click; mouseDrag() promotes it once the mouse has moved far enough.
    // The anchor is the pressed time, fixed for the whole drag.
    dragMode = click;
    dragAnchorSeconds = xToSeconds (e.position.x);
    if (const auto* entry = activeEntry(); entry != nullptr && entry->loop.isSet)
    {
        // A loop stored for a longer file (the entry was relocated to a shorter one) is cut to
        // this track here, so that moving it neither jumps back inside nor shrinks at the end.
        dragLoopEnd = juce::jlimit (0.0, L, entry->loop.end);
        // The end is limited first because it bounds the start. On a 100 s track a stored loop of
        // 80 to 120 s becomes 80 to 100 s, and one of 120 to 150 s collapses to 100 to 100 s.
        dragLoopStart = juce::jlimit (0.0, dragLoopEnd, entry->loop.start);
    }
}

void WaveformView::mouseDrag (const juce::MouseEvent& e)
{
    if (e.eventComponent != this || dragMode == none)
        return;

    if (dragMode == click)
    {
        // Movement that rounds to less than 4 pixels still counts as a click, so an unsteady hand
        // does not replace the loop. The mode then comes from where the button went down, not from
        // where the mouse is now, so a grabbed edge is not missed, and it stays fixed until
        // release.
        if (juce::roundToInt (e.position.getDistanceFrom (e.mouseDownPosition)) < 4)
            return;
        dragMode = hitTestLoop (e.mouseDownPosition);
    }

    const auto t = xToSeconds (e.position.x);
    switch (dragMode)
    {
        // min() and max() keep start before end whichever way the mouse goes. An edge dragged
        // across the other one swaps roles with it: pulling the start of a 10 to 20 s loop to 25 s
        // gives 20 to 25 s.
        case newLoop:   previewLoop = { std::min (dragAnchorSeconds, t), std::max (dragAnchorSeconds, t), true }; break;
        case startEdge: previewLoop = { std::min (dragLoopEnd, t), std::max (dragLoopEnd, t), true }; break;
        case endEdge:   previewLoop = { std::min (dragLoopStart, t), std::max (dragLoopStart, t), true }; break;
        case moveLoop:
        {
            // The shift is limited so that the loop keeps its length and stays on the track. On a
            // 100 s track a 60 to 80 s loop grabbed at 70 s and dragged to 95 s would move by 25
            // s, but is held to 20 s and ends as 80 to 100 s; dragged to 5 s it moves by -60 s, to
            // 0 to 20 s.
            auto d = t - dragAnchorSeconds;
            if (d < -dragLoopStart)
                d = -dragLoopStart;
            else
                d = std::min (referenceLengthSeconds() - dragLoopEnd, d);
            previewLoop = { dragLoopStart + d, dragLoopEnd + d, true };
            break;
        }
        case none:
        case click:
            break;
    }
    repaint();
}

void WaveformView::mouseUp (const juce::MouseEvent& e)
{
    if (e.eventComponent != this)
        return;

    const auto m = dragMode;
    // Cleared before anything else happens, so the repaint below can show the hover line again.
    dragMode = none;
    if (m == click)
    {
        seekTo (xToSeconds (e.position.x));
    }
    else if (previewLoop.isSet)
    {
        // The preview is copied and cleared before the loop is applied, so that paint() goes back
        // to the stored loop. A preview shorter than the minimum is dropped and the old loop
        // stays. A new or moved loop also seeks to its start, whereas a changed edge leaves the
        // playing position alone.
        const auto preview = previewLoop;
        previewLoop = {};
        if (preview.end - preview.start >= LoopRegion::minimumLength)
            applyLoop ({ preview.start, preview.end, true }, m == newLoop || m == moveLoop);
    }
    repaint();
}

//==============================================================================
void WaveformView::seekTo (double seconds)
{
    // In Sync mode the position comes from the host, so the request is refused with an
    // explanation.
    if (isSyncMode())
    {
        sendMessage ("Sync mode follows your DAW's transport. Switch to Free to seek.");
        return;
    }

    // The request is a sample position at the processor's rate: 2.5 s at 48000 Hz is 120000.
    // Values that are not finite, negative or too large for 64 bits are ignored; 9.0e18 lies just
    // below the largest 64-bit integer, so the rounding cannot overflow. A newer request
    // overwrites one still waiting.
    const auto R = processor.publishedSampleRate.load();
    const auto position = R * seconds;
    if (R > 0.0 && std::isfinite (position) && position >= 0.0 && position < 9.0e18)
        processor.transport.seekRequest.exchange (std::llrint (position));
}

void WaveformView::applyLoop (LoopRegion region, bool seekToStart)
{
    if (activeEntry() == nullptr)
        return;

    // The loop is stored first and the seek follows. The mode is checked here as well as in
    // seekTo(), so that editing a loop in Sync mode does not bring up the message about seeking.
    library.setLoop (library.activeIndex, region);
    if (region.isSet && seekToStart && ! isSyncMode())
        seekTo (region.start);
}

juce::String WaveformView::getTooltip()
{
    const auto p = getMouseXYRelative();
    const auto* entry = activeEntry();
    // An empty string makes JUCE show no tooltip, so the hint appears just over a waveform that
    // can be used.
    if (! waveformArea.contains (p) || entry == nullptr || entry->overview == nullptr || referenceLengthSeconds() <= 0.0)
        return {};

    return isSyncMode() ? "Sync mode: the reference follows your DAW's transport. You can still edit loops and markers."
                        : "Click to jump. Drag to make a loop, then drag its edges or middle to change it. Right-click for more.";
}

void WaveformView::timerCallback()
{
    const auto& transport = processor.transport;
    // Packs four flags into one number so that a single comparison finds a change in any of them.
    // In Sync mode with a valid host position and a playing host it is 8 + 2 + 1 = 11. They affect
    // the buttons, the loop's brightness and the status text, hence the full repaint.
    const int flagWord = (transport.hostPositionValid.load() ? 8 : 0) + (transport.freePlaying.load() ? 4 : 0)
                    + (transport.hostPlaying.load() ? 2 : 0) + (isSyncMode() ? 1 : 0);
    if (flagWord != lastFlags)
    {
        lastFlags = flagWord;
        updateControls();
        repaint();
    }

    const auto position = transport.playPosition.load();
    if (position != lastPosition)
    {
        // lastPosition must be updated before the repaint is requested, because
        // repaintPlayPosition() and paint() read the new position from it; the old one is passed
        // along.
        const auto previous = lastPosition;
        lastPosition = position;
        repaintPlayPosition (previous);
    }

    const auto& status = processor.getAlignStatus();
    const auto state = (int) status.state;
    // Progress is compared in whole percent, as the status text shows it: 0.432 and 0.434 are both
    // 43, so the second causes no repaint.
    const auto pct = juce::roundToInt (status.progress * 100.0f);
    if (state == lastAlignState && pct == lastAlignPercent)
        return;

    // -1 marks that no poll or click has recorded a state yet.
    const bool firstPoll = lastAlignState == -1;
    const bool stateChanged = state != lastAlignState;
    lastAlignState = state;
    lastAlignPercent = pct;
    // The first poll finds an alignment that ended before this view existed: not news.
    if (stateChanged && ! firstPoll && (status.state == AlignState::aligned || status.state == AlignState::failed))
        sendMessage (status.message);
    updateControls();
    repaint();
}

// Converts a sample position at the processor's rate to seconds and then to x, so the file's own
// rate does not matter here: 480000 samples at 48000 Hz are 10 s. Without a rate the head rests at
// the left edge.
float WaveformView::playHeadX (std::int64_t position) const
{
    const auto R = processor.publishedSampleRate.load();
    return R > 0.0 ? secondsToX ((double) position / R) : (float) waveformArea.getX();
}

// Gives the text exactly as paint() shows it, and an empty string where paint() shows none, so
// that repaintPlayPosition() can compare two results to see whether the display changes. The
// position is held within the track's length.
juce::String WaveformView::timeText (std::int64_t position) const
{
    const auto L = referenceLengthSeconds();
    const auto R = processor.publishedSampleRate.load();
    if (activeEntry() == nullptr || ! (L > 0.0) || ! (R > 0.0))
        return {};
    return formatTime (juce::jlimit (0.0, L, (double) position / R)) + "  /  " + formatTime (L);
}

juce::Rectangle<int> WaveformView::playHeadStrip (float x) const
{
    // The head's 1.5 s wide bar, which also covers the played part's edge at round (x).
    const auto s = getTheme (this).scale;
    // Mirrors the height of the bar in paint(), then rounds outwards and adds a margin for
    // smoothed edges. At scale 1, x = 100.3 gives left = 97 and right = 104, a strip 7 pixels
    // wide.
    const auto top = (float) waveformArea.getY() - 3.0f * s;
    const auto bottom = (float) waveformArea.getBottom() + 3.0f * s;
    const auto left = (int) std::floor (x - 0.75f * s) - 2;
    const auto right = (int) std::ceil (x + 0.75f * s) + 2;
    return { left, (int) std::floor (top) - 1, right - left, (int) std::ceil (bottom) + 1 - ((int) std::floor (top) - 1) };
}

juce::Rectangle<int> WaveformView::timeTextArea (const juce::String& text) const
{
    // An empty rectangle adds nothing to a union, so when the text appears or disappears just the
    // other text's area is repainted.
    if (text.isEmpty())
        return {};
    // Right-aligned at the end of the title row; a glyph may reach a pixel or two past its advance.
    const auto width = (int) std::ceil (getTheme (this).font (12.0f, juce::Font::bold).getStringWidthFloat (text)) + 4;
    // Reaches 2 pixels past the row on the right and more on the left. The font measured above
    // must be the one paint() uses for the time, or part of an old text could remain.
    return { titleArea.getRight() - width - 2, titleArea.getY(), width + 4, titleArea.getHeight() };
}

// While the reference plays the position changes with every block: only the play head's old
// and new strips and the time text are repainted, not the whole panel and what lies beneath.
void WaveformView::repaintPlayPosition (std::int64_t previousPosition)
{
    const auto rate = processor.publishedSampleRate.load();
    // A negative previous position means that nothing was drawn from a poll before, and a new rate
    // moves every position, so neither case can be reduced to strips.
    if (previousPosition < 0 || rate != shownRate)
    {
        shownRate = rate;
        repaint();
        return;
    }

    // Both x values use the current rate, which the check above has found unchanged. If the head
    // does not move at all, as with no reference loaded, nothing is repainted.
    const auto from = playHeadX (previousPosition), to = playHeadX (lastPosition);
    if (from != to)
        repaint (playHeadStrip (from).getUnion (playHeadStrip (to)));

    // The text changes at most once per tenth of a second of playback, so most polls leave it
    // alone. The union covers both texts because their widths can differ.
    const auto before = timeText (previousPosition), now = timeText (lastPosition);
    if (before != now)
        repaint (timeTextArea (before).getUnion (timeTextArea (now)));
}

void WaveformView::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The broadcast does not say what changed, so all controls are read again. A changed waveform
    // is found by paint() itself.
    updateControls();
    repaint();
}

//==============================================================================
// Controls

WaveformView::IconButton::IconButton (const juce::String& name)
    : LeftButtonOnly<juce::Button> (name)
{
}

void WaveformView::IconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto s = getTheme (this).scale;
    getLookAndFeel().drawButtonBackground (g, *this, juce::Colours::transparentBlack, highlighted, down);

    const auto W = (float) getWidth(), H = (float) getHeight();
    // Insets come from the height alone, so the margin is the same on all sides. A 28 x 24 button
    // gives an icon box at (7.2, 7.2), 13.6 wide and 9.6 high.
    const auto ix = 0.3f * H, iy = 0.3f * H;
    const auto iw = std::max (0.0f, W - 0.6f * H), ih = 0.4f * H;
    g.setColour (isEnabled() ? Palette::textBright : Palette::textDim);

    if (playing)
    {
        // Two bars, each 0.32 of the icon's width, sit at the box's left and right ends, which
        // leaves 0.36 of it as the gap.
        const auto b = std::max (0.0f, 0.32f * iw);
        g.fillRoundedRectangle (ix, iy, b, ih, 1.0f * s);
        g.fillRoundedRectangle (ix + iw - b, iy, b, ih, 1.0f * s);
    }
    else
    {
        juce::Path triangle;
        triangle.addTriangle (ix + 0.1f * iw, iy, ix + 0.1f * iw, iy + ih, ix + iw, iy + 0.5f * ih);
        g.fillPath (triangle);
    }
}

WaveformView::Segmented::Segmented (juce::RangedAudioParameter& parameter, juce::StringArray labelsToUse)
    : labels (std::move (labelsToUse)),
      attachment (parameter, [this] (float value) { selected = juce::roundToInt (value); repaint(); }, nullptr)
{
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    setTitle (parameter.getName (64));
    // Runs the callback once with the parameter's present value, so that the selected segment is
    // right before the first paint.
    attachment.sendInitialUpdate();
}

void WaveformView::Segmented::mouseDown (const juce::MouseEvent& e)
{
    const auto n = labels.size();
    if (n < 1 || getWidth() <= 0)
        return;

    // Scales the position to a segment number: at x = 60 in a 96 pixel wide control with two
    // labels, 60 / 96 x 2 = 1.25 gives segment 1. At the right edge the result is 2, which the
    // clamp brings back to 1.
    auto k = (int) (e.position.x / (float) getWidth() * (float) n);
    k = k < 0 ? 0 : std::min (k, n - 1);
    // Sends the change to the host as one complete gesture. The selection is not set here: it
    // follows from the attachment's callback, the same way as a change made by the host.
    attachment.setValueAsCompleteGesture ((float) k);
}

void WaveformView::Segmented::paint (juce::Graphics& g)
{
    const auto& theme = getTheme (this);
    const auto s = theme.scale;
    // One pixel less in size and a half-pixel offset put the 1 pixel outline on whole pixels and
    // inside the component.
    const auto w = std::max (0.0f, (float) getWidth() - 1.0f);
    const auto h = std::max (0.0f, (float) getHeight() - 1.0f);
    const auto r = h * 0.5f;

    g.setColour (Palette::surface);
    g.fillRoundedRectangle (0.5f, 0.5f, w, h, r);
    g.setColour (Palette::border);
    g.drawRoundedRectangle (0.5f, 0.5f, w, h, r, 1.0f);

    const auto n = labels.size();
    if (n < 1)
        return;

    const auto sw = w / (float) n;
    g.setFont (theme.font (11.0f, juce::Font::bold));
    for (int i = 0; i < n; ++i)
    {
        const auto x = (float) i * sw + 0.5f;
        if (i == selected)
        {
            const juce::Rectangle<float> box (x + 2.0f * s, 0.5f + 2.0f * s, std::max (0.0f, sw - 4.0f * s), std::max (0.0f, h - 4.0f * s));
            g.setColour (Palette::accent.withAlpha ((juce::uint8) 0x40));
            g.fillRoundedRectangle (box, r);
            drawAccentOutline (g, box, 1.2f);
        }
        g.setColour (i == selected ? Palette::textBright : Palette::textSecondary);
        g.drawText (labels[i], juce::Rectangle<float> (x, 0.5f, std::max (0.0f, sw), h), juce::Justification::centred, true);
    }
}

WaveformView::MarkerButton::MarkerButton (int indexToUse)
    : index (indexToUse)
{
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    setTitle ("Loop marker " + juce::String (index + 1));
}

void WaveformView::MarkerButton::mouseEnter (const juce::MouseEvent&)
{
    // Hovering changes the outline of an empty marker, so entering and leaving both need a
    // repaint.
    repaint();
}

void WaveformView::MarkerButton::mouseExit (const juce::MouseEvent&)
{
    repaint();
}

void WaveformView::MarkerButton::mouseDown (const juce::MouseEvent& e)
{
    // Called on the press, for any mouse button; markerClicked() tells them apart.
    if (onClick)
        onClick (index, e);
}

void WaveformView::MarkerButton::paint (juce::Graphics& g)
{
    const auto& theme = getTheme (this);
    const auto s = theme.scale;
    const juce::Rectangle<float> box (2.0f * s, 2.0f * s, std::max (0.0f, (float) getWidth() - 4.0f * s),
                                      std::max (0.0f, (float) getHeight() - 4.0f * s));

    juce::Colour outline;
    if (region.isSet)
    {
        // A solid fill marks the marker whose region is the loop now switched on; other saved
        // markers get a faint one.
        g.setColour (isCurrent ? Palette::reference : Palette::reference.withAlpha ((juce::uint8) 0x40));
        g.fillRoundedRectangle (box, 4.0f * s);
        outline = Palette::reference;
    }
    else
    {
        outline = isMouseOver() ? Palette::textSecondary : Palette::border;
    }
    g.setColour (outline);
    g.drawRoundedRectangle (box, 4.0f * s, 1.2f * s);

    // The current marker has a solid bright fill, so its number is drawn in the dark background
    // colour to stay readable.
    g.setColour (isCurrent ? Palette::background : region.isSet ? Palette::textBright : Palette::textDim);
    g.setFont (theme.font (11.0f, juce::Font::bold));
    g.drawText (juce::String (index + 1), box, juce::Justification::centred, true);
}

juce::String WaveformView::MarkerButton::getTooltip()
{
    if (! region.isSet)
        return "Empty marker. Click to save the current loop here.";
    return "Marker " + juce::String (index + 1) + ": " + formatTime (region.start) + " " + enDash + " "
         + formatTime (region.end) + "\nClick to loop it. Right-click to overwrite or clear.";
}

//==============================================================================
void WaveformView::updateControls()
{
    // Derives the state of each control from the library, the transport and the alignment status
    // and keeps nothing of its own, so it can be called after any change, in any order.
    const auto* entry = activeEntry();
    const bool sync = isSyncMode();
    const auto& transport = processor.transport;

    if (sync)
    {
        // In Sync mode the button is only an indicator of the host's state and cannot be clicked.
        playButton->playing = transport.hostPlaying.load();
        playButton->setEnabled (false);
    }
    else
    {
        playButton->playing = transport.freePlaying.load();
        playButton->setEnabled (entry != nullptr);
    }
    playButton->repaint();

    loopToggle.setEnabled (entry != nullptr && entry->loop.isSet && ! sync);
    loopToggle.setVisible (! sync);

    alignButton.setVisible (sync);
    // Alignment needs the reference's audio itself, so an entry without it leaves the button
    // disabled.
    alignButton.setEnabled (entry != nullptr && entry->audio != nullptr);
    alignButton.setButtonText (isBusy (processor.getAlignStatus().state) ? "Cancel" : "Align to session");

    // Without dontSendNotification this would count as a click and write the state back to the
    // library.
    loopToggle.setToggleState (entry != nullptr && entry->loopEnabled, juce::dontSendNotification);

    for (size_t i = 0; i < markerButtons.size(); ++i)
    {
        auto& button = *markerButtons[i];
        button.region = entry != nullptr ? entry->markers[i] : LoopRegion {};
        // The times are compared exactly: once the loop is edited, however little, or switched
        // off, the marker no longer counts as current.
        button.isCurrent = entry != nullptr && button.region.isSet && entry->loop.isSet
                        && entry->loop.start == button.region.start && entry->loop.end == button.region.end
                        && entry->loopEnabled;
        button.setEnabled (entry != nullptr);
        button.repaint();
    }
}

void WaveformView::playClicked()
{
    auto& flag = processor.transport.freePlaying;
    // Stores the opposite of the present Free mode state. The button is updated at once instead of
    // waiting for the next poll.
    flag.exchange (! flag.load());
    updateControls();
}

void WaveformView::loopClicked()
{
    // The switch has already changed when onClick runs, so its state is the one wanted.
    if (activeEntry() != nullptr)
        library.setLoopEnabled (library.activeIndex, loopToggle.getToggleState());
}

void WaveformView::alignClicked()
{
    // The same test chooses the button's text, so a click does what the label says. When starting
    // is refused, the reason is in the status message.
    if (isBusy (processor.getAlignStatus().state))
        processor.cancelAlignment();
    else if (! processor.startAlignment())
        sendMessage (processor.getAlignStatus().message);

    // This click has shown what it did: the poll must not announce a refusal a second time.
    const auto& status = processor.getAlignStatus();
    // With a run that did start, this records its first state, so the poll reports only how it
    // ends.
    lastAlignState = (int) status.state;
    lastAlignPercent = juce::roundToInt (status.progress * 100.0f);
    updateControls();
    repaint();
}

void WaveformView::markerClicked (int index, const juce::MouseEvent& e)
{
    const auto* entry = activeEntry();
    if (entry == nullptr || index < 0 || index >= ReferenceLibrary::numMarkers)
        return;

    // The right button opens the menu for empty markers too. A left click recalls a saved marker,
    // saves the current loop into an empty one, or explains how to make a loop when there is none
    // to save.
    if (e.mods.isRightButtonDown())
    {
        showMarkerMenu (index);
        return;
    }

    const auto marker = entry->markers[(size_t) index];
    if (marker.isSet)
    {
        library.recallMarker (library.activeIndex, index);
        if (isSyncMode())
            sendMessage ("Marker loaded. Loops play in Free mode.");
    }
    else if (entry->loop.isSet)
    {
        library.setMarker (library.activeIndex, index, entry->loop);
        sendMessage ("Loop saved to marker " + juce::String (index + 1));
    }
    else
    {
        sendMessage ("Drag across the waveform to make a loop, then click a marker to save it");
    }
}

juce::PopupMenu WaveformView::createContextMenu() const
{
    const auto* entry = activeEntry();
    const bool hasLoop = entry != nullptr && entry->loop.isSet;
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    // Item ids begin at 1 because JUCE reports 0 for a menu closed without a choice. Marker items
    // use 10 + slot, so slot 2 is 12; contextMenuChosen() takes the 10 off again, and both must
    // change together.
    menu.addItem (1, "Clear loop", hasLoop);
    menu.addItem (2, "Loop whole track");
    menu.addSeparator();
    for (int slot = 0; slot < ReferenceLibrary::numMarkers; ++slot)
        menu.addItem (10 + slot, "Save loop to marker " + juce::String (slot + 1), hasLoop);
    return menu;
}

juce::PopupMenu WaveformView::createMarkerMenu (int slot) const
{
    const auto* entry = activeEntry();
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addItem (1, "Save current loop here", entry != nullptr && entry->loop.isSet);
    // The slot is used as an index without a check, so it must be a valid marker number;
    // markerClicked() makes sure of that.
    menu.addItem (2, "Clear marker", entry != nullptr && entry->markers[(size_t) slot].isSet);
    return menu;
}

juce::PopupMenu WaveformView::createAlignmentMenu() const
{
    const auto* entry = activeEntry();
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    // A confidence above zero is what marks an entry as aligned, here and in the status text.
    menu.addItem (1, "Clear alignment", entry != nullptr && entry->alignConfidence > 0.0f);
    return menu;
}

void WaveformView::showContextMenu()
{
    const auto* entry = activeEntry();
    if (entry == nullptr)
        return;

    // The call returns at once and the choice comes later. By then the view may be gone, which the
    // SafePointer detects, or another reference may be active, which the id captured by value
    // reveals.
    createContextMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withMousePosition(),
                                       [safe = juce::Component::SafePointer<WaveformView> (this), id = entry->id] (int result)
                                       {
                                           if (auto* view = safe.getComponent())
                                               view->contextMenuChosen (result, id);
                                       });
}

void WaveformView::showMarkerMenu (int slot)
{
    const auto* entry = activeEntry();
    if (entry == nullptr)
        return;

    // The menu opens at the marker's button. The slot travels with the callback, since nothing
    // else remembers which marker was clicked.
    createMarkerMenu (slot).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (markerButtons[(size_t) slot].get()),
                                           [safe = juce::Component::SafePointer<WaveformView> (this), id = entry->id, slot] (int result)
                                           {
                                               if (auto* view = safe.getComponent())
                                                   view->markerMenuChosen (result, id, slot);
                                           });
}

void WaveformView::showAlignmentMenu()
{
    createAlignmentMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&alignButton),
                                         [safe = juce::Component::SafePointer<WaveformView> (this)] (int result)
                                         {
                                             if (auto* view = safe.getComponent())
                                                 view->alignmentMenuChosen (result);
                                         });
}

void WaveformView::contextMenuChosen (int result, const juce::Uuid& entryId)
{
    const auto* entry = activeEntry();
    // Does nothing if the menu was dismissed or if the active entry is no longer the one it was
    // opened for.
    if (result == 0 || entry == nullptr || entry->id != entryId)
        return;

    const auto index = library.activeIndex;
    // The loop is read now, not when the menu opened, so its isSet is tested again before it is
    // saved to a marker.
    const auto loop = entry->loop;
    if (result == 1)
        library.setLoop (index, LoopRegion {});
    else if (result == 2)
        applyLoop ({ 0.0, referenceLengthSeconds(), true }, false);
    else if (result >= 10 && result < 10 + ReferenceLibrary::numMarkers && loop.isSet)
        library.setMarker (index, result - 10, loop);
}

void WaveformView::markerMenuChosen (int result, const juce::Uuid& entryId, int slot)
{
    const auto* entry = activeEntry();
    if (result == 0 || entry == nullptr || entry->id != entryId)
        return;

    const auto index = library.activeIndex;
    // The loop may have been cleared while the menu was open, so it is checked again; an unset one
    // does not overwrite the marker.
    if (result == 1 && entry->loop.isSet)
        library.setMarker (index, slot, entry->loop);
    else if (result == 2)
        library.setMarker (index, slot, LoopRegion { 0.0, 0.0, false });
}

void WaveformView::alignmentMenuChosen (int result)
{
    // Zero confidence is what removes the alignment: the status text drops its "aligned" part and
    // the menu item is disabled.
    if (result == 1 && activeEntry() != nullptr)
        library.setSyncOffset (library.activeIndex, 0.0, 0.0f);
}

juce::String WaveformView::transportStatusText() const
{
    const auto& status = processor.getAlignStatus();
    // A running alignment hides the host information, since progress matters more at that moment.
    if (status.state == AlignState::listening)
        return "Listening " + juce::String (juce::roundToInt (status.progress * 100.0f)) + "%: play the song in your session";
    if (status.state == AlignState::matching)
        return "Finding the match...";

    const auto& transport = processor.transport;
    juce::String text;
    // An invalid position is tested first, because without one it makes no difference whether the
    // host is playing.
    if (! transport.hostPositionValid.load())
        text = "Host gives no position: playing freely";
    else if (transport.hostPlaying.load())
        text = "Following host";
    else
        text = "Waiting for host to play";

    if (const auto* entry = activeEntry(); entry != nullptr && entry->alignConfidence > 0.0f)
    {
        const auto offset = entry->syncOffset + 0.0; // no "-0.000" for a negative zero
        // The plus is added by hand, while a negative number brings its own sign. An offset of
        // 1.25 and a confidence of 0.87 give "aligned +1.250 s (87% match)".
        text << "  |  aligned " << (offset >= 0.0 ? "+" : "") << juce::String (offset, 3) << " s ("
             << juce::roundToInt (entry->alignConfidence * 100.0f) << "% match)";
    }
    return text;
}

} // namespace meridon::ui
