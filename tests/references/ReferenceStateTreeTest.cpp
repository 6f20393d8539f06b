/*
 * Checks how a ReferenceLibrary writes its list to a juce::ValueTree and rebuilds it from one.
 * copyState gives the tree, restoreState replaces the list, and setPendingState holds a tree that
 * has yet to be applied. Some tests save a list that was built through the library's own calls,
 * others feed in trees assembled by hand, with wrong types, numbers or ids. Most expectations are
 * read straight after restoreState, without running the message loop; only the round trip calls
 * prepare and waits for the files to load.
 */
#include "references/ReferenceLibrary.h"

#include "ReferenceTestFiles.h"

#include <gtest/gtest.h>

#include <thread>

using namespace meridon;
using namespace travone::test;

namespace
{
// GoogleTest builds a new fixture object for each test, so no list or pending tree carries over
// between tests. Within one test the same library is restored repeatedly, which also shows that a
// restore leaves nothing of the previous list behind.
class StateTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder is named after the running test and emptied first, so files from an earlier
        // run or another test of this fixture cannot be picked up.
        dir = freshFolder (::testing::UnitTest::GetInstance()->current_test_info()->name());
        for (int i = 0; i < 3; ++i)
        {
            files.add (dir.getChildFile ("ref" + juce::String (i) + ".wav"));
            // 4800 samples at 48 kHz last 0.1 s. The loops and markers in the tests mostly lie
            // past that end and are still expected to be kept, so a region is not measured against
            // the file's length when it is set or restored.
            writeWav (files.getReference (i), makeSine (2, 4800, 48000.0, 440.0, 0.5f), 48000.0);
        }
    }

    static juce::ValueTree reference (const juce::String& path, const juce::String& id = {})
    {
        juce::ValueTree node ("Reference");
        // Without an id the property is left out altogether, not stored as an empty string, so a
        // test can tell a missing id from one that does not parse.
        if (id.isNotEmpty())
            node.setProperty ("id", id, nullptr);
        node.setProperty ("path", path, nullptr);
        return node;
    }

    // The bounds are juce::var so that a case can pass numbers, NaN, infinity or text such as
    // "1.5", as a stored state might hold them.
    static juce::ValueTree region (const char* type, const juce::var& start, const juce::var& end)
    {
        juce::ValueTree node (type);
        node.setProperty ("start", start, nullptr);
        node.setProperty ("end", end, nullptr);
        return node;
    }

    static juce::ValueTree root (int active)
    {
        juce::ValueTree tree ("References");
        tree.setProperty ("active", active, nullptr);
        return tree;
    }

    juce::File dir;
    juce::Array<juce::File> files;
    ActiveReferenceSlot slot;
    ReferenceTransport transport;
    // Declared last because it is constructed from slot and transport: members are built in
    // declaration order and destroyed in reverse, so both exist for the library's whole life.
    ReferenceLibrary library { slot, transport };
};
} // namespace

