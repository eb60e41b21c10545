// Two AAC decoders set up at once, as the metadata reader's thread and the player's may: the
// shared tables are built once and both decode alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "audio/aac/aac_decoder.h"
#include "audio/aac/aac_coefficients.h"

namespace {

// A frame of one silent single channel element at 44.1 kHz, then END.
const uint8_t kAacThreadFrame[] = {0x00, 0xC8, 0x00, 0x07};

struct AacThreadRun {
    size_t Consumed = 0;
    int32_t Pow43 = 0;
};

void AacThreadDecode(AacThreadRun* run)
{
    CodeAllocator hooks{};
    hooks.Alloc = [](CodeAllocator*, size_t size) { return std::malloc(size); };
    hooks.Free = [](CodeAllocator*, void* block) { std::free(block); };
    auto* dec = new AacDecoder;
    AacInit(dec, 0, &hooks);
    const uint8_t config[] = {0x12, 0x10};
    AacInitFromConfig(dec, config, sizeof config);
    int32_t* channels[AAC_MAX_CHANNELS] = {};
    size_t length = 0;
    run->Consumed = AacDecodeFrame(dec, kAacThreadFrame, sizeof kAacThreadFrame, channels, &length);
    run->Pow43 = AacPow43(2 * 1000, 0x8000000, 10);
    AacFreeBuffers(dec);
    delete dec;
}

TEST(AacTablesThreads, TwoDecodersSetUpAtOnce)
{
    AacThreadRun runs[2];
    std::thread first(AacThreadDecode, &runs[0]);
    std::thread second(AacThreadDecode, &runs[1]);
    first.join();
    second.join();
    for (const AacThreadRun& run : runs) {
        EXPECT_EQ(run.Consumed, sizeof kAacThreadFrame);
        EXPECT_EQ(run.Pow43, runs[0].Pow43);
    }
    EXPECT_GT(runs[0].Pow43, 1 << 27);
}

}  // namespace
