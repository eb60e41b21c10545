// Seeking by byte position, the duration scan and cover pictures, over the scripted demuxer:
// a fake picture reader class stands in for the raw image readers, a fake graph manager owns
// the tags.
#include <filesystem>
#include <fstream>

#include "engine/format_manager.h"
#include "engine/tags.h"
#include "framework/class_registry.h"
#include "tests/engine/scripted_demuxer.h"

namespace {

// Drives ReaderSeek and the settling that follows it over inputs built in memory or written to
// disk, and checks where the reader lands, which duration it works out and which picture stream it
// adds. Both cover fixtures build on SeekTest, which records landings in gResets through the
// reader's Reset slot; one adds a manager node that hands out gCoverTag, the other uses real
// files. The two globals are cleared in SetUp, so a test sets its tag afterwards and before the
// first Settle, when the picture is looked for.
constexpr FourCC CLASS_TJPG = FCC("TJPG");
constexpr Tick kHundredSeconds = 100 * TICKS_PER_SECOND;

const WChar* gCoverTag = nullptr;

int FakeManagerProcess(Node*) { return 0; }

// Answers 1 with the text copied into the caller's buffer, or 0 for another tag and for a test
// that set no cover tag.
int FakeManagerGetTag(Node*, FourCC tag, int, WChar* text, size_t capacity) {
    if (tag != TAG_COVER || !gCoverTag)
        return 0;
    StrCopy(text, capacity, gCoverTag);
    return 1;
}

const NodeMeta FakeManagerTable[] = {
    NM_CLASS(CLASS_FMNG),
    NM_SIZE(sizeof(Node)),
    NM_VTABLESIZE(sizeof(FormatManagerVtable)),
    NM_SLOT(FormatManagerVtable, Process, FakeManagerProcess),
    NM_SLOT(FormatManagerVtable, GetTag, FakeManagerGetTag),
    NM_END(CLASS_NODE),
};

// The abstract CLASS_RAWI comes first because CLASS_TJPG names it as parent. The content type
// equals the one in the cover tags and the extension that of folder.jpg, which the picture tests
// need.
const NodeMeta FakeImageTable[] = {
    NM_CLASS(CLASS_RAWI),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_END_NEXT(CLASS_FMTB),
    NM_CLASS(CLASS_TJPG),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"image/jpeg"),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"jpg:I"),
    NM_CONST(RAWI_CODEC_CONST, FCC("jpeg")),
    NM_END(CLASS_RAWI),
};

std::vector<FilePos> gResets;

// Put in the reader's Reset slot, it notes the input position at each call, which gives the tests
// the landings of a seek in order.
void RecordReset(ReaderNode* reader) { gResets.push_back(ReaderMain(reader)->Position); }

