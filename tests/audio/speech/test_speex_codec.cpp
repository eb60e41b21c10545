// The Speex decoder against ffmpeg's libspeex decodes of ffmpeg's Speex files (narrowband,
// wideband, ultra-wideband, stereo, two frames a packet), its header checks, and the frames it
// holds back after a seek.
#include <gtest/gtest.h>

#if NUVO_HAVE_SPEEX
#include <ogg/ogg.h>

#include "audio/speech/speex_codec.h"
#include "runtime/errors.h"
#include "tests/audio/speech/speech_test_support.h"
#include "tests/ogg_test_packets.h"

namespace {

constexpr int32_t kTagSpeex = 0xCD00;
constexpr size_t kSpeexExtraHeadersAt = 68;
constexpr size_t kSpeexFramesPerPacketAt = 64;

// A Speex format whose extra data is the header packet, as the Ogg reader declares it.
struct SpeexFormat {
    explicit SpeexFormat(const SpeechBytes& header) {
        Format = SpeechFormat(kTagSpeex, 0, 0);
        if (!header.empty() && PacketFormatSetExtra(&Format, int(header.size())))
            memcpy(Format.Extra, header.data(), header.size());
    }
    ~SpeexFormat() { PacketFormatClear(&Format); }
    PacketFormat Format;
};

struct SpeexTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        node.Register(SpeexClassTable);
    }
    // The audio packets (after the header and the comments), the first at time 0.
    static void SendAudio(CodecDriver& d, const std::vector<SpeechBytes>& packets) {
        for (size_t i = 2; i < packets.size(); ++i)
            d.SendBytes(packets[i], i == 2 ? 0 : TIME_UNKNOWN, 1, Flow(FLOW_DROP_NONE, 0));
    }
};

TEST_F(SpeexTest, DecodesFfmpegFilesBitExact) {
    for (const char* name : {"speex_nb", "speex_wb", "speex_uwb", "speex_stereo", "speex_fpp2"}) {
        SCOPED_TRACE(name);
        const std::string base = SpeechFixture(name);
        const std::vector<SpeechBytes> packets = OggFirstStreamPackets(SpeechReadFile(base + ".spx"));
        ASSERT_GT(packets.size(), 2u);
        SpeexFormat format(packets[0]);
        CodecDriver d(CLASS_SPEX);
        ASSERT_EQ(d.Connect(format.Format), 0);
        // The samples equal ffmpeg's 16-bit decode, so the format must say 16-bit scale.
        EXPECT_EQ(d.OutputFormat()->Audio.FracBits, 15);
        SendAudio(d, packets);
        const SpeechPcm want = SpeechAsPcm(SpeechReadFile(base + ".s16"));
        ASSERT_FALSE(want.empty());
        const SpeechPcm got = SpeechTakenPcm(d.Log);
#if defined(__arm__)
        // Debian's armel libspeex is its fixed-point build; ffmpeg decoded with the host's
        // floating-point one (measured 34.2 to 45.4 dB).
        ASSERT_EQ(got.size(), want.size());
        EXPECT_GE(SpeechSnr(got, want), 30.0);
#else
        EXPECT_EQ(SpeechFirstDifference(got, want), -1);
#endif
    }
}

