/*
 * Keeps the list of reference tracks and passes the active one, with its loop and sync offset, to
 * the playback side. Edits start a background load through startLoad, whose result comes back to
 * handleLoadResult; that stores the audio, publishes it if the entry is active, and evicts other
 * audio when the budget is exceeded. Times are stored in seconds and turned into samples when
 * published, so a new sample rate means publishing again. An entry outlives its audio: after
 * eviction it stays ready and is decoded again on activation.
 */
#include "references/ReferenceLibrary.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace meridon
{
namespace
{
constexpr int timerIntervalMs = 500;
// Largest value of an unsigned 32-bit integer, because packLoop takes both loop ends in that type.
// At 48000 Hz this reaches about 24.8 hours.
constexpr double maxLoopSample = 4294967295.0;
// Largest magnitude, in samples, that still converts to a 64-bit integer without overflow.
constexpr double maxInt64Samples = 9.2e18;

bool isFinite (double x) noexcept { return std::isfinite (x); }

bool hasUsableTimes (const LoopRegion& region) noexcept
{
    return isFinite (region.start) && isFinite (region.end);
}

} // namespace

//==============================================================================
ReferenceLibrary::ReferenceLibrary (ActiveReferenceSlot& slot, ReferenceTransport& transportToUse)
    : activeSlot (&slot), transport (&transportToUse)
{
    // The cached tree gets its first value here, before an edit has had a chance to replace it.
    state = createStateTree();
    startTimer (timerIntervalMs);
}

ReferenceLibrary::~ReferenceLibrary()
{
    // The timer goes first so that no tick runs on a library that is being taken apart.
    stopTimer();

    for (auto& entry : entries)
        if (entry.ticket != nullptr)
            entry.ticket->cancelled.exchange (true);

    // From here on the weak reference captured by a load callback yields null, so a result that
    // arrives late is dropped instead of reaching a destroyed object.
    masterReference.clear();
}

//==============================================================================
juce::String ReferenceLibrary::displayName (const juce::File& file)
{
    return file.getFileNameWithoutExtension();
}

// Each file ends in exactly one counter. The tests run in the order unsupported, duplicate, limit,
// so a file already in a full list counts as a duplicate, not as skipped. With 11 entries and a
// limit of 12, three new files give 1 added and 2 skipped.
ReferenceLibrary::AddResult ReferenceLibrary::addFiles (const juce::Array<juce::File>& files)
{
    AddResult result;
    int firstAdded = -1;

    for (const auto& file : files)
    {
        if (! ReferenceDecoder::isSupported (file))
        {
            ++result.unsupported;
            continue;
        }

        // juce::File equality follows the platform's file-name rule (case-insensitive on Windows).
        const bool duplicate = std::any_of (entries.begin(), entries.end(),
                                            [&file] (const Entry& e) { return e.file == file; });
        if (duplicate)
        {
            ++result.duplicates;
            continue;
        }

        if (static_cast<int> (entries.size()) >= maxEntries)
        {
            ++result.skipped;
            continue;
        }

        // The entry joins the list before the next file is looked at, so the same file twice in
        // one batch is caught as a duplicate. The reference taken below is good only until the
        // next emplace_back, which may move the entries.
        entries.emplace_back();
        auto& entry = entries.back();
        entry.file = file;
        entry.name = displayName (file);
        // A path without a regular file still stays in the list, marked missing, and counts as
        // added.
        startLoad (entry);

        if (firstAdded < 0)
            firstAdded = static_cast<int> (entries.size()) - 1;

        ++result.added;
    }

    // Adding files does not take over from an entry that is already active; the first new one
    // becomes active only when there was none.
    if (activeIndex < 0 && firstAdded >= 0)
    {
        activate (firstAdded);
        publishActive();
    }

    juce::StringArray parts;
    if (result.skipped > 0)
        parts.add (juce::String (result.skipped) + " skipped (limit is " + juce::String (maxEntries) + " references)");
    if (result.unsupported > 0)
        parts.add (juce::String (result.unsupported) + " unsupported (use WAV, AIFF, FLAC or MP3)");
    if (result.duplicates > 0)
        parts.add (juce::String (result.duplicates) + " already in the list");
    if (! parts.isEmpty())
        postMessage (parts.joinIntoString ("; "));

    stateChanged();
    return result;
}

// Selects an entry without telling the transport or the slot, so callers follow it with
// publishActive. An index out of range means no active entry.
void ReferenceLibrary::activate (int index)
{
    activeIndex = inRange (index) ? index : -1;

    if (activeIndex >= 0)
    {
        auto& entry = entries[static_cast<size_t> (activeIndex)];
        // The clock only counts up, so a larger lastUsed means more recent use;
        // enforceMemoryBudget evicts the smallest first.
        entry.lastUsed = ++useClock;

        // Ready without audio means the audio was evicted. Decoding starts again here, and null is
        // published until handleLoadResult delivers the new buffer.
        if (entry.state == ready && entry.audio == nullptr)
            startLoad (entry);
    }
}

void ReferenceLibrary::makeActive (int index)
{
    activate (index);
    publishActive();
    stateChanged();
}

// Points an entry at another file while its id, loop, markers and sync offset stay. Audio,
// overview and stats belong to the old file and are dropped before the new load starts.
void ReferenceLibrary::relocate (int index, const juce::File& file)
{
    if (! inRange (index) || ! ReferenceDecoder::isSupported (file))
        return;

    auto& entry = entries[static_cast<size_t> (index)];
    entry.file = file;
    entry.name = displayName (file);
    entry.audio.reset();
    entry.overview.reset();
    entry.hasStats = false;
    startLoad (entry);

    if (index == activeIndex)
        publishActive();

    stateChanged();
}

void ReferenceLibrary::remove (int index)
{
    if (! inRange (index))
        return;

    // Cancelled before the erase, since the ticket is out of reach afterwards. A result that still
    // arrives finds no entry with its id and is ignored.
    if (auto& ticket = entries[static_cast<size_t> (index)].ticket)
        ticket->cancelled.exchange (true);

    entries.erase (entries.begin() + index);

    if (index == activeIndex)
    {
        activeIndex = -1;
        // The entry that moved into the gap becomes active, or the new last one if the end was
        // removed. Removing index 4 of 5 activates index 3.
        makeActive (entries.empty() ? -1 : std::min (index, static_cast<int> (entries.size()) - 1));
        return;
    }

    // The same entry stays active but has moved down one place: with 3 active, removing 1 makes it
    // 2. Nothing needs publishing.
    if (index < activeIndex)
        --activeIndex;

    stateChanged();
}

void ReferenceLibrary::prepare (double newSampleRate)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative rates.
    if (! (newSampleRate > 0.0) || std::abs (newSampleRate - sampleRate) < 1e-6)
        return;

    sampleRate = newSampleRate;

    for (auto& entry : entries)
    {
        // Queued entries get their first load here, and running loads restart because they aim at
        // the old rate. Evicted entries are left alone; activate decodes them at the new rate when
        // they are needed.
        if (entry.audio != nullptr || entry.state == queued || entry.state == loading)
        {
            entry.audio.reset();
            startLoad (entry);
        }
    }

    // Withdraws audio of the old rate from the slot and converts the loop and sync offset to
    // samples again.
    publishActive();
    sendChangeMessage();
}

