// instova.so in the installer's place: the four exports called with a temporary data folder
// (its registry and Windows folder), an install folder with the player's files and a chosen
// device profile; the program folder holds menulink.so and the stand-in "player".
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/device/device_profile.h"
#include "host/os/library.h"
#include "host/window/display.h"
#include "host/window/message_box.h"
#include "tests/menulink/menulink_harness.h"

namespace {

namespace fs = std::filesystem;
using menulink_test::GetString;
using menulink_test::SetString;
using namespace std::chrono_literals;

using InstallInit = int (*)(host::HWND, host::BOOL, host::BOOL, const char16_t*);
using InstallExit = int (*)(host::HWND, const char16_t*, host::WORD, host::WORD, host::WORD,
                            host::WORD, host::WORD);
using UninstallInit = int (*)(host::HWND, const char16_t*);
using UninstallExit = int (*)(host::HWND);

constexpr char kAtiMessage[] =
    "The installer adjusted the ATI IMAGEON video chip settings for better video playback. "
    "AFTER install please reset (warm boot) the device for changes to take effect! ";

class Installer : public menulink_test::MenulinkLibrary {
protected:
    void SetUp() override {
        MenulinkLibrary::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Setup = host::LoadLibraryW(u"instova.dll");
        ASSERT_NE(Setup, nullptr) << "instova.so is missing beside the test program";
        installInit = reinterpret_cast<InstallInit>(host::GetProcAddressW(Setup, u"Install_Init"));
        installExit = reinterpret_cast<InstallExit>(host::GetProcAddressW(Setup, u"Install_Exit"));
        uninstallInit =
            reinterpret_cast<UninstallInit>(host::GetProcAddressW(Setup, u"Uninstall_Init"));
        uninstallExit =
            reinterpret_cast<UninstallExit>(host::GetProcAddressW(Setup, u"Uninstall_Exit"));
        ASSERT_TRUE(installInit && installExit && uninstallInit && uninstallExit);
        Install = Root + "/install";
        fs::create_directories(Install);
        Install = fs::canonical(Install).string();
        fs::copy_file(menulink_test::ProgramFolder() + "/player", Install + "/player");
        for (const char* file : {"gx.dll", "ati3200.plg", "intel2700g.plg"})
            std::ofstream(Install + "/" + file) << "copy";
        Windows = DataFolder() + "/Windows";
        host::MessageBoxClearLog();
    }
    void TearDown() override {
        if (Setup)
            host::FreeLibrary(Setup);
        host::LibraryFailNextDeviceLoadForTest(nullptr);
        host::DisplayModelSetGxRecord(nullptr);
        host::DisplayModelReset();
        MenulinkLibrary::TearDown();
    }

    // The desktop profile with these lines added ("library=...", "escapes=...").
    void Profile(const std::string& lines) {
        host::DeviceProfile profile;
        ASSERT_EQ(host::DeviceProfileParse("base=desktop\n" + lines, &profile), 0) << lines;
        host::DeviceProfileSetForTest(&profile);
        host::DisplayModelReset();
    }
    int RunInstall() {
        const std::u16string folder = host::Utf8ToUtf16(Install);
        EXPECT_EQ(installInit(nullptr, host::TRUE, host::FALSE, folder.c_str()), 0);
        return installExit(nullptr, folder.c_str(), 0, 0, 0, 0, 0);
    }
    bool Has(const char* file) const { return fs::exists(Install + "/" + file); }
    std::vector<std::string> Boxes() const {
        std::vector<std::string> boxes;
        for (const auto& box : host::MessageBoxLog())
            boxes.push_back(host::Utf16ToUtf8(box.Caption.c_str()) + "|" + host::Utf16ToUtf8(box.Text.c_str()) +
                            "|" + std::to_string(box.Flags));
        return boxes;
    }
    std::u16string AtiSetting() {
        host::HKEY key = nullptr;
        if (host::RegOpenKeyExW(host::HKEY_LOCAL_MACHINE, u"System\\GDI\\Drivers\\ATI", 0,
                                host::KEY_READ, &key) != 0)
            return u"<no key>";
        host::DWORD value = 0;
        host::DWORD size = sizeof value;
        const bool found =
            host::RegQueryValueExW(key, u"DisableDeviceBitmap", nullptr, &value, &size) == 0;
        host::RegCloseKey(key);
        return found ? host::Utf8ToUtf16(std::to_string(value)) : u"<none>";
    }

