#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace meridon
{

/** Who may touch an AlignmentCapture now. The message thread sets armed and idle, the audio
    thread capturing and full. */
enum class CaptureState : int
{
    idle = 0,      // nobody writes
    armed = 1,     // a capture is wanted; the audio thread starts a run at its next suitable block
    capturing = 2, // a run is in progress
    full = 3       // the storage holds one uninterrupted run of the whole capture length
};

enum class AlignState : int
{
    idle = 0,
    listening = 1,
    matching = 2,
    aligned = 3,
    failed = 4
};

/** What the waveform view shows of an alignment. Message thread only. */
struct AlignStatus
{
    AlignState state = AlignState::idle;
    float progress = 0.0f; // listening: fraction filled; matching and aligned: 1; idle and failed: 0
    juce::String message;
};

/** 15 s of the session's mix, folded to mono, recorded by the audio thread for one alignment.

    The storage is sized and read by the message thread and written by the audio thread. So that
    a resize or a read can never meet a write, the audio thread announces itself in writerActive
    before it reads the state and withdraws when its block is written; the message thread, after
    it has set the state to idle, waits until no announcement is left before it touches the
    storage (that wait is at most one block's fold-down, and the audio thread never waits). Both
    sides use sequentially consistent operations on state and writerActive: either the audio
    thread sees idle and writes nothing, or the message thread sees the announcement and waits.

    The audio thread changes the state only by compare-and-exchange from the value it read at the
    start of its call, so a cancel or a new start made meanwhile is never overwritten. It stores
    full (which releases its last sample and capturedStart) and the message thread reads full
    (acquiring them) before it copies the samples. */
struct AlignmentCapture
{
    static constexpr double captureSeconds = 15.0;

    AlignmentCapture() = default;
    AlignmentCapture (const AlignmentCapture&) = delete;
    AlignmentCapture& operator= (const AlignmentCapture&) = delete;

    //==============================================================================
    // Message thread

    /** Ends any run, then sizes the storage to trunc (rate x 15) zeros, records the rate and arms.
        False, and idle, for a rate that is not finite and positive or gives no whole sample or
        more samples than an int counts. */
    bool arm (double sampleRate);

    /** Idle, and returns only once no audio-thread write can still be running. */
    void disarm() noexcept;

    /** True once the audio thread has stored full. */
    bool isFull() const noexcept { return state.load (std::memory_order_acquire) == (int) CaptureState::full; }

    /** When full: copies the samples and capturedStart out, sets idle and returns true. */
    bool takeExcerpt (std::vector<float>& excerpt, std::int64_t& excerptStart);

    /** writePosition / size; 0 before the first arm. */
    float fillFraction() const noexcept;

    /** The rate passed to the last successful arm. */
    double recordedSampleRate() const noexcept { return sampleRate; }

    //==============================================================================
    // Audio thread

    /** Records the block when armed or capturing, in Sync mode, with the host playing at a known
        position; a run restarts at 0 when the position is not where the last block ended. Right
        is channel 0 again for a one-channel block; a fold-down that is not finite is stored as
        0. No allocation, lock or wait. */
    void capture (const juce::AudioBuffer<float>& block, int numChannels, bool syncMode, bool hostPlaying,
                  bool hostPositionValid, std::int64_t hostPosition) noexcept;

    //==============================================================================
    std::vector<float> samples;                     // size = capture length; written by the audio thread
    std::atomic<int> state { (int) CaptureState::idle };
    std::atomic<int> writePosition { 0 };           // samples written in the current run
    std::int64_t startPosition = 0;                 // audio thread: host position where the run began
    std::int64_t nextHostPosition = 0;              // audio thread: where the next block must start to continue
    std::int64_t capturedStart = 0;                 // startPosition of the run that filled the storage
    std::atomic<bool> writerActive { false };       // audio thread inside capture() past its first checks

private:
    double sampleRate = 0.0;                        // message thread
};

} // namespace meridon
