// menulink.so as the shell and the player use it: its shell objects, its registration in the
// registry, its commands to a player that runs (another process, under a modal dialog) or is
// started, and the player's shell-menu node over the real library.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/node.h"
#include "host/device/registry.h"
#include "menulink/command.h"
#include "platform/instance.h"
#include "platform/menulink_node.h"
#include "tests/app/player_process_fixture.h"
#include "tests/framework/node_test_context.h"
#include "tests/menulink/menulink_harness.h"

namespace {

using menulink_test::Dump;
using menulink_test::MenulinkLibrary;
using namespace std::chrono_literals;

constexpr char16_t kMenu[] = u"Software\\Menulink Software House";

// The library's exports have the types the player's shell-menu node binds.
static_assert(std::is_same_v<MenulinkRegisterFunction, MenulinkRegisterFn>);
// The two headers declare these types separately, so a changed signature stops the build here
// instead of causing a wrong call through a looked-up pointer.
static_assert(std::is_same_v<MenulinkIsRegisteredFunction, MenulinkIsRegisteredFn>);

TEST(MenulinkClass, ThePlayerWindowClassIsTheInstanceWindowClass) {
    // 30 and 31 characters probe neighbouring lengths, where a cut made by only one of the two
    // functions would show. The longest name has 46 characters and fits the buffer of 64.
    for (const std::u16string& name :
         {std::u16string(u"NuvoPlayer"), std::u16string(u""), std::u16string(30, u'a'),
          std::u16string(31, u'b'), std::u16string(u"A product name that is much longer than thirty")}) {
        WChar instance[64] = {};
        InstanceWindowClass(name.c_str(), instance, 64);
        EXPECT_EQ(menulink::PlayerWindowClass(name), std::u16string(instance));
    }
    // A literal pins the format itself, since the comparison above would still pass if both
    // functions changed in the same way.
    EXPECT_EQ(menulink::PlayerWindowClass(menulink::PRODUCT_NAME), u"wNuvoPlayer");
    EXPECT_EQ(std::u16string(menulink::PRODUCT_NAME), std::u16string(INSTANCE_PRODUCT_NAME));
}

TEST_F(MenulinkLibrary, ObjectsAnswerTheirQueries) {
    menulink::Module* module = nullptr;
    ASSERT_EQ(GetModule(&module), host::S_OK);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->Refs, 1);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(module->Ops->QueryInterface(module, &host::IID_IUnknown, &out), host::S_OK);
    EXPECT_EQ(out, module);
    EXPECT_EQ(module->Ops->QueryInterface(module, &menulink::IID_MenulinkModule, &out), host::S_OK);
    // One reference from GetModule and one from each of the two successful queries make 3.
    EXPECT_EQ(module->Refs, 3);
    EXPECT_EQ(module->Ops->QueryInterface(module, &menulink::IID_MenulinkItem, &out),
              host::E_NOINTERFACE);
    // The pointer still held the module from the query before, so null proves that a failed query
    // clears its output.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(module->Ops->QueryInterface(module, &host::IID_IUnknown, nullptr), host::E_INVALIDARG);
    // These two releases give back the queries' references, 3 to 2 to 1. The last one, from
    // GetModule, keeps the module alive until the end of the test.
    EXPECT_EQ(module->Ops->Release(module), 2u);
    EXPECT_EQ(module->Ops->Release(module), 1u);
    // The same slot answers 1 on the module but 0 on an item, as checked further down.
    EXPECT_EQ(module->Ops->Nothing1(module), 1);
    EXPECT_EQ(module->Ops->Nothing2(module), 0);
    EXPECT_EQ(module->Ops->Nothing3(module), 0);

