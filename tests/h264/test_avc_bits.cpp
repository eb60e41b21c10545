// Exp-Golomb reads, NAL-unit extraction, emulation prevention and the stop bit. Buffers are
// exactly the size of their data, so a read past a unit shows under the address sanitizer.
#include <algorithm>
#include <memory>
#include <vector>

#include "h264/avc_bits.h"
#include "h264/avc_decoder.h"
#include "h264/avc_slice_context.h"
#include "tests/h264/avc_bit_writer.h"
#include "tests/h264/avc_test_support.h"

namespace {

// An exact-size heap copy of the bytes.
std::unique_ptr<uint8_t[]> Exact(const std::vector<uint8_t>& bytes) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return copy;
}

TEST(AvcExpGolomb, ShortAndLongReadsMatchTheWrittenCodes) {
    const uint64_t values[] = {0, 1, 2, 3, 6, 7, 100, 4094, 4095, 4096 + 4095 - 1, 8190,
                               8191, 65535, 1u << 20, (1ull << 31) - 1, 0xFFFFFFFEull};
    AvcBitWriter w;
    for (uint64_t v : values)
        w.Ue(v);
    for (uint64_t v : values)
        w.Ue(v);
    std::vector<uint8_t> bytes = w.Bytes;
    auto data = Exact(bytes);
    BitReader br;
    BitReaderOpen(&br, data.get(), bytes.size());
    // The short read covers codes of up to 12 leading zeros (codeNum 8190).
    for (uint64_t v : values) {
        uint32_t got = v <= 8190 ? BitReaderReadUe(&br) : BitReaderReadUeLong(&br);
        EXPECT_EQ(got, uint32_t(v)) << "short/long pass, codeNum " << v;
    }
    for (uint64_t v : values)
        EXPECT_EQ(BitReaderReadUeLong(&br), uint32_t(v)) << "long pass, codeNum " << v;
}

TEST(AvcExpGolomb, ShortReadHandlesTwelveLeadingZerosButNotThirteen) {
    AvcBitWriter w;
    w.Ue(4095 + 0xABC); // 12 leading zeros, 25 bits
    w.Ue(8191);         // 13 leading zeros
    w.Ue(8191);
    auto data = Exact(w.Bytes);
    BitReader br;
    BitReaderOpen(&br, data.get(), w.Bytes.size());
    EXPECT_EQ(BitReaderReadUe(&br), 4095u + 0xABC);
    BitReader copy = br;
    EXPECT_NE(BitReaderReadUe(&copy), 8191u);
    EXPECT_EQ(BitReaderReadUeLong(&br), 8191u);
    EXPECT_EQ(BitReaderReadUeLong(&br), 8191u);
}

TEST(AvcExpGolomb, SignedCodesMapAlternately) {
    struct Case {
        uint64_t CodeNum;
        int32_t Value;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, -1}, {3, 2}, {4, -2}, {8189, 4095}, {8190, -4095},
                          {0xFFFFFFFDull, 0x7FFFFFFF}, {0xFFFFFFFEull, -0x7FFFFFFF}};
    AvcBitWriter w;
    for (const Case& c : cases)
        w.Ue(c.CodeNum);
    auto data = Exact(w.Bytes);
    BitReader br;
    BitReaderOpen(&br, data.get(), w.Bytes.size());
    for (const Case& c : cases) {
        if (c.CodeNum <= 8190) {
            BitReader copy = br;
            EXPECT_EQ(BitReaderReadSe(&copy), c.Value) << "short, codeNum " << c.CodeNum;
        }
        EXPECT_EQ(BitReaderReadSeLong(&br), c.Value) << "codeNum " << c.CodeNum;
    }
}

// Past the end every read sees zeros: an all-zero long code stops at 31 zeros and the reader
// never loads a byte beyond the data.
TEST(AvcExpGolomb, ReadsPastTheEndSeeZerosAndTouchNothing) {
    auto data = Exact({0x00, 0x00});
    BitReader br;
    BitReaderOpen(&br, data.get(), 2);
    EXPECT_EQ(BitReaderReadUeLong(&br), 0xFFFFFFFFu); // 31 zeros and no 1: the largest value
    for (int i = 0; i < 8; i++)
        BitReaderReadUe(&br);
    EXPECT_EQ(BitReaderReadBits(&br, 25), 0u);
}

class AvcNal : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(AvcInit(&Decoder, 0, Heap.Allocator(), 0), 0); }
    void TearDown() override {
        AvcDone(&Decoder);
        EXPECT_EQ(Heap.Live(), 0);
    }

    // A slice context over the bytes with the given framing and flags.
    AvcSliceContext* Open(const uint8_t* data, int length, int nal_length_size, uint32_t flags) {
        AvcSliceContext* slice = Decoder.FreeSliceContexts;
        slice->InputPtr = data;
        slice->InputLeft = length;
        slice->NalLengthSize = nal_length_size;
        slice->Flags = flags;
        return slice;
    }

    // The header bytes and payloads of every unit.
    std::vector<std::vector<uint8_t>> Units(AvcSliceContext* slice) {
        std::vector<std::vector<uint8_t>> units;
        for (int header; (header = AvcNextNal(slice)) >= 0;) {
            std::vector<uint8_t> unit = {uint8_t(header)};
            unit.insert(unit.end(), slice->NalStart, slice->Reader.End - 4);
            units.push_back(unit);
        }
        return units;
    }

    AvcTestHeap Heap;
    AvcDecoder Decoder{};
};

