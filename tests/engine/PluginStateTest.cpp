/*
 * Saves and restores the state of MeridonProcessor and checks both the bytes written and what a
 * restore changes. Small helpers build a state block from XML text, read its header fields and
 * pull the text back out, so the tests can forge blocks that differ from a real save in one
 * respect. Each test starts from a block a processor saved itself, then inspects it, restores it
 * elsewhere, or damages it first. Parameters are compared through their raw values, and the
 * reference list through the processor's library.
 */
#include "engine/MeridonProcessor.h"
#include "support/ProcessorTestSupport.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

using namespace meridon;

using travone::test::setRaw;

namespace
{
constexpr std::uint32_t magic = 0x21324356;

// Assembles the value byte by byte, so neither host byte order nor alignment matters: bytes 05 01
// 00 00 give 261. There is no bounds check, so the block must hold at least offset + 4 bytes.
std::uint32_t readLE32 (const juce::MemoryBlock& b, size_t offset)
{
    auto* p = static_cast<const std::uint8_t*> (b.getData()) + offset;
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

// Sentinel meaning "write the real text length". It lies outside the int range, so it cannot
// collide with a forged length such as 0, -5 or 1 << 30.
constexpr std::int64_t lengthOfText = std::numeric_limits<std::int64_t>::min();

// Writes magic, length, text and an optional zero byte, in that order. A forged length changes
// only the header field; the complete text is still written, which lets a test separate a wrong
// length from missing data.
juce::MemoryBlock blockFromXml (const juce::String& xmlText, std::int64_t lengthField = lengthOfText, bool trailingZero = true)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    const auto utf8 = xmlText.toRawUTF8();
    const auto n = (int) std::strlen (utf8);
    out.writeInt (lengthField == lengthOfText ? n : (int) lengthField);
    out.write (utf8, (size_t) n);
    if (trailingZero)
        out.writeByte (0);
    return out.getMemoryBlock();
}

// Skips the 8 header bytes and takes as many bytes as the length field states, so it is meant for
// blocks whose length field matches their content.
juce::String xmlOf (const juce::MemoryBlock& b)
{
    return juce::String::fromUTF8 (static_cast<const char*> (b.getData()) + 8, (int) readLE32 (b, 4));
}

float raw (MeridonProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

// The id order is fixed, so two results can be compared element by element as a before and after
// snapshot.
std::vector<float> allRaw (MeridonProcessor& p)
{
    std::vector<float> v;
    for (auto* id : { "bypass", "listenReference", "loudnessMatch", "syncMode", "bandSolo", "crossoverMode" })
        v.push_back (raw (p, id));
    return v;
}
} // namespace

TEST (PluginState, BlockLayoutOfAFreshInstance)
{
    MeridonProcessor p;
    juce::MemoryBlock b;
    p.getStateInformation (b);

    ASSERT_GT (b.getSize(), 9u);
    EXPECT_EQ (readLE32 (b, 0), magic);
    // The 9 bytes left out are the two 4-byte header fields and the closing zero.
    EXPECT_EQ (readLE32 (b, 4), b.getSize() - 9) << "the length counts the XML bytes only";
    EXPECT_EQ (static_cast<const char*> (b.getData())[b.getSize() - 1], 0);

    const auto text = xmlOf (b);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MeridonState "));
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumAttributes(), 1);
    EXPECT_EQ (xml->getStringAttribute ("stateVersion"), "1");
    // Six parameters plus one list element, which is present even when it has no entries.
    ASSERT_EQ (xml->getNumChildElements(), 7);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (xml->getChildElement (i)->getTagName(), "PARAM");
    EXPECT_EQ (xml->getChildElement (6)->getTagName(), "References");
    EXPECT_EQ (xml->getChildElement (6)->getNumChildElements(), 0);
    EXPECT_EQ (p.parameters.state.getChildWithName ("References").isValid(), false) << "the save works on a copy";
}

