#pragma once

#include "references/ReferenceAudio.h"

#include <atomic>
#include <memory>
#include <vector>

namespace meridon
{

/** Lock-free hand-over of the active reference from the message thread to the audio thread.

    The message thread owns every reference the audio thread might be reading (`current` and
    `retired`); a replaced reference is dropped only once the audio thread no longer announces it
    in `inUse`. All operations on `published` and `inUse` are sequentially consistent: publish
    writes `published` before releaseRetired reads `inUse`, and acquire writes `inUse` before it
    re-reads `published`, so either the audio thread sees the new pointer and retries, or the
    message thread sees the old one announced and keeps it. */
class ActiveReferenceSlot
{
public:
    ActiveReferenceSlot() = default;
    ~ActiveReferenceSlot();

    ActiveReferenceSlot (const ActiveReferenceSlot&) = delete;
    ActiveReferenceSlot& operator= (const ActiveReferenceSlot&) = delete;

    /** Message thread. The reference the audio thread picks up at its next block (may be empty). */
    void publish (std::shared_ptr<const ReferenceAudio> reference);

    /** Message thread. Drops the retired references the audio thread is not using; returns how many. */
    int releaseRetired();

    /** Audio thread, once at the start of a block. The pointer stays valid until release(). */
    const ReferenceAudio* acquire() noexcept
    {
        auto* p = published.load();
        for (;;)
        {
            inUse.exchange (p);
            auto* q = published.load();
            if (q == p)
                return p;
            p = q;
        }
    }

    /** Audio thread, once at the end of every block that called acquire(). */
    void release() noexcept { inUse.exchange (nullptr); }

    /** Message thread. */
    const std::shared_ptr<const ReferenceAudio>& getCurrent() const noexcept { return current; }
    size_t getNumRetired() const noexcept { return retired.size(); }

private:
    std::shared_ptr<const ReferenceAudio> current;
    std::vector<std::shared_ptr<const ReferenceAudio>> retired;
    std::atomic<const ReferenceAudio*> published { nullptr };
    std::atomic<const ReferenceAudio*> inUse { nullptr };
};

} // namespace meridon
