/*
 * Checks how a device profile is chosen and parsed, and that the modelled system calls then answer
 * from it. The fixture tests switch the process-wide current profile and query it through version,
 * metrics, locale and folder calls, while the parser tests fill a local DeviceProfile and touch no
 * current one. Environment variables such as LANG, HOME and NUVO_DEVICE steer several answers, so
 * tests that change them for a case put them back or clear them before they end.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "host/device/device_profile.h"
#include "host/device/shell_folders.h"
#include "host/os/codepage.h"
#include "host/os/system_info.h"
#include "host/os/text.h"
#include "host/window/display.h"
#include "tests/host/config_home_fixture.h"

namespace host {
namespace {

using DeviceProfiles = ConfigHome;

// Returns the text and passes the call's result and last error out separately, so that a refused
// query can be told from an empty answer. The size given is in bytes: 64 characters of 2 bytes
// make 128.
std::u16string QueryText(DWORD action, BOOL* ok, DWORD* error)
{
    char16_t buffer[64] = {};
    // Clearing the error first means that a code read afterwards was set by this call and is not
    // left over from an earlier one.
    SetLastError(0);
    *ok = SystemParametersInfoW(action, sizeof buffer, buffer, 0);
    *error = GetLastError();
    return buffer;
}

TEST_F(DeviceProfiles, EachBuiltInAnswersTheSystemQueries)
{
    struct Row {
        const char* Name;
        DWORD Major, Minor;
        const char16_t* Type;   // null: the query is refused
        const char16_t* Oem;
        // WorkTop is the first screen row of the work area, which reaches down to the bottom of
        // the screen. For ppc420 it spans rows 26 to 320; 0 leaves the whole height.
        int Width, Height, WorkTop;
        ScreenFormat Format;
        int Rotation;
        MemoryStrategy Memory;
        bool AsfCodecs, Shell, Phone, PowerManager;
    };
    const Row rows[] = {
        {"ppc420", 4, 20, u"PocketPC", u"Generic Pocket PC 2003", 240, 320, 26, SCREEN_RGB565, 0,
         MEMORY_ALLOCPHYSMEM, false, true, false, true},
        {"ppc421", 4, 21, u"PocketPC", u"Generic Pocket PC 2003 SE", 320, 240, 26, SCREEN_RGB565,
         90, MEMORY_ALLOCPHYSMEM, true, true, false, true},
        {"smartphone", 4, 21, nullptr, u"Generic Smartphone 2003 SE", 176, 220, 0, SCREEN_RGB565,
         0, MEMORY_ALLOCPHYSMEM, true, true, true, true},
        {"ipaq-h3600", 3, 0, u"PocketPC", u"Compaq iPAQ H3600", 240, 320, 26, SCREEN_RGB444, 0,
         MEMORY_LOCKPAGES, false, true, false, false},
        {"axim-x50v", 4, 21, u"PocketPC", u"Dell Axim X50v", 480, 640, 52, SCREEN_RGB565, 0,
         MEMORY_PMEM, true, true, false, true},
        {"axim-x5", 4, 20, u"PocketPC", u"Dell Axim X5", 240, 320, 26, SCREEN_RGB565, 0,
         MEMORY_ALLOCPHYSMEM, false, true, false, true},
        {"desktop", 5, 2, u"Desktop", u"NuvoPlayer Desktop", 640, 480, 0, SCREEN_RGB565, 0,
         MEMORY_ALLOCPHYSMEM, true, false, false, true},
    };
    for (const Row& row : rows) {
        // Names the profile in each failure message, since the rows share the same checks.
        SCOPED_TRACE(row.Name);
        UseProfile(row.Name);
        const DeviceProfile& profile = CurrentDeviceProfile();
        OSVERSIONINFOW version{};
        version.dwOSVersionInfoSize = sizeof version;
        ASSERT_TRUE(GetVersionExW(&version));
        EXPECT_EQ(version.dwMajorVersion, row.Major);
        EXPECT_EQ(version.dwMinorVersion, row.Minor);
        BOOL ok;
        DWORD error;
        const std::u16string type = QueryText(SPI_GETPLATFORMTYPE, &ok, &error);
        if (row.Type) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(type, row.Type);
        } else {
            // A refusal has to come with ERROR_ACCESS_DENIED, as callers can use that code to tell
            // a locked device from an unknown query.
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, ERROR_ACCESS_DENIED);
        }
        EXPECT_EQ(QueryText(SPI_GETOEMINFO, &ok, &error), row.Oem);
        EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), row.Width);
        EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), row.Height);
        RECT area{};
        ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
        EXPECT_EQ(area.top, row.WorkTop);
        EXPECT_EQ(area.bottom, row.Height);
        EXPECT_EQ(profile.Format, row.Format);
        EXPECT_EQ(profile.Rotation, row.Rotation);
        EXPECT_EQ(profile.Memory, row.Memory);
        EXPECT_EQ(profile.AsfCodecs, row.AsfCodecs);
        // An export can be looked up by name or, as here, by ordinal written with a leading #.
        EXPECT_EQ(DeviceProfileHasExport(profile, "AYGSHELL.DLL", "#2006"), row.Shell);
        EXPECT_EQ(DeviceProfileHasExport(profile, "coredll.dll", "lineOpen"), row.Phone);
        EXPECT_EQ(DeviceProfileHasExport(profile, "coredll.dll", "SetPowerRequirement"),
                  row.PowerManager);
        // Compares two truth values: a profile exports pmem_malloc exactly when its memory
        // strategy is MEMORY_PMEM. A profile with one and not the other fails here.
        EXPECT_EQ(profile.Memory == MEMORY_PMEM,
                  DeviceProfileHasExport(profile, "wce_pmem.dll", "pmem_malloc"));
        // Only the VGA handheld has twice the usual pixels per inch.
        const int dpi = std::string_view(row.Name) == "axim-x50v" ? 192 : 96;
        EXPECT_EQ(GetDeviceCaps(GetDC(nullptr), LOGPIXELSX), dpi);
        EXPECT_EQ(GetDeviceCaps(GetDC(nullptr), LOGPIXELSY), dpi);
    }
}

TEST_F(DeviceProfiles, TheDesktopTakesItsLanguageAndCodePageFromLang)
{
    const char* old = getenv("LANG");
    // Copied at once, because the setenv below may invalidate the text that getenv returned.
    const std::string saved = old ? old : "";
    setenv("LANG", "ru_RU.UTF-8", 1);
    UseProfile("desktop");
    char16_t name[16];
    // The count returned includes the terminator: three letters and a null make 4.
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, name, 16), 4);
    EXPECT_EQ(std::u16string(name), u"RUS");
    EXPECT_EQ(GetACP(), 1251u);
    // Room for 3 characters is one short of the 4 needed, so the call returns 0 and reports the
    // small buffer instead of cutting the text.
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, name, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, 0x2, name, 16), 0);
    // A device profile names its own.
    UseProfile("ppc420");
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, name, 16), 4);
    EXPECT_EQ(std::u16string(name), u"ENU");
    EXPECT_EQ(GetACP(), 1252u);
    // The old pointer only tells whether LANG was set at all; its text comes from the copy. An
    // unset variable is removed again, not left as an empty one.
    if (old)
        setenv("LANG", saved.c_str(), 1);
    else
        unsetenv("LANG");
}

// Language and country select the abbreviation and code page, and a codeset or modifier does not
// change them: de_AT.UTF-8@euro gives DEA and 1252. A language alone takes its main country, as de
// gives DEU, while C, POSIX and an empty name give ENU.
TEST(DeviceProfileLocale, PosixNamesGiveTheSystemsAbbreviations)
{
    struct Case {
        const char* Posix;
        const char16_t* Abbreviation;
        uint32_t CodePage;
    };
    const Case cases[] = {
        {"de_DE", u"DEU", 1252},        {"de_DE.UTF-8", u"DEU", 1252}, {"de_AT.UTF-8@euro", u"DEA", 1252},
        {"de", u"DEU", 1252},           {"en_US.UTF-8", u"ENU", 1252}, {"en_GB", u"ENG", 1252},
        {"fr_CA", u"FRC", 1252},        {"ja_JP.UTF-8", u"JPN", 932},  {"zh_CN", u"CHS", 936},
        {"zh_TW", u"CHT", 950},         {"zh_HK", u"ZHH", 950},        {"pt_BR", u"PTB", 1252},
        {"pt_PT", u"PTG", 1252},        {"es_ES", u"ESN", 1252},       {"pl_PL", u"PLK", 1250},
        {"is_IS", u"ISI", 1252},        {"C", u"ENU", 1252},           {"C.UTF-8", u"ENU", 1252},
        {"POSIX", u"ENU", 1252},        {"", u"ENU", 1252},
    };
    for (const Case& c : cases) {
        std::u16string abbreviation;
        uint32_t codePage = 0;
        LocaleFromPosix(c.Posix, &abbreviation, &codePage);
        EXPECT_EQ(abbreviation, c.Abbreviation) << c.Posix;
        EXPECT_EQ(codePage, c.CodePage) << c.Posix;
    }
}

// The parser returns 0 when every line is accepted, otherwise the 1-based number of the first bad
// line. The base is copied first and later lines replace single settings, so the text here changes
// nearly all of them to values that differ from those of ppc420.
TEST(DeviceProfileFile, OverridesItsBaseKnobByKnob)
{
    DeviceProfile p;
    ASSERT_EQ(DeviceProfileParse("# a test device\n"
                                 "base=ppc420\n"
                                 "os=4.21.1088\n"
                                 "type=denied\n"
                                 "oem=Typhoon MyGuide\n"
                                 "locale=DEU\n"
                                 "codepage=1250\n"
                                 "library=\n"
                                 "library=coredll.dll: SetDevicePower , #75\n"
                                 "asfcodecs=1\n"
                                 "screen=480x272\n"
                                 "format=8\n"
                                 "rotation=270\n"
                                 "workarea=0\n"
                                 "dpi=480\n"
                                 "memory=lockpages\n"
                                 "available=1048576\n"
                                 "seed=HKLM\\System\\GDI\\ROTATION \"Angle\"=dword:0000002d\n"
                                 "seed=HKLM\\SOFTWARE\\Empty\n"
                                 "strides=-640, 2\n"
                                 "framebuffer=0xAC050020\n"
                                 "escapes=raw  qtv\n",
                                 &p),
              0);
    // The name still comes from the base; no line in the text sets it.
    EXPECT_EQ(p.Name, "ppc420");
    // Folds the version into one number: 4 * 100 + 21 = 421.
    EXPECT_EQ(p.OsMajor * 100 + p.OsMinor, 421u);
    EXPECT_EQ(p.OsBuild, 1088u);
    EXPECT_TRUE(p.TypeDenied);
    EXPECT_EQ(p.OemText, u"Typhoon MyGuide");
    EXPECT_EQ(p.Locale, u"DEU");
    EXPECT_EQ(p.CodePage, 1250u);
    // The empty library line drops the list inherited from the base, which leaves just the one
    // added after it. Spaces around the export names are trimmed.
    ASSERT_EQ(p.Libraries.size(), 1u);
    EXPECT_EQ(p.Libraries[0].Exports, (std::vector<std::string>{"SetDevicePower", "#75"}));
    EXPECT_TRUE(p.AsfCodecs);
    EXPECT_EQ(p.ScreenWidth, 480);
    EXPECT_EQ(p.ScreenHeight, 272);
    EXPECT_EQ(p.Format, SCREEN_PALETTE8);
    EXPECT_EQ(p.Rotation, 270);
    EXPECT_EQ(p.WorkAreaTop, 0);
    EXPECT_EQ(p.Dpi, 480);
    EXPECT_EQ(p.Memory, MEMORY_LOCKPAGES);
    EXPECT_EQ(p.AvailableMemory, 1048576u);
    // Seeds are added to those of the base, so only a minimum is known and the two from the text
    // are read from the end.
    ASSERT_GE(p.Seeds.size(), 2u);
    const RegistrySeed& angle = p.Seeds[p.Seeds.size() - 2];
    EXPECT_EQ(angle.Key, u"HKLM\\System\\GDI\\ROTATION");
    // The dword digits are hexadecimal: 2d is 2 * 16 + 13 = 45.
    EXPECT_EQ(angle.Value.Number, 45u);
    // A seed line with a key and no value creates the key alone.
    EXPECT_FALSE(p.Seeds.back().HasValue);
    // Strides may be negative, for layouts that run backwards through memory, and the sign must
    // survive parsing.
    EXPECT_EQ(p.StrideX, -640);
    EXPECT_EQ(p.StrideY, 2);
    EXPECT_EQ(p.FrameBuffer, 0xAC050020u);
    // Escape names are separated by spaces, and the doubled space between them adds no empty name.
    EXPECT_EQ(p.Escapes, PROFILE_ESCAPE_RAW | PROFILE_ESCAPE_QTV);
}

TEST(DeviceProfileFile, NamesTheFirstBadLine)
{
    const std::pair<const char*, int> cases[] = {
        {"os=4.20\nnonsense\n", 2},       {"os=4.\n", 1},          {"os=4.200\n", 1},
        {"format=24\n", 1},               {"rotation=45\n", 1},    {"screen=240\n", 1},
        {"screen=0x320\n", 1},            {"memory=heap\n", 1},    {"asfcodecs=yes\n", 1},
        {"oem=x\nbase=ppc420\n", 2},      {"base=nokia\n", 1},     {"seed=HKXX\\A\n", 1},
        {"seed=HKLM\\A \"n\"=dword:x\n", 1}, {"library=:a\n", 1}, {"colour=red\n", 1},
        {"available=-1\n", 1},         {"dpi=47\n", 1},         {"dpi=481\n", 1},
        {"dpi=\n", 1},                   {"dpi=96dpi\n", 1},      {"dpi=48\ndpi=0\n", 2},
        {"strides=2\n", 1},              {"strides=0,480\n", 1}, {"strides=2,-\n", 1},
        {"strides=2,65536\n", 1},        {"framebuffer=1234\n", 1}, {"framebuffer=0xG\n", 1},
        {"escapes=raw dd\n", 1},
    };
    for (const auto& [text, line] : cases) {
        // A fresh profile for each text, so that nothing parsed from one case carries over into
        // the next.
        DeviceProfile p;
        EXPECT_EQ(DeviceProfileParse(text, &p), line) << text;
    }
}

// The Imageon chip a profile names: id, external memory and driver version, or a bad line.
TEST(DeviceProfileFile, NamesTheImageonChip)
{
    DeviceProfile p;
    ASSERT_EQ(DeviceProfileParse("imageon=0x57441002 8388608 1.27\n", &p), 0);
    EXPECT_EQ(p.ImageonChip, 0x57441002u);
    EXPECT_EQ(p.ImageonExternal, 8388608u);
    EXPECT_EQ(p.ImageonVersion, "1.27");
    // The chip id must have its 0x prefix, be nonzero and fit 32 bits; the memory size must be an
    // unsigned decimal below 4294967296, which is 2 to the power 32; and the version may be
    // neither missing nor empty.
    for (const char* bad : {"imageon=0x57441002 0\n", "imageon=0x0 0 1.27\n",
                            "imageon=57441002 0 1.27\n", "imageon=0x1 4294967296 1.27\n",
                            "imageon=0x1 0 \n", "imageon=0x1 -1 1.27\n",
                            "imageon=0x100000000 0 1.27\n"}) {
        DeviceProfile q;
        EXPECT_EQ(DeviceProfileParse(bad, &q), 1) << bad;
    }
}

TEST_F(DeviceProfiles, NuvoDeviceChoosesByNameOrFileAndFallsBackToTheDesktop)
{
    const std::string file = Root + "/device.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the profile is read from it.
    std::ofstream(file) << "base=axim-x5\noem=Dell Axim X5 test\n";
    const struct {
        std::string Value;
        const char* Name;
        const char16_t* Oem;
    } cases[] = {
        {"smartphone", "smartphone", u"Generic Smartphone 2003 SE"},
        {file, "axim-x5", u"Dell Axim X5 test"},
        {"no-such-device", "desktop", u"NuvoPlayer Desktop"},
        {Root + "/missing.txt", "desktop", u"NuvoPlayer Desktop"},
    };
    for (const auto& c : cases) {
        setenv("NUVO_DEVICE", c.Value.c_str(), 1);
        testing::internal::CaptureStderr();
        // Passing null drops the profile in use, so the choice is made again from NUVO_DEVICE. It
        // happens between the two capture calls because a message about a bad value is expected
        // from here.
        DeviceProfileSetForTest(nullptr);
        const std::string messages = testing::internal::GetCapturedStderr();
        // A profile read from a file keeps the name of its base, axim-x5, while its own OEM text
        // replaces the inherited one.
        EXPECT_EQ(CurrentDeviceProfile().Name, c.Name) << c.Value;
        EXPECT_EQ(CurrentDeviceProfile().OemText, c.Oem) << c.Value;
        // Only the two fallback rows expect desktop, so a message must appear for exactly those,
        // and a valid choice must stay silent.
        EXPECT_EQ(messages.empty(), std::string(c.Name) != "desktop") << messages;
    }
    unsetenv("NUVO_DEVICE");
}

TEST_F(DeviceProfiles, SpecialFoldersLieInTheConfigAndHomeFolders)
{
    char16_t path[MAX_PATH];
    ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, path, CSIDL_APPDATA, FALSE));
    EXPECT_EQ(Utf16ToUtf8(path), Root);
    ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, path, CSIDL_WINDOWS, FALSE));
    EXPECT_EQ(Utf16ToUtf8(path), DataFolder() + "/Windows");
    struct stat st;
    // The Windows folder has to exist on disk once it has been asked for; a well-formed path is
    // not enough.
    EXPECT_EQ(stat((DataFolder() + "/Windows").c_str(), &st), 0);
    ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, path, CSIDL_PERSONAL, FALSE));
    EXPECT_EQ(Utf16ToUtf8(path), HomeFolderPath());
    // A folder number the model does not answer returns FALSE instead of some default path.
    EXPECT_FALSE(SHGetSpecialFolderPath(nullptr, path, 11, FALSE));

    // A relative XDG_CONFIG_HOME is ignored.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    // With the relative value ignored, the data folder falls back to .config below the home
    // folder.
    EXPECT_EQ(DataFolderPath(), HomeFolderPath() + "/.config/NuvoPlayer");
}

// Both ways of asking for the home folder must keep to the same limit: a path is written whole
// with its terminator, or refused without touching the caller's buffer.
TEST_F(DeviceProfiles, HomeFolderPathsFitWholeOrAreRefused)
{
    const char* home = getenv("HOME");
    const std::string oldHome = home ? home : "";
    using Query = BOOL (*)(char16_t*);
    // Lambdas without captures convert to the plain function pointer type, which gives two calls
    // with different parameters one shape.
    const struct {
        const char* Name;
        Query Fn;
    } queries[] = {
        {"special",
         [](char16_t* p) { return SHGetSpecialFolderPath(nullptr, p, CSIDL_PERSONAL, FALSE); }},
        {"documents", [](char16_t* p) { return SHGetDocumentsFolder(u"\\", p); }},
    };
    for (const auto& q : queries) {
        // The longest path that fits leaves room for the terminator.
        const std::string longest = "/" + std::string(MAX_PATH - 2, 'a');
        setenv("HOME", longest.c_str(), 1);
        char16_t path[MAX_PATH];
        ASSERT_TRUE(q.Fn(path)) << q.Name;
        EXPECT_EQ(Utf16ToUtf8(path), longest) << q.Name;

        // One letter more fills all MAX_PATH characters and leaves no place for the terminator.
        setenv("HOME", (longest + "b").c_str(), 1);
        // A marker in the first character shows below that a refused call wrote nothing, not even
        // an empty string.
        path[0] = u'x';
        SetLastError(0);
        EXPECT_FALSE(q.Fn(path)) << q.Name;
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER) << q.Name;
        EXPECT_EQ(path[0], u'x') << q.Name;
    }
    // As with LANG, HOME is put back from the copy, or removed if it was not set before.
    if (home)
        setenv("HOME", oldHome.c_str(), 1);
    else
        unsetenv("HOME");
}

}  // namespace
}  // namespace host