struct SeekTest : DemuxerTest {
    void SetUp() override {
        DemuxerTest::SetUp();
        node.Register(FakeManagerTable);
        node.Register(FakeImageTable);
        gResets.clear();
        gCoverTag = nullptr;
    }
    // Records of 16 bytes (a 10-byte header and 6 bytes of data), one per 25 ticks (100 s over 65536 records) moved by `shift`.
    ReaderNode* ConstantRate(Tick shift) {
        std::vector<ScriptedPacket> packets;
        // With 1638400 ticks in 100 s, a shift of -2 s is -32768 ticks, so records 0 to 1310 are
        // held at time 0 and record 1311 gets 7.
        for (int k = 0; k < kRecords; ++k)
            packets.push_back({0, std::max<Tick>(0, Tick(25 * k) + shift), 1, "record"});
        script.Data = DemuxerInput({{PACKET_AUDIO, 1000}}, packets);
        ReaderNode* reader = Open(&script);
        if (!reader)
            return nullptr;
        Connect(reader, 0);
        reader->FixedPacketSize = kRecord;
        reader->Duration = kHundredSeconds;
        reader->SeekAllowed = 1;
        reader->Reset = RecordReset;
        return reader;
    }
    // Rounds down to a record start counted from DataStart and not from byte 0: DataStart + 35
    // becomes DataStart + 32.
    FilePos Aligned(const ReaderNode* reader, FilePos p) const {
        return reader->DataStart + (p - reader->DataStart) / kRecord * kRecord;
    }
    Tick TimeAt(const ReaderNode* reader, FilePos p, Tick shift) const {
        return std::max<Tick>(0, Tick(25 * ((p - reader->DataStart) / kRecord)) + shift);
    }
    // The second position the seek to 50 s goes to, from the first landing.
    void ExpectCorrection(Tick shift, int64_t num, int64_t den) {
        ReaderNode* reader = ConstantRate(shift);
        ASSERT_NE(reader, nullptr);
        const FilePos size = FilePos(script.Data.size());
        // The reader aims a little before the asked time, by FLOW_PACE_TICKS, so the guess is
        // worked out from that earlier time.
        const Tick target = 50 * TICKS_PER_SECOND - FLOW_PACE_TICKS;
        ASSERT_EQ(ReaderSeek(reader, 50 * TICKS_PER_SECOND, -1, 0), 0);
        ASSERT_GE(gResets.size(), 2u);
        const FilePos first = Aligned(reader, size * target / kHundredSeconds);
        EXPECT_EQ(gResets[0], first);
        // Bytes still to go at the average rate, negative when the landing is too late. Two
        // seconds of 100 are about 21000 bytes of the 1 MiB of records, so an early landing moves
        // on by about 19700 (15/16) and a late one moves back by about 23600 (9/8).
        const int64_t distance = int64_t(target - TimeAt(reader, first, shift)) * size / kHundredSeconds;
        EXPECT_EQ(gResets[1], Aligned(reader, first + distance * num / den));
    }

    static constexpr int kRecords = 65536;
    // Must equal the 10-byte header plus the 6 bytes of "record"; a packet text of another length
    // would put the record starts elsewhere.
    static constexpr int32_t kRecord = 16;
    StreamScript script;
};

TEST_F(SeekTest, SeekingWaitsUntilEnoughWasParsed) {
    script.Data = DemuxerInput({{PACKET_AUDIO, 1000}}, {{0, 0, 1, "a"}});
    ReaderNode* reader = Open(&script);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(ReaderSeek(reader, TICKS_PER_SECOND, -1, 0), ERR_NOTNOW);
}

TEST_F(SeekTest, ASeekToNowhereSettlesWhereTheReaderIs) {
    script.Data = DemuxerInput({{PACKET_AUDIO, 1000}}, {{0, 0, 1, "a"}, {0, 100, 1, "b"}});
    ReaderNode* reader = Open(&script);
    ASSERT_NE(reader, nullptr);
    Connect(reader, 0);
    reader->SeekAllowed = 1;
    ASSERT_EQ(Settle(reader), ERR_SYNCHRONIZED);
    const FilePos position = ReaderMain(reader)->Position;
    // Neither a time nor a byte position is given. The seek still has to settle, and does so on
    // the next packet: the first one went to the Settle above, which leaves the one at 100.
    EXPECT_EQ(ReaderSeek(reader, -1, -1, 0), 0);
    EXPECT_EQ(ReaderMain(reader)->Position, position);
    ReaderProcessState state{};
    EXPECT_EQ(Process(reader, 0, &state), ERR_SYNCHRONIZED);
    EXPECT_EQ(state.Time, 100);
}

TEST_F(SeekTest, TheFirstGuessComesFromSizeAndDuration) {
    script.Data = DemuxerInput({{PACKET_AUDIO, 1000}}, {});
    script.Data.resize(10 << 20, 0);
    ReaderNode* reader = Open(&script);
    ASSERT_NE(reader, nullptr);
    Connect(reader, 0);
    reader->Duration = kHundredSeconds;
    reader->DataStart = 0;
    reader->SeekAllowed = 1;
    reader->Reset = RecordReset;
    ASSERT_EQ(ReaderSeek(reader, 10 * TICKS_PER_SECOND, -1, 0), 0);
    ASSERT_FALSE(gResets.empty());
    // This is 10485760 bytes times (163840 - 655) ticks, divided by 1638400 ticks, with 163840 for
    // the 10 s asked and 655 for FLOW_PACE_TICKS. DataStart is 0 and no record size is set, so
    // nothing is rounded to a record.
    EXPECT_EQ(gResets[0], 1044384);
}

