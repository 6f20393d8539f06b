/*
 * Swaps the reference offered to the audio thread and frees replaced ones on the message thread.
 */
#include "references/ActiveReferenceSlot.h"

#include <algorithm>

namespace meridon
{

ActiveReferenceSlot::~ActiveReferenceSlot()
{
    retired.clear();
    current.reset();
}

void ActiveReferenceSlot::publish (std::shared_ptr<const ReferenceAudio> reference)
{
    if (reference == current)
        return;

    // Retired before the pointer changes, so a block still reading it finds it owned.
    if (current != nullptr)
        retired.push_back (std::move (current));

    current = std::move (reference);
    published.exchange (current.get());
    releaseRetired();
}

int ActiveReferenceSlot::releaseRetired()
{
    // Null between blocks: retired never holds null, so every entry then goes.
    const auto* keep = inUse.load();
    const auto before = retired.size();
    retired.erase (std::remove_if (retired.begin(), retired.end(),
                                   [keep] (const auto& r) { return r.get() != keep; }),
                   retired.end());
    return static_cast<int> (before - retired.size());
}

} // namespace meridon
