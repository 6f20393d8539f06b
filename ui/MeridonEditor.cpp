/*
 * Assembles the plug-in window and routes keys, dropped files and messages between the panels and
 * the processor's library. Geometry starts in resized: computeLayout turns the window size into a
 * scale and rectangles, which go to the theme, the panels and the painting code. The library
 * reports back through a change listener and a message callback, and the destructor undoes both
 * because the processor outlives the window. Several handlers together keep the keyboard focus on
 * the editor, with FocusOnShow retrying on its own timer while the window comes up.
 */
#include "ui/MeridonEditor.h"

#include "references/ReferenceDecoder.h"

#include <algorithm>

namespace meridon
{

namespace
{
int r (float x)
{
    return juce::roundToInt (x);
}

const char* const footerHelp =
    "space: mix / reference   |   1-4: band solo, 0: off   |   drag the waveform: loop   |   right-click for more";
} // namespace

MeridonEditor::Layout MeridonEditor::computeLayout (int W, int H)
{
    Layout l;
    // The smaller ratio wins, so the scaled parts fit both ways: 1000 x 660 gives 1, and so does
    // 2500 x 660.
    const auto s = std::min ((float) H / 660.0f, (float) W / 1000.0f);
    l.scale = s;
    const int m = r (12.0f * s);
    l.margin = m;

    const int hh = std::min (H, r (52.0f * s));
    l.header = { 0, 0, W, hh };
    const int fh = std::min (H - hh, r (24.0f * s));
    l.footer = { 0, H - fh, W, fh };

    const int bw = r (520.0f * s), bh = r (28.0f * s);
    l.bandSoloBar = { l.header.getX() + (l.header.getWidth() - bw) / 2 + r (10.0f * s),
                      l.header.getY() + (l.header.getHeight() - bh) / 2, bw, bh };

    // From here on, gaps and sizes are limited to the space left, so a tiny window gives empty
    // rectangles instead of negative ones. At 1000 x 660, iw is 976 and ih is 584.
    const int iw = std::max (0, W - 2 * m);
    const int ih = std::max (0, H - hh - fh);

    const int lw = std::min (iw, r (0.26f * (float) iw));
    l.referenceList = { m, hh, lw, ih };

    // At 1000 x 660 the list is 254 wide, so the right column starts at 12 + 254 + 12 = 278 and is
    // 710 wide.
    const int g = std::min (m, iw - lw);
    const int rx = m + lw + g;
    const int rw = iw - lw - g;

    const int wh = std::min (ih, r (0.30f * (float) ih));
    l.waveformView = { rx, hh, rw, wh };

    // left is the height still free in the right column. At 1000 x 660 it is 584 - 175 = 409, and
    // 285 after a gap of 12 and the row of 112. The analysis panel gets 273 after one more gap and
    // ends at 636, where the footer begins.
    int left = ih - wh;
    const int g2 = std::min (m, left);
    const int ry = hh + wh + g2;
    left -= g2;
    const int rh = std::min (left, r (112.0f * s));
    left -= rh;
    const int aw = std::min (rw, r (0.52f * (float) rw));
    l.abToggle = { rx, ry, aw, rh };
    const int g3 = std::min (m, rw - aw);
    l.loudnessPanel = { rx + aw + g3, ry, rw - aw - g3, rh };

    const int g4 = std::min (m, left);
    l.analysisPanel = { rx, ry + rh + g4, rw, left - g4 };
    return l;
}

std::pair<int, int> MeridonEditor::openingSize (std::pair<int, int> saved)
{
    auto [w, h] = saved;
    // One side below 1 discards both. Otherwise each side is clamped alone: 600 x 2000 becomes 800
    // x 1650.
    if (w < 1 || h < 1)
        return { defaultWidth, defaultHeight };
    return { juce::jlimit (minWidth, maxWidth, w), juce::jlimit (minHeight, maxHeight, h) };
}

MeridonEditor::MeridonEditor (MeridonProcessor& p)
    : juce::AudioProcessorEditor (p), audioProcessor (p),
      abToggle (*p.parameters.getParameter (ParamIDs::listenReference)),
      referenceList (p.library),
      loudnessPanel (p),
      waveformView (p),
      analysisPanel (p),
      bandSoloBar (p)
{
    setLookAndFeel (&theme);

    // Bottom to top.
    addAndMakeVisible (abToggle);
    addAndMakeVisible (referenceList);
    addAndMakeVisible (waveformView);
    addAndMakeVisible (loudnessPanel);
    addAndMakeVisible (analysisPanel);
    addAndMakeVisible (bandSoloBar);

    setOpaque (true);
    setWantsKeyboardFocus (true);
    // The true also brings clicks on nested children to mouseDown.
    addMouseListener (this, true);

    auto& library = audioProcessor.library;
    library.addChangeListener (this);
    library.onMessage = [safe = juce::Component::SafePointer<MeridonEditor> (this)] (const juce::String& text)
    {
        if (auto* editor = safe.getComponent())
            editor->showStatus (text);
    };
    // Called by hand because no change has been broadcast to this window yet, and the label must
    // be right from the start.
    changeListenerCallback (&library);

    // The panels die with the editor, so a plain pointer is safe.
    waveformView.onMessage = [this] (const juce::String& text) { showStatus (text); };
    analysisPanel.onMessage = [this] (const juce::String& text) { showStatus (text); };

    // This timer only runs the toast's end test, so a toast may outlast its 6 seconds by about
    // half a second.
    startTimer (500);

    // Read before the limits are set: setting them lays out the still empty editor at the
    // minimum size, and every layout stores the size.
    const auto [w, h] = openingSize (audioProcessor.getSavedEditorSize());

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setSize (w, h);
}

MeridonEditor::~MeridonEditor()
{
    // The library belongs to the longer-lived processor, so it must forget this window here.
    audioProcessor.library.removeChangeListener (this);
    audioProcessor.library.onMessage = {};
    // theme is a member and is destroyed before the base class, so the component must stop
    // pointing to it first.
    setLookAndFeel (nullptr);
}

void MeridonEditor::showStatus (const juce::String& text)
{
    statusText = text;
    // The sum may wrap: shown at 4294967000 ms, the toast expires at 5704. hasExpired takes the
    // signed difference, at that moment -6000, so the toast stays up.
    statusExpiryMs = juce::Time::getMillisecondCounter() + statusDurationMs;
    repaint();
}

void MeridonEditor::mouseDown (const juce::MouseEvent&)
{
    // Any click, on the editor or a child, keeps the shortcuts working.
    grabKeyboardFocus();
}

void MeridonEditor::visibilityChanged()
{
    if (isShowing())
        grabKeyboardFocus();
    focusOnShow.start();
}

void MeridonEditor::parentHierarchyChanged()
{
    // Added to a window, or the window got its peer: it may be about to show.
    focusOnShow.start();
}

void MeridonEditor::focusLost (FocusChangeType)
{
    // The window around the editor takes the focus for itself when the system first focuses it
    // (which may be reported late) or when its frame is clicked; it has no use for keys.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // Only a parent of the editor gives the focus back; a text field elsewhere, or no focused
    // component at all, is left alone.
    if (focused != nullptr && focused->isParentOf (this) && isShowing())
        grabKeyboardFocus();
}

void MeridonEditor::FocusOnShow::start()
{
    waitTicks = 200;   // up to 10 s for the window to come on screen
    showingTicks = 40; // then up to 2 s for it to be mapped and focused
    windowHadFocus = false;
    startTimer (50);
}

void MeridonEditor::FocusOnShow::timerCallback()
{
    // Ticks spent off screen leave showingTicks untouched, so the full 2 seconds begin once the
    // editor shows.
    if (! editor.isShowing())
    {
        if (--waitTicks <= 0)
            stopTimer();
        return;
    }

    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    // Done, or the user is in a text field, a menu or a dialog: leave the focus where it is. Only
    // the window around the editor (or nobody) may hold the focus the editor takes.
    if (--showingTicks < 0 || focused == &editor || (focused != nullptr && ! focused->isParentOf (&editor))
        || juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
    {
        stopTimer();
        return;
    }

    auto* peer = editor.getPeer();
    const bool windowFocused = peer != nullptr && peer->isFocused();
    // Until the window has had the system focus, each tick asks for it. After that, the editor
    // takes the focus only inside a window that is already focused, so it does not pull the user
    // back from elsewhere.
    if (windowFocused || ! windowHadFocus)
        editor.grabKeyboardFocus();
    // The peer is asked again because the grab itself may have focused the window. Without this, a
    // user who left before the next tick would be pulled back.
    windowHadFocus = windowHadFocus || windowFocused || (peer != nullptr && peer->isFocused());
}

void MeridonEditor::paint (juce::Graphics& g)
{
    // All of it is static for one size: drawn once into an image and copied under every panel's
    // repaint from then on.
    backgroundLayer.draw (g, getLocalBounds(), 0, true, [this] (juce::Graphics& layer) { paintBackground (layer); });
}

void MeridonEditor::paintBackground (juce::Graphics& g)
{
    const auto s = theme.scale;
    ui::drawEditorBackground (g, getLocalBounds(), theme);

    const auto header = headerArea.toFloat();
    const auto tx = header.getX() + 18.0f * s;
    const auto ty = header.getY();
    const auto tw = std::max (header.getWidth() - 36.0f * s, 0.0f);
    const auto th = std::max (header.getHeight(), 0.0f);

    // The title is drawn in two pieces because the second has its own gradient fill; w1 places it
    // right behind the first.
    const auto title = theme.font (21.0f, juce::Font::bold).withExtraKerningFactor (0.06f);
    const auto w1 = title.getStringWidthFloat ("TRAV");
    const auto w2 = std::max (title.getStringWidthFloat ("ONE") + 2.0f, 0.0f);
    g.setFont (title);
    g.setColour (ui::Palette::textBright);
    g.drawText ("TRAV", juce::Rectangle<float> (tx, ty, std::max (w1 + 2.0f, 0.0f), th),
                juce::Justification::centredLeft, false);
    // The gradient spans just the second piece, from its left edge to its right edge, so its
    // colours follow the measured text width.
    g.setGradientFill (juce::ColourGradient (ui::Palette::mix, tx + w1, 0.0f, ui::Palette::accent, tx + w1 + w2, 0.0f, false));
    g.drawText ("ONE", juce::Rectangle<float> (tx + w1, ty, w2, th), juce::Justification::centredLeft, false);

    g.setColour (ui::Palette::textSecondary);
    g.setFont (theme.font (11.5f, juce::Font::bold));
    g.drawText ("by POMVEL", juce::Rectangle<float> (tx + w1 + w2 + 10.0f * s, ty + 4.0f * s, tw, std::max (th - 4.0f * s, 0.0f)),
                juce::Justification::centredLeft, false);

    g.setColour (ui::Palette::textDim);
    g.setFont (theme.font (11.0f, juce::Font::bold));
    g.drawText ("v1.0.1", juce::Rectangle<float> (tx, ty, tw, th), juce::Justification::centredRight, true);

    g.setFont (theme.font (11.0f));
    g.drawText (footerHelp, footerArea.toFloat(), juce::Justification::centred, true);
}

void MeridonEditor::paintOverChildren (juce::Graphics& g)
{
    if (statusText.isEmpty())
        return;

    // At 1000 x 660 with a text 200 wide, the box is 232 x 34 at x 384, y 603, its centre 40 above
    // the bottom edge. A long text stops the box at 960 wide and is then shortened to fit.
    const auto s = theme.scale;
    const auto W = (float) getWidth(), H = (float) getHeight();
    const auto f = theme.font (12.5f, juce::Font::bold);
    const auto tw = f.getStringWidthFloat (statusText);
    const auto bw = std::min (tw + 32.0f * s, W - 40.0f * s);
    const auto bh = 34.0f * s;
    const auto x = W / 2.0f - bw / 2.0f;
    const auto y = H - 40.0f * s - bh / 2.0f;

    g.setColour (juce::Colour (0xff000000).withAlpha ((juce::uint8) 0x59));
    g.fillRoundedRectangle (x, y + 2.0f * s, bw, bh, 8.0f * s);
    const juce::Rectangle<float> body (x, y, bw, bh);
    g.setColour (ui::Palette::surface);
    g.fillRoundedRectangle (body, 8.0f * s);
    g.setColour (ui::Palette::reference.withAlpha ((juce::uint8) 0xb2));
    g.drawRoundedRectangle (body.reduced (0.5f), 8.0f * s, 1.0f);

    g.setColour (ui::Palette::textBright);
    g.setFont (f);
    g.drawText (statusText, juce::Rectangle<float> (x + 12.0f * s, y, std::max (bw - 24.0f * s, 0.0f), bh),
                juce::Justification::centred, true);
}

bool MeridonEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Returning false leaves the key unused, so combinations with these modifiers stay available
    // to the components around the editor.
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;

    if (key.getKeyCode() == juce::KeyPress::spaceKey)
    {
        abToggle.toggle();
        return true;
    }

    const auto c = key.getTextCharacter();
    if (c >= '0' && c <= '4')
    {
        bandSoloBar.selectBand (static_cast<int> (c - '0'));
        return true;
    }
    return false;
}

void MeridonEditor::resized()
{
    const auto l = computeLayout (getWidth(), getHeight());
    // Must come before the setBounds calls: they run the panels' own resized, and LoudnessPanel
    // reads this scale there.
    theme.scale = l.scale;
    headerArea = l.header;
    footerArea = l.footer;
    bandSoloBar.setBounds (l.bandSoloBar);
    abToggle.setBounds (l.abToggle);
    referenceList.setBounds (l.referenceList);
    waveformView.setBounds (l.waveformView);
    loudnessPanel.setBounds (l.loudnessPanel);
    analysisPanel.setBounds (l.analysisPanel);

    audioProcessor.setSavedEditorSize (getWidth(), getHeight());
    repaint();
}

bool MeridonEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // One supported file is enough to accept the drag; filesDropped then hands the whole list to
    // the library without filtering it.
    return std::any_of (files.begin(), files.end(),
                        [] (const juce::String& path) { return ReferenceDecoder::isSupported (juce::File (path)); });
}