void ReferenceLibrary::setLoop (int index, LoopRegion region)
{
    if (! inRange (index))
        return;

    auto& entry = entries[static_cast<size_t> (index)];

    if (region.isSet)
    {
        // NaN has to be caught first: comparisons with it are false, so it would pass the length
        // test below.
        if (! hasUsableTimes (region))
            return;

        if (region.start > region.end)
            std::swap (region.start, region.end);

        region.start = std::max (0.0, region.start);

        // Measured after the swap and the clamp: -1.0 to 0.03 becomes 0.0 to 0.03 and is refused
        // as shorter than 0.05. A refused region leaves the previous loop in place.
        if (region.end - region.start < LoopRegion::minimumLength)
            return;

        entry.loop = region;
        entry.loopEnabled = true;
    }
    else
    {
        entry.loop.isSet = false;
        entry.loopEnabled = false;
    }

    if (index == activeIndex)
        publishLoop();

    stateChanged();
}

void ReferenceLibrary::setLoopEnabled (int index, bool enabled)
{
    if (! inRange (index))
        return;

    auto& entry = entries[static_cast<size_t> (index)];
    // A loop that is not set cannot be enabled, whatever the caller asks.
    entry.loopEnabled = enabled && entry.loop.isSet;

    if (index == activeIndex)
        publishLoop();

    stateChanged();
}