    // Type texts compare without case; any other text is S_FALSE and makes nothing.
    void* item = nullptr;
    EXPECT_EQ(module->Ops->CreateItem(module, u"nuvoplayerv", nullptr, &menulink::IID_MenulinkItem,
                                      &item),
              host::S_OK);
    ASSERT_NE(item, nullptr);
    auto* view = static_cast<menulink::Item*>(item);
    EXPECT_EQ(std::u16string(view->Command), u"--batch view_playing");
    // The caller holds the only reference, so the Release below returns 0 and the item must not be
    // used after it.
    EXPECT_EQ(view->Refs, 1);
    EXPECT_EQ(view->Ops->QueryInterface(view, &menulink::IID_MenulinkModule, &out),
              host::E_NOINTERFACE);
    EXPECT_EQ(view->Ops->QueryInterface(view, &host::IID_IUnknown, nullptr), host::E_INVALIDARG);
    EXPECT_EQ(view->Ops->Nothing1(view), 0);
    EXPECT_EQ(view->Ops->Nothing9(view), 0);
    EXPECT_EQ(view->Ops->Release(view), 0u);
    // One letter too many, no letter, empty text and a doubled letter: a match on the beginning of
    // the text alone would wrongly accept some of these.
    for (const char16_t* unknown : {u"NuvoPlayerX", u"NuvoPlayer", u"", u"NuvoPlayerVV"}) {
        item = reinterpret_cast<void*>(1);
        EXPECT_EQ(module->Ops->CreateItem(module, unknown, nullptr, &menulink::IID_MenulinkItem,
                                          &item),
                  host::S_FALSE);
    }
    // An interface the item does not have: the query's answer, and no item is left.
    item = nullptr;
    // The type is valid here and only the interface is wrong, which is why the answer is
    // E_NOINTERFACE and not S_FALSE.
    EXPECT_EQ(module->Ops->CreateItem(module, u"NuvoPlayerU", nullptr, &menulink::IID_MenulinkModule,
                                      &item),
              host::E_NOINTERFACE);
    EXPECT_EQ(item, nullptr);
    const struct {
        const char16_t* Type;
        const char16_t* Command;
    } types[] = {{u"NuvoPlayerV", u"--batch view_playing"}, {u"NUVOPLAYERN", u"--batch view_now"},
                 {u"NuvoPlayerL", u"--batch view_library"}, {u"nuvoplayerf", u"--batch open_file"},
                 {u"NuvoPlayerU", u"--batch open_url"}};
    for (const auto& type : types) {
        // CreateItem releases its module before it returns, so the item has to stay usable without
        // the caller's module reference.
        menulink::Item* made = CreateItem(type.Type);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(std::u16string(made->Command), type.Command);
        made->Ops->Release(made);
    }
    // Reaching 0 also shows that the items made from this module left no reference behind.
    EXPECT_EQ(module->Ops->Release(module), 0u);
}

