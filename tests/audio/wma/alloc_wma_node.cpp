// WMAD when its PCM buffer cannot grow: the call answers ERR_OUTOFMEMORY with the decoded
// samples kept, and the next call delivers them. Heap allocations of this binary pass the
// wrapper of tests/alloc_counter.h, which can make them fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/wma/wma_internal.h"
#include "audio/wma/wma_node.h"
#include "runtime/errors.h"
#include "tests/alloc_counter.h"
#include "tests/audio/wma/wma_test_support.h"
#include "tests/engine/engine_test_context.h"
#include "tests/engine/flow_test_support.h"

namespace {

constexpr int kWmaAllocPacket = 64;

struct WmaAllocTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        node.Register(WmaClassTable);
    }
};

TEST_F(WmaAllocTest, APcmBufferThatCannotGrowKeepsTheSamplesForTheNextCall) {
    std::vector<uint8_t> extra(10, 0);
    extra[4] = WMA_OPT_EXP_HUFFMAN | WMA_OPT_BIT_RESERVOIR;
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = WMA_TAG_V2;
    f.Audio.SampleRate = 44100;
    f.Audio.Channels = 1;
    f.Audio.BlockAlign = kWmaAllocPacket;
    f.Audio.Bits = 16;
    f.ByteRate = 16000;
    f.Extra = extra.data();
    f.ExtraLength = -int32_t(extra.size());
    CodecDriver d(CLASS_WMAD);
    ASSERT_EQ(d.Connect(f), 0);
    WmaNode* n = reinterpret_cast<WmaNode*>(d.Codec());
    // Two frames: the first is dropped, the second's 2048 samples need the buffer.
    const std::vector<uint8_t> packet = WmaTestUncodedSuperframe(n->Decoder->Setup, 0, 2, kWmaAllocPacket);
    Packet p{};
    p.RefTime = TIME_UNKNOWN;
    p.Data[0] = const_cast<uint8_t*>(packet.data());
    p.Length = int32_t(packet.size());
    CodecNode* c = d.Codec();
    alloctest::FailAllocations(true);
    const int failed = c->Process(c, &p, nullptr);
    alloctest::FailAllocations(false);
    EXPECT_EQ(failed, ERR_OUTOFMEMORY);
    EXPECT_EQ(n->State, WMA_STATE_PCM);
    EXPECT_EQ(n->Samples, 2048);
    EXPECT_EQ(c->Process(c, nullptr, nullptr), 0);
    EXPECT_EQ(c->Output.Length, 4096);
    EXPECT_EQ(c->Process(c, nullptr, nullptr), ERR_NEEDMOREDATA);
}

}  // namespace
