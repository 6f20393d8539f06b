/*
 * Writes the library's entry list into a ValueTree and rebuilds it from one. stateChanged builds a
 * tree from the entries and puts it in `state` under stateLock, so copyState can serve a save
 * without reading the entries. A restore takes two steps: setPendingState stores a tree that
 * copyState prefers from then on, and restoreState later rebuilds the entries, starts their loads
 * and drops the pending tree it has just applied. Ids and numbers are checked one by one, so a bad
 * value costs its own field or entry and not the whole list.
 */
#include "references/ReferenceLibrary.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace meridon
{
namespace
{
namespace ids
{
    // These strings are the saved format: restoreState looks up the same names that
    // createStateTree writes, so changing one leaves that value in existing saves unread.
    const juce::Identifier references ("References");
    const juce::Identifier reference ("Reference");
    const juce::Identifier loop ("Loop");
    const juce::Identifier marker ("Marker");
    const juce::Identifier active ("active");
    const juce::Identifier id ("id");
    const juce::Identifier path ("path");
    const juce::Identifier name ("name");
    const juce::Identifier syncOffset ("syncOffset");
    const juce::Identifier alignConfidence ("alignConfidence");
    const juce::Identifier start ("start");
    const juce::Identifier end ("end");
    const juce::Identifier enabled ("enabled");
    const juce::Identifier slot ("slot");
}

// A restored offset beyond this is not a session position but a damaged value.
constexpr double maxRestoredSyncOffsetSeconds = 1.0e9;

// A valid tree with no children, not an invalid one: copyState recognises a pending restore by
// isValid(), so "restore to nothing" needs a real tree.
juce::ValueTree emptyListTree()
{
    juce::ValueTree tree (ids::references);
    tree.setProperty (ids::active, -1, nullptr);
    return tree;
}

// What a pending restore will produce for a save made before it runs: a tree of another type
// empties the list.
juce::ValueTree asPendingTree (const juce::ValueTree& tree)
{
    // Copied because ValueTree objects share their data; otherwise a later change to the caller's
    // tree would show up in the pending one.
    return tree.isValid() && tree.hasType (ids::references) ? tree.createCopy() : emptyListTree();
}

// Saved ids are outside input: only the 32 hexadecimal digits (dashes allowed) of a non-null
// identity count; anything else gets a fresh id.
bool parseId (const juce::String& text, juce::Uuid& result)
{
    // Dashes are dropped before counting, so the 36-character dashed form and the plain 32 digits
    // both pass.
    const auto digits = text.removeCharacters ("-");
    if (digits.length() != 32 || ! digits.containsOnly ("0123456789abcdefABCDEF"))
        return false;

    const juce::Uuid parsed (digits);
    if (parsed.isNull())
        return false;

    // Written only on success, so after a failure the caller's variable is unchanged.
    result = parsed;
    return true;
}

// Saved numbers are outside input: only a whole number that an int can hold becomes one
// (converting inf, NaN or 1e300 to int is undefined).
bool readInt (const juce::var& value, int& result)
{
    // Both limits of a 32-bit int are exact as doubles, so the range test below does not round.
    constexpr auto lowest = static_cast<double> (std::numeric_limits<int>::min());
    constexpr auto highest = static_cast<double> (std::numeric_limits<int>::max());

    if (value.isInt() || value.isBool())
    {
        result = static_cast<int> (value);
        return true;
    }

    double number = 0.0;
    if (value.isInt64())
    {
        // Values above 2^53 may round here, but they lie far outside the int range and are refused
        // below either way.
        number = static_cast<double> (static_cast<juce::int64> (value));
    }
    else if (value.isDouble())
    {
        number = static_cast<double> (value);
    }
    else
    {
        // Properties come back as text when the tree has been through XML. Ten digits hold the
        // largest int, 2147483647; 9999999999 also gets through here, fits 64 bits and fails the
        // range test below. "1.5", "+3" and an empty value are refused at once.
        const auto text = value.toString().trim();
        const auto digits = text.startsWithChar ('-') ? text.substring (1) : text;
        if (digits.isEmpty() || digits.length() > 10 || ! digits.containsOnly ("0123456789"))
            return false;
        number = static_cast<double> (text.getLargeIntValue());
    }

    if (! std::isfinite (number) || std::floor (number) != number || number < lowest || number > highest)
        return false;

    result = static_cast<int> (number);
    return true;
}
} // namespace

//==============================================================================
juce::ValueTree ReferenceLibrary::regionToTree (const juce::Identifier& type, const LoopRegion& region)
{
    // isSet is not stored: the callers write set regions only, and a node that is absent reads
    // back as an unset region.
    juce::ValueTree node (type);
    node.setProperty (ids::start, region.start, nullptr);
    node.setProperty (ids::end, region.end, nullptr);
    return node;
}

// Returns an unset region unless both ends are present, finite and far enough apart. An invalid
// node, which getChildWithName gives when there is no loop, ends here too.
LoopRegion ReferenceLibrary::regionFromTree (const juce::ValueTree& node)
{
    LoopRegion region;

    // A missing property would convert to 0.0 and pass for a real start, hence the explicit test.
    if (! node.isValid() || ! node.hasProperty (ids::start) || ! node.hasProperty (ids::end))
        return region;

    const auto start = static_cast<double> (node[ids::start]);
    const auto end = static_cast<double> (node[ids::end]);

    if (std::isfinite (start) && std::isfinite (end) && start >= 0.0 && end - start >= LoopRegion::minimumLength)
    {
        region.start = start;
        region.end = end;
        region.isSet = true;
    }

    return region;
}

// Reads the entries without a lock, so it belongs on the thread that changes them.
juce::ValueTree ReferenceLibrary::createStateTree() const
{
    juce::ValueTree root (ids::references);
    root.setProperty (ids::active, activeIndex, nullptr);

    for (const auto& entry : entries)
    {
        juce::ValueTree node (ids::reference);
        node.setProperty (ids::id, entry.id.toString(), nullptr);
        node.setProperty (ids::path, entry.file.getFullPathName(), nullptr);
        node.setProperty (ids::name, entry.name, nullptr);

        // Both values are written if either is non-zero: an offset of 0.5 with confidence 0 still
        // saves the pair. With neither, restoreState leaves the new entry's initial values.
        if (entry.alignConfidence > 0.0f || std::abs (entry.syncOffset) > 0.0)
        {
            node.setProperty (ids::syncOffset, entry.syncOffset, nullptr);
            node.setProperty (ids::alignConfidence, static_cast<double> (entry.alignConfidence), nullptr);
        }

        if (entry.loop.isSet)
        {
            auto loopNode = regionToTree (ids::loop, entry.loop);
            loopNode.setProperty (ids::enabled, entry.loopEnabled, nullptr);
            node.appendChild (loopNode, nullptr);
        }

        // The slot number is saved with the marker, so markers in slots 0 and 3 return to those
        // slots although only two nodes are written.
        for (int slot = 0; slot < numMarkers; ++slot)
        {
            const auto& marker = entry.markers[static_cast<size_t> (slot)];
            if (! marker.isSet)
                continue;

            auto markerNode = regionToTree (ids::marker, marker);
            markerNode.setProperty (ids::slot, slot, nullptr);
            node.appendChild (markerNode, nullptr);
        }

        root.appendChild (node, nullptr);
    }

    return root;
}

void ReferenceLibrary::stateChanged()
{
    // Built before the lock is taken, so a save in copyState waits for the assignment and not for
    // the walk over the entries.
    auto tree = createStateTree();
    {
        const juce::ScopedLock sl (stateLock);
        state = std::move (tree);
    }
    sendChangeMessage();
}

// Until restoreState has applied a pending tree, a save gets that tree and not the list it will
// replace. The copy is made under the lock because the returned tree would otherwise share its
// nodes with the stored one.
juce::ValueTree ReferenceLibrary::copyState() const
{
    const juce::ScopedLock sl (stateLock);
    return (pendingState.isValid() ? pendingState : state).createCopy();
}

void ReferenceLibrary::setPendingState (const juce::ValueTree& tree)
{
    auto pending = asPendingTree (tree);
    const juce::ScopedLock sl (stateLock);
    pendingState = std::move (pending);
}

void ReferenceLibrary::restoreState (const juce::ValueTree& tree)
{
    // The jobs hold their own reference to the ticket, so clearing the entries would not stop
    // them. Cancelling first ends the decodes early and keeps their results from being delivered
    // for entries that are gone.
    for (auto& entry : entries)
        if (entry.ticket != nullptr)
            entry.ticket->cancelled.exchange (true);

    entries.clear();
    activeIndex = -1;

    if (tree.isValid() && tree.hasType (ids::references))
    {
        for (const auto& child : tree)
        {
            // The limit counts accepted entries, so skipped children do not use up places.
            if (! child.hasType (ids::reference) || static_cast<int> (entries.size()) >= maxEntries)
                continue;

            // A path in another platform's form is skipped, never handed to juce::File.
            const auto path = child[ids::path].toString();
            if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
                continue;

            Entry entry;
            juce::Uuid savedId;
            // Of two entries saved with the same id the first keeps it and the second stays with
            // its own.
            if (parseId (child[ids::id].toString(), savedId)
                && std::none_of (entries.begin(), entries.end(), [&savedId] (const Entry& e) { return e.id == savedId; }))
                entry.id = savedId;

            entry.file = juce::File (path);
            entry.name = child[ids::name].toString();
            if (entry.name.isEmpty())
                entry.name = displayName (entry.file);

            if (child.hasProperty (ids::syncOffset))
            {
                const auto offset = static_cast<double> (child[ids::syncOffset]);
                if (std::isfinite (offset) && std::abs (offset) <= maxRestoredSyncOffsetSeconds)
                    entry.syncOffset = offset;
            }

            if (child.hasProperty (ids::alignConfidence))
            {
                const auto confidence = static_cast<double> (child[ids::alignConfidence]);
                if (std::isfinite (confidence))
                    entry.alignConfidence = static_cast<float> (std::clamp (confidence, 0.0, 1.0));
            }

            const auto loopNode = child.getChildWithName (ids::loop);
            entry.loop = regionFromTree (loopNode);
            // A loop saved without the property counts as enabled; one whose region was refused is
            // off whatever was saved.
            entry.loopEnabled = entry.loop.isSet && (loopNode.hasProperty (ids::enabled) ? static_cast<bool> (loopNode[ids::enabled]) : true);

            for (const auto& node : child)
            {
                int slot = -1;
                if (! node.hasType (ids::marker) || ! node.hasProperty (ids::slot) || ! readInt (node[ids::slot], slot))
                    continue;

                // If a slot occurs twice the later node wins, even when its region is refused and
                // leaves the slot unset.
                if (slot >= 0 && slot < numMarkers)
                    entry.markers[static_cast<size_t> (slot)] = regionFromTree (node);
            }

            entries.push_back (std::move (entry));
            // Started on the stored element, since the local entry has been moved from.
            startLoad (entries.back());
        }
    }

    int active = -1;
    if (! tree.isValid() || ! tree.hasProperty (ids::active) || ! readInt (tree[ids::active], active))
        active = -1;
    activeIndex = inRange (active) ? active : -1;

    if (activeIndex >= 0)
        entries[static_cast<size_t> (activeIndex)].lastUsed = ++useClock;

    publishActive();

    // Saved from the rebuilt entries and not from the given tree, so `state` shows what was
    // accepted: skipped entries are gone and a confidence of 1.7 reads 1.
    auto rebuilt = createStateTree();
    // Put through the same conversion as in setPendingState, so a tree of another type matches the
    // empty list stored for it. Replacing `state` and clearing pendingState under one lock keeps
    // copyState from returning the old list in between.
    const auto applied = asPendingTree (tree);
    {
        const juce::ScopedLock sl (stateLock);
        state = std::move (rebuilt);

        // The save sees the restored list from here on; a pending tree from a later restore stays.
        if (pendingState.isValid() && pendingState.isEquivalentTo (applied))
            pendingState = juce::ValueTree();
    }
    sendChangeMessage();
}

} // namespace meridon
