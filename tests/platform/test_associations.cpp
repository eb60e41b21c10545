// The file-association node against the file registry: what each step leaves in the
// registry, backups of other programs' handlers, the page's switches and buttons.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "host/device/registry.h"
#include "host/os/module.h"
#include "platform/associations.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "tests/framework/node_test_context.h"
#include "tests/host/config_home_fixture.h"

namespace {

using host::HKEY;
using host::HKEY_CLASSES_ROOT;
using host::HKEY_LOCAL_MACHINE;

constexpr FourCC TAUD = FCC("TAUD");   // audio types of its own
constexpr FourCC TDUP = FCC("TDUP");   // the same list again: not on the page
constexpr FourCC TPLS = FCC("TPLS");   // a playlist type
constexpr FourCC TMMS = FCC("TMMS");   // a network scheme of its own
constexpr FourCC TWEB = FCC("TWEB");   // only schemes other handlers serve
constexpr FourCC TLOC = FCC("TLOC");   // a local scheme
constexpr FourCC TNON = FCC("TNON");   // nothing to associate

// Small media classes with the class strings the association node reads.
const NodeMeta TestMediaTable[] = {
    NM_CLASS(TAUD),
    NM_PRIORITY(1100),
    NM_STRING(CLASS_STRING_NAME, u"Test audio (TA1,TA2)"),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"audio/x-ta1"),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"ta1:A;ta2:A"),
    NM_END_NEXT(CLASS_FMTM),

    NM_CLASS(TDUP),
    NM_PRIORITY(1050),
    NM_STRING(CLASS_STRING_NAME, u"another audio (TA1,TA2)"),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"TA1:A;TA2:A"),
    NM_END_NEXT(CLASS_FMTM),

    NM_CLASS(TPLS),
    NM_STRING(CLASS_STRING_NAME, u"Test playlists (TPL)"),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"tpl:P"),
    NM_END_NEXT(CLASS_FMTM),

    NM_CLASS(TMMS),
    NM_STRING(CLASS_STRING_NAME, u"Test MMS streams"),
    NM_STRING(CLASS_STRING_SCHEMES, u"mms, mmst"),
    NM_END_NEXT(CLASS_FMTM),

    NM_CLASS(TWEB),
    NM_STRING(CLASS_STRING_NAME, u"Test web streams"),
    NM_STRING(CLASS_STRING_SCHEMES, u"http,HTTPS,tcp,udp"),
    NM_END_NEXT(CLASS_FMTM),

    NM_CLASS(TLOC),
    NM_STRING(CLASS_STRING_NAME, u"Test local files"),
    NM_STRING(CLASS_STRING_SCHEMES, u"file"),
    NM_END_NEXT(CLASS_FMTM),

    NM_CLASS(TNON),
    NM_STRING(CLASS_STRING_NAME, u"Test nothing"),
    NM_END(CLASS_FMTM),
};

// A null module means the running program, and the string is built from the returned length, so it
// does not rely on a terminating zero.
std::u16string ProgramPath() {
    char16_t path[4096];
    host::DWORD length = host::GetModuleFileNameW(path, 4096);
    return std::u16string(path, length);
}

// The command the shell must run for a file of ours, formed here independently.
std::u16string ExpectedCommand() {
    std::u16string path = ProgramPath();
    // Quotes go round the path when it holds a space: /opt/my apps/player becomes "/opt/my
    // apps/player" "%1", while /opt/nuvo/player stays bare before "%1".
    if (path.find(u' ') != std::u16string::npos)
        path = u"\"" + path + u"\"";
    return path + u" \"%1\"";
}

// Gives a test a node context with a product name, the test media classes and one association
// node. Get and Set work on the node's switches, while Put, Text, Number and KeyExists go straight
// to the registry, so results are checked without going through the node.
class Associations : public host::ConfigHome {
protected:
    void SetUp() override {
        ConfigHome::SetUp();
        node = std::make_unique<NodeTestContext>();
        ASSERT_EQ(node->Result, 0);
        const std::u16string product = u"NuvoPlayer";
        // The size is in bytes and includes the terminating zero: 10 characters make 22 bytes.
        // This name is the first part of the backup value "NuvoPlayer.bak" that the tests look up.
        ASSERT_EQ(
            NodeSet(node->Self(), PLAT_PROJNAME, product.c_str(), (product.size() + 1) * 2), 0);
        node->Register(StreamBaseTable);
        node->Register(TestMediaTable);
        // The node's own class comes from this table, so it has to be registered before
        // NodeCreate.
        node->Register(ASSOClassTable);
        asso = NodeCreate(CLASS_ASSO);
        ASSERT_NE(asso, nullptr);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, so asso may still be null here.
        // The node goes before the context it was created in.
        if (asso)
            NodeDelete(asso);
        node.reset();
        ConfigHome::TearDown();
    }

