/*
 * Generates seeded audio, cuts a mono excerpt out of it at a known sample, and checks that the
 * search returns that sample with the confidence and message that go with it. The main path runs
 * from makeMaterial through cut to findExcerpt, whose offset is compared with the start of the
 * cut. Further tests pass material that cannot match, arguments that must be refused and a cancel
 * flag, and compare the message as well as the numbers. The building blocks under the search are
 * checked on their own against hand-worked values or a slow direct sum. The tests share no mutable
 * state, and random material comes from fixed seeds.
 */
#include "engine/Aligner.h"

#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using meridon::Aligner;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Takes the number already formatted, so a test decides the rounding itself and can then compare
// the whole message, wording included.
juce::String noMatchText (const juce::String& twoDecimals)
{
    return "No confident match (" + twoDecimals + "): is this reference a version of the same song?";
}

enum class Material
{
    noise,
    music,
    musicWithSilence // music with 5 s of digital silence from 10 s on
};

/** Pseudo-music: overlapping notes (a few decaying harmonics on a random fundamental, with a
    little vibrato), noise-burst drum hits and a quiet noise bed; each channel pans the notes
    differently, so left and right are related but not equal. Channels from 2 on are unrelated
    noise. */
juce::AudioBuffer<float> makeMusic (int numChannels, int numSamples, double rate, std::uint32_t seed)
{
    juce::AudioBuffer<float> b (numChannels, numSamples);
    // The constructor leaves the samples uninitialised, and everything below adds to what is
    // already there, so the buffer has to start at zero.
    b.clear();
    // One generator feeds the onsets, the note parameters, the drum noise and the noise bed in
    // turn. Adding or removing a single draw changes all the material after it, and with it the
    // confidences the tests see.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (0.0, 1.0);

    const int melodic = std::min (numChannels, 2);
    // Onsets are 0.05 to 0.3 s apart while notes last 0.1 to 0.7 s. With means of 0.175 s and 0.4
    // s, a little over two notes sound at once, and the uneven spacing avoids a regular beat that
    // would correlate with itself at other lags.
    for (double t = 0.0; t < (double) numSamples / rate; t += 0.05 + 0.25 * u (rng))
    {
        // Spreads the fundamental evenly in pitch rather than in hertz, from 80 to 800 Hz: a draw
        // of 0.5 gives 80 * sqrt (10), about 253 Hz.
        const double f0 = 80.0 * std::pow (10.0, u (rng));
        const double length = 0.1 + 0.6 * u (rng);
        const double pan = u (rng);
        const double level = 0.05 + 0.1 * u (rng);
        // The cast truncates 4 * u to 0..3, so a note has 2 to 5 harmonics.
        const int numHarmonics = 2 + (int) (4.0 * u (rng));
        const bool drum = u (rng) < 0.3;
        const int start = (int) (t * rate);
        // Notes that start near the end are cut off at the last sample, since addSample needs an
        // index inside the buffer.
        const int end = std::min (numSamples, start + (int) (length * rate));

        for (int i = start; i < end; ++i)
        {
            const double s = (double) (i - start) / rate;
            // A drum hit falls to about 5% after 0.1 s (exp (-3)), while a note is still at about
            // 67% there (exp (-0.4)).
            const double env = std::exp (-s * (drum ? 30.0 : 4.0));
            double v = 0.0;
            if (drum)
            {
                // Draws once per sample, so the length of a drum hit in samples shifts the random
                // sequence for the notes that follow. The same seed at another rate is therefore a
                // different piece, not a resampled one.
                v = (u (rng) * 2.0 - 1.0) * 2.0;
            }
            else
            {
                const double f = f0 * (1.0 + 0.004 * std::sin (2.0 * pi * 5.0 * s));
                for (int h = 1; h <= numHarmonics; ++h)
                    v += std::sin (2.0 * pi * f * h * s) / h;
            }
            v *= env * level;
            // The two gains add up to 1.4 whatever the pan: pan 0 gives 1.0 and 0.4, pan 1 gives
            // 0.4 and 1.0. The stereo fold-down thus carries every note at 0.7 of its level, so
            // panning cannot make a note vanish from the mono signal.
            for (int c = 0; c < melodic; ++c)
                b.addSample (c, i, (float) (v * (c == 0 ? 1.0 - 0.6 * pan : 0.4 + 0.6 * pan)));
        }
    }

    // The quiet bed keeps the gaps between notes from being digital silence. The much louder noise
    // from channel 2 on has nothing to do with the song, so it would disturb the result if it
    // leaked into the mono mix.
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            b.addSample (c, i, (float) ((u (rng) * 2.0 - 1.0) * (c < 2 ? 0.003 : 0.2)));

    return b;
}