void ReferenceLibrary::setMarker (int index, int slot, LoopRegion region)
{
    if (! inRange (index) || slot < 0 || slot >= numMarkers)
        return;

    // Unlike setLoop, reversed times are refused here, as their length is negative, and a negative
    // start is stored unchanged. An unset region passes and clears the slot.
    if (region.isSet && (! hasUsableTimes (region) || region.end - region.start < LoopRegion::minimumLength))
        return;

    entries[static_cast<size_t> (index)].markers[static_cast<size_t> (slot)] = region;
    stateChanged();
}

void ReferenceLibrary::recallMarker (int index, int slot)
{
    if (! inRange (index) || slot < 0 || slot >= numMarkers)
        return;

    const auto marker = entries[static_cast<size_t> (index)].markers[static_cast<size_t> (slot)];
    if (! marker.isSet)
        return;

    // Goes through setLoop, so the marker is clamped and checked like a loop set by hand, and the
    // loop is switched on.
    setLoop (index, marker);

    if (index == activeIndex && transport != nullptr && sampleRate > 0.0)
    {
        // Requested even when setLoop refused the region; a start before 0 is the player's to
        // handle, like any seek before the file.
        const auto position = sampleRate * marker.start;
        if (isFinite (position) && std::abs (position) < maxInt64Samples)
            transport->seekRequest.exchange (std::llrint (position));
    }
}

void ReferenceLibrary::setSyncOffset (int index, double seconds, float confidence)
{
    if (! inRange (index))
        return;

    auto& entry = entries[static_cast<size_t> (index)];
    entry.syncOffset = seconds;
    entry.alignConfidence = confidence;

    if (index == activeIndex)
        publishSyncOffset();

    stateChanged();
}

//==============================================================================
int ReferenceLibrary::indexOf (const juce::Uuid& id) const
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].id == id)
            return static_cast<int> (i);

    return -1;
}

// The pointer is valid until entries are added or removed. Keep the id, not the pointer, across
// such changes.
ReferenceLibrary::Entry* ReferenceLibrary::findEntry (const juce::Uuid& id)
{
    const auto index = indexOf (id);
    return index >= 0 ? &entries[static_cast<size_t> (index)] : nullptr;
}

ReferenceLibrary::Entry* ReferenceLibrary::getActiveEntry()
{
    return inRange (activeIndex) ? &entries[static_cast<size_t> (activeIndex)] : nullptr;
}

bool ReferenceLibrary::isAnyLoading() const
{
    return std::any_of (entries.begin(), entries.end(), [] (const Entry& e) { return e.state == loading; });
}

std::int64_t ReferenceLibrary::decodedBytes() const
{
    std::int64_t total = 0;

    // Widened to 64 bits before multiplying, as the product can exceed an int. Three minutes of
    // stereo at 48000 Hz take 8640000 * 2 * 4 = 69120000 bytes.
    for (const auto& entry : entries)
        if (entry.audio != nullptr)
            total += static_cast<std::int64_t> (entry.audio->buffer.getNumChannels())
                   * entry.audio->buffer.getNumSamples() * static_cast<std::int64_t> (sizeof (float));

    return total;
}

void ReferenceLibrary::postMessage (const juce::String& text)
{
    if (onMessage != nullptr)
        onMessage (text);
}