TEST_F(SeekTest, AnEarlyLandingMovesOn15Sixteenths) {
    ExpectCorrection(-2 * TICKS_PER_SECOND, 15, 16);
}

TEST_F(SeekTest, ALateLandingMovesBack9Eighths) {
    ExpectCorrection(2 * TICKS_PER_SECOND, 9, 8);
}

TEST_F(SeekTest, ATimeSeekNeedsSizeAndDuration) {
    script.Data = DemuxerInput({{PACKET_AUDIO, 1000}}, {{0, 0, 1, "a"}});
    ReaderNode* reader = Open(&script);
    ASSERT_NE(reader, nullptr);
    reader->SeekAllowed = 1;
    EXPECT_EQ(ReaderSeek(reader, 10 * TICKS_PER_SECOND, -1, 0), ERR_NOTSUPPORTED);
    EXPECT_EQ(reader->Seeking, 0);
}

struct DurationCase {
    int32_t Rate;
    bool TimedTail;
};

TEST_F(SeekTest, DurationFromTheTailOrTheByteRate) {
    for (const DurationCase& c : {DurationCase{0, false}, DurationCase{1000, false},
                                  DurationCase{0, true}}) {
        std::vector<ScriptedPacket> packets;
        for (int k = 0; k < 10000; ++k)
            packets.push_back({0, k == 0 || c.TimedTail ? Tick(k) : -1, 1, "record"});
        StreamScript input;
        input.Data = DemuxerInput({{PACKET_AUDIO, c.Rate}}, packets);
        ReaderNode* reader = Open(&input);
        ASSERT_NE(reader, nullptr);
        Connect(reader, 0);
        reader->FixedPacketSize = kRecord;
        reader->SeekAllowed = 1;
        ASSERT_EQ(Settle(reader), ERR_SYNCHRONIZED);
        // With times in the tail the last packet's 9999 counts. Without them a rate of 1000 bytes
        // per second turns the 10000 records, 160000 bytes and the header before them, into a
        // little over 160 s; with neither the duration stays -1.
        const Tick expected = c.TimedTail ? 9999
                              : c.Rate    ? Tick(int64_t(input.Data.size()) * TICKS_PER_SECOND / c.Rate)
                                          : -1;
        EXPECT_EQ(reader->Duration, expected) << c.Rate << " " << c.TimedTail;
        // The input goes out of scope at the end of the round while the reader stays until
        // teardown, so it is taken away from the reader first.
        Node* none = nullptr;
        NodeSet(&reader->Base, READER_INPUT, &none, sizeof(none));
    }
}

struct CoverTest : SeekTest {
    ReaderNode* WithCoverTag(const WChar* tag) {
        gCoverTag = tag;
        script.Position = 0;
        std::vector<uint8_t> body = CountingBytes(40000);
        script.Data = DemuxerInput({{PACKET_AUDIO, 1000}}, {{0, 0, 1, std::string(body.begin(), body.end())}});
        ReaderNode* reader = Open(&script);
        if (!reader)
            return nullptr;
        manager = NodeCreate(CLASS_FMNG);
        const MetadataRecord meta{nullptr, manager, 0};
        NodeSet(&reader->Base, READER_META, &meta, sizeof(meta));
        Connect(reader, 0);
        reader->SeekAllowed = 1;
        return reader;
    }
    void TearDown() override {
        SeekTest::TearDown();
        if (manager)
            NodeDelete(manager);
    }
    Node* manager = nullptr;
};

