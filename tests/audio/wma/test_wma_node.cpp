// WMAD as a codec node: which formats it takes (tags, extra data, hostile sizes), the state loop
// with its packet times, the drain with a null packet, and a decoder failure answered once.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/wma/wma_internal.h"
#include "audio/wma/wma_node.h"
#include "runtime/errors.h"
#include "tests/audio/wma/wma_test_support.h"
#include "tests/engine/engine_test_context.h"
#include "tests/engine/flow_test_support.h"

namespace {

constexpr int kWmaNodeRate = 44100;
constexpr int kWmaNodePacket = 64;

struct WmaNodeTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        node.Register(WmaClassTable);
    }
};

PacketFormat WmaNodeFormat(int32_t tag, int32_t channels, std::vector<uint8_t>* extra) {
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = tag;
    f.Audio.SampleRate = kWmaNodeRate;
    f.Audio.Channels = channels;
    f.Audio.BlockAlign = kWmaNodePacket;
    f.Audio.Bits = 16;
    f.ByteRate = 16000;
    f.Extra = extra->data();
    f.ExtraLength = -int32_t(extra->size());
    return f;
}

TEST_F(WmaNodeTest, TakesOnlyVersionsOneAndTwoWithTheirExtraData) {
    struct Case {
        const char* What;
        int32_t Tag;
        size_t ExtraBytes;
        int32_t Channels;
        int Result;
    };
    const Case cases[] = {
        {"version 1 with 4 bytes", WMA_TAG_V1, 4, 2, 0},
        {"version 1 with 3 bytes", WMA_TAG_V1, 3, 2, ERR_NOTSUPPORTED},
        {"version 2 with 10 bytes", WMA_TAG_V2, 10, 2, 0},
        {"version 2 with 9 bytes", WMA_TAG_V2, 9, 2, ERR_NOTSUPPORTED},
        {"the professional tag, refused by the decoder", WMA_TAG_PRO, 18, 2, ERR_NOTSUPPORTED},
        {"the lossless tag with too little extra data", WMA_TAG_LOSSLESS, 17, 2, ERR_NOTSUPPORTED},
        {"tag 0x000A", 0x000A, 18, 2, ERR_NOTSUPPORTED},
        // 65537 channels would read as 1 in the decoder's 16-bit field.
        {"a channel count beyond 16 bits", WMA_TAG_V2, 10, 65537, ERR_NOTSUPPORTED},
        {"three channels", WMA_TAG_V2, 10, 3, ERR_NOTSUPPORTED},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> extra(c.ExtraBytes, 0);
        CodecDriver d(CLASS_WMAD);
        EXPECT_EQ(d.Connect(WmaNodeFormat(c.Tag, c.Channels, &extra)), c.Result) << c.What;
        if (c.Result == 0) {
            EXPECT_EQ(d.OutputFormat()->Audio.Bits, 16) << c.What;
            EXPECT_EQ(d.OutputFormat()->Audio.Channels, c.Channels) << c.What;
        }
    }
}

TEST_F(WmaNodeTest, OptionsComeFromTheirPlaceInTheExtraData) {
    // Version 2 keeps them at byte 4: superframes on, so a packet carries a header.
    std::vector<uint8_t> extra(10, 0);
    extra[4] = WMA_OPT_EXP_HUFFMAN | WMA_OPT_BIT_RESERVOIR;
    CodecDriver d(CLASS_WMAD);
    ASSERT_EQ(d.Connect(WmaNodeFormat(WMA_TAG_V2, 1, &extra)), 0);
    const WmaDecoder* dec = reinterpret_cast<WmaNode*>(d.Codec())->Decoder;
    EXPECT_TRUE(dec->Setup.UseBitReservoir);
    EXPECT_TRUE(dec->Setup.UseExpHuffman);
}

