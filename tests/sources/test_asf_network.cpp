// The ASF network readers over a scripted input: RASH on ffmpeg's server framing of a 20 s
// file (the play request after a header-only answer, the packets of the plain file, a seek's
// request) and on hand-made chunks (short data chunks, end chunks, metadata chunks, stream
// switching); RASM on an input that tells its header and packet sizes. Last, RASH over an
// HTTP stream from a scripted loopback server.
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

#include "framework/node_lifecycle.h"
#include "runtime/errors.h"
#include "sources/asf_internal.h"
#include "tests/sources/asf_net_test_support.h"
#include "tests/sources/asf_test_support.h"
#include "tests/sources/net/http_test_support.h"

namespace {

using namespace asftest;

std::string AsfNetFixture(const std::string& name) { return std::string(ASF_STREAM_FIXTURES) + "/" + name; }

// A file that cannot be opened gives empty Bytes and no error of its own.
Bytes AsfNetReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The chunks of a framed stream, whole.
std::vector<Bytes> AsfNetSplit(const Bytes& framed) {
    std::vector<Bytes> chunks;
    for (size_t at = 0; at + 4 <= framed.size();) {
        // Bytes 2 and 3 hold the length of what follows the first four bytes, low byte first: 0x0C
        // 0x01 is 268, so that chunk takes 272 bytes. The min ends a cut-off last chunk with the
        // input. Each round moves on by at least four bytes, and a tail shorter than that is
        // dropped.
        const size_t end = std::min(framed.size(), at + 4 + (framed[at + 2] | framed[at + 3] << 8));
        chunks.emplace_back(framed.begin() + long(at), framed.begin() + long(end));
        at = end;
    }
    return chunks;
}

// Joins the chunks from `from` up to but not including `to`; a `to` past the last chunk is
// allowed.
Bytes AsfNetJoin(const std::vector<Bytes>& chunks, size_t from, size_t to) {
    Bytes out;
    for (size_t i = from; i < to && i < chunks.size(); ++i)
        out.insert(out.end(), chunks[i].begin(), chunks[i].end());
    return out;
}

std::string AsfNetNarrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The request for `ms` naming the ASF streams given, the client GUID's last digits left open.
std::regex AsfNetRequest(int ms, const std::string& entries, int count) {
    // The callers use regex_match, which has to cover the whole text, so a further entry or a
    // second header line makes it fail. The count is not derived from the entries: a caller that
    // names two streams must also pass 2.
    return std::regex("Pragma: no-cache,rate=1\\.000000,stream-time=" + std::to_string(ms) +
                      ",stream-offset=4294967295:4294967295,request-context=2,max-duration=0,"
                      "xPlayStrm=1,xClientGUID=\\{3300AD50-2C39-46c0-AE0A-132C[0-9A-F]{8}\\},"
                      "stream-switch-count=" + std::to_string(count) +
                      ",stream-switch-entry=" + entries + "\r\n");
}

struct AsfNetTest : WavReaderTest {
    void SetUp() override {
        WavReaderTest::SetUp();
        node.Register(AsfReaderClassTable);
        node.Register(AsfNetStreamTable);
    }
    DumpResult RunNet(AsfNetScript* script, FourCC cls, DumpOptions options = {}) {
        // The input belongs to this method. DumpReader takes it off the reader before it returns,
        // so it can be deleted afterwards.
        Node* input = AsfNetOpen(script);
        // Naming the class also keeps DumpReader from probing the input and from putting a stream
        // filter in front of it, so the reader is the first to read the script's answer. The
        // options are a copy, and the caller's stay as they were.
        options.Class = cls;
        options.KeepData = true;
        DumpResult result = DumpReader(input, options);
        NodeDelete(input);
        return result;
    }
};

// Each stream's packets equal the other run's, in order: size, bytes, key flag and time.
void AsfNetExpectSamePackets(const DumpResult& got, const DumpResult& want) {
    // The packets are compared stream by stream, so the two runs may interleave their streams
    // differently. Times must be equal to the tick, unlike in the comparison with ffprobe, since
    // both sides come from our own readers.
    ASSERT_EQ(got.Formats.size(), want.Formats.size());
    for (size_t s = 0; s < want.Formats.size(); ++s) {
        std::vector<DumpPacket> ours, theirs;
        for (const DumpPacket& p : got.Packets)
            if (p.Stream == int(s))
                ours.push_back(p);
        for (const DumpPacket& p : want.Packets)
            if (p.Stream == int(s))
                theirs.push_back(p);
        ASSERT_EQ(ours.size(), theirs.size()) << "stream " << s;
        for (size_t i = 0; i < ours.size(); ++i) {
            EXPECT_EQ(ours[i].Size, theirs[i].Size) << s << "/" << i;
            EXPECT_EQ(ours[i].Crc, theirs[i].Crc) << s << "/" << i;
            EXPECT_EQ(ours[i].Key, theirs[i].Key) << s << "/" << i;
            EXPECT_EQ(ours[i].Time, theirs[i].Time) << s << "/" << i;
        }
    }
}

TEST_F(AsfNetTest, AHeaderOnlyAnswerBringsThePlayRequestAndThePlainFilesPackets) {
    const Bytes framed = AsfNetReadFile(AsfNetFixture("s.asfs"));
    const std::vector<Bytes> chunks = AsfNetSplit(framed);
    // Stops on a missing or cut fixture before chunks[0] is used.
    ASSERT_GT(chunks.size(), 100u);
    AsfNetScript script;
    script.ContentType = u"application/vnd.ms.wms-hdr.asfv1";
    // The first answer ends after the header chunk, so the reader has to ask for data; the second
    // is the whole framed stream, its header chunk included.
    script.Answers = {chunks[0], framed};
    const DumpResult got = RunNet(&script, CLASS_RASH);
    ASSERT_EQ(got.Error, 0);
    ASSERT_EQ(script.Requests.size(), 1u);
    EXPECT_TRUE(std::regex_match(AsfNetNarrow(script.Requests[0]), AsfNetRequest(0, "ffff:1:0 ffff:2:0", 2)))
        << AsfNetNarrow(script.Requests[0]);
    const DumpResult want = DumpFileAt(AsfNetFixture("s.asf"));
    ASSERT_EQ(want.Error, 0);
    // Two empty runs would compare equal, so the plain file must have given packets.
    ASSERT_GT(want.Packets.size(), 500u);
    AsfNetExpectSamePackets(got, want);
}

TEST_F(AsfNetTest, AnAnswerWithDataIsPlayedWithoutARequest) {
    const Bytes framed = AsfNetReadFile(AsfNetFixture("s.asfs"));
    AsfNetScript script;
    // This is the same framed stream, but as the first answer: its data chunks follow the header
    // at once and nothing is left to ask for.
    script.Answers = {framed};
    const DumpResult got = RunNet(&script, CLASS_RASH);
    ASSERT_EQ(got.Error, 0);
    EXPECT_TRUE(script.Requests.empty());
    EXPECT_EQ(got.Packets.size(), DumpFileAt(AsfNetFixture("s.asf")).Packets.size());
}

TEST_F(AsfNetTest, ASeekAsksForItsTimeAndReadsTheNewAnswer) {
    const Bytes framed = AsfNetReadFile(AsfNetFixture("s.asfs"));
    const std::vector<Bytes> chunks = AsfNetSplit(framed);
    // The server's answer from 15 s: the header again, then the packets from there.
    const size_t from = chunks.size() * 3 / 4;
    // Three quarters of a 20 s file is about 15 s: of 400 chunks, the answer would start at chunk
    // 300. The exact place does not matter, because the expected data is read from these same
    // bytes.
    const Bytes later = Cat({chunks[0], AsfNetJoin(chunks, from, chunks.size())});
    AsfNetScript script;
    // The answers serve the opening, the play request and the seek in that order, so the seek's
    // request is the second one, at index 1.
    script.Answers = {chunks[0], framed, later};
    DumpOptions options;
    options.SeekMs = 15000;
    const DumpResult got = RunNet(&script, CLASS_RASH, options);
    ASSERT_EQ(got.Error, 0);
    ASSERT_EQ(script.Requests.size(), 2u);
    EXPECT_TRUE(std::regex_match(AsfNetNarrow(script.Requests[1]), AsfNetRequest(15000, "ffff:1:0 ffff:2:0", 2)))
        << AsfNetNarrow(script.Requests[1]);
    // What comes after the seek is the later answer, delivered whole: the file run over the
    // same chunks gives the same bytes.
    AsfNetScript same;
    same.Answers = {later};
    const DumpResult want = RunNet(&same, CLASS_RASH);
    ASSERT_FALSE(want.Packets.empty());
    // Drive empties Data once the seek is made, so nothing from `framed` is left in it. Bytes
    // alone are compared here, not times.
    ASSERT_EQ(got.Data.size(), want.Data.size());
    for (size_t s = 0; s < want.Data.size(); ++s)
        EXPECT_TRUE(got.Data[s] == want.Data[s]) << "stream " << s;
}

// A hand-made stream: one audio stream (ASF number 1) and 256-byte packets of one payload each.
Bytes AsfNetHeaderPayload(const Bytes& streams) {
    // The properties keep their defaults, and the data object is empty because the packets travel
    // in chunks of their own.
    FileProps props;
    return Cat({Header(Cat({FileProperties(props), streams})), DataObject({}, 0)});
}

// Sent `preroll` before its time, as servers send.
Bytes AsfNetPacket(const Bytes& data, uint32_t ms) {
    DataPacket packet;
    packet.Payloads = {Payload{1, true, 0, uint32_t(data.size()), ms, data}};
    // The min keeps the unsigned subtraction from wrapping: a time below the preroll is sent at 0.
    // The preroll is the FileProps default, the same one AsfNetHeaderPayload writes.
    packet.SendMs = ms - std::min(ms, FileProps{}.PrerollMs);
    return PacketBytes(packet, 256);
}

// One way of framing the first packet. The callback gets the packet's bytes and returns the chunks
// that carry it, along with whatever is to follow them, so the answer around it can stay the same
// for each edge.
struct AsfNetEdge {
    const char* Name;
    // What lies between the first and the second data chunk.
    std::function<Bytes(const Bytes& first)> Chunks;
};

TEST_F(AsfNetTest, ChunkEdgesKeepEveryPacket) {
    // The two payloads differ, so a lost or swapped packet shows in the joined bytes. At 40 bytes
    // they are small enough to stay whole when one edge cuts the 256-byte packet down to 100.
    const Bytes a = Counting(40), b = Bytes(40, 0xB);
    const Bytes both = Cat({a, b});
    const Bytes first = AsfNetPacket(a, 100), second = AsfNetPacket(b, 140);
    const AsfNetEdge edges[] = {
        {"whole chunks", [](const Bytes& p) { return AsfNetChunk(ASF_NET_DATA_CHUNK, p); }},
        // The packet ends with its chunk, whatever its header says.
        {"a short data chunk",
         [](const Bytes& p) { return AsfNetChunk(ASF_NET_DATA_CHUNK, Bytes(p.begin(), p.begin() + 100)); }},
        // An end chunk with a length below 8 is passed over by that length more.
        {"a short end chunk",
         [](const Bytes& p) {
             // Reading has to go on after this end chunk, since the second data chunk still
             // follows it.
             return Cat({AsfNetChunk(ASF_NET_DATA_CHUNK, p), AsfNetChunk(ASF_NET_END_CHUNK, {0x24, 0x44, 0xFF, 0x00}, 4)});
         }},
        {"metadata and a repeated header between",
         [](const Bytes& p) {
             // Neither of the two extra chunks may add a packet or a stream; the checks below
             // still want one stream and two packets.
             return Cat({AsfNetChunk(ASF_NET_DATA_CHUNK, p), AsfNetChunk(ASF_NET_META_CHUNK, Counting(30)),
                         AsfNetChunk(ASF_NET_HEADER_CHUNK, Counting(20))});
         }},
        // Bit 7 of the type's first byte set.
        {"a marked data chunk", [](const Bytes& p) { return AsfNetChunk(ASF_NET_DATA_CHUNK | 0x80, p); }},
    };
    for (const AsfNetEdge& edge : edges) {
        AsfNetScript script;
        // Header and data come in one answer, so no play request is needed, and the closing end
        // chunk has no payload.
        script.Answers = {Cat({AsfNetChunk(ASF_NET_HEADER_CHUNK, AsfNetHeaderPayload(Audio(1))), edge.Chunks(first),
                               AsfNetChunk(ASF_NET_DATA_CHUNK, second), AsfNetChunk(ASF_NET_END_CHUNK, {})})};
        const DumpResult r = RunNet(&script, CLASS_RASH);
        ASSERT_EQ(r.Error, 0) << edge.Name;
        ASSERT_EQ(r.Packets.size(), 2u) << edge.Name;
        ASSERT_EQ(r.Data.size(), 1u) << edge.Name;
        EXPECT_TRUE(r.Data[0] == std::string(both.begin(), both.end())) << edge.Name;
        // The first packet's send time stands for time 0.
        EXPECT_EQ(r.Packets[0].Time, 0) << edge.Name;
        // The payloads are stamped 100 and 140 ms, and their distance must survive the shift to 0:
        // 140 - 100 = 40.
        EXPECT_NEAR(TickMs(r.Packets[1].Time), 40, 0.1) << edge.Name;
    }
}

TEST_F(AsfNetTest, AfterARestartAStoredStreamGoesOnAtItsTimeAndALiveOneFromZero) {
    // FirstMs is where the first packet after the seek has to lie: at the 10000 ms asked for when
    // the file's flags make it stored, and at 0 when they make it live.
    struct {
        const char* Name;
        uint32_t Flags;
        double FirstMs;
    } cases[] = {{"stored", 0x2, 10000}, {"live", 0x1, 0}};
    for (const auto& c : cases) {
        FileProps props;
        props.Flags = c.Flags;
        const Bytes header = Cat({Header(Cat({FileProperties(props), Audio(1)})), DataObject({}, 0)});
        // The server sends the packets from the asked time with send times from 0.
        const Bytes answer = Cat({AsfNetChunk(ASF_NET_HEADER_CHUNK, header),
                                  AsfNetChunk(ASF_NET_DATA_CHUNK, AsfNetPacket(Counting(40), 500)),
                                  AsfNetChunk(ASF_NET_DATA_CHUNK, AsfNetPacket(Counting(40), 540))});
        AsfNetScript script;
        // The same bytes serve the opening and the restart, so any difference in time comes from
        // the seek and the flags, not from the data.
        script.Answers = {answer, answer};
        DumpOptions options;
        options.SeekMs = 10000;
        const DumpResult r = RunNet(&script, CLASS_RASH, options);
        ASSERT_EQ(r.Error, 0) << c.Name;
        ASSERT_EQ(script.Requests.size(), 1u) << c.Name;
        // Just the restart's two packets count, for Drive drops whatever was delivered before the
        // seek.
        ASSERT_EQ(r.Packets.size(), 2u) << c.Name;
        EXPECT_NEAR(TickMs(r.Packets[0].Time), c.FirstMs, 0.1) << c.Name;
        // The payload times are 500 and 540 ms, so the second packet lies 40 ms after the first:
        // at 10040 ms when stored, at 40 ms when live.
        EXPECT_NEAR(TickMs(r.Packets[1].Time), c.FirstMs + 40, 0.1) << c.Name;
    }
}

// A reader opened on the script with the streams given consumers as listed.
struct AsfNetOpened {
    // Result keeps what setting the input returned, so a test can look at a failed opening too;
    // both nodes are kept either way. The script has to outlive this object, which is why the
    // tests declare it first.
    AsfNetOpened(AsfNetScript* script, FourCC cls) : Input(AsfNetOpen(script)), Reader(NodeCreate(cls)) {
        const int32_t blocks = 8;
        // The block limit is set before the input, as DumpReader does, because setting the input
        // already reads from it.
        NodeSet(Reader, READER_BLOCKLIMIT, &blocks, sizeof(blocks));
        Result = NodeSet(Reader, READER_INPUT, &Input, sizeof(Input));
    }
    // The input is taken off the reader first, so the reader holds no pointer to it when the two
    // nodes are deleted.
    ~AsfNetOpened() {
        Node* none = nullptr;
        NodeSet(Reader, READER_INPUT, &none, sizeof(none));
        NodeDelete(Reader);
        NodeDelete(Input);
    }
    // A pin counts as connected when its node is not null, so the reader's own node will do as the
    // consumer. No packet reaches it, since the tests that use this type never call Process.
    void Connect(int index) {
        const Pin pin{Reader, 0};
        NodeSet(Reader, READER_PIN + index, &pin, sizeof(pin));
    }
    // The cast holds just for a node that really is an AsfNetReader; the test that calls this
    // opens CLASS_RASH.
    AsfNetReader* Net() { return reinterpret_cast<AsfNetReader*>(Reader); }