    host::HMODULE Setup = nullptr;
    InstallInit installInit = nullptr;
    InstallExit installExit = nullptr;
    UninstallInit uninstallInit = nullptr;
    UninstallExit uninstallExit = nullptr;
    std::string Install;
    std::string Windows;
};

// A system copy of the display library in the Windows folder makes the private one go.
TEST_F(Installer, AWindowsFolderDisplayLibraryDeletesThePrivateCopy) {
    Profile("library=gx.dll: ?GXOpenDisplay@@YAHPAUHWND__@@K@Z\n");
    EXPECT_EQ(RunInstall(), 0);
    EXPECT_FALSE(Has("gx.dll"));
}

// Without the Windows folder's copy the private one stays only when the display answers the
// game-API record with a screen size.
TEST_F(Installer, APrivateDisplayLibraryStaysOnlyWhenTheDisplayServesIt) {
    host::GXDeviceInfo noSize{};
    noSize.Version = host::GX_INFO_VERSION;
    noSize.cxWidth = 0;
    noSize.cyHeight = 320;
    const struct {
        const char* Lines;
        bool FailWindowsCopy;
        const host::GXDeviceInfo* Record;
        bool Stays;
    } cases[] = {
        {"library=gx.dll: x\nescapes=gapi\n", true, nullptr, true},
        {"library=gx.dll: x\nescapes=gapi\n", true, &noSize, false},
        {"library=gx.dll: x\n", true, nullptr, false},      // the escape is not answered
        {"escapes=gapi\n", false, nullptr, false},          // the private copy does not load
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Lines);
        std::ofstream(Install + "/gx.dll") << "copy";
        Profile(c.Lines);
        host::DisplayModelSetGxRecord(c.Record);
        if (c.FailWindowsCopy)
            host::LibraryFailNextDeviceLoadForTest(u"gx.dll");
        EXPECT_EQ(RunInstall(), 0);
        EXPECT_EQ(Has("gx.dll"), c.Stays);
    }
}

// Without the ATI driver its plug-in goes and nothing else changes; without the 2700G driver
// its plug-in goes.
TEST_F(Installer, WithoutTheChipDriversTheirPluginsGoAndNothingIsShown) {
    Profile("");
    EXPECT_EQ(RunInstall(), 0);
    EXPECT_FALSE(Has("ati3200.plg"));
    EXPECT_FALSE(Has("intel2700g.plg"));
    EXPECT_EQ(AtiSetting(), u"<no key>");
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    std::ofstream(Install + "/ati3200.plg") << "copy";
    std::ofstream(Install + "/intel2700g.plg") << "copy";
    Profile("library=pvrvadd.dll: M24VA_Initialise\n");
    EXPECT_EQ(RunInstall(), 0);
    EXPECT_FALSE(Has("ati3200.plg"));
    EXPECT_TRUE(Has("intel2700g.plg"));
}