TEST_F(CoverTest, TheCoverTagGivesAPictureStream) {
    // The parts are the byte position, the length and the content type, so the picture is bytes
    // 1024 to 31023 of the input.
    ReaderNode* reader = WithCoverTag(u":1024:30000:image/jpeg");
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(Settle(reader), ERR_SYNCHRONIZED);
    ASSERT_NE(reader->Picture, nullptr);
    const Packet& picture = reader->Picture->Offer;
    ASSERT_EQ(picture.Length, 30000);
    EXPECT_EQ(memcmp(picture.Data[0], script.Data.data() + 1024, 30000), 0);
    EXPECT_EQ(picture.RefTime, 0);
    EXPECT_EQ(picture.Key, 1);
    EXPECT_EQ(reader->Picture->Format.Video.PixelFormat.Flags, 0x204001u);
    EXPECT_EQ(reader->Picture->Format.Video.PixelFormat.FourCC, FCC("JPEG"));
    int pin = -1, count = 0;
    EXPECT_EQ(NodeGet(&reader->Base, READER_COVERPIN, &pin, sizeof(pin)), 0);
    // Stream 0 is the audio, so the picture comes in as stream 1 and the count goes up to 2.
    EXPECT_EQ(pin, 1);
    EXPECT_EQ(NodeGet(&reader->Base, READER_STREAMCOUNT, &count, sizeof(count)), 0);
    EXPECT_EQ(count, 2);
}

TEST_F(CoverTest, ACoverTagBeyondTheInputIsNotRead) {
    // The tags fail in turn by their length, by a range ending at 60000 in an input of about 40000
    // bytes, by length 0 and by the missing type.
    for (const WChar* tag : {u":1024:999999:image/jpeg", u":40000:20000:image/jpeg",
                             u":1024:0:image/jpeg", u":1024:30000"}) {
        ReaderNode* reader = WithCoverTag(tag);
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(Settle(reader), ERR_SYNCHRONIZED);
        EXPECT_EQ(reader->Picture, nullptr);
        Node* none = nullptr;
        // Input and manager are given up after each tag, in this order. WithCoverTag makes a new
        // manager and overwrites the pointer, so the old one would be lost.
        NodeSet(&reader->Base, READER_INPUT, &none, sizeof(none));
        NodeDelete(manager);
        manager = nullptr;
    }
}

// The deliveries the consumer of stream i received.
std::vector<ConsumerDelivery> DeliveriesTo(const ConsumerRecorder& recorder, int index) {
    std::vector<ConsumerDelivery> to;
    for (const ConsumerDelivery& d : recorder.Deliveries)
        if (d.Stream == index)
            to.push_back(d);
    return to;
}

// The picture is found when the first seek settles, and shown then; a consumer that the owner
// connects only after that step gets it at the next step, once.
TEST_F(CoverTest, APictureConnectedAfterTheSeekSettledIsShownAtTheNextStep) {
    ReaderNode* reader = WithCoverTag(u":1024:30000:image/jpeg");
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(Settle(reader), ERR_SYNCHRONIZED);
    ASSERT_NE(reader->Picture, nullptr);
    Connect(reader, 1);
    EXPECT_TRUE(DeliveriesTo(recorder, 1).empty());
    Process(reader, 0);
    Process(reader, 100);
    const std::vector<ConsumerDelivery> shown = DeliveriesTo(recorder, 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Data, std::string(script.Data.begin() + 1024, script.Data.begin() + 31024));
    EXPECT_EQ(shown[0].Time, 0);
    EXPECT_EQ(shown[0].Flow.CurrTime, FLOW_TIME_FLUSH);
    // The same consumer set again is no new consumer; one connected after a disconnection
    // (another decoder tried) is.
    Connect(reader, 1);
    Process(reader, 200);
    EXPECT_EQ(DeliveriesTo(recorder, 1).size(), 1u);
    // A pin without a target is a disconnection, and READER_PIN + 1 is the pin of stream 1. The
    // step at 300 runs while the pin is empty, before the same consumer comes back as a new one.
    const Pin none{nullptr, 0};
    ASSERT_EQ(NodeSet(&reader->Base, READER_PIN + 1, &none, sizeof(none)), 0);
    Process(reader, 300);
    Connect(reader, 1);
    Process(reader, 400);
    EXPECT_EQ(DeliveriesTo(recorder, 1).size(), 2u);
}

