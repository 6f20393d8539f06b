#pragma once

#include "engine/PartitionedConvolution.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace meridon
{

/** Band edges in Hz: band k spans entries k and k + 1. The kernels use only the three inner
    edges, so Low has no lower and High no upper limit. */
inline constexpr std::array<float, 5> kBandEdges { 20.0f, 150.0f, 1000.0f, 5000.0f, 20000.0f };

/** Lets the listener hear one of four bands of the output (-1 none, 0 Low .. 3 High).

    Zero-latency mode splits the signal with a tree of three fourth-order Linkwitz-Riley
    crossovers and ramps five gains between the dry signal and the chosen band. Linear-phase mode
    runs a symmetric FIR kernel through a partitioned FFT convolution of our own, delayed by
    firLength / 2 samples; a new kernel crossfades in over 50 ms.
    A mode change fades out, switches at gain 0 and fades back in; into linear phase the output
    first stays silent for the kernel's delay while the reset convolution fills, so the delayed
    signal never starts abruptly. A chunk whose output is not finite is silenced and the filter
    starts over the same way.

    Threads:
    - prepare: a host thread, never while process runs.
    - process, processZeroLatency, isIdle, reset: the audio thread. No lock, no allocation.
    - loadKernel: the message thread (the processor's timer).
    prepare and loadKernel may run on different threads, so kernel design and posting share a
    lock of their own that the audio thread never touches. The designing thread also transforms
    the kernel into the convolution's partition spectra; the result crosses to the audio thread
    through a one-slot mailbox (an atomic state word over a pointer). The audio thread swaps it
    into the convolution and leaves in the slot the kernel that an earlier crossfade retired, which
    the designing thread releases when it writes the next kernel. */
class BandSoloFilter
{
public:
    BandSoloFilter();
    ~BandSoloFilter();

    /** Host thread. Sets the rate and lengths, snaps the gain ramps to requestedBand, makes
        requestedMode the mode in effect, and installs the kernel of initialKernelBand (-1..3)
        before the convolution is prepared, so the first block already runs with it (the
        processor passes -1 while bypassed or rendering offline). */
    void prepare (double newSampleRate, int maxBlockSize, int numChannels, int initialKernelBand);

    /** Audio thread: in place, once per processor chunk. Channels beyond two are left alone. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    /** Audio thread: the crossover path that process uses in zero-latency mode. */
    void processZeroLatency (float* const* channels, int numChannels, int numSamples) noexcept;

    /** Audio thread: true while running process would leave the audio untouched, so the caller
        may skip it (zero latency current and requested, no band, gains settled on the dry
        signal, no mode fade in progress). */
    bool isIdle() const noexcept;

    /** Message thread (timer): designs and posts the kernel of band (-1..3) when it differs from
        the band last posted. */
    void loadKernel (int band);

    /** Audio thread: clears the crossovers' and the convolution's state. */
    void reset() noexcept;

    /** The linear-phase kernel of band (-1 = a pure delay of length / 2 samples). */
    static std::vector<float> designBandKernel (int band, double sampleRate, int length);

    /** Odd kernel length of about 85.3 ms. */
    static int firLengthFor (double sampleRate);

    /** Tap n of the ideal low-pass at cutoff Hz (not windowed). */
    static double lowpassTap (double cutoff, double sampleRate, int n);

    //==============================================================================
    /** Read-only views of the state, for tests. */
    double getSampleRate() const noexcept { return sampleRate; }
    int getModeFadeLength() const noexcept { return modeFadeLength; }
    int getModeFadePosition() const noexcept { return modeFadePosition; }
    bool isSwitchingMode() const noexcept { return switchingMode; }
    int getLoadedBand() const noexcept { return loadedBand.load(); }
    const juce::SmoothedValue<float>& getDryGain() const noexcept { return dryGain; }
    const juce::SmoothedValue<float>& getBandGain (int band) const noexcept { return bandGains[(size_t) band]; }

    /** True while a posted kernel waits for the audio thread to hand it to the convolution. */
    bool hasPostedKernel() const noexcept { return mailboxState.load() == mailboxFull; }

private:
    double sampleRate = 48000.0;

public:
    /** Taps of the linear-phase kernels (odd). Written by prepare; the timer reads it for the
        latency on another thread, hence atomic. */
    std::atomic<int> firLength { 4097 };

private:
    juce::dsp::LinkwitzRileyFilter<float> crossover1000, crossover150, crossover5000;
    juce::SmoothedValue<float> dryGain;
    std::array<juce::SmoothedValue<float>, 4> bandGains;
    PartitionedConvolution convolution;

    /** Band of the kernel last posted; -2 = none. Exchanged by prepare and loadKernel. */
    std::atomic<int> loadedBand { -2 };

public:
    /** Written by the processor on the audio thread and in prepareToPlay. */
    int requestedBand = -1;
    int requestedMode = 0;

    /** Mode in effect: 0 zero latency, 1 linear phase. The latency follows it. */
    int currentMode = 0;

private:
    int modeFadePosition = 0;
    int modeFadeLength = 256;
    bool switchingMode = false;

    /** Samples of silence still to hold after a change into linear phase or a reset, while the
        convolution fills, before the fade-in starts. */
    int holdRemaining = 0;

    bool prepared = false;
    int preparedBlockSize = 0;

    // Kernel mailbox: empty (the designer owns the slot), full (posted), taken (the audio thread
    // is moving it into the convolution).
    static constexpr int mailboxEmpty = 0, mailboxFull = 1, mailboxTaken = 2;
    std::atomic<int> mailboxState { mailboxEmpty };
    std::unique_ptr<ConvolutionKernel> mailboxKernel;

    std::mutex designLock;

    void takePostedKernel() noexcept;
    void postKernel (std::unique_ptr<ConvolutionKernel> kernel);
    void completeModeSwitch() noexcept;
    void startFadeIn() noexcept;
    std::unique_ptr<ConvolutionKernel> makeKernel (int band, double rate, int length) const;

    JUCE_DECLARE_NON_COPYABLE (BandSoloFilter)
};

} // namespace meridon