void MeridonEditor::fileDragEnter (const juce::StringArray&, int, int)
{
    referenceList.setDropHighlight (true);
}

void MeridonEditor::fileDragExit (const juce::StringArray&)
{
    referenceList.setDropHighlight (false);
}

void MeridonEditor::filesDropped (const juce::StringArray& files, int, int)
{
    referenceList.setDropHighlight (false);
    juce::Array<juce::File> dropped;
    for (const auto& path : files)
        dropped.add (juce::File (path));
    audioProcessor.library.addFiles (dropped);
}

juce::String MeridonEditor::referenceLabel (ReferenceLibrary& library)
{
    // No active entry gives an empty label. An entry named "Song" reads "Song (loading)" while it
    // loads and "Song" in any other state.
    const auto* entry = library.getActiveEntry();
    if (entry == nullptr)
        return {};
    return entry->state == ReferenceLibrary::loading ? entry->name + " (loading)" : entry->name;
}

void MeridonEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    abToggle.setReferenceName (referenceLabel (audioProcessor.library));
}

void MeridonEditor::timerCallback()
{
    if (statusText.isNotEmpty() && hasExpired (juce::Time::getMillisecondCounter(), statusExpiryMs))
    {
        // With the text empty, paintOverChildren returns early, so the repaint removes the box and
        // later ticks do nothing.
        statusText.clear();
        repaint();
    }
}

} // namespace meridon
