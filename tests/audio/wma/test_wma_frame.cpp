// The WMA frame driver on hand-built packets whose blocks carry no coefficients: the decode
// steps of a frame of several blocks and the samples its end makes ready, block lengths that
// break the frame (the decoder resets and asks for the next packet), a packet decoded only
// once without superframes, and the end of the input.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/wma/wma_internal.h"
#include "tests/audio/wma/wma_test_support.h"

namespace {

constexpr int kWmaFramePacket = 64;

struct WmaFrameDecoder {
    WmaDecoder* Dec = WmaDecoderNew();
    int State = WMA_STATE_FAILED;
    WmaFrameDecoder(int byteRate, uint16_t options) {
        const WmaInputFormat f = WmaTestFormat(WMA_TAG_V2, 1, 44100, byteRate, options, kWmaFramePacket);
        const WmaPcmFormat out{f.SampleRate, f.Channels, 0, 16, 2, 0};
        EXPECT_EQ(WmaDecoderInit(Dec, &f, &out, &State), WMA_S_OK);
    }
    ~WmaFrameDecoder() { WmaDecoderFree(Dec); }
    WmaFrameDecoder(const WmaFrameDecoder&) = delete;
    WmaFrameDecoder& operator=(const WmaFrameDecoder&) = delete;

    // One decode step: the samples it made ready (fetched at once) or 0.
    int Step() {
        int samples = 0;
        EXPECT_EQ(WmaDecoderDecode(Dec, &samples, &State), WMA_S_OK);
        if (State != WMA_STATE_PCM)
            return 0;
        std::vector<uint8_t> pcm(size_t(samples) * 2);
        int count = 0;
        EXPECT_EQ(WmaDecoderGetPcm(Dec, samples, &count, pcm.data(), int32_t(pcm.size()), nullptr, nullptr, &State),
                  WMA_S_OK);
        return count;
    }
};

// 44.1 kHz mono at 3000 bytes per second with variable blocks and option bits 3-4 = 1: at most
// 2 << 1 = 4 blocks, block lengths 2048 >> code with 2-bit codes, 512 the shortest.
constexpr uint16_t kWmaFrameVariable =
    WMA_OPT_EXP_HUFFMAN | WMA_OPT_BIT_RESERVOIR | WMA_OPT_VARIABLE_BLOCKS | (1 << WMA_OPT_SUBDIVISION_SHIFT);

// A superframe of one frame: header with bit offset 0, the frame's two lengths (codes), then
// per block its look-ahead code and a 0 coded bit.
std::vector<uint8_t> WmaFrameSuperframe(const WmaDecoder* dec, int prevCode, int firstCode,
                                        const std::vector<int>& nextCodes) {
    WmaTestWriter w;
    w.Put(0, 4);
    w.Put(1, 4);
    w.Put(0, dec->Setup.ByteOffsetBits + 3);
    w.Put(uint32_t(prevCode), 2);
    w.Put(uint32_t(firstCode), 2);
    for (int code : nextCodes) {
        w.Put(uint32_t(code), 2);
        w.Put(0, 1);
    }
    return w.Packet(kWmaFramePacket);
}

TEST(WmaFrame, AFirstFrameOfSeveralBlocksDiscardsFromItsFirstBlock) {
    WmaFrameDecoder d(3000, kWmaFrameVariable);
    ASSERT_EQ(d.Dec->Setup.MaxSubdivisions, 4);
    // Blocks 512, 512, 1024 after a 2048: the discard is 1024 + 512 - 256 = 1280 of the 2560
    // samples finished before the last block's right overlap of 1024.
    const std::vector<uint8_t> packet = WmaFrameSuperframe(d.Dec, 0, 2, {2, 1, 0});
    ASSERT_EQ(WmaDecoderInput(d.Dec, packet.data(), int32_t(packet.size()), 1, 0, &d.State), WMA_S_OK);
    const int want[] = {0, 0, 1280};
    for (int block = 0; block < 3; ++block) {
        EXPECT_EQ(d.Step(), want[block]) << "block " << block;
        EXPECT_EQ(d.Dec->Channel[0].BlockLength, block < 2 ? 512 : 1024) << "block " << block;
    }
    // The packet's only frame is done, and the position stands min(2048, 512) on plus the 1280.
    EXPECT_EQ(d.State, WMA_STATE_DECODE);
    EXPECT_EQ(d.Step(), 0);
    EXPECT_EQ(d.State, WMA_STATE_INPUT);
    EXPECT_EQ(d.Dec->SamplePosition, 512 + 1280);
}

// The first frame that starts in a superframe leads with the two lengths around its start
// again, not only after a reset: packet 0 holds a frame of 1024 + 1024 whose look-ahead is 512,
// packet 1 one of four 512 blocks, led by codes 1 (1024 before it) and 2 (its 512).
TEST(WmaFrame, EverySuperframeRestatesTheLengthsOfItsFirstFrame) {
    WmaFrameDecoder d(3000, kWmaFrameVariable);
    std::vector<uint8_t> first = WmaFrameSuperframe(d.Dec, 0, 1, {1, 2});
    std::vector<uint8_t> second = WmaFrameSuperframe(d.Dec, 1, 2, {2, 2, 2, 0});
    second[0] |= 1 << 4;   // sequence number 1
    ASSERT_EQ(WmaDecoderInput(d.Dec, first.data(), int32_t(first.size()), 0, 0, &d.State), WMA_S_OK);
    for (int block = 0; block < 2; ++block) {
        d.Step();
        EXPECT_EQ(d.Dec->Channel[0].BlockLength, 1024) << "block " << block;
    }
    while (d.State == WMA_STATE_DECODE)
        d.Step();
    ASSERT_EQ(d.State, WMA_STATE_INPUT);
    ASSERT_EQ(WmaDecoderInput(d.Dec, second.data(), int32_t(second.size()), 0, 0, &d.State), WMA_S_OK);
    const int prev[] = {1024, 512, 512, 512};
    for (int block = 0; block < 4; ++block) {
        d.Step();
        ASSERT_EQ(d.State == WMA_STATE_INPUT && block < 3, false) << "block " << block;
        EXPECT_EQ(d.Dec->Channel[0].BlockLength, 512) << "block " << block;
        EXPECT_EQ(d.Dec->Channel[0].PrevBlockLength, prev[block]) << "block " << block;
    }
    EXPECT_EQ(d.Dec->FrameCounter, 2u);
}

TEST(WmaFrame, BlockLengthsOutsideTheirRangeBreakTheFrame) {
    struct Case {
        const char* What;
        int PrevCode;
        int FirstCode;
        std::vector<int> NextCodes;
    };
    const Case cases[] = {
        {"a previous length below the shortest block", 3, 0, {0}},
        {"a first length below the shortest block", 0, 3, {0}},
        {"a look-ahead below the shortest block", 0, 0, {3}},
        {"blocks that overrun the frame", 0, 1, {0}},
    };
    for (const Case& c : cases) {
        WmaFrameDecoder d(3000, kWmaFrameVariable);
        const std::vector<uint8_t> packet = WmaFrameSuperframe(d.Dec, c.PrevCode, c.FirstCode, c.NextCodes);
        ASSERT_EQ(WmaDecoderInput(d.Dec, packet.data(), int32_t(packet.size()), 0, 0, &d.State), WMA_S_OK);
        for (int step = 0; step < 4 && d.State == WMA_STATE_DECODE; ++step)
            EXPECT_EQ(d.Step(), 0) << c.What;
        // Broken: the decoder reset itself and wants the next packet.
        EXPECT_EQ(d.State, WMA_STATE_INPUT) << c.What;
        EXPECT_EQ(d.Dec->FrameState, WMA_FRAME_RESET) << c.What;
        EXPECT_TRUE(d.Dec->In.FirstPacket) << c.What;
    }
}

TEST(WmaFrame, WithoutSuperframesAPacketIsDecodedOnce) {
    WmaFrameDecoder d(16000, WMA_OPT_EXP_HUFFMAN);
    const std::vector<uint8_t> packet(kWmaFramePacket, 0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(WmaDecoderInput(d.Dec, packet.data(), int32_t(packet.size()), 0, 0, &d.State), WMA_S_OK);
        EXPECT_EQ(d.Step(), i == 0 ? 0 : 2048);
    }
    ASSERT_EQ(d.State, WMA_STATE_DECODE);
    EXPECT_EQ(d.Step(), 0);
    EXPECT_EQ(d.State, WMA_STATE_INPUT);
    // Decoding again without a new packet finds the frame done.
    const uint32_t frames = d.Dec->FrameCounter;
    d.State = WMA_STATE_DECODE;
    EXPECT_EQ(d.Step(), 0);
    EXPECT_EQ(d.State, WMA_STATE_INPUT);
    EXPECT_EQ(d.Dec->FrameCounter, frames);
}

TEST(WmaFrame, RunningOutOfBitsAfterTheEndOfTheInputFails) {
    WmaFrameDecoder d(16000, WMA_OPT_EXP_HUFFMAN);
    ASSERT_EQ(WmaDecoderInput(d.Dec, nullptr, 0, 0, 0, &d.State), WMA_S_OK);
    int samples = -1;
    EXPECT_EQ(WmaDecoderDecode(d.Dec, &samples, &d.State), WMA_E_NOMOREINPUT);
    EXPECT_EQ(d.State, WMA_STATE_FAILED);
    // Outside state 2 a decode is refused and leaves state 0.
    d.State = WMA_STATE_PCM;
    EXPECT_EQ(WmaDecoderDecode(d.Dec, &samples, &d.State), WMA_E_WRONGSTATE);
    EXPECT_EQ(d.State, WMA_STATE_FAILED);
}

}  // namespace