    int Get(FourCC id) {
        // Starting at -1 keeps a get that wrote nothing from passing for a switch that is off (0)
        // or on (1).
        int value = -1;
        EXPECT_EQ(NodeGet(asso, int(id), &value, sizeof(value)), 0) << std::hex << id;
        return value;
    }
    // Hands back the raw result instead of checking it, because some tests expect an error code.
    // The buttons go through here as well, with a value of 0.
    int Set(int id, int value) { return NodeSet(asso, id, &value, sizeof(value)); }

    // Creates the key when it is missing and writes one string value; a null name means the key's
    // default value. A failed ASSERT leaves this helper but not the test that called it.
    static void Put(const char16_t* path, const char16_t* name, const std::u16string& text,
                    HKEY root = HKEY_CLASSES_ROOT) {
        HKEY key = nullptr;
        ASSERT_EQ(host::RegCreateKeyExW(root, path, 0, host::KEY_ALL_ACCESS, &key, nullptr), 0);
        ASSERT_EQ(host::RegSetValueExW(key, name, host::REG_SZ, text.c_str(),
                                       host::DWORD((text.size() + 1) * 2)),
                  0);
        host::RegCloseKey(key);
    }
    // A string value, or nothing when the key or value is missing.
    static std::optional<std::u16string> Text(const char16_t* path, const char16_t* name = nullptr,
                                              HKEY root = HKEY_CLASSES_ROOT) {
        HKEY key = nullptr;
        if (host::RegOpenKeyExW(root, path, 0, host::KEY_READ, &key) != 0)
            return std::nullopt;
        // A program path of 4096 characters with two quotes, a space and "%1" comes to 4103
        // characters, so the longest expected command still fits.
        char16_t buffer[4200];
        host::DWORD type = 0, size = sizeof(buffer);
        bool found = host::RegQueryValueExW(key, name, &type, buffer, &size) == 0 &&
                     type == host::REG_SZ;
        host::RegCloseKey(key);
        // An empty string and a missing value are different answers: after a release the tests
        // expect u"" for a handler that was cleared and nullopt for a backup that was removed. A
        // value of another type counts as missing.
        return found ? std::optional<std::u16string>(buffer) : std::nullopt;
    }
    // The result is wider than a DWORD so that -1 stays free for "missing or of another type";
    // even 0xFFFFFFFF comes back as 4294967295.
    static int64_t Number(const char16_t* path, const char16_t* name) {
        HKEY key = nullptr;
        if (host::RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, host::KEY_READ, &key) != 0)
            return -1;
        host::DWORD type = 0, value = 0, size = 4;
        bool found = host::RegQueryValueExW(key, name, &type, &value, &size) == 0 &&
                     type == host::REG_DWORD;
        host::RegCloseKey(key);
        return found ? int64_t(value) : -1;
    }
    // True for a key without values too, which Text cannot tell from a missing key. That makes it
    // the right check that nothing at all was created.
    static bool KeyExists(const char16_t* path, HKEY root = HKEY_CLASSES_ROOT) {
        HKEY key = nullptr;
        if (host::RegOpenKeyExW(root, path, 0, host::KEY_READ, &key) != 0)
            return false;
        host::RegCloseKey(key);
        return true;
    }

    std::unique_ptr<NodeTestContext> node;
    // Owned by the fixture through NodeDelete, not by the context pointer above.
    Node* asso = nullptr;
};

using Value = std::optional<std::u16string>;