juce::AudioBuffer<float> makeMaterial (Material material, int numChannels, int numSamples, double rate, std::uint32_t seed)
{
    if (material == Material::noise)
        return travone::test::makeNoise (numChannels, numSamples, 0.5f, seed);

    auto b = makeMusic (numChannels, numSamples, rate, seed);
    if (material == Material::musicWithSilence)
    {
        const int from = (int) (10.0 * rate);
        // Clears samples 480000 to 719999 at 48 kHz. The end is limited to the buffer, but the
        // material must be at least 10 s long, as the count would otherwise be negative.
        b.clear (from, std::min (numSamples, (int) (15.0 * rate)) - from);
    }
    return b;
}

/** The excerpt as the capture records it: the (left + right) / 2 fold-down of the cut. */
std::vector<float> cut (const juce::AudioBuffer<float>& reference, std::int64_t start, int length)
{
    // Uses the search's own fold-down, so the excerpt matches the reference sample for sample.
    // That the fold-down itself is right is checked separately by
    // MixToMonoUsesTheFirstTwoChannels.
    const auto mono = Aligner::mixToMono (reference);
    // A cut outside the reference is a mistake in the test case. ADD_FAILURE does not stop the
    // test, so silence of the requested length is returned to keep the caller's later reads of
    // that many samples valid.
    if (start < 0 || start + length > mono.getNumSamples())
    {
        ADD_FAILURE() << "cut outside the reference";
        return std::vector<float> ((size_t) length, 0.0f);
    }
    return { mono.getReadPointer (0, (int) start), mono.getReadPointer (0, (int) start) + length };
}

// Sums in double, as 720000 squares added up in float would lose accuracy. The vector must not be
// empty, because the sum is divided by its size.
double rms (const std::vector<float>& x)
{
    double e = 0.0;
    for (auto v : x)
        e += (double) v * v;
    return std::sqrt (e / (double) x.size());
}

//==============================================================================
struct FindCase
{
    // Becomes part of the test's name, so it must be unique in the suite and made of letters,
    // digits or underscores.
    const char* name;
    double rate;
    Material material;
    int numChannels;
    double referenceSeconds;
    std::int64_t start; // -1: the excerpt ends at the reference's last sample
    // In samples at the case's own rate: 15 s is 720000 at 48 kHz and 661500 at 44.1 kHz.
    int excerptLength;
};

class AlignerFinds : public ::testing::TestWithParam<FindCase>
{
};

TEST_P (AlignerFinds, ExcerptCutFromTheReferenceToTheSample)
{
    const auto& p = GetParam();
    const int referenceLength = (int) std::lround (p.referenceSeconds * p.rate);
    const auto reference = makeMaterial (p.material, p.numChannels, referenceLength, p.rate, 7);
    // Resolves the -1 marker: musicAtEnd has 30 * 44100 = 1323000 samples, so its excerpt starts
    // at 1323000 - 661500 = 661500 and ends on the last one.
    const std::int64_t start = p.start >= 0 ? p.start : referenceLength - p.excerptLength;
    const auto excerpt = cut (reference, start, p.excerptLength);

    const auto r = Aligner::findExcerpt (reference, excerpt.data(), (int) excerpt.size(), p.rate, nullptr);

    EXPECT_TRUE (r.ok);
    // Exact equality is the point of the test. Starts such as 1234567 are odd, so an answer that
    // is right only to a coarser grid of 2, 4 or 8 samples cannot pass.
    EXPECT_EQ (r.offset, start);
    EXPECT_NEAR (r.confidence, 1.0f, 1e-5f);
    EXPECT_EQ (r.message, "Aligned");
}