TEST_F(AvcNal, AnnexBUnitsEndAtTheNextStartCodeAndShortUnitsAreSkipped) {
    // A three-byte and a four-byte start code, a one-byte unit, a unit at the very end.
    std::vector<uint8_t> bytes = {0xFF, 0, 0, 1, 0x67, 0x11, 0x22, 0, 0, 0, 1, 0x68, 0x33,
                                  0, 0, 1, 0x06, 0, 0, 1, 0x65, 0x88, 0x80};
    auto data = Exact(bytes);
    AvcSliceContext* slice = Open(data.get(), int(bytes.size()), 0, AVCDEC_IN_PLACE);
    std::vector<std::vector<uint8_t>> expected = {
        {0x67, 0x11, 0x22, 0}, // the zero of the four-byte start code stays with the unit
        {0x68, 0x33},
        {0x65, 0x88, 0x80}};
    EXPECT_EQ(Units(slice), expected);
}

TEST_F(AvcNal, LengthPrefixesOfOneToFourBytes) {
    for (int n = 1; n <= 4; n++) {
        std::vector<uint8_t> bytes;
        for (std::vector<uint8_t> unit : std::vector<std::vector<uint8_t>>{{0x67, 1, 2}, {0x41}, {0x68, 0xCE}}) {
            for (int i = n - 1; i >= 0; i--)
                bytes.push_back(uint8_t(unit.size() >> (8 * i)));
            AvcAppend(&bytes, unit);
        }
        // A prefix larger than what is left ends the list silently.
        for (int i = 0; i < n - 1; i++)
            bytes.push_back(0);
        bytes.push_back(9);
        bytes.push_back(0x41);
        auto data = Exact(bytes);
        AvcSliceContext* slice = Open(data.get(), int(bytes.size()), n, AVCDEC_IN_PLACE);
        std::vector<std::vector<uint8_t>> expected = {{0x67, 1, 2}, {0x68, 0xCE}};
        EXPECT_EQ(Units(slice), expected) << n << "-byte prefixes";
    }
}

TEST(AvcEscapes, FoundAndRemoved) {
    struct Case {
        std::vector<uint8_t> In, Out;
        int HasEscapes;
    };
    const Case cases[] = {
        {{0, 0, 3, 0, 0, 3}, {0, 0, 0, 0}, 1},
        {{0x11, 0, 0, 3}, {0x11, 0, 0}, 1},
        {{0, 0, 3, 1, 0, 0, 3, 3}, {0, 0, 1, 0, 0, 3}, 1},
        {{0, 3, 0, 3}, {0, 3, 0, 3}, 0},
        {{0, 0}, {0, 0}, 0},
        {{0, 0, 0, 3}, {0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AvcHasEscapes(c.In.data(), int(c.In.size())), c.HasEscapes);
        std::vector<uint8_t> copy(c.In.size());
        copy.resize(size_t(AvcUnescape(c.In.data(), copy.data(), int(c.In.size()))));
        EXPECT_EQ(copy, c.Out);
        std::vector<uint8_t> in_place = c.In;
        in_place.resize(size_t(AvcUnescape(in_place.data(), in_place.data(), int(in_place.size()))));
        EXPECT_EQ(in_place, c.Out);
    }
}

// Byte-at-a-time forms of the start-code search and of the escape removal, to hold the
// decoder's skipping searches against.
const uint8_t* PlainStartCode(const uint8_t* from, const uint8_t* end) {
    for (const uint8_t* p = from; end - p >= 3; p++) {
        if (p[0] == 0 && p[1] == 0 && p[2] == 1)
            return p;
    }
    return end;
}

std::vector<uint8_t> PlainUnescape(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t b : in) {
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

// Random bytes rich in zeros, ones and threes (runs of zeros, start codes, escapes next to each
// other and at either end), in exact-size buffers.
TEST(AvcEscapes, SearchesAgreeWithByteByByteScans) {
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    const uint8_t alphabet[] = {0, 0, 0, 0, 1, 3, 3, 2, 0x80, 0xFF};
    for (int round = 0; round < 3000; round++) {
        std::vector<uint8_t> bytes(next() % 40);
        for (uint8_t& b : bytes)
            b = alphabet[next() % sizeof alphabet];
        auto data = Exact(bytes);
        const int n = int(bytes.size());
        for (int from = 0; from <= n; from++) {
            ASSERT_EQ(AvcFindStartCode(data.get() + from, data.get() + n),
                      PlainStartCode(data.get() + from, data.get() + n))
                << "round " << round << " from " << from;
        }
        const std::vector<uint8_t> want = PlainUnescape(bytes);
        EXPECT_EQ(AvcHasEscapes(data.get(), n), want.size() != bytes.size() ? 1 : 0) << "round " << round;
        std::vector<uint8_t> copy(bytes.size());
        copy.resize(size_t(AvcUnescape(data.get(), copy.data(), n)));
        EXPECT_EQ(copy, want) << "round " << round;
        AvcUnescape(data.get(), data.get(), n);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), data.get())) << "round " << round;
    }
}

