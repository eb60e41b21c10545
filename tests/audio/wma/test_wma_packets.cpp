// The WMA decoder's packet side: the choices the set-up makes for the block decoders, the
// superframe headers with their sequence check and resync, bits carried across packets, the
// packet counter of streams without superframes, and the sample position taken from packet
// times.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/wma/wma_internal.h"
#include "tables/wma_tables.h"
#include "tests/audio/wma/wma_test_support.h"

namespace {

struct WmaPacketsDecoder {
    WmaDecoder* Dec = WmaDecoderNew();
    ~WmaPacketsDecoder() { WmaDecoderFree(Dec); }
};

int32_t WmaPacketsInit(WmaDecoder* dec, int channels, int rate, int byteRate, uint16_t options) {
    const WmaInputFormat f = WmaTestFormat(WMA_TAG_V2, channels, rate, byteRate, options);
    const WmaPcmFormat out{f.SampleRate, f.Channels, 0, 16, 2, 0};
    int state = -1;
    return WmaDecoderInit(dec, &f, &out, &state);
}

// 44.1 kHz stereo at 128 kbit/s with superframes: 10 byte-offset bits, a 21-bit header.
constexpr int kWmaPacketsOffsetBits = 10;
constexpr size_t kWmaPacketsSize = 8;

int32_t WmaPacketsSuperframeInit(WmaDecoder* dec) {
    return WmaPacketsInit(dec, 2, 44100, 16000, WMA_OPT_EXP_HUFFMAN | WMA_OPT_BIT_RESERVOIR);
}

// A superframe: header, then `lead` bits of ones (a frame tail), then `marker` in 8 bits.
std::vector<uint8_t> WmaPacketsSuperframe(int sequence, int frames, int offset, int lead, uint32_t marker) {
    WmaTestWriter w;
    w.Put(uint32_t(sequence), 4);
    w.Put(uint32_t(frames), 4);
    w.Put(uint32_t(offset), kWmaPacketsOffsetBits + 3);
    for (int i = 0; i < lead; ++i)
        w.Put(1, 1);
    w.Put(marker, 8);
    return w.Packet(kWmaPacketsSize);
}

uint32_t WmaPacketsRead(WmaDecoder* dec, int n) {
    uint32_t v = 0xFFFFFFFFu;
    EXPECT_EQ(WmaBitsRead(&dec->In.Bits, n, &v), WMA_S_OK);
    return v;
}

TEST(WmaPackets, SetupPicksTheCoefficientCodeAndTheBlockDecoder) {
    struct Case {
        const char* What;
        int Channels;
        int ByteRate;
        uint16_t Options;
        int TableSet;
        WmaBlockDecoder Decoder;
    };
    const Case cases[] = {
        {"128k Huffman exponents", 2, 16000, WMA_OPT_EXP_HUFFMAN, 3, WMA_DECODE_COMBINED},
        {"48k Huffman exponents", 2, 6000, WMA_OPT_EXP_HUFFMAN, 2, WMA_DECODE_COMBINED},
        {"32k noise coded", 2, 4000, WMA_OPT_EXP_HUFFMAN, 1, WMA_DECODE_GENERAL},
        {"128k LSP envelope", 2, 16000, 0, 3, WMA_DECODE_GENERAL},
    };
    const uint16_t* trees[] = {WmaCoef1ATree, WmaCoef2ATree, WmaCoef3ATree};
    for (const Case& c : cases) {
        WmaPacketsDecoder d;
        ASSERT_EQ(WmaPacketsInit(d.Dec, c.Channels, 44100, c.ByteRate, c.Options), WMA_S_OK) << c.What;
        EXPECT_EQ(d.Dec->Setup.CoefTableSet, c.TableSet) << c.What;
        EXPECT_EQ(d.Dec->Channel[0].Code->Tree, trees[c.TableSet - 1]) << c.What;
        EXPECT_EQ(d.Dec->Setup.BlockDecoder, c.Decoder) << c.What;
    }
    EXPECT_EQ(WmaCoefCodeFor(2, 1)->Tree, WmaCoef2BTree);
    EXPECT_EQ(WmaCoefCodeFor(3, 1)->Level, WmaCoef3BLevel);
}

TEST(WmaPackets, InitLeavesTheResetStateAndOneFullBlockPerChannel) {
    WmaPacketsDecoder d;
    ASSERT_EQ(WmaPacketsSuperframeInit(d.Dec), WMA_S_OK);
    const WmaDecoder& dec = *d.Dec;
    ASSERT_EQ(dec.Setup.ByteOffsetBits, kWmaPacketsOffsetBits);
    for (int c = 0; c < 2; ++c) {
        const WmaChannel& ch = dec.Channel[c];
        EXPECT_EQ(ch.History[0], 2048);
        EXPECT_EQ(ch.History[1], 2048);
        EXPECT_EQ(ch.HistoryCount, 1);
        EXPECT_EQ(ch.PrevBlockLength, 1024);
        EXPECT_EQ(ch.BlockLength, 1024);
    }
    EXPECT_EQ(dec.LastPacket, WMA_LAST_PACKET_AFTER_INIT);
    EXPECT_EQ(dec.In.Sequence, 15);
    EXPECT_TRUE(dec.In.FirstPacket);
    EXPECT_TRUE(dec.NeedHeader);
    EXPECT_TRUE(dec.Resync);
    EXPECT_EQ(dec.FirstFrame, WMA_FIRST_FRAME);
    EXPECT_EQ(dec.BlockLengthState, 2);
}

// A byte rate far beyond any encoder's would make the superframe header outgrow its first
// 32 bits; such formats are refused rather than read with a shifted-out bit offset.
TEST(WmaPackets, FramesTooLargeForTheHeaderAreRefused) {
    struct Case {
        int Rate;
        int ByteRate;
        int32_t Want;
    };
    const Case cases[] = {
        {8000, 16000000, WMA_S_OK},  // 1,024,000 bytes a frame: 21 offset bits
        {8000, 17000000, WMA_E_NOTSUPPORTED},
        {1, 0x7FFFFFFF, WMA_E_NOTSUPPORTED},
    };
    for (const Case& c : cases) {
        WmaPacketsDecoder d;
        EXPECT_EQ(WmaPacketsInit(d.Dec, 1, c.Rate, c.ByteRate, WMA_OPT_BIT_RESERVOIR), c.Want) << c.ByteRate;
        if (c.Want == WMA_S_OK) {
            EXPECT_EQ(d.Dec->Setup.ByteOffsetBits, WMA_MAX_BYTE_OFFSET_BITS);
        }
    }
}

// The first packet is taken whatever its number; later ones must follow modulo 16, and one
// that does not restarts right after its own header with nothing carried over.
TEST(WmaPackets, SequenceNumbersDecideContinuity) {
    struct Case {
        int First;
        int Next;
        int32_t Want;
    };
    const Case cases[] = {{15, 0, WMA_S_OK}, {3, 4, WMA_S_OK}, {3, 5, WMA_PACKET_DISCONTINUITY},
                          {0, 15, WMA_PACKET_DISCONTINUITY}, {9, 9, WMA_PACKET_DISCONTINUITY}};
    for (const Case& c : cases) {
        WmaPacketsDecoder d;
        ASSERT_EQ(WmaPacketsSuperframeInit(d.Dec), WMA_S_OK);
        const auto first = WmaPacketsSuperframe(c.First, 1, 4, 4, 0x11);
        ASSERT_EQ(WmaTakePacket(d.Dec, first.data(), int32_t(first.size()), 0, 0), WMA_S_OK);
        ASSERT_EQ(WmaParsePacketHeader(d.Dec), WMA_S_OK);
        EXPECT_FALSE(d.Dec->Resync);
        EXPECT_EQ(WmaPacketsRead(d.Dec, 8), 0x11u);
        const auto next = WmaPacketsSuperframe(c.Next, 1, 0, 0, 0x5A);
        EXPECT_EQ(WmaTakePacket(d.Dec, next.data(), int32_t(next.size()), 0, 0), c.Want) << c.First << " " << c.Next;
        EXPECT_EQ(d.Dec->In.Sequence, c.Next);
        if (c.Want == WMA_PACKET_DISCONTINUITY) {
            EXPECT_TRUE(d.Dec->Resync);
            EXPECT_TRUE(d.Dec->NeedHeader);
            EXPECT_EQ(d.Dec->FirstFrame, WMA_FRAME_LOST);
            EXPECT_EQ(WmaPacketsRead(d.Dec, 8), 0x5Au);
        }
    }
}

// After a reset the tail of a frame that began before is skipped: the first frame starts at
// the header's bit offset, even when that lies in the next packet.
TEST(WmaPackets, AResyncSkipsToTheFirstWholeFrame) {
    WmaPacketsDecoder d;
    ASSERT_EQ(WmaPacketsSuperframeInit(d.Dec), WMA_S_OK);
    const auto p = WmaPacketsSuperframe(6, 3, 9, 9, 0xC7);
    ASSERT_EQ(WmaTakePacket(d.Dec, p.data(), int32_t(p.size()), 0, 0), WMA_S_OK);
    ASSERT_EQ(WmaParsePacketHeader(d.Dec), WMA_S_OK);
    EXPECT_EQ(d.Dec->FramesLeft, 3);
    EXPECT_EQ(d.Dec->BitOffset, 9);
    EXPECT_EQ(d.Dec->FirstFrame, WMA_FIRST_FRAME);
    EXPECT_FALSE(d.Dec->NeedHeader);
    EXPECT_EQ(WmaPacketsRead(d.Dec, 8), 0xC7u);

    // 64 - 21 = 43 bits follow the first header; the offset points 5 bits into the next
    // packet's payload.
    WmaPacketsDecoder e;
    ASSERT_EQ(WmaPacketsSuperframeInit(e.Dec), WMA_S_OK);
    const auto first = WmaPacketsSuperframe(1, 1, 48, 43, 0);
    ASSERT_EQ(WmaTakePacket(e.Dec, first.data(), int32_t(first.size()), 0, 0), WMA_S_OK);
    EXPECT_EQ(WmaParsePacketHeader(e.Dec), WMA_E_NOMOREINPUT);
    EXPECT_TRUE(e.Dec->NeedHeader);
    const auto second = WmaPacketsSuperframe(2, 1, 5, 5, 0x96);
    ASSERT_EQ(WmaTakePacket(e.Dec, second.data(), int32_t(second.size()), 0, 0), WMA_S_OK);
    ASSERT_EQ(WmaParsePacketHeader(e.Dec), WMA_S_OK);
    EXPECT_EQ(WmaPacketsRead(e.Dec, 8), 0x96u);
}

// A field 3 bits longer than its packet: after the next packet the same read takes the old
// packet's last bits, then the bits right after the new header.
TEST(WmaPackets, TheTailOfAFrameRunsOnAfterTheNextHeader) {
    WmaPacketsDecoder d;
    ASSERT_EQ(WmaPacketsSuperframeInit(d.Dec), WMA_S_OK);
    const auto first = WmaPacketsSuperframe(4, 1, 0, 0, 0xE9);
    ASSERT_EQ(WmaTakePacket(d.Dec, first.data(), int32_t(first.size()), 0, 0), WMA_S_OK);
    ASSERT_EQ(WmaParsePacketHeader(d.Dec), WMA_S_OK);
    ASSERT_EQ(WmaPacketsRead(d.Dec, 32), 0xE9000000u);
    uint32_t v = 0;
    ASSERT_EQ(WmaBitsRead(&d.Dec->In.Bits, 14, &v), WMA_E_NOMOREINPUT);
    const auto second = WmaPacketsSuperframe(5, 2, 3, 0, 0xA0);
    ASSERT_EQ(WmaTakePacket(d.Dec, second.data(), int32_t(second.size()), 0, 0), WMA_S_OK);
    EXPECT_FALSE(d.Dec->Resync);
    EXPECT_EQ(WmaPacketsRead(d.Dec, 14), 0x5u);
    // The new header, with a non-zero offset and no resync, leaves the reader where it is.
    ASSERT_EQ(WmaParsePacketHeader(d.Dec), WMA_S_OK);
    EXPECT_EQ(d.Dec->FramesLeft, 2);
    EXPECT_EQ(d.Dec->BitOffset, 3);
    EXPECT_EQ(WmaPacketsRead(d.Dec, 5), 0u);
}

// A frame that ended exactly at the end of its packet: offset 0 starts the next frame right
// after the new header, whatever bits the reader still held.
TEST(WmaPackets, BitOffsetZeroStartsRightAfterTheHeader) {
    WmaPacketsDecoder d;
    ASSERT_EQ(WmaPacketsSuperframeInit(d.Dec), WMA_S_OK);
    const auto first = WmaPacketsSuperframe(7, 1, 2, 2, 0xFF);
    ASSERT_EQ(WmaTakePacket(d.Dec, first.data(), int32_t(first.size()), 0, 0), WMA_S_OK);
    ASSERT_EQ(WmaParsePacketHeader(d.Dec), WMA_S_OK);
    ASSERT_EQ(WmaPacketsRead(d.Dec, 10), 0x3FCu);
    const auto second = WmaPacketsSuperframe(8, 1, 0, 0, 0x3C);
    ASSERT_EQ(WmaTakePacket(d.Dec, second.data(), int32_t(second.size()), 0, 0), WMA_S_OK);
    ASSERT_EQ(WmaParsePacketHeader(d.Dec), WMA_S_OK);
    EXPECT_EQ(WmaPacketsRead(d.Dec, 8), 0x3Cu);
}

TEST(WmaPackets, WithoutSuperframesEachPacketIsDecodedOnce) {
    WmaPacketsDecoder d;
    ASSERT_EQ(WmaPacketsInit(d.Dec, 1, 22050, 2500, WMA_OPT_EXP_HUFFMAN), WMA_S_OK);
    const uint8_t a[] = {0xA1, 0x00};
    const uint8_t b[] = {0xB2, 0x00};
    ASSERT_EQ(WmaTakePacket(d.Dec, a, sizeof(a), 0, 0), WMA_S_OK);
    ASSERT_EQ(WmaParsePacketHeader(d.Dec), WMA_S_OK);
    EXPECT_EQ(d.Dec->FramesLeft, 1);
    EXPECT_EQ(d.Dec->LastPacket, 1);
    EXPECT_EQ(WmaPacketsRead(d.Dec, 8), 0xA1u);
    EXPECT_EQ(WmaParsePacketHeader(d.Dec), WMA_E_NOMOREINPUT);
    EXPECT_EQ(WmaBitsAvailable(&d.Dec->In.Bits), 0);
    ASSERT_EQ(WmaTakePacket(d.Dec, b, sizeof(b), 0, 0), WMA_S_OK);
    ASSERT_EQ(WmaParsePacketHeader(d.Dec), WMA_S_OK);
    EXPECT_EQ(WmaPacketsRead(d.Dec, 8), 0xB2u);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(WmaTakePacket(d.Dec, a, sizeof(a), 0, 0), WMA_S_OK);
    EXPECT_EQ(d.Dec->In.PacketCounter, 2);
}

// A packet time moves the sample position once the next header is parsed; a second change
// seen before that parse is taken over at the parse after.
TEST(WmaPackets, PacketTimesRebaseTheSamplePosition) {
    constexpr int64_t kSecond = 10000000;
    constexpr int64_t kNone = -1;
    constexpr int64_t kParse = -2;
    struct Case {
        const char* What;
        std::vector<int64_t> Script;  // packet times, kNone for a packet without one, kParse
        std::vector<int64_t> Positions;
    };
    const Case cases[] = {
        {"no time", {kNone, kParse}, {0}},
        {"one time", {kSecond, kParse}, {44100}},
        {"same time again", {kSecond, kParse, kSecond, kParse}, {44100, 44100}},
        {"two changes before a parse",
         {kSecond, kParse, 2 * kSecond, 3 * kSecond, kParse, kNone, kParse},
         {44100, 88200, 132300}},
        {"largest time", {INT64_MAX, kParse}, {40675070682529561}},
    };
    const uint8_t packet[] = {0};
    for (const Case& c : cases) {
        WmaPacketsDecoder d;
        ASSERT_EQ(WmaPacketsInit(d.Dec, 1, 44100, 16000, WMA_OPT_EXP_HUFFMAN), WMA_S_OK);
        std::vector<int64_t> got;
        for (int64_t step : c.Script) {
            if (step == kParse) {
                ASSERT_EQ(WmaParsePacketHeader(d.Dec), WMA_S_OK) << c.What;
                got.push_back(d.Dec->SamplePosition);
            } else {
                WmaTakePacket(d.Dec, packet, sizeof(packet), step != kNone, step);
            }
        }
        EXPECT_EQ(got, c.Positions) << c.What;
    }
}

TEST(WmaPackets, InputChecksItsArgumentsAndTakesEmptyPacketsAsTheEnd) {
    WmaPacketsDecoder d;
    const uint8_t data[] = {0};
    int state = -1;
    EXPECT_EQ(WmaDecoderInput(d.Dec, data, 1, 0, 0, &state), WMA_E_INVALIDARG);
    ASSERT_EQ(WmaPacketsSuperframeInit(d.Dec), WMA_S_OK);
    EXPECT_EQ(WmaDecoderInput(d.Dec, nullptr, 1, 0, 0, &state), WMA_E_INVALIDARG);
    EXPECT_EQ(WmaDecoderInput(d.Dec, data, 1, 0, 0, nullptr), WMA_E_INVALIDARG);
    EXPECT_EQ(WmaDecoderInput(nullptr, data, 1, 0, 0, &state), WMA_E_INVALIDARG);
    EXPECT_EQ(state, -1);
    ASSERT_EQ(WmaDecoderInput(d.Dec, nullptr, 0, 0, 0, &state), WMA_S_OK);
    EXPECT_EQ(state, WMA_STATE_DECODE);
    EXPECT_TRUE(d.Dec->In.EndOfInput);
    EXPECT_FALSE(d.Dec->In.HasQueuedHeader);
    // A one-byte superframe: the header's missing bytes read as zero, nothing past the packet.
    ASSERT_EQ(WmaDecoderInput(d.Dec, data, 1, 0, 0, &state), WMA_S_OK);
    ASSERT_EQ(WmaParsePacketHeader(d.Dec), WMA_S_OK);
    EXPECT_EQ(d.Dec->FramesLeft, 0);
    EXPECT_EQ(WmaBitsAvailable(&d.Dec->In.Bits), 0);
}

}  // namespace
