/*
 * Runs the platform's start and stop code against simulated device profiles and checks what it
 * detects, binds and releases. A profile chosen by name or from text lines decides which
 * libraries, exports and device texts the host offers; Start then fills the context's platform
 * fields and the g_Platform bindings, and Stop must give everything back. Further tests call the
 * helpers directly: language and model detection, library loading with its remembered paths in the
 * registry, random numbers and the tick counter. Host state such as the active profile and the
 * tick source is process-wide, so the tests that replace it restore it at their end.
 */
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/device/registry.h"
#include "host/os/com.h"
#include "host/os/crypto.h"
#include "host/os/module.h"
#include "host/os/sync.h"
#include "host/os/text.h"
#include "host/os/time.h"
#include "platform/platform_init.h"
#include "tests/platform/platform_test_fixture.h"

namespace {

std::string Text(const WChar* text) { return host::Utf16ToUtf8(text); }

// All four characters, padding included.
std::string FourCCText(FourCC code) {
    // The first character sits in the lowest byte, so the shifts go upwards; "EN__" comes from a
    // code whose low byte is 'E'.
    return {char(code), char(code >> 8), char(code >> 16), char(code >> 24)};
}

using PlatformStart = PlatformTest;

// Each device's platform fields and the optional functions it offers.
TEST_F(PlatformStart, FieldsAndBindingsFollowTheDevice) {
    // One device and what Start must make of it. Crypto stands for three things checked together:
    // the provider, the CryptGenRandom binding and the number of held contexts.
    struct Case {
        const char* Name;
        const char* ProfileLines;  // a profile file, or a built-in name when it has no "="
        uint32_t Ver;
        const char* VerName;
        int Wmv;
        uint32_t Type;
        const char* TypeName;
        const char* Oem;
        uint32_t Model;
        uint32_t Flags;
        bool Phone;
        bool IdleReset;
        bool Crypto;
    };
    // Ver holds the major version times 100 plus the minor one, so 211 reads "2.11" and 300 reads
    // "3.00". Rows with lines vary one thing against a built-in device: workarea=0 turns the
    // Pocket PC's flags from 0x1440 into 0x1448 but leaves the smartphone's at 0x1C00. A type text
    // the device answers is kept as spelled ("smartphone"), while one that is too long gives way
    // to "Windows CE".
    const Case cases[] = {
        {"desktop", "desktop", 502, "5.02", 10, 1, "Desktop", "NuvoPlayer Desktop", 0, 0x1440,
         false, false, true},
        {"Pocket PC 4.20", "ppc420", 420, "4.20", 9, 2, "PocketPC", "Generic Pocket PC 2003", 0,
         0x1440, false, true, true},
        {"Pocket PC 4.21", "ppc421", 421, "4.21", 10, 2, "PocketPC", "Generic Pocket PC 2003 SE", 0,
         0x1440, false, true, true},
        {"Smartphone refusing the type query", "smartphone", 421, "4.21", 10, 3, "Smartphone",
         "Generic Smartphone 2003 SE", 0, 0x1C00, true, true, true},
        {"iPAQ H3600", "ipaq-h3600", 300, "3.00", 9, 2, "PocketPC", "Compaq iPAQ H3600", 1,
         0x1445, false, true, true},
        {"AXIM X50V", "axim-x50v", 421, "4.21", 10, 2, "PocketPC", "Dell Axim X50v", 39, 0x1440,
         false, true, true},
        {"AXIM X5", "axim-x5", 420, "4.20", 9, 2, "PocketPC", "Dell Axim X5", 38, 0x1440, false,
         true, true},
        {"Handheld PC without the shell library", "os=2.11\ntype=HPC Pro\noem=HP Jornada 720\n",
         211, "2.11", 10, 1, "HPC Pro", "HP Jornada 720", 18, 0x144A, false, false, true},
        {"Pocket PC without a top bar", "base=ppc420\nworkarea=0\n", 420, "4.20", 9, 2,
         "PocketPC", "Generic Pocket PC 2003", 0, 0x1448, false, true, true},
        {"Smartphone answering its type", "base=smartphone\ntype=smartphone\nworkarea=0\n", 421,
         "4.21", 10, 3, "smartphone", "Generic Smartphone 2003 SE", 0, 0x1C00, true, true, true},
        {"type text too long", "type=Embedded Platform Builder\n", 502, "5.02", 10, 1,
         "Windows CE", "NuvoPlayer Desktop", 0, 0x1440, false, false, true},
        {"no crypto functions", "library=\nlibrary=coredll.dll: SHGetSpecialFolderPath\n", 502,
         "5.02", 10, 1, "Desktop", "NuvoPlayer Desktop", 0, 0x1440, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string lines = c.ProfileLines;
        // A built-in name such as "ppc420" has no "=" and goes to Start as it is; text such as
        // "base=ppc420\nworkarea=0\n" has to pass through Profile first.
        if (lines.find('=') == std::string::npos)
            Start(c.ProfileLines);
        else
            Start(Profile(lines));
        const PlatformBlock& p = Ctx()->Platform;
        EXPECT_EQ(p.OsVersion, c.Ver);
        EXPECT_EQ(Text(p.VerName), c.VerName);
        EXPECT_EQ(p.Wmv, c.Wmv);
        EXPECT_EQ(p.Type, c.Type);
        EXPECT_EQ(Text(p.TypeName), c.TypeName);
        EXPECT_EQ(Text(p.OemInfo), c.Oem);
        EXPECT_EQ(p.Model, c.Model);
        EXPECT_EQ(p.Flags, c.Flags);
        EXPECT_EQ(FourCCText(p.Lang), "EN__");
        EXPECT_EQ(g_Platform.lineInitializeEx != nullptr, c.Phone);
        EXPECT_EQ(g_Platform.lineGetCallInfo != nullptr, c.Phone);
        EXPECT_EQ(g_Platform.ShellIdleTimerReset != nullptr, c.IdleReset);
        EXPECT_EQ(g_Platform.CryptProvider != 0, c.Crypto);
        EXPECT_EQ(g_Platform.CryptGenRandom != nullptr, c.Crypto);
        EXPECT_NE(g_Platform.CoreDll, nullptr);
        EXPECT_NE(g_Platform.DisplayOffEvent, nullptr);
        // The count covers the whole process, so a context left over from an earlier row would
        // show up here as well as one taken twice.
        EXPECT_EQ(host::CryptModelHeldContexts(), c.Crypto ? 1 : 0);
        // Each row must end stopped, or the next Start would run on top of this device's libraries
        // and crypto context.
        Stop();
    }
}

TEST_F(PlatformStart, TheParametersShowTheFields) {
    Start("ipaq-h3600");
    WChar text[64];
    ASSERT_EQ(NodeGet(Self(), PLAT_OEMINFO, text, sizeof(text)), 0);
    EXPECT_EQ(Text(text), "Compaq iPAQ H3600");
    ASSERT_EQ(NodeGet(Self(), PLAT_VERNAME, text, sizeof(text)), 0);
    EXPECT_EQ(Text(text), "3.00");
    // The model comes from the OEM text: "Compaq iPAQ H3600" is model 1, as in the table of the
    // model test below.
    uint32_t model = 0;
    ASSERT_EQ(NodeGet(Self(), PLAT_MODEL, &model, sizeof(model)), 0);
    EXPECT_EQ(model, 1u);
    // Both variables start at the opposite of the expected value, so a read that reports success
    // without writing anything fails the checks.
    int mouse = 0;
    int numPad = 1;
    ASSERT_EQ(NodeGet(Self(), PLAT_MOUSE, &mouse, sizeof(mouse)), 0);
    ASSERT_EQ(NodeGet(Self(), PLAT_NUMPAD, &numPad, sizeof(numPad)), 0);
    EXPECT_EQ(mouse, 1);
    EXPECT_EQ(numPad, 0);
}

TEST_F(PlatformStart, DoneReleasesWhatStartTook) {
    Start("smartphone");
    // Proves that the library was loaded while running; without this, the null handle after Stop
    // would show nothing.
    ASSERT_NE(host::GetModuleHandleW(u"coredll.dll"), nullptr);
    EXPECT_EQ(host::CoModelThreadCount(), 1);
    Stop();
    EXPECT_EQ(host::GetModuleHandleW(u"coredll.dll"), nullptr);
    EXPECT_EQ(host::GetModuleHandleW(u"aygshell.dll"), nullptr);
    EXPECT_EQ(host::CryptModelHeldContexts(), 0);
    EXPECT_EQ(host::CoModelThreadCount(), 0);
    // A named event can be opened as long as some handle to it exists, so a null result means that
    // Stop closed the last one.
    EXPECT_EQ(host::OpenEvent(u"TIMEOUTDISPLAYOFF"), nullptr);
    EXPECT_EQ(g_Platform.CoreDll, nullptr);
    EXPECT_EQ(g_Platform.SetPowerRequirement, nullptr);
    EXPECT_EQ(g_Platform.CryptProvider, 0u);
}

TEST(PlatformLanguage, TheLocalesNameGivesTheLanguage) {
    struct Case {
        const char16_t* Locale;
        const char* Code;
    };
    // Several locale names share a language, and the first two letters do not settle it: "PTB" and
    // "PTG" differ, as do "CHS" and "CHT". Lower case matches too ("fra"), and names that are
    // unknown, too short or too long fall back to English.
    const Case cases[] = {
        {u"DEU", "DE__"}, {u"GER", "DE__"}, {u"JPN", "JA__"}, {u"SPA", "ES__"}, {u"ESN", "ES__"},
        {u"ZHM", "CHS_"}, {u"ZHI", "CHS_"}, {u"CHS", "CHS_"}, {u"CHT", "CHT_"}, {u"ZHH", "CHT_"},
        {u"PTB", "PTB_"}, {u"PTG", "PT__"}, {u"fra", "FR__"}, {u"ENU", "EN__"}, {u"E", "EN__"},
        {u"ABCDEFGHIJKLMNOPQ", "EN__"},
    };
    // One profile serves all rows with only its locale changed. It is a local variable, so the
    // reset after the loop has to come before it goes out of scope.
    host::DeviceProfile profile;
    ASSERT_TRUE(host::DeviceProfileBuiltIn("ppc420", &profile));
    for (const Case& c : cases) {
        profile.Locale = c.Locale;
        host::DeviceProfileSetForTest(&profile);
        EXPECT_EQ(FourCCText(PlatformDetectLanguage()), c.Code) << Text(c.Locale);
    }
    host::DeviceProfileSetForTest(nullptr);
}

TEST(PlatformModel, TheOemTextNamesTheModel) {
    struct Case {
        const char16_t* Oem;
        uint32_t Model;
        uint32_t Bits;
    };
    // Near misses stand beside the matches. "X5" begins "X50v" and "X51v" too, yet the three give
    // 38, 39 and 0, so a plain prefix test for the short name would be wrong. A maker's name alone
    // does not name a model either: "Gigabyte Navigator" gives 0. Model and bits are separate
    // answers: "HP Jornada 545" has no model but still its bit, and the Toshiba rows carry
    // PLATFORM_IPAQ.
    const Case cases[] = {
        {u"KRS Navigation NAV700", 75, 0},
        {u"Mio NAV730", 71, 0},
        {u"GIGABYTE gSmart MW700", 70, 0},
        {u"Gigabyte Navigator", 0, 0},
        {u"NovoGo 4300", 68, 0},
        {u"Neonode N2", 73, 0},
        {u"GPS Navigation System", 74, 0},
        {u"Typhoon MyGuide 3500", 35, 0},
        {u"PW10A", 5, PLATFORM_SCREEN444},
        {u"Compal P6C", 13, 0},
        {u"Pocket PC J710", 12, 0},
        {u"HP Jornada 690", 16, PLATFORM_JORNADA},
        {u"HP Jornada 545", 0, PLATFORM_JORNADA},
        {u"Compaq iPAQ H3600", 1, PLATFORM_IPAQ | PLATFORM_SCREEN444},
        {u"Compaq iPAQ H3700 Series", 2, PLATFORM_IPAQ | PLATFORM_SCREEN444},
        {u"Compaq iPAQ H3800", 3, PLATFORM_IPAQ},
        {u"Compaq iPAQ H3970", 0, PLATFORM_IPAQ},
        {u"HP iPAQ hx4700", 37, PLATFORM_IPAQ},
        {u"HP iPAQ rx3715", 0, PLATFORM_IPAQ},
        {u"TOSHIBA e750", 7, PLATFORM_IPAQ},
        {u"Toshiba e805", 33, PLATFORM_IPAQ},
        {u"Dell Axim X50v", 39, 0},
        {u"Dell Axim X50", 39, 0},
        {u"Dell Axim X5", 38, 0},
        {u"Dell Axim X51v", 0, 0},
        {u"FSC Pocket LOOX 720", 40, 0},
        {u"Pocket LOOX 610", 0, 0},
        {u"NEXIO XP40", 63, 0},
        {u"Nexio XP30", 62, 0},
        {u"Palm Treo 750", 69, 0},
        {u"Microsoft DeviceEmulator", 72, 0},
        {u"Palm Emulator", 0, 0},
        {u"", 0, 0},
    };
    for (const Case& c : cases) {
        // Starts with bits set so that the function has to write the result even when it finds no
        // model; "Palm Emulator" must bring it to 0.
        uint32_t bits = 0xFFFF;
        EXPECT_EQ(PlatformModelFromOem(c.Oem, &bits), c.Model) << Text(c.Oem);
        EXPECT_EQ(bits, c.Bits) << Text(c.Oem);
    }
}

using PlatformLibraries = PlatformTest;

TEST_F(PlatformLibraries, AMissingExportDropsTheLibraryUnlessKept) {
    UseProfile("ppc420");
    struct Case {
        const char* Name;
        const WChar* Export;
        int Keep;
        bool Bound;
        bool Kept;
    };
    // The first row asks by ordinal instead of by name. The other two ask for the same missing
    // export and differ only in Keep, which decides whether the failed lookup also unloads the
    // library.
    const Case cases[] = {
        {"found", host::MAKEINTRESOURCEW(2006), 0, true, true},
        {"missing, kept", u"SHNotificationAdd", 1, false, true},
        {"missing", u"SHNotificationAdd", 0, false, false},
    };
    for (const Case& c : cases) {
        host::HMODULE library = host::LoadLibraryW(u"aygshell.dll");
        ASSERT_NE(library, nullptr);
        host::HMODULE slot = library;
        // A non-null start value shows that a failed lookup clears the pointer instead of leaving
        // it as it was.
        void (*function)() = reinterpret_cast<void (*)()>(1);
        EXPECT_EQ(DllGetProc(&slot, &function, c.Export, c.Keep), c.Bound ? 1 : 0) << c.Name;
        EXPECT_EQ(function != nullptr, c.Bound) << c.Name;
        // The cleared slot and the module list are checked separately, since a slot could be
        // cleared while the library stays loaded.
        EXPECT_EQ(slot != nullptr, c.Kept) << c.Name;
        EXPECT_EQ(host::GetModuleHandleW(u"aygshell.dll") != nullptr, c.Kept) << c.Name;
        // In the last row the slot is already null here, so unloading an empty slot must do
        // nothing. In the others this drops the one load made above, which lets the next row start
        // with the library absent.
        DllUnload(&slot);
        EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(host::GetModuleHandleW(u"aygshell.dll"), nullptr);
    }
    // With no library at all the lookup must fail and still clear the function pointer.
    host::HMODULE empty = nullptr;
    void (*function)() = reinterpret_cast<void (*)()>(1);
    EXPECT_EQ(DllGetProc(&empty, &function, u"SHNotificationAdd", 0), 0);
    EXPECT_EQ(function, nullptr);
    DllUnload(&empty);
}

TEST_F(PlatformLibraries, ModuleHandlesOfLoadedLibrariesOnly) {
    Start("ppc420");
    EXPECT_EQ(ModuleGetHandle(u"aygshell.dll"), g_Platform.AygShell);
    EXPECT_EQ(ModuleGetHandle(nullptr), host::GetModuleHandleW(nullptr));
    // Asking for a handle does not load anything: a library that nobody loaded gives null. A null
    // name, as above, stands for the program itself.
    EXPECT_EQ(ModuleGetHandle(u"note_prj.dll"), nullptr);
}

// Gives the tests direct access to the registry key in which DllIsAvailable remembers where it
// found a library, so they can plant a path before a call and inspect it afterwards.
class LibraryPaths : public PlatformTest {
protected:
    // The stored path of a library, "" when none.
    std::string Stored(const WChar* name) {
        host::HKEY key = nullptr;
        // A key that does not exist yet counts as nothing stored, the same as a missing value.
        if (host::RegOpenKeyExW(host::HKEY_LOCAL_MACHINE, u"SOFTWARE\\NuvoPlayer\\DLLPath", 0,
                                host::KEY_READ, &key) != host::ERROR_SUCCESS)
            return {};
        // The buffer is zeroed and the size passed is one character short, 8190 of 8192 bytes, so
        // the text ends in a zero even if the stored value has no terminator.
        WChar path[4096] = {};
        host::DWORD size = sizeof(path) - 2;
        const bool found = host::RegQueryValueExW(key, name, nullptr, path, &size) == 0;
        host::RegCloseKey(key);
        return found ? Text(path) : std::string();
    }
    void Store(const WChar* name, const std::string& path) {
        host::HKEY key = nullptr;
        ASSERT_EQ(host::RegCreateKeyExW(host::HKEY_LOCAL_MACHINE, u"SOFTWARE\\NuvoPlayer\\DLLPath",
                                        0, host::KEY_ALL_ACCESS, &key, nullptr),
                  0);
        // Registry sizes are in bytes and include the terminator: a path of 9 characters is stored
        // as 20 bytes.
        const std::u16string wide = host::Utf8ToUtf16(path);
        ASSERT_EQ(host::RegSetValueExW(key, name, host::REG_SZ, wide.c_str(),
                                       host::DWORD((wide.size() + 1) * 2)),
                  0);
        host::RegCloseKey(key);
    }
    static std::string ProgramFile() {
        WChar path[4096];
        EXPECT_GT(host::GetModuleFileNameW(path, 4096), 0u);
        return Text(path);
    }
};

TEST_F(LibraryPaths, DeviceLibrariesAreCheckedByLoadingThem) {
    // With a product name set, paths can be stored, so the empty result at the end is due to the
    // kind of library and not to a missing name.
    SetProductName(u"NuvoPlayer");
    UseProfile("ppc420");
    EXPECT_EQ(DllIsAvailable(u"aygshell.dll"), 1);
    EXPECT_EQ(DllIsAvailable(u"pvrvadd.dll"), 0);
    EXPECT_EQ(DllIsAvailable(u""), 0);
    EXPECT_EQ(DllIsAvailable(nullptr), 0);
    EXPECT_EQ(host::GetModuleHandleW(u"aygshell.dll"), nullptr) << "unloaded after the check";
    EXPECT_EQ(Stored(u"aygshell.dll"), "") << "a device library has no file to remember";
}

TEST_F(LibraryPaths, AStoredPathAnswersWhileItsFileExists) {
    SetProductName(u"NuvoPlayer");
    // Any existing file will do: the stored path is only looked at, never loaded.
    Store(u"ghost.dll", ProgramFile());
    EXPECT_EQ(DllIsAvailable(u"ghost.dll"), 1);
    EXPECT_EQ(Stored(u"ghost.dll"), ProgramFile());
    // A path whose file went is forgotten, and the library is tried again.
    Store(u"ghost.dll", Root + "/gone.so");
    EXPECT_EQ(DllIsAvailable(u"ghost.dll"), 0);
    // The lookup by name failed as well, so there is no new path to put in place of the stale one.
    EXPECT_EQ(Stored(u"ghost.dll"), "");
}

TEST_F(LibraryPaths, ALibraryOfTheProgramsFolderIsRemembered) {
#if defined(__arm__)
    GTEST_SKIP() << "static programs cannot load shared objects";
#else
    const std::string program = ProgramFile();
    // The library is asked for as ".dll" but lies on disk as ".so" beside the program, so the name
    // has to be translated before the file is found.
    const std::string file = program.substr(0, program.rfind('/')) + "/nuvotestlib.so";
    ASSERT_EQ(access(file.c_str(), F_OK), 0) << "built beside the test binary";
    // Without a product name nothing is stored.
    EXPECT_EQ(DllIsAvailable(u"nuvotestlib.dll"), 1);
    SetProductName(u"NuvoPlayer");
    EXPECT_EQ(Stored(u"nuvotestlib.dll"), "");
    // A stale path, whose file does not exist, must not stop the search; the call below finds the
    // library beside the program and overwrites the entry.
    Store(u"nuvotestlib.dll", Root + "/moved/nuvotestlib.so");
    EXPECT_EQ(DllIsAvailable(u"nuvotestlib.dll"), 1);
    EXPECT_EQ(Stored(u"nuvotestlib.dll"), file);
    EXPECT_EQ(host::GetModuleHandleW(u"nuvotestlib.dll"), nullptr);
    // This time the stored path is valid, so the answer no longer depends on a search.
    EXPECT_EQ(DllIsAvailable(u"nuvotestlib.dll"), 1);
#endif
}

using PlatformServices = PlatformTest;

TEST_F(PlatformServices, RandomValuesComeFromTheSecureSourceWhenThereIsOne) {
    struct Case {
        const char* Name;
        const char* ProfileLines;
        bool Secure;
    };
    const Case cases[] = {
        {"crypto context", "base=desktop\n", true},
        {"kernel generator", "library=\nlibrary=coredll.dll: CeGenRandom\n", true},
        {"runtime generator", "library=\nlibrary=coredll.dll: SHGetSpecialFolderPath\n", false},
    };
    for (const Case& c : cases) {
        Start(Profile(c.ProfileLines));
        std::vector<uint32_t> expected;
        // The expected values are drawn from the C runtime first. This uses up eight numbers, so
        // RandomSeed must restart the same sequence for the comparison to work.
        srand(7);
        for (int i = 0; i < 8; ++i)
            expected.push_back(uint32_t(rand()));
        RandomSeed(7);
        std::vector<uint32_t> values;
        for (int i = 0; i < 8; ++i)
            values.push_back(RandomGet());
        // Without a secure source, RandomGet must return rand() unchanged after the same seed.
        // With one, the seed has no influence, and eight equal values in a row would be a
        // practically impossible accident.
        EXPECT_EQ(values == expected, !c.Secure) << c.Name;
        Stop();
    }
}

// Counts the reads of the fake clock from zero: reads 0 to 2 give 1000, reads 3 to 5 give 1001,
// reads 6 to 8 give 1002.
uint32_t g_fakeReads = 0;

// Advances one millisecond every third read.
host::DWORD SlowTicks() { return 1000 + g_fakeReads++ / 3; }

TEST(PlatformTick, WaitingForAChangeCountsThePolls) {
    EXPECT_EQ(SysTickRate(), 1000u);
    host::SetTickSource(SlowTicks);
    // Reset right before the first wait, because any read in between would shift the poll counts
    // expected below.
    g_fakeReads = 0;
    SysTickEdge edge{};
    // Read 0 sets the starting value 1000, then reads 1, 2 and 3 are the polls, the last of which
    // sees 1001.
    SysTickWaitChange(&edge);
    EXPECT_EQ(edge.Tick, 1001u);
    EXPECT_EQ(edge.Polls, 3u);
    // A new wait takes a fresh starting value: read 4 gives 1001, then reads 5 and 6 are two
    // polls, ending at 1002.
    SysTickWaitChange(&edge);
    EXPECT_EQ(edge.Tick, 1002u);
    EXPECT_EQ(edge.Polls, 2u);
    EXPECT_EQ(SysTickGet(), 1002u);
    // Puts the real clock back, since the source is shared by the whole process.
    host::SetTickSource(nullptr);
}

}  // namespace