// TDUP repeats TAUD's extensions in capitals with priority 1050 against 1100, and is the one of
// the two that stays hidden. Hidden classes still report a label.
TEST_F(Associations, PageShowsClassesWithTypesOfTheirOwn) {
    struct Case {
        FourCC Id;
        uint32_t Type;
        const char16_t* Label;
    } cases[] = {
        {TAUD, ASSOC_TYPE_SHOWN, u"Test audio (TA1,TA2)"},
        {TDUP, ASSOC_TYPE_HIDDEN, u"another audio (TA1,TA2)"},
        {TPLS, ASSOC_TYPE_SHOWN, u"Test playlists (TPL)"},
        {TMMS, ASSOC_TYPE_SHOWN, u"Test MMS streams"},
        {TWEB, ASSOC_TYPE_HIDDEN, u"Test web streams"},
        {TLOC, ASSOC_TYPE_HIDDEN, u"Test local files"},
        {TNON, ASSOC_TYPE_HIDDEN, u"Test nothing"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NodeGetMeta(asso, int(c.Id), META_PARAM), c.Type) << std::hex << c.Id;
        auto label = reinterpret_cast<const WChar*>(NodeGetMeta(asso, int(c.Id), META_STRING));
        // Must stop here on null, because building a string from a null pointer is undefined.
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(std::u16string(label), c.Label);
    }
    // Spells out the flags behind the constant, so a change to them has to be made here as well.
    EXPECT_EQ(ASSOC_TYPE_SHOWN, uint32_t(TYPE_BOOL | PFLAG_SAVE | PFLAG_SETTINGS | PFLAG_VOLATILE |
                                         PFLAG_NOTIFY | ParamUnit(6)));
    // Abstract bases and other classes are no switches.
    EXPECT_EQ(NodeGetMeta(asso, int(CLASS_STRM), META_PARAM), 0u);
    EXPECT_EQ(NodeGetMeta(asso, int(CLASS_PLAT), META_PARAM), 0u);
    EXPECT_EQ(NodeGetMeta(asso, ASSOC_ASSOCIATE_ALL, META_PARAM), uint32_t(TYPE_NONE | PFLAG_SETTINGS));
}

TEST_F(Associations, EnumListsPageItemsThenClassesByNameIgnoringCase) {
    Array ids{};
    NodeEnum(asso, &ids);
    // The ids are copied out so that the node's array can be freed before the comparison.
    std::vector<int> got(ArrayBegin<int>(&ids), ArrayEnd<int>(&ids));
    ArrayFree(&ids);
    // Hidden classes are listed too. Ignoring case puts "another audio" first and "Test local"
    // before "Test MMS"; by character code, capital T would sort before a and capital M before l,
    // which reverses both pairs.
    std::vector<int> expected = {ASSOC_PAGE, ASSOC_ASSOCIATE_ALL, ASSOC_RELEASE_ALL,
                                 int(TDUP), int(TAUD), int(TLOC), int(TMMS), int(TNON),
                                 int(TPLS), int(TWEB)};
    EXPECT_EQ(got, expected);
}