TEST_F (StateTreeTest, SavesTheListInItsFixedForm)
{
    const auto empty = library.copyState();
    EXPECT_TRUE (empty.hasType ("References"));
    EXPECT_EQ ((int) empty["active"], -1);
    EXPECT_EQ (empty.getNumChildren(), 0);

    library.addFiles (files);
    library.makeActive (1);
    // Switching a loop off must not lose it: the saved Loop node below still has its end of 2.0,
    // with enabled set to false.
    library.setLoop (0, { 1.0, 2.0, true });
    library.setLoopEnabled (0, false);
    library.setMarker (0, 0, { 0.5, 1.5, true });
    library.setMarker (0, 2, { 3.0, 4.0, true });
    library.setSyncOffset (1, -0.5, 0.0f);
    // An offset and confidence of 0 count as not aligned, so nothing is saved for this entry.
    // Entry 1 also has confidence 0, but its offset of -0.5 is enough for both properties to be
    // written.
    library.setSyncOffset (2, 0.0, 0.0f);

    const auto tree = library.copyState();
    EXPECT_EQ ((int) tree["active"], 1);
    ASSERT_EQ (tree.getNumChildren(), 3);

    const auto first = tree.getChild (0);
    // The order of the properties is part of the fixed form, so it is checked by position as well
    // as by name.
    EXPECT_EQ (first.getPropertyName (0).toString(), "id");
    EXPECT_EQ (first.getPropertyName (1).toString(), "path");
    EXPECT_EQ (first.getPropertyName (2).toString(), "name");
    EXPECT_EQ (first.getNumProperties(), 3) << "never aligned: no offset saved";
    EXPECT_EQ (first["id"].toString(), library.entries[0].id.toString());
    EXPECT_EQ (first["id"].toString().length(), 32);
    EXPECT_EQ (first["path"].toString(), files[0].getFullPathName());
    EXPECT_EQ (first["name"].toString(), "ref0");

    // One loop and two markers. Marker slot 1 was never set and leaves no empty node, so child 2
    // is slot 2: the slot property, not the child's position, tells which marker it is.
    ASSERT_EQ (first.getNumChildren(), 3);
    EXPECT_TRUE (first.getChild (0).hasType ("Loop"));
    EXPECT_FALSE ((bool) first.getChild (0)["enabled"]);
    EXPECT_EQ ((double) first.getChild (0)["end"], 2.0);
    EXPECT_TRUE (first.getChild (1).hasType ("Marker"));
    EXPECT_EQ ((int) first.getChild (1)["slot"], 0);
    EXPECT_EQ ((int) first.getChild (2)["slot"], 2);
    EXPECT_EQ ((double) first.getChild (2)["start"], 3.0);

    EXPECT_EQ ((double) tree.getChild (1)["syncOffset"], -0.5);
    EXPECT_EQ ((double) tree.getChild (1)["alignConfidence"], 0.0);
    EXPECT_FALSE (tree.getChild (2).hasProperty ("syncOffset")) << "cleared to 0 and 0";
    EXPECT_EQ (tree.getChild (2).getNumChildren(), 0);

    // The copy is deep: changing it leaves the cached tree alone.
    auto copy = library.copyState();
    copy.removeAllChildren (nullptr);
    EXPECT_EQ (library.copyState().getNumChildren(), 3);
}

TEST_F (StateTreeTest, RoundTripRestoresTheListAndSavesTheSameTree)
{
    library.addFiles (files);
    library.makeActive (2);
    library.setLoop (1, { 0.1, 0.4, true });
    library.setMarker (1, 1, { 0.2, 0.3, true });
    library.setSyncOffset (2, 1.25, 0.75f);
    const auto saved = library.copyState();

    // The restored library gets its own slot and transport, so what they hold at the end can only
    // come from the restore.
    ActiveReferenceSlot slot2;
    ReferenceTransport transport2;
    ReferenceLibrary restored (slot2, transport2);
    restored.restoreState (saved);

    // Compares types, properties and children all the way down, so ids, names, loop, marker and
    // alignment must survive unchanged. It runs before prepare, so a list that has not been loaded
    // yet must already save in full.
    EXPECT_TRUE (restored.copyState().isEquivalentTo (saved));
    ASSERT_EQ (restored.entries.size(), 3u);
    EXPECT_EQ (restored.activeIndex, 2);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (restored.entries[i].id, library.entries[i].id);
        EXPECT_EQ (restored.entries[i].file, files[(int) i]);
        EXPECT_EQ (restored.entries[i].state, ReferenceLibrary::queued) << "no rate known yet";
    }
    EXPECT_TRUE (restored.entries[1].loopEnabled);
    EXPECT_EQ (restored.entries[1].markers[1].end, 0.3);
    EXPECT_FLOAT_EQ (restored.entries[2].alignConfidence, 0.75f);

    // Gives the library a sample rate, which the queued entries were waiting for. The message loop
    // has to run while they load, hence dispatchUntil.
    restored.prepare (48000.0);
    ASSERT_TRUE (dispatchUntil ([&] { return ! restored.isAnyLoading(); }));
    // The saved active index reaches the slot as decoded audio once loading is done.
    EXPECT_EQ (slot2.getCurrent(), restored.entries[2].audio);
    // The offset is stored in seconds and used in samples: 1.25 s * 48000 = 60000.
    EXPECT_EQ (transport2.syncOffsetSamples.load(), 60000);
}