TEST (PluginState, EditorSizeComesFirstAndRoundTripsByteIdentical)
{
    juce::MemoryBlock first, second, third;
    {
        MeridonProcessor a;
        a.setSavedEditorSize (1200, 800);
        setRaw (a, "bandSolo", 2.0f);
        setRaw (a, "syncMode", 0.0f);
        a.getStateInformation (first);
        a.getStateInformation (second);
        EXPECT_EQ (first, second) << "two saves in a row are identical";
    }
    const auto xml = juce::parseXML (xmlOf (first));
    ASSERT_NE (xml, nullptr);
    // Attribute order matters here because the round trip below compares whole blocks byte for
    // byte.
    EXPECT_EQ (xml->getAttributeName (0), "editorWidth");
    EXPECT_EQ (xml->getAttributeName (1), "editorHeight");
    EXPECT_EQ (xml->getAttributeName (2), "stateVersion");

    MeridonProcessor b;
    b.setStateInformation (first.getData(), (int) first.getSize());
    EXPECT_EQ (b.getSavedEditorSize(), std::make_pair (1200, 800));
    EXPECT_EQ (raw (b, "bandSolo"), 2.0f);
    EXPECT_EQ (raw (b, "syncMode"), 0.0f);
    b.getStateInformation (third);
    EXPECT_EQ (first, third);
}

TEST (PluginState, AcceptanceOfBlocks)
{
    MeridonProcessor source;
    // Differs from the 1 that each target instance is given below, so a restored value can be told
    // from an untouched one.
    setRaw (source, "bandSolo", 4.0f);
    juce::MemoryBlock valid;
    source.getStateInformation (valid);
    const auto validXml = xmlOf (valid);

    struct Row
    {
        const char* what;
        juce::MemoryBlock block;
        bool accepted;
    };
    // Copies a prefix of the block; the header keeps the original length, so it then promises more
    // than is there.
    auto cut = [] (const juce::MemoryBlock& b, size_t n) { return juce::MemoryBlock (b.getData(), std::min (n, b.getSize())); };
    auto withMagic = [&] (std::uint32_t m) { auto b = valid; std::memcpy (b.getData(), &m, 4); return b; };

    std::vector<Row> rows;
    rows.push_back ({ "empty", juce::MemoryBlock(), false });
    rows.push_back ({ "8 bytes", cut (valid, 8), false });
    rows.push_back ({ "wrong magic", withMagic (0x12345678), false });
    rows.push_back ({ "length 0", blockFromXml (validXml, 0), false });
    rows.push_back ({ "negative length", blockFromXml (validXml, -5), false });
    // Refused because the text itself is incomplete, not merely because the length is too large;
    // compare "length beyond the data", where the whole text is present.
    rows.push_back ({ "XML cut in the middle", cut (valid, valid.getSize() / 2), false });
    rows.push_back ({ "another root", blockFromXml (validXml.replace ("MeridonState", "OtherState")), false });
    rows.push_back ({ "not XML", blockFromXml ("hello"), false });
    rows.push_back ({ "valid", valid, true });
    rows.push_back ({ "no trailing zero", blockFromXml (validXml, lengthOfText, false), true });
    rows.push_back ({ "length beyond the data", blockFromXml (validXml, 1 << 30), true });
    // Accepted despite the spelling, and the tree type checked afterwards must still be
    // "MeridonState".
    rows.push_back ({ "root in other case", blockFromXml (validXml.replace ("MeridonState", "meridonSTATE")), true });
    rows.push_back ({ "stateVersion 2", blockFromXml (validXml.replace ("stateVersion=\"1\"", "stateVersion=\"2\"")), true });

    // An instance that holds one reference: a refused block must leave it, the valid block
    // (whose list is empty) clears it.
    const auto file = travone::test::testTempFolder ("plugin-state-acceptance").getChildFile ("held.wav");
    {
        file.deleteFile();
        juce::WavAudioFormat wav;
        // The writer owns the stream, and leaving this scope destroys it, which completes the file
        // before any row loads it.
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 16, {}, 0));
        ASSERT_NE (w, nullptr);
        juce::AudioBuffer<float> silence (1, 480);
        silence.clear();
        w->writeFromAudioSampleBuffer (silence, 0, 480);
    }

    for (const auto& row : rows)
    {
        // A new instance for each row keeps an accepted block from affecting the rows after it.
        MeridonProcessor p;
        setRaw (p, "bandSolo", 1.0f);
        setRaw (p, "loudnessMatch", 0.0f);
        p.library.addFiles ({ file });
        // Without a held entry, the zero expected after an accepted block would prove nothing.
        ASSERT_EQ (p.library.entries.size(), 1u);
        const auto before = allRaw (p);
        p.setStateInformation (row.block.getData(), (int) row.block.getSize());
        SCOPED_TRACE (row.what);
        EXPECT_EQ (p.library.entries.size(), row.accepted ? 0u : 1u);
        if (row.accepted)
        {
            EXPECT_EQ (raw (p, "bandSolo"), 4.0f);
            EXPECT_EQ (raw (p, "loudnessMatch"), 1.0f);
            EXPECT_EQ (p.parameters.state.getType().toString(), "MeridonState");
            EXPECT_FALSE (p.parameters.state.getChildWithName ("References").isValid());
        }
        else
        {
            EXPECT_EQ (allRaw (p), before);
        }
    }
}