// The same unit read where it lies (no escapes), unescaped in place, or copied into the
// slice's buffer; the copy is the only way that does not write the caller's bytes.
TEST_F(AvcNal, EscapesAreReadInPlaceRemovedInPlaceOrCopied) {
    std::vector<uint8_t> plain = {0, 0, 1, 0x67, 0x42, 0x80};
    std::vector<uint8_t> escaped = {0, 0, 1, 0x67, 0x42, 0, 0, 3, 1, 0x80};
    struct Case {
        const std::vector<uint8_t>* Bytes;
        uint32_t Flags;
        bool InPlace;
        bool Writes;
    };
    const Case cases[] = {
        {&plain, AVCDEC_IN_PLACE, true, false},
        {&plain, 0, false, false},
        {&escaped, AVCDEC_IN_PLACE, false, false},
        {&escaped, AVCDEC_IN_PLACE | AVCDEC_WRITABLE, true, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = *c.Bytes;
        AvcSliceContext* slice = Open(bytes.data(), int(bytes.size()), 0, c.Flags);
        ASSERT_EQ(AvcNextNal(slice), 0x67);
        std::vector<uint8_t> payload(slice->NalStart, slice->Reader.End - 4);
        EXPECT_EQ(payload[0], 0x42);
        bool in_place = slice->NalStart == bytes.data() + 4;
        EXPECT_EQ(in_place, c.InPlace) << "flags " << c.Flags;
        EXPECT_EQ(bytes != *c.Bytes, c.Writes) << "flags " << c.Flags;
        if (c.Bytes == &escaped) {
            std::vector<uint8_t> expected = {0x42, 0, 0, 1, 0x80};
            EXPECT_EQ(payload, expected);
        }
    }
}

TEST_F(AvcNal, CopyBufferGrowsInStepsAndAFailedGrowthSkipsTheUnit) {
    AvcNalBuffer buffer{};
    EXPECT_EQ(AvcEnsureNalBuffer(&Decoder, &buffer, 10), 1);
    EXPECT_EQ(buffer.Cap, 4096);
    uint8_t* first = buffer.Buf;
    EXPECT_EQ(AvcEnsureNalBuffer(&Decoder, &buffer, 4096), 1);
    EXPECT_EQ(buffer.Buf, first);
    EXPECT_EQ(AvcEnsureNalBuffer(&Decoder, &buffer, 3841), 1);
    EXPECT_EQ(AvcEnsureNalBuffer(&Decoder, &buffer, 4097), 1);
    EXPECT_EQ(buffer.Cap, 8192);
    Heap.FailAfter(0);
    EXPECT_EQ(AvcEnsureNalBuffer(&Decoder, &buffer, 9000), 0);
    EXPECT_EQ(buffer.Cap, 8192);
    Decoder.Allocator->Free(Decoder.Allocator, buffer.Buf);
    Heap.FailAfter(-1);

    // A unit that needs the copy is skipped when the buffer cannot grow; the next one is read.
    std::vector<uint8_t> bytes = {0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE};
    AvcSliceContext* slice = Open(bytes.data(), int(bytes.size()), 0, 0);
    Heap.FailAfter(0);
    EXPECT_EQ(AvcNextNal(slice), -1);
    Heap.FailAfter(-1);
    slice = Open(bytes.data(), int(bytes.size()), 0, 0);
    EXPECT_EQ(AvcNextNal(slice), 0x67);
}

TEST_F(AvcNal, StopBitPositions) {
    struct Case {
        std::vector<uint8_t> Payload;
        int StopBit; // payload bits before the stop bit
    };
    const Case cases[] = {
        {{0x80}, 0},
        {{0x40}, 1},
        {{0x12, 0x01}, 15},
        {{0x12, 0x30, 0, 0, 0}, 11},
        {{0x00}, 0},
        {{0x00, 0x00, 0x00}, 0},
    };
    for (const Case& c : cases) {
        // One length-prefixed unit, so that trailing zero bytes belong to it.
        std::vector<uint8_t> framed = {uint8_t(c.Payload.size() + 1), 0x06};
        AvcAppend(&framed, c.Payload);
        auto framed_data = Exact(framed);
        AvcSliceContext* slice = Open(framed_data.get(), int(framed.size()), 1, AVCDEC_IN_PLACE);
        ASSERT_EQ(AvcNextNal(slice), 0x06);
        EXPECT_EQ(slice->RbspStopBit, 32 + c.StopBit);
        EXPECT_EQ(AvcBitPos(slice), 32);
        EXPECT_EQ(AvcMoreRbspData(slice), c.StopBit > 0);
        BitReaderReadBits(&slice->Reader, c.StopBit);
        EXPECT_FALSE(AvcMoreRbspData(slice));
    }
}

} // namespace
