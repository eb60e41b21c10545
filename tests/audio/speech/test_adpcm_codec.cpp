// The ADPCM decoders against ffmpeg's decodes of ffmpeg's files, against hand-computed blocks
// where ffmpeg decodes otherwise, and the shared buffering and time rule.
#include <gtest/gtest.h>

#include <random>

#include "audio/speech/adpcm_codec.h"
#include "audio/speech/g726.h"
#include "runtime/errors.h"
#include "tests/audio/speech/speech_test_support.h"

namespace {

constexpr int32_t kTagMs = 0x0002;
constexpr int32_t kTagIma = 0x0011;
constexpr int32_t kTagImaQt = 0x10011;
constexpr int32_t kTagG726 = 0x0045;

struct AdpcmTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        node.Register(AdpcmClassTable);
    }
    // Decodes the fixture's packets in blocks of `chunk` bytes.
    SpeechPcm Decode(FourCC cls, const PacketFormat& format, const SpeechBytes& data, size_t chunk) {
        CodecDriver d(cls);
        EXPECT_EQ(d.Connect(format), 0);
        SpeechSendChunks(d, data, chunk);
        return SpeechTakenPcm(d.Log);
    }
};

struct AdpcmFileCase {
    const char* Name;
    FourCC Class;
    int32_t Tag;
    int32_t Rate;
    int32_t Channels;
    int32_t BlockAlign;
    int32_t Bits;
};

TEST_F(AdpcmTest, DecodesFfmpegFilesBitExact) {
    const AdpcmFileCase cases[] = {
        {"ms_mono", CLASS_ADMS, kTagMs, 22050, 1, 1024, 4},
        {"ms_stereo", CLASS_ADMS, kTagMs, 22050, 2, 1024, 4},
        {"ima_mono", CLASS_ADIM, kTagIma, 22050, 1, 1024, 4},
        {"ima_stereo", CLASS_ADIM, kTagIma, 22050, 2, 1024, 4},
    };
    for (const AdpcmFileCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string base = SpeechFixture(c.Name);
        const SpeechPcm want = SpeechAsPcm(SpeechReadFile(base + ".s16"));
        // Packets of odd sizes: the node makes its own blocks.
        const SpeechPcm got = Decode(c.Class, SpeechFormat(c.Tag, c.Rate, c.Channels, c.BlockAlign, c.Bits),
                                     SpeechReadFile(base + ".bin"), 777);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(SpeechFirstDifference(got, want), -1) << got.size() << " samples, " << want.size() << " wanted";
    }
}

