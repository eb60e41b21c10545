// Zip archives made here with Info-ZIP; member bytes compared with what unzip -p gives.
#include <string>

#include "platform/zip_archive.h"
#include "tests/platform/text_test_support.h"
#include "tests/support/test_files.h"

namespace {

// Holds one archive stream, the archive read from it and one open member. A test that releases the
// member or the stream itself sets the pointer to null, so that TearDown does not release it a
// second time.
struct ZipTest : StreamTest {
    void SetUp() override {
        StreamTest::SetUp();
        std::string text;
        for (int i = 0; i < 6000; ++i)
            text += "line " + std::to_string(i * 31 % 977) + " of the content\n";
        // The text alone is at least 132000 bytes, 6000 lines of 22 or more, and the pattern adds
        // 20000. The tests count on that size: one seeks to 100000 and reads 5000 bytes, and
        // another needs more than one 64 KiB part.
        auto noise = PatternBytes(20000, 7);
        content = text + std::string(noise.begin(), noise.end());
        WriteFile("content.bin", content);
    }
    void TearDown() override {
        // The member was opened on the archive's stream, so it goes first.
        if (member)
            StreamRelease(member);
        if (archiveStream)
            StreamRelease(archiveStream);
        StreamTest::TearDown();
    }
    // Runs the command in the temporary folder.
    void Make(const std::string& command) { ASSERT_EQ(Shell("cd " + dir + " && " + command), 0); }
    // Opens the archive and its first member.
    void OpenFirst(const std::string& zip) {
        // The results go into fixture members because ASSERT macros need a function that returns
        // void. Whatever was opened before a failed check is then still released by TearDown.
        archiveStream = StreamOpenUrl(WPath(zip).c_str(), STREAM_READ);
        ASSERT_NE(archiveStream, nullptr);
        ASSERT_EQ(ZipOpen(&archive, archiveStream, 1), 1);
        ASSERT_EQ(ZipReadEntry(&archive, name, STREAM_NAME_CHARS, &entry), 1);
        member = ZipOpenEntry(archiveStream, &entry);
        ASSERT_NE(member, nullptr);
    }
    std::string Read(size_t count, int* result) {
        std::string bytes(count, 0);
        size_t got = 0;
        *result = StreamRead(member, bytes.data(), count, &got);
        // A read near the end can deliver fewer bytes than asked for, and the string is cut to
        // what arrived. The code in result tells a full read, 0, from one that met the end,
        // ERR_ENDOFFILE.
        bytes.resize(got);
        return bytes;
    }
    std::string Unzip(const std::string& zip, const std::string& entryName) {
        return ShellOutput("unzip -p " + Path(zip) + " '" + entryName + "'");
    }