// Mono, one frame per packet: a frame of one uncoded block is a single 0 bit (two bits must
// be there), so every packet gives 2048 zero samples once the first frame has been dropped.
TEST_F(WmaNodeTest, PacketTimesBecomeOutputTimesAFrameOn) {
    std::vector<uint8_t> extra(10, 0);
    extra[4] = WMA_OPT_EXP_HUFFMAN;
    CodecDriver d(CLASS_WMAD);
    ASSERT_EQ(d.Connect(WmaNodeFormat(WMA_TAG_V2, 1, &extra)), 0);
    const std::vector<uint8_t> packet(kWmaNodePacket, 0);
    // One second is 10,000,000 units; 2048 samples later is 10,464,399 units, tick 17145.
    ASSERT_EQ(d.SendBytes(packet, TICKS_PER_SECOND, 1, Flow(FLOW_DROP_NONE, 0)), ERR_NEEDMOREDATA);
    EXPECT_TRUE(d.Log.Taken().empty());
    ASSERT_EQ(d.SendBytes(packet, TIME_UNKNOWN, 1, Flow(FLOW_DROP_NONE, 0)), 0);
    ASSERT_EQ(d.SendBytes(packet, TIME_UNKNOWN, 1, Flow(FLOW_DROP_NONE, 0)), 0);
    const std::vector<Delivery> taken = d.Log.Taken();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].Data.size(), 4096u);
    EXPECT_EQ(taken[0].RefTime, 17145);
    // A packet without a time goes on from the running sample position.
    EXPECT_EQ(taken[1].RefTime, 17906);
    for (uint8_t b : taken[1].Data)
        ASSERT_EQ(b, 0);
    // The drain asks with a null packet while the decoder needs input: nothing happens.
    const size_t calls = d.Log.Calls.size();
    EXPECT_EQ(d.Codec()->Process(d.Codec(), nullptr, nullptr), ERR_NEEDMOREDATA);
    EXPECT_EQ(d.Log.Calls.size(), calls);
}

TEST_F(WmaNodeTest, ADecoderFailureIsAnsweredOnceThenTheDecoderResets) {
    std::vector<uint8_t> extra(10, 0);
    extra[4] = WMA_OPT_EXP_HUFFMAN;
    CodecDriver d(CLASS_WMAD);
    ASSERT_EQ(d.Connect(WmaNodeFormat(WMA_TAG_V2, 1, &extra)), 0);
    WmaNode* n = reinterpret_cast<WmaNode*>(d.Codec());
    n->State = WMA_STATE_FAILED;
    const std::vector<uint8_t> packet(kWmaNodePacket, 0);
    Packet p{};
    p.Data[0] = const_cast<uint8_t*>(packet.data());
    p.Length = int32_t(packet.size());
    p.RefTime = TIME_UNKNOWN;
    // Reset, fed, decoded: the first frame gives nothing, so the call wants the next packet.
    EXPECT_EQ(d.Codec()->Process(d.Codec(), &p, nullptr), ERR_NEEDMOREDATA);
    EXPECT_EQ(n->State, WMA_STATE_INPUT);
    // An empty packet marks the end of the input; running out of bits then fails the decoder.
    Packet empty{};
    empty.RefTime = TIME_UNKNOWN;
    EXPECT_EQ(d.Codec()->Process(d.Codec(), &empty, nullptr), ERR_INVALIDDATA);
    EXPECT_EQ(n->State, WMA_STATE_FAILED);
    EXPECT_EQ(d.Codec()->Process(d.Codec(), &p, nullptr), ERR_NEEDMOREDATA);
    EXPECT_EQ(n->State, WMA_STATE_INPUT);
}

