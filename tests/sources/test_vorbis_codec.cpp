// The Vorbis decoder against ffmpeg's float decode of the same file, its channel choice for
// 5.1, and the two front ends (packed headers, embedded pages) giving the same PCM as the
// Ogg reader's path, also behind the Matroska and AVI readers; the packed-header layouts and
// the OGM and Speex header readers.
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <tremor/ivorbiscodec.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/codec.h"
#include "runtime/errors.h"
#include "framework/node_lifecycle.h"
#include "framework/context_charsets.h"
#include "sources/avi_reader.h"
#include "sources/matroska/matroska_reader.h"
#include "sources/ogg_reader.h"
#include "sources/vorbis_codec.h"
#include "tests/engine/engine_test_context.h"
#include "tests/engine/flow_test_support.h"
#include "tests/ogg_test_packets.h"
#include "tests/sources/avi_test_support.h"
#include "tests/sources/reader_dump.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string VorbisFixture(const std::string& name) { return std::string(OGG_FIXTURES) + "/" + name; }

// A path that cannot be opened gives an empty vector and no error, so a missing fixture shows up
// only in the checks of the caller.
Bytes VorbisReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file's pages as libogg cuts them.
std::vector<Bytes> VorbisPagesOf(const Bytes& file) {
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // The space belongs to the sync state. The whole file goes in at once, so the loop below never
    // has to stop for more input.
    char* space = ogg_sync_buffer(&sync, long(file.size()));
    memcpy(space, file.data(), file.size());
    ogg_sync_wrote(&sync, long(file.size()));
    std::vector<Bytes> pages;
    ogg_page page;
    // libogg returns 1 for a page, 0 when it wants more data and -1 when it skipped bytes to find
    // a page. The loop ends on both others, so junk between pages would cut the list short.
    while (ogg_sync_pageout(&sync, &page) == 1) {
        // Header and body point into the sync state's buffer, so they are copied before the next
        // call or the clear can invalidate them.
        Bytes bytes(page.header, page.header + page.header_len);
        bytes.insert(bytes.end(), page.body, page.body + page.body_len);
        pages.push_back(std::move(bytes));
    }
    ogg_sync_clear(&sync);
    return pages;
}

// A reader's packets of one stream, cut from the bytes it kept by their sizes.
std::vector<Bytes> VorbisReaderPackets(const DumpResult& r, int stream) {
    std::vector<Bytes> packets;
    const std::string& data = r.Data.at(size_t(stream));
    size_t at = 0;
    for (const DumpPacket& p : r.Packets) {
        // Each stream's bytes are kept in a string of their own, so packets of other streams must
        // not move the offset.
        if (p.Stream != stream)
            continue;
        // When fewer bytes were kept than the sizes add up to, the list ends at the last whole
        // packet; callers notice by comparing counts.
        if (at + size_t(p.Size) > data.size())
            break;
        packets.emplace_back(data.begin() + long(at), data.begin() + long(at) + p.Size);
        at += size_t(p.Size);
    }
    return packets;
}

// The bytes an ogg_packet record points at, read while the record is valid.
Bytes VorbisRecordBytes(const Packet* packet) {
    if (!packet->Data[0] || packet->Length != int32_t(sizeof(ogg_packet)))
        return {};
    const auto* op = reinterpret_cast<const ogg_packet*>(packet->Data[0]);
    return Bytes(op->packet, op->packet + op->bytes);
}

// Xiph lacing of the three headers, as Matroska stores them.
Bytes VorbisXiphLaced(const std::vector<Bytes>& packets) {
    // The leading 2 is the number of packets less one. Only the first two sizes follow; the third
    // header is whatever remains after them.
    Bytes out = {2};
    for (int i = 0; i < 2; ++i) {
        size_t n = packets[size_t(i)].size();
        // A size is a run of 255s closed by a byte below 255: 300 becomes 255, 45 and 255 becomes
        // 255, 0. That is why the closing byte is written even when it is 0.
        for (; n >= 255; n -= 255)
            out.push_back(255);
        out.push_back(uint8_t(n));
    }
    for (int i = 0; i < 3; ++i)
        out.insert(out.end(), packets[size_t(i)].begin(), packets[size_t(i)].end());
    return out;
}

