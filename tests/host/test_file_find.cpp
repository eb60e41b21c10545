/*
 * Checks folder listings and the times they report. List runs a whole search through
 * FindFirstFileW, FindNextFileW and FindClose and returns sorted entries, which the listing tests
 * compare with what they put into the temporary folder. The time tests set known moments and
 * expect tick counts since 1601, and local times shifted by the offset valid at that moment. The
 * zone test changes the TZ variable of the whole process and has to put it back.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/os/file.h"
#include "host/os/handle.h"
#include "tests/host/file_fixture.h"

namespace host {
namespace {

using FindTest = TempFolder;

// 2024-01-15 12:00:00 UTC and 2024-07-15 12:00:00 UTC as file times.
constexpr FILETIME kWinter = (1705320000 + FILETIME(11644473600)) * 10000000;
// Adding 11644473600 seconds moves the start from 1970 to 1601, and 10000000 ticks make a second.
// For kWinter that is 13349793600 seconds, or 133497936000000000 ticks.
constexpr FILETIME kSummer = (1721044800 + FILETIME(11644473600)) * 10000000;

struct Entry {
    std::u16string Name;
    DWORD Attributes;
    uint64_t Size;
    bool operator==(const Entry&) const = default;
};

// Error is 0 when the search opens; otherwise it is the reason and the list is empty. Entries are
// sorted by name because a folder yields them in no fixed order, so expected lists must be written
// in UTF-16 order: "." before capitals before small letters.
std::vector<Entry> List(const std::u16string& pattern, DWORD* error)
{
    std::vector<Entry> entries;
    FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    *error = find ? 0 : GetLastError();
    if (!find)
        return entries;
    // The first call already delivers an entry, so it is stored before the next one is asked for.
    do
        entries.push_back(Entry{data.cFileName, data.dwFileAttributes, data.nFileSize});
    while (FindNextFileW(find, &data));
    // Tells the true end from a search that broke off early, which would otherwise pass as a
    // shorter list. It is read before FindClose can change it.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.Name < b.Name; });
    return entries;
}

TEST_F(FindTest, ListsEveryEntryButDotAndDotDot)
{
    mkdir((Root + "/Music").c_str(), 0777);
    // Lies one level down and must not appear, since a listing covers a single folder.
    Write("Music/x", "123");
    Write("b\xC3\xA9.mp3", "12345");
    Write(".hidden", "");
    Write("noext", "1");
    const std::vector<Entry> expected = {
        {u".hidden", FILE_ATTRIBUTE_HIDDEN, 0},
        {u"Music", FILE_ATTRIBUTE_DIRECTORY, 0},
        {u"b\u00e9.mp3", FILE_ATTRIBUTE_NORMAL, 5},
        {u"noext", FILE_ATTRIBUTE_NORMAL, 1},
    };
    // "*.*" must also match names without a dot, such as "noext", and the path through Music/..
    // must list the root folder itself.
    for (const char16_t* suffix : {u"/*.*", u"/*", u"/Music/../*"}) {
        DWORD error;
        EXPECT_EQ(List(Utf8ToUtf16(Root) + suffix, &error), expected)
            << Utf16ToUtf8(suffix);
    }
    // The same folder in the backslash form earlier versions stored.
    std::u16string backslashed = Utf8ToUtf16(Root) + u"/*.*";
    std::replace(backslashed.begin(), backslashed.end(), u'/', u'\\');
    DWORD error;
    EXPECT_EQ(List(backslashed, &error), expected);
}

// In a POSIX path "\\" is a character of a name: a file and a folder named with one are
// listed, read and entered by those names, and a name that differs only in case is another.
TEST_F(FindTest, BackslashesAndCaseArePartOfNames)
{
    mkdir((Root + "/AC\\DC").c_str(), 0777);
    Write("AC\\DC/x.mp3", "1");
    Write("AC\\DC - Back.mp3", "12");
    Write("Song.mp3", "123");
    Write("song.mp3", "1234");
    DWORD error;
    EXPECT_EQ(List(Utf8ToUtf16(Root) + u"/*.*", &error),
              (std::vector<Entry>{{u"AC\\DC", FILE_ATTRIBUTE_DIRECTORY, 0},
                                  {u"AC\\DC - Back.mp3", FILE_ATTRIBUTE_NORMAL, 2},
                                  {u"Song.mp3", FILE_ATTRIBUTE_NORMAL, 3},
                                  {u"song.mp3", FILE_ATTRIBUTE_NORMAL, 4}}));
    // The backslash inside the folder's name must not split the path; only the slashes do.
    EXPECT_EQ(List(Utf8ToUtf16(Root) + u"/AC\\DC/*", &error), (std::vector<Entry>{{u"x.mp3", FILE_ATTRIBUTE_NORMAL, 1}}));
    EXPECT_EQ(GetFileAttributesW((Utf8ToUtf16(Root) + u"/AC\\DC").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    HANDLE file = CreateFileW((Utf8ToUtf16(Root) + u"/AC\\DC - Back.mp3").c_str(), GENERIC_READ, 0, OPEN_EXISTING);
    ASSERT_NE(file, nullptr);
    int64_t size = 0;
    EXPECT_TRUE(GetFileSize(file, &size));
    EXPECT_EQ(size, 2);
    CloseHandle(file);
}

TEST_F(FindTest, PatternsThatFindNothingOrOneEntry)
{
    mkdir((Root + "/empty").c_str(), 0777);
    Write("one.txt", "abc");
    struct Case {
        const char* Pattern;
        size_t Count;
        DWORD Error;
    };
    const Case cases[] = {
        {"empty/*.*", 0, ERROR_FILE_NOT_FOUND},
        {"missing/*.*", 0, ERROR_PATH_NOT_FOUND},
        {"one.txt/*", 0, ERROR_PATH_NOT_FOUND},
        {"*.mp3", 0, ERROR_INVALID_PARAMETER},
        {"on?.txt", 0, ERROR_INVALID_PARAMETER},
        {"missing.txt", 0, ERROR_FILE_NOT_FOUND},
        {"missing/one.txt", 0, ERROR_PATH_NOT_FOUND},
        {"one.txt", 1, 0},
        {"empty", 1, 0},
    };
    for (const Case& c : cases) {
        DWORD error;
        const std::vector<Entry> entries = List(Path(c.Pattern), &error);
        EXPECT_EQ(entries.size(), c.Count) << c.Pattern;
        EXPECT_EQ(error, c.Error) << c.Pattern;
    }
    DWORD error;
    EXPECT_EQ(List(Path("one.txt"), &error),
              (std::vector<Entry>{{u"one.txt", FILE_ATTRIBUTE_NORMAL, 3}}));
}

TEST_F(FindTest, TimesAreTicksSince1601)
{
    Write("t", "x");
    // The first value is the access time, the second the write time. A tick is 100 ns, so
    // 123456789 ns become 1234567 ticks and the rest is dropped.
    const timespec times[2] = {{1705320000, 0}, {1705320000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, (Root + "/t").c_str(), times, 0), 0);
    FIND_DATAW data;
    HANDLE find = FindFirstFileW(Path("t").c_str(), &data);
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(data.ftLastAccessTime, kWinter);
    EXPECT_EQ(data.ftLastWriteTime, kWinter + 1234567);
    FindClose(find);
}

TEST(FileTime, LocalTimeTakesTheOffsetInForceAtThatMoment)
{
    const char* saved = getenv("TZ");
    // Copied because the pointer from getenv may no longer be valid once setenv has run.
    const std::string restore = saved ? saved : "";
    struct Case {
        const char* Zone;
        FILETIME Utc;
        int64_t OffsetHours;
    };
    // In these zone strings the sign is reversed: "CET-1" lies one hour east of UTC and "EST5"
    // five hours west. Daylight time adds an hour, which gives 2 and -4 for the summer moment.
    const Case cases[] = {
        {"UTC0", kWinter, 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kWinter, 1},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kSummer, 2},
        {"EST5EDT,M3.2.0,M11.1.0", kSummer, -4},
    };
    for (const Case& c : cases) {
        setenv("TZ", c.Zone, 1);
        FILETIME local = 0;
        EXPECT_TRUE(FileTimeToLocalFileTime(&c.Utc, &local));
        // Compared as a signed number, so four hours west come out as -144000000000 ticks.
        EXPECT_EQ(int64_t(local - c.Utc), c.OffsetHours * 3600 * 10000000) << c.Zone;
    }
    if (saved)
        setenv("TZ", restore.c_str(), 1);
    else
        unsetenv("TZ");
    // Makes the C library read the restored variable, so that later tests do not run in the last
    // row's zone.
    tzset();
}

}  // namespace
}  // namespace host