    std::string content;
    Node* archiveStream = nullptr;
    Node* member = nullptr;
    ZipArchive archive{};
    ZipEntry entry{};
    WChar name[STREAM_NAME_CHARS];
};

TEST_F(ZipTest, StoredDeflatedAndStreamedMembersReadAsUnzipGives) {
    // The switch -0 stores and -9 deflates. The third archive goes through pipes both ways, so zip
    // cannot go back to fill in the sizes and has to write them after the data; -fz- keeps it from
    // using Zip64 fields for input of unknown length.
    Make("zip -q -0 stored.zip content.bin && zip -q -9 deflated.zip content.bin && "
         "cat content.bin | zip -q -fz- - - | cat > streamed.zip");
    for (const char* zip : {"stored.zip", "deflated.zip", "streamed.zip"}) {
        SCOPED_TRACE(zip);
        OpenFirst(zip);
        // The name comes from the archive because zip calls a member read from standard input "-".
        // Comparing unzip's output with the content first shows that the archive itself is good.
        const std::string oracle = Unzip(zip, Narrow(name));
        ASSERT_EQ(oracle, content);
        FilePos length = 0;
        EXPECT_EQ(NodeGet(member, STREAM_LENGTH, &length, sizeof(length)), 0);
        EXPECT_EQ(length, FilePos(content.size()));
        int result = 0;
        // Asking for ten bytes too many returns the whole member and reports the end in the same
        // call.
        EXPECT_EQ(Read(content.size() + 10, &result), oracle);
        EXPECT_EQ(result, ERR_ENDOFFILE);
        // The next pass overwrites both pointers, so they are released here, member first.
        StreamRelease(member);
        member = nullptr;
        StreamRelease(archiveStream);
        archiveStream = nullptr;
    }
}

TEST_F(ZipTest, StreamedArchiveHasDataDescriptor) {
    Make("cat content.bin | zip -q -fz- - - | cat > streamed.zip");
    const std::string bytes = test_support::FileText(Path("streamed.zip"));
    ASSERT_GE(bytes.size(), 30u);
    // Byte 6 holds the low flags of the local header, where bit 3 announces a data descriptor
    // after the data. The uncompressed size at offset 22 is therefore zero, and the length has to
    // come from elsewhere.
    EXPECT_EQ(bytes[6] & 0x8, 0x8);
    EXPECT_EQ(bytes.substr(22, 4), std::string(4, '\0'));
}

TEST_F(ZipTest, SeeksBackwardForwardAndBeyondTheEnd) {
    Make("zip -q -9 deflated.zip content.bin");
    OpenFirst("deflated.zip");
    int result = 0;
    struct Step {
        FilePos Position;
        int Origin;
        size_t Count;
    };
    // Origin 0 counts from the start, 1 from the current position and 2 from the end. The first
    // read ends at 53000, so -40000 leads to 13000. The step at -5 reads exactly the last five
    // bytes, which still gives 0 and not ERR_ENDOFFILE.
    const Step steps[] = {
        {50000, 0, 3000}, {-40000, 1, 777}, {0, 0, 10}, {100000, 0, 5000},
        {-5, 2, 5}, {-12345, 1, 100}, {7, 0, 4096},
    };
    // Follows the position the member should have: each read moves it by the count, which the
    // relative steps build on.
    FilePos at = 0;
    for (const Step& s : steps) {
        at = s.Origin == 0 ? s.Position : s.Origin == 1 ? at + s.Position
                                                        : FilePos(content.size()) + s.Position;
        ASSERT_EQ(StreamSeek(member, s.Position, s.Origin), at);
        EXPECT_EQ(Read(s.Count, &result), content.substr(size_t(at), s.Count)) << at;
        EXPECT_EQ(result, 0);
        at += FilePos(s.Count);
    }
    // A seek past the end succeeds and returns the position asked for; only the read there reports
    // the end. Seeking back from the end then works as usual.
    EXPECT_EQ(StreamSeek(member, FilePos(content.size()) + 100, 0), FilePos(content.size()) + 100);
    EXPECT_EQ(Read(10, &result), "");
    EXPECT_EQ(result, ERR_ENDOFFILE);
    EXPECT_EQ(StreamSeek(member, -10, 2), FilePos(content.size()) - 10);
    EXPECT_EQ(Read(100, &result), content.substr(content.size() - 10));
    EXPECT_EQ(result, ERR_ENDOFFILE);
}

TEST_F(ZipTest, CommentOf1000BytesIsFoundOver64KiBIsNot) {
    // Info-ZIP's -z keeps only a few KiB of comment; Python's zipfile writes the longest
    // one the format holds, 65535 bytes, which puts the record beyond the 64 KiB search.
    const std::string comment = "python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], 'a'); "
                                "z.comment = b'c' * int(sys.argv[2]); z.close()\" ";
    Make("zip -q -9 short.zip content.bin && zip -q -9 long.zip content.bin && " + comment +
         "short.zip 1000 && " + comment + "long.zip 65535");
    // The archives differ only in their comments, and 65535 less 1000 is 64535, so this shows that
    // both comments were written in full.
    ASSERT_EQ(test_support::FileText(Path("long.zip")).size() -
                  test_support::FileText(Path("short.zip")).size(),
              64535u);
    OpenFirst("short.zip");
    int result = 0;
    EXPECT_EQ(Read(content.size(), &result), content);
    Node* longStream = StreamOpenUrl(WPath("long.zip").c_str(), STREAM_READ);
    ASSERT_NE(longStream, nullptr);
    ZipArchive other;
    EXPECT_EQ(ZipOpen(&other, longStream, 1), 0);
    StreamRelease(longStream);
}

TEST_F(ZipTest, ArchiveUnder256BytesOpensFromAFile) {
    WriteFile("tiny.txt", "hi there\n");
    Make("zip -q -0 tiny.zip tiny.txt");
    // Guards the premise: with a larger archive the test would pass without trying the small size.
    ASSERT_LT(test_support::FileText(Path("tiny.zip")).size(), 256u);
    OpenFirst("tiny.zip");
    EXPECT_EQ(std::u16string(name), u"tiny.txt");
    int result = 0;
    EXPECT_EQ(Read(100, &result), "hi there\n");
    // The archive has a single member, so asking for a second entry returns 0.
    EXPECT_EQ(ZipReadEntry(&archive, name, STREAM_NAME_CHARS, &entry), 0);
}

TEST_F(ZipTest, SplitArchiveIsRefused) {
    Make("zip -q -0 -s 64k split.zip content.bin");
    // The first part must exist, otherwise zip did not split the archive and the refusal below
    // would prove nothing.
    ASSERT_EQ(Shell("test -f " + Path("split.z01")), 0);
    Node* stream = StreamOpenUrl(WPath("split.zip").c_str(), STREAM_READ);
    ASSERT_NE(stream, nullptr);
    ZipArchive split;
    // The flag is 0, so the refusal does not depend on the check for a local header at the start.
    EXPECT_EQ(ZipOpen(&split, stream, 0), 0);
    StreamRelease(stream);
}

TEST_F(ZipTest, CheckFlagWantsALocalHeaderFirst) {
    const std::string bytes = "not a zip at all, but long enough to search";
    Node* mem = MemoryStream(bytes);
    EXPECT_EQ(ZipOpen(&archive, mem, 1), 0);
    EXPECT_EQ(ZipOpen(&archive, mem, 0), 0);
    StreamRelease(mem);
}

TEST_F(ZipTest, CorruptDeflateDataGivesInvalidData) {
    Make("zip -q -9 deflated.zip content.bin");
    std::string bytes = test_support::FileText(Path("deflated.zip"));
    // These 200 bytes lie within the compressed data, behind the local header and far before the
    // directory. Opening and listing therefore still succeed, and the damage shows only when the
    // member is read.
    for (size_t i = 200; i < 400; ++i)
        bytes[i] = char(0xFF);
    Node* mem = MemoryStream(bytes);
    ASSERT_EQ(ZipOpen(&archive, mem, 1), 1);
    ASSERT_EQ(ZipReadEntry(&archive, name, STREAM_NAME_CHARS, &entry), 1);
    member = ZipOpenEntry(mem, &entry);
    ASSERT_NE(member, nullptr);
    int result = 0;
    Read(content.size(), &result);
    EXPECT_EQ(result, ERR_INVALIDDATA);
    // This stream is local and not known to TearDown, so the member is released here, before the
    // stream under it.
    StreamRelease(member);
    member = nullptr;
    StreamRelease(mem);
}

TEST_F(ZipTest, LongNamesAreCutTo259AndEntriesComeInOrder) {
    const std::string folder(200, 'd');
    const std::string file(100, 'f');
    ASSERT_EQ(Shell("mkdir -p " + Path(folder)), 0);
    WriteFile(folder + "/" + file, "deep");
    WriteFile("second.txt", "two");
    // The switch -D leaves out an entry for the folder, so the long file name is the first member.
    // It has 301 characters, 200 and 100 with a slash between them, of which 259 are kept.
    Make("zip -q -D names.zip " + folder + "/" + file + " second.txt");
    OpenFirst("names.zip");
    EXPECT_EQ(StrLen(name), 259u);
    EXPECT_EQ(Narrow(name), (folder + "/" + file).substr(0, 259));
    // Cutting the name does not disturb the walk: the next entry is found in its place, and its
    // data can be read.
    ASSERT_EQ(ZipReadEntry(&archive, name, STREAM_NAME_CHARS, &entry), 1);
    EXPECT_EQ(std::u16string(name), u"second.txt");
    StreamRelease(member);
    member = ZipOpenEntry(archiveStream, &entry);
    ASSERT_NE(member, nullptr);
    int result = 0;
    EXPECT_EQ(Read(3, &result), "two");
    EXPECT_EQ(ZipReadEntry(&archive, name, STREAM_NAME_CHARS, &entry), 0);
}

}  // namespace
