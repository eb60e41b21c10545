/*
 * Checks which paths the platform layer gives for user files, the Windows and documents folders,
 * file searches and storage cards, and that the current date is right. A test that depends on the
 * device first sets a product name or profile and calls Start, then lets the platform call fill a
 * WChar buffer and compares it as UTF-8 text with the host's own idea of the folder. Buffers are
 * often filled beforehand, so that a refused call that still writes is noticed.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/device/flash_card.h"
#include "host/device/shell_folders.h"
#include "host/os/file.h"
#include "host/os/text.h"
#include "host/os/volume.h"
#include "platform/folder_module.h"
#include "platform/folders.h"
#include "runtime/errors.h"
#include "tests/platform/platform_test_fixture.h"

namespace {

std::string Text(const WChar* text) { return host::Utf16ToUtf8(text); }
std::u16string Wide(const std::string& text) { return host::Utf8ToUtf16(text); }

// The folder comes with its trailing separator, so callers append a file name directly. The check
// is an EXPECT because a gtest ASSERT can't be used in a function that returns a value.
std::string ProgramFolder() {
    WChar folder[FOLDER_PATH_CHARS];
    EXPECT_GT(FolderGetModule(ContextNode(ContextGetGlobal()), folder, FOLDER_PATH_CHARS), 0u);
    return Text(folder);
}

using Folders = PlatformTest;

TEST_F(Folders, UserPathsNeedTheProductName) {
    Start("desktop");
    WChar path[FOLDER_PATH_CHARS] = u"untouched";
    // No product name has been set in this test, and without one there is no data folder to name,
    // so the call refuses and leaves the buffer alone.
    EXPECT_EQ(FolderMakeUserPath(path, FOLDER_PATH_CHARS, u"config.xml"), ERR_NOTSUPPORTED);
    EXPECT_EQ(Text(path), "untouched");
}

TEST_F(Folders, UserPathsLieInTheProductsDataFolderElseBesideTheProgram) {
    SetProductName(u"NuvoPlayer");
    struct Case {
        const char* Name;
        const char* ProfileLines;
        bool DataFolder;
    };
    const Case cases[] = {
        {"shell folders", "base=desktop\n", true},
        {"no shell folders", "library=\nlibrary=coredll.dll: RedrawWindow\n", false},
    };
    for (const Case& c : cases) {
        Start(Profile(c.ProfileLines));
        // A folder left by an earlier case or run would let the is_directory check pass without
        // the call having made it, and would make the second case fail.
        std::filesystem::remove_all(DataFolder());
        WChar path[FOLDER_PATH_CHARS];
        ASSERT_EQ(FolderMakeUserPath(path, FOLDER_PATH_CHARS, u"config.xml"), 0) << c.Name;
        if (c.DataFolder) {
            EXPECT_EQ(Text(path), DataFolder() + "/config.xml");
            EXPECT_TRUE(std::filesystem::is_directory(DataFolder()));
        } else {
            // Without shell folders the path falls back to the program's folder, and no data
            // folder may appear as a side effect.
            EXPECT_EQ(Text(path), ProgramFolder() + "config.xml");
            EXPECT_FALSE(std::filesystem::exists(DataFolder()));
        }
        // A path that does not fit is not cut.
        WChar small[8] = u"small";
        // "config.xml" alone takes 11 units with its terminator, so it can't fit in 8 whatever the
        // folder is.
        EXPECT_EQ(FolderMakeUserPath(small, std::size(small), u"config.xml"), ERR_BUFFERFULL);
        EXPECT_EQ(Text(small), "small");
        Stop();
    }
}

TEST_F(Folders, WindowsAndDocumentsFoldersComeFromTheShell) {
    Start("desktop");
    WChar path[FOLDER_PATH_CHARS];
    FolderMakeWindowsPath(path, FOLDER_PATH_CHARS, u"gx.dll");
    EXPECT_EQ(Text(path), host::DataFolderPath() + "/Windows/gx.dll");
    // The result is the length in UTF-16 units without the terminator, so it is compared with the
    // widened path and not with the UTF-8 byte count.
    EXPECT_EQ(FolderGetDocuments(path, FOLDER_PATH_CHARS), Wide(host::HomeFolderPath()).size());
    EXPECT_EQ(Text(path), host::HomeFolderPath());
    WChar small[4];
    // Unlike FolderMakeUserPath, this call empties the buffer when the path does not fit.
    EXPECT_EQ(FolderGetDocuments(small, std::size(small)), 0u);
    EXPECT_EQ(small[0], 0);

    Start(Profile("library=\n"));
    // With no library functions in the profile, the Windows path becomes fixed text with
    // backslashes, while the documents folder has no such fallback and comes back empty.
    FolderMakeWindowsPath(path, FOLDER_PATH_CHARS, u"gx.dll");
    EXPECT_EQ(Text(path), "\\Windows\\gx.dll");
    EXPECT_EQ(FolderGetDocuments(path, FOLDER_PATH_CHARS), 0u);
    EXPECT_EQ(Text(path), "");
}

// The vector travels through the user pointer, since the callback captures nothing. Sorting makes
// the result independent of the order in which the folder is read, and puts "B.TXT" before "a.txt"
// because capitals sort first.
std::vector<std::string> Found(const std::u16string& folder, const char16_t* pattern) {
    std::vector<std::string> paths;
    FolderEnumFiles(folder.c_str(), pattern,
                    [](const WChar* path, void* user) {
                        static_cast<std::vector<std::string>*>(user)->push_back(Text(path));
                    },
                    &paths);
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST_F(Folders, FilesAreFoundByPatternIgnoringCase) {
    const std::string base = Root + "/media";
    std::filesystem::create_directories(base + "/sub");
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // the search starts.
    for (const char* name : {"a.txt", "B.TXT", "c.dat", "noext", "sub/inner.txt"})
        std::ofstream(base + "/" + name) << "x";
    struct Case {
        const char16_t* Pattern;
        std::vector<std::string> Names;
    };
    // "*.*" gives the same as "*", names without a dot included. A matching subfolder is listed
    // but not entered: "*" finds "sub" but not "sub/inner.txt". Names are in the sorted order that
    // Found returns.
    const Case cases[] = {
        {u"*.txt", {"B.TXT", "a.txt"}},
        {u"*.*", {"B.TXT", "a.txt", "c.dat", "noext", "sub"}},
        {u"*", {"B.TXT", "a.txt", "c.dat", "noext", "sub"}},
        {u"?.dat", {"c.dat"}},
        {u"*e*", {"noext"}},
        {u"sub/*.TXT", {"sub/inner.txt"}},
        {u"sub/*", {"sub/inner.txt"}},
        {u"*.mp3", {}},
        {u"a.txt", {"a.txt"}},
    };
    // Paths are the folder and the pattern's folder part as given, and the entry's name; a
    // folder in the backslash form of earlier versions separates with "\\" throughout.
    std::u16string backslashed = Wide(base + "/");
    std::replace(backslashed.begin(), backslashed.end(), u'/', u'\\');
    for (const std::u16string& folder : {Wide(base + "/"), backslashed}) {
        const char separator = folder.back() == u'/' ? '/' : '\\';
        for (const Case& c : cases) {
            std::u16string pattern(c.Pattern);
            std::replace(pattern.begin(), pattern.end(), u'/', char16_t(separator));
            std::vector<std::string> expected;
            for (std::string name : c.Names) {
                std::replace(name.begin(), name.end(), '/', separator);
                expected.push_back(Text(folder.c_str()) + name);
            }
            EXPECT_EQ(Found(folder, pattern.c_str()), expected) << Text(pattern.c_str());
        }
    }
    // In a POSIX folder "\\" is part of a name: a pattern holding one names no subfolder.
    EXPECT_EQ(Found(Wide(base + "/"), u"sub\\*.TXT"), std::vector<std::string>{});
    EXPECT_EQ(Found(Wide(Root + "/missing/"), u"*"), std::vector<std::string>{});
}

class StorageCards : public PlatformTest {
protected:
    void TearDown() override {
        // Injected cards are kept outside the fixture and would show up in the next test's list.
        host::StorageCardClearForTest();
        PlatformTest::TearDown();
    }
    // The paths StorageCardGetPath lists from index 0 on.
    static std::vector<std::string> Listed(int cardsOnly) {
        std::vector<std::string> paths;
        WChar path[FOLDER_PATH_CHARS];
        // The list ends at the first index that gives 0; the limit of 64 stops the loop should the
        // call keep succeeding.
        for (int i = 0; i < 64 && StorageCardGetPath(i, path, FOLDER_PATH_CHARS, cardsOnly); ++i)
            paths.push_back(Text(path));
        return paths;
    }
};

TEST_F(StorageCards, CardsComeFromTheFlashCardFunctions) {
    Start("ppc420");
    std::filesystem::create_directories(Root + "/Storage Card");
    std::filesystem::create_directories(Root + "/SD Card");
    host::StorageCardInjectForTest(Root + "/Storage Card");
    host::StorageCardInjectForTest(Root + "/SD Card");
    // The cards are injected under Root as it stands but listed with symbolic links resolved, so
    // the expected paths start from the canonical form.
    const std::string resolved = std::filesystem::canonical(Root).string();
    // Removable volumes really mounted on the test machine come first in the list, followed by the
    // injected cards in the order of injection.
    std::vector<std::string> cards = host::RemovableMountPoints();
    cards.push_back(resolved + "/Storage Card");
    cards.push_back(resolved + "/SD Card");
    EXPECT_EQ(Listed(1), cards);
    // When not limited to cards, the list has the home folder at index 0 and each card moves up by
    // one.
    cards.insert(cards.begin(), host::HomeFolderPath());
    EXPECT_EQ(Listed(0), cards);
    WChar path[8] = u"x";
    EXPECT_EQ(StorageCardGetPath(-1, path, std::size(path), 1), 0);
    EXPECT_EQ(StorageCardGetPath(int(cards.size()) - 1, path, std::size(path), 1), 0)
        << "a path that does not fit";
}

TEST_F(StorageCards, WithoutThemTheRootsCardFoldersCount) {
    Start(Profile("library=\nlibrary=ceshell.dll: #75\n"));
    // Plain folders at the root don't count as cards: until one is injected, the home folder
    // stands alone.
    EXPECT_EQ(Listed(0), std::vector<std::string>{host::HomeFolderPath()});
    // Any folder at the root will do as a mounted card: the first one listed (under
    // qemu-arm the root is the emulator's library folder).
    host::FIND_DATAW entry{};
    host::HANDLE find = host::FindFirstFileW(u"\\*", &entry);
    ASSERT_NE(find, nullptr);
    // Skips plain files; the assertion ends the test if the root has no folder at all.
    while (!(entry.dwFileAttributes & host::FILE_ATTRIBUTE_DIRECTORY))
        ASSERT_TRUE(host::FindNextFileW(find, &entry));
    host::FindClose(find);
    const std::string name = Text(entry.cFileName);
    host::StorageCardInjectForTest("/" + name);
    EXPECT_EQ(Listed(1), std::vector<std::string>{"/" + name});
    EXPECT_EQ(Listed(0), (std::vector<std::string>{host::HomeFolderPath(), "/" + name}));
}

TEST(Dates, NowIsTheClockInSecondsSince2001) {
    using namespace std::chrono;
    // 978307200 is the time from 1970 to 2001: 31 years of 365 days plus 8 leap days make 11323
    // days of 86400 seconds. The clock may tick between calls, so the test brackets DateNow
    // between two readings instead of asking for equality.
    const auto unixNow = [] {
        return DateTime(duration_cast<seconds>(system_clock::now().time_since_epoch()).count() -
                        978307200);
    };
    const DateTime before = unixNow();
    const DateTime now = DateNow();
    const DateTime after = unixNow();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

}  // namespace
