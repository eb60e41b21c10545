// ADVP: defaults per device, the settings page per platform, the switches served by the
// class itself, change handling, the zoom clamp and the hand-over to the shell-menu node.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "platform/advanced.h"
#include "platform/cpu_identify.h"
#include "platform/menulink_node.h"
#include "platform/platform_init.h"
#include "tests/framework/node_test_context.h"
#include "tests/host/config_home_fixture.h"
#include "runtime/errors.h"

namespace {

// What the platform layer found on the device, and whether the Widcomm library is there.
struct Device {
    // Except for Widcomm, the fields are plain values that Build copies into the context before
    // the class exists.
    uint32_t Type;
    // Major version times 100 plus minor: 420 is 4.20.
    uint32_t OsVersion;
    uint32_t Flags;
    int Wmv;
    uint32_t Caps;
    bool Widcomm;
};

// A bit of Device::Flags, used by the rows called "old shell".
constexpr uint32_t OLDSHELL = 0x8;
// The plain device most tests start from. Its defaults have Lookup and SysVol on, and the other
// device-dependent switches off.
constexpr Device POCKETPC_2003{2, 420, 0, 9, CPUCAPS_BASE, false};

// A class that counts the settings-changed messages every live node gets.
int g_settingsChanged = 0;
// One broadcast adds one for each live node of this class, so the tests keep exactly one such node
// and read the count as the number of broadcasts.
int CountSettingsChanged(Node*, int, const void*, size_t) {
    ++g_settingsChanged;
    return 0;
}
// Not a singleton, so registering it creates nothing: a test has to create the counter node itself
// and delete it again.
const NodeMeta SettingsCounterTable[] = {
    NM_CLASS(FCC("TSET")),
    NM_SIZE(sizeof(Node)),
    NM_SET(NODE_SETTINGS_CHANGED, CountSettingsChanged),
    NM_END(CLASS_NODE),
};

// A stand-in for the shell-menu node: its switch is a plain stored bool.
struct FakeShellMenu {
    Node Base;
    int Registered;
};
// Takes the class id of the real node and is a singleton, so registering the table is enough for
// ADVP to find it.
const NodeMeta FakeShellMenuTable[] = {
    NM_CLASS(CLASS_MNLR),
    NM_SIZE(sizeof(FakeShellMenu)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PARAM(MNLR_REGISTERED, TYPE_BOOL),
    NM_STORE(MNLR_REGISTERED, TYPE_BOOL, FakeShellMenu, Registered),
    NM_END(CLASS_NODE),
};

int CountCall(void* user) {
    ++*static_cast<int*>(user);
    return 0;
}

int Get(Node* node, int id) {
    // An unlikely start value, so that a call which reports success but writes nothing shows up in
    // the comparison.
    int value = -12345;
    EXPECT_EQ(NodeGet(node, id, &value, sizeof(value)), 0) << std::hex << id;
    return value;
}

// Sends exactly one int; tests of wrong sizes call NodeSet directly.
int Set(Node* node, int id, int value) { return NodeSet(node, id, &value, sizeof(value)); }

Fraction GetZoom(Node* node) {
    // A ratio the clamp can't produce, so an unwritten result is noticed.
    Fraction zoom{-1, -1};
    EXPECT_EQ(NodeGet(node, ADVP_SKINZOOM, &zoom, sizeof(zoom)), 0);
    return zoom;
}

struct AdvancedTest : host::ConfigHome {
    // The shell's Windows folder as the platform layer binds it: inside the test's data
    // folder.
    void SetUp() override {
        ConfigHome::SetUp();
        g_settingsChanged = 0;
        g_Platform.SHGetSpecialFolderPath = host::SHGetSpecialFolderPath;
    }
    void TearDown() override {
        g_Platform.SHGetSpecialFolderPath = nullptr;
        ConfigHome::TearDown();
    }

    std::string WindowsFolder() const { return DataFolder() + "/Windows"; }

    // Fills the platform fields, then registers ADVP, which creates the singleton.
    Node* Build(NodeTestContext& node, const Device& device) {
        // These fields have to be filled before the class is registered, because the singleton
        // works out its defaults from them when it is created.
        PlatformBlock& platform = node.Ctx->Platform;
        platform.Type = device.Type;
        platform.OsVersion = device.OsVersion;
        platform.Flags = device.Flags;
        platform.Wmv = device.Wmv;
        node.Ctx->CPUCaps = device.Caps;
        std::error_code ignored;
        // Cases of one test share the data folder, so a library left by an earlier case has to go
        // first. The error code overload keeps a missing file from throwing.
        std::filesystem::remove(WindowsFolder() + "/BtCeAvIf.dll", ignored);
        if (device.Widcomm) {
            std::filesystem::create_directories(WindowsFolder());
            std::ofstream(WindowsFolder() + "/BtCeAvIf.dll") << "library";
        }
        node.Register(ADVPClassTable);
        Node* advp = NodeFind(CLASS_ADVP);
        EXPECT_NE(advp, nullptr);
        EXPECT_EQ(node.Ctx->Advanced, advp);
        return advp;
    }
};

// Reads the registered class rather than the table, so it checks what registration made of it.
TEST_F(AdvancedTest, ClassRecord) {
    NodeTestContext node;
    Build(node, POCKETPC_2003);
    NodeClass* cls = ClassFind(node.Ctx, CLASS_ADVP);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->Flags, CFLAG_SINGLETON | CFLAG_SETTINGSPAGE | CFLAG_SAVE);
    EXPECT_EQ(cls->Priority, 10050 - 1000);
    EXPECT_EQ(cls->ParentId, CLASS_NODE);
}

TEST_F(AdvancedTest, DefaultsFollowTheDevice) {
    struct Case {
        const char* Name;
        Device Dev;
        int OldShell, Lookup, SysVol, KeyDir, WidAud, WmpUi;
    };
    // Each row departs from the plain one to show what drives a column. Lookup goes off with the
    // XScale row or with bit 0x10 or 0x20, but not with Wireless MMX alone. SysVol is on for 3.00
    // and 4.20 and off from 4.21. KeyDir and WmpUi come on in the row with the D-pad flag and WMV
    // 10, OldShell follows its flag, and WidAud follows the library.
    const Case cases[] = {
        {"plain ARM", {2, 420, 0, 9, CPUCAPS_BASE, false}, 0, 1, 1, 0, 0, 0},
        {"XScale", {2, 420, 0, 9, CPUCAPS_BASE | CPUCAPS_XSCALE | CPUCAPS_DSP, false}, 0, 0, 1, 0, 0, 0},
        {"caps bit 0x10", {2, 420, 0, 9, CPUCAPS_BASE | 0x10, false}, 0, 0, 1, 0, 0, 0},
        {"caps bit 0x20", {2, 420, 0, 9, CPUCAPS_BASE | 0x20, false}, 0, 0, 1, 0, 0, 0},
        {"Wireless MMX alone", {2, 420, 0, 9, CPUCAPS_BASE | CPUCAPS_WMMX, false}, 0, 1, 1, 0, 0, 0},
        {"OS 4.21", {2, 421, 0, 9, CPUCAPS_BASE, false}, 0, 1, 0, 0, 0, 0},
        {"D-pad, WMV 10", {3, 500, PLATFORM_DPAD, 10, CPUCAPS_BASE, false}, 0, 1, 0, 1, 0, 1},
        {"old shell", {1, 300, OLDSHELL, 9, CPUCAPS_BASE, false}, 1, 1, 1, 0, 0, 0},
        {"Widcomm library", {2, 500, 0, 9, CPUCAPS_BASE, true}, 0, 1, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new context for each case, because the defaults are worked out once, when the
        // singleton is created.
        NodeTestContext node;
        Node* advp = Build(node, c.Dev);
        ASSERT_NE(advp, nullptr);
        EXPECT_EQ(Get(advp, ADVP_OLDSHELL), c.OldShell);
        EXPECT_EQ(Get(advp, ADVP_LOOKUP), c.Lookup);
        EXPECT_EQ(Get(advp, ADVP_SYSVOL), c.SysVol);
        EXPECT_EQ(Get(advp, ADVP_KEYDIR), c.KeyDir);
        EXPECT_EQ(Get(advp, ADVP_WIDAUD), c.WidAud);
        // After creation the library marker and the audio switch agree; they can part once saved
        // settings are applied.
        EXPECT_EQ(Get(advp, ADVP_WIDDLL), c.WidAud);
        EXPECT_EQ(Get(advp, ADVP_WMPUI), c.WmpUi);
        // The same on every device.
        EXPECT_EQ(Get(advp, ADVP_DROPTOL), 901);
        EXPECT_EQ(Get(advp, ADVP_SKIPTOL), 11468);
        EXPECT_EQ(Get(advp, ADVP_CALLPAUSE), 1);
        EXPECT_EQ(Get(advp, ADVP_CALLRESUME), 1);
        for (int id : {ADVP_NOLIGHT, ADVP_SLOWVID, ADVP_IDCTSWAP, ADVP_AVOFS, ADVP_HOMESCR,
                       ADVP_BENCHPOS, ADVP_AVIFPS, ADVP_PRI, ADVP_NODEBLK, ADVP_ALLKEYS,
                       ADVP_PLAININT})
            EXPECT_EQ(Get(advp, id), 0) << std::hex << id;
        Fraction zoom = GetZoom(advp);
        EXPECT_EQ(zoom.Num, 1);
        EXPECT_EQ(zoom.Den, 1);
        // Filling in defaults must not look like a change made by the user, or a fresh start would
        // already ask for a restart.
        EXPECT_EQ(node.Ctx->ChangeFlags, 0u);
    }
}

TEST_F(AdvancedTest, SettingsPageDependsOnThePlatform) {
    struct Case {
        const char* Name;
        Device Dev;
        bool OldShell, HomeScr, WidAud, WmpUi;
    };
    // The columns say which switches the page offers. The home screen switch shows only on the
    // Smartphone row, and WidAud only where the library exists. WmpUi needs WMV 10. OldShell shows
    // for Pocket PC 4.20 and Windows CE 5, but not at 4.21, nor where the old shell flag is
    // already set.
    const Case cases[] = {
        {"Smartphone", {3, 500, 0, 9, CPUCAPS_BASE, false}, false, true, false, false},
        {"Pocket PC 4.20", {2, 420, 0, 10, CPUCAPS_BASE, true}, true, false, true, true},
        {"Pocket PC 4.21", {2, 421, 0, 10, CPUCAPS_BASE, false}, false, false, false, true},
        {"Windows CE 5", {1, 500, 0, 9, CPUCAPS_BASE, false}, true, false, false, false},
        {"old shell", {1, 500, OLDSHELL, 9, CPUCAPS_BASE, false}, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        NodeTestContext node;
        Node* advp = Build(node, c.Dev);
        ASSERT_NE(advp, nullptr);
        auto shown = [&](int id) {
            uint32_t type = uint32_t(NodeGetMeta(advp, id, META_PARAM));
            // Only the page flag goes: the switch is still declared and saved.
            EXPECT_EQ(type & (TYPE_MASK | PFLAG_SAVE), uint32_t(TYPE_BOOL | PFLAG_SAVE)) << std::hex << id;
            return (type & PFLAG_SETTINGS) != 0;
        };
        EXPECT_EQ(shown(ADVP_OLDSHELL), c.OldShell);
        EXPECT_EQ(shown(ADVP_HOMESCR), c.HomeScr);
        EXPECT_EQ(shown(ADVP_WIDAUD), c.WidAud);
        EXPECT_EQ(shown(ADVP_WMPUI), c.WmpUi);
        EXPECT_TRUE(shown(ADVP_NOLIGHT));
        // Saved like the others but kept off the page even when the library is there.
        EXPECT_FALSE(shown(ADVP_WIDDLL));
    }
}

TEST_F(AdvancedTest, DeclaredParametersAndTheTwoHiddenIds) {
    NodeTestContext node;
    Node* advp = Build(node, POCKETPC_2003);
    Array ids{};
    NodeEnum(advp, &ids);
    // Copied out first, because the array's memory is freed on the next line.
    const std::vector<int> listed(ArrayBegin<int>(&ids), ArrayEnd<int>(&ids));
    ArrayFree(&ids);
    // The order is part of the check: saved settings are applied in this order, and WidDLL relies
    // on WidAud having been applied before it.
    const std::vector<int> expected = {ADVP_SEPARATOR, ADVP_OLDSHELL, ADVP_NOLIGHT, ADVP_SLOWVID,
                                       ADVP_LOOKUP, ADVP_IDCTSWAP, ADVP_DROPTOL, ADVP_SKIPTOL,
                                       ADVP_AVOFS, ADVP_HOMESCR, ADVP_BENCHPOS, ADVP_SYSVOL,
                                       ADVP_AVIFPS, ADVP_PRI, ADVP_KEYDIR, ADVP_WIDAUD, ADVP_WIDDLL,
                                       ADVP_NODEBLK, ADVP_ALLKEYS, ADVP_WMPUI, ADVP_CALLPAUSE,
                                       ADVP_CALLRESUME, ADVP_SHELLMENU, ADVP_SKINZOOM};
    EXPECT_EQ(listed, expected);
    // A type word of 0 means the id is not declared, so listing the parameters misses it although
    // the class still answers for it.
    EXPECT_EQ(NodeGetMeta(advp, ADVP_ALWAYSZERO, META_PARAM), 0u);
    EXPECT_EQ(NodeGetMeta(advp, ADVP_PLAININT, META_PARAM), 0u);

    // A few type words as the page and the settings file read them.
    EXPECT_EQ(NodeGetMeta(advp, ADVP_AVOFS, META_PARAM),
              uintptr_t(TYPE_TICK | PFLAG_SAVE | PFLAG_SETTINGS | PFLAG_OMITZERO | 0x10000 | ParamUnit(4)));
    EXPECT_EQ(NodeGetMeta(advp, ADVP_SKINZOOM, META_PARAM),
              uintptr_t(TYPE_FRACTION | PFLAG_SAVE | PFLAG_SETTINGS | ParamUnit(2)));
    EXPECT_EQ(NodeGetMeta(advp, ADVP_SHELLMENU, META_PARAM),
              uintptr_t(TYPE_BOOL | PFLAG_SETTINGS | PFLAG_VOLATILE | ParamUnit(6)));
    // Limits come back as unsigned words; the cast to a signed type is what lets the negative
    // minimum below compare as -0x8000.
    EXPECT_EQ(intptr_t(NodeGetMeta(advp, ADVP_SKIPTOL, META_MAX)), 0x14000);
    EXPECT_EQ(intptr_t(NodeGetMeta(advp, ADVP_AVOFS, META_MIN)), -0x8000);

    // 0x39 always reads 0 and takes nothing; 0x3d keeps what it is given.
    EXPECT_EQ(Set(advp, ADVP_ALWAYSZERO, 5), ERR_INVALIDPARAM);
    EXPECT_EQ(Get(advp, ADVP_ALWAYSZERO), 0);
    EXPECT_EQ(AdvancedGet(ADVP_ALWAYSZERO), 0);
    EXPECT_EQ(Set(advp, ADVP_PLAININT, 7), 0);
    EXPECT_EQ(AdvancedGet(ADVP_PLAININT), 7);

    WChar name[32];
    NodeParamName(advp, ADVP_CALLPAUSE, name, 32);
    EXPECT_EQ(std::u16string(name), u"_0045");
}

TEST_F(AdvancedTest, FieldSwitchesNotifyOnlyWhenTheyChange) {
    NodeTestContext node;
    Node* advp = Build(node, POCKETPC_2003);
    node.Register(SettingsCounterTable);
    Node* counter = NodeCreate(FCC("TSET"));
    ASSERT_NE(counter, nullptr);
    int notified = 0;
    ASSERT_NE(NodeSubscribe(advp, ADVP_CHANGED, CountCall, &notified), nullptr);

    // These switches are handled by the class itself. Each one first gets its present value, which
    // must stay silent, and then the opposite, which must give one broadcast and one notification.
    for (int id : {ADVP_SLOWVID, ADVP_LOOKUP, ADVP_IDCTSWAP, ADVP_SYSVOL, ADVP_AVIFPS, ADVP_PRI,
                   ADVP_PLAININT, ADVP_NODEBLK, ADVP_ALLKEYS}) {
        SCOPED_TRACE(id);
        const int before = Get(advp, id);
        g_settingsChanged = 0;
        notified = 0;
        EXPECT_EQ(Set(advp, id, before), 0);
        EXPECT_EQ(g_settingsChanged, 0);
        EXPECT_EQ(notified, 0);
        // Turns 0 into 1 and 1 into 0, so the loop works whatever the default is.
        EXPECT_EQ(Set(advp, id, !before), 0);
        EXPECT_EQ(g_settingsChanged, 1);
        EXPECT_EQ(notified, 1);
        EXPECT_EQ(Get(advp, id), !before);
        EXPECT_EQ(AdvancedGet(id), !before);
    }
    // A field is one int: other sizes are refused and nothing is written or changed.
    int wide[2] = {7, 7};
    // 8 bytes are asked for where the field has 4. The second element still holding 7 shows that
    // nothing was written past the first.
    EXPECT_EQ(NodeGet(advp, ADVP_PRI, wide, sizeof(wide)), ERR_INVALIDDATA);
    EXPECT_EQ(wide[1], 7);
    EXPECT_EQ(NodeSet(advp, ADVP_PRI, wide, sizeof(wide)), ERR_INVALIDDATA);
    EXPECT_EQ(NodeSet(advp, ADVP_PRI, wide, 1), ERR_INVALIDDATA);
    // The loop above turned this switch from 0 to 1, and the refused writes have to leave it
    // there.
    EXPECT_EQ(Get(advp, ADVP_PRI), 1);
    // A null value is 0.
    EXPECT_EQ(NodeSet(advp, ADVP_PRI, nullptr, 0), 0);
    EXPECT_EQ(Get(advp, ADVP_PRI), 0);
    // Deleted while its context is still alive, as the context is destroyed at the end of the
    // test.
    NodeDelete(counter);
}

TEST_F(AdvancedTest, StoredSwitchesRunTheirChangeHandlers) {
    struct Case {
        int Id;
        int Value;
        uint32_t Flags;   // change flags afterwards
        int Notified;     // 0x2e notifications, each with a settings broadcast
    };
    // Every value differs from the default on this device, for example 1000 against 901 for
    // ADVP_DROPTOL, or the first pass would count as unchanged. A restart flag comes without a
    // notification here, and the last three rows are stored with no further effect.
    const Case cases[] = {
        {ADVP_DROPTOL, 1000, 0, 1},
        {ADVP_SKIPTOL, 20000, 0, 1},
        {ADVP_AVOFS, -300, CHANGE_TIMING, 1},
        {ADVP_WMPUI, 1, 0, 1},
        {ADVP_OLDSHELL, 1, CHANGE_RESTART, 0},
        {ADVP_WIDAUD, 1, CHANGE_RESTART, 0},
        {ADVP_NOLIGHT, 1, 0, 0},
        {ADVP_KEYDIR, 1, 0, 0},
        {ADVP_CALLPAUSE, 0, 0, 0},
    };
    NodeTestContext node;
    Node* advp = Build(node, POCKETPC_2003);
    node.Register(SettingsCounterTable);
    Node* counter = NodeCreate(FCC("TSET"));
    int notified = 0;
    NodeSubscribe(advp, ADVP_CHANGED, CountCall, &notified);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Id);
        for (int pass = 0; pass < 2; ++pass) {   // the second time the value is unchanged
            // Cleared before each write, since flags and counters add up and would otherwise carry
            // over from the pass before.
            node.Ctx->ChangeFlags = 0;
            notified = 0;
            g_settingsChanged = 0;
            EXPECT_EQ(Set(advp, c.Id, c.Value), 0);
            EXPECT_EQ(Get(advp, c.Id), c.Value);
            EXPECT_EQ(node.Ctx->ChangeFlags, pass ? 0u : c.Flags);
            EXPECT_EQ(notified, pass ? 0 : c.Notified);
            EXPECT_EQ(g_settingsChanged, pass ? 0 : c.Notified);
        }
    }
    NodeDelete(counter);
}

TEST_F(AdvancedTest, SkinZoomStaysBetweenHalfAndDouble) {
    struct Case {
        Fraction Set, Stored;
    };
    // Values outside 1:2 to 2:1 go to the nearer end, negative ones to 1:2, and those inside are
    // stored as given. The rows with 0x7fffffff would overflow a comparison that multiplied them
    // by 2 in 32 bits.
    const Case cases[] = {
        {{1, 3}, {1, 2}},
        {{3, 1}, {2, 1}},
        {{3, 2}, {3, 2}},
        {{1, 2}, {1, 2}},
        {{2, 1}, {2, 1}},
        {{2, 3}, {2, 3}},
        {{0x7fffffff, 1}, {2, 1}},
        {{1, 0x7fffffff}, {1, 2}},
        {{-1, 1}, {1, 2}},
    };
    NodeTestContext node;
    Node* advp = Build(node, POCKETPC_2003);
    int notified = 0;
    NodeSubscribe(advp, ADVP_CHANGED, CountCall, &notified);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Set.Num << ":" << c.Set.Den);
        // Has to happen inside the loop: the return to 1:1 at its end is itself a change and
        // leaves a flag and a count behind.
        node.Ctx->ChangeFlags = 0;
        notified = 0;
        EXPECT_EQ(NodeSet(advp, ADVP_SKINZOOM, &c.Set, sizeof(c.Set)), 0);
        Fraction zoom = GetZoom(advp);
        EXPECT_EQ(zoom.Num, c.Stored.Num);
        EXPECT_EQ(zoom.Den, c.Stored.Den);
        EXPECT_EQ(node.Ctx->ChangeFlags, uint32_t(CHANGE_RESTART));
        // A clamped value still counts as one change, not as one for the request and another for
        // the correction.
        EXPECT_EQ(notified, 1);
        // Back to 1:1 so that every case is a change.
        const Fraction one{1, 1};
        NodeSet(advp, ADVP_SKINZOOM, &one, sizeof(one));
    }
}

