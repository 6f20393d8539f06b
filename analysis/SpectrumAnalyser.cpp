/*
 * Cuts incoming stereo audio into half-overlapping windowed frames, transforms both channels and
 * adds their power to two accumulators: a running sum and an exponentially smoothed live value.
 * prepare sizes the buffers and maps bins to bands, and must run before push has any effect.
 * makeSnapshot later turns either accumulator into levels relative to its own weighted total, so
 * the number of frames summed and the transform's scaling cancel out.
 */
#include "analysis/SpectrumAnalyser.h"

#include <algorithm>

namespace meridon::analysis
{

void SpectrumAccumulator::clear() noexcept
{
    std::fill (bins.begin(), bins.end(), 0.0);
    ll.fill (0.0);
    rr.fill (0.0);
    lr.fill (0.0);
}

float SpectrumAnalyser::displayFrequency (int j) noexcept
{
    // Logarithmic spacing: j = 0 gives 20 Hz and j = 239 gives 20 kHz.
    return 20.0f * std::pow (1000.0f, (float) j / 239.0f);
}

void SpectrumAnalyser::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    order = fftOrderFor (newSampleRate);
    size = 1 << order;
    hop = size / 2;
    bins = size / 2 + 1;
    binWidth = (float) (newSampleRate / size);
    // The share of a new frame in the live value, derived from the time between frames so that the
    // 1.5 s time constant holds at every rate. A hop of 4096 at 48 kHz is 0.0853 s and gives about
    // 0.055.
    liveCoeff = 1.0 - std::exp (-((double) hop / newSampleRate) / 1.5);

    fft = std::make_unique<RealFft> (size);