TEST_F(Associations, AssociateBacksUpAnotherProgramAndReleaseRestoresIt) {
    Put(u".ta1", nullptr, u"OtherApp.ta1");
    Put(u"OtherApp.ta1\\Shell\\Open\\Command", nullptr, u"other.exe %1");
    const std::u16string command = ExpectedCommand();
    const std::u16string icon = ProgramPath() + u",-1000";
    EXPECT_EQ(Get(TAUD), 0);

    // The second round finds .ta1 already pointing at TA1FILE. If that were backed up again,
    // "OtherApp.ta1" would be lost and a release would restore our own class.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "associated again" : "associated");
        ASSERT_EQ(Set(int(TAUD), 1), 0);
        EXPECT_EQ(Text(u".ta1"), Value(u"TA1FILE"));
        EXPECT_EQ(Text(u".ta1", u"NuvoPlayer.bak"), Value(u"OtherApp.ta1"));
        EXPECT_EQ(Text(u".ta2"), Value(u"TA2FILE"));
        // .ta2 had no handler, and this is recorded as an empty backup rather than none.
        EXPECT_EQ(Text(u".ta2", u"NuvoPlayer.bak"), Value(u""));
        EXPECT_EQ(Number(u"TA1FILE", u"EditFlags"), 0x10000);
        EXPECT_EQ(Text(u"TA1FILE\\DefaultIcon"), Value(icon));
        EXPECT_EQ(Text(u"TA1FILE\\Shell\\Open\\Command"), Value(command));
        EXPECT_EQ(Text(u"TA2FILE\\Shell\\Open\\Command"), Value(command));
        EXPECT_EQ(Get(TAUD), 1);
    }
    // The same types under another class read as associated too.
    EXPECT_EQ(Get(TDUP), 1);

    ASSERT_EQ(Set(int(TAUD), 0), 0);
    EXPECT_EQ(Text(u".ta1"), Value(u"OtherApp.ta1"));
    EXPECT_EQ(Text(u".ta1", u"NuvoPlayer.bak"), std::nullopt);
    // With an empty backup the default value is cleared; the extension key itself stays.
    EXPECT_EQ(Text(u".ta2"), Value(u""));
    EXPECT_EQ(Text(u".ta2", u"NuvoPlayer.bak"), std::nullopt);
    // The open command is emptied and its backup value removed, so the class no longer leads to
    // our program.
    EXPECT_EQ(Text(u"TA1FILE\\Shell\\Open\\Command"), Value(u""));
    EXPECT_EQ(Text(u"TA1FILE\\Shell\\Open\\Command", u"NuvoPlayer.bak"), std::nullopt);
    EXPECT_EQ(Text(u"OtherApp.ta1\\Shell\\Open\\Command"), Value(u"other.exe %1"));
    EXPECT_EQ(Get(TAUD), 0);
}

TEST_F(Associations, ReleaseLeavesATypeAnotherProgramTookOver) {
    ASSERT_EQ(Set(int(TAUD), 1), 0);
    Put(u".ta2", nullptr, u"Rival.ta2");
    // .ta1 is still ours, but one lost type is enough for the class to read as off.
    EXPECT_EQ(Get(TAUD), 0);

    // Switching off must do its work although the switch already reads 0; otherwise .ta1 would
    // stay associated.
    ASSERT_EQ(Set(int(TAUD), 0), 0);
    EXPECT_EQ(Text(u".ta2"), Value(u"Rival.ta2"));
    EXPECT_EQ(Text(u".ta1"), Value(u""));
    EXPECT_EQ(Text(u".ta1", u"NuvoPlayer.bak"), std::nullopt);
}

TEST_F(Associations, PlaylistTypesGetTheirOwnEditFlags) {
    ASSERT_EQ(Set(int(TPLS), 1), 0);
    // TAUD is switched on as well to show that the larger flags go with the P mark in "tpl:P" and
    // do not reach types marked A.
    ASSERT_EQ(Set(int(TAUD), 1), 0);
    EXPECT_EQ(Text(u".tpl"), Value(u"TPLFILE"));
    EXPECT_EQ(Number(u"TPLFILE", u"EditFlags"), 0x10010000);
    EXPECT_EQ(Number(u"TA2FILE", u"EditFlags"), 0x10000);
}

TEST_F(Associations, SchemesBecomeUrlProtocols) {
    // MMST has a description beforehand, which must survive; the values it lacks are added around
    // it.
    Put(u"MMST", nullptr, u"URL:Legacy streams");
    const std::u16string command = ExpectedCommand();
    ASSERT_EQ(Set(int(TMMS), 1), 0);
    // The class lists "mms, mmst", so the blank after the comma is dropped and the scheme appears
    // in capitals in both the key and the description.
    EXPECT_EQ(Text(u"MMS"), Value(u"URL:MMS protocol"));
    EXPECT_EQ(Text(u"MMS", u"URL Protocol"), Value(u""));
    EXPECT_EQ(Text(u"MMST"), Value(u"URL:Legacy streams"));
    // The shell recognises a scheme by the presence of this value, so an empty string is enough.
    EXPECT_EQ(Text(u"MMST", u"URL Protocol"), Value(u""));
    EXPECT_TRUE(KeyExists(u"SOFTWARE\\Microsoft\\Shell\\URLProtocols\\MMS", HKEY_LOCAL_MACHINE));
    EXPECT_TRUE(KeyExists(u"SOFTWARE\\Microsoft\\Shell\\URLProtocols\\MMST", HKEY_LOCAL_MACHINE));
    EXPECT_EQ(Text(u"MMS\\Shell\\Open\\Command"), Value(command));
    EXPECT_EQ(Text(u"MMST\\DefaultIcon"), Value(ProgramPath() + u",-1000"));
    EXPECT_EQ(Get(TMMS), 1);

    // Releasing gives the handler back and keeps the protocol itself.
    ASSERT_EQ(Set(int(TMMS), 0), 0);
    EXPECT_EQ(Text(u"MMS\\Shell\\Open\\Command"), Value(u""));
    EXPECT_EQ(Text(u"MMS"), Value(u"URL:MMS protocol"));
    EXPECT_EQ(Get(TMMS), 0);
}