//==============================================================================
void ReferenceLibrary::startLoad (Entry& entry)
{
    // At most one load per entry counts: the old ticket is cancelled and forgotten, so its late
    // result no longer matches in handleLoadResult.
    if (entry.ticket != nullptr)
    {
        entry.ticket->cancelled.exchange (true);
        entry.ticket.reset();
    }

    entry.error.clear();

    if (! ReferenceDecoder::isRegularFile (entry.file))
    {
        entry.state = missing;
        entry.error = "File not found";
        return;
    }

    // Without a rate there is nothing to resample to. The entry waits as queued until prepare
    // starts it.
    if (! (sampleRate > 0.0))
    {
        entry.state = queued;
        return;
    }

    entry.state = loading;
    loader.decodeMemory().limit.store (memoryBudget);
    juce::WeakReference<ReferenceLibrary> self (this);
    // The callback carries the id because the entry may have moved or gone by the time the decode
    // ends.
    const auto id = entry.id;

    entry.ticket = loader.load (entry.file, sampleRate,
                                [self, id] (const std::shared_ptr<ReferenceLoader::Ticket>& ticket, ReferenceDecoder::Result result)
                                {
                                    if (auto* library = self.get())
                                        library->handleLoadResult (id, ticket, std::move (result));
                                });
}

void ReferenceLibrary::handleLoadResult (const juce::Uuid& id, const std::shared_ptr<ReferenceLoader::Ticket>& ticket,
                                         ReferenceDecoder::Result result)
{
    auto* entry = findEntry (id);
    // Accepts a result only from the entry's current ticket. Removed entries and loads replaced by
    // a newer one end here without a message.
    if (entry == nullptr || entry->ticket == nullptr || entry->ticket != ticket)
        return;

    entry->ticket.reset();

    // Audio at another rate than the current one is not stored; it takes the failure branch.
    if (result.audio != nullptr && std::abs (result.audio->sampleRate - sampleRate) < 1e-6)
    {
        entry->state = ready;
        // Stats and overview are kept in the entry itself, so they remain available after the
        // audio is evicted.
        entry->stats = result.audio->stats;
        entry->hasStats = true;
        entry->overview = result.audio->overview;
        entry->audio = std::move (result.audio);

        if (entry == getActiveEntry())
            publishActive();

        enforceMemoryBudget();
    }
    else
    {
        // The file is looked at again to tell one that vanished during the load from one that
        // would not decode.
        entry->state = ReferenceDecoder::isRegularFile (entry->file) ? failed : missing;
        entry->error = result.error.isNotEmpty() ? result.error : juce::String ("Could not load file");
        postMessage (entry->name + ": " + entry->error);
    }

    sendChangeMessage();
}

// Evicts the least recently used audio until the total fits, sparing the active entry. Entries
// that were never active have lastUsed 0 and go first. Three 30-minute stereo tracks at 48000 Hz
// take 691200000 bytes each, 2073600000 together; dropping one gets below the default budget of
// 1610612736.
void ReferenceLibrary::enforceMemoryBudget()
{
    // Decodes in flight hold their buffers too: they count like the audio kept here.
    auto total = static_cast<std::uint64_t> (decodedBytes())
               + static_cast<std::uint64_t> (std::max<std::int64_t> (0, loader.decodeMemory().bytesInFlight()));

    while (total > static_cast<std::uint64_t> (memoryBudget))
    {
        Entry* victim = nullptr;

        for (size_t i = 0; i < entries.size(); ++i)
        {
            auto& e = entries[i];
            if (e.audio != nullptr && static_cast<int> (i) != activeIndex
                && (victim == nullptr || e.lastUsed < victim->lastUsed))
                victim = &e;
        }

        // Nothing is left to evict, so the total may stay over the budget, for example when the
        // active track alone exceeds it.
        if (victim == nullptr)
            return;

        total -= static_cast<std::uint64_t> (victim->audio->buffer.getNumChannels())
               * static_cast<std::uint64_t> (victim->audio->buffer.getNumSamples()) * sizeof (float);
        // The state stays ready, which is how activate recognises audio to decode again.
        victim->audio.reset();
    }
}

//==============================================================================
void ReferenceLibrary::publishActive()
{
    // An entry still loading publishes null, and handleLoadResult calls this again once the audio
    // is there.
    const auto* entry = getActiveEntry();
    activeSlot->publish (entry != nullptr ? entry->audio : nullptr);
    publishLoop();
    publishSyncOffset();
}

