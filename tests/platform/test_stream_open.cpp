// The stream base classes, choosing a class by URL scheme and the stream utilities.
#include "framework/class_registry.h"
#include "host/os/module.h"
#include "platform/buffered_stream.h"
#include "platform/folder_module.h"
#include "stream_test_support.h"

namespace {

constexpr FourCC kBare = FCC("TBAR");
constexpr FourCC kProc = FCC("TPRC");
constexpr FourCC kBlocker = FCC("TBLK");

// Instance layout of kProc. Base comes first because the node functions handle the object through
// a Node pointer; Input is where setting STREAM_INPUT stores the node.
struct ProcStream {
    Node Base;
    Node* Input;
};

// These answers add the argument to 100 or 200, so the number a test gets back shows both which
// slot ran and what it was passed.
int BlockerBlocking(Node*, int blocking) { return 100 + blocking; }
int BlockerWait(Node*, int read, StreamWaitSet*) { return 200 + read; }

// NM_END_NEXT closes one class by naming its base and lets another follow in the same table;
// NM_END closes the last. kBare fills no slot, so calls on it show what CLASS_STRM does by itself,
// kProc adds just an input to CLASS_STRP, and kBlocker supplies the two slots above.
const NodeMeta kTestStreams[] = {
    NM_CLASS(kBare),
    NM_SIZE(sizeof(Node)),
    NM_END_NEXT(CLASS_STRM),

    NM_CLASS(kProc),
    NM_SIZE(sizeof(ProcStream)),
    NM_STORE(STREAM_INPUT, TYPE_NODE, ProcStream, Input),
    NM_END_NEXT(CLASS_STRP),

    NM_CLASS(kBlocker),
    NM_SIZE(sizeof(Node)),
    NM_SLOT(StreamVtable, Blocking, BlockerBlocking),
    NM_SLOT(StreamVtable, Wait, BlockerWait),
    NM_END(CLASS_STRM),
};

struct StreamOpenTest : StreamTest {
    void SetUp() override {
        StreamTest::SetUp();
        // NodeCreate finds the test classes by id, so they have to be registered before a test
        // body runs.
        node.Register(kTestStreams);
    }
};

TEST_F(StreamOpenTest, BaseSlotsAnswerNotSupported) {
    Node* s = NodeCreate(kBare);
    ASSERT_NE(s, nullptr);
    uint8_t bytes[4];
    // Starting from 99 shows that a failing read or write still sets the count to 0.
    size_t count = 99;
    StreamDirItem item{};
    EXPECT_EQ(StreamOpen(s, u"x", STREAM_READ), ERR_NOTSUPPORTED);
    // A null URL is accepted even by a class that cannot open anything.
    EXPECT_EQ(StreamOpen(s, nullptr, 0), 0);
    EXPECT_EQ(StreamRead(s, bytes, 4, &count), ERR_NOTSUPPORTED);
    EXPECT_EQ(count, 0u);
    count = 99;
    EXPECT_EQ(StreamWrite(s, bytes, 4, &count), ERR_NOTSUPPORTED);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(StreamSeek(s, 0, 1), -1);
    EXPECT_EQ(StreamOpenDir(s, u"/"), ERR_NOTDIRECTORY);
    EXPECT_EQ(StreamEnumDir(s, nullptr, 0, &item), ERR_ENDOFFILE);
    // Blocking mode is accepted by a stream without its own slot; only the switch to non-blocking
    // is refused.
    EXPECT_EQ(StreamBlocking(s, 1), 0);
    EXPECT_EQ(StreamBlocking(s, 0), ERR_NOTSUPPORTED);
    EXPECT_EQ(StreamWait(s, 1, nullptr), ERR_NOTSUPPORTED);
    FilePos length = 0;
    EXPECT_EQ(NodeGet(s, STREAM_LENGTH, &length, sizeof(length)), ERR_INVALIDPARAM);
    StreamRelease(s);
}

TEST_F(StreamOpenTest, ReadBlockReadsAtTheBlockDataPlusOffset) {
    StreamRecord record;
    record.Data = {1, 2, 3, 4, 5, 6};
    Node* s = Recording(&record);
    uint8_t data[8] = {};
    // StreamReadBlock is given the address of this struct and finds the target buffer through its
    // first member.
    struct {
        uint8_t* Data;
    } block{data};
    size_t got = 0;
    EXPECT_EQ(StreamReadBlock(s, &block, 3, 4, &got), 0);
    EXPECT_EQ(got, 4u);
    // Offset 3 and length 4 put the source bytes 1 to 4 at data[3] to data[6]. The zeros on either
    // side show that nothing outside that range is written.
    const uint8_t expected[8] = {0, 0, 0, 1, 2, 3, 4, 0};
    EXPECT_EQ(memcmp(data, expected, 8), 0);
    StreamRelease(s);
}

TEST_F(StreamOpenTest, ProcessorsAskTheirInputAboutBlockingAndWaiting) {
    Node* proc = NodeCreate(kProc);
    Node* input = NodeCreate(kBlocker);
    // Without an input the processor gives the same answers as a bare stream.
    EXPECT_EQ(StreamBlocking(proc, 1), 0);
    EXPECT_EQ(StreamBlocking(proc, 0), ERR_NOTSUPPORTED);
    EXPECT_EQ(StreamWait(proc, 1, nullptr), ERR_NOTSUPPORTED);
    // From here on the calls are passed to the blocker, which yields 100 + 0, 100 + 1 and 200 + 1.
    ASSERT_EQ(NodeSet(proc, STREAM_INPUT, &input, sizeof(input)), 0);
    EXPECT_EQ(StreamBlocking(proc, 0), 100);
    EXPECT_EQ(StreamBlocking(proc, 1), 101);
    EXPECT_EQ(StreamWait(proc, 1, nullptr), 201);
    // The test created both nodes and releases both. The processor goes first, while the input it
    // points to still exists.
    StreamRelease(proc);
    StreamRelease(input);
}

TEST_F(StreamOpenTest, SchemesChooseTheirClass) {
    struct Case {
        const char16_t* url;
        FourCC expected;
    };
    const Case cases[] = {
        {u"\\My Documents\\x.mp3", CLASS_FILE},
        {u"\\Storage Card\\x.mp3", CLASS_FILE},
        {u"/home/user/x.mp3", CLASS_FILE},
        {u"file://x.mp3", CLASS_FILE},
        {u"res://lang.zip", CLASS_RESS},
        {u"RES://lang.zip", CLASS_RESS},
    };
    for (const Case& c : cases) {
        Node* s = StreamCreateForUrl(c.url, 0);
        ASSERT_NE(s, nullptr) << std::string(c.url, c.url + StrLen(c.url));
        EXPECT_EQ(NodeGetClassId(s), c.expected);
        StreamRelease(s);
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(StreamOpenTest, UnknownSchemeReportsUnlessSilent) {
    EXPECT_EQ(StreamCreateForUrl(u"ftp://host/x.mp3", STREAM_READ), nullptr);
    ASSERT_EQ(reports.size(), 1u);
    // The message carries the scheme in capitals, although the URL has it in lower case.
    EXPECT_EQ(reports[0], u"FTP protocol not supported!");
    // With STREAM_SILENT the result is still null but no report is added, so the count stays at 1
    // for both the create and the open call.
    EXPECT_EQ(StreamCreateForUrl(u"ftp://host/x.mp3", STREAM_SILENT), nullptr);
    EXPECT_EQ(StreamOpenUrl(u"ftp://host/x.mp3", STREAM_READ | STREAM_SILENT), nullptr);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(StreamOpenTest, OpenUrlOpensWrapsAndFailsCleanly) {
    WriteFile("a.bin", "hello");
    Node* plain = StreamOpenUrl(WPath("a.bin").c_str(), STREAM_READ);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(NodeGetClassId(plain), CLASS_FILE);
    EXPECT_EQ(ReadAll(plain), "hello");
    StreamRelease(plain);

    // STREAM_BUFFERED makes the call return a buffering stream in place of the file stream. The
    // class id differs, the bytes read do not, and one release of the returned node is all the
    // caller does.
    Node* buffered = StreamOpenUrl(WPath("a.bin").c_str(), STREAM_READ | STREAM_BUFFERED);
    ASSERT_NE(buffered, nullptr);
    EXPECT_EQ(NodeGetClassId(buffered), CLASS_BUFS);
    EXPECT_EQ(ReadAll(buffered), "hello");
    StreamRelease(buffered);

    // The file class is chosen before the open can fail, so a node may already exist at that
    // point. An equal count afterwards shows that the failing call left none behind.
    size_t before = node.LiveNodes();
    EXPECT_EQ(StreamOpenUrl(WPath("missing.bin").c_str(), STREAM_READ | STREAM_SILENT), nullptr);
    EXPECT_EQ(node.LiveNodes(), before);
    EXPECT_TRUE(reports.empty());
}

TEST_F(StreamOpenTest, BufferedWriteReachesTheFileOnRelease) {
    Node* out = StreamOpenUrl(WPath("out.bin").c_str(),
                              STREAM_WRITE | STREAM_CREATE | STREAM_BUFFERED);
    ASSERT_NE(out, nullptr);
    std::vector<uint8_t> bytes = PatternBytes(10000);
    for (size_t i = 0; i < bytes.size(); i += 100)
        ASSERT_EQ(StreamWrite(out, bytes.data() + i, 100, nullptr), 0);
    // Only 8192 of the 10000 bytes are on disk yet; the other 1808 wait in the buffer until the
    // release writes them. The 82nd write straddles that mark: 92 of its bytes complete the 8192
    // and 8 stay behind. The file must therefore not be compared before the release.
    EXPECT_EQ(std::filesystem::file_size(Path("out.bin")), 8192u);
    StreamRelease(out);
    std::ifstream in(Path("out.bin"), std::ios::binary);
    std::vector<uint8_t> back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, bytes);
}

TEST_F(StreamOpenTest, SkipReadsInPiecesOf1024) {
    struct Case {
        size_t available;
        FilePos skip;
        int result;
        FilePos left;
        std::vector<size_t> reads;
    };
    // A skip of 2500 is asked for as 1024, 1024 and 452. With 1500 bytes available the second
    // request yields just 476, so the skip stops with 1000 left and reports the end of the file. A
    // skip of 0 makes no read at all. The reads column holds the sizes requested, not those
    // delivered.
    const Case cases[] = {
        {10000, 2500, 0, 0, {1024, 1024, 452}},
        {1500, 2500, ERR_ENDOFFILE, 1000, {1024, 1024}},
        {100, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        StreamRecord record;
        record.Data.resize(c.available);
        Node* s = Recording(&record);
        FilePos count = c.skip;
        EXPECT_EQ(StreamSkip(s, &count), c.result);
        EXPECT_EQ(count, c.left);
        EXPECT_EQ(record.Reads, c.reads);
        StreamRelease(s);
    }
}

constexpr FourCC kFamily = FCC("TFAM");
constexpr FourCC kEmptyFamily = FCC("TEMF");

// Two abstract families with concrete members. TFA2 has no extension string and must not leave an
// empty entry between its neighbours, and kEmptyFamily has a member but no extensions, so its
// joined list is empty.
const NodeMeta kFamilies[] = {
    NM_CLASS(kFamily),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(FCC("TFA1")),
    NM_SIZE(sizeof(Node)),
    NM_PRIORITY(1100),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"avi:V;divx:V"),
    NM_END_NEXT(kFamily),
    NM_CLASS(FCC("TFA2")),
    NM_SIZE(sizeof(Node)),
    NM_END_NEXT(kFamily),
    NM_CLASS(FCC("TFA3")),
    NM_SIZE(sizeof(Node)),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"mp3:A"),
    NM_END_NEXT(kFamily),
    NM_CLASS(kEmptyFamily),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(FCC("TEM1")),
    NM_SIZE(sizeof(Node)),
    NM_END(kEmptyFamily),
};

TEST_F(StreamOpenTest, JoinedExtensionsFollowClassPriority) {
    node.Register(kFamilies);
    Array out{};
    EXPECT_EQ(ClassJoinExtensions(&out, kFamily), 1);
    EXPECT_EQ(std::u16string(ArrayBegin<WChar>(&out)), u"avi:V;divx:V;mp3:A");
    // The size is in bytes and includes the terminator: 18 characters and one more, at two bytes
    // each, make 38.
    EXPECT_EQ(ArraySize(&out), sizeof(u"avi:V;divx:V;mp3:A"));

    // The array still holds the first list here, so a family without extensions has to empty it as
    // well as return 0.
    EXPECT_EQ(ClassJoinExtensions(&out, kEmptyFamily), 0);
    EXPECT_EQ(ArraySize(&out), 0u);
    ArrayFree(&out);
}

TEST_F(StreamOpenTest, ProgramFileBesideTheProgramThenBuiltIn) {
    static const char kBuiltIn[] = "built-in bytes";
    // The size leaves out the terminator of the literal, so reading the resource gives exactly the
    // text.
    static const host::ResourceEntry kEntries[] = {
        {u"STREAMTEST.BIN", 1000, kBuiltIn, sizeof(kBuiltIn) - 1},
    };
    host::RegisterResources(kEntries, 1);

    // No file of this name lies beside the program yet, so the built-in resource is used. It is
    // registered in capitals and still found by the lower-case name.
    Node* s = StreamOpenProgramFile(node.Self(), u"streamtest.bin");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(NodeGetClassId(s), CLASS_RESS);
    EXPECT_EQ(ReadAll(s), "built-in bytes");
    StreamRelease(s);

    WChar folder[FOLDER_PATH_CHARS];
    ASSERT_GT(FolderGetModule(node.Self(), folder, FOLDER_PATH_CHARS), 0u);
    // The folder already ends with a separator, so the name is appended directly.
    std::u16string beside = std::u16string(folder) + u"streamtest.bin";
    std::string besideNarrow(beside.begin(), beside.end());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened below.
    std::ofstream(besideNarrow, std::ios::binary) << "file bytes";
    s = StreamOpenProgramFile(node.Self(), u"streamtest.bin");
    ASSERT_NE(s, nullptr);
    // The same name now gives the file: one beside the program takes precedence over the resource.
    EXPECT_EQ(NodeGetClassId(s), CLASS_FILE);
    EXPECT_EQ(ReadAll(s), "file bytes");
    StreamRelease(s);
    // A file left behind would make the first half of this test fail on the next run, because it
    // expects the resource.
    std::filesystem::remove(besideNarrow);

    EXPECT_EQ(StreamOpenProgramFile(node.Self(), u"no-such-program-file.bin"), nullptr);
    EXPECT_TRUE(reports.empty());
}

TEST_F(StreamOpenTest, ModuleFolderEndsWithASeparator) {
    WChar folder[FOLDER_PATH_CHARS];
    size_t length = FolderGetModule(node.Self(), folder, FOLDER_PATH_CHARS);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(folder[length - 1], u'/');
    // A buffer too small for the path gives length 0 and an empty string, not a path cut short.
    WChar tiny[4];
    EXPECT_EQ(FolderGetModule(node.Self(), tiny, 4), 0u);
    EXPECT_EQ(tiny[0], 0);
}

}  // namespace