// Each header after its 16-bit big-endian size.
Bytes VorbisSized(const std::vector<Bytes>& packets) {
    Bytes out;
    for (int i = 0; i < 3; ++i) {
        // All three sizes are written here, the last one too. Two bytes hold sizes up to 65535.
        const size_t n = packets[size_t(i)].size();
        out.push_back(uint8_t(n >> 8));
        out.push_back(uint8_t(n));
        out.insert(out.end(), packets[size_t(i)].begin(), packets[size_t(i)].end());
    }
    return out;
}

// The info record the Ogg reader would hand over.
struct VorbisHeaders {
    // Needs at least three packets, in the order identification, comment, setup, since each header
    // is parsed into what the earlier ones left in Info.
    explicit VorbisHeaders(const std::vector<Bytes>& packets) {
        vorbis_info_init(&Info);
        vorbis_comment_init(&Comment);
        for (int i = 0; i < 3; ++i) {
            ogg_packet op{};
            op.packet = const_cast<uint8_t*>(packets[size_t(i)].data());
            op.bytes = long(packets[size_t(i)].size());
            // The library takes the identification header only from a packet marked as the
            // beginning of the stream.
            op.b_o_s = i == 0;
            op.packetno = i;
            // One refused header leaves Ok false for good, even if a later one is accepted.
            Ok &= vorbis_synthesis_headerin(&Info, &Comment, &op) == 0;
        }
    }
    ~VorbisHeaders() {
        vorbis_comment_clear(&Comment);
        vorbis_info_clear(&Info);
    }
    // Extra points at the Info member itself and the length is -1 instead of a byte count, so the
    // format must not be used after this object is gone.
    PacketFormat Format() {
        PacketFormat f{};
        f.Type = PACKET_AUDIO;
        f.Audio.FormatTag = OGG_VORBIS_RECORD_TAG;
        f.Audio.Channels = Info.channels;
        f.Audio.SampleRate = int32_t(Info.rate);
        f.Extra = &Info;
        f.ExtraLength = -1;
        return f;
    }
    vorbis_info Info;
    vorbis_comment Comment;
    bool Ok = true;
};

// Output planes as floats, block by block, the first block left out (the warm-up decode).
struct VorbisPcm {
    std::vector<float> Left, Right;
    size_t Blocks = 0;
};

VorbisPcm VorbisCollect(const CaptureLog& log) {
    VorbisPcm pcm;
    for (const Delivery& d : log.Taken()) {
        // Empty deliveries are passed over before the count, so none of them can be mistaken for
        // the warm-up block.
        if (!d.HasPacket || d.Data.empty())
            continue;
        if (pcm.Blocks++ == 0)
            continue;
        const size_t n = d.Data.size() / 4;
        for (size_t i = 0; i < n; ++i) {
            // The right sample stays 0 when there is no second plane. When there is one, it is
            // read for as many samples as the first holds, so both must be equally long.
            int32_t l = 0, r = 0;
            memcpy(&l, d.Data.data() + 4 * i, 4);
            if (!d.Plane1.empty())
                memcpy(&r, d.Plane1.data() + 4 * i, 4);
            // Samples are 32-bit integers with 1 << 24 as full scale: 1 << 23 becomes 0.5.
            pcm.Left.push_back(float(l) / float(1 << 24));
            pcm.Right.push_back(float(r) / float(1 << 24));
        }
    }
    return pcm;
}

// Each packet from the fourth on as an ogg_packet record.
void VorbisSendRecords(CodecDriver& d, const std::vector<Bytes>& packets) {
    // The first three packets are the headers, which the decoder has already received through the
    // format.
    for (size_t i = 3; i < packets.size(); ++i) {
        // The record lives for one turn of the loop, so it is valid only during Send. Its granule
        // position and end-of-stream mark stay zero, so the decoder is not told where the last
        // block should be trimmed.
        ogg_packet op{};
        op.packet = const_cast<uint8_t*>(packets[i].data());
        op.bytes = long(packets[i].size());
        op.packetno = int64_t(i);
        Packet p{};
        p.Data[0] = reinterpret_cast<uint8_t*>(&op);
        p.Length = int32_t(sizeof(op));
        p.RefTime = TIME_UNKNOWN;
        p.Key = 1;
        d.Send(&p, Flow(FLOW_DROP_NONE, 0));
    }
}