    Node* Input;
    Node* Reader;
    int Result;
};

TEST_F(AsfNetTest, ARestartTimeNamesOnlyTheStreamsWithAConsumer) {
    AsfNetScript script;
    // The stream numbers 1, 2 and 5 get the reader indexes 0, 1 and 2. The gap shows whether a
    // request names numbers or indexes: Connect(2) has to come out as ffff:5:0, and number 2, left
    // without a consumer, must not appear.
    const Bytes header = AsfNetHeaderPayload(Cat({Audio(1), Audio(2), Audio(5)}));
    script.Answers = {Cat({AsfNetChunk(ASF_NET_HEADER_CHUNK, header), AsfNetChunk(ASF_NET_DATA_CHUNK, AsfNetPacket(Counting(40), 0))})};
    AsfNetOpened opened(&script, CLASS_RASH);
    ASSERT_EQ(opened.Result, 0);
    ASSERT_EQ(AsReader(opened.Reader)->StreamCount, 3);
    EXPECT_TRUE(script.PragmaSets.empty());
    opened.Connect(0);
    opened.Connect(2);
    // 90 s in ticks has to come out as stream-time=90000 in the request.
    const Tick time = 90 * TICKS_PER_SECOND;
    ASSERT_EQ(NodeSet(opened.Reader, READER_RESTART_TIME, &time, sizeof(time)), 0);
    ASSERT_EQ(script.Requests.size(), 1u);
    EXPECT_TRUE(std::regex_match(AsfNetNarrow(script.Requests[0]), AsfNetRequest(90000, "ffff:1:0 ffff:5:0", 2)))
        << AsfNetNarrow(script.Requests[0]);
    // The client GUID stays the same from request to request.
    ASSERT_EQ(AsfHttpSeek(AsReader(opened.Reader), TICKS_PER_SECOND / 2, -1, 1), 0);
    ASSERT_EQ(script.PragmaSets.size(), 2u);
    EXPECT_TRUE(std::regex_match(AsfNetNarrow(script.PragmaSets[1]), AsfNetRequest(500, "ffff:1:0 ffff:5:0", 2)));
    // The 50 characters are the name (11), the equals sign (1) and the GUID with its braces (38).
    // They take in the eight digits that the regex leaves open, so a GUID made anew for each
    // request would fail here.
    EXPECT_EQ(script.PragmaSets[0].substr(script.PragmaSets[0].find(u"xClientGUID"), 50),
              script.PragmaSets[1].substr(script.PragmaSets[1].find(u"xClientGUID"), 50));
}

TEST_F(AsfNetTest, ARestartFailsWithoutTheServersPragmaOrWhenThePragmaIsRefused) {
    const Bytes header = AsfNetChunk(ASF_NET_HEADER_CHUNK, AsfNetHeaderPayload(Audio(1)));
    {
        // Header only: Init sends the request, which cannot be made.
        AsfNetScript script;
        script.PragmaGet.clear();
        script.Answers = {header};
        AsfNetOpened opened(&script, CLASS_RASH);
        EXPECT_EQ(opened.Result, ERR_NOTSUPPORTED);
        EXPECT_TRUE(script.Requests.empty());
    }
    AsfNetScript script;
    // With data behind the header the opening succeeds without a request, so the seeks below run
    // on an open reader.
    script.Answers = {Cat({header, AsfNetChunk(ASF_NET_DATA_CHUNK, AsfNetPacket(Counting(40), 0))})};
    AsfNetOpened opened(&script, CLASS_RASH);
    ASSERT_EQ(opened.Result, 0);
    ReaderNode* reader = AsReader(opened.Reader);
    EXPECT_EQ(AsfHttpSeek(reader, -1, 0, 1), ERR_NOTSUPPORTED);
    script.RefusePragmaSet = true;
    EXPECT_EQ(AsfHttpSeek(reader, 0, -1, 1), ERR_NOTSUPPORTED);
    EXPECT_TRUE(script.Requests.empty());
}

TEST_F(AsfNetTest, MetadataChunksAloneEndAStepAfterSixteenHeaders) {
    const Bytes header = AsfNetChunk(ASF_NET_HEADER_CHUNK, AsfNetHeaderPayload(Audio(1)));
    const Bytes meta = AsfNetChunk(ASF_NET_META_CHUNK, Counting(20));
    Bytes answer = header;
    // Forty chunks are two full steps of 16 and a rest of 8, so the third step is the one that
    // meets the end of the input.
    for (int i = 0; i < 40; ++i)
        answer = Cat({answer, meta});
    AsfNetScript script;
    script.Answers = {answer};
    AsfNetOpened opened(&script, CLASS_RASH);
    ASSERT_EQ(opened.Result, 0);
    // Init looked for data once: 16 chunk headers, no block, no end of input, no request.
    ByteReader* main = ReaderMain(AsReader(opened.Reader));
    ByteReader* chunks = &opened.Net()->Chunks;
    EXPECT_TRUE(script.Requests.empty());
    // The position has moved past the header chunk and 16 whole metadata chunks, payloads
    // included.
    EXPECT_EQ(main->Position, FilePos(header.size() + 16 * meta.size()));
    // NextBlock returns 0 both when a step finds no block and at the end of the input, so a caller
    // has to look at EndOfInput to tell the two apart.
    EXPECT_EQ(chunks->NextBlock(chunks), 0);
    EXPECT_EQ(chunks->EndOfInput, 0);
    EXPECT_EQ(main->Position, FilePos(header.size() + 32 * meta.size()));
    EXPECT_EQ(chunks->NextBlock(chunks), 0);
    EXPECT_EQ(chunks->EndOfInput, 1);
}

TEST_F(AsfNetTest, RasmReadsTheToldSizesAndRestartsAtTheGivenTime) {
    const Bytes plain = AsfNetReadFile(AsfNetFixture("s.asf"));
    const std::vector<Bytes> chunks = AsfNetSplit(AsfNetReadFile(AsfNetFixture("s.asfs")));
    AsfNetScript script;
    // Each chunk of the framed file has 12 bytes in front of its payload. Without them the first
    // chunk gives the size of the plain file's header and the second the size of one packet.
    script.HeaderBytes = int32_t(chunks[0].size() - 12);
    script.PacketBytes = int32_t(chunks[1].size() - 12);
    // A reopen sends the packets only.
    script.Answers = {plain, Bytes(plain.begin() + script.HeaderBytes, plain.end())};
    DumpOptions options;
    options.SeekMs = 15000;
    const DumpResult got = RunNet(&script, CLASS_RASM, options);
    ASSERT_EQ(got.Error, 0);
    // The start time is handed over once, in ticks: the 15000 ms of the options become 15 s.
    ASSERT_EQ(script.StartTimes.size(), 1u);
    EXPECT_EQ(script.StartTimes[0], 15 * TICKS_PER_SECOND);
    EXPECT_EQ(script.Requests.size(), 1u);
    // The reopened input starts again at its first packet: every packet of the file comes.
    const DumpResult want = DumpFileAt(AsfNetFixture("s.asf"));
    // After the seek only the number of packets is compared; their sizes, bytes, key flags and
    // times are checked below, on a run without a seek.
    ASSERT_EQ(got.Packets.size(), want.Packets.size());
    ASSERT_EQ(got.Data.size(), 2u);
    AsfNetScript whole;
    whole.HeaderBytes = script.HeaderBytes;
    whole.PacketBytes = script.PacketBytes;
    whole.Answers = {plain};
    AsfNetExpectSamePackets(RunNet(&whole, CLASS_RASM), want);
}

TEST_F(AsfNetTest, RasmFailsWithoutItsSizesOrAStartTime) {
    const Bytes plain = AsfNetReadFile(AsfNetFixture("s.asf"));
    AsfNetScript script;
    script.Answers = {plain};
    {
        // Neither the header size nor the packet size has been set on the script yet, so the
        // opening itself has to fail.
        AsfNetOpened opened(&script, CLASS_RASM);
        EXPECT_NE(opened.Result, 0);
    }
    const std::vector<Bytes> chunks = AsfNetSplit(AsfNetReadFile(AsfNetFixture("s.asfs")));
    script.HeaderBytes = int32_t(chunks[0].size() - 12);
    script.PacketBytes = int32_t(chunks[1].size() - 12);
    // The sizes are now known and the opening works, which leaves the restart as the one thing
    // that can fail.
    script.RefuseStartTime = true;
    AsfNetOpened opened(&script, CLASS_RASM);
    ASSERT_EQ(opened.Result, 0);
    // A seek by file position, with -1 for the time, is turned down; the next check gives a valid
    // time and meets the refused start time instead.
    EXPECT_EQ(AsfMmsSeek(AsReader(opened.Reader), -1, 0, 1), ERR_NOTSUPPORTED);
    const Tick time = TICKS_PER_SECOND;
    EXPECT_EQ(NodeSet(opened.Reader, READER_RESTART_TIME, &time, sizeof(time)), ERR_NOTSUPPORTED);
    EXPECT_TRUE(script.Requests.empty());
}

TEST_F(AsfNetTest, TheProbeFindsAHeaderChunkPastMetadataChunks) {
    const Bytes framed = AsfNetReadFile(AsfNetFixture("s.asfs"));
    const Bytes meta = AsfNetChunk(ASF_NET_META_CHUNK, Counting(100));
    const Bytes plain = AsfNetReadFile(AsfNetFixture("s.asf"));
    // Class is the reader expected from the bytes, with 0 for no match. Metadata chunks may stand
    // in front of the header chunk, but a data chunk there rules the reader out.
    struct {
        const char* Name;
        Bytes Data;
        FourCC Class;
    } cases[] = {
        {"framed", framed, CLASS_RASH},
        {"metadata first", Cat({meta, meta, framed}), CLASS_RASH},
        {"plain file", plain, CLASS_RASF},
        {"data chunk first", Cat({AsfNetChunk(ASF_NET_DATA_CHUNK, Counting(100)), framed}), 0},
    };
    for (const auto& c : cases) {
        // The probe gets at most 4096 bytes, the same amount DumpReader reads for its own choice.
        const size_t n = std::min<size_t>(c.Data.size(), 4096);
        // No content type is given and the address has no file extension, so the bytes have to
        // decide.
        EXPECT_EQ(ClassFindMatch(node.Self(), nullptr, CLASS_FMTB, nullptr, nullptr, u"http://media.example/live",
                                 c.Data.data(), n),
                  c.Class)
            << c.Name;
    }
    // Here the content type has to be enough, with neither a name nor bytes to go by.
    for (const char16_t* type : {u"application/vnd.ms.wms-hdr.asfv1", u"application/x-mms-framed"})
        EXPECT_EQ(ClassFindMatch(node.Self(), nullptr, CLASS_FMTB, type, nullptr, nullptr, nullptr, 0), CLASS_RASH);
    EXPECT_EQ(ClassFindMatch(node.Self(), nullptr, CLASS_FMTB, u"asf-mms-stream", nullptr, nullptr, nullptr, 0),
              CLASS_RASM);
}

struct AsfHttpTest : HttpStreamTest {
    void SetUp() override {
        HttpStreamTest::SetUp();
        // The reader base is registered before the ASF readers, in the same order as in
        // DumpContext.
        node.Register(ReaderClassTable);
        node.Register(AsfReaderClassTable);
    }
};

TEST_F(AsfHttpTest, AServersHeaderAnswerAndPlayAnswerOverHttpGiveThePlainFilesPackets) {
    const Bytes framed = AsfNetReadFile(AsfNetFixture("s.asfs"));
    const Bytes header = AsfNetSplit(framed)[0];
    const std::string pragma = "Pragma: client-id=3344212\r\n";
    // The first answer gives its length and ends after the header chunk, which makes the reader
    // send its play request. The second has no Content-Length, so its body runs until the
    // connection closes.
    HttpTestServer server({{"HTTP/1.0 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1\r\n" + pragma +
                            "Content-Length: " + std::to_string(header.size()) + "\r\n\r\n" +
                            std::string(header.begin(), header.end())},
                           {"HTTP/1.0 200 OK\r\nContent-Type: application/x-mms-framed\r\n" + pragma + "\r\n" +
                            std::string(framed.begin(), framed.end())}});
    Node* stream = Open(server.Url("/live"));
    ASSERT_EQ(lastOpen, 0);
    // The answer's content type alone picks the reader.
    EXPECT_EQ(ClassFindMatch(node.Self(), nullptr, CLASS_FMTB, Text(stream, STREAM_CONTENTTYPE).c_str(), nullptr,
                             nullptr, nullptr, 0),
              CLASS_RASH);
    DumpOptions options;
    options.Class = CLASS_RASH;
    const DumpResult got = DumpReader(stream, options);
    ASSERT_EQ(got.Error, 0);
    server.Stop();
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], HttpExpectedGet("/live", server.Port));
    // The play request takes the default Pragma lines' place.
    const std::string play = requests[1].substr(0, requests[1].find("User-Agent:"));
    EXPECT_TRUE(std::regex_match(play, std::regex("GET /live HTTP/1\\.1\r\n(.|\r|\n)*")));
    const std::string lines = play.substr(play.find("\r\n") + 2);
    EXPECT_TRUE(std::regex_match(lines, AsfNetRequest(0, "ffff:1:0 ffff:2:0", 2))) << lines;
    AsfNetExpectSamePackets(got, DumpFileAt(AsfNetFixture("s.asf")));
}

}  // namespace