TEST (PluginState, EveryReferencesChildLeavesTheParameterTree)
{
    MeridonProcessor source;
    juce::MemoryBlock valid;
    source.getStateInformation (valid);
    // Triples the empty list, giving nine children in all; the save at the end must be back to
    // seven.
    auto text = xmlOf (valid).replace ("<References/>", "<References/><References/><References/>");
    const auto block = blockFromXml (text);
    MeridonProcessor p;
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FALSE (p.parameters.state.getChildWithName ("References").isValid());
    juce::MemoryBlock again;
    p.getStateInformation (again);
    EXPECT_EQ (juce::parseXML (xmlOf (again))->getNumChildElements(), 7);
}

// Mutated and random blocks: nothing crashes, and the next save is always a valid block.
TEST (PluginState, FuzzedBlocksNeverBreakTheState)
{
    MeridonProcessor source;
    source.setSavedEditorSize (1000, 660);
    juce::MemoryBlock valid;
    source.getStateInformation (valid);

    std::mt19937 rng (12345);
    // One instance takes all the rounds, so whatever an accepted block leaves behind carries into
    // the next ones. The fixed seed makes the sequence repeatable.
    MeridonProcessor p;
    for (int round = 0; round < 3000; ++round)
    {
        juce::MemoryBlock b = valid;
        // Valid only while the block keeps its size: the cases that resize or insert may
        // reallocate, so the last one fetches the pointer again.
        auto* bytes = static_cast<std::uint8_t*> (b.getData());
        switch (round % 4)
        {
            // The limit is drawn anew at each loop test, so between one and eight bytes are
            // overwritten, with small counts more likely.
            case 0: for (int k = 0; k < 1 + (int) (rng() % 8); ++k) bytes[rng() % b.getSize()] = (std::uint8_t) rng(); break;
            case 1: b.setSize (rng() % b.getSize()); break;
            // Inserts XML markup characters without adjusting the length field, so a hit inside
            // the text leaves the stated length three bytes short.
            case 2: { const auto at = rng() % b.getSize(); b.insert ("<\"&", 3, at); break; }
            default: { b.setSize (rng() % 512); for (size_t i = 0; i < b.getSize(); ++i) static_cast<std::uint8_t*> (b.getData())[i] = (std::uint8_t) rng(); }
        }
        p.setStateInformation (b.getData(), (int) b.getSize());

        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        ASSERT_EQ (readLE32 (saved, 0), magic);
        ASSERT_EQ (readLE32 (saved, 4), saved.getSize() - 9);
        const auto xml = juce::parseXML (xmlOf (saved));
        ASSERT_NE (xml, nullptr) << round;
        ASSERT_EQ (xml->getTagName(), "MeridonState");
        // Unknown children of an accepted block are kept, but the list comes once and last, and
        // every parameter has its element.
        ASSERT_EQ (xml->getChildElement (xml->getNumChildElements() - 1)->getTagName(), "References") << round;
        // Counts direct children only, since the check above shows the last one is a list but not
        // that it is the sole one.
        int lists = 0;
        for (auto* child : xml->getChildIterator())
            lists += child->getTagName() == "References" ? 1 : 0;
        ASSERT_EQ (lists, 1) << round;
        for (auto* id : { "bypass", "listenReference", "loudnessMatch", "syncMode", "bandSolo", "crossoverMode" })
            ASSERT_NE (xml->getChildByAttribute ("id", id), nullptr) << round << " " << id;
    }
}
