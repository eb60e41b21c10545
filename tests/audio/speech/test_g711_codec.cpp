// The G.711 expanders against ffmpeg's decodes of ffmpeg's A-law and µ-law files, their table
// edges, and packets going through whole with their own times.
#include <gtest/gtest.h>

#include "audio/speech/g711_codec.h"
#include "runtime/errors.h"
#include "tests/audio/speech/speech_test_support.h"

namespace {

struct G711Test : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        // A CodecDriver is given just a class code, so the table is registered here, before a test
        // body builds one.
        node.Register(G711ClassTable);
    }
};

TEST_F(G711Test, DecodesFfmpegFilesBitExact) {
    const struct {
        const char* Name;
        FourCC Class;
        int32_t Tag;
    } cases[] = {{"alaw", CLASS_ALAW, 0x0006}, {"mulaw", CLASS_ULAW, 0x0007}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string base = SpeechFixture(c.Name);
        CodecDriver d(c.Class);
        ASSERT_EQ(d.Connect(SpeechFormat(c.Tag, 8000, 1, 1)), 0);
        // Each code byte expands to one sample on its own, so cutting the file every 999 bytes
        // must not change the output.
        SpeechSendChunks(d, SpeechReadFile(base + ".bin"), 999);
        const SpeechPcm want = SpeechAsPcm(SpeechReadFile(base + ".s16"));
        // A fixture that cannot be opened reads as empty, and two empty decodes would compare
        // equal.
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(SpeechFirstDifference(SpeechTakenPcm(d.Log), want), -1);
    }
}

TEST(G711Tables, EdgeCodes) {
    // A-law codes carry an XOR with 0x55: 0xD5 becomes 0x80, the smallest positive step, and 0xAA
    // becomes 0xFF, segment 7 with mantissa 15, (15 * 16 + 8 + 256) << 6 = 32256.
    EXPECT_EQ(G711ALawSample(0xD5), 8);
    EXPECT_EQ(G711ALawSample(0x55), -8);
    EXPECT_EQ(G711ALawSample(0xAA), 32256);
    EXPECT_EQ(G711ULawSample(0xFF), 0);
    // µ-law codes are inverted: 0x00 becomes 0xFF, negative, ((15 << 3) + 132 << 7) - 132 = 32124.
    EXPECT_EQ(G711ULawSample(0x00), -32124);
    EXPECT_EQ(G711ULawSample(0x80), 32124);
}

TEST_F(G711Test, EachPacketComesOutWholeWithItsTime) {
    CodecDriver d(CLASS_ULAW);
    ASSERT_EQ(d.Connect(SpeechFormat(0x0007, 8000, 2, 2)), 0);
    EXPECT_EQ(d.OutputFormat()->Audio.Bits, 16);
    EXPECT_EQ(d.OutputFormat()->Audio.Channels, 2);
    // Three bytes are one and a half stereo frames, yet all three samples must come out at once.
    d.SendBytes({0xFF, 0x00, 0x80}, 1234, 1, Flow(FLOW_DROP_NONE, 0));
    d.SendBytes({0xFF}, TIME_UNKNOWN, 1, Flow(FLOW_DROP_NONE, 0));
    const std::vector<Delivery> taken = d.Log.Taken();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(SpeechAsPcm(taken[0].Data), (SpeechPcm{0, -32124, 32124}));
    EXPECT_EQ(taken[0].RefTime, 1234);
    EXPECT_EQ(taken[1].Data.size(), 2u);
    EXPECT_EQ(taken[1].RefTime, TIME_UNKNOWN);
    // The end of data finds nothing held back.
    const size_t calls = d.Log.Calls.size();
    d.SendEnd(Flow(FLOW_DROP_NONE, 0));
    ASSERT_EQ(d.Log.Calls.size(), calls + 1);
    EXPECT_FALSE(d.Log.Calls.back().HasPacket);
}

}  // namespace