// Superframes of three one-bit frames: the first call takes the packet and gives the second
// frame's samples (the first is dropped); the next call gives the third frame's from the
// decoder's input without taking its packet, which comes back on the call after.
TEST_F(WmaNodeTest, AnswersMinusOneWhenTheSamplesComeFromEarlierInput) {
    std::vector<uint8_t> extra(10, 0);
    extra[4] = WMA_OPT_EXP_HUFFMAN | WMA_OPT_BIT_RESERVOIR;
    CodecDriver d(CLASS_WMAD);
    ASSERT_EQ(d.Connect(WmaNodeFormat(WMA_TAG_V2, 1, &extra)), 0);
    const WmaSetup& s = reinterpret_cast<WmaNode*>(d.Codec())->Decoder->Setup;
    const std::vector<uint8_t> first = WmaTestUncodedSuperframe(s, 0, 3, kWmaNodePacket);
    const std::vector<uint8_t> second = WmaTestUncodedSuperframe(s, 1, 3, kWmaNodePacket);
    Packet p{};
    p.RefTime = TIME_UNKNOWN;
    p.Data[0] = const_cast<uint8_t*>(first.data());
    p.Length = int32_t(first.size());
    CodecNode* c = d.Codec();
    EXPECT_EQ(c->Process(c, &p, nullptr), 0);
    EXPECT_EQ(c->Output.Length, 4096);
    p.Data[0] = const_cast<uint8_t*>(second.data());
    EXPECT_EQ(c->Process(c, &p, nullptr), ERR_BUFFERFULL);
    EXPECT_EQ(c->Output.Length, 4096);
    // The first frame of the second packet follows on from the third of the first.
    EXPECT_EQ(c->Process(c, &p, nullptr), 0);
    EXPECT_EQ(c->Output.Length, 4096);
    EXPECT_EQ(c->Process(c, nullptr, nullptr), 0);
    EXPECT_EQ(c->Process(c, nullptr, nullptr), 0);
    // Every frame of both packets is out; a drain with null packets ends.
    EXPECT_EQ(c->Process(c, nullptr, nullptr), ERR_NEEDMOREDATA);
}

}  // namespace

namespace {

// The PCM buffer grows to what a decode step needs, rounded up to whole blocks of 4096 bytes,
// and keeps its storage while later steps need no more. A zero packet without superframes is
// one frame of an uncoded block, whatever the channels.
TEST_F(WmaNodeTest, PcmGrowsInBlocksOf4096Bytes) {
    struct Case {
        int Rate;
        int Channels;
        size_t Need;       // bytes of one frame's samples: frame length x channels x 2
        size_t Capacity;
    };
    const Case cases[] = {
        {16000, 1, 1024, 4096},
        {16000, 2, 2048, 4096},
        {22050, 2, 4096, 4096},
        {44100, 2, 8192, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Rate * 10 + c.Channels);
        std::vector<uint8_t> extra(10, 0);
        extra[4] = WMA_OPT_EXP_HUFFMAN;
        PacketFormat f = WmaNodeFormat(WMA_TAG_V2, c.Channels, &extra);
        f.Audio.SampleRate = c.Rate;
        CodecDriver d(CLASS_WMAD);
        ASSERT_EQ(d.Connect(f), 0);
        WmaNode* n = reinterpret_cast<WmaNode*>(d.Codec());
        const std::vector<uint8_t> packet(kWmaNodePacket, 0);
        // The first frame is dropped; the next two give a frame each.
        ASSERT_EQ(d.SendBytes(packet, TIME_UNKNOWN, 1, Flow(FLOW_DROP_NONE, 0)), ERR_NEEDMOREDATA);
        EXPECT_EQ(n->Pcm.Capacity, 0u);
        ASSERT_EQ(d.SendBytes(packet, TIME_UNKNOWN, 1, Flow(FLOW_DROP_NONE, 0)), 0);
        EXPECT_EQ(n->Pcm.Capacity, c.Capacity);
        const uint8_t* storage = n->Pcm.Begin;
        ASSERT_EQ(d.SendBytes(packet, TIME_UNKNOWN, 1, Flow(FLOW_DROP_NONE, 0)), 0);
        EXPECT_EQ(n->Pcm.Capacity, c.Capacity);
        EXPECT_EQ(n->Pcm.Begin, storage);
        const std::vector<Delivery> taken = d.Log.Taken();
        ASSERT_EQ(taken.size(), 2u);
        EXPECT_EQ(taken[1].Data.size(), c.Need);
    }
}

}  // namespace
