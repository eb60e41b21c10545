/*
 * Checks the context as a node: the program's root object is also the singleton of the platform
 * class and the module that registers the built-in classes. Most tests write a field of the
 * context or set a parameter and then read the result through the other route. Covered are rules
 * on when a parameter may be written, when it is listed, and which side effects a change has. The
 * last tests look up code addresses in the module and use the context's memory hooks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "node_test_context.h"
#include "runtime/errors.h"

namespace {

// NodeGet takes its size in bytes, so the default 520 stands for 260 characters, and the buffer
// has one more. Errors come back as text, so a comparison shows them directly.
std::u16string GetText(Node* node, int id, size_t bytes = 520) {
    std::vector<WChar> buffer(bytes / 2 + 1, u'#');
    if (NodeGet(node, id, buffer.data(), bytes) != 0)
        return u"<error>";
    return buffer.data();
}

TEST(PlatformClass, TheContextIsThePlatformSingletonAndModule) {
    NodeTestContext t;
    ASSERT_EQ(t.Result, 0);
    EXPECT_EQ(NodeFind(CLASS_PLAT), t.Self());
    EXPECT_TRUE(NodeIsA(t.Self(), CLASS_NMOD));
    EXPECT_EQ(GetText(t.Self(), MODULE_NAME), u"common");
    EXPECT_EQ(t.Ctx->Module.MainModule, 1);
    NodeClass* plat = ClassFind(t.Ctx, CLASS_PLAT);
    EXPECT_EQ(plat->Flags, CFLAG_SINGLETON | CFLAG_SETTINGSPAGE | CFLAG_CALLERMEMORY);
    EXPECT_EQ(plat->Priority, 9599);
    EXPECT_EQ(std::u16string(ClassGetString(plat, CLASS_STRING_SECTION)), u"Platform");
    NodeClass* cmdl = ClassFind(t.Ctx, CLASS_CMDL);
    ASSERT_NE(cmdl, nullptr);
    EXPECT_EQ(cmdl->Flags, CFLAG_ABSTRACT);
    EXPECT_EQ(NodeCreate(CLASS_CMDL), nullptr);
    // NodeCreate of the platform class hands the context out again.
    int refs = t.Self()->Refs;
    EXPECT_EQ(NodeCreate(CLASS_PLAT), t.Self());
    NodeDelete(t.Self());
    EXPECT_EQ(t.Self()->Refs, refs);
}

TEST(PlatformClass, ContextWithoutATableIsABareModule) {
    // With no class table the context falls back to the plain module class. It still has its
    // module name but cannot be found as an instance.
    NodeTestContext t(nullptr);
    ASSERT_EQ(t.Result, 0);
    EXPECT_EQ(NodeGetClassId(t.Self()), CLASS_NMOD);
    EXPECT_EQ(NodeFind(CLASS_NMOD), nullptr);   // not a singleton: no instance slot
    EXPECT_EQ(GetText(t.Self(), MODULE_NAME), u"common");
}

TEST(PlatformClass, IdentityIsWritableOnlyUntilItIsFixed) {
    NodeTestContext t;
    Node* self = t.Self();
    // Sizes are in bytes with the terminator: ten characters and the end make 11 * 2 = 22.
    EXPECT_EQ(NodeSet(self, PLAT_PROJNAME, u"NuvoPlayer", 22), 0);
    int build = 2976;
    EXPECT_EQ(NodeSet(self, PLAT_BUILDVERSION, &build, sizeof(build)), 0);
    // From here on the same two writes must fail and leave the earlier values in place, while a
    // parameter outside the identity can still be set.
    t.Ctx->IdentityFixed = 1;
    EXPECT_EQ(NodeSet(self, PLAT_PROJNAME, u"Other", 12), ERR_INVALIDPARAM);
    build = 1;
    EXPECT_EQ(NodeSet(self, PLAT_BUILDVERSION, &build, sizeof(build)), ERR_INVALIDPARAM);
    EXPECT_EQ(GetText(self, PLAT_PROJNAME), u"NuvoPlayer");
    EXPECT_EQ(t.Ctx->BuildVersion, 2976);
    EXPECT_EQ(NodeSet(self, PLAT_APPMIME, u"application/x", 28), 0);   // not an identity parameter
}

// Size is the byte size given to NodeGet, and a null Text means that only the result code is
// checked.
struct BuildCase {
    const char16_t* Version;
    int Build;
    size_t Size;
    int Result;
    const char16_t* Text;
};

TEST(PlatformClass, BuildText) {
    // A build number of 0 drops the "build" part. Sixteen bytes are eight characters, so seven
    // remain beside the terminator: "v1.1.3" and a space. Two bytes would hold only the
    // terminator, and that is an error rather than an empty text.
    const BuildCase cases[] = {
        {u"1.1.3", 2976, 520, 0, u"v1.1.3 build 2976 for ARM"},
        {u"1.1.3", 0, 520, 0, u"v1.1.3 for ARM"},
        {u"1.1.3", 2976, 16, 0, u"v1.1.3 "},
        {u"1.1.3", 2976, 2, ERR_INVALIDPARAM, nullptr},
    };
    for (const BuildCase& c : cases) {
        NodeTestContext t;
        // Set by hand so that the expected text does not depend on the processor running the test.
        t.Ctx->CpuBaseName = u"ARM";
        NodeSet(t.Self(), PLAT_PROJVERSION, c.Version, 520);
        NodeSet(t.Self(), PLAT_BUILDVERSION, &c.Build, sizeof(c.Build));
        WChar text[260] = {};
        EXPECT_EQ(NodeGet(t.Self(), PLAT_BUILDTEXT, text, c.Size), c.Result);
        if (c.Text) {
            EXPECT_EQ(std::u16string(text), c.Text);
        }
    }
}

// Asks for the descriptors, which leave out a parameter that currently has nothing to show.
// Enumerated below asks for the bare ids, which include it. Each helper owns its array and frees
// it before returning.
bool Listed(Node* node, int id) {
    Array descs{};
    NodeListParams(node, &descs);
    bool found = false;
    for (size_t i = 0; i < ArrayCount<ParamDesc>(&descs); ++i)
        found |= ArrayBegin<ParamDesc>(&descs)[i].Id == id;
    ArrayFree(&descs);
    return found;
}

bool Enumerated(Node* node, int id) {
    Array ids{};
    NodeEnum(node, &ids);
    bool found = false;
    for (size_t i = 0; i < ArrayCount<int>(&ids); ++i)
        found |= ArrayBegin<int>(&ids)[i] == id;
    ArrayFree(&ids);
    return found;
}

TEST(PlatformClass, VersionNameAndOemInfoAreListedOnlyWhileSet) {
    NodeTestContext t;
    for (int id : {PLAT_VERNAME, PLAT_OEMINFO}) {
        EXPECT_TRUE(Enumerated(t.Self(), id));
        EXPECT_FALSE(Listed(t.Self(), id)) << id;
    }
    // A control: the list does contain other parameters, so the two missing above were left out by
    // choice.
    EXPECT_TRUE(Listed(t.Self(), PLAT_TYPENAME));
    StrCopy(t.Ctx->Platform.VerName, 16, u"5.2");
    StrCopy(t.Ctx->Platform.OemInfo, 64, u"Device");
    EXPECT_TRUE(Listed(t.Self(), PLAT_VERNAME));
    EXPECT_TRUE(Listed(t.Self(), PLAT_OEMINFO));
    EXPECT_EQ(GetText(t.Self(), PLAT_VERNAME, 32), u"5.2");
}

TEST(PlatformClass, LanguageChangeAsksForARestart) {
    NodeTestContext t;
    FourCC lang = FCC("EN__");
    EXPECT_EQ(NodeSet(t.Self(), PLAT_LANG, &lang, sizeof(lang)), 0);
    EXPECT_EQ(t.Ctx->ChangeFlags, uint32_t(CHANGE_RESTART));
    // The test clears the flag itself. Writing the same language again must not raise it, since
    // only a real change calls for a restart.
    t.Ctx->ChangeFlags = 0;
    EXPECT_EQ(NodeSet(t.Self(), PLAT_LANG, &lang, sizeof(lang)), 0);
    EXPECT_EQ(t.Ctx->ChangeFlags, 0u);
    EXPECT_EQ(t.Ctx->Platform.Lang, lang);
    EXPECT_EQ(NodeGetMeta(t.Self(), PLAT_LANG, META_ENUMCLASS), FCC("LANG"));
}

TEST(PlatformClass, FlagBitsPendingGettersAndEvents) {
    NodeTestContext t;
    // Only these two bits are set, so the other five parameters below must read 0.
    t.Ctx->Platform.Flags = PLATFORM_DPAD | PLATFORM_MOUSE;
    struct Bit {
        int Id;
        int Value;
    } bits[] = {{PLAT_MOUSE, 1},      {PLAT_DESKTOP, 0}, {PLAT_HIDDENMENU, 0},
                {PLAT_SYSTEMMENU, 0}, {PLAT_DPAD, 1},    {PLAT_NUMPAD, 0},
                {PLAT_BLANKING, 0}};
    for (const Bit& b : bits) {
        // Starts at a value no flag can have, so a getter that writes nothing is noticed.
        int value = -1;
        EXPECT_EQ(NodeGet(t.Self(), b.Id, &value, sizeof(value)), 0);
        EXPECT_EQ(value, b.Value) << b.Id;
    }
    int mhz = 0;
#if defined(__arm__) || defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(NodeGet(t.Self(), PLAT_CPUMHZ, &mhz, sizeof(mhz)), 0);
    EXPECT_GT(mhz, 0);
#else
    // Elsewhere the processor's cycles are not counted.
    EXPECT_EQ(NodeGet(t.Self(), PLAT_CPUMHZ, &mhz, sizeof(mhz)), ERR_INVALIDDATA);
#endif
    // An event carries no data, so null and size 0 are accepted here. The begin-of-call event
    // refuses the same write.
    EXPECT_EQ(NodeSet(t.Self(), PLAT_HELP, nullptr, 0), 0);
    EXPECT_EQ(NodeSet(t.Self(), PLAT_CALL_BEGINS, nullptr, 0), ERR_INVALIDPARAM);
    int on = 1;
    EXPECT_EQ(NodeSet(t.Self(), PLAT_DISABLEDB, &on, sizeof(on)), 0);
    EXPECT_EQ(t.Ctx->DisableDB, 1);
}

std::vector<Node*> g_helpCalls;

// Stands in for the help hook and notes which context it was called with.
int RecordHelp(Node* ctx) {
    g_helpCalls.push_back(ctx);
    return 0;
}

TEST(PlatformClass, HelpRunsTheInstalledHookAndNothingWithoutOne) {
    NodeTestContext t;
    g_helpCalls.clear();
    // Without a hook the event succeeds and does nothing. The log is compared only after the
    // second call, so its single entry covers both cases.
    EXPECT_EQ(NodeSet(t.Self(), PLAT_HELP, nullptr, 0), 0);
    t.Ctx->Platform.ShowHelp = RecordHelp;
    EXPECT_EQ(NodeSet(t.Self(), PLAT_HELP, nullptr, 0), 0);
    EXPECT_EQ(g_helpCalls, std::vector<Node*>{t.Self()});
}

TEST(ModuleAddress, FindsProgramCodeInTheContextModule) {
    NodeTestContext t;
    WChar name[32];
    uintptr_t offset = 0;
    // A function of the program itself, so its address must lie inside the module's image. The
    // offset is counted from the image start. A stack variable and null belong to no module and
    // give 0.
    const void* code = reinterpret_cast<const void*>(&ContextInitNodes);
    ASSERT_EQ(ModuleFindAddress(code, name, 32, &offset), 1);
    EXPECT_EQ(std::u16string(name), u"common");
    EXPECT_EQ(offset, reinterpret_cast<uintptr_t>(code) - t.Ctx->Module.ImageStart);
    EXPECT_GT(t.Ctx->Module.ImageEnd, t.Ctx->Module.ImageStart);
    int onStack = 0;
    EXPECT_EQ(ModuleFindAddress(&onStack, name, 32, &offset), 0);
    EXPECT_EQ(ModuleFindAddress(nullptr, name, 32, &offset), 0);
}

}  // namespace

namespace {

TEST(ContextAllocator, HooksUseTheGeneralHeap) {
    // Each hook gets the allocator structure itself as its first argument.
    CodeAllocator hooks{ContextAllocHook, ContextFreeHook, ContextReallocHook, ContextLowMemoryHook};
    auto* block = static_cast<uint8_t*>(hooks.Alloc(&hooks, 16));
    ASSERT_NE(block, nullptr);
    // The last of the 16 bytes. If growing the block copied too little, this value would be the
    // first to be lost.
    block[15] = 7;
    // Growing may move the block, so the old pointer is replaced and only the new one is freed.
    block = static_cast<uint8_t*>(hooks.Realloc(&hooks, block, 64));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[15], 7);
    hooks.Free(&hooks, block);
    EXPECT_EQ(hooks.LowMemory(&hooks), 0);   // no node frees anything here
}

}  // namespace