// A blank or a tab in the program path leads to quotes. A path that itself holds a quote, or an
// empty path, gives no command.
TEST_F(Associations, OpenCommandQuotesWhatTheShellWouldSplit) {
    struct Case {
        const char16_t* Program;
        const char16_t* Command;   // null: no command can be formed
    } cases[] = {
        {u"/opt/nuvo/player", u"/opt/nuvo/player \"%1\""},
        {u"/opt/my apps/player", u"\"/opt/my apps/player\" \"%1\""},
        {u"/opt/tab\there/player", u"\"/opt/tab\there/player\" \"%1\""},
        {u"/opt/a\"b/player", nullptr},
        {u"/opt/\" \"%1\" x", nullptr},
        {u"", nullptr},
    };
    for (const Case& c : cases) {
        WChar out[64];
        EXPECT_EQ(AssocFormatOpenCommand(c.Program, out, 64), c.Command ? 1 : 0);
        // On failure the buffer still holds a terminated, empty string, so the caller can read it
        // in both cases.
        EXPECT_EQ(std::u16string(out), c.Command ? c.Command : u"");
    }
    // A command that does not fit is not cut short: this one takes 21 characters and the end.
    WChar exact[22];
    // The path has 16 characters, the space 1 and "%1" with its quotes 4, which makes 21; with the
    // end it needs 22. The size argument counts characters, not bytes, and includes the end.
    EXPECT_EQ(AssocFormatOpenCommand(u"/opt/nuvo/player", exact, 21), 0);
    EXPECT_EQ(std::u16string(exact), u"");
    EXPECT_EQ(AssocFormatOpenCommand(u"/opt/nuvo/player", exact, 22), 1);
    EXPECT_EQ(std::u16string(exact), u"/opt/nuvo/player \"%1\"");
}

TEST_F(Associations, ButtonsAssociateAndReleaseEveryShownClass) {
    // The value is 0 and the button still associates, so it acts on being set and not on what it
    // is set to.
    ASSERT_EQ(Set(ASSOC_ASSOCIATE_ALL, 0), 0);
    // TDUP is hidden, yet it reads as on because its extensions are the ones TAUD has just taken.
    for (FourCC id : {TAUD, TDUP, TPLS, TMMS})
        EXPECT_EQ(Get(id), 1) << std::hex << id;
    // Hidden scheme classes can be read without an error, unlike TNON, which has nothing to
    // associate.
    for (FourCC id : {TWEB, TLOC})
        EXPECT_EQ(Get(id), 0) << std::hex << id;
    EXPECT_FALSE(KeyExists(u"HTTP"));
    EXPECT_FALSE(KeyExists(u"FILE"));

    ASSERT_EQ(Set(ASSOC_RELEASE_ALL, 0), 0);
    for (FourCC id : {TAUD, TDUP, TPLS, TMMS})
        EXPECT_EQ(Get(id), 0) << std::hex << id;
}

