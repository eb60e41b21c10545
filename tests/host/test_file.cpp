/*
 * Checks the Win32-style file calls against real files in a temporary folder. A typical test
 * prepares files through the fixture or plain POSIX calls, acts through the wide-path calls, and
 * then compares the return value, the last error and the bytes found on disk. Looking from outside
 * as well as through the handle shows that a call changed the file itself and not only its own
 * bookkeeping. The last error is shared state that later calls may overwrite, so it is read
 * directly after the call it belongs to. Handles are closed before a file's final bytes are
 * compared.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "host/os/file.h"
#include "host/os/handle.h"
#include "host/os/regular_file.h"
#include "tests/host/file_fixture.h"

namespace host {
namespace {

using FileTest = TempFolder;

// Asks for up to count bytes and cuts the string to the number delivered, so a short read near the
// end shows up as a shorter string and a read at the end as an empty one. A failed read is
// recorded without stopping the test.
std::string ReadAll(HANDLE file, DWORD count)
{
    std::string bytes(count, '\0');
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(file, bytes.data(), count, &got));
    bytes.resize(got);
    return bytes;
}

TEST_F(FileTest, WritesReadsAndSeeks)
{
    HANDLE f = CreateFileW(Path("a.bin").c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS);
    ASSERT_NE(f, nullptr);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(f, "hello world", 11, &written));
    EXPECT_EQ(written, 11u);

    int64_t size = 0, position = -1;
    EXPECT_TRUE(GetFileSize(f, &size));
    EXPECT_EQ(size, 11);
    // The seek is absolute: offset 6 skips "hello ", so asking for 100 bytes delivers just the
    // five that remain.
    EXPECT_TRUE(SetFilePointer(f, 6, &position, FILE_BEGIN));
    EXPECT_EQ(position, 6);
    EXPECT_EQ(ReadAll(f, 100), "world");
    EXPECT_EQ(ReadAll(f, 100), "");  // the end: TRUE with nothing
    // Counted back from the end: 11 - 5 = 6, the same place the absolute seek reached.
    EXPECT_TRUE(SetFilePointer(f, -5, &position, FILE_END));
    EXPECT_EQ(position, 6);
    // Relative to the 6 just set, so the position becomes 4 and the three bytes from there are "o
    // w".
    EXPECT_TRUE(SetFilePointer(f, -2, &position, FILE_CURRENT));
    EXPECT_EQ(ReadAll(f, 3), "o w");

    // A target before the first byte is refused with its own error, apart from the one for an
    // unknown move method. The method 3 is one past FILE_END, the highest that exists.
    EXPECT_FALSE(SetFilePointer(f, -1, &position, FILE_BEGIN));
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_FALSE(SetFilePointer(f, 0, nullptr, 3));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(CloseHandle(f));
    EXPECT_EQ(Read("a.bin"), "hello world");
}

TEST_F(FileTest, SetEndOfFileCutsAndExtendsAtThePosition)
{
    Write("a.bin", "0123456789");
    HANDLE f = CreateFileW(Path("a.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(f, nullptr);
    // Where the file is cut comes from the handle's position, so each SetEndOfFile needs its seek
    // first. Here 4 leaves "0123".
    SetFilePointer(f, 4, nullptr, FILE_BEGIN);
    EXPECT_TRUE(SetEndOfFile(f));
    int64_t size = 0;
    GetFileSize(f, &size);
    EXPECT_EQ(size, 4);
    // Seeking past the end is allowed and does not grow the file by itself; SetEndOfFile then
    // extends it from 4 to 6 bytes, and the gap reads as zeros.
    SetFilePointer(f, 6, nullptr, FILE_BEGIN);
    EXPECT_TRUE(SetEndOfFile(f));
    CloseHandle(f);
    // The length 6 is passed because the literal holds zero bytes, at the first of which a string
    // built from the bare pointer would end.
    EXPECT_EQ(Read("a.bin"), std::string("0123\0\0", 6));
}

TEST_F(FileTest, PositionsAndSizesAreSixtyFourBit)
{
    // The value is 5368709123. Kept in 32 bits it would shrink to 1073741827, so a truncation
    // anywhere on the way shows in the comparisons below.
    constexpr int64_t kFar = (int64_t(5) << 30) + 3;  // past 4 GiB, as a sparse file
    HANDLE f = CreateFileW(Path("big").c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(f, nullptr);
    int64_t position = 0;
    ASSERT_TRUE(SetFilePointer(f, kFar, &position, FILE_BEGIN));
    EXPECT_EQ(position, kFar);
    // The count pointer may be null. One byte written at offset kFar makes the size kFar + 1.
    EXPECT_TRUE(WriteFile(f, "x", 1, nullptr));
    int64_t size = 0;
    EXPECT_TRUE(GetFileSize(f, &size));
    EXPECT_EQ(size, kFar + 1);
    ASSERT_TRUE(SetFilePointer(f, -1, &position, FILE_END));
    EXPECT_EQ(position, kFar);
    // Four bytes are asked for but only the last one remains after the seek to one before the end.
    EXPECT_EQ(ReadAll(f, 4), "x");
    CloseHandle(f);
}

TEST_F(FileTest, CreationModes)
{
    // Error is compared only when the open fails, so the 0 in the rows that open is a filler.
    struct Case {
        DWORD Creation;
        bool Exists;
        bool Opens;
        DWORD Error;
        std::string After;  // the file's bytes afterwards; "-" when it does not exist
    };
    // Each real mode is tried with the file absent and present. The last row uses a mode that does
    // not exist, and expects the old bytes to survive the refusal.
    const Case cases[] = {
        {CREATE_NEW, false, true, 0, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, 0, ""},
        {CREATE_ALWAYS, true, true, 0, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "-"},
        {OPEN_EXISTING, true, true, 0, "old"},
        {OPEN_ALWAYS, false, true, 0, ""},
        {OPEN_ALWAYS, true, true, 0, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "-"},
        {TRUNCATE_EXISTING, true, true, 0, ""},
        {99, true, false, ERROR_INVALID_PARAMETER, "old"},
    };
    for (const Case& c : cases) {
        // Rows share one name, so what the previous row left is removed first. The result is
        // ignored because the file may not be there.
        unlink((Root + "/f").c_str());
        if (c.Exists)
            Write("f", "old");
        HANDLE f = CreateFileW(Path("f").c_str(), GENERIC_READ | GENERIC_WRITE, 0, c.Creation);
        EXPECT_EQ(f != nullptr, c.Opens) << c.Creation << " " << c.Exists;
        if (f)
            CloseHandle(f);
        else
            EXPECT_EQ(GetLastError(), c.Error) << c.Creation << " " << c.Exists;
        struct stat st;
        // The stat tells an absent file from an empty one: CREATE_NEW on a free name must leave
        // "", while OPEN_EXISTING on a free name must leave "-", nothing created.
        EXPECT_EQ(stat((Root + "/f").c_str(), &st) == 0 ? Read("f") : "-", c.After)
            << c.Creation << " " << c.Exists;
    }
}

// A path in the backslash form (earlier versions' stored paths) separates at every "\\"; no
// path has a length limit of its own.
TEST_F(FileTest, TheBackslashFormSeparatesAndPathsHaveNoLengthLimit)
{
    // The same path grows in two spellings, folder with slashes for the POSIX check and relative
    // with backslashes for the calls. A round adds 61 characters, so the loop ends after seven
    // rounds at 427, while each single name stays at 60 and only the total length is put to the
    // test.
    std::string folder = Root;
    std::string relative;
    while (relative.size() < 400) {
        relative += "\\" + std::string(60, 'd');
        folder += "/" + std::string(60, 'd');
        // The slashes within Root are turned as well. A path left in the POSIX form would take its
        // backslashes as characters of a name, as the listing tests show.
        std::u16string backslashed = Utf8ToUtf16(Root + relative);
        std::replace(backslashed.begin(), backslashed.end(), u'/', u'\\');
        // One level is made per round because the parent must exist already; a missing one gives
        // ERROR_PATH_NOT_FOUND.
        ASSERT_TRUE(CreateDirectoryW(backslashed.c_str()));
    }
    // The bytes C3 A9 are one accented letter in UTF-8 and one unit in UTF-16, so the name also
    // checks the conversion in both directions.
    std::u16string file = Utf8ToUtf16(Root + relative + "\\f\xC3\xA9.txt");
    std::replace(file.begin(), file.end(), u'/', u'\\');
    ASSERT_GT(file.size(), 400u);
    HANDLE f = CreateFileW(file.c_str(), GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(WriteFile(f, "abc", 3, nullptr));
    CloseHandle(f);
    struct stat st;
    // Finding the file by its slash path proves that the backslashes became real folder levels and
    // not parts of one long name.
    ASSERT_EQ(stat((folder + "/f\xC3\xA9.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_EQ(GetFileAttributesW(file.c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesW(Utf8ToUtf16(folder + "/f\xC3\xA9.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FileTest, AttributesAndErrorsByCause)
{
    mkdir((Root + "/dir").c_str(), 0777);
    mkdir((Root + "/.hiddendir").c_str(), 0777);
    Write("plain", "x");
    Write(".hidden", "x");
    symlink("plain", (Root + "/link").c_str());

    struct Case {
        const char* Name;
        DWORD Attributes;
        DWORD Error;
    };
    // A link reports the attributes of its target. The two errors differ by what is missing: the
    // last name alone gives ERROR_FILE_NOT_FOUND, while a missing folder or a plain file in the
    // middle of the path gives ERROR_PATH_NOT_FOUND.
    const Case cases[] = {
        {"dir", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"dir/", FILE_ATTRIBUTE_DIRECTORY, 0},
        {".hiddendir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, 0},
        {"plain", FILE_ATTRIBUTE_NORMAL, 0},
        {".hidden", FILE_ATTRIBUTE_HIDDEN, 0},
        {"link", FILE_ATTRIBUTE_NORMAL, 0},
        {"dir/..", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"missing", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {"missing/x", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {"plain/x", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // Cleared in each round so that an error left by the previous row cannot satisfy this one,
        // and so that a successful query is seen to leave it at 0.
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(Path(c.Name).c_str()), c.Attributes) << c.Name;
        EXPECT_EQ(GetLastError(), c.Error) << c.Name;
    }
    EXPECT_EQ(GetFileAttributesW(u""), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // A lone backslash is the root folder, which exists on every system.
    EXPECT_EQ(GetFileAttributesW(u"\\"), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(FileTest, FoldersAndOtherFilesAreNotOpenedAsFiles)
{
    mkdir((Root + "/dir").c_str(), 0777);
    // A plain POSIX open of a FIFO for reading waits for a writer. If the file's type were not
    // settled without waiting, this test would hang instead of failing.
    ASSERT_EQ(mkfifo((Root + "/fifo").c_str(), 0666), 0);
    for (const char* name : {"dir", "fifo"}) {
        EXPECT_EQ(CreateFileW(Path(name).c_str(), GENERIC_READ, 0, OPEN_EXISTING), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << name;
    }
    EXPECT_EQ(CreateFileW(Path("dir").c_str(), GENERIC_WRITE, 0, OPEN_EXISTING), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FileTest, WholeReadsTakeOnlyRegularFilesUpToTheirLimit)
{
    Write("four", "1234");
    // The device delivers bytes without end, and the row's limit of SIZE_MAX would not stop the
    // reading in practice, so the refusal has to come from the file's type.
    std::filesystem::create_symlink("/dev/zero", Root + "/zero");
    struct Case {
        const char* Name;
        size_t Limit;
        int Error;   // 0: read whole
    };
    // The limit is inclusive: four bytes pass with a limit of 4 and fail with EFBIG at 3.
    const Case cases[] = {
        {"four", 4, 0},
        {"four", 3, EFBIG},
        {"zero", SIZE_MAX, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.Limit));
        const int fd = OpenRegularFile(Root + "/" + c.Name, O_RDONLY, 0);
        // A refusal may come from the open or from the read below; either way errno must hold the
        // row's value.
        if (fd < 0) {
            EXPECT_EQ(errno, c.Error);
            continue;
        }
        std::string bytes;
        // Successful calls do not reset errno, and the row that reads whole expects 0, so it is
        // cleared first.
        errno = 0;
        EXPECT_EQ(ReadToEnd(fd, c.Limit, &bytes), c.Error == 0);
        EXPECT_EQ(errno, c.Error);
        if (c.Error == 0) {
            EXPECT_EQ(bytes, "1234");
        }
        close(fd);
    }
}

TEST_F(FileTest, LinksResolveToWhereAWriteLands)
{
    namespace fs = std::filesystem;
    // The target sub/file is deliberately not created: resolving must name the place a write would
    // create, even when nothing is there yet.
    fs::create_directory(Root + "/sub");
    fs::create_symlink(Root + "/sub/file", Root + "/absolute");
    fs::create_symlink("sub/file", Root + "/relative");
    // A relative target counts from the folder of its link, not from where the resolving began. So
    // chain leads to sub/inner, and "file" from there is sub/file.
    fs::create_symlink("file", Root + "/sub/inner");
    fs::create_symlink("sub/inner", Root + "/chain");
    fs::create_symlink("circle", Root + "/circle");
    char16_t out[1024];
    for (const char* name : {"absolute", "relative", "chain"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(ResolveLinksW(Path(name).c_str(), out, std::size(out)));
        EXPECT_EQ(std::u16string(out), Path("sub/file"));
    }
    // A path that is no link lands on itself, whether anything has the name or not.
    ASSERT_TRUE(ResolveLinksW(Path("sub/none").c_str(), out, std::size(out)));
    EXPECT_EQ(std::u16string(out), Path("sub/none"));
    EXPECT_FALSE(ResolveLinksW(Path("circle").c_str(), out, std::size(out)));
    EXPECT_EQ(GetLastError(), ERROR_CANT_RESOLVE_FILENAME);
    // The buffer size counts characters including the closing zero. Passing exactly the length of
    // the path leaves no room for that zero and must fail.
    EXPECT_FALSE(ResolveLinksW(Path("relative").c_str(), out, Path("sub/file").size()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(FileTest, UnreadableFileIsAccessDenied)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    Write("secret", "x");
    // Mode 0 bars opening the file but not removing it, which POSIX decides by the rights on the
    // folder.
    chmod((Root + "/secret").c_str(), 0);
    EXPECT_EQ(CreateFileW(Path("secret").c_str(), GENERIC_READ, 0, OPEN_EXISTING), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FileTest, HandleMisuseFails)
{
    char byte;
    // The 7 makes it visible that a failed read sets the count to 0 and does not leave it as it
    // was.
    DWORD got = 7;
    EXPECT_FALSE(ReadFile(nullptr, &byte, 1, &got));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(got, 0u);

    Write("r", "abc");
    HANDLE f = CreateFileW(Path("r").c_str(), GENERIC_READ, 0, OPEN_EXISTING);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(WriteFile(f, "x", 1, &got));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Cutting needs write access as well. The position is still 0, so a call that went through
    // would empty the file and the Read below would show it.
    EXPECT_FALSE(SetEndOfFile(f));
    EXPECT_FALSE(FindClose(f));  // not a listing
    CloseHandle(f);
    EXPECT_EQ(Read("r"), "abc");

    f = CreateFileW(Path("r").c_str(), GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(ReadFile(f, &byte, 1, &got));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(f);
}

TEST_F(FileTest, DeleteCreateAndMove)
{
    Write("a", "A");
    Write("b", "B");
    mkdir((Root + "/dir").c_str(), 0777);

    EXPECT_FALSE(CreateDirectoryW(Path("dir").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryW(Path("none/dir").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // Without the replace flag a taken target name is refused and its content stays; with the flag
    // the same move succeeds.
    EXPECT_FALSE(MoveFileExW(Path("a").c_str(), Path("b").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Read("b"), "B");
    EXPECT_TRUE(MoveFileExW(Path("a").c_str(), Path("b").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read("b"), "A");
    EXPECT_TRUE(MoveFileExW(Path("b").c_str(), Path("dir/c").c_str(), 0));
    EXPECT_EQ(Read("dir/c"), "A");
    // The steps build on each other: "b" was moved into the folder just above, so here the source
    // is missing.
    EXPECT_FALSE(MoveFileExW(Path("b").c_str(), Path("d").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Here the source exists and the target's folder does not. POSIX rename reports ENOENT for
    // both cases, so the two expected errors need telling apart.
    EXPECT_FALSE(MoveFileExW(Path("dir/c").c_str(), Path("none/c").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    EXPECT_FALSE(DeleteFileW(Path("dir").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(DeleteFileW(Path("dir/c").c_str()));
    EXPECT_FALSE(DeleteFileW(Path("dir/c").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileTest, RemovedCardFailsOpenHandlesUntilReopened)
{
    mkdir((Root + "/card").c_str(), 0777);
    Write("card/song.mp3", "0123456789");
    Write("other.mp3", "abc");
    HANDLE onCard = CreateFileW(Path("card/song.mp3").c_str(), GENERIC_READ, 0, OPEN_EXISTING);
    HANDLE elsewhere = CreateFileW(Path("other.mp3").c_str(), GENERIC_READ, 0, OPEN_EXISTING);
    ASSERT_NE(onCard, nullptr);
    ASSERT_NE(elsewhere, nullptr);
    EXPECT_EQ(ReadAll(onCard, 4), "0123");

    // The expected 1 matches the single open handle under the card's folder. The other handle lies
    // outside it and must go on reading.
    EXPECT_EQ(SimulateCardRemoval(Path("card").c_str()), 1);
    char buffer[4];
    EXPECT_FALSE(ReadFile(onCard, buffer, 4, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_REMOVED);
    EXPECT_FALSE(SetFilePointer(onCard, 4, nullptr, FILE_BEGIN));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_REMOVED);
    EXPECT_EQ(ReadAll(elsewhere, 3), "abc");

    // The failed handle does not recover, but it must still be closed. A new handle starts at 0,
    // hence the seek to 4 before reading continues with "4567".
    EXPECT_TRUE(CloseHandle(onCard));
    onCard = CreateFileW(Path("card/song.mp3").c_str(), GENERIC_READ, 0, OPEN_EXISTING);
    ASSERT_NE(onCard, nullptr);
    EXPECT_TRUE(SetFilePointer(onCard, 4, nullptr, FILE_BEGIN));
    EXPECT_EQ(ReadAll(onCard, 4), "4567");
    CloseHandle(onCard);
    CloseHandle(elsewhere);
}

}  // namespace
}  // namespace host