void ReferenceLibrary::publishLoop()
{
    if (transport == nullptr)
        return;

    constexpr auto none = -std::numeric_limits<float>::infinity();
    const auto* entry = getActiveEntry();

    // No active loop: the region is cleared together with its loudness, so readings of an earlier
    // loop do not linger.
    if (entry == nullptr || ! entry->loop.isSet || ! entry->loopEnabled || ! (sampleRate > 0.0))
    {
        transport->loopRegion.exchange (0);
        transport->loopLufs.exchange (none);
        transport->loopLufsMono.exchange (none);
        return;
    }

    // Checked in double before converting: a time outside what the packed value can hold, or not
    // finite, means no loop rather than a wrapped one.
    const auto startSample = sampleRate * entry->loop.start;
    const auto endSample = sampleRate * entry->loop.end;
    std::int64_t s = 0, e = 0;

    if (isFinite (startSample) && isFinite (endSample) && startSample >= 0.0 && endSample <= maxLoopSample)
    {
        // At 48000 Hz a loop from 1.5 to 3.0 s becomes samples 72000 to 144000. If the test above
        // fails, both stay 0 and the loop counts as invalid.
        s = std::llrint (startSample);
        e = std::llrint (endSample);
    }

    const bool valid = 0 <= s && s < e && e <= static_cast<std::int64_t> (maxLoopSample);
    transport->loopRegion.exchange (valid ? ReferenceTransport::packLoop (static_cast<std::uint32_t> (s), static_cast<std::uint32_t> (e))
                                          : 0);

    auto lufs = none, lufsMono = none;
    const auto& audio = entry->audio;

    // Loudness needs decoded audio at the current rate. Until then the loop itself is published
    // and its loudness stays at minus infinity.
    if (valid && audio != nullptr && std::abs (audio->sampleRate - sampleRate) < 1e-6)
    {
        const auto n = static_cast<std::int64_t> (audio->buffer.getNumSamples());
        // The loop may run past the end of the file: 72000 to 144000 in a file of 100000 samples
        // is measured from 72000 to 100000. A loop wholly beyond the end has nothing to measure.
        const auto a = std::clamp (s, std::int64_t { 0 }, n);
        const auto b = std::clamp (e, a, n);

        if (b > a)
        {
            // A view of the loop's samples; nothing is copied.
            const juce::AudioBuffer<float> view (const_cast<float* const*> (audio->buffer.getArrayOfReadPointers()),
                                                 audio->buffer.getNumChannels(), static_cast<int> (a), static_cast<int> (b - a));
            // Runs on the calling thread without a cancel flag, so publishing a long loop takes as
            // long as measuring it.
            const auto stats = measureReference (view, sampleRate);
            lufs = stats.integratedLufs;
            lufsMono = stats.integratedLufsMono;
        }
    }

    transport->loopLufs.exchange (lufs);
    transport->loopLufsMono.exchange (lufsMono);
}

void ReferenceLibrary::publishSyncOffset()
{
    if (transport == nullptr)
        return;

    std::int64_t offset = 0;
    const auto* entry = getActiveEntry();

    if (entry != nullptr && sampleRate > 0.0)
    {
        const auto samples = sampleRate * entry->syncOffset;
        // An offset of 0.25 s at 48000 Hz gives 12000 samples. setSyncOffset stores its value
        // unchecked, so a time that is not finite or is too large is caught here and published as
        // 0.
        if (isFinite (samples) && std::abs (samples) < maxInt64Samples)
            offset = std::llrint (samples);
    }

    transport->syncOffsetSamples.exchange (offset);
}

void ReferenceLibrary::timerCallback()
{
    activeSlot->releaseRetired();

    // Listeners are notified on each tick while a load runs, even if no entry has changed since
    // the last one.
    if (isAnyLoading())
    {
        // Room for the decodes in flight is made as it is for a finished one.
        if (loader.decodeMemory().bytesInFlight() > 0)
            enforceMemoryBudget();
        sendChangeMessage();
    }
}

} // namespace meridon
