#include "engine/BandSoloFilter.h"
#include "engine/SampleCount.h"

#include "engine/Bessel.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace meridon
{

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double pi = 3.141592653589793;
constexpr double kaiserBeta = 6.0;

int clampBand (int band) noexcept
{
    return std::clamp (band, -1, 3);
}

// x * 0 is 0 for every finite sample and NaN for a NaN or an infinity, so one sum tells both.
bool allFinite (float* const* channels, int numChannels, int numSamples) noexcept
{
    float acc = 0.0f;
    for (int c = 0; c < numChannels; ++c)
    {
        const float* x = channels[c];
        for (int i = 0; i < numSamples; ++i)
            acc += x[i] * 0.0f;
    }
    return acc == 0.0f;
}
} // namespace

BandSoloFilter::BandSoloFilter() = default;

BandSoloFilter::~BandSoloFilter() = default;

//==============================================================================
int BandSoloFilter::firLengthFor (double rate)
{
    return 2 * (int) std::max (0L, std::lround (rate * 0.0853 * 0.5)) + 1;
}

double BandSoloFilter::lowpassTap (double cutoff, double rate, int n)
{
    if (n == 0)
        return 2.0 * cutoff / rate;

    return std::sin (twoPi * cutoff / rate * n) / (pi * n);
}

std::vector<float> BandSoloFilter::designBandKernel (int band, double rate, int length)
{
    length = std::max (1, length);
    band = clampBand (band);

    std::vector<float> taps ((size_t) length, 0.0f);
    const int m = length / 2;

    if (band < 0)
    {
        taps[(size_t) m] = 1.0f;
        return taps;
    }

    const double lo = band == 0 ? 0.0 : (double) kBandEdges[(size_t) band];
    const double hi = band <= 2 ? (double) kBandEdges[(size_t) band + 1] : 0.0;
    const double i0Beta = besselI0 (kaiserBeta);

    for (int j = 0; j < length; ++j)
    {
        const int n = j - m;
        const double r = m > 0 ? (double) n / (double) m : 0.0;
        const double w = besselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0Beta;

        double tap;
        if (band == 3)
            tap = (n == 0 ? 1.0 : 0.0) - w * lowpassTap ((double) kBandEdges[3], rate, n);
        else
            tap = w * lowpassTap (hi, rate, n) - (lo > 0.0 ? w * lowpassTap (lo, rate, n) : 0.0);

        taps[(size_t) j] = (float) tap;
    }

    return taps;
}

std::unique_ptr<ConvolutionKernel> BandSoloFilter::makeKernel (int band, double rate, int length) const
{
    const auto taps = designBandKernel (band, rate, length);
    return convolution.makeKernel (taps.data(), (int) taps.size());
}

//==============================================================================
void BandSoloFilter::prepare (double newSampleRate, int maxBlockSize, int numChannels, int initialKernelBand)
{
    // The crossovers index their state by channel and the convolution's mixers size their
    // buffers by the processing setup: both always get two channels, whatever the bus has now.
    juce::ignoreUnused (numChannels);

    const std::lock_guard<std::mutex> lock (designLock);
    prepared = false;

    sampleRate = newSampleRate;
    firLength.store (firLengthFor (newSampleRate));
    const int length = firLength.load();

    preparedBlockSize = std::max (1, maxBlockSize);
    const juce::dsp::ProcessSpec processSetup { newSampleRate, (juce::uint32) preparedBlockSize, 2 };

    const auto below = [newSampleRate] (float hz) { return std::min (hz, (float) (newSampleRate * 0.49)); };
    crossover150.prepare (processSetup);
    crossover150.setCutoffFrequency (below (150.0f));
    crossover1000.prepare (processSetup);
    crossover1000.setCutoffFrequency (below (1000.0f));
    crossover5000.prepare (processSetup);
    crossover5000.setCutoffFrequency (below (5000.0f));

    const int rampSteps = (int) std::floor (newSampleRate * 0.01);
    dryGain.reset (rampSteps);
    dryGain.setCurrentAndTargetValue (requestedBand == -1 ? 1.0f : 0.0f);
    for (size_t k = 0; k < bandGains.size(); ++k)
    {
        bandGains[k].reset (rampSteps);
        bandGains[k].setCurrentAndTargetValue (requestedBand == (int) k ? 1.0f : 0.0f);
    }

    // A kernel the timer posted for the old rate must not reach the new engine.
    if (mailboxState.load() == mailboxFull)
        mailboxState.store (mailboxEmpty);
    mailboxKernel = {};

    // The audio thread is not running here, so the first kernel goes straight in: the first block
    // already runs with it.
    const int band = clampBand (initialKernelBand);
    convolution.prepare (length, preparedBlockSize, 2, samplesForMilliseconds (newSampleRate, 50.0));
    convolution.setInitialKernel (makeKernel (band, newSampleRate, length));
    loadedBand.exchange (band);

    modeFadeLength = samplesForMilliseconds (newSampleRate, 5.0);
    switchingMode = false;
    modeFadePosition = modeFadeLength;
    holdRemaining = 0;
    currentMode = requestedMode;

    prepared = true;
}

void BandSoloFilter::loadKernel (int band)
{
    band = clampBand (band);

    const std::lock_guard<std::mutex> lock (designLock);
    if (band == loadedBand.load())
        return;

    postKernel (makeKernel (band, sampleRate, firLength.load()));
    loadedBand.exchange (band);
}

