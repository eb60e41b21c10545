// FILE in a temporary folder: opening, shortcut files, removed cards, listings, 64-bit sizes
// and the file functions.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "host/os/file.h"
#include "platform/file_shortcut.h"
#include "platform/file_stream.h"
#include "stream_test_support.h"
#include "tests/support/user_file_access.h"

namespace {

// Runs CLASS_FILE nodes and the plain file functions against real files that each test writes into
// its own folder. Open makes a node and opens it, leaving the result in lastOpen, which the next
// Open overwrites, so a test reads it first. The node comes back even when the open failed, and
// the test must hand it to StreamRelease either way. From there the tests read, seek, resize or
// list through the node, and compare with the bytes on disk or with the messages gathered in
// reports.
struct FileStreamTest : StreamTest {
    Node* Open(const std::string& name, int flags = STREAM_READ) {
        Node* s = NodeCreate(CLASS_FILE);
        lastOpen = StreamOpen(s, WPath(name).c_str(), flags);
        return s;
    }
    // The size passed is in bytes, not characters. The result ends at the first zero, so a node
    // with nothing open gives u"".
    static std::u16string Url(Node* s) {
        std::vector<WChar> url(8192);
        EXPECT_EQ(NodeGet(s, STREAM_URL, url.data(), url.size() * sizeof(WChar)), 0);
        return url.data();
    }
    // A node with no open file still answers the query with 0; the length itself is then -1, which
    // tests after failed opens rely on.
    static FilePos Length(Node* s) {
        FilePos length = 0;
        EXPECT_EQ(NodeGet(s, STREAM_LENGTH, &length, sizeof(length)), 0);
        return length;
    }
    // The folder with "\" separators, as shortcut files on the device write paths.
    std::string BackslashPath(const std::string& name) const {
        // Only the separators change: "/d/x.mp3" becomes "\d\x.mp3", still an absolute path.
        std::string path = Path(name);
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }
    int lastOpen = 0;
};

TEST(ShortcutParse, FormsOfShortcutFiles) {
    struct Case {
        std::string bytes;
        const char* target;   // null: not a shortcut
    };
    // A shortcut is optional digits, "#", then a target that is either quoted or runs to the line
    // end. The digits need not match the target's length: "26#" stands before 14 characters. Words
    // after a closing quote are ignored, but a further line or an unclosed quote makes the file no
    // shortcut. The row with an embedded zero passes its length of 20 explicitly, because a string
    // built from the bare literal would stop at that zero; the target ends there.
    const Case cases[] = {
        {"26#\\Windows\\x.mp3\r\n", "\\Windows\\x.mp3"},
        {"#\\Windows\\x.mp3", "\\Windows\\x.mp3"},
        {"#\\Windows\\x.mp3\n", "\\Windows\\x.mp3"},
        {"#\\Windows\\x.mp3\r", "\\Windows\\x.mp3"},
        {"#\"\\My Music\\a b.mp3\" and further words", "\\My Music\\a b.mp3"},
        {"12#\"\\My Music\\a b.mp3\"\r\n", "\\My Music\\a b.mp3"},
        {std::string("#\\a.mp3\0garbage\r\n\r\n", 20), "\\a.mp3"},
        {"30#:MSPIMG", nullptr},
        {"#\\a.mp3\r\n\\b.mp3\r\n", nullptr},
        {"#\\a.mp3\n\\b.mp3\n", nullptr},
        {"#\"\\a.mp3\"\r\n\r\n", nullptr},
        {"#\"\\a.mp3", nullptr},
        {"#", nullptr},
        {"#\r\n", nullptr},
        {"12x#\\a.mp3", nullptr},
        {"plain text", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        char target[SHORTCUT_MAX_BYTES + 1] = "unchanged";
        int found = ShortcutParse(c.bytes.data(), c.bytes.size(), target, sizeof(target));
        EXPECT_EQ(found, c.target ? 1 : 0) << c.bytes;
        // The text is compared only when a target was both expected and found, so a wrong answer
        // gives one failure and not a second one about leftover bytes.
        if (c.target && found) {
            EXPECT_STREQ(target, c.target);
        }
    }
    char small[4];
    // The target "\abcd" needs 6 bytes with its closing zero and the buffer has 4, so the answer
    // is 0 rather than a cut path.
    EXPECT_EQ(ShortcutParse("#\\abcd", 6, small, sizeof(small)), 0);
}

TEST_F(FileStreamTest, ShortcutFilesOpenTheirTarget) {
    WriteFile("x.mp3", "TARGET");
    WriteFile("a b.mp3", "SPACED");
    const std::string shortcut = "26#" + BackslashPath("x.mp3") + "\r\n";
    // With 300 spaces after its line end the same text is no longer a shortcut, and the stream
    // gives the file's own bytes.
    const std::string padded = shortcut + std::string(300, ' ');
    struct Case {
        std::string bytes;
        int flags;
        std::string content;   // what reading the opened stream gives
    };
    // Text that does not parse as a shortcut opens as an ordinary file, even if its first line
    // names a file that exists. The last row opens for writing too: then the link itself is
    // opened, so a write would change the link and not its target.
    const Case cases[] = {
        {shortcut, STREAM_READ, "TARGET"},
        {"#\"" + Path("a b.mp3") + "\" and more words", STREAM_READ, "SPACED"},
        {padded, STREAM_READ, padded},
        {"30#:MSPIMG", STREAM_READ, "30#:MSPIMG"},
        {"#" + Path("x.mp3") + "\r\nsecond line\r\n", STREAM_READ, "#" + Path("x.mp3") + "\r\nsecond line\r\n"},
        {shortcut, STREAM_READ | STREAM_WRITE, shortcut},
    };
    for (const Case& c : cases) {
        WriteFile("link.lnk", c.bytes);
        Node* s = Open("link.lnk", c.flags);
        EXPECT_EQ(lastOpen, 0);
        EXPECT_EQ(ReadAll(s), c.content) << c.bytes;
        // The length is that of what was opened: 6 for "TARGET", not the size of the link.
        EXPECT_EQ(Length(s), FilePos(c.content.size()));
        StreamRelease(s);
    }
    WriteFile("link.lnk", shortcut);
    Node* s = Open("link.lnk");
    // The URL becomes the target exactly as the link spells it, backslashes included, and not the
    // path that was asked for.
    EXPECT_EQ(Url(s), Wide(BackslashPath("x.mp3")));
    StreamRelease(s);
    EXPECT_TRUE(reports.empty());
}

TEST_F(FileStreamTest, ShortcutChainsStopAfterEightLevels) {
    WriteFile("end.mp3", "END");
    // link0 -> link1 -> ... -> linkN-1 -> end.mp3
    auto makeChain = [&](int links) {
        // With 2 links, link0 names link1 and link1 names end.mp3. A later call with a larger
        // count overwrites the earlier files, so the former last link then points to one more
        // link.
        for (int i = 0; i < links; ++i) {
            std::string next = i + 1 < links ? "link" + std::to_string(i + 1) : "end.mp3";
            WriteFile("link" + std::to_string(i), "#" + Path(next) + "\r\n");
        }
    };
    // SHORTCUT_DEPTH links is the longest chain that still reaches its file; one more, below,
    // fails as a missing file.
    makeChain(SHORTCUT_DEPTH);
    Node* s = Open("link0");
    EXPECT_EQ(lastOpen, 0);
    EXPECT_EQ(ReadAll(s), "END");
    StreamRelease(s);

    makeChain(SHORTCUT_DEPTH + 1);
    s = Open("link0", STREAM_READ | STREAM_SILENT);
    EXPECT_EQ(lastOpen, ERR_FILENOTFOUND);
    EXPECT_EQ(Length(s), -1);
    StreamRelease(s);
    EXPECT_TRUE(reports.empty());
}

TEST_F(FileStreamTest, ShortcutCyclesFailLikeAMissingFile) {
    // One link names itself without a line end; the other two name each other, so neither pair of
    // opens can reach a real file.
    WriteFile("self.lnk", "#" + Path("self.lnk"));
    WriteFile("ping.lnk", "#" + Path("pong.lnk") + "\r\n");
    WriteFile("pong.lnk", "#" + Path("ping.lnk") + "\r\n");
    for (const char* name : {"self.lnk", "ping.lnk"}) {
        reports.clear();
        Node* s = Open(name, STREAM_READ | STREAM_SILENT);
        EXPECT_EQ(lastOpen, ERR_FILENOTFOUND) << name;
        EXPECT_TRUE(reports.empty());
        // The same node is opened again without STREAM_SILENT. Exactly one message must come, not
        // one for each link followed.
        EXPECT_EQ(StreamOpen(s, WPath(name).c_str(), STREAM_READ), ERR_FILENOTFOUND);
        ASSERT_EQ(reports.size(), 1u);
        // Only the first 16 characters, the text up to and including the line break, are compared;
        // which path of the cycle follows is left open.
        EXPECT_EQ(reports[0].substr(0, 16), u"File not found!\n");
        StreamRelease(s);
    }
}

TEST_F(FileStreamTest, OpenFailuresReportByAccess) {
    struct Case {
        std::string name;
        int flags;
        std::u16string report;   // empty: none
    };
    // All rows give the same error code, and only the message differs: a failed read names the
    // path, a failed create says "Device error!" without one, and STREAM_SILENT or STREAM_REOPEN
    // suppresses it.
    const Case cases[] = {
        {"missing.bin", STREAM_READ, u"File not found!\n" + WPath("missing.bin")},
        {"missing.bin", STREAM_READ | STREAM_SILENT, u""},
        {"missing.bin", STREAM_READ | STREAM_REOPEN, u""},
        {"no/such/folder.bin", STREAM_WRITE | STREAM_CREATE, u"Device error!"},
    };
    for (const Case& c : cases) {
        reports.clear();
        Node* s = Open(c.name, c.flags);
        EXPECT_EQ(lastOpen, ERR_FILENOTFOUND);
        if (c.report.empty()) {
            EXPECT_TRUE(reports.empty());
        } else {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0], c.report);
        }
        EXPECT_EQ(Url(s), u"");
        StreamRelease(s);
    }
}

