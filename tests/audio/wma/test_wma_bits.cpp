// The WMA bit reader: MSB-first bits across packets, reads that fail without consuming, and
// the unread tail of a packet read before the next packet's bits.
#include <gtest/gtest.h>

#include <vector>

#include "audio/wma/wma_bits.h"
#include "audio/wma/wma_decoder.h"

namespace {

TEST(WmaBits, ReadsMostSignificantBitFirst) {
    const uint8_t data[] = {0xA5, 0x0F, 0xF0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    WmaBitReader br{};
    WmaBitsInput(&br, data, sizeof(data));
    struct Step {
        int Bits;
        uint32_t Want;
    };
    const Step steps[] = {{1, 1}, {3, 2}, {4, 5}, {12, 0x0FF}, {4, 0}, {32, 0x12345678}, {16, 0x9ABC}};
    for (const Step& s : steps) {
        uint32_t v = 0;
        ASSERT_EQ(WmaBitsRead(&br, s.Bits, &v), WMA_S_OK);
        EXPECT_EQ(v, s.Want) << s.Bits;
    }
    EXPECT_EQ(WmaBitsAvailable(&br), 0);
}

TEST(WmaBits, AFailedReadConsumesNothing) {
    const uint8_t data[] = {0xDE, 0xAD};
    WmaBitReader br{};
    WmaBitsInput(&br, data, sizeof(data));
    uint32_t v = 0;
    ASSERT_EQ(WmaBitsRead(&br, 5, &v), WMA_S_OK);
    EXPECT_EQ(WmaBitsRead(&br, 12, &v), WMA_E_NOMOREINPUT);
    EXPECT_EQ(WmaBitsSkip(&br, 12), WMA_E_NOMOREINPUT);
    EXPECT_EQ(WmaBitsAvailable(&br), 11);
    ASSERT_EQ(WmaBitsRead(&br, 11, &v), WMA_S_OK);
    EXPECT_EQ(v, 0xDEADu & 0x7FF);
}

// A field 3 bits longer than its packet: the read fails, and after the next packet the same
// read takes the old packet's last bits followed by the new packet's first ones.
TEST(WmaBits, TheTailOfAPacketComesBeforeTheNextPacket) {
    std::vector<uint8_t> first = {0xFF, 0x81};
    WmaBitReader br{};
    WmaBitsInput(&br, first.data(), int32_t(first.size()));
    uint32_t v = 0;
    ASSERT_EQ(WmaBitsRead(&br, 10, &v), WMA_S_OK);
    ASSERT_EQ(WmaBitsRead(&br, 9, &v), WMA_E_NOMOREINPUT);
    // The packet's bytes may go away once the read failed.
    first.assign(first.size(), 0);
    const uint8_t second[] = {0xA0};
    WmaBitsInput(&br, second, sizeof(second));
    ASSERT_EQ(WmaBitsRead(&br, 9, &v), WMA_S_OK);
    EXPECT_EQ(v, 0x01u << 3 | 0x5u);
    ASSERT_EQ(WmaBitsRead(&br, 5, &v), WMA_S_OK);
    EXPECT_EQ(v, 0u);
}

TEST(WmaBits, PeekIsLeftAlignedAndZeroPastTheData) {
    const uint8_t data[] = {0xC3, 0x3C};
    WmaBitReader br{};
    WmaBitsInput(&br, data, sizeof(data));
    uint32_t v = 0;
    ASSERT_EQ(WmaBitsRead(&br, 2, &v), WMA_S_OK);
    EXPECT_EQ(WmaBitsPeek(&br), 0x033Cu << 18);
    EXPECT_EQ(WmaBitsAvailable(&br), 14);
}

TEST(WmaBits, DroppingTheCacheRestartsAtTheUnreadBytes) {
    const uint8_t data[] = {0x12, 0x34, 0x56};
    WmaBitReader br{};
    WmaBitsInput(&br, data, 1);
    uint32_t v = 0;
    ASSERT_EQ(WmaBitsRead(&br, 12, &v), WMA_E_NOMOREINPUT);
    WmaBitsInput(&br, data + 1, 2);
    WmaBitsDropCache(&br);
    ASSERT_EQ(WmaBitsRead(&br, 16, &v), WMA_S_OK);
    EXPECT_EQ(v, 0x3456u);
    WmaBitsClear(&br);
    EXPECT_EQ(WmaBitsAvailable(&br), 0);
}

// Entering a packet mid-byte (after a header that ends inside a byte) serves exactly the bits
// from there on, also behind bits carried from the previous packet.
TEST(WmaBits, EnteringAPacketAtABitOffset) {
    const uint8_t data[] = {0x9C, 0x5A, 0xE7};
    const uint32_t all = 0x9C5AE7;
    for (int bit = 0; bit <= 26; ++bit) {
        WmaBitReader br{};
        const uint8_t carried[] = {0x80};
        WmaBitsInput(&br, carried, 1);
        uint32_t v = 0;
        ASSERT_EQ(WmaBitsRead(&br, 9, &v), WMA_E_NOMOREINPUT);
        WmaBitsInputAt(&br, data, sizeof(data), bit);
        const int rest = bit < 24 ? 24 - bit : 0;
        ASSERT_EQ(WmaBitsAvailable(&br), 8 + rest) << bit;
        ASSERT_EQ(WmaBitsRead(&br, 8, &v), WMA_S_OK);
        EXPECT_EQ(v, 0x80u);
        if (rest == 0)
            continue;
        ASSERT_EQ(WmaBitsRead(&br, rest, &v), WMA_S_OK) << bit;
        EXPECT_EQ(v, all & ((1u << rest) - 1)) << bit;
    }
}

}  // namespace