// After registration the registry holds exactly the menu's keys and values; after removal only
// the kept keys.
TEST_F(MenulinkLibrary, RegistrationWritesTheMenuAndRemovalLeavesTheKeptKeys) {
    // Taken before anything is registered, so that lines already there can be subtracted from the
    // later dump.
    const std::vector<std::string> before = Dump(host::HKEY_LOCAL_MACHINE, u"Software");
    EXPECT_EQ(IsRegistered(u"NuvoPlayer"), 0);
    EXPECT_EQ(Register(u"NuvoPlayer", 1), 0);
    EXPECT_EQ(IsRegistered(u"NuvoPlayer"), 1);
    EXPECT_EQ(IsRegistered(u"OtherPlayer"), 0);
    const std::string module = host::Utf16ToUtf8(LibraryPath.c_str());
    const std::string m = "Software\\Menulink Software House\\Shared\\Menulink Menu";
    const std::string f = m + "\\1.0\\Multimedia\\NuvoPlayer";
    // The order matters, because the vectors are compared element by element: Dump lists a key,
    // then its values, then each subkey with everything below it.
    std::vector<std::string> expected = {
        "Software\\Menulink Software House",
        "Software\\Menulink Software House\\Shared",
        m,
        m + "\\1.0",
        m + "\\1.0\\Multimedia",
        f,
        f + ": Add = d 1",
        f + ": DrawType = s 'List'",
        f + ": ImagePath = s '" + module + ",-1000'",
        f + ": Index = d 0",
        f + ": Text = s 'NuvoPlayer'",
    };
    const char* items[][2] = {{"Library", "L"}, {"Now Playing", "N"}, {"Open File", "F"},
                              {"Open URL", "U"}, {"View", "V"}};
    // The menu position of each entry of items, which is itself in the order of the dump: View is
    // 0, Now Playing 1 and Library 2. The number in ImagePath is one higher, so Library has Index
    // 2 and an ImagePath ending in ",-3".
    const int index[] = {2, 1, 3, 4, 0};
    for (int i = 0; i < 5; ++i) {
        const std::string k = f + "\\" + items[i][0];
        const std::string n = std::to_string(index[i]);
        expected.insert(expected.end(),
                        {k, k + ": ImagePath = s '" + module + ",-" + std::to_string(index[i] + 1) + "'",
                         k + ": Inactive = d 0", k + ": Index = d " + n,
                         k + ": Text = s '" + items[i][0] + "'",
                         k + ": Type = s 'NuvoPlayer" + items[i][1] + "|NuvoPlayer'"});
    }
    expected.insert(expected.end(),
                    {m + "\\Customize", m + "\\Customize\\Multimedia",
                     m + "\\Customize\\Multimedia\\NuvoPlayer",
                     m + "\\Customize\\Multimedia\\NuvoPlayer: Inactive = d 0", m + "\\Modules",
                     m + "\\Modules: NuvoPlayer = s '" + module + "'"});
    EXPECT_EQ(Dump(host::HKEY_LOCAL_MACHINE, kMenu), expected);
    std::vector<std::string> added = Dump(host::HKEY_LOCAL_MACHINE, u"Software");
    // The dump of kMenu cannot show writes elsewhere. Dropping the old lines leaves what
    // registration added anywhere under Software, and a value changed in another key would remain
    // too because its line differs.
    std::erase_if(added, [&](const std::string& line) {
        return std::find(before.begin(), before.end(), line) != before.end();
    });
    EXPECT_EQ(added, expected) << "nothing else under Software";

    // A second registration replaces the player's folder (ForceRemove) and keeps the rest.
    menulink_test::SetString(host::HKEY_LOCAL_MACHINE,
                             u"Software\\Menulink Software House\\Shared\\Menulink Menu\\1.0\\"
                             u"Multimedia\\NuvoPlayer\\Stale",
                             u"Text", u"old");
    EXPECT_EQ(Register(u"NuvoPlayer", 1), 0);
    // Equality with the first dump shows that Stale is gone and that registering twice adds
    // nothing.
    EXPECT_EQ(Dump(host::HKEY_LOCAL_MACHINE, kMenu), expected);

    EXPECT_EQ(Register(u"NuvoPlayer", 0), 0);
    EXPECT_EQ(IsRegistered(u"NuvoPlayer"), 0);
    // The kept keys hold no values: Modules loses its NuvoPlayer entry and Customize its whole
    // subtree, while Multimedia under 1.0 stays as an empty key.
    EXPECT_EQ(Dump(host::HKEY_LOCAL_MACHINE, kMenu),
              (std::vector<std::string>{"Software\\Menulink Software House",
                                        "Software\\Menulink Software House\\Shared", m,
                                        m + "\\1.0", m + "\\1.0\\Multimedia", m + "\\Customize",
                                        m + "\\Modules"}));
}

// Without a running player an item starts "player" from the registered module's folder with
// its command as arguments, and still answers E_FAIL.
TEST_F(MenulinkLibrary, RunWithoutAPlayerStartsItFromTheRegisteredFolder) {
    ASSERT_EQ(Register(u"NuvoPlayer", 1), 0);
    EXPECT_EQ(Run(u"NuvoPlayerV"), host::E_FAIL);
    // The started process writes its record in its own time, so StandinRuns polls for it. The tab
    // shows that the command arrived as two separate arguments.
    EXPECT_EQ(StandinRuns(1), (std::vector<std::string>{"--batch\tview_playing"}));
    EXPECT_EQ(Run(u"nuvoplayerl"), host::E_FAIL);
    // The record grows over the test, so the second wait is for two runs and the first line is
    // expected again.
    EXPECT_EQ(StandinRuns(2),
              (std::vector<std::string>{"--batch\tview_playing", "--batch\tview_library"}));
}