TEST_F (StateTreeTest, RestoreSkipsWhatCannotBeUsed)
{
    // The index refers to the entries that survive, not to the tree's children. Child 2 is the
    // empty path, yet active 2 must select the third kept entry: n2, or n1 on Windows, where the
    // drive path takes the first place.
    auto tree = root (2);
    tree.appendChild (reference ("relative/path.wav"), nullptr);
    tree.appendChild (reference ("C:\\Music\\take.wav"), nullptr);       // another platform's form
    tree.appendChild (reference (""), nullptr);
    tree.appendChild (juce::ValueTree ("Other"), nullptr);
    for (int i = 0; i < 14; ++i)
        tree.appendChild (reference (dir.getChildFile ("n" + juce::String (i) + ".wav").getFullPathName()), nullptr);

    library.restoreState (tree);
    ASSERT_EQ (library.entries.size(), 12u) << "the 13th and later are ignored";
#if JUCE_WINDOWS
    // There the drive path is this platform's own absolute form and is kept.
    EXPECT_EQ (library.entries[0].name, "take");
    EXPECT_EQ (library.entries[1].name, "n0");
#else
    EXPECT_EQ (library.entries[0].name, "n0");
#endif
    // None of the n files was written. A missing file keeps its entry and is marked as such, so it
    // is still there in the next save.
    EXPECT_EQ (library.entries[0].state, ReferenceLibrary::missing);
    EXPECT_EQ (library.entries[0].error, "File not found");
    EXPECT_EQ (library.activeIndex, 2) << "counted among the restored entries";
    EXPECT_EQ (library.copyState().getNumChildren(), 12);

    // Beyond what an int holds (converting those would be undefined), or not whole.
    for (const auto& active : { juce::var (12), juce::var (-3), juce::var ("x"), juce::var(), juce::var (1.0e300),
                                juce::var (std::numeric_limits<double>::infinity()), juce::var (-std::numeric_limits<double>::infinity()),
                                juce::var (std::numeric_limits<double>::quiet_NaN()), juce::var (4294967296.0),
                                juce::var ((juce::int64) 4294967296LL), juce::var ("4294967296"), juce::var ("99999999999999999999"),
                                juce::var (0.5) })
    {
        // With a single entry only index 0 is valid. Several of the values would turn into 0 if
        // simply cut down to an int: 4294967296 is 2^32, whose low 32 bits are 0, and 0.5
        // truncates to 0. Expecting -1 therefore shows that they are rejected, not converted.
        auto t = root (0);
        t.appendChild (reference (files[0].getFullPathName()), nullptr);
        if (active.isVoid())
            t.removeProperty ("active", nullptr);
        else
            t.setProperty ("active", active, nullptr);
        library.restoreState (t);
        EXPECT_EQ (library.activeIndex, -1) << active.toString();
    }

    // A tree of another type, or an invalid one, still counts as a restore: it empties the list
    // instead of leaving the last loop's entry in place.
    library.restoreState (juce::ValueTree ("Nonsense"));
    EXPECT_TRUE (library.entries.empty());
    library.restoreState ({});
    EXPECT_TRUE (library.entries.empty());
    EXPECT_EQ ((int) library.copyState()["active"], -1);
}

