// WMA PCM output on the decoder's own buffers: the leading discard that the first block decides,
// the samples a frame makes ready, interleaving and clipping, partial fetches with their times,
// and the roll of the buffers by whole frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/wma/wma_internal.h"
#include "tests/audio/wma/wma_test_support.h"

namespace {

constexpr int kWmaOutputFrame = 2048;
constexpr int kWmaOutputRate = 44100;

struct WmaOutputDecoder {
    WmaDecoder* Dec = WmaDecoderNew();
    explicit WmaOutputDecoder(int channels) {
        const WmaInputFormat f = WmaTestFormat(WMA_TAG_V2, channels, kWmaOutputRate, 16000, WMA_OPT_EXP_HUFFMAN);
        const WmaPcmFormat out{f.SampleRate, f.Channels, 0, 16, 2, 0};
        int state = 0;
        EXPECT_EQ(WmaDecoderInit(Dec, &f, &out, &state), WMA_S_OK);
        EXPECT_EQ(Dec->Setup.FrameLength, kWmaOutputFrame);
    }
    ~WmaOutputDecoder() { WmaDecoderFree(Dec); }
    WmaOutputDecoder(const WmaOutputDecoder&) = delete;
    WmaOutputDecoder& operator=(const WmaOutputDecoder&) = delete;
};

// Every channel's block as the block decoder leaves it: lengths, flags, and index 1 (after
// the driver counted it) in a frame whose first entry carries `newExponents`.
void WmaOutputSetBlock(WmaDecoder* dec, int prev, int length, int next, bool coded, bool nonZero,
                       bool newExponents) {
    for (int c = 0; c < dec->Setup.Channels; ++c) {
        WmaChannel& ch = dec->Channel[c];
        ch.PrevBlockLength = prev;
        ch.BlockLength = length;
        ch.NextBlockLength = next;
        ch.Coded = coded;
        ch.NonZero = nonZero;
        ch.BlockIndex = 1;
        ch.NewExponents[1] = uint8_t(newExponents);
    }
}

// Fetches everything ready in one call: the count and the time of the first sample.
int WmaOutputFetchAll(WmaDecoder* dec, int ready, int64_t* time) {
    std::vector<uint8_t> pcm(size_t(ready > 0 ? ready : 1) * 2 * size_t(dec->Setup.Channels));
    int state = WMA_STATE_PCM;
    int count = -1;
    int32_t bytes = -1;
    EXPECT_EQ(WmaDecoderGetPcm(dec, ready, &count, pcm.data(), int32_t(pcm.size()), &bytes, time, &state),
              WMA_S_OK);
    EXPECT_EQ(state, WMA_STATE_DECODE);
    return count;
}

TEST(WmaOutput, TheFirstBlockDecidesTheLeadingDiscard) {
    struct Case {
        const char* What;
        int Prev;           // the length before the first block
        int First;          // the first block's length
        bool Coded;
        bool NonZero;
        int Ready[3];       // samples of the first three frames, each ending on a 2048 block
        int Advance;        // where the first delivered sample stands
    };
    const Case cases[] = {
        {"one-block frames", 2048, 2048, true, true, {0, 2048, 2048}, 2048},
        {"a silent first frame drops two frames", 2048, 2048, true, false, {0, 0, 2048}, 0},
        {"an uncoded first block is no silent frame", 2048, 2048, false, false, {0, 2048, 2048}, 2048},
        // D = 1024 + 256 - 128: the short block's own left half has no valid overlap.
        {"a short first block after a long one", 2048, 256, true, true, {896, 2048, 2048}, 256},
        // D = 1024 + (512 + 2048) / 2 - 1024.
        {"a long first block after a short one", 512, 2048, true, true, {768, 2048, 2048}, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        WmaOutputDecoder d(1);
        WmaDecoder* dec = d.Dec;
        WmaOutputSetBlock(dec, c.Prev, c.First, kWmaOutputFrame, c.Coded, c.NonZero, true);
        WmaFirstBlockDone(dec);
        int64_t firstTime = -1;
        for (int frame = 0; frame < 3; ++frame) {
            WmaOutputFrameStart(dec);
            WmaOutputSetBlock(dec, kWmaOutputFrame, kWmaOutputFrame, kWmaOutputFrame, true, true, true);
            int ready = -1;
            ASSERT_EQ(WmaOutputFrameEnd(dec, &ready), WMA_S_OK);
            EXPECT_EQ(ready, c.Ready[frame]) << "frame " << frame;
            dec->Out.Pending = ready;
            dec->FrameState = WMA_FRAME_START;
            int64_t time = -1;
            if (ready > 0 && WmaOutputFetchAll(dec, ready, &time) == ready && firstTime < 0)
                firstTime = time;
        }
        // The dropped samples count for no time; the first delivered one stands `Advance` on.
        EXPECT_EQ(firstTime, c.Advance * WMA_TIME_UNITS_PER_SECOND / kWmaOutputRate);
    }
}

TEST(WmaOutput, SamplesAreInterleavedAndClipped) {
    WmaOutputDecoder d(2);
    WmaDecoder* dec = d.Dec;
    const int32_t left[] = {40000, -40000, 32767, -32768, 5};
    const int32_t right[] = {-1, 32768, -32769, 0, -5};
    const int16_t want[] = {32767, -1, -32768, 32767, 32767, -32768, -32768, 0, 5, -5};
    for (int i = 0; i < 5; ++i) {
        dec->Channel[0].Overlap[i] = left[i];
        dec->Channel[1].Overlap[i] = right[i];
    }
    dec->Out = WmaOutput{0, 5, 5, 0, 0};
    dec->FrameState = WMA_FRAME_BLOCK;
    uint8_t pcm[20];
    int state = WMA_STATE_PCM, count = 0;
    int32_t bytes = 0;
    int64_t time = -1;
    ASSERT_EQ(WmaDecoderGetPcm(dec, 100, &count, pcm, int32_t(sizeof pcm), &bytes, &time, &state), WMA_S_OK);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(bytes, 20);
    EXPECT_EQ(time, 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(int16_t(pcm[2 * i] | pcm[2 * i + 1] << 8), want[i]) << i;
}

TEST(WmaOutput, PartialFetchesKeepTheirTimesAndTheBufferRollsByAFrame) {
    WmaOutputDecoder d(1);
    WmaDecoder* dec = d.Dec;
    int32_t* v = dec->Channel[0].Overlap;
    for (int i = 0; i < kWmaOutputFrame * 3 / 2; ++i)
        v[i] = i % 30000;
    // 2048 samples from 256 on: the fetch passes the frame length and the buffer rolls.
    dec->Out = WmaOutput{256, 2304, 2048, 0, 0};
    dec->SamplePosition = 44100;
    dec->FrameState = WMA_FRAME_START;
    std::vector<uint8_t> pcm(4096);
    const struct {
        int Wanted;
        int Count;
        int64_t Position;
        int State;
    } steps[] = {
        {1000, 1000, 44100, WMA_STATE_PCM},
        {0, 0, 45100, WMA_STATE_PCM},
        {2000, 1048, 45100, WMA_STATE_DECODE},
    };
    int state = WMA_STATE_PCM;
    int first = 256;
    for (const auto& s : steps) {
        int count = -1;
        int32_t bytes = -1;
        int64_t time = -1;
        ASSERT_EQ(WmaDecoderGetPcm(dec, s.Wanted, &count, pcm.data(), int32_t(pcm.size()), &bytes, &time, &state),
                  WMA_S_OK);
        EXPECT_EQ(count, s.Count);
        EXPECT_EQ(time, s.Position * WMA_TIME_UNITS_PER_SECOND / kWmaOutputRate);
        EXPECT_EQ(state, s.State);
        if (count > 0) {
            EXPECT_EQ(int16_t(pcm[0] | pcm[1] << 8), first % 30000);
            EXPECT_EQ(int16_t(pcm[2 * count - 2] | pcm[2 * count - 1] << 8), (first + count - 1) % 30000);
        }
        first += count;
    }
    // Read passed 2048 at 2304: both positions moved down a frame, the tail with them.
    EXPECT_EQ(dec->Out.Read, 256);
    EXPECT_EQ(dec->Out.Write, 256);
    for (int i = 256; i < kWmaOutputFrame / 2; ++i)
        ASSERT_EQ(v[i], (kWmaOutputFrame + i) % 30000) << i;
}

TEST(WmaOutput, PositionsOutsideTheirRangeFail) {
    WmaOutputDecoder d(1);
    WmaDecoder* dec = d.Dec;
    WmaOutputSetBlock(dec, kWmaOutputFrame, kWmaOutputFrame, kWmaOutputFrame, true, true, true);
    dec->Out.Read = kWmaOutputFrame / 2;
    int ready = 0;
    EXPECT_EQ(WmaOutputFrameEnd(dec, &ready), WMA_E_FAIL);
    dec->Out = WmaOutput{0, 10, 10, 0, 0};
    uint8_t pcm[20];
    int count = 0;
    int state = WMA_STATE_PCM;
    dec->FrameState = WMA_FRAME_HEADER;
    EXPECT_EQ(WmaDecoderGetPcm(dec, 10, &count, pcm, 20, nullptr, nullptr, &state), WMA_E_FAIL);
    dec->FrameState = WMA_FRAME_START;
    state = WMA_STATE_DECODE;
    EXPECT_EQ(WmaDecoderGetPcm(dec, 10, &count, pcm, 20, nullptr, nullptr, &state), WMA_E_WRONGSTATE);
    state = WMA_STATE_PCM;
    EXPECT_EQ(WmaDecoderGetPcm(dec, 10, &count, nullptr, 20, nullptr, nullptr, &state), WMA_E_INVALIDARG);
}

}  // namespace