// Raw packets as a container hands them to the packed-header front end.
void VorbisSendRaw(CodecDriver& d, const std::vector<Bytes>& packets) {
    for (size_t i = 3; i < packets.size(); ++i)
        d.SendBytes(packets[i], TIME_UNKNOWN, 1, Flow(FLOW_DROP_NONE, 0));
}

double VorbisRms(const std::vector<float>& v) {
    double sum = 0;
    for (float x : v)
        sum += double(x) * x;
    // An empty plane counts as silence, which also avoids a division by zero.
    return v.empty() ? 0 : std::sqrt(sum / double(v.size()));
}

struct VorbisCodecTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        // The classes have to be registered before a test creates nodes of them by their class
        // codes.
        node.Register(VorbisDecoderClassTable);
        node.Register(EmbeddedVorbisClassTable);
        node.Register(PackedVorbisClassTable);
    }
    // v.ogg through VORV alone.
    VorbisPcm DecodeDirect(const std::string& name) {
        const std::vector<Bytes> packets = OggFirstStreamPackets(VorbisReadFile(VorbisFixture(name)));
        // Declared before the driver and so destroyed after it: the format given to Connect points
        // into this object.
        VorbisHeaders headers(packets);
        // EXPECT is used because gtest's fatal ASSERT macros do not compile in a function that
        // returns a value. The decode goes on after a failure here.
        EXPECT_TRUE(headers.Ok);
        CodecDriver d(CLASS_VORV);
        EXPECT_EQ(d.Connect(headers.Format()), 0);
        VorbisSendRecords(d, packets);
        return VorbisCollect(d.Log);
    }
    // A front end (OGGP or OGGE) whose output feeds a VORV, whose output feeds the sink.
    struct Chain {
        explicit Chain(FourCC front) : D(front), Decoder(NodeCreate(CLASS_VORV)) {
            // The sink hangs behind the decoder, so D.Log records the PCM and not the records the
            // front end puts out.
            PinConnect(D.CodecNodePtr, CODEC_OUTPUT, Decoder, CODEC_INPUT);
            PinConnect(Decoder, CODEC_OUTPUT, D.Sink, OUTP_IN);
        }
        // The decoder goes first, while the nodes on both sides of it, which D holds, still exist;
        // D is destroyed after this body.
        ~Chain() { NodeDelete(Decoder); }
        CodecDriver D;
        Node* Decoder;
    };
};

TEST_F(VorbisCodecTest, DecodesAsFfmpegDoesAbove80Db) {
    const VorbisPcm ours = DecodeDirect("v.ogg");
    const Bytes ref = VorbisReadFile(VorbisFixture("v.f32"));
    // The reference is interleaved stereo of 32-bit floats, 8 bytes a frame.
    const size_t frames = ref.size() / 8;
    // ffmpeg trims the last block to the final granule; nothing else may differ in length.
    constexpr size_t kLongestBlock = 2048;
    // The loop below reads our planes up to frames, so a shorter decode has to stop the test here.
    ASSERT_GE(ours.Left.size(), frames);
    ASSERT_LE(ours.Left.size(), frames + kLongestBlock);
    double signal = 0, noise = 0;
    for (size_t i = 0; i < frames; ++i) {
        float want[2];
        memcpy(want, ref.data() + 8 * i, 8);
        signal += double(want[0]) * want[0] + double(want[1]) * want[1];
        const double dl = ours.Left[i] - want[0], dr = ours.Right[i] - want[1];
        noise += dl * dl + dr * dr;
    }
    // With no frames to compare, as for a missing reference file, the noise stays 0; the test
    // stops here instead of dividing by it.
    ASSERT_GT(noise, 0);
    // 80 dB means that the error's energy is at most a hundred-millionth of the signal's, summed
    // over both channels.
    EXPECT_GE(10 * std::log10(signal / noise), 80.0);
}