void BandSoloFilter::postKernel (std::unique_ptr<ConvolutionKernel> kernel)
{
    // Claim the slot: take back a kernel the audio thread has not collected (it is replaced by
    // the newer one), or wait the few instructions the audio thread needs to move one out.
    for (;;)
    {
        int state = mailboxState.load (std::memory_order_acquire);
        if (state == mailboxEmpty)
            break;
        if (state == mailboxFull && mailboxState.compare_exchange_strong (state, mailboxEmpty, std::memory_order_acq_rel))
            break;
        std::this_thread::yield();
    }

    // The slot's previous content (a retired kernel, or an unread one) is released here.
    mailboxKernel = std::move (kernel);
    mailboxState.store (mailboxFull, std::memory_order_release);
}

void BandSoloFilter::takePostedKernel() noexcept
{
    // While a crossfade runs, a posted kernel waits (a newer post may still replace it).
    if (! convolution.canTakeKernel())
        return;

    int expected = mailboxFull;
    if (! mailboxState.compare_exchange_strong (expected, mailboxTaken, std::memory_order_acq_rel))
        return;

    // Pointer swaps only: the posted kernel goes in, a retired one comes back for the designer.
    convolution.exchangeKernel (mailboxKernel);
    mailboxState.store (mailboxEmpty, std::memory_order_release);
}

//==============================================================================
void BandSoloFilter::reset() noexcept
{
    crossover1000.reset();
    crossover150.reset();
    crossover5000.reset();
    convolution.reset();
}

bool BandSoloFilter::isIdle() const noexcept
{
    if (currentMode != 0 || requestedMode != 0 || requestedBand != -1)
        return false;

    // A fade still running must be finished by process, or the output would jump to full gain.
    if (switchingMode || modeFadePosition < modeFadeLength || holdRemaining > 0)
        return false;

    if (dryGain.isSmoothing())
        return false;

    return std::all_of (bandGains.begin(), bandGains.end(), [] (const auto& g)
                        { return g.getTargetValue() <= 0.0f && ! g.isSmoothing(); });
}

void BandSoloFilter::processZeroLatency (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (! prepared) // the crossovers have no channel state yet
        return;

    numChannels = std::min (numChannels, 2);

    dryGain.setTargetValue (requestedBand == -1 ? 1.0f : 0.0f);
    for (size_t k = 0; k < bandGains.size(); ++k)
        bandGains[k].setTargetValue (requestedBand == (int) k ? 1.0f : 0.0f);

    for (int i = 0; i < numSamples; ++i)
    {
        const float d = dryGain.getNextValue();
        const float g0 = bandGains[0].getNextValue();
        const float g1 = bandGains[1].getNextValue();
        const float g2 = bandGains[2].getNextValue();
        const float g3 = bandGains[3].getNextValue();

        for (int c = 0; c < numChannels; ++c)
        {
            const float x = channels[c][i];
            float low1, high1, band0, band1, band2, band3;
            crossover1000.processSample (c, x, low1, high1);
            crossover150.processSample (c, low1, band0, band1);
            crossover5000.processSample (c, high1, band2, band3);
            channels[c][i] = g0 * band0 + d * x + g1 * band1 + g2 * band2 + g3 * band3;
        }
    }
}

void BandSoloFilter::completeModeSwitch() noexcept
{
    currentMode = requestedMode;
    crossover1000.reset();
    crossover150.reset();
    crossover5000.reset();
    convolution.reset();
    switchingMode = false;
    holdRemaining = currentMode == 1 ? firLength.load (std::memory_order_relaxed) / 2 : 0;
}

void BandSoloFilter::startFadeIn() noexcept
{
    modeFadePosition = 0;
    holdRemaining = currentMode == 1 ? firLength.load (std::memory_order_relaxed) / 2 : 0;
}

void BandSoloFilter::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (! prepared || channels == nullptr || numChannels <= 0 || numSamples <= 0)
        return;

    numChannels = std::min (numChannels, 2);

    takePostedKernel();

    if (currentMode != requestedMode && ! switchingMode)
        switchingMode = true;

    if (currentMode == 1)
    {
        convolution.process (channels, numChannels, numSamples);
    }
    else
    {
        processZeroLatency (channels, numChannels, numSamples);
    }

    if (switchingMode || modeFadePosition < modeFadeLength || holdRemaining > 0)
    {
        // After a switch completes, the rest of this call was computed in the old mode: it stays
        // silent, and the new mode fades in from the next call.
        bool switchedHere = false;

        for (int i = 0; i < numSamples; ++i)
        {
            if (switchingMode)
            {
                if (modeFadePosition > 0)
                    --modeFadePosition;
                else
                {
                    completeModeSwitch();
                    switchedHere = true;
                }
            }
            else if (! switchedHere)
            {
                // While the convolution fills after a reset its output rises from silence
                // abruptly at the kernel's centre; hold 0 until then, then fade in.
                if (holdRemaining > 0)
                    --holdRemaining;
                else if (modeFadePosition < modeFadeLength)
                    ++modeFadePosition;
            }

            const float gain = (float) modeFadePosition / (float) modeFadeLength;
            for (int c = 0; c < numChannels; ++c)
                channels[c][i] *= gain;
        }
    }

    // A NaN or infinity in the input would stay in the filters' state for good: start over
    // from silence and fade back in.
    if (! allFinite (channels, numChannels, numSamples))
    {
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::clear (channels[c], numSamples);

        reset();

        if (switchingMode)
            modeFadePosition = 0;
        else
            startFadeIn();
    }
}

} // namespace meridon
