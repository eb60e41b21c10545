// The BitReader against a bit-at-a-time reader over random buffers and operation sequences,
// its edges, the bounded refill and the start-code scan; the word-wide window over it.
#include <algorithm>
#include <random>
#include <vector>

#include "engine/bit_reader.h"

namespace {

// Reads bit by bit from the data; every bit beyond it is 0.
struct BitReaderModel {
    // Not owned: the buffer the test builds must outlive the model.
    const uint8_t* Data;
    size_t Length;
    // Position in bits from the start of the data. It may run past Length * 8, because the reader
    // under test also keeps moving after its data ends.
    uint64_t Bit = 0;

    // Collects n bits, highest first, without moving. n may be 0, which gives 0, and at most 32,
    // the width of the result.
    uint32_t Peek(int n) const {
        uint32_t value = 0;
        for (int i = 0; i < n; i++) {
            uint64_t bit = Bit + i;
            // Bit 0 is the top bit of byte 0: bit 10 lies in byte 1 and is shifted down by 7 - 2 =
            // 5. The length test comes first, so a position past the end never touches Data.
            uint32_t b = bit / 8 < Length ? (Data[bit / 8] >> (7 - bit % 8)) & 1 : 0;
            value = (value << 1) | b;
        }
        return value;
    }
    uint32_t Read(int n) {
        uint32_t value = Peek(n);
        Bit += n;
        return value;
    }
    void SkipBytes(size_t n) {
        // The reader stops a byte skip at its end mark, 4 bytes past the data.
        uint64_t byte = Bit / 8;
        // A position already at or past the mark is left alone, not pulled back. With Length 10
        // and Bit 75 (byte 9, bit 3), a skip of 19 gives min(28, 14) = 14.
        uint64_t last = Length + 4;
        if (byte < last)
            byte = std::min<uint64_t>(byte + n, last);
        // A byte skip keeps the offset within the byte, so the case above ends at 14 * 8 + 3 =
        // 115.
        Bit = byte * 8 + Bit % 8;
    }
};

// Bytes after the data that a reader must never deliver.
constexpr uint8_t BIT_READER_GUARD = 0xA5;
// The guard is not zero, so a reader that takes bytes from it differs from the model, which gives
// zeros there.
constexpr size_t BIT_READER_GUARD_BYTES = 64;

// The result is longer than the data by the guard, so callers must open their reader with length
// and not with the vector's size. The generator is passed by pointer so that the test's own
// sequence moves on.
std::vector<uint8_t> BitReaderBuffer(std::mt19937* rng, size_t length) {
    std::vector<uint8_t> buffer(length + BIT_READER_GUARD_BYTES, BIT_READER_GUARD);
    for (size_t i = 0; i < length; i++)
        buffer[i] = static_cast<uint8_t>((*rng)());
    return buffer;
}

TEST(BitReader, MatchesABitAtATimeReaderOnRandomOperations) {
    // A fixed seed makes each run the same, so the round and step in a failure's trace are enough
    // to find it again.
    std::mt19937 rng(20261215);
    for (int round = 0; round < 400; round++) {
        // 0 to 47 bytes, the empty buffer included.
        size_t length = rng() % 48;
        std::vector<uint8_t> buffer = BitReaderBuffer(&rng, length);
        BitReader br;
        BitReaderOpen(&br, buffer.data(), length);
        BitReaderModel model{buffer.data(), length};
        // Going up to 12 bytes past the data exercises the zeros after the end while keeping the
        // position bounded.
        for (int step = 0; step < 60 && model.Bit < (length + 12) * 8; step++) {
            SCOPED_TRACE(testing::Message() << "round " << round << " step " << step << " bit "
                                            << model.Bit << " of " << length * 8);
            // Each step starts with a refill, since the operation before it may have left Pos
            // beyond the cache. The checks on Pos, the end and the byte position below describe
            // the state after a refill.
            BitReaderRefill(&br);
            ASSERT_GE(br.Pos, 0);
            ASSERT_LE(br.Pos, 7);
            ASSERT_EQ(BitReaderAtEnd(&br), model.Bit >= length * 8);
            // The byte position is rounded up: at bit 9 it is byte 2, at bit 8 it is byte 1.
            ASSERT_EQ(BitReaderBytePos(&br), buffer.data() + (model.Bit + 7) / 8);
            switch (rng() % 7) {
            case 0: {  // one peek as wide as the cache allows, also signed and as a flag
                // The cache has 32 bits, of which Pos are used up: Pos 0 allows widths from 1 to
                // 32, Pos 7 only 1 to 25.
                int n = 1 + static_cast<int>(rng() % (32 - br.Pos));
                uint32_t expected = model.Peek(n);
                ASSERT_EQ(BitReaderPeek(&br, n), expected) << n;
                // Moves the value's top bit to bit 31 and shifts back with the sign. For n = 3,
                // binary 101 becomes 0xA0000000 and then -3.
                int32_t signed_expected = static_cast<int32_t>(expected << (32 - n)) >> (32 - n);
                ASSERT_EQ(BitReaderPeekSigned(&br, n), signed_expected) << n;
                ASSERT_EQ(BitReaderPeekFlag(&br), model.Peek(1) == 1);
                break;
            }
            case 1: {  // a group of reads of up to 25 bits after one refill
                // 25 is 32 - 7, what a refill guarantees for the worst Pos, so the reads in this
                // group need no further refill.
                int left = 25;
                while (left > 0) {
                    int n = 1 + static_cast<int>(rng() % left);
                    ASSERT_EQ(BitReaderRead(&br, n), model.Read(n)) << n;
                    left -= n;
                }
                break;
            }
            case 2: {  // a skip of any length, walked by the next refill
                int n = static_cast<int>(rng() % 100);
                BitReaderSkip(&br, n);
                model.Bit += n;
                break;
            }
            case 3:
                BitReaderAlign(&br);
                // Rounds up to a whole byte: 13 becomes 16, and 16 stays.
                model.Bit = (model.Bit + 7) & ~uint64_t{7};
                break;
            case 4: {
                size_t n = rng() % 20;
                BitReaderSkipBytes(&br, n);
                model.SkipBytes(n);
                break;
            }
            default: {
                int n = 1 + static_cast<int>(rng() % 25);
                ASSERT_EQ(BitReaderReadBits(&br, n), model.Read(n)) << n;
                break;
            }
            }
        }
    }
}

// The window over random buffers (shorter and longer than its word, so both refills run):
// opened at a reader's position, read in groups as wide as a refill guarantees, moved, and
// handed back to the reader, against the bit-at-a-time reader; it never delivers the guard.
TEST(BitWindow, MatchesABitAtATimeReaderAndHandsItsPositionBack) {
    std::mt19937 rng(20261216);
    for (int round = 0; round < 400; round++) {
        const size_t length = rng() % 80;
        std::vector<uint8_t> buffer = BitReaderBuffer(&rng, length);
        const int dataBits = int(length * 8);
        BitReader br;
        BitReaderOpen(&br, buffer.data(), length);
        BitReaderModel model{buffer.data(), length};
        // Starts reach up to 39 bits past the data. The 40 also keeps the modulus above zero for
        // an empty buffer.
        const int start = int(rng() % (length * 8 + 40));
        // No refill follows the skip, so the window must open correctly on a reader whose skip is
        // still pending.
        BitReaderSkip(&br, start);
        model.Bit = uint64_t(start);
        BitWindow w;
        BitWindowOpen(&w, &br);
        for (int step = 0; step < 40; step++) {
            SCOPED_TRACE(testing::Message() << "round " << round << " step " << step << " bit "
                                            << model.Bit << " of " << dataBits);
            BitWindowRefill(&w);
            // The window counts bits from the end of the data: in 80 bits of data, bit 30 is
            // position -50 and the end is 0. Seek below takes the same unit.
            ASSERT_EQ(BitWindowPosition(&w), int(model.Bit) - dataBits);
            ASSERT_EQ(BitWindowAtEnd(&w), model.Bit >= uint64_t(dataBits));
            if (rng() % 6 == 0) {
                const int to = int(rng() % (length * 8 + 40));
                BitWindowSeek(&w, to - dataBits);
                model.Bit = uint64_t(to);
                // Nothing is read right after a seek; the next step refills first and then checks
                // the new position.
                continue;
            }
            ASSERT_EQ(BitWindowPeek(&w, 1), model.Peek(1));
            // Uses up the whole guarantee of one refill. The peek above does not move, so it takes
            // nothing from it.
            int left = BIT_WINDOW_MIN_BITS;
            while (left > 0) {
                // A single read is held to 32 bits, the width of the model's value.
                const int n = 1 + int(rng() % std::min(left, 32));
                ASSERT_EQ(BitWindowRead(&w, n), model.Read(n)) << n;
                left -= n;
            }
        }
        // The checks that follow do not refill the reader, so the store itself must leave its end
        // test and byte position right.
        BitWindowStore(&w, &br);
        ASSERT_EQ(BitReaderAtEnd(&br), model.Bit >= uint64_t(dataBits));
        ASSERT_EQ(BitReaderBytePos(&br), buffer.data() + (model.Bit + 7) / 8);
        // 96 bits in a row, more than the 32-bit cache holds, show that BitReaderReadBits refills
        // for itself and that the reader goes on where the window stopped.
        for (int k = 0; k < 4; k++)
            ASSERT_EQ(BitReaderReadBits(&br, 24), model.Read(24)) << "reader after the window, read " << k;
    }
}

TEST(BitReader, EmptyBufferHasNoDataAfterTheFirstRefill) {
    // The bytes are not zero but the length passed is 0, so any byte taken from the array would
    // show in the peek.
    uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    BitReader br;
    BitReaderOpen(&br, buffer, 0);
    // The end shows only once a refill has moved Ptr 4 bytes on, which for an empty buffer is
    // exactly the end mark.
    EXPECT_FALSE(BitReaderAtEnd(&br));
    BitReaderRefill(&br);
    EXPECT_EQ(br.Ptr, br.End);
    EXPECT_TRUE(BitReaderAtEnd(&br));
    EXPECT_EQ(BitReaderPeek(&br, 32), 0u);
}

// A width taken from the stream may be 0 (an H.264 delay length, say): nothing is read and the
// position stays, wherever the reader stands.
TEST(BitReader, ReadOfZeroBitsIsZeroAndDoesNotMove) {
    // All ones, so a single bit read by mistake would make the result nonzero.
    const uint8_t buffer[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int before : {0, 1, 7, 8, 13}) {
        BitReader br;
        BitReaderOpen(&br, buffer, sizeof buffer);
        BitReaderReadBits(&br, before % 25);
        const uint8_t* ptr = br.Ptr;
        int pos = br.Pos;
        EXPECT_EQ(BitReaderReadBits(&br, 0), 0u) << "after " << before << " bits";
        // Ptr and Pos are compared together because a refill may turn 8 bits of Pos into one byte
        // of Ptr without moving the position.
        EXPECT_EQ(int(br.Ptr - ptr) * 8 + br.Pos, pos) << "after " << before << " bits";
    }
}

TEST(BitReader, FullPeekAtPosZeroIsTheNextFourBytesBigEndian) {
    const uint8_t buffer[] = {0x00, 0x00, 0x01, 0xB6, 0x9C};
    BitReader br;
    BitReaderOpen(&br, buffer, sizeof(buffer));
    BitReaderRefill(&br);
    ASSERT_EQ(br.Pos, 0);
    EXPECT_EQ(BitReaderPeek(&br, 32), 0x000001B6u);
    // One byte on, the cache must hold bytes 1 to 4: the first zero leaves at the top and 0x9C
    // enters at the bottom.
    BitReaderSkip(&br, 8);
    BitReaderRefill(&br);
    EXPECT_EQ(BitReaderPeek(&br, 32), 0x0001B69Cu);
}

TEST(BitReader, PosOf32PlusEightKSkipsKBytesToBitZero) {
    const uint8_t buffer[] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
    for (int k : {0, 1, 3, 7}) {
        BitReader br;
        BitReaderOpen(&br, buffer, sizeof(buffer));
        // Sets the state directly. For k = 3, Pos is 56: the refill takes in seven bytes, of which
        // the last four stay in the cache, and Pos comes down to 0.
        br.Pos = 32 + 8 * k;
        BitReaderRefill(&br);
        EXPECT_EQ(br.Pos, 0) << k;
        EXPECT_EQ(BitReaderPeek(&br, 8), buffer[k]) << k;
        EXPECT_EQ(BitReaderBytePos(&br), buffer + k) << k;
    }
}

TEST(BitReader, PeekAfterARefillThatLeftPosSevenHas25ValidBits) {
    const uint8_t buffer[] = {0x81, 0xFF, 0x00, 0xAA, 0x55, 0x3C};
    BitReader br;
    BitReaderOpen(&br, buffer, sizeof(buffer));
    // The skip comes on top of the 32 bits a newly opened reader still has to load: 32 + 15 = 47,
    // and five bytes later Pos is 7.
    BitReaderSkip(&br, 15);
    BitReaderRefill(&br);
    ASSERT_EQ(br.Pos, 7);
    BitReaderModel model{buffer, sizeof(buffer), 15};
    EXPECT_EQ(BitReaderPeek(&br, 25), model.Peek(25));
}

TEST(BitReader, RefillShiftsInZerosPastTheDataButStillAdvances) {
    const uint8_t buffer[] = {0xAB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    BitReader br;
    // Only the first byte counts as data. The 0xFF bytes after it would show as ones if the refill
    // read them.
    BitReaderOpen(&br, buffer, 1);
    BitReaderRefill(&br);
    EXPECT_EQ(BitReaderPeek(&br, 32), 0xAB000000u);
    EXPECT_EQ(br.Ptr, buffer + 4);
    // 36 bits are four bytes and 4 bits, so Ptr goes from buffer + 4 to buffer + 8, past the end
    // mark at buffer + 5.
    BitReaderSkip(&br, 36);
    BitReaderRefill(&br);
    EXPECT_EQ(br.Cache, 0u);
    EXPECT_EQ(br.Ptr, buffer + 8);
    EXPECT_TRUE(BitReaderAtEnd(&br));
}

// The word-wise refill, for every skip (up to 57 bits) from every position of a buffer, its end
// included: the same cache, position and pointer as the byte-wise refill, and never a byte past
// the data (the buffer is exact-size, so ASan sees any).
TEST(BitReader, WordRefillEqualsByteRefill) {
    for (size_t length : {size_t(1), size_t(3), size_t(4), size_t(5), size_t(9), size_t(24)}) {
        std::vector<uint8_t> data(length);
        for (size_t i = 0; i < length; ++i)
            data[i] = uint8_t(0x9D * (i + 1) ^ 0x5A);
        // Starting positions run to 7 bits past the end of the data.
        for (int first = 0; first < int(8 * length) + 8; ++first) {
            for (int skip : {0, 1, 7, 8, 9, 15, 16, 23, 24, 25, 31, 32, 40, 57}) {
                BitReader bytes, words;
                BitReaderOpen(&bytes, data.data(), data.size());
                BitReaderRefill(&bytes);
                // Steps of at most 24 bits keep Pos within the cache before each refill: 7 + 24 =
                // 31.
                for (int left = first; left > 0; left -= 24) {
                    BitReaderSkip(&bytes, left < 24 ? left : 24);
                    BitReaderRefill(&bytes);
                }
                // Copying the state gives both readers the same start, so a difference can come
                // only from the last skip and its refill.
                words = bytes;
                BitReaderSkip(&bytes, skip);
                BitReaderSkip(&words, skip);
                BitReaderRefill(&bytes);
                BitReaderRefillWord(&words);
                ASSERT_EQ(words.Cache, bytes.Cache) << length << " " << first << " " << skip;
                ASSERT_EQ(words.Pos, bytes.Pos) << length << " " << first << " " << skip;
                ASSERT_EQ(words.Ptr, bytes.Ptr) << length << " " << first << " " << skip;
            }
        }
    }
}

TEST(BitReader, LongByteSkipsStopAtTheEndMark) {
    std::vector<uint8_t> buffer(100000, 0x77);
    buffer[70000] = 0x12;
    BitReader br;
    BitReaderOpen(&br, buffer.data(), buffer.size());
    BitReaderRefill(&br);
    // Leaves the reader in the middle of a byte, to show that the long byte skip keeps that
    // offset.
    BitReaderSkip(&br, 4);
    BitReaderSkipBytes(&br, 70000);
    BitReaderRefill(&br);
    EXPECT_EQ(BitReaderBytePos(&br), buffer.data() + 70001);
    // The low half of 0x12 and the high half of the next byte, 0x77, give 0x27.
    EXPECT_EQ(BitReaderPeek(&br, 8), 0x27u);
    // Added to a pointer this count would wrap round, so the skip has to be limited by what is
    // left before the end mark.
    BitReaderSkipBytes(&br, SIZE_MAX);
    EXPECT_EQ(br.Ptr, br.End);
    BitReaderRefill(&br);
    EXPECT_TRUE(BitReaderAtEnd(&br));
    EXPECT_EQ(BitReaderPeek(&br, 25), 0u);
}

TEST(BitReader, StartCodeScanFindsAlignedCodesAndStopsAtTheEnd) {
    // The filler has no zero bytes, so nothing but the code at byte 13 looks like the beginning of
    // one.
    std::vector<uint8_t> buffer(40, 0xE1);
    const uint8_t code[] = {0x00, 0x00, 0x01, 0xB3};
    std::copy(std::begin(code), std::end(code), buffer.begin() + 13);
    // The test gets the whole 32-bit word, so prefix and code byte are matched together.
    auto is_sequence_header = [](uint32_t word) { return word == 0x000001B3u; };
    BitReader br;
    BitReaderOpen(&br, buffer.data(), buffer.size());
    BitReaderRefill(&br);
    // Starts inside byte 2, so the scan must come to a byte boundary before it compares words.
    BitReaderSkip(&br, 19);
    ASSERT_TRUE(BitReaderScanStartCode(&br, is_sequence_header));
    EXPECT_EQ(BitReaderBytePos(&br), buffer.data() + 13);
    // The reader is left on the code, not behind it.
    EXPECT_EQ(BitReaderPeek(&br, 32), 0x000001B3u);
    // Without this step the second scan would find the same code again.
    BitReaderSkip(&br, 8);
    EXPECT_FALSE(BitReaderScanStartCode(&br, is_sequence_header));
    EXPECT_TRUE(BitReaderAtEnd(&br));
}

}  // namespace