// Only a missing file or folder reads as not found: what is there but shut to the user says
// so, for opens and listings alike.
TEST_F(FileStreamTest, OpenFailuresTellWhy) {
    WriteFile("locked.bin", "x");
    std::filesystem::create_directory(Path("shut"));
    WriteFile("shut/inner.bin", "x");
    std::filesystem::create_directory(Path("unsearchable"));
    WriteFile("unsearchable/inner.bin", "x");
    std::filesystem::create_directory(Path("empty"));
    // Permission bits do not hold back a superuser, so the test needs an identity they apply to
    // and is skipped without one. The files are made beforehand, since a folder with mode 0 takes
    // no new entries.
    test_support::UserFileAccess user(dir);
    if (!user.Ok)
        GTEST_SKIP() << "permissions cannot be made to hold for this process";
    chmod(Path("locked.bin").c_str(), 0);
    chmod(Path("shut").c_str(), 0);
    // Mode 0444 lets the names in the folder be read, but without the search bit nothing inside
    // can be opened or examined.
    chmod(Path("unsearchable").c_str(), 0444);
    const struct {
        const char* name;
        int open;   // of the file, read
    } opens[] = {
        {"missing.bin", ERR_FILENOTFOUND},
        {"no/such/folder.bin", ERR_FILENOTFOUND},
        {"locked.bin", ERR_UNAUTHORIZED},
        {"shut/inner.bin", ERR_UNAUTHORIZED},
        {"unsearchable/inner.bin", ERR_UNAUTHORIZED},
    };
    for (const auto& c : opens) {
        Node* s = Open(c.name, STREAM_READ | STREAM_SILENT);
        EXPECT_EQ(lastOpen, c.open) << c.name;
        StreamRelease(s);
    }
    const struct {
        const char* name;
        int open;   // StreamOpenDir
    } listings[] = {
        {"missing", ERR_FILENOTFOUND},
        {"empty", 0},
        {"shut", ERR_UNAUTHORIZED},
        {"unsearchable", ERR_UNAUTHORIZED},   // names without their kinds are no listing
    };
    for (const auto& c : listings) {
        Node* s = NodeCreate(CLASS_FILE);
        StreamDirItem item;
        EXPECT_EQ(StreamOpenDir(s, WPath(c.name).c_str()), c.open) << c.name;
        // After a failed open, as after opening an empty folder, the listing is at its end at once
        // and gives no entry.
        EXPECT_EQ(StreamEnumDir(s, nullptr, 0, &item), ERR_ENDOFFILE) << c.name;
        StreamRelease(s);
    }
    user.Restore();
    // Both folders get their rights back, as their contents could not be removed without them.
    chmod(Path("shut").c_str(), 0700);
    chmod(Path("unsearchable").c_str(), 0700);
}

