// The raw H.264 reader: one "H264" byte-stream video stream, the file's bytes unchanged in
// packets of at most 4096 bytes, times only at the start and at a seek's landing, and the
// three kinds of seek.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/context_charsets.h"
#include "h264/avc_decoder.h"
#include "h264/avc_es_reader.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "tests/framework/node_test_context.h"
#include "tests/h264/avc_test_support.h"
#include "tests/sources/reader_dump.h"
#include "tests/support/test_files.h"
#include "tests/tools/md5.h"

namespace {

// Checks the raw H.264 reader from two sides: what it puts out, and whether a decoder can use it.
// The fixture registers the node classes, and its Dump helper plays a file through a reader and
// returns the formats, the packets and the joined bytes, which the tests compare with the file on
// disk. The seek tests look at the offset and time of the first packet; seeks by time also need a
// stub consumer on the stream's pin that answers with a byte rate. The last test cuts the joined
// bytes back into packets and compares picture hashes with those of a single decode call.
std::string CorpusFile(const std::string& name) { return std::string(H264_CORPUS) + "/" + name; }

// A consumer that reports the byte rate its codec found.
constexpr FourCC kRateConsumer = FCC("TRAC");
// In bytes per second, so a seek to 250 ms should land at 50000 * 250 / 1000 = byte 12500.
constexpr int32_t kConsumerRate = 50000;

// Answers only a query that has the PIN_FORMAT bit in its id and a buffer of exactly one
// PacketFormat. Fields other than the type and the rate stay zero.
int RateConsumerGet(Node*, int id, void* out, size_t size) {
    if ((id & PIN_FORMAT) == 0 || size != sizeof(PacketFormat))
        return ERR_INVALIDPARAM;
    PacketFormat format{};
    format.Type = PACKET_VIDEO;
    format.ByteRate = kConsumerRate;
    memcpy(out, &format, sizeof(format));
    return 0;
}

const NodeMeta kRateConsumerTable[] = {
    NM_CLASS(kRateConsumer),
    NM_SLOT(NodeVtable, Get, RateConsumerGet),
    NM_END(CLASS_NODE),
};

// The text table is initialised before it is made the global one. TearDown runs before the members
// are destroyed, so node goes away when no language table is set any more.
struct AvcEsReaderTest : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(node.Result, 0);
        ContextInitCharsets(node.Ctx);
        TextTableInit(&texts, 4096, 1);
        LangSetTable(&texts);
        StreamRegisterTables(node.Self());
        node.Register(ReaderClassTable);
        node.Register(AvcEsReaderClassTable);
        node.Register(kRateConsumerTable);
    }
    void TearDown() override {
        // Unset first, so that the global pointer never refers to a table that has been freed.
        LangSetTable(nullptr);
        TextTableDone(&texts);
    }
    // Widens the path byte by byte, which is right only for ASCII paths. KeepData is forced on
    // because the tests compare the bytes. The stream is opened and released here, around the
    // whole dump. A failed open is recorded with EXPECT and gives an empty result, since ASSERT
    // cannot be used in a function that returns a value.
    DumpResult Dump(const std::string& path, DumpOptions options = {}) {
        const std::u16string url(path.begin(), path.end());
        Node* input = StreamOpenUrl(url.c_str(), STREAM_READ);
        EXPECT_NE(input, nullptr) << path;
        if (!input)
            return {};
        options.KeepData = true;
        DumpResult result = DumpReader(input, options);
        StreamRelease(input);
        return result;
    }
    NodeTestContext node;
    TextTable texts{};
};

TEST_F(AvcEsReaderTest, CorpusStreamsPassWholeInPacketsOfAtMost4096Bytes) {
    for (const char* name : {"main_bf3.264", "size_1008x576.264", "size_16x16.264"}) {
        SCOPED_TRACE(name);
        const std::string path = CorpusFile(name);
        const std::string file = test_support::FileText(path);
        ASSERT_FALSE(file.empty());
        const DumpResult r = Dump(path);
        ASSERT_EQ(r.Error, 0);
        EXPECT_EQ(r.Class, CLASS_RAVC);   // chosen by the extension alone
        ASSERT_EQ(r.Formats.size(), 1u);
        const PacketFormat& f = r.Formats[0];
        EXPECT_EQ(f.Type, PACKET_VIDEO);
        EXPECT_EQ(f.Video.PixelFormat.FourCC, FCC("H264"));
        EXPECT_EQ(f.Video.PixelFormat.Flags, RAVC_PIXEL_FLAGS);
        EXPECT_EQ(f.Video.Width, 0);
        EXPECT_EQ(f.ByteRate, 0);
        ASSERT_EQ(r.Data.size(), 1u);
        EXPECT_EQ(r.Data[0], file);
        ASSERT_FALSE(r.Packets.empty());
        // The file size divided by the packet limit, rounded up: 10000 bytes need at least (10000
        // + 4095) / 4096 = 3 packets. This is a lower bound because a packet may be shorter than
        // the limit.
        EXPECT_GE(r.Packets.size(), (file.size() + RAVC_PACKET_BYTES - 1) / RAVC_PACKET_BYTES);
        EXPECT_EQ(r.Packets[0].Time, 0);
        // A negative time marks a packet without a time; only the first packet carries one.
        for (size_t i = 0; i < r.Packets.size(); ++i) {
            EXPECT_LE(r.Packets[i].Size, RAVC_PACKET_BYTES) << "packet " << i;
            if (i > 0) {
                EXPECT_LT(r.Packets[i].Time, 0) << "packet " << i;
            }
        }
    }
}

