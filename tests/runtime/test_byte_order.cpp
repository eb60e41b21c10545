// Loads and stores in both byte orders at every alignment: each against the bytes written
// out by hand, the neighbours of a store untouched, and store-then-load round trips.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "runtime/byte_order.h"

namespace {

// The bytes of the low `bytes` bytes of v, most significant first or last.
void Expected(uint64_t v, int bytes, bool big, uint8_t* out) {
    for (int i = 0; i < bytes; ++i) {
        // For 0x0182 in two bytes, big order shifts by 8 and then 0, giving 01 82. Little order
        // shifts by 0 and then 8, giving 82 01. With bytes at 0 nothing is written.
        const int shift = 8 * (big ? bytes - 1 - i : i);
        out[i] = uint8_t(v >> shift);
    }
}

// Eight bytes are handled apart because shifting a 64-bit value by 64 is undefined. For 3 bytes
// the mask is 0xFFFFFF.
uint64_t Low(uint64_t v, int bytes) { return bytes == 8 ? v : v & ((uint64_t(1) << (8 * bytes)) - 1); }

// One width and byte order behind a common 64-bit signature, so the tests can loop over them all.
// Load widens its result and Store narrows its argument, so callers pass values already cut down
// by Low.
struct Width {
    int Bytes;
    bool Big;
    uint64_t (*Load)(const void*);
    void (*Store)(void*, uint64_t);
};

const Width kWidths[] = {
    {2, false, [](const void* p) { return uint64_t(LoadLe16(p)); }, [](void* p, uint64_t v) { StoreLe16(p, uint16_t(v)); }},
    {2, true, [](const void* p) { return uint64_t(LoadBe16(p)); }, [](void* p, uint64_t v) { StoreBe16(p, uint16_t(v)); }},
    {3, false, [](const void* p) { return uint64_t(LoadLe24(p)); }, [](void* p, uint64_t v) { StoreLe24(p, uint32_t(v)); }},
    {3, true, [](const void* p) { return uint64_t(LoadBe24(p)); }, [](void* p, uint64_t v) { StoreBe24(p, uint32_t(v)); }},
    {4, false, [](const void* p) { return uint64_t(LoadLe32(p)); }, [](void* p, uint64_t v) { StoreLe32(p, uint32_t(v)); }},
    {4, true, [](const void* p) { return uint64_t(LoadBe32(p)); }, [](void* p, uint64_t v) { StoreBe32(p, uint32_t(v)); }},
    {8, false, [](const void* p) { return LoadLe64(p); }, [](void* p, uint64_t v) { StoreLe64(p, v); }},
    {8, true, [](const void* p) { return LoadBe64(p); }, [](void* p, uint64_t v) { StoreBe64(p, v); }},
};

TEST(ByteOrder, KnownBytes) {
    // The bytes all differ, so a wrong order shows up. Several have the top bit set, which would
    // expose a byte being sign-extended while the value is put together.
    const uint8_t b[8] = {0x01, 0x82, 0x03, 0xF4, 0x05, 0x96, 0x07, 0xA8};
    EXPECT_EQ(LoadLe16(b), 0x8201u);
    EXPECT_EQ(LoadBe16(b), 0x0182u);
    EXPECT_EQ(LoadLe24(b), 0x038201u);
    EXPECT_EQ(LoadBe24(b), 0x018203u);
    EXPECT_EQ(LoadLe32(b), 0xF4038201u);
    EXPECT_EQ(LoadBe32(b), 0x018203F4u);
    EXPECT_EQ(LoadLe64(b), 0xA8079605F4038201u);
    EXPECT_EQ(LoadBe64(b), 0x018203F4059607A8u);
    EXPECT_EQ(ByteSwap16(0x1234), 0x3412);
    EXPECT_EQ(ByteSwap32(0x12345678u), 0x78563412u);
    EXPECT_EQ(ByteSwap64(0x0102030405060708u), 0x0807060504030201u);
    // Holds at compile time, so ByteSwap32 has to stay constexpr.
    static_assert(ByteSwap32(0x11223344u) == 0x44332211u);
}

// Every width and order at offsets 0..7 of a buffer: the bytes stored are the hand-made ones,
// the bytes around them keep their fill, and the load gives the value back.
TEST(ByteOrder, StoreAndLoadAtEveryAlignment) {
    std::mt19937_64 random(7);
    for (const Width& w : kWidths) {
        for (int offset = 0; offset < 8; ++offset) {
            for (int round = 0; round < 64; ++round) {
                const uint64_t v = Low(random(), w.Bytes);
                // The 16-byte alignment makes offset the true misalignment of the address. The
                // longest store ends at 7 + 8 = 15, leaving filled bytes behind it to check.
                alignas(16) uint8_t buffer[32];
                std::memset(buffer, 0xA5, sizeof(buffer));
                w.Store(buffer + offset, v);
                uint8_t want[8];
                Expected(v, w.Bytes, w.Big, want);
                ASSERT_EQ(std::memcmp(buffer + offset, want, size_t(w.Bytes)), 0)
                    << w.Bytes << (w.Big ? " BE" : " LE") << " at " << offset;
                for (int i = 0; i < 32; ++i) {
                    const bool inside = i >= offset && i < offset + w.Bytes;
                    ASSERT_TRUE(inside || buffer[i] == 0xA5) << "byte " << i << " of a store at " << offset;
                }
                ASSERT_EQ(w.Load(buffer + offset), v);
            }
        }
    }
}

// Loads read only their own bytes: the same value surrounded by different neighbours.
TEST(ByteOrder, LoadsIgnoreTheirNeighbours) {
    for (const Width& w : kWidths) {
        // Odd offsets from 1 to 7 are misaligned for each width in the table and leave a neighbour
        // on both sides.
        for (int offset = 1; offset < 8; offset += 2) {
            uint8_t zeros[24] = {};
            uint8_t ones[24];
            std::memset(ones, 0xFF, sizeof(ones));
            // The bytes kept are distinct and none is 0x00 or 0xFF, so a byte taken from either
            // surrounding changes the result.
            const uint64_t v = Low(0x8877665544332211u, w.Bytes);
            uint8_t bytes[8];
            Expected(v, w.Bytes, w.Big, bytes);
            std::memcpy(zeros + offset, bytes, size_t(w.Bytes));
            std::memcpy(ones + offset, bytes, size_t(w.Bytes));
            EXPECT_EQ(w.Load(zeros + offset), v);
            EXPECT_EQ(w.Load(ones + offset), v);
        }
    }
}

TEST(ByteOrder, RunTimeByteCounts) {
    std::mt19937_64 random(11);
    for (int n = 0; n <= 8; ++n) {
        for (int offset = 0; offset < 8; ++offset) {
            const uint64_t v = n == 0 ? 0 : Low(random(), n);
            uint8_t buffer[24];
            std::memset(buffer, 0x5A, sizeof(buffer));
            // Sets every bit above the low n bytes, which the store has to ignore. At n = 8 there
            // are none, and the shift by 64 is avoided. At n = 0 the value is all ones and still
            // nothing may be written.
            StoreLeN(buffer + offset, v | (n < 8 ? ~uint64_t(0) << (8 * n) : 0), n);
            uint8_t want[8];
            Expected(v, n, false, want);
            ASSERT_EQ(std::memcmp(buffer + offset, want, size_t(n)), 0) << n;
            ASSERT_EQ(buffer[offset + n], 0x5A) << "a store of " << n << " bytes wrote past them";
            ASSERT_EQ(LoadLeN(buffer + offset, n), v) << n;
            // Overwrites the same place with the big-endian bytes, which the loads below read in
            // both orders.
            Expected(v, n, true, buffer + offset);
            ASSERT_EQ(LoadBeN(buffer + offset, n), v) << n;
            // The 32-bit forms are tried only where the value fits. Zero is left out because the
            // shift below would be by 64.
            if (n >= 1 && n <= 4) {
                // Swapping all 8 bytes leaves the wanted ones at the top, and the shift brings
                // them down. For n = 2 and v = 0x0182 the swap gives 0x8201000000000000, and
                // shifting by 48 gives 0x8201, which is what a little-endian load of the bytes 01
                // 82 returns.
                const uint32_t reversed = uint32_t(ByteSwap64(v) >> (64 - 8 * n));
                ASSERT_EQ(LoadBeN<uint32_t>(buffer + offset, n), uint32_t(v)) << n;
                ASSERT_EQ(LoadLeN<uint32_t>(buffer + offset, n), reversed) << n;
            }
        }
    }
}

}  // namespace