    // Periodic Hann: divided by N, so that half-overlapping frames sum to a constant.
    window.resize ((size_t) size);
    for (int i = 0; i < size; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos ((float) i * juce::MathConstants<float>::twoPi / (float) size);

    frameLeft.assign ((size_t) size, 0.0f);
    frameRight.assign ((size_t) size, 0.0f);
    windowed = allocateFftBuffer ((size_t) size);
    // processFrame reads two floats for each of the size / 2 + 1 bins, so a buffer of size floats
    // would be too short.
    fftLeft = allocateFftBuffer ((size_t) size * 2);
    fftRight = allocateFftBuffer ((size_t) size * 2);

    const auto shelf = kWeightingShelf (newSampleRate);
    const auto highPass = kWeightingHighPass (newSampleRate);
    binWeight.resize ((size_t) bins);
    binStereoBand.resize ((size_t) bins);

    for (int k = 0; k < bins; ++k)
    {
        const double f = (double) binWidth * k;
        // The bins hold power, so the weights are squared magnitudes.
        binWeight[(size_t) k] = (float) (highPass.magnitudeSquared (f, newSampleRate) * shelf.magnitudeSquared (f, newSampleRate));

        // Bands include their lower edge and exclude their upper one, so a bin on a shared edge
        // goes to the higher band. -1 keeps a bin out of the stereo sums.
        int band = -1;
        for (int b = 0; b < kNumStereoBands; ++b)
            if (f >= kStereoBandEdgesHz[(size_t) b] && f < kStereoBandEdgesHz[(size_t) b + 1])
                band = b;
        binStereoBand[(size_t) k] = band;
    }

    // Each display point covers a third of an octave around its frequency, about 891 to 1122 Hz at
    // 1 kHz. Neighbouring points are only about 3% apart, so their ranges overlap and the curve
    // comes out smoothed.
    const float lowerEdge = std::pow (2.0f, -1.0f / 6.0f);
    const float upperEdge = std::pow (2.0f, 1.0f / 6.0f);
    for (int j = 0; j < kNumDisplayPoints; ++j)
    {
        const float f = displayFrequency (j);
        displayRanges[(size_t) j] = binRange (f * lowerEdge, f * upperEdge);
    }

    for (size_t t = 0; t < kTonalBands.size(); ++t)
        tonalRanges[t] = binRange (kTonalBands[t].loHz, kTonalBands[t].hiHz);

    average.bins.assign ((size_t) bins, 0.0);
    live.bins.assign ((size_t) bins, 0.0);
    // Also empties the partial frame: a fill position left from a larger frame size could lie
    // beyond the new one.
    reset();
}

void SpectrumAnalyser::reset() noexcept
{
    average.clear();
    live.clear();
    framesAnalysed = 0;
    liveValid = false;
    frameFill = 0;
}

// Finds the bins from lo up to but not including hi. With 10 Hz bins, 20 to 60 Hz gives bins 2 to
// 5, and a range starting at 60 begins at bin 6, so adjoining ranges share none. Bin 0 is never
// used.
BinRange SpectrumAnalyser::binRange (float lo, float hi) const noexcept
{
    // Clamped while still in float, so that no out-of-range value is ever converted to int.
    const auto clampBin = [this] (float v) { return (int) juce::jlimit (1.0f, (float) (bins - 1), v); };

    const float hiC = std::min (hi, (float) sampleRate * 0.5f);
    BinRange r;
    r.widthHz = std::max (hiC - lo, 0.0f);
    r.first = clampBin (std::ceil (lo / binWidth));
    r.last = clampBin (std::ceil (hiC / binWidth) - 1.0f);

    // A range that falls between two bins takes the one nearest its geometric centre: with 10 Hz
    // bins, 21 to 28 Hz has its centre at 24.2 and uses bin 2. widthHz stays 7, so bandLevel still
    // scales to the true width.
    if (r.last < r.first)
        r.first = r.last = clampBin (std::round (std::sqrt (lo * hiC) / binWidth));

    return r;
}

void SpectrumAnalyser::push (const float* left, const float* right, int numFrames) noexcept
{
    if (fft == nullptr || ! fft->isValid())
        return;

    int used = 0;
    while (used < numFrames)
    {
        // frameFill lasts between calls, so frames do not depend on how the caller splits the
        // audio.
        const int n = std::min (size - frameFill, numFrames - used);
        std::copy (left + used, left + used + n, frameLeft.begin() + frameFill);
        std::copy (right + used, right + used + n, frameRight.begin() + frameFill);
        frameFill += n;
        used += n;

        if (frameFill == size)
        {
            processFrame();
            const int keep = size - hop;
            // The newer half moves to the front and becomes the older half of the next frame,
            // which then needs only hop new samples.
            std::copy (frameLeft.begin() + hop, frameLeft.end(), frameLeft.begin());
            std::copy (frameRight.begin() + hop, frameRight.end(), frameRight.begin());
            frameFill = keep;
        }
    }
}

void SpectrumAnalyser::processFrame() noexcept
{
    double energy = 0.0;
    for (int i = 0; i < size; ++i)
    {
        const double l = frameLeft[(size_t) i];
        const double r = frameRight[(size_t) i];
        energy += l * l + r * r;
    }

    // A silent frame changes nothing: the average is not diluted, the live values hold, and
    // framesAnalysed stands still.
    if (energy / (2.0 * size) < silenceThreshold)
        return;

    // Only the non-negative frequencies: bin k's real and imaginary parts at 2k and 2k + 1.
    float* w = windowed.get();
    for (int i = 0; i < size; ++i)
        w[i] = frameLeft[(size_t) i] * window[(size_t) i];
    fft->forward (w, fftLeft.get());
    for (int i = 0; i < size; ++i)
        w[i] = frameRight[(size_t) i] * window[(size_t) i];
    fft->forward (w, fftRight.get());

    // The first frame after a reset sets the live values outright.
    const double d = liveValid ? liveCoeff : 1.0;

    std::array<double, kNumStereoBands> frameLL {}, frameRR {}, frameLR {};
    const float* L = fftLeft.get();
    const float* R = fftRight.get();

    for (int k = 0; k < bins; ++k)
    {
        const double reL = L[2 * k], imL = L[2 * k + 1];
        const double reR = R[2 * k], imR = R[2 * k + 1];
        const double pL = reL * reL + imL * imL;
        const double pR = reR * reR + imR * imR;
        const double p = (pL + pR) * 0.5;

        average.bins[(size_t) k] += p;
        auto& liveBin = live.bins[(size_t) k];
        liveBin += (p - liveBin) * d;

        const int b = binStereoBand[(size_t) k];
        if (b >= 0)
        {
            frameLL[(size_t) b] += pL;
            frameRR[(size_t) b] += pR;
            // The real part of left times the conjugate of right: positive when the channels are
            // in phase, negative when they oppose each other.
            frameLR[(size_t) b] += reL * reR + imL * imR;
        }
    }

    for (size_t b = 0; b < (size_t) kNumStereoBands; ++b)
    {
        average.ll[b] += frameLL[b];
        average.rr[b] += frameRR[b];
        average.lr[b] += frameLR[b];
        live.ll[b] += (frameLL[b] - live.ll[b]) * d;
        live.rr[b] += (frameRR[b] - live.rr[b]) * d;
        live.lr[b] += (frameLR[b] - live.lr[b]) * d;
    }

    ++framesAnalysed;
    liveValid = true;
}

float SpectrumAnalyser::bandLevel (const SpectrumAccumulator& acc, const BinRange& range, double refDb) const noexcept
{
    double sum = 0.0;
    for (int k = range.first; k <= range.last; ++k)
        sum += acc.bins[(size_t) k];

    // Mean power per bin times the range's width in bins. A range wholly above Nyquist has zero
    // width and so gets minus infinity.
    const double mean = sum / (double) (range.last - range.first + 1);
    const double v = mean * (double) range.widthHz / (double) binWidth;
    return v > 0.0 ? (float) (10.0 * std::log10 (v) + refDb) : -std::numeric_limits<float>::infinity();
}

void SpectrumAnalyser::makeSnapshot (SpectrumSnapshot& out, const SpectrumAccumulator& acc, bool valid) const noexcept
{
    out = SpectrumSnapshot {};
    out.valid = valid;
    if (! valid)
        return;

    double total = 0.0;
    const auto n = std::min (acc.bins.size(), binWeight.size());
    for (size_t k = 0; k < n; ++k)
        total += (double) binWeight[k] * acc.bins[k];

    // Written as a negated comparison so that a NaN total is rejected too.
    if (n == 0 || ! (total > 0.0))
    {
        out.valid = false;
        return;
    }

    const double refDb = -powerToDb (total);
    const double nyquist = sampleRate * 0.5;

    for (int j = 0; j < kNumDisplayPoints; ++j)
        if (nyquist > (double) displayFrequency (j))
            out.display[(size_t) j] = bandLevel (acc, displayRanges[(size_t) j], refDb);

    for (size_t t = 0; t < (size_t) kNumTonalBands; ++t)
        out.tonal[t] = bandLevel (acc, tonalRanges[t], refDb);

    for (size_t b = 0; b < (size_t) kNumStereoBands; ++b)
    {
        const double LL = acc.ll[b], RR = acc.rr[b], LR = acc.lr[b];
        if (! (LL + RR > 0.0))
            continue;

        // Power of (L + R) / 2 and (L - R) / 2 from the sums alone. With L = 2 and R = 1, LL = 4,
        // RR = 1 and LR = 2 give mid 2.25 and side 0.25, a side ratio of 0.1 with correlation 1.
        // The lower limit of 0 absorbs rounding when the channels match.
        const double mid = std::max ((LL + RR + 2.0 * LR) * 0.25, 0.0);
        const double side = std::max ((LL + RR - 2.0 * LR) * 0.25, 0.0);
        out.stereo[b].sideRatio = (float) (side / (side + mid));
        out.stereo[b].correlation = (LL > 0.0 && RR > 0.0) ? (float) juce::jlimit (-1.0, 1.0, LR / std::sqrt (LL * RR))
                                                           : 0.0f;
    }
}

void SpectrumAnalyser::makeSnapshots (SpectrumSnapshot& averageOut, SpectrumSnapshot& liveOut) const noexcept
{
    makeSnapshot (averageOut, average, framesAnalysed > 0);
    makeSnapshot (liveOut, live, liveValid);
}

} // namespace meridon::analysis