TEST_F(FileStreamTest, WriteSeekReadAndParameters) {
    // STREAM_REOPEN affects only this open: the flags read back below no longer hold it.
    Node* s = Open("rw.bin", STREAM_READ | STREAM_WRITE | STREAM_CREATE | STREAM_REOPEN);
    ASSERT_EQ(lastOpen, 0);
    int flags = 0;
    EXPECT_EQ(NodeGet(s, STREAM_FLAGS, &flags, sizeof(flags)), 0);
    EXPECT_EQ(flags, STREAM_READ | STREAM_WRITE | STREAM_CREATE);
    EXPECT_EQ(NodeSet(s, STREAM_FLAGS, &flags, sizeof(flags)), ERR_INVALIDPARAM);
    EXPECT_EQ(Length(s), 0);
    size_t put = 0;
    EXPECT_EQ(StreamWrite(s, "0123456789", 10, &put), 0);
    EXPECT_EQ(put, 10u);
    // The last argument is the origin: 0 the start, 1 the current position, 2 the end. A seek by 0
    // from origin 1 therefore asks for the position, and -4 from the end of 10 bytes gives 6.
    EXPECT_EQ(StreamSeek(s, 0, 1), 10);
    EXPECT_EQ(StreamSeek(s, -4, 2), 6);
    char buf[8] = {};
    size_t got = 0;
    // Eight bytes are asked for and four remain. The call reports the end of the file and still
    // delivers them, so a caller must look at the count even on this error.
    EXPECT_EQ(StreamRead(s, buf, 8, &got), ERR_ENDOFFILE);
    EXPECT_EQ(std::string(buf, got), "6789");
    EXPECT_EQ(StreamSeek(s, 2, 0), 2);
    // A seek to before the start fails with -1 and leaves the position at 2, as the query after
    // the cut confirms.
    EXPECT_EQ(StreamSeek(s, -5, 0), -1);

    FilePos cut = 5;
    // Setting the length cuts the file on disk at once, while the stream is still open, and does
    // not move the position.
    EXPECT_EQ(NodeSet(s, STREAM_LENGTH, &cut, sizeof(cut)), 0);
    EXPECT_EQ(Length(s), 5);
    EXPECT_EQ(std::filesystem::file_size(Path("rw.bin")), 5u);
    EXPECT_EQ(StreamSeek(s, 0, 1), 2);
    // An int is narrower than FilePos, so its size is refused instead of a length being read from
    // too few bytes.
    int narrow = 5;
    EXPECT_EQ(NodeSet(s, STREAM_LENGTH, &narrow, sizeof(narrow)), ERR_INVALIDDATA);

    // Four characters hold three of the path and the closing zero: a short buffer gets a cut URL
    // and no error.
    WChar small[4];
    EXPECT_EQ(NodeGet(s, STREAM_URL, small, sizeof(small)), 0);
    EXPECT_EQ(std::u16string(small), WPath("rw.bin").substr(0, 3));

    // Opening a null path closes the file and succeeds; the node then answers like one that was
    // never opened.
    EXPECT_EQ(StreamOpen(s, nullptr, 0), 0);
    EXPECT_EQ(Length(s), -1);
    EXPECT_EQ(Url(s), u"");
    StreamRelease(s);
}