// Vorbis orders 5.1 as front left, centre, front right, rear left, rear right, LFE. Taking the
// first two channels would put the centre in the right plane, so the test expects sound on the
// right and near silence on the left.
TEST_F(VorbisCodecTest, FiveOneTakesFrontLeftAndFrontRight) {
    const VorbisPcm pcm = DecodeDirect("fr.ogg");
    // Tells an empty decode from a silent one, since VorbisRms gives 0 for both.
    ASSERT_FALSE(pcm.Right.empty());
    EXPECT_GT(VorbisRms(pcm.Right), 0.05);
    EXPECT_LT(VorbisRms(pcm.Left), 0.001);
}

TEST_F(VorbisCodecTest, PackedHeadersInBothLayoutsGiveTheSamePcm) {
    const std::vector<Bytes> packets = OggFirstStreamPackets(VorbisReadFile(VorbisFixture("v.ogg")));
    const VorbisPcm direct = DecodeDirect("v.ogg");
    for (const Bytes& extra : {VorbisXiphLaced(packets), VorbisSized(packets)}) {
        Chain chain(CLASS_OGGP);
        PacketFormat owned{};
        owned.Type = PACKET_AUDIO;
        owned.Audio.FormatTag = 0x2674F;
        ASSERT_TRUE(PacketFormatSetExtra(&owned, int32_t(extra.size())));
        memcpy(owned.Extra, extra.data(), extra.size());
        ASSERT_EQ(chain.D.Connect(owned), 0);
        // The format is cleared before the first packet, so decoding must not depend on the
        // caller's extra bytes once Connect has returned.
        PacketFormatClear(&owned);
        // The input format left the sample rate at 0, so this value can only come from the
        // unpacked headers.
        EXPECT_EQ(chain.D.OutputFormat()->Audio.SampleRate, 44100);
        VorbisSendRaw(chain.D, packets);
        const VorbisPcm pcm = VorbisCollect(chain.D.Log);
        // Exact equality is right here: the same packets run through the same decoder class, and
        // only the way they reach it differs.
        EXPECT_EQ(pcm.Left, direct.Left);
        EXPECT_EQ(pcm.Right, direct.Right);
    }
}

TEST_F(VorbisCodecTest, EmbeddedPagesGiveTheSamePcmWithoutTimes) {
    const Bytes file = VorbisReadFile(VorbisFixture("v.ogg"));
    const VorbisPcm direct = DecodeDirect("v.ogg");
    Chain chain(CLASS_OGGE);
    PacketFormat format{};
    format.Type = PACKET_AUDIO;
    format.Audio.FormatTag = 0x674F;
    format.Audio.Channels = 2;
    format.Audio.SampleRate = 44100;
    ASSERT_EQ(chain.D.Connect(format), 0);
    // Pieces that cut pages anywhere.
    constexpr size_t kPiece = 1000;
    for (size_t at = 0; at < file.size(); at += kPiece) {
        const Bytes piece(file.begin() + long(at), file.begin() + long(std::min(file.size(), at + kPiece)));
        // The whole file is sent, headers included, because this front end finds them in the
        // pages. It must keep the start of a cut page until the following pieces complete it.
        chain.D.SendBytes(piece, TIME_UNKNOWN, 1, Flow(FLOW_DROP_NONE, 0));
    }
    const VorbisPcm pcm = VorbisCollect(chain.D.Log);
    // The pages carry the final granule, so the last block ends where ffmpeg's decode ends.
    EXPECT_EQ(pcm.Left.size(), VorbisReadFile(VorbisFixture("v.f32")).size() / 8);
    // The direct decode may run on to the end of its last block. This check also keeps std::equal
    // from reading past its end.
    ASSERT_LE(pcm.Left.size(), direct.Left.size());
    EXPECT_TRUE(std::equal(pcm.Left.begin(), pcm.Left.end(), direct.Left.begin()));
    // The input carried no times, so none may be made up from the granule positions.
    for (const Delivery& d : chain.D.Log.Taken())
        EXPECT_TRUE(!d.HasPacket || d.RefTime == TIME_UNKNOWN);
}

// The codecs behind the readers of other containers.
struct VorbisContainerTest : VorbisCodecTest {
    // The readers are added to the codec tables, so one test can read a container and decode what
    // came out of it.
    void SetUp() override {
        VorbisCodecTest::SetUp();
        ContextInitCharsets(node.Ctx);
        node.Register(ReaderClassTable);
        node.Register(MatroskaReaderClassTable);
        node.Register(AviReaderClassTable);
    }
};

