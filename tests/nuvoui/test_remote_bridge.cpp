// The remote-control bridge against a temporary registry and Windows folder: WidAud off does
// nothing; media-player skin values whose files parse are kept and the others point at the
// generated skin; taps on its buttons become media keys; file requests go to the system's
// player program; background plug-ins follow WMPUI and drive the player through the controls.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "host/device/registry.h"
#include "host/device/shell_folders.h"
#include "host/os/time.h"
#include "host/window/input.h"
#include "nuvoui/remote_bridge.h"
#include "platform/advanced.h"
#include "platform/folders.h"
#include "platform/platform_init.h"
#include "platform/stream.h"
#include "tests/framework/node_test_context.h"
#include "tests/host/config_home_fixture.h"

namespace {

// The two switches of the advanced settings, and their change notification.
struct FakeAdvanced {
    Node Base;
    int WidAud;
    int WmpUi;
};
// Only ADVP_WMPUI is tied to this handler in the table below, so writing that switch raises
// ADVP_CHANGED at once, while writing ADVP_WIDAUD just stores the value. That is why the tests set
// WidAud before they call RemoteBridgeStart.
int FakeAdvancedChanged(Node* node) {
    NodeNotify(node, ADVP_CHANGED);
    return 0;
}
const NodeMeta kFakeAdvanced[] = {
    NM_CLASS(CLASS_ADVP),
    NM_SIZE(sizeof(FakeAdvanced)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PARAM(ADVP_CHANGED, TYPE_EVENT),
    NM_PARAM(ADVP_WIDAUD, TYPE_BOOL),
    NM_STORE(ADVP_WIDAUD, TYPE_BOOL, FakeAdvanced, WidAud),
    NM_PARAM(ADVP_WMPUI, TYPE_BOOL),
    NM_STORE(ADVP_WMPUI, TYPE_BOOL, FakeAdvanced, WmpUi),
    NM_ONCHANGE(ADVP_WMPUI, FakeAdvancedChanged),
    NM_END(CLASS_NODE),
};

// Both helpers convert unit by unit with no decoding, so they hold for ASCII text alone; keep the
// paths and names used in these tests plain.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A window whose messages stay in the queue for the test to read.
host::LRESULT QueueWindowProc(host::HWND w, host::UINT m, host::WPARAM wp, host::LPARAM lp) {
    // Nothing in the tests dispatches the queue, so posted messages stay there for TargetMessages.
    // A message sent directly would arrive here instead and would not be seen.
    return host::DefWindowProcW(w, m, wp, lp);
}

struct Posted {
    host::UINT Message;
    host::WPARAM WParam;
    host::LPARAM LParam;
    // Lets EXPECT_EQ compare whole vectors, so the order and the number of messages are checked
    // along with their fields.
    bool operator==(const Posted&) const = default;
};

constexpr const char16_t* kParameters = u"Software\\Microsoft\\Windows Media Player\\Parameters";
constexpr const char16_t* kSkins = u"Software\\Microsoft\\MediaPlayer\\Skins";
constexpr const char16_t* kPlugins = u"SOFTWARE\\Microsoft\\MediaPlayer\\UIPlugins";

struct RemoteBridgeTest : host::ConfigHome {
    void SetUp() override {
        // gtest calls just the most derived SetUp, so the base one must be called here, before the
        // registry and folders are used.
        host::ConfigHome::SetUp();
        g_Platform.SHGetSpecialFolderPath = host::SHGetSpecialFolderPath;
        t = std::make_unique<NodeTestContext>();
        StreamRegisterTables(t->Self());
        // The size is in bytes and includes the terminator: 11 units of two bytes, 22 in all.
        NodeSet(t->Self(), PLAT_PROJNAME, u"NuvoPlayer", sizeof(u"NuvoPlayer"));
        t->Register(kFakeAdvanced);
        advanced = NodeCreate(CLASS_ADVP);
        t->Ctx->Advanced = advanced;
        WChar folder[host::MAX_PATH] = {};
        FolderMakeWindowsPath(folder, std::size(folder), u"");
        windows = Narrow(folder);
        // InWindows adds its own slash and the tests compare paths as text, so a slash left here
        // would double up and make equal paths differ.
        while (!windows.empty() && windows.back() == '/')
            windows.pop_back();
        std::filesystem::create_directories(windows);
        const host::WNDCLASSW cls{QueueWindowProc, u"BridgeTestTarget"};
        host::RegisterClassW(&cls);
        target = host::CreateWindowW(u"BridgeTestTarget", 0, nullptr, nullptr);
    }
    void TearDown() override {
        // The plug-ins are detached while the context and the target window still exist, since
        // both are handed to the bridge as bare pointers.
        WmpPluginsDetach(t->Ctx);
        RemoteBridgeDestroyWindow();
        RemoteBridgeSetTarget(nullptr);
        RemoteBridgeSetControlsTarget(nullptr);
        // The window goes before its class, because a window class cannot be unregistered while
        // one of its windows exists.
        host::DestroyWindow(target);
        host::UnregisterClassW(u"BridgeTestTarget", nullptr);
        host::UnregisterClassW(WMP_WINDOW_CLASS, nullptr);
        // The context holds a bare pointer to the settings node, so it is cleared before the
        // context is torn down.
        t->Ctx->Advanced = nullptr;
        t.reset();
        g_Platform.SHGetSpecialFolderPath = nullptr;
        host::ConfigHome::TearDown();
    }

    void Switch(int id, int on) { NodeSetInt(advanced, id, on); }
    std::string InWindows(const std::string& name) const { return windows + "/" + name; }
    std::string Generated() const { return InWindows("widcommaudio.skn"); }

    // An ASSERT in a helper leaves the helper and not the test, so after a failure here the
    // calling test still runs on.
    static void SetText(const char16_t* path, const char16_t* name, const std::string& value) {
        host::HKEY key = nullptr;
        ASSERT_EQ(host::RegCreateKeyExW(host::HKEY_LOCAL_MACHINE, path, 0, host::KEY_ALL_ACCESS, &key, nullptr), 0);
        const std::u16string wide = Wide(value);
        // The registry counts bytes with the terminator: "gone.skn" has 8 characters and is stored
        // as (8 + 1) * 2 = 18 bytes.
        host::RegSetValueExW(key, name, host::REG_SZ, wide.c_str(), host::DWORD((wide.size() + 1) * 2));
        host::RegCloseKey(key);
    }
    static void SetDword(const char16_t* path, const char16_t* name, host::DWORD value) {
        host::HKEY key = nullptr;
        ASSERT_EQ(host::RegCreateKeyExW(host::HKEY_LOCAL_MACHINE, path, 0, host::KEY_ALL_ACCESS, &key, nullptr), 0);
        host::RegSetValueExW(key, name, host::REG_DWORD, &value, sizeof(value));
        host::RegCloseKey(key);
    }
    // The value's text, or "(none)".
    static std::string Text(const char16_t* path, const char16_t* name) {
        // A missing key or value gives "(none)" and a value that is present but empty gives "", so
        // a test can tell a cleared value from one that was never written.
        host::HKEY key = nullptr;
        if (host::RegOpenKeyExW(host::HKEY_LOCAL_MACHINE, path, 0, host::KEY_READ, &key) != 0)
            return "(none)";
        char16_t value[600] = {};
        // Two bytes are held back from the zeroed buffer, so the last unit stays zero and the text
        // ends even if the stored value has no terminator.
        host::DWORD size = sizeof(value) - 2;
        const host::LONG r = host::RegQueryValueExW(key, name, nullptr, value, &size);
        host::RegCloseKey(key);
        return r == 0 ? Narrow(value) : "(none)";
    }
    static void WriteFile(const std::string& path, const std::string& text) {
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the bridge can look for it. Existing content is replaced.
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string ReadFile(const std::string& path) {
        // Binary mode keeps each "\r\n" as it is, which the exact comparison with kGeneratedSkin
        // needs. A file that cannot be opened reads as "".
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // What waits in the target's queue.
    std::vector<Posted> TargetMessages() {
        std::vector<Posted> out;
        host::MSG msg;
        // This empties the whole queue of the thread and drops messages for other windows. Tests
        // also call it just to discard what came before the step they check.
        while (host::PeekMessageW(&msg, host::PM_REMOVE))
            if (msg.hwnd == target)
                out.push_back({msg.message, msg.wParam, msg.lParam});
        return out;
    }
    // Packs x into the low word and y into the high word, as mouse messages do: (216, 100) becomes
    // 216 + 100 * 65536 = 6553816. Neither value is masked, so x must lie between 0 and 65535 or
    // it would spill into y.
    static host::LPARAM Point(int x, int y) { return host::LPARAM(uint32_t(x) | (uint32_t(y) << 16)); }

    std::unique_ptr<NodeTestContext> t;
    Node* advanced = nullptr;
    std::string windows;
    host::HWND target = nullptr;
};

// The exact text expected on disk, line ends included. Width and height are 0, so the point of a
// button is its x,y itself; PlayPause and PlayPauseStop share 200,100.
constexpr char kGeneratedSkin[] =
    " PlayPause      NA 200,100,0,0\r\n"
    " PlayPauseStop  NA 200,100,0,0\r\n"
    " Next           NA 216,100,0,0\r\n"
    " Prev           NA 232,100,0,0\r\n"
    " Play           NA 248,100,0,0\r\n"
    " Pause          NA 264,100,0,0\r\n"
    " Stop           NA 280,100,0,0\r\n";

TEST_F(RemoteBridgeTest, WidAudOffRegistersNoClassAndTouchesNoValue) {
    SetText(kParameters, u"DefaultPortraitSkin", "/nowhere.skn");
    // Taken after the value is set, so the later comparison covers every change the bridge might
    // make to the registry, not just this one value.
    const std::string before = ReadRegistryFile();
    Switch(ADVP_WIDAUD, 0);
    RemoteBridgeStart(t->Ctx);
    // Setting a target can also make the hidden window, so this path has to respect the switch as
    // well as RemoteBridgeStart.
    RemoteBridgeSetTarget(target);
    EXPECT_EQ(RemoteBridgeWindow(), nullptr);
    EXPECT_EQ(ReadRegistryFile(), before);
    EXPECT_FALSE(std::filesystem::exists(Generated()));
    // Unregistering serves as the probe: it fails with this error when the class was never
    // registered.
    EXPECT_FALSE(host::UnregisterClassW(WMP_WINDOW_CLASS, nullptr));
    EXPECT_EQ(host::GetLastError(), host::ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(RemoteBridgeTest, AParsingSkinIsKeptAndTheOthersGetTheGeneratedSkinWrittenOnce) {
    const std::string own = InWindows("own.skn");
    // Lower case, extra spaces and a line that names no button are all accepted; one usable button
    // line is enough for the skin to be kept.
    WriteFile(own, "  next  x 10,20,4,7\nnothing here\n");
    SetText(kParameters, u"DefaultPortraitSkin", own);
    SetText(kParameters, u"DefaultLandscapeSkin", InWindows("missing.skn"));
    // SkinDir and SkinFile together name one skin. As that file is missing, SkinDir receives the
    // full path of the generated skin and SkinFile is emptied, so that joining the two still gives
    // a valid path.
    SetText(kParameters, u"SkinDir", windows + "/");
    SetText(kParameters, u"SkinFile", "gone.skn");
    Switch(ADVP_WIDAUD, 1);
    RemoteBridgeStart(t->Ctx);
    EXPECT_EQ(Text(kParameters, u"DefaultPortraitSkin"), own);
    for (const char16_t* name : {u"DefaultLandscapeSkin", u"DefaultSquareSkin", u"SkinDir"})
        EXPECT_EQ(Text(kParameters, name), Generated()) << Narrow(name);
    EXPECT_EQ(Text(kParameters, u"SkinFile"), "");
    EXPECT_EQ(ReadFile(Generated()), kGeneratedSkin);
    // The own skin's button, then the generated skin's six (PlayPauseStop needs the headset
    // library) for each of the three values that read it.
    const WmpSkinButtons& buttons = WmpSkinGetButtons();
    ASSERT_EQ(buttons.Count, 19u);
    // The stored point is the middle of the button, with halves rounded down: x = 10 + 4 / 2 = 12
    // and y = 20 + 7 / 2 = 23.
    EXPECT_EQ(buttons.Entries[0].Point, 12u | (23u << 16));
    EXPECT_EQ(buttons.Entries[0].Key, uint32_t(WMP_KEY_NEXT));
    // Entry 0 is the button of the own skin and entry 1 is PlayPause at 200, so entry 2 is Next at
    // 216, the PlayPauseStop line having been skipped.
    EXPECT_EQ(buttons.Entries[2].Point, 216u | (100u << 16));
    EXPECT_EQ(buttons.Entries[2].Key, uint32_t(WMP_KEY_NEXT));
    // Written once a run: a change made meanwhile stays.
    WriteFile(Generated(), "changed");
    // Pointing a value at a missing file makes the second start need the generated skin again;
    // without that, the unchanged file would prove little.
    SetText(kParameters, u"DefaultSquareSkin", InWindows("missing.skn"));
    RemoteBridgeStart(t->Ctx);
    EXPECT_EQ(ReadFile(Generated()), "changed");
}

TEST_F(RemoteBridgeTest, ValuesAreReadWithinTheirCapAndLongerOnesAreReplaced) {
    // 259 characters and the terminator fill the 520 bytes exactly; one more does not fit.
    const std::string stem = InWindows("");
    // The padding brings the whole path to 259 characters: with a stem of 40 it is 259 - 40 - 4 =
    // 215 letters. The subtraction is unsigned, so the stem may be at most 255 long.
    const std::string fits = stem + std::string(259 - stem.size() - 4, 'a') + ".skn";
    ASSERT_EQ(fits.size(), 259u);
    WriteFile(fits, "Stop NA 1,1,0,0\n");
    const std::string tooLong = stem + std::string(260 - stem.size() - 4, 'b') + ".skn";
    // This file exists and parses too, so the length of its path is the one thing that can get the
    // value replaced.
    WriteFile(tooLong, "Stop NA 1,1,0,0\n");
    SetText(kParameters, u"DefaultPortraitSkin", fits);
    SetText(kParameters, u"DefaultLandscapeSkin", tooLong);
    Switch(ADVP_WIDAUD, 1);
    RemoteBridgeStart(t->Ctx);
    EXPECT_EQ(Text(kParameters, u"DefaultPortraitSkin"), fits);
    EXPECT_EQ(Text(kParameters, u"DefaultLandscapeSkin"), Generated());
}

TEST_F(RemoteBridgeTest, TheHeadsetLibraryDatedAfter2005ChoosesTheSkinsKey) {
    struct Row {
        int Year;
        bool SkinsKey;
    };
    for (const Row row : {Row{2004, false}, Row{2006, true}}) {
        SCOPED_TRACE(row.Year);
        const std::string library = InWindows("BtCeAvIf.dll");
        WriteFile(library, "");
        struct tm when{};
        when.tm_year = row.Year - 1900;
        // Months count from 0, so this is 1 June. A date in the middle of the year stays in that
        // year in whatever time zone it is read.
        when.tm_mon = 5;
        when.tm_mday = 1;
        const time_t stamp = timegm(&when);
        const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, library.c_str(), times, 0), 0);
        // Set in both rounds: with the older library the bridge must leave this key alone and work
        // on the Parameters key.
        SetText(kSkins, u"DefaultPortraitSkin", InWindows("missing.skn"));
        Switch(ADVP_WIDAUD, 1);
        RemoteBridgeStart(t->Ctx);
        EXPECT_EQ(Text(kSkins, u"DefaultPortraitSkin") == Generated(), row.SkinsKey);
        EXPECT_EQ(Text(kParameters, u"DefaultPortraitSkin") == Generated(), !row.SkinsKey);
        // With the headset, "PlayPauseStop" is a button of its own; else its line is skipped.
        const WmpSkinButtons& buttons = WmpSkinGetButtons();
        // Four skins of six buttons would make 24 and three of seven would make 21; both go past
        // the limit, so the count stops at it.
        ASSERT_EQ(buttons.Count, WMP_MAX_BUTTONS) << "the buttons of four (three) skins, capped";
        // The second entry shows whether the PlayPauseStop line was read: with the headset it is
        // that button at 200, without it Next at 216 moves up.
        EXPECT_EQ(buttons.Entries[1].Point, row.SkinsKey ? 200u | (100u << 16) : 216u | (100u << 16));
        // Removes the generated path written in the 2004 round; left in place, it would make the
        // 2006 round look as if the bridge had written to the wrong key.
        host::RegDeleteKeyW(host::HKEY_LOCAL_MACHINE, kParameters);
    }
}

TEST_F(RemoteBridgeTest, ATapOnAButtonSendsItsKeyDownAndTheReleaseUp) {
    Switch(ADVP_WIDAUD, 1);
    RemoteBridgeStart(t->Ctx);
    host::HWND hidden = RemoteBridgeWindow();
    ASSERT_NE(hidden, nullptr);
    // Another program finds the player by this class and title, so the hidden window must be
    // reachable through the same lookup.
    EXPECT_EQ(host::FindWindowW(WMP_WINDOW_CLASS, WMP_WINDOW_TITLE), hidden);
    EXPECT_FALSE(host::IsWindowVisible(hidden));
    EXPECT_TRUE(host::GetWindowLongW(hidden, host::GWL_STYLE) & host::WS_POPUP);
    RemoteBridgeSetTarget(target);
    EXPECT_EQ(RemoteBridgeWindow(), hidden) << "the window found first stays";
    // Clears anything posted while the windows were set up, so that the comparison below sees the
    // taps alone.
    TargetMessages();
    host::SendMessageW(hidden, host::WM_LBUTTONDOWN, 1, Point(216, 100));
    host::SendMessageW(hidden, host::WM_LBUTTONUP, 0, Point(216, 100));
    // One pixel beside the button matches nothing, so this press must add no message to the
    // expected pair.
    host::SendMessageW(hidden, host::WM_LBUTTONDOWN, 1, Point(217, 100));
    // The release carries bit 31 in its LParam, the bit that marks a key going up in WM_KEYUP.
    EXPECT_EQ(TargetMessages(), (std::vector<Posted>{{host::WM_KEYDOWN, WMP_KEY_NEXT, 0},
                                                      {host::WM_KEYUP, WMP_KEY_NEXT, host::LPARAM(0x80000000u)}}));
}

TEST_F(RemoteBridgeTest, AFileRequestStartsTheSystemsPlayerOnlyWhenItsProgramExists) {
    // Static, so that the lambda without captures can read it; the test moves time on by adding to
    // it and never waits for the handover period.
    static host::DWORD now = 5000;
    host::SetTickSource([] { return now; });
    Switch(ADVP_WIDAUD, 1);
    RemoteBridgeStart(t->Ctx);
    const std::u16string request = u"\\My Documents\\song one.wma";
    // The length is in bytes and leaves out the terminator: 26 characters make 52 bytes.
    const host::COPYDATASTRUCT data{0, host::DWORD(request.size() * 2), request.data()};
    const std::string record = InWindows("argv.txt");
    // No program: the window goes, nothing starts.
    EXPECT_EQ(host::SendMessageW(RemoteBridgeWindow(), host::WM_COPYDATA, 0, host::LPARAM(&data)), 1);
    EXPECT_EQ(RemoteBridgeWindow(), nullptr);
    now += 50;
    EXPECT_EQ(RemoteBridgeRecentHandover(), 1);
    now += 50;
    EXPECT_EQ(RemoteBridgeRecentHandover(), 0);
    // The next focus of the main window makes it again.
    RemoteBridgeSetTarget(target);
    ASSERT_NE(RemoteBridgeWindow(), nullptr);
    // "wmplayer.exe" is the program file "wmplayer" here.
    const std::string program = InWindows("wmplayer");
    // The script writes one bracketed line per argument to a ".part" file and then renames it. The
    // wait below looks for the final name, so it cannot read a half-written record.
    WriteFile(program, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"" + record + ".part\"\nmv \"" +
                           record + ".part\" \"" + record + "\"\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    EXPECT_EQ(host::SendMessageW(RemoteBridgeWindow(), host::WM_COPYDATA, 0, host::LPARAM(&data)), 1);
    // The player runs as a separate process, so the test polls for up to 1000 * 10 ms, about ten
    // seconds, before the comparison fails.
    for (int i = 0; i < 1000 && !std::filesystem::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The request is split at its spaces: two spaces give three arguments, and the backslashes
    // pass through unchanged.
    EXPECT_EQ(ReadFile(record), "[\\My]\n[Documents\\song]\n[one.wma]\n");
    host::SetTickSource(nullptr);
}

// A media-player plug-in: counts its references and keeps the core it is given.
struct FakePlugin {
    // Must stay the first member: callers hold a pointer to the interface and reach the functions
    // through the first field, and AsFake casts that pointer back.
    const IWMPPluginUIVtbl* Vtbl;
    int References;
    // Held without a reference of its own, so it merely shows what the last SetCore call passed.
    IWMPCore* Core;
    int SetCoreCalls;
};
FakePlugin* AsFake(IWMPPluginUI* p) { return reinterpret_cast<FakePlugin*>(p); }
// Answers for its own interface and IUnknown and adds the reference that the caller then owns; for
// other ids it leaves the output untouched.
host::HRESULT FpQuery(IWMPPluginUI* self, host::REFIID iid, void** out) {
    if (!host::IsEqualGUID(*iid, IID_IWMPPluginUI) && !host::IsEqualGUID(*iid, host::IID_IUnknown))
        return host::E_NOINTERFACE;
    ++AsFake(self)->References;
    *out = self;
    return host::S_OK;
}
host::ULONG FpAddRef(IWMPPluginUI* self) { return ++AsFake(self)->References; }
// Reaching 0 frees nothing, because the plug-in is part of its factory; the test can therefore
// still read the count after the unload.
host::ULONG FpRelease(IWMPPluginUI* self) { return --AsFake(self)->References; }
host::HRESULT FpSetCore(IWMPPluginUI* self, IWMPCore* core) {
    AsFake(self)->Core = core;
    ++AsFake(self)->SetCoreCalls;
    return host::S_OK;
}
IWMPPluginUIVtbl MakeFakePluginVtbl() {
    // Slots not filled in below stay null, so the bridge can use just these four functions of the
    // plug-in; a call to another would go through a null pointer.
    IWMPPluginUIVtbl v{};
    v.QueryInterface = FpQuery;
    v.AddRef = FpAddRef;
    v.Release = FpRelease;
    v.SetCore = FpSetCore;
    return v;
}
const IWMPPluginUIVtbl kFakePluginVtbl = MakeFakePluginVtbl();

// One factory per class id, handing out its one plug-in.
struct FakeFactory {
    // First for the same reason as in FakePlugin, since AsFactory casts the interface pointer
    // back.
    const host::IClassFactoryVtbl* Vtbl;
    FakePlugin Plugin;
    int Created;
};
FakeFactory* AsFactory(host::IClassFactory* f) { return reinterpret_cast<FakeFactory*>(f); }
host::HRESULT FfQuery(host::IClassFactory* self, host::REFIID, void** out) {
    *out = self;
    return host::S_OK;
}
// The factories belong to the test's vector, so their references are not counted and a fixed 1 is
// returned.
host::ULONG FfAddRef(host::IClassFactory*) { return 1; }
host::ULONG FfRelease(host::IClassFactory*) { return 1; }
// Counts each request, even one that FpQuery then refuses. A successful one leaves the plug-in
// with one reference, which the bridge has to release.
host::HRESULT FfCreate(host::IClassFactory* self, host::IUnknown*, host::REFIID iid, void** out) {
    ++AsFactory(self)->Created;
    auto* plugin = reinterpret_cast<IWMPPluginUI*>(&AsFactory(self)->Plugin);
    return FpQuery(plugin, iid, out);
}
host::HRESULT FfLock(host::IClassFactory*, host::BOOL) { return host::S_OK; }
const host::IClassFactoryVtbl kFakeFactoryVtbl = {FfQuery, FfAddRef, FfRelease, FfCreate, FfLock};

// Name is the registry subkey and Id the same class id in binary form. The two must agree, or the
// bridge would look for a class that was not registered.
struct PluginCase {
    const char16_t* Name;
    host::CLSID Id;
    host::DWORD Capabilities;
    bool Loaded;
};
// The third row has no capability bit that the loaded first row lacks, so its refusal must rest on
// its class id; the second row has one more low bit set.
const PluginCase kPluginCases[] = {
    {u"{6BB4AC5A-41E9-4B4C-9B93-1F1E2C3D4E01}", {0x6BB4AC5A, 0x41E9, 0x4B4C, {0x9B, 0x93, 0x1F, 0x1E, 0x2C, 0x3D, 0x4E, 0x01}}, 0x101, true},
    {u"{6BB4AC5A-41E9-4B4C-9B93-1F1E2C3D4E02}", {0x6BB4AC5A, 0x41E9, 0x4B4C, {0x9B, 0x93, 0x1F, 0x1E, 0x2C, 0x3D, 0x4E, 0x02}}, 3, false},
    {u"{01C5AB63-B9EE-4E1C-B14A-36CA3B648944}", {0x01C5AB63, 0xB9EE, 0x4E1C, {0xB1, 0x4A, 0x36, 0xCA, 0x3B, 0x64, 0x89, 0x44}}, 1, false},
};

TEST_F(RemoteBridgeTest, BackgroundPlugInsFollowWmpuiAndDriveTheControlsTarget) {
    // Sized once and never grown, because the registrations keep the address of each element.
    std::vector<FakeFactory> factories(std::size(kPluginCases));
    std::vector<host::DWORD> cookies;
    for (size_t i = 0; i < std::size(kPluginCases); ++i) {
        factories[i] = FakeFactory{&kFakeFactoryVtbl, {&kFakePluginVtbl, 0, nullptr, 0}, 0};
        host::DWORD cookie = 0;
        ASSERT_EQ(host::CoRegisterClassObject(&kPluginCases[i].Id, reinterpret_cast<host::IUnknown*>(&factories[i]),
                                              host::CLSCTX_INPROC_SERVER, host::REGCLS_MULTIPLEUSE, &cookie), 0);
        cookies.push_back(cookie);
        SetDword((std::u16string(kPlugins) + u"\\" + kPluginCases[i].Name).c_str(), u"Capabilities",
                 kPluginCases[i].Capabilities);
    }
    // A subkey whose name is not a class id has to be passed over, even with the capability value
    // of 1.
    SetDword((std::u16string(kPlugins) + u"\\NotAClassId").c_str(), u"Capabilities", 1);
    RemoteBridgeSetControlsTarget(target);
    WmpPluginsAttach(t->Ctx);
    Switch(ADVP_WMPUI, 1);
    EXPECT_EQ(WmpPluginsCount(), 0u) << "no main window yet";
    t->Ctx->MainWindow = target;
    // Storing the window in the context tells nobody; this event makes the bridge look again and
    // load the plug-ins.
    NodeNotify(t->Self(), PLAT_WINDOW_CHANGED);
    ASSERT_EQ(WmpPluginsCount(), 1u);
    for (size_t i = 0; i < std::size(kPluginCases); ++i) {
        SCOPED_TRACE(i);
        // For the refused rows Created stays 0, so they are turned down before an instance is
        // asked for.
        EXPECT_EQ(factories[i].Created, kPluginCases[i].Loaded ? 1 : 0);
        EXPECT_EQ(factories[i].Plugin.References, kPluginCases[i].Loaded ? 1 : 0);
    }
    FakePlugin& plugin = factories[0].Plugin;
    ASSERT_NE(plugin.Core, nullptr);
    IWMPCore* core = plugin.Core;
    void* asked = nullptr;
    // An interface the core does not offer is answered with exactly -1, not with E_NOINTERFACE.
    EXPECT_EQ(core->lpVtbl->QueryInterface(core, &IID_IWMPControls, &asked), host::HRESULT(-1));
    EXPECT_EQ(core->lpVtbl->QueryInterface(core, &IID_IWMPCore, &asked), host::S_OK);
    EXPECT_EQ(asked, core);
    EXPECT_EQ(core->lpVtbl->close(core), E_NOTIMPL);
    IWMPControls* controls = nullptr;
    ASSERT_EQ(core->lpVtbl->get_controls(core, &controls), host::S_OK);
    VARIANT_BOOL available = 0;
    // The name of the control is passed as null, and the answer is still that it is available.
    EXPECT_EQ(controls->lpVtbl->get_isAvailable(controls, nullptr, &available), host::S_OK);
    EXPECT_EQ(available, VARIANT_TRUE);
    TargetMessages();
    // Each call posts a full press, down and then up, unlike a tap on the skin, where the two
    // halves follow the mouse button.
    controls->lpVtbl->next(controls);
    controls->lpVtbl->fastReverse(controls);
    const host::LPARAM up = host::LPARAM(0x80000000u);
    EXPECT_EQ(TargetMessages(), (std::vector<Posted>{{host::WM_KEYDOWN, WMP_KEY_NEXT, 0},
                                                      {host::WM_KEYUP, WMP_KEY_NEXT, up},
                                                      {host::WM_KEYDOWN, WMP_KEY_REVERSE, 0},
                                                      {host::WM_KEYUP, WMP_KEY_REVERSE, up}}));
    // Switched off: unloaded at once.
    Switch(ADVP_WMPUI, 0);
    EXPECT_EQ(WmpPluginsCount(), 0u);
    EXPECT_EQ(plugin.Core, nullptr);
    // One call handed over the core at load and the second took it back with null, so the plug-in
    // is not left with a pointer to a core it no longer belongs to.
    EXPECT_EQ(plugin.SetCoreCalls, 2);
    EXPECT_EQ(plugin.References, 0);
    // The classes are revoked before the factories go out of scope, as the registrations hold bare
    // pointers to them.
    for (host::DWORD cookie : cookies)
        host::CoRevokeClassObject(cookie);
    t->Ctx->MainWindow = nullptr;
}

}  // namespace