TEST_F(FileStreamTest, PathsLongerThan260CharactersStayWhole) {
    std::string folder;
    // Eight parts of 41 characters make 328, past 260 before the test folder's own path is added,
    // while each single name stays short.
    for (int i = 0; i < 8; ++i)
        folder += "/" + std::string(40, char('a' + i));
    std::filesystem::create_directories(dir + folder);
    const std::string name = folder.substr(1) + "/long.bin";
    WriteFile(name, "deep");
    ASSERT_GT(Path(name).size(), 300u);
    Node* s = Open(name);
    ASSERT_EQ(lastOpen, 0);
    EXPECT_EQ(Url(s), WPath(name));
    EXPECT_EQ(ReadAll(s), "deep");
    StreamRelease(s);
    EXPECT_EQ(FileExists(WPath(name).c_str()), 1);
    Node* lister = NodeCreate(CLASS_FILE);
    EXPECT_EQ(StreamOpenDir(lister, Wide(dir + folder).c_str()), 0);
    StreamDirItem item;
    EXPECT_EQ(StreamEnumDir(lister, nullptr, 0, &item), 0);
    EXPECT_EQ(std::u16string(item.Name), u"long.bin");
    StreamRelease(lister);
}

TEST_F(FileStreamTest, RemovedCardFailsOneReadThenContinuesInPlace) {
    std::vector<uint8_t> bytes = PatternBytes(10000);
    WriteFile("song.mp3", std::string(bytes.begin(), bytes.end()));
    Node* s = Open("song.mp3");
    ASSERT_EQ(lastOpen, 0);
    uint8_t buf[100];
    size_t got = 0;
    ASSERT_EQ(StreamRead(s, buf, 100, &got), 0);

    EXPECT_EQ(host::SimulateCardRemoval(Wide(dir).c_str()), 1);
    // The count is preset to 99 to show that the failing read sets it to 0 itself.
    got = 99;
    EXPECT_EQ(StreamRead(s, buf, 100, &got), ERR_READ);
    EXPECT_EQ(got, 0u);
    // The next read succeeds at byte 100, where the first one ended: the failed read neither lost
    // nor skipped data.
    ASSERT_EQ(StreamRead(s, buf, 100, &got), 0);
    EXPECT_EQ(memcmp(buf, bytes.data() + 100, 100), 0);

    // A seek takes the reopen and then moves.
    EXPECT_EQ(host::SimulateCardRemoval(Wide(dir).c_str()), 1);
    EXPECT_EQ(StreamSeek(s, 5000, 0), 5000);
    ASSERT_EQ(StreamRead(s, buf, 100, &got), 0);
    EXPECT_EQ(memcmp(buf, bytes.data() + 5000, 100), 0);
    EXPECT_TRUE(reports.empty());
    StreamRelease(s);
}

