/*
 * Turns a snapshot of two measured sides into English sentences and a text export. The tonal,
 * stereo and dynamics builders first make sure there is enough data, then subtract the reference
 * value from the mix value and word the differences that reach a threshold, so a positive
 * difference means that the mix has more. If nothing is worth reporting, they return one sentence
 * saying so. notesFor picks the builder for a category, and notesAsText joins the results under
 * headings. No state is kept between calls.
 */
#include "analysis/ComparisonNotes.h"

#include "analysis/SpectrumAnalyser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace meridon::analysis
{

namespace
{
    constexpr float tonalThresholdDb = 1.5f;
    constexpr float overallThresholdDb = 1.5f;
    constexpr float lowEndSideRatio = 0.15f;
    constexpr float lowEndDelta = 0.05f;
    constexpr float widthDelta = 0.08f;
    constexpr float plrThresholdDb = 1.5f;
    constexpr float crestThresholdDb = 2.0f;
    constexpr float lraThresholdLu = 2.0f;
    constexpr double lraMinimumSeconds = 10.0;
    constexpr double averageMinimumSeconds = 2.0;

    juce::String oneDecimal (double v) { return juce::String (v, 1); }
} // namespace

juce::String categoryName (int category)
{
    switch (category)
    {
        case kTonalCategory:    return "Tonal balance";
        case kStereoCategory:   return "Stereo width";
        case kDynamicsCategory: return "Dynamics";
        default:                return {};
    }
}

// The result refers into the snapshot passed in, so that snapshot must outlive it.
const SpectrumSnapshot& spectrumFor (const SideSnapshot& side, bool live) noexcept
{
    return live ? side.live : side.average;
}

bool isSideReady (const SideSnapshot& side, bool live) noexcept
{
    if (! spectrumFor (side, live).valid)
        return false;
    // The live view needs no minimum time, while an average over 1.9 s still counts as not ready.
    return live || side.secondsAnalysed >= averageMinimumSeconds;
}

juce::String readinessNote (const AnalysisSnapshot& snapshot, bool live)
{
    const bool mixReady = isSideReady (snapshot.mix, live);
    const bool refReady = isSideReady (snapshot.reference, live);

    // The case with both sides missing must come first: the two tests below rely on exactly one
    // side being unready.
    if (! mixReady && ! refReady)
        return "Play your mix with a reference loaded to compare them.";
    if (! mixReady)
        return "Play your mix to analyse it.";
    if (! refReady)
        return "Play the reference to analyse it (it plays in Free mode, or with the host in Sync).";
    return {};
}

juce::StringArray tonalNotes (const AnalysisSnapshot& snapshot, bool live)
{
    const auto readiness = readinessNote (snapshot, live);
    if (readiness.isNotEmpty())
        return juce::StringArray (readiness);

    const auto& m = spectrumFor (snapshot.mix, live).tonal;
    const auto& r = spectrumFor (snapshot.reference, live).tonal;

    std::array<float, kNumTonalBands> diff {};
    // A band without a value on either side counts as no difference. Minus infinity less minus
    // infinity would be NaN, which has no consistent place in the sort below.
    for (size_t t = 0; t < diff.size(); ++t)
        diff[t] = (std::isfinite (m[t]) && std::isfinite (r[t])) ? m[t] - r[t] : 0.0f;

    juce::StringArray overall;
    // The mean of the two highest bands: +2 dB and +1 dB give 1.5, which is just enough for
    // "brighter". Opposite differences cancel, so +3 dB and -3 dB give no overall remark but still
    // earn two band lines.
    const float brightness = (diff[5] + diff[6]) * 0.5f;
    if (brightness >= overallThresholdDb)
        overall.add ("brighter");
    else if (brightness <= -overallThresholdDb)
        overall.add ("darker");

    const float weight = (diff[0] + diff[1]) * 0.5f;
    if (weight >= overallThresholdDb)
        overall.add ("heavier in the low end");
    else if (weight <= -overallThresholdDb)
        overall.add ("lighter in the low end");

    // Sorts band indices rather than the differences, so that each entry still leads to its name
    // and range. The stable sort leaves bands with equal differences in index order.
    std::array<int, kNumTonalBands> order {};
    std::iota (order.begin(), order.end(), 0);
    std::stable_sort (order.begin(), order.end(), [&diff] (int a, int b)
                      { return std::abs (diff[(size_t) a]) > std::abs (diff[(size_t) b]); });

    juce::StringArray bandLines;
    for (const int t : order)
    {
        const float d = diff[(size_t) t];
        // The order is by falling size, so the first band under the threshold ends the search; at
        // most the three largest differences are listed.
        if (std::abs (d) < tonalThresholdDb || bandLines.size() >= 3)
            break;

        const auto& band = kTonalBands[(size_t) t];
        // The plus sign is asked for only on positive values, since "less" already carries the
        // direction: 2.34 reads "+2.3 dB more" and -2.34 reads "2.3 dB less".
        bandLines.add ("Mix has " + formatDb (d, d > 0.0f) + " dB " + (d > 0.0f ? "more " : "less ")
                       + band.rangeText + " (" + band.name + ") than the reference");
    }

    juce::StringArray result;
    // A mean of two bands can reach 1.5 dB only if one of them does, so an overall remark is
    // always followed by at least one band line. The "close" sentence needs both lists empty.
    if (! overall.isEmpty())
        result.add ("Overall the mix sounds " + overall.joinIntoString (" and ") + " than the reference.");
    else if (bandLines.isEmpty())
        result.add ("Tonal balance is close to the reference: within " + oneDecimal (tonalThresholdDb) + " dB in every range.");

    result.addArray (bandLines);
    return result;
}

juce::StringArray stereoNotes (const AnalysisSnapshot& snapshot, bool live)
{
    const auto readiness = readinessNote (snapshot, live);
    if (readiness.isNotEmpty())
        return juce::StringArray (readiness);

    const auto& m = spectrumFor (snapshot.mix, live).stereo;
    const auto& r = spectrumFor (snapshot.reference, live).stereo;

    juce::StringArray result;
    for (size_t b = 0; b < (size_t) kNumStereoBands; ++b)
    {
        const auto name = juce::String (kStereoBandNames[b]).toLowerCase();
        const float mixSide = m[b].sideRatio;
        const float refSide = r[b].sideRatio;

        // Tested apart from the width checks below, so one band can produce two notes.
        if (m[b].correlation < 0.0f)
            result.add ("Mix has negative correlation in the " + name + " band (" + juce::String ((double) m[b].correlation, 2)
                        + "): parts of it may cancel in mono");

        const float delta = mixSide - refSide;

        // The lowest band has a smaller step but also needs a minimum side share. Mix 20% against
        // 14% is reported here although 6 points would not count as wider; mix 14% against 4%
        // misses the 15% minimum and falls through to the "wider" note.
        if (b == 0 && mixSide > lowEndSideRatio && delta > lowEndDelta)
            result.add ("Mix has more side content in the low end than the reference (" + formatPercent (mixSide) + " vs "
                        + formatPercent (refSide) + "): check mono compatibility");
        else if (delta >= widthDelta)
            result.add ("Mix is wider in the " + name + " band (" + formatPercent (mixSide) + " side vs " + formatPercent (refSide) + ")");
        else if (delta <= -widthDelta)
            result.add ("Mix is narrower in the " + name + " band (" + formatPercent (mixSide) + " side vs " + formatPercent (refSide) + ")");
    }

    if (result.isEmpty())
        result.add ("Stereo width is close to the reference in every band.");

    return result;
}

juce::StringArray dynamicsNotes (const AnalysisSnapshot& snapshot)
{
    const auto& m = snapshot.mix.loudness;
    const auto& r = snapshot.reference.loudness;

    // Gated on PLR instead of the spectrum, because loudness can still be without a value when
    // both spectra are ready. The readiness text comes first, as it tells the user what to play;
    // the waiting text covers the remaining case.
    if (! std::isfinite (m.plr) || ! std::isfinite (r.plr))
    {
        const auto readiness = readinessNote (snapshot, false);
        return juce::StringArray (readiness.isNotEmpty() ? readiness : juce::String ("Keep playing: dynamics need a few seconds of audio."));
    }

    juce::StringArray result;

    // A PLR of 8 dB against 11 dB gives -3, which reads as more compressed or limited.
    const float d = m.plr - r.plr;
    const auto plrValues = oneDecimal (std::abs (m.plr)) + " dB vs " + oneDecimal (std::abs (r.plr)) + " dB in the reference";
    if (d <= -plrThresholdDb)
        result.add ("Mix is more compressed or limited: PLR " + plrValues);
    else if (d >= plrThresholdDb)
        result.add ("Mix has more peak headroom (less limiting): PLR " + plrValues);

    const float c = m.crestDb - r.crestDb;
    // The finite test also stops the NaN that results when both crest values are minus infinity.
    if (std::isfinite (c) && std::abs (c) >= crestThresholdDb)
        result.add (juce::String (c > 0.0f ? "Mix is punchier (higher crest factor): " : "Mix has softer transients (lower crest factor): ")
                    + oneDecimal (std::abs (m.crestDb)) + " dB vs " + oneDecimal (std::abs (r.crestDb)) + " dB");

    // Both sides need more than 10 s, so a range taken from a short stretch on either side is not
    // compared.
    if (snapshot.mix.secondsAnalysed > lraMinimumSeconds && snapshot.reference.secondsAnalysed > lraMinimumSeconds)
    {
        const float l = m.lra - r.lra;
        if (std::abs (l) >= lraThresholdLu)
            result.add (juce::String (l > 0.0f ? "Mix varies more in loudness: " : "Mix is more even in loudness: ")
                        + "LRA " + oneDecimal (m.lra) + " LU vs " + oneDecimal (r.lra) + " LU");
    }

    if (result.isEmpty())
        result.add ("Dynamics are close to the reference (PLR within " + oneDecimal (plrThresholdDb) + " dB).");

    return result;
}

juce::StringArray notesFor (const AnalysisSnapshot& snapshot, int category, bool live)
{
    switch (category)
    {
        case kTonalCategory:    return tonalNotes (snapshot, live);
        case kStereoCategory:   return stereoNotes (snapshot, live);
        case kDynamicsCategory: return dynamicsNotes (snapshot);
        default:                return {};
    }
}

// Without a category all three sections are written. An unknown category matches no section and
// leaves just the title and the view line.
juce::String notesAsText (const AnalysisSnapshot& snapshot, bool live, const juce::String& referenceName,
                          std::optional<int> category)
{
    juce::StringArray lines;

    juce::String title ("Travone comparison");
    if (referenceName.isNotEmpty())
        title << " vs \"" << referenceName << "\"";
    lines.add (title);

    lines.add (juce::String (live ? "Live view" : "Average since reset") + ": mix " + formatNoteDuration (snapshot.mix.secondsAnalysed)
               + ", reference " + formatNoteDuration (snapshot.reference.secondsAnalysed) + " analysed");

    // Relies on the category constants being consecutive, from tonal to dynamics.
    for (int i = kTonalCategory; i <= kDynamicsCategory; ++i)
    {
        if (category.has_value() && *category != i)
            continue;

        lines.add ({});
        lines.add (categoryName (i));
        for (const auto& note : notesFor (snapshot, i, live))
            lines.add ("- " + note);
    }

    return lines.joinIntoString ("\n") + "\n";
}

juce::String formatDb (float value, bool withSign)
{
    const auto digits = juce::String ((double) std::abs (value), 1);
    if (! withSign)
        return digits;
    return (value >= 0.0f ? "+" : "-") + digits;
}

juce::String formatPercent (float ratio)
{
    return juce::String (juce::roundToInt (ratio * 100.0f)) + "%";
}

juce::String formatNoteDuration (double seconds)
{
    // Rounds before splitting, so 59.6 s becomes 60 and reads "1:00", not "0:60".
    const int total = juce::roundToInt (seconds);
    return juce::String (total / 60) + ":" + juce::String (total % 60).paddedLeft ('0', 2);
}

} // namespace meridon::analysis
