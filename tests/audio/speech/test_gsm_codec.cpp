// The GSM 06.10 decoders against ffmpeg's libgsm decodes of ffmpeg's raw and WAV49 files, and
// the formats they declare.
#include <gtest/gtest.h>

#if NUVO_HAVE_GSM
#include "audio/speech/gsm_codec.h"
#include "runtime/errors.h"
#include "tests/audio/speech/speech_test_support.h"

namespace {

// Feeds GSM data through a CodecDriver and checks what reaches its delivery log: whole files
// against reference samples, a single block for its size, and a block of zeros for its error. Each
// test connects a format built from one of these tags before it sends bytes, and the fixture
// registers the GSM classes first.
constexpr int32_t kTagGsm = 0x10031;
constexpr int32_t kTagGsmMs = 0x0031;

struct GsmTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        node.Register(GsmClassTable);
    }
};

TEST_F(GsmTest, DecodesFfmpegFilesBitExact) {
    const struct {
        const char* Name;
        FourCC Class;
        int32_t Tag;
    } cases[] = {{"gsm", CLASS_GSMC, kTagGsm}, {"gsm_ms", CLASS_GSMS, kTagGsmMs}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string base = SpeechFixture(c.Name);
        CodecDriver d(c.Class);
        ASSERT_EQ(d.Connect(SpeechFormat(c.Tag, 8000, 1)), 0);
        // 100 is no multiple of either block size (3 x 33 + 1, 65 + 35), so blocks straddle sends
        // and the decoder must carry the remainder over.
        SpeechSendChunks(d, SpeechReadFile(base + ".bin"), 100);
        const SpeechPcm want = SpeechAsPcm(SpeechReadFile(base + ".s16"));
        // Without this, an empty reference could match a decoder that delivered nothing.
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(SpeechFirstDifference(SpeechTakenPcm(d.Log), want), -1);
    }
}

TEST_F(GsmTest, DeclaresMonoAndTheByteRateOfItsBlocks) {
    const struct {
        FourCC Class;
        int32_t Tag;
        int32_t ByteRate;
        int32_t BlockAlign;
        // Byte rate is blocks per second times block size: 8000 / 160 x 33 = 1650, and 8000 / 320
        // x 65 = 1625.
        size_t Samples;
    } cases[] = {{CLASS_GSMC, kTagGsm, 1650, 33, 160}, {CLASS_GSMS, kTagGsmMs, 1625, 65, 320}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.BlockAlign);
        CodecDriver d(c.Class);
        // The container's two channels are not believed.
        ASSERT_EQ(d.Connect(SpeechFormat(c.Tag, 8000, 2)), 0);
        EXPECT_EQ(d.Codec()->InFormat.ByteRate, c.ByteRate);
        EXPECT_EQ(d.Codec()->InFormat.Audio.BlockAlign, c.BlockAlign);
        EXPECT_EQ(d.Codec()->InFormat.Audio.Channels, 1);
        EXPECT_EQ(d.OutputFormat()->Audio.Channels, 1);
        const SpeechBytes gsm = SpeechReadFile(SpeechFixture(c.Class == CLASS_GSMC ? "gsm.bin" : "gsm_ms.bin"));
        d.SendBytes(SpeechBytes(gsm.begin(), gsm.begin() + c.BlockAlign), 0, 1, Flow(FLOW_DROP_NONE, 0));
        ASSERT_EQ(d.Log.Taken().size(), 1u);
        // Two bytes per 16-bit mono sample: 320 bytes for the 33-byte block, 640 for the 65-byte
        // one.
        EXPECT_EQ(d.Log.Taken()[0].Data.size(), c.Samples * 2);
    }
}

TEST_F(GsmTest, FrameWithoutItsMagicIsRefused) {
    // Every GSM frame starts with the signature nibble 0xD.
    CodecDriver d(CLASS_GSMC);
    ASSERT_EQ(d.Connect(SpeechFormat(kTagGsm, 8000, 1)), 0);
    // A full 33 bytes, so the refusal comes from the zero first nibble and not from short input.
    EXPECT_EQ(d.SendBytes(SpeechBytes(33, 0), 0, 1, Flow(FLOW_DROP_NONE, 0)), ERR_INVALIDDATA);
}

}  // namespace
#endif