// The command goes only when the module list names this very file, in full.
TEST_F(MenulinkLibrary, RunWhenTheModuleListNamesAnotherFileSendsNothing) {
    const std::string folder = menulink_test::ProgramFolder();
    // Another folder, another letter case, one character too many, one too few and an empty value;
    // a comparison that ignored case or looked at only part of the path would let one through.
    const std::u16string others[] = {
        host::Utf8ToUtf16(folder + "/other/menulink.so"),
        host::Utf8ToUtf16(folder + "/MENULINK.SO"),
        LibraryPath + u"x",
        LibraryPath.substr(0, LibraryPath.size() - 1),
        u"",
    };
    for (const std::u16string& other : others) {
        // Writes the Modules value directly, without Register, so that only the listed path
        // varies.
        menulink_test::SetString(host::HKEY_LOCAL_MACHINE, menulink::MODULES_KEY, u"NuvoPlayer",
                                 other);
        EXPECT_EQ(Run(u"NuvoPlayerV"), host::E_FAIL);
    }
    // Removal has to succeed although Register was never called with 1 here, and it takes away the
    // value written by the loop.
    EXPECT_EQ(Register(u"NuvoPlayer", 0), 0);
    EXPECT_EQ(Run(u"NuvoPlayerV"), host::E_FAIL) << "no module listed";
    // Asking for one run makes the call wait the full 300 ms, which gives a wrongly started
    // process time to leave its line.
    EXPECT_EQ(StandinRuns(1, 300ms), std::vector<std::string>{}) << "nothing was started";
}

// The player's shell-menu node registers, removes and reads back through the real library.
TEST_F(MenulinkLibrary, TheShellMenuNodeWorksThroughTheLibrary) {
    NodeTestContext node;
    ASSERT_EQ(node.Result, 0);
    const std::u16string product = u"NuvoPlayer";
    // The size is in bytes and includes the closing zero: (10 + 1) * 2 = 22.
    ASSERT_EQ(NodeSet(node.Self(), PLAT_PROJNAME, product.c_str(), (product.size() + 1) * 2), 0);
    node.Register(MNLRClassTable);
    Node* shell = NodeCreate(CLASS_MNLR);
    ASSERT_NE(shell, nullptr);
    const auto registered = [&] {
        // Starts at -1 so that a read which writes nothing cannot pass for 0 or 1.
        int value = -1;
        EXPECT_EQ(NodeGet(shell, MNLR_REGISTERED, &value, sizeof(value)), 0);
        return value;
    };
    EXPECT_EQ(registered(), 0);
    int on = 1;
    EXPECT_EQ(NodeSet(shell, MNLR_REGISTERED, &on, sizeof(on)), 0);
    EXPECT_EQ(registered(), 1);
    // Reads the registry past the node, since a node that merely remembered the flag would also
    // report 1.
    EXPECT_EQ(menulink_test::GetString(host::HKEY_LOCAL_MACHINE, menulink::MODULES_KEY,
                                       u"NuvoPlayer"),
              LibraryPath);
    int off = 0;
    EXPECT_EQ(NodeSet(shell, MNLR_REGISTERED, &off, sizeof(off)), 0);
    EXPECT_EQ(registered(), 0);
    // Dump gives at least the key's own path for a key that exists, so an empty result means the
    // key is gone.
    EXPECT_TRUE(Dump(host::HKEY_LOCAL_MACHINE, u"Software\\Menulink Software House\\Shared\\"
                                               u"Menulink Menu\\1.0\\Multimedia\\NuvoPlayer")
                    .empty());
    NodeDelete(shell);
}

// A running player in another process, showing its modal URL dialog: an item's command reaches
// its application window (the player logs the command lines it takes); a text above the
// 64 KiB that a hand-over may carry is refused.
class MenulinkWithPlayer : public app_test::PlayerProcess {
protected:
    void SetUp() override {
        PlayerProcess::SetUp();
        // A skip in the base SetUp only leaves that function, so it has to be checked before the
        // rest is prepared.
        if (IsSkipped())
            return;
        Harness = app_test::MakeTempFolder("nuvo_menulink_config");
        ASSERT_FALSE(Harness.empty());
        // The old values are saved before the first setenv, or TearDown would restore the test's
        // own folders.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
            const char* value = getenv(name);
            Saved.push_back({name, value ? value : "", value != nullptr});
        }
        setenv("XDG_CONFIG_HOME", Harness.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
    }
    // Also works after a skipped or failed SetUp: Saved and Harness are then empty, so no variable
    // is touched and no folder removed.
    void TearDown() override {
        for (const auto& saved : Saved) {
            if (saved.Had)
                setenv(saved.Name, saved.Value.c_str(), 1);
            else
                unsetenv(saved.Name);
        }
        std::error_code ignored;
        if (!Harness.empty())
            std::filesystem::remove_all(Harness, ignored);
        PlayerProcess::TearDown();
    }