// The edge cases are an excerpt at either end, one as long as the reference (offset 0 is then the
// only full overlap), and one of exactly 2 s, the shortest length accepted. musicAcrossSilence
// starts at 576000, which is 12 s, so the first 3 s of its excerpt are digital silence.
INSTANTIATE_TEST_SUITE_P (
    Material, AlignerFinds,
    ::testing::Values (
        FindCase { "noise48mono", 48000.0, Material::noise, 1, 45.0, 1234567, 720000 },
        FindCase { "music48stereo", 48000.0, Material::music, 2, 45.0, 1234567, 720000 },
        FindCase { "music44stereo", 44100.0, Material::music, 2, 40.0, 987653, 661500 },
        FindCase { "music44threeChannels", 44100.0, Material::music, 3, 30.0, 300001, 661500 },
        FindCase { "musicAtStart", 48000.0, Material::music, 2, 30.0, 0, 720000 },
        FindCase { "musicAtEnd", 44100.0, Material::music, 2, 30.0, -1, 661500 },
        FindCase { "musicEqualLengths", 48000.0, Material::music, 2, 15.0, 0, 720000 },
        FindCase { "musicTwoSecondExcerpt", 48000.0, Material::music, 2, 30.0, 700013, 96000 },
        FindCase { "musicAcrossSilence", 48000.0, Material::musicWithSilence, 2, 40.0, 576000, 720000 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
/** excerpt = gain * (cut + noise of k times the cut's RMS): the normalised correlation with the
    clean reference is 1 / sqrt (1 + k^2), whatever the gain. */
struct NoisyCase
{
    const char* name;
    double gain;
    // The limit of 0.5 is crossed at k = sqrt (3), about 1.73. The cases give 0.894 for k = 0.5,
    // 0.707 for 1, 0.555 for 1.5 and 0.447 for 2, so the last one alone falls below it.
    double k;
};

class AlignerNoisyExcerpt : public ::testing::TestWithParam<NoisyCase>
{
};

TEST_P (AlignerNoisyExcerpt, ConfidenceFollowsTheSignalToNoiseRatio)
{
    const auto& p = GetParam();
    constexpr double rate = 48000.0;
    constexpr std::int64_t start = 1234567;
    const auto reference = makeMusic (2, (int) (45 * rate), rate, 11);
    auto excerpt = cut (reference, start, 720000);

    // Measured before the loop changes the excerpt, because the noise is scaled relative to the
    // clean cut.
    const double noiseRms = p.k * rms (excerpt);
    std::mt19937 rng (99);
    std::normal_distribution<double> gauss (0.0, 1.0);
    // The gain is applied to cut and noise together, which leaves their ratio, and so the expected
    // confidence, unchanged.
    for (auto& v : excerpt)
        v = (float) (p.gain * (v + noiseRms * gauss (rng)));

    const auto r = Aligner::findExcerpt (reference, excerpt.data(), (int) excerpt.size(), rate, nullptr);
    const double expected = 1.0 / std::sqrt (1.0 + p.k * p.k);

    // Holds for noiseAboveThreshold too: a result that is not ok still reports the best position
    // found.
    EXPECT_EQ (r.offset, start);
    EXPECT_NEAR (r.confidence, expected, 0.005);
    // The nearest expected values to the limit are 0.447 and 0.555, so the tolerance of 0.005
    // allowed above cannot turn one verdict into the other.
    EXPECT_EQ (r.ok, expected >= 0.5);
    // Formats the measured confidence, not the expected one. Near 0.447 a difference within the
    // tolerance can already change the second decimal, for example 0.444 prints as 0.44 and 0.447
    // as 0.45.
    EXPECT_EQ (r.message, expected >= 0.5 ? juce::String ("Aligned") : noMatchText (juce::String (r.confidence, 2)));
}

INSTANTIATE_TEST_SUITE_P (
    GainAndNoise, AlignerNoisyExcerpt,
    ::testing::Values (NoisyCase { "quieter", 0.25, 0.0 }, NoisyCase { "louder", 4.0, 0.0 },
                       NoisyCase { "halfNoise", 1.0, 0.5 }, NoisyCase { "equalNoise", 0.5, 1.0 },
                       NoisyCase { "moreNoise", 2.0, 1.5 }, NoisyCase { "noiseAboveThreshold", 1.0, 2.0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
TEST (Aligner, NoConfidentMatchForInvertedOrUnrelatedExcerpts)
{
    constexpr double rate = 48000.0;
    const auto reference = makeMusic (2, (int) (45 * rate), rate, 21);

    auto inverted = cut (reference, 1234567, 720000);
    for (auto& v : inverted)
        v = -v;
    // At its true position the inverted excerpt correlates at -1, which counts as 0.
    const auto mono = Aligner::mixToMono (reference);
    EXPECT_NEAR (Aligner::normalisedCorrelation (mono.getReadPointer (0), mono.getNumSamples(), inverted.data(), 720000, 1234567), -1.0, 1e-9);

    // Same generator with another seed, so it has the same kind of spectrum and rhythm as the
    // reference but no passage in common with it.
    const auto otherSong = makeMusic (1, 720000, rate, 22);
    const auto noise = travone::test::makeNoise (1, 720000, 0.3f, 23);

    const std::vector<std::pair<const char*, std::vector<float>>> excerpts {
        { "inverted", inverted },
        { "other song", { otherSong.getReadPointer (0), otherSong.getReadPointer (0) + 720000 } },
        { "noise", { noise.getReadPointer (0), noise.getReadPointer (0) + 720000 } },
    };

    for (const auto& [name, excerpt] : excerpts)
    {
        SCOPED_TRACE (name);
        const auto r = Aligner::findExcerpt (reference, excerpt.data(), (int) excerpt.size(), rate, nullptr);
        EXPECT_FALSE (r.ok);
        EXPECT_GE (r.confidence, 0.0f);
        EXPECT_LT (r.confidence, 0.1f);
        EXPECT_EQ (r.message, noMatchText (juce::String (r.confidence, 2)));
        // Slightly stricter than the limit of 0.1 above: a confidence of 0.097 would pass there
        // but print as 0.10 and fail here.
        EXPECT_TRUE (r.message.startsWith ("No confident match (0.0")) << r.message;
    }
}

TEST (Aligner, NotEnoughAudio)
{
    const auto reference = makeMusic (2, 48000 * 10, 48000.0, 31);
    // Exactly 2 s at 48 kHz, the shortest accepted length, so the cases that pass all 96000
    // samples must be refused for some other reason than a short excerpt.
    const auto excerpt = cut (reference, 0, 96000);
    const juce::AudioBuffer<float> noChannels;
    const std::vector<float> fifteenSeconds (720000, 0.25f);

    struct Case
    {
        const char* name;
        const juce::AudioBuffer<float>* reference;
        const float* excerpt;
        int numSamples;
        double rate;
    };
    // A length check alone would not refuse a rate of 0, -48000 or NaN: 96000 is not less than
    // twice the first two, and a comparison with NaN is false. These cases make sure that the rate
    // itself is looked at.
    const Case cases[] {
        { "just under 2 s at 48 kHz", &reference, excerpt.data(), 95999, 48000.0 },
        { "just under 2 s at 44.1 kHz", &reference, excerpt.data(), 88199, 44100.0 },
        { "reference shorter than the excerpt", &reference, fifteenSeconds.data(), 720000, 48000.0 },
        { "empty excerpt", &reference, excerpt.data(), 0, 48000.0 },
        { "negative length", &reference, excerpt.data(), -5, 48000.0 },
        { "no excerpt pointer", &reference, nullptr, 96000, 48000.0 },
        { "reference without channels", &noChannels, excerpt.data(), 96000, 48000.0 },
        { "rate 0", &reference, excerpt.data(), 96000, 0.0 },
        { "negative rate", &reference, excerpt.data(), 96000, -48000.0 },
        { "NaN rate", &reference, excerpt.data(), 96000, std::numeric_limits<double>::quiet_NaN() },
        { "infinite rate", &reference, excerpt.data(), 96000, std::numeric_limits<double>::infinity() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = Aligner::findExcerpt (*c.reference, c.excerpt, c.numSamples, c.rate, nullptr);
        EXPECT_FALSE (r.ok);
        EXPECT_EQ (r.offset, 0);
        EXPECT_EQ (r.confidence, 0.0f);
        EXPECT_EQ (r.message, "Not enough audio to align");
    }
}

// A rate the resampler refuses is a failure of its own, not a cancel: nobody cancelled.
TEST (Aligner, ARateTheResamplerRefusesIsNotACancel)
{
    for (const double rate : { 999.0, 1.5e6 })
    {
        SCOPED_TRACE (rate);
        // More than the 2 s minimum, so the call gets past the length check and fails on the rate:
        // at 999 Hz this is 2497 samples against the 1998 needed.
        const int n = (int) (2.5 * rate);
        juce::AudioBuffer<float> reference (1, n + 1000);
        reference.clear();
        const std::vector<float> excerpt ((size_t) n, 0.1f);
        // Passed in clear and left clear, so a result of "Cancelled" could not come from the flag.
        std::atomic<bool> cancel { false };
        const auto r = Aligner::findExcerpt (reference, excerpt.data(), n, rate, &cancel);
        EXPECT_FALSE (r.ok);
        EXPECT_EQ (r.offset, 0);
        EXPECT_EQ (r.confidence, 0.0f);
        EXPECT_EQ (r.message, "Cannot align at this sample rate");
    }
}

TEST (Aligner, CancelledBeforeTheCall)
{
    const auto reference = makeMusic (2, 48000 * 30, 48000.0, 41);
    const auto excerpt = cut (reference, 100000, 720000);
    std::atomic<bool> cancel { true };

    const auto r = Aligner::findExcerpt (reference, excerpt.data(), (int) excerpt.size(), 48000.0, &cancel);
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.offset, 0);
    EXPECT_EQ (r.confidence, 0.0f);
    EXPECT_EQ (r.message, "Cancelled");

    // The same call with the flag clear succeeds, so the flag alone made the difference.
    cancel = false;
    EXPECT_TRUE (Aligner::findExcerpt (reference, excerpt.data(), (int) excerpt.size(), 48000.0, &cancel).ok);
}

TEST (Aligner, NotCancelledIgnoresItsArgumentAndFollowsTheFlag)
{
    EXPECT_TRUE (Aligner::notCancelled (nullptr) (0.0f));
    EXPECT_TRUE (Aligner::notCancelled (nullptr) (1.0f));

    std::atomic<bool> flag { false };
    // The callback keeps the pointer and reads the flag at each call instead of copying its value,
    // as the changing answers below show. The flag must therefore outlive the callback.
    const auto callback = Aligner::notCancelled (&flag);
    EXPECT_TRUE (callback (0.5f));
    flag = true;
    EXPECT_FALSE (callback (0.5f));
    // A value outside 0..1 shows that the progress argument plays no part in the answer.
    EXPECT_FALSE (callback (-1.0f));
    flag = false;
    EXPECT_TRUE (callback (2.0f));
}

/** Degenerate material must end as a clean "no match", never with a NaN confidence or text. */
TEST (Aligner, SilentAndNonFiniteMaterialGivesZeroConfidence)
{
    constexpr double rate = 48000.0;
    const auto music = makeMusic (2, (int) (30 * rate), rate, 51);
    const auto goodExcerpt = cut (music, 200000, 720000);

    juce::AudioBuffer<float> silent (2, (int) (30 * rate));
    silent.clear();
    const std::vector<float> silentExcerpt (720000, 0.0f);

    // Works on a copy, because goodExcerpt is still needed intact for the cases with a silent or
    // infinite reference.
    auto nanInExcerpt = goodExcerpt;
    nanInExcerpt[360000] = std::numeric_limits<float>::quiet_NaN(); // inside every refinement window

    auto infReference = music;
    // Sample 5 lies far before the excerpt's true position at 200000, and the case still expects
    // no match: in a transform over the reference, one infinite sample reaches every bin.
    infReference.setSample (0, 5, std::numeric_limits<float>::infinity());

    struct Case
    {
        const char* name;
        const juce::AudioBuffer<float>* reference;
        const std::vector<float>* excerpt;
    };
    const Case cases[] {
        { "silent reference", &silent, &goodExcerpt },
        { "silent excerpt", &music, &silentExcerpt },
        { "NaN in the excerpt", &music, &nanInExcerpt },
        { "infinity in the reference", &infReference, &goodExcerpt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = Aligner::findExcerpt (*c.reference, c.excerpt->data(), (int) c.excerpt->size(), rate, nullptr);
        EXPECT_FALSE (r.ok);
        EXPECT_TRUE (std::isfinite (r.confidence));
        EXPECT_GE (r.confidence, 0.0f);
        EXPECT_LT (r.confidence, 0.1f);
        EXPECT_EQ (r.message, noMatchText (juce::String (r.confidence, 2)));
        // The fixed wording contains neither "nan" nor "inf", so this reacts to the printed number
        // alone.
        EXPECT_FALSE (r.message.containsIgnoreCase ("nan") || r.message.containsIgnoreCase ("inf")) << r.message;
    }

    // Every candidate correlates to NaN: none may win, so the offset stays at the coarse centre
    // (lag 0, since the coarse correlation is NaN throughout) and the confidence counts as 0.
    const auto r = Aligner::findExcerpt (music, nanInExcerpt.data(), (int) nanInExcerpt.size(), rate, nullptr);
    EXPECT_EQ (r.offset, 0);
    EXPECT_EQ (r.confidence, 0.0f);
    EXPECT_EQ (r.message, noMatchText ("0.00"));
}

TEST (Aligner, MatchMessageFromConfidence)
{
    // The limit is inclusive: exactly 0.5 is a match. The decision uses the unrounded value, and
    // rounding to two decimals affects the text only.
    const std::pair<float, juce::String> cases[] {
        { 0.0f, noMatchText ("0.00") },
        { 0.004f, noMatchText ("0.00") },
        { 0.4f, noMatchText ("0.40") },
        { 0.123f, noMatchText ("0.12") },
        { 0.494f, noMatchText ("0.49") },
        { 0.49999f, noMatchText ("0.50") }, // rounded for display, still below the threshold
        { 0.5f, "Aligned" },
        { 0.87f, "Aligned" },
        { 1.0f, "Aligned" },
    };
    for (const auto& [confidence, text] : cases)
        EXPECT_EQ (Aligner::matchMessage (confidence), text) << confidence;
}

//==============================================================================
TEST (Aligner, NormalisedCorrelationAgainstHandValues)
{
    const std::vector<float> ramp { 1.0f, 2.0f, 3.0f, 4.0f };
    const std::vector<float> ones { 1.0f, 1.0f, 1.0f, 1.0f };
    const std::vector<float> zeros (4, 0.0f);

    struct Case
    {
        const char* name;
        std::vector<float> reference;
        std::vector<float> x;
        int count;
        // Index of the reference sample under x[0]. It may be negative or past the end, and
        // reference samples outside the data count as 0.
        std::int64_t start;
        double expected;
    };
    // The result is sum (x r) / sqrt (sum (x x) * sum (r r)). For the scaled copy the products sum
    // to 0.5 + 2 + 4.5 + 8 = 15 and the energies are 7.5 and 30, so 15 / sqrt (225) = 1. Where
    // either energy is 0 the result is defined as 0 instead of 0 / 0.
    const Case cases[] {
        { "identical", ramp, ramp, 4, 0, 1.0 },
        { "scaled copy", ramp, { 0.5f, 1.0f, 1.5f, 2.0f }, 4, 0, 1.0 },
        { "negated", ramp, { -1.0f, -2.0f, -3.0f, -4.0f }, 4, 0, -1.0 },
        { "orthogonal", { 1.0f, -1.0f, 1.0f, -1.0f }, ones, 4, 0, 0.0 },
        { "shifted match", { 9.0f, 1.0f, 2.0f, 3.0f, 4.0f }, ramp, 4, 1, 1.0 },
        // r = (0, 0, 1, 1): sum x r = 2, energies 2 and 4.
        { "before the start", { 1.0f, 1.0f }, ones, 4, -2, 2.0 / std::sqrt (8.0) },
        // r = (3, 4, 0, 0) against the ramp: 3 + 8 = 11 over sqrt (25 * 30).
        { "past the end", ramp, ramp, 4, 2, 11.0 / std::sqrt (750.0) },
        // x energy counts the whole window even where r is 0: 1 / sqrt (1 * 2).
        { "half the window outside", { 1.0f }, { 1.0f, 1.0f }, 2, 0, 1.0 / std::sqrt (2.0) },
        { "entirely before", ramp, ramp, 4, -4, 0.0 },
        { "entirely after", ramp, ramp, 4, 4, 0.0 },
        { "silent reference", zeros, ramp, 4, 0, 0.0 },
        { "silent excerpt", ramp, zeros, 4, 0, 0.0 },
        { "count 0", ramp, ramp, 0, 0, 0.0 },
        { "negative count", ramp, ramp, -3, 0, 0.0 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (Aligner::normalisedCorrelation (c.reference.data(), (std::int64_t) c.reference.size(), c.x.data(),
                                                     c.count, c.start),
                     c.expected, 1e-12)
            << c.name;

    // Positions far outside the reference neither overflow nor read out of bounds.
    EXPECT_EQ (Aligner::normalisedCorrelation (ramp.data(), 4, ramp.data(), 4, std::numeric_limits<std::int64_t>::min() / 2), 0.0);
    EXPECT_EQ (Aligner::normalisedCorrelation (ramp.data(), 4, ramp.data(), 4, std::numeric_limits<std::int64_t>::max() / 2), 0.0);
}

TEST (Aligner, NormalisedCorrelationKeepsDoublePrecision)
{
    // A large offset added to a small signal: float sums would lose the small part entirely.
    std::vector<float> r (100000), x (100000);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    double cross = 0.0, er = 0.0, ex = 0.0;
    for (size_t i = 0; i < r.size(); ++i)
    {
        r[i] = u (rng);
        // The weights satisfy 0.36 + 0.64 = 1, so x has about the same energy as r and the two
        // correlate at about 0.6, well away from the trivial values 0 and 1.
        x[i] = 0.6f * r[i] + 0.8f * u (rng);
        cross += (double) r[i] * x[i];
        er += (double) r[i] * r[i];
        ex += (double) x[i] * x[i];
    }
    EXPECT_NEAR (Aligner::normalisedCorrelation (r.data(), (std::int64_t) r.size(), x.data(), (int) x.size(), 0),
                 cross / std::sqrt (er * ex), 1e-12);
}

TEST (Aligner, RealSpectrumMatchesANaiveDft)
{
    // Pairs of FFT order and sample count: 50 samples in 64 and 1000 in 1024 need zero padding, 64
    // in 64 needs none, and 3 in 1024 is almost all padding.
    for (const auto& [order, count] : { std::pair { 6, 50 }, std::pair { 6, 64 }, std::pair { 10, 3 }, std::pair { 10, 1000 } })
    {
        SCOPED_TRACE (testing::Message() << "order " << order << ", count " << count);
        juce::dsp::FFT fft (order);
        const int size = 1 << order;

        std::vector<float> data ((size_t) count);
        std::mt19937 rng ((std::uint32_t) (order * 1000 + count));
        std::uniform_real_distribution<float> u (-1.0f, 1.0f);
        for (auto& v : data)
            v = u (rng);

        const auto spectrum = Aligner::realSpectrum (fft, data.data(), count, size);
        // Room for a real and an imaginary float per bin. It is an ASSERT because the loop below
        // indexes into the vector.
        ASSERT_EQ (spectrum.size(), (size_t) (2 * size));

        // Bins 0 to size / 2 describe a real signal completely, since the others are their complex
        // conjugates. For order 6 that is 33 bins.
        for (int k = 0; k <= size / 2; ++k)
        {
            std::complex<double> expected;
            for (int j = 0; j < count; ++j)
                expected += (double) data[(size_t) j] * std::polar (1.0, -2.0 * pi * k * j / size);
            EXPECT_NEAR (spectrum[(size_t) (2 * k)], expected.real(), 1e-3) << "bin " << k;
            EXPECT_NEAR (spectrum[(size_t) (2 * k + 1)], expected.imag(), 1e-3) << "bin " << k;
        }
    }
}

TEST (Aligner, MixToMonoUsesTheFirstTwoChannels)
{
    juce::AudioBuffer<float> b (3, 4);
    // The folded-down values are (1 + 3) / 2 = 2, 0, 0.5 and -0.5. The 100s in the third channel
    // would show at once if it were mixed in or counted in the divisor.
    const float values[3][4] { { 1.0f, -2.0f, 0.5f, 0.0f }, { 3.0f, 2.0f, 0.5f, -1.0f }, { 100.0f, 100.0f, 100.0f, 100.0f } };
    for (int c = 0; c < 3; ++c)
        b.copyFrom (c, 0, values[c], 4);

    const std::vector<float> expectedStereo { 2.0f, 0.0f, 0.5f, -0.5f };
    for (int channels = 1; channels <= 3; ++channels)
    {
        // Refers to the first channels of b without copying, so one set of samples serves as mono,
        // stereo and three-channel input.
        juce::AudioBuffer<float> in (b.getArrayOfWritePointers(), channels, 4);
        const auto mono = Aligner::mixToMono (in);
        ASSERT_EQ (mono.getNumChannels(), 1);
        ASSERT_EQ (mono.getNumSamples(), 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (mono.getSample (0, i), channels == 1 ? values[0][i] : expectedStereo[(size_t) i]) << channels << " channels, sample " << i;
    }

    // No input channels still gives one output channel, of length 0, so a caller may ask for
    // channel 0 without checking first.
    const auto silent = Aligner::mixToMono (juce::AudioBuffer<float> (0, 0));
    EXPECT_EQ (silent.getNumChannels(), 1);
    EXPECT_EQ (silent.getNumSamples(), 0);
}

} // namespace