TEST_F(VorbisContainerTest, MatroskaVorbisThroughPackedHeadersGivesTheOggPcm) {
    DumpOptions options;
    options.KeepData = true;
    const DumpResult r = DumpFileAt(VorbisFixture("v.mka"), options);
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(r.Class, CLASS_MATR);
    ASSERT_EQ(r.Formats.size(), 1u);
    ASSERT_EQ(r.Extras.size(), 1u);
    EXPECT_EQ(r.Formats[0].Audio.FormatTag, 0x2674F);
    Chain chain(CLASS_OGGP);
    PacketFormat format{};
    format.Type = PACKET_AUDIO;
    format.Audio.FormatTag = r.Formats[0].Audio.FormatTag;
    format.Audio.Channels = r.Formats[0].Audio.Channels;
    format.Audio.SampleRate = r.Formats[0].Audio.SampleRate;
    ASSERT_TRUE(PacketFormatSetExtra(&format, int32_t(r.Extras[0].size())));
    memcpy(format.Extra, r.Extras[0].data(), r.Extras[0].size());
    ASSERT_EQ(chain.D.Connect(format), 0);
    PacketFormatClear(&format);
    const std::vector<Bytes> packets = VorbisReaderPackets(r, 0);
    // Matroska keeps the three headers in the codec's private data, so the stream has three
    // packets fewer than the Ogg file. That is also why sending starts at the first packet here.
    ASSERT_EQ(packets.size(), OggFirstStreamPackets(VorbisReadFile(VorbisFixture("v.ogg"))).size() - 3);
    for (const Bytes& packet : packets)
        chain.D.SendBytes(packet, TIME_UNKNOWN, 1, Flow(FLOW_DROP_NONE, 0));
    const VorbisPcm pcm = VorbisCollect(chain.D.Log);
    const VorbisPcm direct = DecodeDirect("v.ogg");
    // Two empty decodes would compare equal and prove nothing.
    ASSERT_FALSE(pcm.Left.empty());
    EXPECT_EQ(pcm.Left, direct.Left);
    EXPECT_EQ(pcm.Right, direct.Right);
}

// AVI keeps such streams under 0x674F, its chunks holding the Ogg pages as they are.
TEST_F(VorbisContainerTest, OggPagesInAviComeOutAsTheOggPackets) {
    const Bytes file = VorbisReadFile(VorbisFixture("v.ogg"));
    const std::vector<Bytes> pages = VorbisPagesOf(file);
    ASSERT_GT(pages.size(), 4u);
    AviTestFile avi;
    AviTestStream audio;
    audio.Type = 'a';
    audio.FormatTag = 0x674F;
    audio.Channels = 2;
    audio.SampleRate = 44100;
    audio.Bits = 0;   // sizes of PCM would make the header read as PCM
    avi.Streams.push_back(audio);
    for (const Bytes& page : pages)
        avi.Chunks.push_back({0, page});
    const Bytes bytes = avi.Build();
    Node* memory = NodeCreate(CLASS_MEMS);
    // The node gets a pointer and a length; bytes stays unchanged and in scope until the node is
    // deleted.
    NodeSet(memory, STREAM_ATTACH, bytes.data(), bytes.size());
    DumpOptions options;
    options.KeepData = true;
    const DumpResult r = DumpReader(memory, options);
    NodeDelete(memory);
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(r.Class, CLASS_RAVI);
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_EQ(r.Formats[0].Audio.FormatTag, 0x674F);
    const std::vector<Bytes> chunks = VorbisReaderPackets(r, 0);
    // The reader must pass each chunk on unchanged, one packet a page. The second half of the test
    // builds on this.
    ASSERT_EQ(chunks, pages);

    CodecDriver d(CLASS_OGGE);
    // Set before anything is sent, because a record can be followed only while it is being
    // delivered. The log then holds the Vorbis packets and not the structs that point at them.
    d.Log.Unwrap = VorbisRecordBytes;
    PacketFormat format{};
    format.Type = PACKET_AUDIO;
    format.Audio.FormatTag = r.Formats[0].Audio.FormatTag;
    format.Audio.Channels = r.Formats[0].Audio.Channels;
    format.Audio.SampleRate = r.Formats[0].Audio.SampleRate;
    ASSERT_EQ(d.Connect(format), 0);
    for (const Bytes& chunk : chunks)
        d.SendBytes(chunk, TIME_UNKNOWN, 1, Flow(FLOW_DROP_NONE, 0));
    std::vector<Bytes> out;
    for (const Delivery& delivery : d.Log.Taken())
        if (delivery.HasPacket)
            out.push_back(delivery.Data);
    const std::vector<Bytes> packets = OggFirstStreamPackets(file);
    // The front end keeps the three headers for its output format, so the first packet to come out
    // is the file's fourth.
    EXPECT_EQ(out, std::vector<Bytes>(packets.begin() + 3, packets.end()));
    EXPECT_EQ(d.OutputFormat()->Audio.FormatTag, OGG_VORBIS_RECORD_TAG);
    EXPECT_EQ(d.OutputFormat()->Audio.SampleRate, 44100);
}