TEST_F(AvcEsReaderTest, SeeksWithoutAByteRateGoToZeroOrToAPosition) {
    const std::string path = CorpusFile("size_1008x576.264");
    const std::string file = test_support::FileText(path);
    ASSERT_GT(file.size(), 20000u);

    DumpOptions toZero;
    toZero.SeekMs = 0;
    // A seek to zero must give the same result as playing without a seek: time 0 and the whole
    // file.
    DumpResult r = Dump(path, toZero);
    ASSERT_FALSE(r.Packets.empty());
    EXPECT_EQ(r.Packets[0].Time, 0);
    EXPECT_EQ(r.Data[0], file);

    // A position: the landing packet carries time 1 (no rate to turn it into a time).
    DumpOptions toBytes;
    toBytes.SeekBytes = 40000;
    r = Dump(path, toBytes);
    ASSERT_FALSE(r.Packets.empty());
    EXPECT_EQ(r.Packets[0].Time, 1);
    EXPECT_EQ(r.Data[0], file.substr(40000));
    for (size_t i = 1; i < r.Packets.size(); ++i)
        EXPECT_LT(r.Packets[i].Time, 0) << "packet " << i;

}

TEST_F(AvcEsReaderTest, SeeksByTimeNeedTheConsumersByteRate) {
    const std::string path = CorpusFile("size_1008x576.264");
    const std::string file = test_support::FileText(path);
    {
        // No consumer: a positive time has no byte rate to seek by.
        const std::u16string url(path.begin(), path.end());
        // Opened by hand instead of through Dump, because the test needs the return values of
        // SeekPos itself.
        Node* input = StreamOpenUrl(url.c_str(), STREAM_READ);
        ASSERT_NE(input, nullptr);
        Node* reader = NodeCreate(CLASS_RAVC);
        ASSERT_NE(reader, nullptr);
        ReaderNode* r = AsReader(reader);
        NodeSetInt(reader, READER_BLOCKLIMIT, 64);
        ASSERT_EQ(NodeSet(reader, READER_INPUT, &input, sizeof(input)), 0);
        EXPECT_EQ(r->SeekPos(r, TICKS_PER_SECOND, -1, 1), ERR_NOTSUPPORTED);
        // Time zero is byte zero at whatever rate, so this succeeds where one second was refused,
        // and it also shows that the refused seek left the reader usable.
        EXPECT_EQ(r->SeekPos(r, 0, -1, 1), 0);
        Node* none = nullptr;
        // The input is taken away before the reader is deleted, and the stream is released last,
        // so the reader does not hold it past that point.
        NodeSet(reader, READER_INPUT, &none, sizeof(none));
        NodeDelete(reader);
        StreamRelease(input);
    }

    // One consumer serves all the cases. Each dump's reader points at it through its pin, so it is
    // deleted only after the loop.
    Node* consumer = NodeCreate(kRateConsumer);
    ASSERT_NE(consumer, nullptr);
    // Each case sets either Ms or Bytes and leaves the other at -1. Landing is the file offset
    // expected for the first packet and LandingTime its time: 7000 ms gives byte 350000, and byte
    // 100000 gives two seconds.
    const struct {
        int64_t Ms;
        int64_t Bytes;
        size_t Landing;
        Tick LandingTime;
    } cases[] = {
        {1000, -1, kConsumerRate, TICKS_PER_SECOND},
        {250, -1, kConsumerRate / 4, TICKS_PER_SECOND / 4},
        {7000, -1, 7 * kConsumerRate, 7 * TICKS_PER_SECOND},
        // By position: the time follows from the rate (truncated: 4.91 ticks).
        {-1, 15, 15, 4},
        {-1, 100000, 100000, Tick(100000LL * TICKS_PER_SECOND / kConsumerRate)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Ms << " ms, " << c.Bytes << " bytes");
        DumpOptions options;
        options.SeekMs = c.Ms;
        options.SeekBytes = c.Bytes;
        // The codec on the pin has published its byte rate by the time the player seeks.
        options.OnSettled = [&](ReaderNode* reader) { reader->Streams[0]->Consumer = Pin{consumer, 0}; };
        const DumpResult r = Dump(path, options);
        ASSERT_FALSE(r.Packets.empty());
        EXPECT_EQ(r.Packets[0].Time, c.LandingTime);
        for (size_t i = 1; i < r.Packets.size(); ++i) {
            EXPECT_LT(r.Packets[i].Time, 0) << "packet " << i;
        }
        ASSERT_EQ(r.Data.size(), 1u);
        EXPECT_EQ(r.Data[0], file.substr(c.Landing));
    }
    NodeDelete(consumer);
}