TEST_F(FileStreamTest, ListingSkipsHiddenEntriesAndGivesKinds) {
    WriteFile("a.mp3", "12345");
    WriteFile("b.txt", "1");
    WriteFile(".hidden.mp3", "1");
    std::filesystem::create_directory(Path("sub"));
    std::filesystem::create_directory(Path(".cache"));
    // Each entry as "name kind size", kind "-" for none.
    auto list = [&](int onlyKnown) {
        Node* s = NodeCreate(CLASS_FILE);
        EXPECT_EQ(StreamOpenDir(s, WPath("").c_str()), 0);
        std::vector<std::string> entries;
        StreamDirItem item;
        while (StreamEnumDir(s, u"mp3:A;avi:V", onlyKnown, &item) == 0) {
            std::u16string name(item.Name);
            entries.push_back(std::string(name.begin(), name.end()) + " " +
                              (item.Kind ? std::string(1, char(item.Kind)) : "-") + " " +
                              std::to_string(item.Size));
            EXPECT_NE(item.Time, -1);
            EXPECT_EQ(item.Extra[0], 0);
        }
        // Asking again past the end keeps giving the end.
        EXPECT_EQ(StreamEnumDir(s, nullptr, 0, &item), ERR_ENDOFFILE);
        StreamRelease(s);
        // A directory's order is not fixed, so the entries are sorted before they are compared.
        std::sort(entries.begin(), entries.end());
        return entries;
    };
    EXPECT_EQ(list(0), (std::vector<std::string>{"a.mp3 A 5", "b.txt - 1", "sub D 0"}));
    EXPECT_EQ(list(1), (std::vector<std::string>{"a.mp3 A 5", "sub D 0"}));
}

TEST_F(FileStreamTest, OpenDirChecksThePath) {
    WriteFile("file.bin", "x");
    std::filesystem::create_directory(Path("empty"));
    // One node serves all the opens in turn, so each must work after a failed or finished one
    // before it.
    Node* s = NodeCreate(CLASS_FILE);
    StreamDirItem item;
    EXPECT_EQ(StreamOpenDir(s, WPath("file.bin").c_str()), ERR_NOTDIRECTORY);
    EXPECT_EQ(StreamOpenDir(s, WPath("missing").c_str()), ERR_FILENOTFOUND);
    EXPECT_EQ(StreamOpenDir(s, WPath("empty").c_str()), 0);
    EXPECT_EQ(StreamEnumDir(s, nullptr, 0, &item), ERR_ENDOFFILE);

    // An empty path lists the root instead of failing.
    EXPECT_EQ(StreamOpenDir(s, u""), 0);
    // The root holds folders (under an emulator's path prefix not necessarily /tmp).
    bool sawFolder = false;
    while (StreamEnumDir(s, nullptr, 0, &item) == 0)
        sawFolder |= item.Kind == 'D';
    EXPECT_TRUE(sawFolder);
    StreamRelease(s);
}