TEST_F(VorbisCodecTest, InputThatIsNoPacketRecordIsRefused) {
    const std::vector<Bytes> packets = OggFirstStreamPackets(VorbisReadFile(VorbisFixture("v.ogg")));
    VorbisHeaders headers(packets);
    CodecDriver d(CLASS_VORV);
    ASSERT_EQ(d.Connect(headers.Format()), 0);
    // The bytes are a real audio packet, the first after the headers, so the only thing wrong is
    // that no ogg_packet record wraps them.
    EXPECT_EQ(d.SendBytes(packets[3], 0, 1, Flow(FLOW_DROP_NONE, 0)), ERR_INVALIDDATA);
}

// The headers each layout yields: sizes of the headers fed, or the error.
struct UnpackCase {
    const char* Name;
    Bytes Extra;
    int Result;
    // Compared only when Result is 0.
    std::vector<int32_t> Sizes;
};

int RecordSize(void* user, int index, const uint8_t*, int32_t length) {
    auto* sizes = static_cast<std::vector<int32_t>*>(user);
    // Index 0 starts a new list, so if one layout is given up and another is tried from the
    // beginning, only the last try's sizes remain.
    if (index == 0)
        sizes->clear();
    sizes->push_back(length);
    return 0;
}

// Only the length of the tail matters to the cases; the filler value does not.
Bytes WithTail(Bytes head, size_t tail) {
    head.resize(head.size() + tail, 0x55);
    return head;
}

TEST(VorbisUnpackHeaders, LayoutsAndTheirEdges) {
    // In the first case 178 bytes less 3 of lacing, 30 and 45 leave 100 for the last header. 255 +
    // 45 gives the 300 of the second. The third needs 75 bytes and has 50. The sized run ends
    // cleanly after two headers, which is accepted. In the last case the second size, 90, has one
    // byte behind it; read as Xiph, the leading 0 means a single packet without a stored size, so
    // it takes the remaining 7 of 8 bytes.
    const UnpackCase cases[] = {
        {"xiph 30 45 rest", WithTail({2, 30, 45}, 30 + 45 + 100), 0, {30, 45, 100}},
        {"xiph 300 in two lacing bytes", WithTail({2, 30, 255, 45}, 30 + 300 + 7), 0, {30, 300, 7}},
        {"xiph size past the end", WithTail({2, 30, 45}, 50), ERR_INVALIDDATA, {}},
        {"xiph lacing cut", {2, 255}, ERR_INVALIDDATA, {}},
        {"sized run", WithTail({0, 3, 1, 1, 1, 0, 2, 1, 1}, 0), 0, {3, 2}},
        {"sized, second past the end: read as xiph", WithTail({0, 3, 1, 1, 1, 0, 90, 1}, 0), 0, {7}},
    };
    for (const UnpackCase& c : cases) {
        std::vector<int32_t> sizes;
        EXPECT_EQ(VorbisUnpackHeaders(c.Extra.data(), int32_t(c.Extra.size()), RecordSize, &sizes),
                  c.Result)
            << c.Name;
        if (c.Result == 0) {
            EXPECT_EQ(sizes, c.Sizes) << c.Name;
        }
    }
}

}  // namespace