// On an ATI device the setting and the driver's table change once, and the user is told; a
// second installation finds them set and says nothing.
TEST_F(Installer, AnAtiDeviceIsAdjustedOnceAndToldOnce) {
    Profile("library=ace_ddi.dll: AhiInit\n");
    fs::create_directories(Windows);
    const std::string table = "[Clocks]\r\n"
                              "clksysnormsrc = DWORD:0 ; the first one only\r\n"
                              "Other=DWORD:0\n"
                              "ClkSysNormSrc\tdword:00\n"
                              "ClkSysNormSrc=none\nDWORD:0\n";
    std::ofstream(Windows + "/atihwtbl0.txt", std::ios::binary) << table;
    EXPECT_EQ(RunInstall(), 0);
    EXPECT_EQ(AtiSetting(), u"1");
    EXPECT_EQ(test_support::FileText(Windows + "/atihwtbl0.txt"),
              "[Clocks]\r\n"
              "clksysnormsrc = DWORD:1 ; the first one only\r\n"
              "Other=DWORD:0\n"
              "ClkSysNormSrc\tdword:10\n"
              "ClkSysNormSrc=none\nDWORD:0\n");
    EXPECT_FALSE(fs::exists(Windows + "/atihwtbl0.txt.tmp"));
    EXPECT_TRUE(Has("ati3200.plg"));
    EXPECT_EQ(Boxes(), std::vector<std::string>{std::string("Setup|") + kAtiMessage + "|" +
                                                std::to_string(host::MB_SETFOREGROUND)});
    host::MessageBoxClearLog();
    EXPECT_EQ(RunInstall(), 0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    // Only the setting: still told.
    SetString(host::HKEY_LOCAL_MACHINE, u"System\\GDI\\Drivers", u"Unrelated", u"x");
    host::HKEY key = nullptr;
    ASSERT_EQ(host::RegOpenKeyExW(host::HKEY_LOCAL_MACHINE, u"System\\GDI\\Drivers\\ATI", 0,
                                  host::KEY_ALL_ACCESS, &key), 0);
    const host::DWORD zero = 0;
    host::RegSetValueExW(key, u"DisableDeviceBitmap", host::REG_DWORD, &zero, sizeof zero);
    host::RegCloseKey(key);
    EXPECT_EQ(RunInstall(), 0);
    EXPECT_EQ(AtiSetting(), u"1");
    EXPECT_EQ(Boxes().size(), 1u);
}

// A table above 1 MiB, or an empty one, is left as it is.
TEST_F(Installer, AnEmptyOrOverLargeAtiTableIsLeftAlone) {
    Profile("library=ace_ddi.dll: AhiInit\n");
    fs::create_directories(Windows);
    EXPECT_EQ(RunInstall(), 0);  // the setting changes now: the later runs change no setting
    host::MessageBoxClearLog();
    std::string large = "ClkSysNormSrc=DWORD:0\n";
    large.resize((1 << 20) + 1, '#');
    for (const std::string& text : {large, std::string()}) {
        std::ofstream(Windows + "/atihwtbl0.txt", std::ios::binary) << text;
        EXPECT_EQ(RunInstall(), 0);
        EXPECT_EQ(test_support::FileText(Windows + "/atihwtbl0.txt"), text);
    }
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
}

// Installation registers the shell menu and starts the player once with "--install"; removal
// starts it with "--uninstall", deletes the plug-in list and removes the menu.
TEST_F(Installer, TheMenuAndThePlayerAreToldOfInstallationAndRemoval) {
    Profile("");
    EXPECT_EQ(RunInstall(), 0);
    EXPECT_EQ(StandinRuns(1), std::vector<std::string>{"--install"});
    EXPECT_EQ(IsRegistered(u"NuvoPlayer"), 1);
    EXPECT_EQ(GetString(host::HKEY_LOCAL_MACHINE, menulink::MODULES_KEY, u"NuvoPlayer"),
              LibraryPath);
    fs::create_directories(DataFolder());
    std::ofstream(DataFolder() + "/plugins.xml") << "<plugins/>";
    std::ofstream(DataFolder() + "/config.xml") << "<CONFIG/>";
    const std::u16string folder = host::Utf8ToUtf16(Install);
    EXPECT_EQ(uninstallInit(nullptr, folder.c_str()), 0);
    EXPECT_EQ(StandinRuns(2), (std::vector<std::string>{"--install", "--uninstall"}));
    EXPECT_FALSE(fs::exists(DataFolder() + "/plugins.xml"));
    EXPECT_TRUE(fs::exists(DataFolder() + "/config.xml"));
    EXPECT_EQ(IsRegistered(u"NuvoPlayer"), 0);
}

// Removal deletes the player's settings and gives back the handlers it took, as long as they
// still are the player's: an extension still naming the player's class, or a class whose icon
// or command names this installation's program.
TEST_F(Installer, RemovalGivesBackOnlyTheHandlersThatAreStillThePlayers) {
    Profile("");
    SetString(host::HKEY_LOCAL_MACHINE, u"SOFTWARE\\NuvoPlayer\\Play", u"Volume", u"3");
    const std::u16string program = host::Utf8ToUtf16(Install + "/player");
    struct Handler {
        const char16_t* Key;
        std::u16string Value;
        std::u16string Backup;
        std::u16string After;
    };
    const std::u16string longValue(300, u'M');  // 602 bytes: more than a handler may be
    const Handler handlers[] = {
        {u".mp3", u"mP3fILE", u"WinampFile", u"WinampFile"},
        {u".ogg", u"OtherApp.ogg", u"OldOgg", u"OtherApp.ogg"},         // changed since
        {u".wav", u"wavFile", u"", u""},                                // an empty backup
        {u".avi", longValue + u"aviFile", u"OldAvi", longValue + u"aviFile"},
        {u".mkv", u"mkvFile", longValue, u"mkvFile"},                   // a backup too long
        {u"mp3File\\DefaultIcon", program + u",-1000", u"old.exe,0", u"old.exe,0"},
        {u"mp3File\\shell\\open\\command", program + u" \"%1\"", u"old.exe \"%1\"",
         u"old.exe \"%1\""},
        {u"OtherFile\\shell\\open\\command", u"/opt/other/player \"%1\"", u"old", 
         u"/opt/other/player \"%1\""},
        {u"Plain", u"/usr/bin/thing", u"old", u"/usr/bin/thing"},
    };
    for (const Handler& h : handlers) {
        SetString(host::HKEY_CLASSES_ROOT, h.Key, nullptr, h.Value);
        SetString(host::HKEY_CLASSES_ROOT, h.Key, u"NuvoPlayer.bak", h.Backup);
    }
    const std::u16string folder = host::Utf8ToUtf16(Install);
    EXPECT_EQ(uninstallInit(nullptr, folder.c_str()), 0);
    EXPECT_EQ(uninstallExit(nullptr), 0);
    EXPECT_TRUE(menulink_test::Dump(host::HKEY_LOCAL_MACHINE, u"SOFTWARE\\NuvoPlayer").empty());
    for (const Handler& h : handlers) {
        SCOPED_TRACE(host::Utf16ToUtf8(h.Key));
        EXPECT_EQ(GetString(host::HKEY_CLASSES_ROOT, h.Key, nullptr), h.After);
        const bool restored = h.After != h.Value;
        EXPECT_EQ(GetString(host::HKEY_CLASSES_ROOT, h.Key, u"NuvoPlayer.bak"),
                  restored ? u"<none>" : h.Backup);
    }
}

}  // namespace
