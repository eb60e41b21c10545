// MP3D as a node: the output format and planes, a mono frame in a stereo stream, a sample-rate
// switch followed only after 16 disagreeing frames, no output for the first frame after a
// flush, and packet times lowered by the play time of the bytes queued before them.
#include <gtest/gtest.h>

#include <random>

#include "framework/node_params.h"
#include "tests/audio/mp3/mp3_test_frames.h"
#include "tests/audio/mp3/mp3_test_support.h"

namespace {

constexpr int kLayer1Samples = 384;

// Layer I frames of random content at 448 kbit/s (MPEG-1 32 kHz: 672 bytes, 44.1 kHz: 484
// bytes without padding) or MPEG-2 22.05 kHz at 256 kbit/s (556 bytes).
struct CodecFrameKind {
    int Version;
    int RateIndex;
    int BitRateIndex;
    size_t Bytes;
};
constexpr CodecFrameKind kMpeg1At32k = {3, 2, 14, 672};
constexpr CodecFrameKind kMpeg1At44k = {3, 0, 14, 484};
constexpr CodecFrameKind kMpeg2At22k = {2, 0, 14, 556};

Mp3Bytes CodecFrames(std::mt19937& rng, const CodecFrameKind& kind, int mode, int count) {
    Mp3HeaderFields h;
    h.Version = kind.Version;
    h.RateIndex = kind.RateIndex;
    h.BitRateIndex = kind.BitRateIndex;
    h.Mode = mode;
    Mp3Bytes out;
    for (int i = 0; i < count; ++i) {
        const Mp3Layer1Content c = Mp3RandomLayer1(rng, mode == 3 ? 1 : 2, 32, 8 * kind.Bytes - 32);
        const Mp3Bytes frame = Mp3Layer1Frame(h, c, kind.Bytes);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

Mp3Bytes Join(Mp3Bytes a, const Mp3Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Delivery> Packets(const CaptureLog& log) {
    std::vector<Delivery> out;
    for (const Delivery& d : log.Taken()) {
        if (d.HasPacket)
            out.push_back(d);
    }
    return out;
}

using Mp3CodecTest = Mp3NodeTest;

TEST_F(Mp3CodecTest, OutputIsPlanar32BitWith27FractionBits) {
    CodecDriver d(CLASS_MP3D);
    ASSERT_EQ(d.Connect(Mp3InputFormat(MP3_TAG_LAYER12, 32000, 2)), 0);
    const PacketFormat* out = d.OutputFormat();
    EXPECT_EQ(out->Type, PACKET_AUDIO);
    EXPECT_EQ(out->Audio.FormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(out->Audio.Bits, 32);
    EXPECT_EQ(out->Audio.FracBits, 27);
    EXPECT_EQ(out->Audio.Flags, uint32_t(AUDIO_PLANAR));
    EXPECT_EQ(out->Audio.SampleRate, 32000);
    EXPECT_EQ(out->Audio.Channels, 2);

    std::mt19937 rng(1);
    ASSERT_EQ(d.SendBytes(CodecFrames(rng, kMpeg1At32k, 0, 3), 0, 1, Flow(0, 0)), 0);
    const std::vector<Delivery> packets = Packets(d.Log);
    // The last frame waits for the header after it only after a resync; here all three decode.
    ASSERT_EQ(packets.size(), 3u);
    for (const Delivery& p : packets) {
        EXPECT_EQ(p.Data.size(), size_t(4 * kLayer1Samples));
        EXPECT_EQ(p.Plane1.size(), size_t(4 * kLayer1Samples));
    }
}

TEST_F(Mp3CodecTest, MonoFrameInAStereoStreamFillsBothPlanes) {
    CodecDriver d(CLASS_MP3D);
    ASSERT_EQ(d.Connect(Mp3InputFormat(MP3_TAG_LAYER12, 32000, 2)), 0);
    std::mt19937 rng(2);
    const Mp3Bytes stream = Join(Join(CodecFrames(rng, kMpeg1At32k, 0, 1), CodecFrames(rng, kMpeg1At32k, 3, 1)),
                                 CodecFrames(rng, kMpeg1At32k, 0, 1));
    ASSERT_EQ(d.SendBytes(stream, 0, 1, Flow(0, 0)), 0);
    const std::vector<Delivery> packets = Packets(d.Log);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[1].Plane1, packets[1].Data);
    EXPECT_NE(packets[0].Plane1, packets[0].Data);
    EXPECT_EQ(d.OutputFormat()->Audio.Channels, 2);
}

// 44.1 to 22.05 kHz: 16 frames of the new rate are dropped, the 17th comes out in the new
// format, handed downstream by connecting the output anew.
TEST_F(Mp3CodecTest, SampleRateSwitchIsFollowedAfterSixteenDroppedFrames) {
    CodecDriver d(CLASS_MP3D);
    ASSERT_EQ(d.Connect(Mp3InputFormat(MP3_TAG_LAYER12, 44100, 2)), 0);
    std::mt19937 rng(3);
    ASSERT_EQ(d.SendBytes(CodecFrames(rng, kMpeg1At44k, 0, 4), 0, 1, Flow(0, 0)), 0);
    ASSERT_EQ(Packets(d.Log).size(), 4u);
    for (int i = 0; i < 16; ++i)
        d.SendBytes(CodecFrames(rng, kMpeg2At22k, 0, 1), TIME_UNKNOWN, 1, Flow(0, 0));
    EXPECT_EQ(Packets(d.Log).size(), 4u);
    EXPECT_EQ(d.OutputFormat()->Audio.SampleRate, 44100);
    d.SendBytes(CodecFrames(rng, kMpeg2At22k, 0, 2), TIME_UNKNOWN, 1, Flow(0, 0));
    EXPECT_EQ(Packets(d.Log).size(), 6u);
    EXPECT_EQ(d.OutputFormat()->Audio.SampleRate, 22050);
}

TEST_F(Mp3CodecTest, AgreeingFrameRestartsTheCountdown) {
    CodecDriver d(CLASS_MP3D);
    ASSERT_EQ(d.Connect(Mp3InputFormat(MP3_TAG_LAYER12, 32000, 2)), 0);
    std::mt19937 rng(4);
    d.SendBytes(CodecFrames(rng, kMpeg1At32k, 0, 1), 0, 1, Flow(0, 0));
    d.SendBytes(CodecFrames(rng, kMpeg2At22k, 0, 10), TIME_UNKNOWN, 1, Flow(0, 0));
    d.SendBytes(CodecFrames(rng, kMpeg1At32k, 0, 1), TIME_UNKNOWN, 1, Flow(0, 0));
    d.SendBytes(CodecFrames(rng, kMpeg2At22k, 0, 10), TIME_UNKNOWN, 1, Flow(0, 0));
    EXPECT_EQ(Packets(d.Log).size(), 2u);
    EXPECT_EQ(d.OutputFormat()->Audio.SampleRate, 32000);
}

TEST_F(Mp3CodecTest, FirstFrameAfterAFlushGivesNoOutput) {
    CodecDriver d(CLASS_MP3D);
    ASSERT_EQ(d.Connect(Mp3InputFormat(MP3_TAG_LAYER12, 32000, 2)), 0);
    std::mt19937 rng(5);
    d.SendBytes(CodecFrames(rng, kMpeg1At32k, 0, 2), 0, 1, Flow(0, 0));
    ASSERT_EQ(Packets(d.Log).size(), 2u);
    ASSERT_EQ(NodeSet(d.CodecNodePtr, CODEC_FLUSH, nullptr, 0), 0);
    // The first of four frames is decoded for the overlap and history only.
    d.SendBytes(CodecFrames(rng, kMpeg1At32k, 0, 4), 0, 1, Flow(0, 0));
    EXPECT_EQ(Packets(d.Log).size(), 5u);
}

// The packet's time belongs to its first byte; a frame that began in the bytes before it
// comes out earlier by their play time, once per packet.
TEST_F(Mp3CodecTest, PacketTimeIsLoweredByTheBytesQueuedBeforeIt) {
    CodecDriver d(CLASS_MP3D);
    ASSERT_EQ(d.Connect(Mp3InputFormat(MP3_TAG_LAYER12, 32000, 2)), 0);
    std::mt19937 rng(6);
    const Mp3Bytes frames = CodecFrames(rng, kMpeg1At32k, 0, 4);
    const size_t split = 336;
    d.SendBytes(Mp3Bytes(frames.begin(), frames.begin() + long(kMpeg1At32k.Bytes)), 0, 1, Flow(0, 0));
    d.SendBytes(Mp3Bytes(frames.begin() + long(kMpeg1At32k.Bytes), frames.begin() + long(kMpeg1At32k.Bytes + split)),
                TICKS_PER_SECOND, 1, Flow(0, 0));
    const Tick later = 2 * TICKS_PER_SECOND;
    d.SendBytes(Mp3Bytes(frames.begin() + long(kMpeg1At32k.Bytes + split), frames.end()), later, 1, Flow(0, 0));
    const std::vector<Delivery> packets = Packets(d.Log);
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[0].RefTime, 0);
    // 448 kbit/s: 2^26 / 56000 = 1198 ticks per byte with 12 fraction bits; 332 bytes of the
    // second frame lay in the queue (its header was already taken).
    EXPECT_EQ(packets[1].RefTime, later - Tick((1198 * 332) >> 12));
    EXPECT_EQ(packets[2].RefTime, TIME_UNKNOWN);
    EXPECT_EQ(packets[3].RefTime, TIME_UNKNOWN);
    EXPECT_EQ(d.Codec()->InFormat.ByteRate, 56000);
}

}  // namespace