TEST_F(AdpcmTest, G726IsCloseToFfmpeg) {
    // ffmpeg mixes the scale factors keeping the slow one's fraction bits, where the
    // recommendation drops them; with both forms switched to ffmpeg's the decodes are equal.
    // The difference grows with the level: on this -6 dBFS mix 30.3 to 31.4 dB, max 1648.
    const struct {
        const char* Name;
        int32_t Bits;
    } cases[] = {{"g726_16", 2}, {"g726_24", 3}, {"g726_32", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string base = SpeechFixture(c.Name);
        const SpeechPcm want = SpeechAsPcm(SpeechReadFile(base + ".s16"));
        const SpeechPcm got = Decode(CLASS_G726, SpeechFormat(kTagG726, 8000, 1, 1, c.Bits),
                                     SpeechReadFile(base + ".bin"), 333);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_GE(SpeechSnr(got, want), 29.0);
        EXPECT_LE(SpeechMaxDifference(got, want), 1800);
    }
}

TEST_F(AdpcmTest, QuickTimeImaIsCloseToFfmpeg) {
    // ffmpeg sums separately shifted steps where this decoder multiplies, and keeps its running
    // predictor when a header has the same step index and lies within 127 of it, where this one
    // restarts from each header. A model with both of ffmpeg's rules matches it bit for bit, so
    // these are the whole difference (measured 38.7 dB mono, 35.8 dB stereo, max 135).
    const struct {
        const char* Name;
        int32_t Channels;
    } cases[] = {{"ima_qt_mono", 1}, {"ima_qt", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string base = SpeechFixture(c.Name);
        const SpeechPcm want = SpeechAsPcm(SpeechReadFile(base + ".s16"));
        const SpeechPcm got = Decode(CLASS_ADIQ, SpeechFormat(kTagImaQt, 22050, c.Channels, 1024),
                                     SpeechReadFile(base + ".bin"), 500);
        ASSERT_FALSE(want.empty());
        ASSERT_EQ(got.size(), want.size());
        EXPECT_GE(SpeechSnr(got, want), 28.0);
        EXPECT_LE(SpeechMaxDifference(got, want), 160);
    }
}

TEST_F(AdpcmTest, QuickTimeImaFollowsItsHeadersAndTheProductStep) {
    // Mono 34-byte blocks worked by hand; `At` is the first output sample checked.
    SpeechBytes carried = {0x10, 0x00};
    carried.insert(carried.end(), 32, 0x01);
    carried.insert(carried.end(), {0x10, 0x00});
    carried.insert(carried.end(), 32, 0x00);
    const auto chunk = [](std::initializer_list<uint8_t> head) {
        SpeechBytes b(head);
        b.resize(34);
        return b;
    };
    const struct {
        const char* Name;
        SpeechBytes Block;
        size_t At;
        SpeechPcm Want;
    } cases[] = {
        // Predictor 0x1280, step 7: code 7 adds 7 x 15 >> 3 = 13 (shifted steps would add 11).
        {"product step", chunk({0x12, 0x80, 0x07}), 0, {4749, 4751}},
        {"negative header", chunk({0x80, 0x80, 0x09}), 0, {-32642, -32642}},
        {"clamped, index 100 is 88", chunk({0x7F, 0xE4, 0x87}), 0, {32767, 28672}},
        // The first block ends at 4160 with step index 0; the second restarts at its header.
        {"no predictor carried", carried, 63, {4160, 4096, 4096}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const SpeechPcm got = Decode(CLASS_ADIQ, SpeechFormat(kTagImaQt, 8000, 1, 0), c.Block, c.Block.size());
        ASSERT_GE(got.size(), c.At + c.Want.size());
        EXPECT_EQ(SpeechPcm(got.begin() + long(c.At), got.begin() + long(c.At + c.Want.size())), c.Want);
    }
}

TEST_F(AdpcmTest, FinalPartialImaBlockDecodesItsWholeWords) {
    constexpr size_t kBlock = 1024, kBlocks = 21, kTail = 502;
    constexpr size_t kBlockSamples = 2041;
    SpeechBytes data = SpeechReadFile(SpeechFixture("ima_mono.bin"));
    ASSERT_GT(data.size(), kBlocks * kBlock + kTail);
    data.resize(kBlocks * kBlock + kTail);
    const SpeechPcm want = SpeechAsPcm(SpeechReadFile(SpeechFixture("ima_mono.s16")));
    const SpeechPcm got = Decode(CLASS_ADIM, SpeechFormat(kTagIma, 22050, 1, int32_t(kBlock)), data, kBlock);
    // The tail's header gives its predictor; its 124 whole words give 8 samples each.
    const size_t tailSamples = 1 + (kTail - 4) / 4 * 8;
    ASSERT_EQ(got.size(), kBlocks * kBlockSamples + tailSamples);
    EXPECT_EQ(SpeechFirstDifference(got, SpeechPcm(want.begin(), want.begin() + long(got.size()))), -1);
}

// One block decoded by a fresh node of the class; the samples.
struct AdpcmBlockCase {
    const char* Name;
    FourCC Class;
    PacketFormat Format;
    SpeechBytes Block;
    size_t Samples;
};

TEST_F(AdpcmTest, BlockLayoutsGiveTheirSampleCounts) {
    SpeechBytes ima100 = {0, 0, 100, 0, 0x77, 0x77};
    const AdpcmBlockCase cases[] = {
        {"MS mono 1024", CLASS_ADMS, SpeechFormat(kTagMs, 8000, 1, 1024), SpeechBytes(1024, 0x11), 2036},
        {"MS stereo 1024", CLASS_ADMS, SpeechFormat(kTagMs, 8000, 2, 1024), SpeechBytes(1024, 0x11), 2 * 1012},
        {"IMA mono 1024", CLASS_ADIM, SpeechFormat(kTagIma, 8000, 1, 1024), SpeechBytes(1024, 0x11), 2041},
        {"IMA mono, no align", CLASS_ADIM, SpeechFormat(kTagIma, 8000, 1, 0), SpeechBytes(1024, 0x11), 2041},
        {"QT stereo ignores align", CLASS_ADIQ, SpeechFormat(kTagImaQt, 8000, 2, 1024), SpeechBytes(68, 0x11), 128},
        {"G.726 ignores align", CLASS_G726, SpeechFormat(kTagG726, 8000, 1, 1024, 4), SpeechBytes(120, 0x11), 240},
        {"G.726 24k", CLASS_G726, SpeechFormat(kTagG726, 8000, 1, 3, 3), SpeechBytes(120, 0x11), 320},
        {"G.726 6 bits", CLASS_G726, SpeechFormat(kTagG726, 8000, 1, 1, 6), SpeechBytes(120, 0x11), 0},
    };
    for (const AdpcmBlockCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CodecDriver d(c.Class);
        ASSERT_EQ(d.Connect(c.Format), 0);
        d.SendBytes(c.Block, 0, 1, Flow(FLOW_DROP_NONE, 0));
        const std::vector<Delivery> taken = d.Log.Taken();
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].Data.size(), c.Samples * 2);
    }
}

TEST_F(AdpcmTest, ImaStepIndexAbove88IsUsedAs88) {
    const PacketFormat format = SpeechFormat(kTagIma, 8000, 1, 8);
    std::vector<SpeechPcm> outputs;
    for (uint8_t index : {uint8_t(100), uint8_t(88)}) {
        CodecDriver d(CLASS_ADIM);
        ASSERT_EQ(d.Connect(format), 0);
        d.SendBytes({0, 0, index, 0, 0x7F, 0x08, 0x19, 0x80}, 0, 1, Flow(FLOW_DROP_NONE, 0));
        outputs.push_back(SpeechTakenPcm(d.Log));
    }
    // The header predictor; the largest step's code 15 reaches the bottom at once, and code 7
    // climbs 32767 x 15 / 8 from there.
    ASSERT_EQ(outputs[0].size(), 9u);
    EXPECT_EQ(outputs[0][0], 0);
    EXPECT_EQ(outputs[0][1], -32768);
    EXPECT_EQ(outputs[0][2], -32768 + 61438);
    EXPECT_EQ(outputs[0], outputs[1]);
}

// The Microsoft rule written out: the prediction from both samples, the step by Delta, the
// adaptation with its floor.
SpeechPcm MsModel(const SpeechBytes& block) {
    static const int kCoef[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
    static const int kAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
    const int pair = std::min<int>(block[0], 6);
    int64_t delta = int16_t(block[1] | block[2] << 8);
    int s1 = int16_t(block[3] | block[4] << 8);
    int s2 = int16_t(block[5] | block[6] << 8);
    SpeechPcm out = {int16_t(s2), int16_t(s1)};
    for (size_t i = 7; i < block.size(); ++i) {
        for (int nibble : {block[i] >> 4, block[i] & 15}) {
            const int signedNibble = nibble >= 8 ? nibble - 16 : nibble;
            const int predicted = (s1 * kCoef[pair][0] + s2 * kCoef[pair][1]) >> 8;
            const int sample = int(std::clamp<int64_t>(predicted + delta * signedNibble, -32768, 32767));
            s2 = s1;
            s1 = sample;
            delta = std::clamp<int64_t>((delta * kAdapt[nibble]) >> 8, 16, (int64_t(1) << 31) / 768);
            out.push_back(int16_t(sample));
        }
    }
    return out;
}

TEST_F(AdpcmTest, MicrosoftPredictorPairsFollowTheModel) {
    std::mt19937 random(33);
    for (uint8_t pair = 0; pair <= 7; ++pair) {
        SCOPED_TRACE(int(pair));
        SpeechBytes block = {pair, 0x20, 0x00, 0x10, 0x27, 0xF0, 0xD8};
        for (int i = 0; i < 249; ++i)
            block.push_back(uint8_t(random()));
        CodecDriver d(CLASS_ADMS);
        ASSERT_EQ(d.Connect(SpeechFormat(kTagMs, 8000, 1, 256)), 0);
        d.SendBytes(block, 0, 1, Flow(FLOW_DROP_NONE, 0));
        EXPECT_EQ(SpeechTakenPcm(d.Log), MsModel(block));
    }
}

TEST_F(AdpcmTest, HostileMicrosoftDeltaStaysBounded) {
    // The largest header delta and the largest code, over and over: Delta triples each time.
    SpeechBytes block = {0, 0xFF, 0x7F, 0, 0, 0, 0};
    block.resize(1024, 0x77);
    CodecDriver d(CLASS_ADMS);
    ASSERT_EQ(d.Connect(SpeechFormat(kTagMs, 8000, 1, 1024)), 0);
    d.SendBytes(block, 0, 1, Flow(FLOW_DROP_NONE, 0));
    const SpeechPcm pcm = SpeechTakenPcm(d.Log);
    ASSERT_EQ(pcm.size(), 2036u);
    EXPECT_EQ(pcm.back(), 32767);
}

TEST_F(AdpcmTest, RefusesFormatsItCannotDecode) {
    const struct {
        const char* Name;
        PacketFormat Format;
    } cases[] = {
        {"no channels", SpeechFormat(kTagMs, 8000, 0, 1024)},
        {"three channels", SpeechFormat(kTagMs, 8000, 3, 1024)},
        {"block align past 16 bits", SpeechFormat(kTagMs, 8000, 1, 70000)},
        {"negative block align", SpeechFormat(kTagIma, 8000, 1, -4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CodecDriver d(c.Format.Audio.FormatTag == kTagMs ? CLASS_ADMS : CLASS_ADIM);
        EXPECT_EQ(d.Connect(c.Format), ERR_NOTSUPPORTED);
    }
}

TEST_F(AdpcmTest, TimesFollowTheBufferingRule) {
    // 1000 bytes a second and 100-byte blocks: a block is 1638.4 ticks.
    CodecDriver d(CLASS_ADIM);
    ASSERT_EQ(d.Connect(SpeechFormat(kTagIma, 8000, 1, 100, 4, 1000)), 0);
    d.SendBytes(SpeechBytes(250, 0x11), 16384, 1, Flow(FLOW_DROP_NONE, 0));
    // 50 bytes wait; the next packet's time moves back by them, and never below 0.
    d.SendBytes(SpeechBytes(150, 0x11), 32768, 1, Flow(FLOW_DROP_NONE, 0));
    d.SendBytes(SpeechBytes(60, 0x11), TIME_UNKNOWN, 1, Flow(FLOW_DROP_NONE, 0));
    d.SendBytes(SpeechBytes(50, 0x11), 100, 1, Flow(FLOW_DROP_NONE, 0));
    std::vector<Tick> times;
    for (const Delivery& t : d.Log.Taken())
        if (t.HasPacket)
            times.push_back(t.RefTime);
    EXPECT_EQ(times, (std::vector<Tick>{16384, TIME_UNKNOWN, 32768 - 819, TIME_UNKNOWN, 0}));
}

TEST_F(AdpcmTest, FlushRestartsG726) {
    SpeechBytes block(120);
    std::mt19937 random(726);
    for (uint8_t& b : block)
        b = uint8_t(random());
    CodecDriver d(CLASS_G726);
    ASSERT_EQ(d.Connect(SpeechFormat(kTagG726, 8000, 2, 120, 4)), 0);
    d.SendBytes(block, 0, 1, Flow(FLOW_DROP_NONE, 0));
    d.SendBytes(block, TIME_UNKNOWN, 1, Flow(FLOW_DROP_NONE, 0));
    ASSERT_EQ(NodeSet(d.CodecNodePtr, CODEC_FLUSH, nullptr, 0), 0);
    d.SendBytes(block, 0, 1, Flow(FLOW_DROP_NONE, 0));
    const std::vector<Delivery> taken = d.Log.Taken();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_NE(taken[1].Data, taken[0].Data);
    EXPECT_EQ(taken[2].Data, taken[0].Data);
}

TEST(G726Core, CodeZeroAfterInitIsSilentAtTheLowestScale) {
    G726State s;
    G726Init(&s);
    EXPECT_EQ(G726Decode32(0, &s), 0);
    EXPECT_EQ(s.Yu, 544);
}

TEST(G726Core, ReconstructionOf8192SaturatesOnlyAt32k) {
    // With no prediction and the fast scale factor in use, the scale gives a difference of
    // exactly 8192 for the rate's largest positive code.
    const struct {
        int (*Decode)(int, G726State*);
        int Code;
        int Yu;
        int Want;
    } cases[] = {
        {G726Decode32, 7, 4956, 32767},
        {G726Decode16, 1, 5196, 32768},
        {G726Decode24, 3, 5164, 32768},
        {G726Decode40, 15, 4392, 32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code);
        G726State s;
        G726Init(&s);
        s.Ap = 256;
        s.Yu = c.Yu;
        const int sample = c.Decode(c.Code, &s);
        EXPECT_EQ(sample, c.Want);
        EXPECT_EQ(int16_t(sample), c.Want == 32768 ? -32768 : c.Want);
    }
}

}  // namespace