TEST_F (StateTreeTest, RestoredLoopsMarkersAndAlignmentsAreCheckedAsInput)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    // One input and its expected result. build changes the Reference node in place, which works
    // because ValueTree copies share the same data; check then sees the entry that was restored
    // from it.
    struct Case
    {
        const char* name;
        std::function<void (juce::ValueTree&)> build;
        std::function<void (const ReferenceLibrary::Entry&)> check;
    };

    // Offset and confidence are judged separately. An offset of 1.0e300 falls back to 0 while its
    // confidence of 7.0 is limited to 1, and a confidence of -0.5 becomes 0 while its offset of
    // 1.0 stays. An infinite confidence gives 0, not 1.
    const Case cases[] = {
        { "loop without enabled is on",
          [] (auto& r) { r.appendChild (region ("Loop", 1.0, 2.0), nullptr); },
          [] (auto& e) { EXPECT_TRUE (e.loop.isSet); EXPECT_TRUE (e.loopEnabled); } },
        { "loop shorter than the minimum",
          [] (auto& r) { r.appendChild (region ("Loop", 10.0, 10.02), nullptr); },
          [] (auto& e) { EXPECT_FALSE (e.loop.isSet); EXPECT_FALSE (e.loopEnabled); } },
        { "loop as text, switched off",
          [] (auto& r) { auto l = region ("Loop", "1.5", "2.5"); l.setProperty ("enabled", false, nullptr); r.appendChild (l, nullptr); },
          [] (auto& e) { EXPECT_EQ (e.loop.start, 1.5); EXPECT_FALSE (e.loopEnabled); } },
        { "loop not finite",
          [=] (auto& r) { r.appendChild (region ("Loop", 1.0, inf), nullptr); },
          [] (auto& e) { EXPECT_FALSE (e.loop.isSet); } },
        { "loop starting before zero",
          [] (auto& r) { r.appendChild (region ("Loop", -1.0, 2.0), nullptr); },
          [] (auto& e) { EXPECT_FALSE (e.loop.isSet); } },
        { "markers by slot; later replaces earlier, even when invalid",
          [=] (auto& r)
          {
              auto nanMarker = region ("Marker", nan, 1.0);
              nanMarker.setProperty ("slot", 0, nullptr);
              r.appendChild (nanMarker, nullptr);
              // Slot 0 recovers from the NaN marker with 1.0 to 2.0. Slot 1 ends with its second
              // region, starting at 6.0. Slot 2 ends unset, because the last marker, 5.0 to 5.01,
              // is too short and still replaces the valid 3.0 to 4.0.
              for (auto [slotIndex, s, e] : { std::tuple { 0, 1.0, 2.0 }, std::tuple { 2, 3.0, 4.0 }, std::tuple { 2, 5.0, 5.01 },
                                         std::tuple { 1, 1.0, 2.0 }, std::tuple { 1, 6.0, 7.0 }, std::tuple { 3, 1.0, 2.0 } })
              {
                  auto m = region ("Marker", s, e);
                  m.setProperty ("slot", slotIndex, nullptr);
                  r.appendChild (m, nullptr);
              }
              // Slots no int can hold are ignored, not converted.
              for (const auto& hugeSlot : { juce::var (1.0e300), juce::var (-std::numeric_limits<double>::infinity()),
                                            juce::var ((juce::int64) 4294967298LL), juce::var ("4294967298") })
              {
                  // A valid region, so only the slot can cause its rejection. 4294967298 is 2^32 +
                  // 2 and would become 2 if truncated, setting the marker that must stay unset.
                  auto m = region ("Marker", 10.0, 11.0);
                  m.setProperty ("slot", hugeSlot, nullptr);
                  r.appendChild (m, nullptr);
              }
              // If a missing slot were read as 0, markers[0] would start at 8.0 instead of 1.0.
              auto noSlot = region ("Marker", 8.0, 9.0);
              r.appendChild (noSlot, nullptr);
              // If the type were not compared exactly, this node would move markers[1] from 6.0 to
              // 1.0.
              auto otherType = region ("Loop2", 1.0, 2.0);
              otherType.setProperty ("slot", 1, nullptr);
              r.appendChild (otherType, nullptr);
          },
          [] (auto& e)
          {
              EXPECT_EQ (e.markers[0].start, 1.0);
              EXPECT_EQ (e.markers[1].start, 6.0);
              EXPECT_FALSE (e.markers[2].isSet);
          } },
        { "alignment kept",
          [] (auto& r) { r.setProperty ("syncOffset", -2.5, nullptr); r.setProperty ("alignConfidence", 0.6, nullptr); },
          [] (auto& e) { EXPECT_EQ (e.syncOffset, -2.5); EXPECT_FLOAT_EQ (e.alignConfidence, 0.6f); } },
        { "alignment not finite or out of range",
          [=] (auto& r) { r.setProperty ("syncOffset", nan, nullptr); r.setProperty ("alignConfidence", inf, nullptr); },
          [] (auto& e) { EXPECT_EQ (e.syncOffset, 0.0); EXPECT_EQ (e.alignConfidence, 0.0f); } },
        { "huge offset, confidence above one",
          [] (auto& r) { r.setProperty ("syncOffset", 1.0e300, nullptr); r.setProperty ("alignConfidence", 7.0, nullptr); },
          [] (auto& e) { EXPECT_EQ (e.syncOffset, 0.0); EXPECT_EQ (e.alignConfidence, 1.0f); } },
        { "negative confidence",
          [] (auto& r) { r.setProperty ("syncOffset", 1.0, nullptr); r.setProperty ("alignConfidence", -0.5, nullptr); },
          [] (auto& e) { EXPECT_EQ (e.syncOffset, 1.0); EXPECT_EQ (e.alignConfidence, 0.0f); } },
        { "saved name wins",
          [] (auto& r) { r.setProperty ("name", "My mix", nullptr); },
          [] (auto& e) { EXPECT_EQ (e.name, "My mix"); } },
    };

    for (const auto& c : cases)
    {
        auto tree = root (0);
        auto ref = reference (files[0].getFullPathName());
        c.build (ref);
        tree.appendChild (ref, nullptr);
        library.restoreState (tree);
        ASSERT_EQ (library.entries.size(), 1u) << c.name;
        // The checks inside the lambdas carry no message of their own, so the trace adds the
        // case's name to their failures.
        SCOPED_TRACE (c.name);
        c.check (library.entries[0]);
    }
}