// A consumer connected while the seek settles (inside the stream-ready call) is shown the
// picture by the seek, and not once more by the next step.
int ConnectCoverWhenReady(void* user, int, int) {
    auto* test = static_cast<CoverTest*>(user);
    ReaderNode* reader = test->readers.back();
    // Guards against a call that comes before the picture exists, when there is nothing to connect
    // to, and against connecting twice.
    if (reader->Picture && !reader->Picture->Consumer.Target)
        test->Connect(reader, 1);
    return 0;
}

TEST_F(CoverTest, APictureConnectedAsItIsFoundIsShownOnce) {
    ReaderNode* reader = WithCoverTag(u":1024:30000:image/jpeg");
    ASSERT_NE(reader, nullptr);
    const ReaderCallback ready{ConnectCoverWhenReady, this};
    ASSERT_EQ(NodeSet(&reader->Base, READER_STREAMREADY, &ready, sizeof(ready)), 0);
    ASSERT_EQ(Settle(reader), ERR_SYNCHRONIZED);
    ASSERT_NE(reader->Picture, nullptr);
    EXPECT_EQ(DeliveriesTo(recorder, 1).size(), 1u);
    Process(reader, 0);
    Process(reader, 100);
    EXPECT_EQ(DeliveriesTo(recorder, 1).size(), 1u);
}

struct FolderCoverTest : SeekTest {
    void SetUp() override {
        SeekTest::SetUp();
        // The process id keeps test programs running side by side out of each other's folder.
        dir = std::filesystem::temp_directory_path() / ("nuvo_cover_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        const std::vector<uint8_t> picture = CountingBytes(5000);
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before a reader looks for it.
        std::ofstream((dir / "folder.jpg").string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(picture.data()), long(picture.size()));
    }
    void TearDown() override {
        SeekTest::TearDown();
        std::filesystem::remove_all(dir);
    }
    ReaderNode* OpenFile(int type) {
        const std::string path = (dir / "media.tdx").string();
        const std::vector<uint8_t> data = DemuxerInput({{type, 1000}}, {{0, 0, 1, "x"}});
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
        const std::u16string url(path.begin(), path.end());
        Node* file = StreamOpenUrl(url.c_str(), STREAM_READ);
        if (!file)
            return nullptr;
        // The test releases these itself, after taking the input from the reader, since the reader
        // uses the file until then.
        files.push_back(file);
        Node* node = NodeCreate(CLASS_TDMX);
        ReaderNode* reader = AsReader(node);
        readers.push_back(reader);
        const int32_t limit = 16;
        NodeSet(node, READER_BLOCKLIMIT, &limit, sizeof(limit));
        if (NodeSet(node, READER_INPUT, &file, sizeof(file)) != 0)
            return nullptr;
        Connect(reader, 0);
        reader->SeekAllowed = 1;
        return reader;
    }
    std::filesystem::path dir;
    std::vector<Node*> files;
};

TEST_F(FolderCoverTest, AudioTakesThePictureBesideIt) {
    ReaderNode* reader = OpenFile(PACKET_AUDIO);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(Settle(reader), ERR_SYNCHRONIZED);
    ASSERT_NE(reader->Picture, nullptr);
    EXPECT_EQ(reader->Picture->Offer.Length, 5000);
    EXPECT_EQ(memcmp(reader->Picture->Offer.Data[0], CountingBytes(5000).data(), 5000), 0);
    Node* none = nullptr;
    NodeSet(&reader->Base, READER_INPUT, &none, sizeof(none));
    for (Node* file : files)
        StreamRelease(file);
    files.clear();
}

TEST_F(FolderCoverTest, VideoNeverDoes) {
    // The same folder.jpg lies beside the file; just the type of stream 0 differs from the audio
    // test.
    ReaderNode* reader = OpenFile(PACKET_VIDEO);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(Settle(reader), ERR_SYNCHRONIZED);
    EXPECT_EQ(reader->Picture, nullptr);
    Node* none = nullptr;
    NodeSet(&reader->Base, READER_INPUT, &none, sizeof(none));
    for (Node* file : files)
        StreamRelease(file);
    files.clear();
}

}  // namespace