TEST_F(FileStreamTest, FileFunctions) {
    WriteFile("f.bin", "x");
    std::filesystem::create_directory(Path("d"));
    EXPECT_EQ(FileExists(WPath("d").c_str()), 1);
    EXPECT_EQ(FileExists(WPath("f.bin").c_str()), 1);
    EXPECT_EQ(FileExists(WPath("missing").c_str()), 0);
    EXPECT_EQ(FileIsDirectory(WPath("d").c_str()), 1);
    EXPECT_EQ(FileIsDirectory(WPath("f.bin").c_str()), 0);
    EXPECT_EQ(FileIsDirectory(WPath("missing").c_str()), 0);
    EXPECT_EQ(FileGetTime(WPath("missing").c_str()), 0);

    struct stat st;
    ASSERT_EQ(stat(Path("f.bin").c_str(), &st), 0);
    // A file time counts 100 ns steps from 1601, and 11644473600 is the seconds from there to
    // 1970. A file changed 1 s and 250 ns after 1970 gives 11644473601 * 10000000 + 2.
    int64_t fileTime = (int64_t(st.st_mtim.tv_sec) + 11644473600LL) * 10000000 + st.st_mtim.tv_nsec / 100;
    EXPECT_EQ(FileGetTime(WPath("f.bin").c_str()), DateFromFileTime(fileTime));
    // 0 is the answer for a missing file, so a real file's time must differ from it.
    EXPECT_NE(FileGetTime(WPath("f.bin").c_str()), 0);

    EXPECT_EQ(FileDelete(WPath("f.bin").c_str()), 1);
    // Deleting what is already gone answers 0.
    EXPECT_EQ(FileDelete(WPath("f.bin").c_str()), 0);
    EXPECT_EQ(FileExists(WPath("f.bin").c_str()), 0);
}

TEST_F(FileStreamTest, FilesPast4GiBKeepTheirLengthAndPositions) {
    constexpr FilePos kSize = 5LL << 30;
    // Cut to 32 bits this position would be 536870919, so a narrowed offset anywhere shows up in
    // the positions compared below.
    constexpr FilePos kMark = (9LL << 29) + 7;   // 4.5 GiB + 7
    {
        int fd = open(Path("big.bin").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // The 64-bit call: on 32-bit targets off_t may be 32 bits wide in this test.
        if (ftruncate64(fd, off64_t(kSize)) != 0) {
            close(fd);
            GTEST_SKIP() << "no sparse files of 5 GiB here";
        }
        close(fd);
    }
    Node* s = Open("big.bin", STREAM_READ | STREAM_WRITE);
    ASSERT_EQ(lastOpen, 0);
    EXPECT_EQ(Length(s), kSize);
    EXPECT_EQ(StreamSeek(s, kMark, 0), kMark);
    ASSERT_EQ(StreamWrite(s, "HELLO", 5, nullptr), 0);
    EXPECT_EQ(StreamSeek(s, 0, 1), kMark + 5);
    // Three bytes before the end, a read of 8 gets 3 and reports the end.
    EXPECT_EQ(StreamSeek(s, -3, 2), kSize - 3);
    char tail[8];
    size_t got = 0;
    EXPECT_EQ(StreamRead(s, tail, 8, &got), ERR_ENDOFFILE);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(StreamSeek(s, kMark, 0), kMark);
    char back[5];
    ASSERT_EQ(StreamRead(s, back, 5, &got), 0);
    EXPECT_EQ(std::string(back, 5), "HELLO");

    // A length beyond the end makes the file grow, and the position stays just after "HELLO".
    FilePos longer = kSize + 4096;
    EXPECT_EQ(NodeSet(s, STREAM_LENGTH, &longer, sizeof(longer)), 0);
    EXPECT_EQ(Length(s), longer);
    EXPECT_EQ(StreamSeek(s, 0, 1), kMark + 5);
    StreamRelease(s);
    struct stat64 st;
    ASSERT_EQ(stat64(Path("big.bin").c_str(), &st), 0);
    EXPECT_EQ(FilePos(st.st_size), longer);
}

}  // namespace
