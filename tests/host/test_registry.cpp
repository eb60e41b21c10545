/*
 * Tests a registry kept in a text file, from the handle-based calls down to the parser. The
 * fixture tests write through key handles, then check the result through the same calls and in the
 * stored file, which they also replace to play a fresh start or a damaged profile. Two tests fork
 * real processes: one kills writers in the middle of their work, the other passes turns over pipes
 * to show that two writers see each other's values. The tests at the end skip handles and files
 * and run the parser, the tree lookups and the formatter on strings.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/device/registry.h"
#include "tests/host/config_home_fixture.h"

namespace host {
namespace {

// "[HKLM\k\k...]" with the given number of names below the root.
std::string DeepSection(size_t levels)
{
    // The root does not count as a level: 2 gives "[HKLM\k\k]" and a newline, 0 gives the bare
    // "[HKLM]".
    std::string section = "[HKLM";
    for (size_t i = 0; i < levels; ++i)
        section += "\\k";
    return section + "]\n";
}

// Adds short forms of the raw calls. The setters check for success themselves, while the getters
// turn a failure into a marker value, so a test can compare the result in one line.
class Registry : public ConfigHome {
protected:
    // Creates the key, or opens it if it exists, along with missing parents. The caller must close
    // the handle. The check is an EXPECT because ASSERT cannot be used in a function that returns
    // a value, so a failure is recorded and the test goes on.
    HKEY Create(const char16_t* path, HKEY root = HKEY_LOCAL_MACHINE)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root, path, 0, KEY_ALL_ACCESS, &key, nullptr), 0);
        return key;
    }
    // The names in the data folder, sorted.
    std::vector<std::string> DataFolderNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(DataFolder()))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so without the sort the comparisons with a
        // literal list could fail at random.
        std::sort(names.begin(), names.end());
        return names;
    }
    static void SetNumber(HKEY key, const char16_t* name, DWORD value)
    {
        // The 4 is the size of a DWORD in bytes; a REG_DWORD of another size, such as 2, is
        // refused.
        EXPECT_EQ(RegSetValueExW(key, name, REG_DWORD, &value, 4), 0);
    }
    static void SetText(HKEY key, const char16_t* name, const std::u16string& text)
    {
        // The size is in bytes and counts the terminator: "default" has 7 characters and is passed
        // as 16 bytes.
        EXPECT_EQ(RegSetValueExW(key, name, REG_SZ, text.c_str(),
                                 DWORD((text.size() + 1) * sizeof(char16_t))), 0);
    }
    // The number, or -1 when the value is missing or not a number.
    static int64_t Number(HKEY key, const char16_t* name)
    {
        // The result is 64 bits wide so that -1 stays apart from real values: a stored 0xFFFFFFFF
        // comes back as 4294967295.
        DWORD type = 0, value = 0, size = 4;
        if (RegQueryValueExW(key, name, &type, &value, &size) != 0 || type != REG_DWORD)
            return -1;
        return value;
    }
    static std::u16string Text(HKEY key, const char16_t* name)
    {
        // Holds 255 characters and the terminator. A longer text makes the query fail and reads as
        // "<missing>", just like an absent value.
        char16_t buffer[256];
        DWORD type = 0, size = sizeof buffer;
        if (RegQueryValueExW(key, name, &type, buffer, &size) != 0 || type != REG_SZ)
            return u"<missing>";
        return buffer;
    }
};

TEST_F(Registry, ValuesSurviveInTheFileInItsTextForm)
{
    HKEY key = Create(u"SOFTWARE\\NuvoPlayer");
    SetNumber(key, u"10", 10);
    // Covers what the file form must treat specially: a character outside ASCII, quotes and a
    // backslash.
    SetText(key, u"Name", u"Caf\u00e9 \"quoted\" C:\\path");
    SetText(key, nullptr, u"default");
    RegCloseKey(key);

    const std::string file = ReadRegistryFile();
    EXPECT_NE(file.find("[HKLM\\SOFTWARE\\NuvoPlayer]\n"), std::string::npos) << file;
    // Numbers are written as eight lower-case hex digits, so decimal 10 becomes 0000000a. The name
    // "10" stays text.
    EXPECT_NE(file.find("\"10\"=dword:0000000a\n"), std::string::npos) << file;
    // On disk the text is UTF-8, so U+00E9 takes the bytes C3 A9, and each quote and backslash
    // gets a backslash in front. The literal here doubles those once more for C++.
    EXPECT_NE(file.find("\"Name\"=\"Caf\xC3\xA9 \\\"quoted\\\" C:\\\\path\"\n"), std::string::npos)
        << file;
    // The value set with a null name is the key's default and is written as @ without quotes.
    // Reading it back below with an empty name reaches the same value.
    EXPECT_NE(file.find("@=\"default\"\n"), std::string::npos) << file;

    // A process starting afresh reads what was written.
    ReplaceRegistryFile(file);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\NuvoPlayer", 0, KEY_READ, &key), 0);
    EXPECT_EQ(Number(key, u"10"), 10);
    EXPECT_EQ(Text(key, u"Name"), u"Caf\u00e9 \"quoted\" C:\\path");
    EXPECT_EQ(Text(key, u""), u"default");
    RegCloseKey(key);
}

TEST_F(Registry, KeyAndValueNamesIgnoreCase)
{
    HKEY key = Create(u"Software\\Mixed\\Case");
    SetNumber(key, u"Angle", 90);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\MIXED\\case", 0, KEY_READ, &key), 0);
    EXPECT_EQ(Number(key, u"ANGLE"), 90);
    SetNumber(key, u"angle", 180);   // replaces, keeping one value
    EXPECT_EQ(Number(key, u"Angle"), 180);
    RegCloseKey(key);
    // Each key keeps the case it was made with; the profile's seeds made "SOFTWARE".
    const std::string file = ReadRegistryFile();
    EXPECT_NE(file.find("[HKLM\\SOFTWARE\\Mixed\\Case]"), std::string::npos) << file;
    // Asking for a value as "ANGLE" must not leave that spelling in the file.
    EXPECT_EQ(file.find("ANGLE"), std::string::npos) << file;
}

TEST_F(Registry, RootsAreSeparateAndMissingThingsAreReported)
{
    HKEY key = Create(u".mp3", HKEY_CLASSES_ROOT);
    SetText(key, nullptr, u"MP3FILE");
    RegCloseKey(key);
    HKEY other;
    // The same name was just made under HKEY_CLASSES_ROOT, so finding it here would mean the roots
    // share keys.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u".mp3", 0, KEY_READ, &other), LONG(ERROR_FILE_NOT_FOUND));
    // The path holds two backslashes in a row, which makes an empty name between them. That is a
    // malformed path, reported differently from a key that is merely absent.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"a\\\\b", 0, KEY_READ, &other),
              LONG(ERROR_INVALID_PARAMETER));
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u".MP3", 0, KEY_READ, &key), 0);
    DWORD type, size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"missing", &type, nullptr, &size), LONG(ERROR_FILE_NOT_FOUND));
    // A null buffer asks for the size alone and succeeds, even though the size passed in is 0.
    EXPECT_EQ(RegQueryValueExW(key, nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(size, 16u);   // "MP3FILE" and its terminator in UTF-16
    // Four characters are 8 bytes, half of the 16 needed. The call fails but still sets the size
    // to 16, so a caller can retry with a large enough buffer.
    char16_t small[4];
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExW(key, nullptr, &type, small, &size), LONG(ERROR_MORE_DATA));
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(RegDeleteValueW(key, u"missing"), LONG(ERROR_FILE_NOT_FOUND));
    RegCloseKey(key);
}

TEST_F(Registry, OnlyTextAndNumbersAreStored)
{
    HKEY key = Create(u"SOFTWARE\\Types");
    const uint8_t bytes[3] = {1, 2, 3};
    // Type 3 is neither REG_SZ nor REG_DWORD, so it is refused rather than stored in some other
    // form.
    EXPECT_EQ(RegSetValueExW(key, u"bin", 3, bytes, 3), LONG(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RegSetValueExW(key, u"short", REG_DWORD, bytes, 2), LONG(ERROR_INVALID_PARAMETER));
    // Text without a terminator ends with the size given.
    EXPECT_EQ(RegSetValueExW(key, u"cut", REG_SZ, u"abcdef", 6), 0);
    // The 6 bytes are three UTF-16 units, so "abc" is kept and "def" is not. The text comes back
    // terminated although none was passed in.
    EXPECT_EQ(Text(key, u"cut"), u"abc");
    RegCloseKey(key);
}

TEST_F(Registry, DeletingAKeyTakesItsSubkeysAndLeavesItsSiblings)
{
    RegCloseKey(Create(u"SOFTWARE\\A\\B\\C"));
    // "SOFTWARE\AB" begins with the text "SOFTWARE\A" without lying below it. A delete that
    // compared bare prefixes would take this key too.
    RegCloseKey(Create(u"SOFTWARE\\AB"));
    // Held open across the delete, to see what a handle does once its key is gone.
    HKEY open = Create(u"SOFTWARE\\A\\B");
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"software\\a"), 0);
    HKEY key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\A\\B\\C", 0, KEY_READ, &key),
              LONG(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\AB", 0, KEY_READ, &key), 0);
    RegCloseKey(key);
    DWORD value = 1;
    // The handle outlives its key but a write through it fails. If it succeeded, it would bring
    // back part of the deleted tree.
    EXPECT_EQ(RegSetValueExW(open, u"x", REG_DWORD, &value, 4), LONG(ERROR_KEY_DELETED));
    RegCloseKey(open);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\A"), LONG(ERROR_FILE_NOT_FOUND));
}

TEST_F(Registry, ACorruptFileIsKeptAndTheRegistryWorksInMemory)
{
    // The section line is well formed but "zz" is not a hex number, and one such line makes the
    // whole file corrupt.
    const std::string corrupt = "[HKLM\\SOFTWARE\\X]\n\"a\"=dword:zz\n";
    ReplaceRegistryFile(corrupt);
    // Capturing must begin before the first call that reads the file, or the report would be
    // missed.
    testing::internal::CaptureStderr();
    HKEY key = Create(u"SOFTWARE\\Y");
    SetNumber(key, u"n", 7);
    SetNumber(key, u"m", 8);
    EXPECT_EQ(Number(key, u"n"), 7);
    RegCloseKey(key);
    const std::string messages = testing::internal::GetCapturedStderr();
    // Both writes succeeded in memory, yet the file is byte for byte what it was, so a user can
    // still repair it by hand.
    EXPECT_EQ(ReadRegistryFile(), corrupt);
    // One report, however many calls met the file.
    const size_t first = messages.find("registry");
    ASSERT_NE(first, std::string::npos);
    // The second search starts at the end of the first report's line, so the word may appear more
    // than once in that line but not in a later one.
    EXPECT_EQ(messages.find("registry", messages.find('\n', first)), std::string::npos) << messages;
}

TEST_F(Registry, AKeyTooDeepIsLeftOutAndTheRestLoads)
{
    // The section one level too deep comes first, so loading the second one shows that the parser
    // skips the bad key and carries on.
    ReplaceRegistryFile(DeepSection(REGISTRY_MAX_DEPTH + 1) + "\"v\"=dword:00000001\n\n" +
                        "[HKLM\\SOFTWARE\\Kept]\n\"n\"=dword:00000002\n");
    testing::internal::CaptureStderr();
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept", 0, KEY_READ, &key), 0);
    EXPECT_EQ(Number(key, u"n"), 2);
    RegCloseKey(key);
    std::u16string deep;
    // Runs once more than the cap, giving REGISTRY_MAX_DEPTH + 1 names. The first has no backslash
    // because the path is relative to the root.
    for (size_t i = 0; i <= REGISTRY_MAX_DEPTH; ++i)
        deep += i ? u"\\k" : u"k";
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, deep.c_str(), 0, KEY_READ, &key),
              LONG(ERROR_FILE_NOT_FOUND));
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find(RegistryFile()), std::string::npos) << messages;
    // Nor can a program make such a key.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, deep.c_str(), 0, KEY_ALL_ACCESS, &key, nullptr),
              LONG(ERROR_INVALID_PARAMETER));
}

TEST_F(Registry, WritesLeaveNoTemporaryFile)
{
    HKEY key = Create(u"SOFTWARE\\NuvoPlayer");
    for (DWORD i = 0; i < 5; ++i)
        SetNumber(key, u"n", i);
    EXPECT_EQ(RegDeleteValueW(key, u"n"), 0);
    RegCloseKey(key);
    // The whole folder is compared, so a stray file of any name fails the test. The lock file is
    // expected to stay.
    EXPECT_EQ(DataFolderNames(), (std::vector<std::string>{"registry.lock", "registry.reg"}));
}

TEST_F(Registry, SavesCutShortByAKillLeaveNoTemporaryFileBehind)
{
    constexpr int kKills = 20;
    for (int round = 0; round < kKills; ++round) {
        // The pipe holds the parent back until the child has made its key, so that the delay below
        // measures time spent saving and not start-up.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Saves without end; the kill most often lands inside one.
            HKEY key;
            // The byte is sent only if the key was created, as || stops at the first failure. The
            // child leaves by _exit so that it does not run the test program's exit handlers or
            // flush its copied output buffers.
            if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Killed", 0, KEY_ALL_ACCESS, &key, nullptr) ||
                write(ready[1], "x", 1) != 1)
                _exit(1);
            for (DWORD i = 0;; ++i)
                RegSetValueExW(key, u"n", REG_DWORD, &i, 4);
        }
        char token;
        ASSERT_EQ(read(ready[0], &token, 1), 1);
        // The delay grows by 300 microseconds a round, from 1000 to 6700 in the last of 20, so the
        // kills land at different points of a save.
        usleep(useconds_t(1000 + 300 * round));
        kill(child, SIGKILL);
        // Waiting makes sure the writer is gone before the next round starts, and leaves no
        // zombie.
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
        close(ready[0]);
        close(ready[1]);
    }
    // One ordinary save after the kills must work, and the folder is checked once it is done.
    HKEY key = Create(u"SOFTWARE\\After");
    SetNumber(key, u"n", 1);
    RegCloseKey(key);
    EXPECT_EQ(DataFolderNames(), (std::vector<std::string>{"registry.lock", "registry.reg"}));
}

TEST_F(Registry, TwoProcessesWritingInTurnSeeEachOthersValues)
{
    // One pipe for each direction. A single byte hands over the turn, so the two processes never
    // write at the same time and each expected value is certain.
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    constexpr int kRounds = 20;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child checks the parent's value of each round, then writes its own.
        int status = 0;
        for (int round = 0; round < kRounds && status == 0; ++round) {
            char token;
            if (read(toChild[0], &token, 1) != 1)
                _exit(2);
            HKEY key;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Shared", 0, KEY_ALL_ACCESS, &key, nullptr))
                _exit(3);
            // The child still writes and answers in a round that fails, so the parent is not left
            // waiting on its read; the loop then ends.
            if (Number(key, u"parent") != round)
                status = 4;
            const DWORD value = DWORD(round);
            if (RegSetValueExW(key, u"child", REG_DWORD, &value, 4))
                status = 5;
            RegCloseKey(key);
            if (write(toParent[1], "x", 1) != 1)
                _exit(6);
        }
        _exit(status);
    }
    for (int round = 0; round < kRounds; ++round) {
        HKEY key = Create(u"Shared", HKEY_CURRENT_USER);
        SetNumber(key, u"parent", DWORD(round));
        ASSERT_EQ(write(toChild[1], "x", 1), 1);
        char token;
        ASSERT_EQ(read(toParent[0], &token, 1), 1);
        EXPECT_EQ(Number(key, u"child"), round);
        // The child saved after the parent did. The parent's value survives only if that save kept
        // what was already in the file.
        EXPECT_EQ(Number(key, u"parent"), round);
        RegCloseKey(key);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code below has a meaning only if the child ended by itself and not by a signal.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        close(fd);
}

TEST_F(Registry, ProfileSeedsAreDefaults)
{
    UseProfile("ppc420");
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"ControlPanel\\Backlight", 0, KEY_ALL_ACCESS, &key), 0);
    // Nothing has written this value; the 30 comes from the profile chosen above.
    EXPECT_EQ(Number(key, u"BatteryTimeout"), 30);
    SetNumber(key, u"BatteryTimeout", 0x7FFFFFFF);
    EXPECT_EQ(Number(key, u"BatteryTimeout"), 0x7FFFFFFF);
    // A value the file has wins over the seed; a deleted one falls back to it.
    ReplaceRegistryFile(ReadRegistryFile());
    // The handle stays open while the file is replaced, and it reads the new contents.
    EXPECT_EQ(Number(key, u"BatteryTimeout"), 0x7FFFFFFF);
    EXPECT_EQ(RegDeleteValueW(key, u"BatteryTimeout"), 0);
    // Deleting removes the stored value, not the seed, so the query succeeds with 30 instead of
    // reporting a missing value.
    EXPECT_EQ(Number(key, u"BatteryTimeout"), 30);
    RegCloseKey(key);
}

TEST(RegistryFile, ParsesOnlyWellFormedText)
{
    struct Case {
        const char* Text;
        bool Valid;
    };
    // The accepted forms are wider than what gets written: a byte order mark, CRLF line ends,
    // comments, long root names and numbers with fewer than eight digits.
    const Case cases[] = {
        {"", true},
        {"\xEF\xBB\xBF; comment\r\n[HKCU\\A]\r\n\"n\"=dword:1\r\n", true},
        {"[HKEY_LOCAL_MACHINE\\A]\n@=\"x\"\n", true},
        {"[HKLM\\A]\n\"t\"=\"a\\nb\\r\\\"\\\\\"\n", true},
        {"\"n\"=dword:00000001\n", false},            // a value outside any key
        {"[HKXX\\A]\n", false},                        // unknown root
        {"[HKLM\\\\A]\n", false},                      // empty name in the path
        {"[HKLM\\A\n", false},
        {"[HKLM\\A]\n\"n\"=dword:123456789\n", false}, // more than 32 bits
        {"[HKLM\\A]\n\"n\"=dword:\n", false},
        {"[HKLM\\A]\n\"n\"=\"open\n", false},
        {"[HKLM\\A]\n\"n\"=\"x\" tail\n", false},
        {"[HKLM\\A]\n\"n\"=\"bad \\t escape\"\n", false},
        {"[HKLM\\A]\n\"n\"=hex:01\n", false},
        {"[HKLM\\A]\nn=dword:1\n", false},
    };
    for (const Case& c : cases) {
        // A new tree for each case keeps keys left by one text from affecting the next.
        RegistryTree tree;
        EXPECT_EQ(RegistryParse(c.Text, &tree), c.Valid) << c.Text;
    }
    RegistryTree tree;
    ASSERT_TRUE(RegistryParse("[HKLM\\A]\n\"t\"=\"a\\nb\\r\\\"\\\\\"\n", &tree));
    const size_t key = RegistryFindKey(tree, u"HKLM\\A");
    ASSERT_NE(key, REGISTRY_NO_KEY);
    // The value was stored as "t"; finding it as "T" shows that lookups in the tree ignore case,
    // as the handle calls do.
    const RegistryValue* value = RegistryFindValue(tree.Keys[key], u"T");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->Text, u"a\nb\r\"\\");
}

TEST(RegistryFile, AKeyDeeperThanTheCapIsLeftOutWithItsValues)
{
    // The first section lies exactly at the cap and the second one level below it, followed by a
    // normal key that must still load.
    const std::string text =
        DeepSection(REGISTRY_MAX_DEPTH) + "\"at\"=dword:00000001\n\n" +
        DeepSection(REGISTRY_MAX_DEPTH + 1) + "\"below\"=dword:00000002\n\n" +
        "[HKCU\\After]\n\"n\"=dword:00000003\n\n";
    RegistryTree tree;
    size_t tooDeep = 0;
    ASSERT_TRUE(RegistryParse(text, &tree, &tooDeep));
    // The text is still valid, and the count tells the caller that one section was dropped.
    EXPECT_EQ(tooDeep, 1u);
    EXPECT_NE(RegistryFindKey(tree, u"HKCU\\After"), REGISTRY_NO_KEY);
    // The deepest key allowed is kept; the one below it and its value are not.
    std::u16string path = u"HKLM";
    for (size_t i = 0; i < REGISTRY_MAX_DEPTH; ++i)
        path += u"\\k";
    const size_t deepest = RegistryFindKey(tree, path);
    ASSERT_NE(deepest, REGISTRY_NO_KEY);
    EXPECT_NE(RegistryFindValue(tree.Keys[deepest], u"at"), nullptr);
    EXPECT_EQ(RegistryFindKey(tree, path + u"\\k"), REGISTRY_NO_KEY);
    // Adding a key directly obeys the same cap as parsing, so the tree cannot be made deeper by
    // the other route.
    EXPECT_EQ(RegistryAddKey(tree, path + u"\\k"), REGISTRY_NO_KEY);
}

TEST(RegistryFile, ParentsAreNotWrittenAgainForEachSubkey)
{
    // The written file stays as long as the text it came from, however deep the keys nest.
    const std::string text = DeepSection(REGISTRY_MAX_DEPTH) + "\"n\"=dword:00000001\n\n" +
                             "[HKLM\\k\\other]\n\n";
    RegistryTree tree;
    ASSERT_TRUE(RegistryParse(text, &tree));
    // The keys in between exist in the tree but hold no values and have subkeys that imply them,
    // so they get no section. Writing them all would grow with the square of the depth: three
    // levels would give 1 + 2 + 3 names instead of 3. The key "other" is empty too, but has no
    // subkey to imply it and must be written.
    EXPECT_EQ(RegistryFormat(tree), text);
}

}  // namespace
}  // namespace host
