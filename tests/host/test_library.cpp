/*
 * Checks how the host loads libraries, finds their exports and names their files under different
 * device profiles. A profile is installed first, because the same library name can load, lack an
 * export or be missing depending on it. The handle from LoadLibraryW then goes through
 * GetProcAddressW and GetModuleFileNameW to FreeLibrary, with GetLastError read straight after a
 * failing call. Names outside the profile lead to shared objects beside the program. The profile
 * override and the load counts outlast a single call, so loads need matching frees and the
 * override has to be cleared.
 */
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "host/device/device_profile.h"
#include "host/device/flash_card.h"
#include "host/device/phys_mem.h"
#include "host/device/power.h"
#include "host/device/shell_folders.h"
#include "host/device/telephony.h"
#include "host/os/crypto.h"
#include "host/os/library.h"
#include "host/os/module.h"
#include "host/os/text.h"
#include "tests/host/file_fixture.h"

namespace host {
namespace {

class Library : public ::testing::Test {
protected:
    void TearDown() override { DeviceProfileSetForTest(nullptr); }

    // Returns void because ASSERT_TRUE needs that; an unknown name leaves the helper before any
    // profile is set.
    static void UseProfile(const char* name)
    {
        DeviceProfile profile;
        ASSERT_TRUE(DeviceProfileBuiltIn(name, &profile));
        DeviceProfileSetForTest(&profile);
    }