TEST_F(SpeexTest, HeadersAreCheckedOrMadeFromTheRate) {
    const std::vector<SpeechBytes> packets = OggFirstStreamPackets(SpeechReadFile(SpeechFixture("speex_nb.spx")));
    SpeechBytes badMode = packets[0];
    badMode[40] = 3;
    SpeechBytes badVersion = packets[0];
    badVersion[28] = 2;
    SpeechBytes badBitstream = packets[0];
    badBitstream[44] ^= 1;
    const struct {
        const char* Name;
        SpeechBytes Header;
        int32_t Rate;
        int Result;
        int32_t FrameBytes;
    } cases[] = {
        {"mark but short", SpeechBytes(packets[0].begin(), packets[0].begin() + 40), 8000, ERR_NOTSUPPORTED, 0},
        {"no mark", SpeechBytes(80, 'x'), 8000, ERR_NOTSUPPORTED, 0},
        {"mode 3", badMode, 8000, ERR_NOTSUPPORTED, 0},
        {"version 2", badVersion, 8000, ERR_NOTSUPPORTED, 0},
        {"other bitstream", badBitstream, 8000, ERR_NOTSUPPORTED, 0},
        {"none at 8000 Hz", {}, 8000, 0, 160 * 2},
        {"none at 16000 Hz", {}, 16000, 0, 320 * 2},
        {"none at 32000 Hz", {}, 32000, 0, 640 * 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SpeexFormat format(c.Header);
        format.Format.Audio.SampleRate = c.Rate;
        format.Format.Audio.Channels = 1;
        CodecDriver d(CLASS_SPEX);
        ASSERT_EQ(d.Connect(format.Format), c.Result);
        if (c.Result)
            continue;
        // One frame of the narrowband silence mode, without a wideband layer.
        d.SendBytes({0x00}, 0, 1, Flow(FLOW_DROP_NONE, 0));
        ASSERT_FALSE(d.Log.Taken().empty());
        EXPECT_EQ(int32_t(d.Log.Taken()[0].Data.size()), c.FrameBytes);
    }
}

TEST_F(SpeexTest, ExtraHeaderPacketsAreSkipped) {
    std::vector<SpeechBytes> packets = OggFirstStreamPackets(SpeechReadFile(SpeechFixture("speex_nb.spx")));
    packets[0][kSpeexExtraHeadersAt] = 2;
    SpeexFormat format(packets[0]);
    CodecDriver d(CLASS_SPEX);
    ASSERT_EQ(d.Connect(format.Format), 0);
    d.SendBytes(packets[2], 0, 1, Flow(FLOW_DROP_NONE, 0));
    d.SendBytes(packets[3], TIME_UNKNOWN, 1, Flow(FLOW_DROP_NONE, 0));
    EXPECT_TRUE(d.Log.Taken().empty());
    d.SendBytes(packets[4], 1000, 1, Flow(FLOW_DROP_NONE, 0));
    EXPECT_EQ(d.Log.Taken().size(), 1u);
}

TEST_F(SpeexTest, FramesOfAPacketAfterTheFirstHaveNoTime) {
    std::vector<SpeechBytes> packets = OggFirstStreamPackets(SpeechReadFile(SpeechFixture("speex_fpp2.spx")));
    ASSERT_EQ(packets[0][kSpeexFramesPerPacketAt], 2);
    SpeexFormat format(packets[0]);
    CodecDriver d(CLASS_SPEX);
    ASSERT_EQ(d.Connect(format.Format), 0);
    d.SendBytes(packets[2], 0, 1, Flow(FLOW_DROP_NONE, 0));
    d.SendBytes(packets[3], 5000, 1, Flow(FLOW_DROP_NONE, 0));
    std::vector<Tick> times;
    for (const Delivery& t : d.Log.Taken())
        times.push_back(t.RefTime);
    EXPECT_EQ(times, (std::vector<Tick>{0, TIME_UNKNOWN, 5000, TIME_UNKNOWN}));
}

// A flush delivery takes one output and pulls no more, so the second frame of a packet is
// still inside when the next packet comes; it must come out first, and nothing be lost.
TEST_F(SpeexTest, FramesLeftByAFlushDeliveryComeOutBeforeTheNextPacket)
{
    const std::string base = SpeechFixture("speex_fpp2");
    const std::vector<SpeechBytes> packets = OggFirstStreamPackets(SpeechReadFile(base + ".spx"));
    ASSERT_GT(packets.size(), 4u);
    SpeexFormat format(packets[0]);
    CodecDriver d(CLASS_SPEX);
    ASSERT_EQ(d.Connect(format.Format), 0);
    std::vector<Tick> sent;
    for (size_t i = 2; i < packets.size(); ++i) {
        const Tick time = Tick(1000 * (i - 2));
        sent.push_back(time);
        d.SendBytes(packets[i], time, 1, Flow(FLOW_DROP_NONE, FLOW_TIME_FLUSH));
    }
    d.SendEnd(Flow(FLOW_DROP_NONE, 0));
    const SpeechPcm want = SpeechAsPcm(SpeechReadFile(base + ".s16"));
    const SpeechPcm got = SpeechTakenPcm(d.Log);
#if defined(__arm__)
    ASSERT_EQ(got.size(), want.size());
#else
    EXPECT_EQ(SpeechFirstDifference(got, want), -1);
#endif
    // Each packet's time stays with its first frame.
    std::vector<Tick> times;
    for (const Delivery& t : d.Log.Taken())
        if (t.HasPacket)
            times.push_back(t.RefTime);
    ASSERT_EQ(times.size(), 2 * sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(times[2 * i], sent[i]) << "packet " << i;
        EXPECT_EQ(times[2 * i + 1], TIME_UNKNOWN) << "packet " << i;
    }
}

TEST_F(SpeexTest, AfterAFlushFourFramesAreLeftOutUnlessTheStreamStartsAgain) {
    const std::vector<SpeechBytes> packets = OggFirstStreamPackets(SpeechReadFile(SpeechFixture("speex_nb.spx")));
    ASSERT_GT(packets.size(), 12u);
    const struct {
        Tick FirstTime;
        size_t Taken;
    } cases[] = {{3000, 6}, {0, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.FirstTime);
        SpeexFormat format(packets[0]);
        CodecDriver d(CLASS_SPEX);
        ASSERT_EQ(d.Connect(format.Format), 0);
        ASSERT_EQ(NodeSet(d.CodecNodePtr, CODEC_FLUSH, nullptr, 0), 0);
        for (size_t i = 2; i < 12; ++i)
            d.SendBytes(packets[i], i == 2 ? c.FirstTime : TIME_UNKNOWN, 1, Flow(FLOW_DROP_NONE, 0));
        EXPECT_EQ(d.Log.Taken().size(), c.Taken);
    }
}

}  // namespace
#endif