TEST_F(AdvancedTest, SavedWidDllOfZeroTurnsWidcommOnOnceTheLibraryIsThere) {
    struct Case {
        const char* Name;
        bool Library;
        int SavedWidAud, SavedWidDll;
        int WidAud, WidDll;
    };
    // Building gives both switches the value of Library, then the saved pair is applied. A saved
    // WidDLL of 0 means the library was absent at the time, so in the first row the 0 for WidAud
    // is overruled and becomes 1. With a saved 1 the 0 was the user's choice and stays. In the
    // last row WidAud keeps its 1, while WidDLL reads 0 for the missing library.
    const Case cases[] = {
        {"installed since the save", true, 0, 0, 1, 1},
        {"turned off by the user", true, 0, 1, 0, 1},
        {"still missing", false, 0, 0, 0, 0},
        {"removed since the save", false, 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        NodeTestContext node;
        Device device = POCKETPC_2003;
        device.Widcomm = c.Library;
        Node* advp = Build(node, device);
        // Settings are applied in table order: WidAud, then WidDLL.
        EXPECT_EQ(Set(advp, ADVP_WIDAUD, c.SavedWidAud), 0);
        // Accepted but not simply stored: in all four rows WidDLL afterwards reads whether the
        // library is there now.
        EXPECT_EQ(Set(advp, ADVP_WIDDLL, c.SavedWidDll), 0);
        EXPECT_EQ(Get(advp, ADVP_WIDAUD), c.WidAud);
        EXPECT_EQ(Get(advp, ADVP_WIDDLL), c.WidDll);
    }
}

TEST_F(AdvancedTest, ShellMenuSwitchGoesToTheShellMenuNode) {
    NodeTestContext node;
    Node* advp = Build(node, POCKETPC_2003);
    // Without the node: nothing is written and nothing fails.
    int value = 77;
    // Success does not mean a value was delivered, so a caller has to give its variable a sensible
    // start value.
    EXPECT_EQ(NodeGet(advp, ADVP_SHELLMENU, &value, sizeof(value)), 0);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(Set(advp, ADVP_SHELLMENU, 1), 0);

    // Registered after ADVP, which shows that the node is looked up when the switch is used and
    // not just once at creation.
    node.Register(FakeShellMenuTable);
    Node* shellMenu = NodeFind(CLASS_MNLR);
    ASSERT_NE(shellMenu, nullptr);
    EXPECT_EQ(Get(advp, ADVP_SHELLMENU), 0);
    EXPECT_EQ(Set(advp, ADVP_SHELLMENU, 1), 0);
    // Read directly from the fake's field, to prove that the value went there and was not merely
    // kept by ADVP.
    EXPECT_EQ(reinterpret_cast<FakeShellMenu*>(shellMenu)->Registered, 1);
    EXPECT_EQ(Get(advp, ADVP_SHELLMENU), 1);
    EXPECT_EQ(AdvancedGet(ADVP_SHELLMENU), 1);
    // The caller's size goes along: the shell-menu node refuses a wrong one.
    int64_t wide = 0;
    // 8 bytes for a 4-byte switch. The refusal comes back through ADVP unchanged.
    EXPECT_EQ(NodeSet(advp, ADVP_SHELLMENU, &wide, sizeof(wide)), ERR_INVALIDDATA);

    // Withdrawn first, the shell-menu node is not used again.
    ModuleUnregisterClasses(node.Self(), CLASS_MNLR);
    // Set again to a value the switch can't hold, since the node's last value of 1 would otherwise
    // be hard to tell from a stale read.
    value = 77;
    EXPECT_EQ(NodeGet(advp, ADVP_SHELLMENU, &value, sizeof(value)), 0);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(Set(advp, ADVP_SHELLMENU, 0), 0);
}

TEST_F(AdvancedTest, AdvancedGetIsZeroWithoutTheNode) {
    NodeTestContext node;
    // The answer is the same 0 as for a switch that is off, so a caller can't tell a missing node
    // from a real zero.
    EXPECT_EQ(AdvancedGet(ADVP_DROPTOL), 0);
    Node* advp = Build(node, POCKETPC_2003);
    ASSERT_NE(advp, nullptr);
    EXPECT_EQ(AdvancedGet(ADVP_DROPTOL), 901);
    EXPECT_EQ(AdvancedGet(ADVP_CALLPAUSE), 1);
    // A value that is not 4 bytes wide reads as 0.
    EXPECT_EQ(AdvancedGet(ADVP_SKINZOOM), 0);
    ModuleUnregisterClasses(node.Self(), CLASS_ADVP);
    // The context's shortcut has to be cleared along with the node, or AdvancedGet would follow a
    // pointer to a deleted one.
    EXPECT_EQ(node.Ctx->Advanced, nullptr);
    EXPECT_EQ(AdvancedGet(ADVP_DROPTOL), 0);
}

}  // namespace
