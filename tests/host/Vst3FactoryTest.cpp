// Reads the module's factory through the raw VST3 interfaces, as a host's scanner does, for the
// identity that JUCE's hosting layer does not expose (factory info, class categories, SDK version).
#include "host/HostedPlugin.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using namespace Steinberg;

// Loads the module and holds its factory for as long as the reader lives. The entry function runs
// before the factory is fetched, and teardown goes the other way: the factory is released, the
// exit function runs, and the library member closes after the destructor body, so no module code
// is called once it is unloaded.
struct FactoryReader
{
    FactoryReader()
    {
        EXPECT_TRUE (library.open (TRAVONE_VST3_BINARY)) << TRAVONE_VST3_BINARY;
#if JUCE_WINDOWS
        if (auto* init = (bool (*)()) library.getFunction ("InitDll"))
            init();
#elif JUCE_LINUX || JUCE_BSD
        if (auto* entry = (bool (*) (void*)) library.getFunction ("ModuleEntry"))
            entry (library.getNativeHandle());
#endif
        // A module without this export leaves the factory null, which the test asserts on before
        // it uses the pointer.
        if (auto* get = (IPluginFactory * (*)()) library.getFunction ("GetPluginFactory"))
            factory = get();
    }

    ~FactoryReader()
    {
        if (factory != nullptr)
            factory->release();
#if JUCE_WINDOWS
        if (auto* exit = (bool (*)()) library.getFunction ("ExitDll"))
            exit();
#elif JUCE_LINUX || JUCE_BSD
        if (auto* exit = (bool (*)()) library.getFunction ("ModuleExit"))
            exit();
#endif
    }

    juce::DynamicLibrary library;
    IPluginFactory* factory = nullptr;
};

// Finds the first four characters of the code at any offset in the 16 identifier bytes. The code
// must have at least four characters; its terminator is not compared.
bool containsCode (const TUID cid, const char* code)
{
    return std::search (cid, cid + 16, code, code + 4) != cid + 16;
}
} // namespace

TEST (Vst3Factory, VendorAndClasses)
{
    FactoryReader reader;
    ASSERT_NE (reader.factory, nullptr);

    PFactoryInfo info {};
    ASSERT_EQ (reader.factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Pomvel");
    EXPECT_STREQ (info.email, "");
    EXPECT_GT (std::strlen (info.url), 0u) << "the vendor web address is a build setting";
    EXPECT_TRUE ((info.flags & PFactoryInfo::kUnicode) != 0);

    ASSERT_EQ (reader.factory->countClasses(), 2);

    // A successful query hands out a reference of its own, separate from the one the reader holds.
    const TUID factory2Iid = INLINE_UID (0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
    IPluginFactory2* f2 = nullptr;
    ASSERT_EQ (reader.factory->queryInterface (factory2Iid, reinterpret_cast<void**> (&f2)), kResultOk);
    ASSERT_NE (f2, nullptr);

    // Class order counts: index 0 is the audio component, index 1 its controller.
    const char* categories[] { "Audio Module Class", "Component Controller Class" };
    for (int i = 0; i < 2; ++i)
    {
        PClassInfo2 c {};
        ASSERT_EQ (f2->getClassInfo2 (i, &c), kResultOk);
        SCOPED_TRACE (i);
        EXPECT_STREQ (c.category, categories[i]);
        EXPECT_STREQ (c.name, "Travone");
        EXPECT_EQ (c.cardinality, PClassInfo::kManyInstances);
        EXPECT_EQ (c.classFlags, 0u);
        EXPECT_STREQ (c.subCategories, "Fx|Analyzer");
        EXPECT_STREQ (c.vendor, "Pomvel");
        EXPECT_STREQ (c.version, "1.0.1");
        // The SDK bundled with this framework version; the string names the SDK actually used.
        EXPECT_STREQ (c.sdkVersion, "VST 3.7.2");
        EXPECT_TRUE (containsCode (c.cid, "Pmvl") && containsCode (c.cid, "Mrdn"))
            << "class identifiers derive from the manufacturer and plug-in codes";
    }
    // Balances the query above, before the reader's destructor releases the factory and runs the
    // module's exit function.
    f2->release();
}
