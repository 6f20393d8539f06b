#pragma once

#include "analysis/AnalysisSnapshot.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace meridon::analysis
{

/** Plain-English comparisons of the mix with the reference, and their text export. Pure functions
    of a snapshot copy; called on the message thread by the analysis panel. */

/** The analysis panel's tab index: 0 tonal balance, 1 stereo width, 2 dynamics. */
using NoteCategory = int;

constexpr NoteCategory kTonalCategory = 0;
constexpr NoteCategory kStereoCategory = 1;
constexpr NoteCategory kDynamicsCategory = 2;

/** "Tonal balance", "Stereo width", "Dynamics"; empty for any other value. */
juce::String categoryName (int category);

const SpectrumSnapshot& spectrumFor (const SideSnapshot& side, bool live) noexcept;

/** A valid spectrum in the chosen view, and in the average view at least 2 s analysed. */
bool isSideReady (const SideSnapshot& side, bool live) noexcept;

/** What to play before a comparison is possible; empty when both sides are ready. */
juce::String readinessNote (const AnalysisSnapshot& snapshot, bool live);

juce::StringArray tonalNotes (const AnalysisSnapshot& snapshot, bool live);
juce::StringArray stereoNotes (const AnalysisSnapshot& snapshot, bool live);

/** Always from the since-reset loudness statistics. */
juce::StringArray dynamicsNotes (const AnalysisSnapshot& snapshot);

/** The notes of one category; empty for an unknown category. */
juce::StringArray notesFor (const AnalysisSnapshot& snapshot, int category, bool live);

/** The clipboard export: title, view line and the notes of one or all categories, ending with a line feed. */
juce::String notesAsText (const AnalysisSnapshot& snapshot, bool live, const juce::String& referenceName,
                          std::optional<int> category);

/** |value| with one decimal; with withSign, "+" for 0 or more and "-" below. */
juce::String formatDb (float value, bool withSign);

/** The ratio as a whole percentage: 0.237 gives "24%". */
juce::String formatPercent (float ratio);

/** Minutes and zero-padded seconds: 83.4 gives "1:23". */
juce::String formatNoteDuration (double seconds);

} // namespace meridon::analysis