TEST_F (StateTreeTest, IdsThatDoNotParseOrRepeatGetFreshOnes)
{
    // The default constructor makes a random, non-null id.
    const juce::Uuid known;
    auto tree = root (0);
    tree.appendChild (reference (files[0].getFullPathName(), known.toString()), nullptr);
    tree.appendChild (reference (files[0].getFullPathName(), known.toString()), nullptr);     // repeated id, same path
    tree.appendChild (reference (files[1].getFullPathName(), "not-an-id"), nullptr);
    tree.appendChild (reference (files[1].getFullPathName(), "00000000000000000000000000000000"), nullptr);
    // The same id in another spelling. Comparing the text would miss the repeat, so uniqueness has
    // to be decided on the parsed value.
    tree.appendChild (reference (files[2].getFullPathName(), known.toDashedString().toUpperCase()), nullptr);
    tree.appendChild (reference (files[2].getFullPathName()), nullptr);

    library.restoreState (tree);
    ASSERT_EQ (library.entries.size(), 6u) << "duplicate paths stay allowed";
    // The first entry with an id keeps it and later repeats are renamed, so a lookup by the saved
    // id still finds index 0.
    EXPECT_EQ (library.entries[0].id, known);

    for (size_t i = 0; i < library.entries.size(); ++i)
    {
        EXPECT_FALSE (library.entries[i].id.isNull());
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE (library.entries[i].id, library.entries[j].id) << i << " " << j;
    }
    EXPECT_EQ (library.indexOf (known), 0);
}

TEST_F (StateTreeTest, APendingRestoreIsWhatASaveStoresUntilItIsApplied)
{
    library.addFiles ({ files[0] });

    auto incoming = root (1);
    incoming.appendChild (reference (files[1].getFullPathName()), nullptr);
    incoming.appendChild (reference (files[2].getFullPathName()), nullptr);

    // Held from a host thread; the message thread applies it later.
    std::thread host ([&] { library.setPendingState (incoming); });
    // Joining first makes sure the tree has been handed over before it is read, and a std::thread
    // must not be destroyed while still joinable.
    host.join();
    // The incoming nodes have no id or name, so equality shows that the held tree itself is
    // returned, not one rebuilt from entries. The list still has its one file.
    EXPECT_TRUE (library.copyState().isEquivalentTo (incoming));
    EXPECT_EQ (library.entries.size(), 1u);

    // A later restore's tree stays pending when an earlier one is applied.
    auto later = root (-1);
    library.setPendingState (later);
    // Applies the older tree while the newer one waits. The entries follow the older, but a save
    // must keep returning the newer, or the latest state would be lost.
    library.restoreState (incoming);
    EXPECT_EQ (library.entries.size(), 2u);
    EXPECT_TRUE (library.copyState().isEquivalentTo (later));

    library.restoreState (later);
    EXPECT_TRUE (library.entries.empty());
    // Had the empty tree stayed pending, the save would show no children despite this new entry.
    library.addFiles ({ files[0] });
    EXPECT_EQ (library.copyState().getNumChildren(), 1) << "nothing pending any more";

    // A pending tree of another kind saves as the empty list it will restore.
    library.setPendingState (juce::ValueTree ("Something"));
    const auto pending = library.copyState();
    EXPECT_TRUE (pending.hasType ("References"));
    EXPECT_EQ (pending.getNumChildren(), 0);
    // This is a separate object with the same content as the pending one, and it must clear it all
    // the same; otherwise the file added next would not appear in the save.
    library.restoreState (juce::ValueTree ("Something"));
    library.addFiles ({ files[1] });
    EXPECT_EQ (library.copyState().getNumChildren(), 1);
}