// The reader's packets, each handed to the decoder as it comes, give the pictures of the whole
// file handed over in one call (CAVLC streams, with the loop filter).
std::vector<std::string> DecodeCalls(const std::vector<std::string>& calls) {
    AvcTestHeap heap;
    AvcDecoder decoder;
    std::vector<std::string> pictures;
    EXPECT_EQ(AvcInit(&decoder, 0, heap.Allocator(), 0), 0);
    AvcOutput output;
    // Takes the result of one decode call: zero means that one picture is in output, and the only
    // other result accepted is a request for more data. The picture is hashed at once because the
    // next call reuses output.
    auto take = [&](int result) {
        if (result != 0) {
            EXPECT_EQ(result, ERR_NEEDMOREDATA);
            return;
        }
        const AvcSps* sps = decoder.ActiveSps;
        std::string bytes;
        for (int plane = 0; plane < 3; plane++) {
            // Chroma planes have half the luma size, rounded up: a 318x238 picture has chroma
            // planes of 159x119.
            const int w = plane ? (sps->DisplayWidth + 1) / 2 : sps->DisplayWidth;
            const int h = plane ? (sps->DisplayHeight + 1) / 2 : sps->DisplayHeight;
            // Rows are copied one at a time, Pitch bytes apart, so that padding beyond the display
            // width does not enter the hash.
            for (int y = 0; y < h; y++)
                bytes.append(reinterpret_cast<const char*>(output.Plane[plane]) + size_t(y) * size_t(sps->Pitch),
                             size_t(w));
        }
        pictures.push_back(Md5Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    };
    for (const std::string& call : calls) {
        take(AvcDecode(&decoder, reinterpret_cast<const uint8_t*>(call.data()), int(call.size()), nullptr,
                       &output, nullptr, nullptr, 0));
        // Units already buffered are cut by calls without bytes.
        for (int i = 0; i < 1000 && decoder.ScanPos < decoder.StreamEnd; i++) {
            // A call that does not move the scan position has found no complete unit, so repeating
            // it would achieve nothing until more bytes arrive.
            const int before = decoder.ScanPos;
            take(AvcDecode(&decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, 0));
            if (decoder.ScanPos == before)
                break;
        }
    }
    // Flushing brings out the pictures still held back, at most one per call; calls made after the
    // last one just ask for more data.
    for (int i = 0; i < 64; i++)
        take(AvcDecode(&decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, AVCDEC_FLUSH));
    AvcDone(&decoder);
    // After AvcDone no block from the test heap may be left allocated.
    EXPECT_EQ(heap.Live(), 0);
    return pictures;
}

TEST_F(AvcEsReaderTest, PacketsDecodeAsTheWholeFile) {
    for (const char* name : {"main_bf3.264", "baseline_slices4.264", "size_318x238.264"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(H264_INTER_CORPUS) + "/" + name;
        const std::string file = test_support::FileText(path);
        ASSERT_FALSE(file.empty());
        const DumpResult r = Dump(path);
        ASSERT_EQ(r.Error, 0);
        ASSERT_EQ(r.Data.size(), 1u);
        ASSERT_EQ(r.Data[0], file);
        std::vector<std::string> packets;
        // The dump joins the packets' bytes, so the packets are cut out again by adding up their
        // sizes; the sum must come to exactly the file size.
        size_t at = 0;
        for (const DumpPacket& p : r.Packets) {
            packets.push_back(r.Data[0].substr(at, size_t(p.Size)));
            at += size_t(p.Size);
        }
        ASSERT_EQ(at, file.size());
        // With just a packet or two the comparison would hardly test units split across packets.
        ASSERT_GT(packets.size(), 2u);
        const std::vector<std::string> whole = DecodeCalls({file});
        // Two empty lists would compare equal, so the reference decode must have given pictures.
        ASSERT_FALSE(whole.empty());
        EXPECT_EQ(DecodeCalls(packets), whole);
    }
}

}  // namespace