    struct SavedVariable {
        const char* Name;
        std::string Value;
        // Tells an unset variable from one set to empty text; the first must be unset again, not
        // set to "".
        bool Had;
    };
    std::vector<SavedVariable> Saved;
    std::string Harness;
};

TEST_F(MenulinkWithPlayer, RunHandsTheCommandToTheRealPlayerUnderItsModalDialog) {
    UseSettings("<DESK Skin=\"" NUVO_APP_HANDOVER_SKIN "\"/>");
    const std::string log = Config + "/debug.log";
    Environment = {{"NUVO_DEBUG_LOG", log}};
    // The open_url command makes the player show its dialog from the start, so the later commands
    // arrive while it is up.
    const pid_t player = Spawn({"--batch", "open_url"});
    ASSERT_TRUE(WaitForWindow(30s));
    // A window alone is not enough: the test goes on only once the log mentions the main window.
    ASSERT_TRUE(WaitUntil([&] { return test_support::FileText(log).find("window main: mode ") !=
                                       std::string::npos; },
                          30s));

    host::HMODULE library = host::LoadLibraryW(u"menulink.dll");
    ASSERT_NE(library, nullptr);
    auto registerMenu = reinterpret_cast<MenulinkRegisterFunction>(
        host::GetProcAddressW(library, u"MenulinkRegister"));
    auto getModule = reinterpret_cast<MenulinkGetModuleFunction>(
        host::GetProcAddressW(library, u"MenulinkMenu_GetModule"));
    ASSERT_NE(registerMenu, nullptr);
    ASSERT_NE(getModule, nullptr);
    // Needed before Run, which sends nothing unless the Modules key names this library file.
    EXPECT_EQ(registerMenu(u"NuvoPlayer", 1), 0);
    menulink::Module* module = nullptr;
    ASSERT_EQ(getModule(&module), host::S_OK);
    void* out = nullptr;
    ASSERT_EQ(module->Ops->CreateItem(module, u"NuvoPlayerN", nullptr, &menulink::IID_MenulinkItem,
                                      &out),
              host::S_OK);
    auto* item = static_cast<menulink::Item*>(out);
    // S_OK means that a running player took the command; the tests without one get E_FAIL from the
    // same call.
    EXPECT_EQ(item->Ops->Run(item), host::S_OK);
    EXPECT_TRUE(WaitUntil([&] { return test_support::FileText(log).find(
                                           "command line: --batch view_now\n") !=
                                       std::string::npos; },
                          10s))
        << test_support::FileText(log);

    // Above the hand-over's 64 KiB: refused, and the player sees nothing of it.
    const std::u16string path =
        host::Utf8ToUtf16(menulink_test::ProgramFolder() + "/menulink.so");
    // The limit counts bytes, not characters: 8 + 40000 UTF-16 units are 80016 bytes, above 65536,
    // though the number of characters is below it.
    EXPECT_EQ(menulink::PlayerSendCommand(u"--batch " + std::u16string(40000, u'x'), path),
              host::E_FAIL);
    // The same path is accepted with a short text, so the refusal above came from the size.
    // Waiting for this later command also gives the search for "xxxx" its meaning, as the player
    // has by then handled something sent after the refused text.
    EXPECT_EQ(menulink::PlayerSendCommand(u"--batch view_library", path), host::S_OK);
    EXPECT_TRUE(WaitUntil([&] { return test_support::FileText(log).find(
                                           "command line: --batch view_library\n") !=
                                       std::string::npos; },
                          10s));
    EXPECT_EQ(test_support::FileText(log).find("xxxx"), std::string::npos);

    // The item and the module are released before FreeLibrary, because their Ops functions live in
    // the library.
    item->Ops->Release(item);
    module->Ops->Release(module);
    EXPECT_EQ(registerMenu(u"NuvoPlayer", 0), 0);
    host::FreeLibrary(library);
    // Here -1 is the answer for a process that has not ended within the 100 ms.
    EXPECT_EQ(WaitExit(player, 100ms), -1) << "the player runs on";
    ExpectCleanEnd(player);
}

}  // namespace
