#pragma once

#include "references/ActiveReferenceSlot.h"
#include "references/ReferenceLoader.h"
#include "references/ReferenceTransport.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace meridon
{

/** A loop or a stored loop marker, in seconds. Unset regions' times mean nothing. */
struct LoopRegion
{
    double start = 0.0;
    double end = 0.0;
    bool isSet = false;

    static constexpr double minimumLength = 0.05;
};

/** The list of up to 12 reference tracks, their background loads, the memory budget for their
    decoded audio, the hand-over of the active one to the audio thread, and the cached
    "References" tree for the host's save.

    Threading: every method runs on the message thread, except copyState and setPendingState,
    which any thread may call. Other threads touch only the tickets' atomics (decode and reference
    list), the slot and the transport; stateLock guards the cached tree and nothing else. */
class ReferenceLibrary : public juce::ChangeBroadcaster,
                         private juce::Timer
{
public:
    enum EntryState
    {
        queued = 0,    // waiting for the host sample rate
        loading = 1,
        ready = 2,     // decoded at least once; audio may have been evicted since
        missing = 3,   // no regular file at the path
        failed = 4     // the file is there but did not decode
    };

    struct Entry
    {
        juce::Uuid id;
        juce::File file;
        juce::String name;
        int state = queued;
        juce::String error;
        ReferenceStats stats;
        bool hasStats = false;
        std::shared_ptr<const ReferenceAudio> audio;
        std::shared_ptr<const WaveformOverview> overview;
        LoopRegion loop;
        bool loopEnabled = false;
        std::array<LoopRegion, 3> markers {};
        double syncOffset = 0.0;        // seconds: where the host timeline's zero sits in the reference
        float alignConfidence = 0.0f;   // 0 = not aligned
        std::shared_ptr<ReferenceLoader::Ticket> ticket;
        std::uint64_t lastUsed = 0;     // 0 = never active
    };

    struct AddResult
    {
        int added = 0;
        int duplicates = 0;
        int unsupported = 0;
        int skipped = 0;
    };

    static constexpr int numMarkers = 3;
    static constexpr std::int64_t defaultMemoryBudget = 1610612736; // 1.5 GiB

    ReferenceLibrary (ActiveReferenceSlot& slot, ReferenceTransport& transport);
    ~ReferenceLibrary() override;

    AddResult addFiles (const juce::Array<juce::File>& files);
    void makeActive (int index);
    void relocate (int index, const juce::File& file);
    void remove (int index);
    void prepare (double newSampleRate);
    void setLoop (int index, LoopRegion region);
    void setLoopEnabled (int index, bool enabled);
    void setMarker (int index, int slot, LoopRegion region);
    void recallMarker (int index, int slot);
    void setSyncOffset (int index, double seconds, float confidence);

    int indexOf (const juce::Uuid& id) const;
    Entry* findEntry (const juce::Uuid& id);
    Entry* getActiveEntry();
    bool isAnyLoading() const;
    std::int64_t decodedBytes() const;

    /** Any thread. A deep copy of the cached tree, or of the pending restored tree while one
        waits for restoreState. */
    juce::ValueTree copyState() const;

    /** Message thread. Replaces the whole list from a saved "References" tree. */
    void restoreState (const juce::ValueTree& tree);

    /** Any thread. Holds a tree that a restore will apply later on the message thread, so that
        a save made in between stores the restored list and not the one being replaced. Cleared
        by the restoreState call that applies an equivalent tree. */
    void setPendingState (const juce::ValueTree& tree);

    void postMessage (const juce::String& text);

    static juce::ValueTree regionToTree (const juce::Identifier& type, const LoopRegion& region);
    static LoopRegion regionFromTree (const juce::ValueTree& node);

    /** Display name: the file name without its extension (a leading dot is part of the name). */
    static juce::String displayName (const juce::File& file);

    std::function<void (const juce::String&)> onMessage;

private:
    ActiveReferenceSlot* activeSlot;
    ReferenceTransport* transport;
    ReferenceLoader loader;

public:
    std::vector<Entry> entries;
    int activeIndex = -1;
    double sampleRate = 0.0;
    std::int64_t memoryBudget = defaultMemoryBudget;   // settable for tests
    int maxEntries = 12;

private:
    std::uint64_t useClock = 0;

public:
    juce::CriticalSection stateLock;
    juce::ValueTree state;   // never modified once stored, only replaced; save through copyState

private:
    juce::ValueTree pendingState;   // guarded by stateLock

    bool inRange (int index) const noexcept { return static_cast<size_t> (index) < entries.size(); }
    void activate (int index);
    void startLoad (Entry& entry);
    void handleLoadResult (const juce::Uuid& id, const std::shared_ptr<ReferenceLoader::Ticket>& ticket,
                           ReferenceDecoder::Result result);
    void enforceMemoryBudget();
    void publishActive();
    void publishLoop();
    void publishSyncOffset();
    void stateChanged();
    juce::ValueTree createStateTree() const;
    void timerCallback() override;

    juce::WeakReference<ReferenceLibrary>::Master masterReference;
    friend class juce::WeakReference<ReferenceLibrary>;

    JUCE_DECLARE_NON_COPYABLE (ReferenceLibrary)
};

} // namespace meridon