    static std::string ProgramFolder()
    {
        char16_t path[4096];
        EXPECT_GT(GetModuleFileNameW(path, 4096), 0u);
        const std::string text = Utf16ToUtf8(path);
        return text.substr(0, text.rfind('/'));
    }
};

// Which exports each device offers: a name or ordinal the profile lists and the host
// implements is the host's own function; anything else is missing.
TEST_F(Library, DeviceLibrariesAreTheProfilesModels)
{
    struct Case {
        const char* Profile;
        const char16_t* Library;
        const char16_t* Export;  // null: the ordinal
        uint16_t Ordinal;
        FARPROC Expected;        // null: no library (when Loads is false) or no export
        bool Loads;
    };
    // Casts functions of different signatures to one pointer type, so that a row can hold any of
    // them and compare by address.
    const auto fn = [](auto f) { return reinterpret_cast<FARPROC>(f); };
    const Case cases[] = {
        {"desktop", u"coredll.dll", u"SHGetSpecialFolderPath", 0, fn(&SHGetSpecialFolderPath), true},
        {"desktop", u"COREDLL.DLL", u"CryptGenRandom", 0, fn(&CryptGenRandom), true},
        {"desktop", u"coredll.dll", u"lineOpen", 0, nullptr, true},
        {"desktop", u"coredll.dll", u"shgetspecialfolderpath", 0, nullptr, true},
        {"desktop", u"aygshell.dll", nullptr, 2006, nullptr, false},
        {"desktop", u"ceshell.dll", nullptr, 75, fn(&SHGetDocumentsFolder), true},
        {"desktop", u"note_prj.dll", u"FindNextFlashCard", 0, fn(&FindNextFlashCard), true},
        {"smartphone", u"coredll.dll", u"lineOpen", 0, fn(&lineOpen), true},
        {"smartphone", u"ceshell.dll", nullptr, 75, nullptr, false},
        {"ppc420", u"aygshell.dll", nullptr, 2006, fn(&SHIdleTimerReset), true},
        {"ppc420", u"aygshell.dll", nullptr, 2007, nullptr, true},
        {"ppc420", u"\\Windows\\coredll.dll", u"SetPowerRequirement", 0, fn(&SetPowerRequirement), true},
        // Listed by the device, but the host has no such function.
        {"ppc420", u"coredll.dll", u"ReadMsgQueue", 0, nullptr, true},
        {"ipaq-h3600", u"coredll.dll", u"CeGenRandom", 0, nullptr, true},
        {"axim-x50v", u"wce_pmem.dll", u"pmem_malloc", 0, fn(&pmem_malloc), true},
        {"axim-x5", u"wce_pmem.dll", u"pmem_malloc", 0, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Profile) + " " + Utf16ToUtf8(c.Library));
        UseProfile(c.Profile);
        HMODULE module = LoadLibraryW(c.Library);
        // A wrong result ends the whole test, as the lines below depend on it.
        ASSERT_EQ(module != nullptr, c.Loads);
        if (!module) {
            EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
            continue;
        }
        // An ordinal travels in the pointer argument itself: 75 is passed as the pointer value 75,
        // not as text to read.
        const char16_t* name = c.Export ? c.Export : MAKEINTRESOURCEW(c.Ordinal);
        EXPECT_EQ(GetProcAddressW(module, name), c.Expected);
        if (!c.Expected) {
            EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
        }
        char16_t path[64];
        EXPECT_EQ(GetModuleFileNameW(module, path, 64), 0u);
        EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
        // Balances this row's load, so that the next profile does not start with the library still
        // held.
        EXPECT_TRUE(FreeLibrary(module));
    }
}

// The count runs 1, 2, 1, 0 here. Only LoadLibraryW raises it; GetModuleHandleW just looks, so two
// frees are enough despite the lookups between them.
TEST_F(Library, LoadsAreCountedAndHandlesFoundByName)
{
    UseProfile("ppc420");
    EXPECT_EQ(GetModuleHandleW(u"aygshell.dll"), nullptr);
    HMODULE first = LoadLibraryW(u"aygshell.dll");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(LoadLibraryW(u"AygShell.dll"), first);
    EXPECT_EQ(GetModuleHandleW(u"\\windows\\AYGSHELL.DLL"), first);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(GetModuleHandleW(u"aygshell.dll"), first);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(GetModuleHandleW(u"aygshell.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // The handle is stale after the last free and must be refused rather than counted below zero.
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetProcAddressW(first, u"anything"), nullptr);
    EXPECT_EQ(LoadLibraryW(u""), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Library, TheProgramItselfHasAHandleAndItsFile)
{
    HMODULE program = GetModuleHandleW(nullptr);
    ASSERT_NE(program, nullptr);
    char16_t expected[4096];
    char16_t actual[4096];
    ASSERT_GT(GetModuleFileNameW(expected, 4096), 0u);
    EXPECT_EQ(GetModuleFileNameW(program, actual, 4096), GetModuleFileNameW(expected, 4096));
    EXPECT_EQ(std::u16string(actual), std::u16string(expected));
    EXPECT_EQ(GetModuleFileNameW(nullptr, actual, 4096), GetModuleFileNameW(expected, 4096));
    // Freeing the program's handle succeeds but unloads nothing, as the next lookup shows.
    EXPECT_TRUE(FreeLibrary(program));
    EXPECT_EQ(GetModuleHandleW(nullptr), program);
}

using FileLibrary = TempFolder;

TEST_F(FileLibrary, OtherNamesLoadTheSharedObjectOfTheProgramsFolderOnly)
{
#if defined(NUVO_STATIC_PROGRAM) || defined(__arm__)
    GTEST_SKIP() << "static programs cannot load shared objects";
#else
    // This fixture is TempFolder, so the TearDown of Library does not run; the test clears the
    // override itself.
    DeviceProfileSetForTest(nullptr);
    char16_t self[4096];
    ASSERT_GT(GetModuleFileNameW(self, 4096), 0u);
    std::string folder = Utf16ToUtf8(self);
    folder.resize(folder.rfind('/'));
    const std::string file = folder + "/nuvotestlib.so";
    ASSERT_EQ(access(file.c_str(), F_OK), 0) << "built beside the test binary";

    // A .dll name is answered by the .so of the same base name in the program's folder.
    HMODULE library = LoadLibraryW(u"nuvotestlib.dll");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(LoadLibraryW(Utf8ToUtf16(folder + "\\NuvoTestLib.DLL").c_str()), nullptr)
        << "file names keep their case";
    // This is the second successful load, hence the two frees below; the refused one above adds
    // nothing to the count.
    EXPECT_EQ(LoadLibraryW(Utf8ToUtf16(folder + "/nuvotestlib.dll").c_str()), library);
    EXPECT_EQ(GetModuleHandleW(u"nuvotestlib.dll"), library);
    using Answer = int (*)();
    auto answer = reinterpret_cast<Answer>(GetProcAddressW(library, u"NuvoTestLibraryAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    // Shared objects export by name only, so an ordinal finds nothing.
    EXPECT_EQ(GetProcAddressW(library, MAKEINTRESOURCEW(1)), nullptr);
    EXPECT_EQ(GetProcAddressW(library, u"Missing"), nullptr);
    char16_t path[4096];
    ASSERT_GT(GetModuleFileNameW(library, path, 4096), 0u);
    // The path is that of the .so really loaded, not the .dll name asked for.
    EXPECT_EQ(Utf16ToUtf8(path), file);
    EXPECT_TRUE(FreeLibrary(library));
    EXPECT_TRUE(FreeLibrary(library));
    EXPECT_EQ(GetModuleHandleW(u"nuvotestlib.dll"), nullptr);

    // The same file elsewhere, and names that are nowhere, are not loaded.
    std::filesystem::copy_file(file, Root + "/nuvotestlib.so");
    // The copy in Root is a good shared object, so only its place can cause the refusal. The last
    // name begins with the program's folder but climbs out through "..", so comparing prefixes
    // would not be enough.
    for (const std::string& name : {Root + "/nuvotestlib.dll", Root + "/nuvotestlib.so",
                                    std::string("missinglib.dll"), folder + "/../nuvotestlib.dll"}) {
        EXPECT_EQ(LoadLibraryW(Utf8ToUtf16(name).c_str()), nullptr) << name;
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND) << name;
    }
#endif
}

}  // namespace
}  // namespace host

namespace host {
namespace {

// A device library answers the module file its profile names ("libraryfile="), else no file;
// the key needs the library listed before it.
TEST(DeviceLibraryFile, AnsweredFromTheProfile)
{
    DeviceProfile profile;
    ASSERT_TRUE(DeviceProfileBuiltIn("desktop", &profile));
    ASSERT_EQ(DeviceProfileParse("library=PVRVADD.DLL: M24VA_Reset\n"
                                 "libraryfile=pvrvadd.dll /opt/driver/PVRVADD.DLL\n",
                                 &profile),
              0);
    // A separate profile takes the refused texts, which keeps them out of the one under test.
    DeviceProfile bad;
    ASSERT_TRUE(DeviceProfileBuiltIn("desktop", &bad));
    // The result matches the number of the refused line: 1 here, where no library line comes
    // first, and 2 below, where the library is listed but its file is left out.
    EXPECT_EQ(DeviceProfileParse("libraryfile=other.dll /x\n", &bad), 1);
    EXPECT_EQ(DeviceProfileParse("library=other.dll: f\nlibraryfile=other.dll\n", &bad), 2);
    DeviceProfileSetForTest(&profile);
    for (const char16_t* name : {u"PVRVADD.DLL", u"coredll.dll"}) {
        HMODULE module = LoadLibraryW(name);
        ASSERT_NE(module, nullptr);
        char16_t path[64] = {};
        const DWORD length = GetModuleFileNameW(module, path, 64);
        // Compares the text; two plain pointers would compare addresses.
        if (std::u16string_view(name) == u"PVRVADD.DLL") {
            // Building the string from the returned length checks both at once: 23 characters,
            // without the terminator.
            EXPECT_EQ(std::u16string(path, length), u"/opt/driver/PVRVADD.DLL");
        } else {
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
        }
        FreeLibrary(module);
    }
    DeviceProfileSetForTest(nullptr);
}

}  // namespace
}  // namespace host