TEST_F(Associations, ClaimTakesOnlyTypesNoProgramHandles) {
    // A type counts as handled when its extension names a class and that class has an open
    // command, so both keys are needed here.
    Put(u".ta1", nullptr, u"OtherApp.ta1");
    Put(u"OtherApp.ta1\\Shell\\Open\\Command", nullptr, u"other.exe %1");
    // A class without an open command handles nothing.
    Put(u".tpl", nullptr, u"Broken.tpl");
    Put(u"Broken.tpl\\Shell\\Open\\Command", nullptr, u"");

    ASSERT_EQ(Set(ASSOC_CLAIM_UNCLAIMED, 0), 0);
    EXPECT_EQ(Get(TAUD), 0);
    EXPECT_EQ(Text(u".ta1"), Value(u"OtherApp.ta1"));
    // One handled type holds back the whole class: .ta2 is free, but .ta1 belongs to another
    // program.
    EXPECT_FALSE(KeyExists(u".ta2"));
    EXPECT_EQ(Get(TPLS), 1);
    // The broken handler is replaced but still backed up, so a later release can put it back.
    EXPECT_EQ(Text(u".tpl", u"NuvoPlayer.bak"), Value(u"Broken.tpl"));
    // Classes with schemes only are never claimed.
    EXPECT_EQ(Get(TMMS), 0);
    EXPECT_FALSE(KeyExists(u"MMS"));
}

TEST_F(Associations, ReservedIdsAndForeignIds) {
    EXPECT_EQ(Set(NODE_SETTINGS_CHANGED, 0), ERR_NOTSUPPORTED);
    // With nothing associated an uninstall succeeds, and it must not create the extension keys on
    // its way.
    EXPECT_EQ(Set(ASSOC_UNINSTALL, 0), 0);
    EXPECT_FALSE(KeyExists(u".ta1"));
    EXPECT_FALSE(KeyExists(u".tpl"));

    int value = 0;
    // The ids of other node classes are refused, and so is TNON, a media class without extensions
    // or schemes.
    for (FourCC id : {CLASS_PLAT, CLASS_STRM, TNON}) {
        EXPECT_EQ(NodeGet(asso, int(id), &value, sizeof(value)), ERR_INVALIDPARAM) << std::hex << id;
        EXPECT_EQ(Set(int(id), 1), ERR_INVALIDPARAM) << std::hex << id;
    }
    // One byte is not the size of an int, so both set and get refuse it, and no key may have been
    // written by then.
    EXPECT_EQ(NodeSet(asso, int(TAUD), &value, 1), ERR_INVALIDDATA);
    EXPECT_EQ(NodeGet(asso, int(TAUD), &value, 1), ERR_INVALIDDATA);
    EXPECT_FALSE(KeyExists(u".ta1"));
}

TEST_F(Associations, SetNotifiesTheSubscribersOfTheClass) {
    int calls = 0;
    // Without captures the lambda converts to the plain callback type, so the counter travels
    // through the user pointer.
    SubscriptionFn count = [](void* user) {
        ++*static_cast<int*>(user);
        return 0;
    };
    ASSERT_NE(NodeSubscribe(asso, int(TPLS), count, &calls), nullptr);
    ASSERT_EQ(Set(int(TPLS), 1), 0);
    ASSERT_EQ(Set(int(TPLS), 0), 0);
    ASSERT_EQ(Set(int(TAUD), 1), 0);
    // Two calls come from switching TPLS on and off; the change to TAUD must not reach this
    // subscriber.
    EXPECT_EQ(calls, 2);
    // The node outlives this function, so the subscription has to end before the local counter
    // does.
    NodeUnsubscribe(asso, int(TPLS), count, &calls);
}

// Without a product name there is no backup name: no handler is replaced.
TEST_F(Associations, NothingIsReplacedWithoutAProductName) {
    NodeDelete(asso);
    // Cleared at once, so that TearDown does not delete the node twice if a later assertion fails
    // before a new one exists.
    asso = nullptr;
    // The old context is destroyed before the new one is built; assigning directly would have both
    // alive for a moment.
    node.reset();
    node = std::make_unique<NodeTestContext>();
    node->Register(StreamBaseTable);
    node->Register(TestMediaTable);
    node->Register(ASSOClassTable);
    asso = NodeCreate(CLASS_ASSO);
    ASSERT_NE(asso, nullptr);
    Put(u".ta1", nullptr, u"OtherApp.ta1");

    // The set reports success although nothing is taken over, not even .ta2, which had no handler
    // to lose.
    ASSERT_EQ(Set(int(TAUD), 1), 0);
    EXPECT_EQ(Text(u".ta1"), Value(u"OtherApp.ta1"));
    EXPECT_FALSE(KeyExists(u".ta2"));
    EXPECT_FALSE(KeyExists(u"TA1FILE\\Shell\\Open\\Command"));
}

}  // namespace
