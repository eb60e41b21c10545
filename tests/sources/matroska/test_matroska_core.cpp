// The Matroska parser's core: EBML readers, the message formatter, growable arrays and the
// frame pool, driven on a bare context over memory.
#include <gtest/gtest.h>

#include <string>

#include "sources/matroska/matroska_internal.h"
#include "tests/sources/matroska/matroska_test_support.h"

namespace mkvtest {
namespace {

// A zeroed context reading the given bytes, as the open makes one.
struct MkvCoreContext {
    // The parser keeps a pointer to this member, and the destructor still frees through it, so it
    // has to outlive every use of the parser.
    TestIo io;
    MatroskaParser parser{};
    // The parser points into this same object, so a context must stay where it was built; a copy
    // would still read and allocate through the first one's io.
    explicit MkvCoreContext(Bytes bytes) : io(std::move(bytes)) { parser.Io = &io; }
    // No close function runs here, so the blocks the tests leave in the parser go back by hand.
    // Each chunk is freed before the array that holds its address.
    ~MkvCoreContext() {
        MatroskaArrayFree(&parser, &parser.Cues);
        for (uint32_t i = 0; i < parser.FrameChunks.Count; ++i)
            io.Free(&io, parser.FrameChunks.Items[i]);
        MatroskaArrayFree(&parser, &parser.FrameChunks);
    }
    // The zeroed parser starts with an empty text, which is why the rows that succeed can expect
    // "".
    std::string Error() const { return parser.ErrorText; }
};

// An ID keeps its length marker, so 42 86 reads as 0x4286 and not as 0x286. Running out of data
// before the first byte is a success with the ID -1, while running out inside an ID is a failure:
// 1A announces four bytes and only two are there. 05 has its first set bit too low for an ID of at
// most four bytes.
TEST(MatroskaCore, ReadsIdsOfEveryLengthAndRefusesBadFirstBytes) {
    struct Case {
        Bytes in;
        int status;
        int32_t id;
        const char* error;
    } cases[] = {
        {{0x80}, 0, 0x80, ""},
        {{0xA3}, 0, 0xA3, ""},
        {{0x42, 0x86}, 0, 0x4286, ""},
        {{0x2A, 0xD7, 0xB1}, 0, 0x2AD7B1, ""},
        {{0x1A, 0x45, 0xDF, 0xA3}, 0, 0x1A45DFA3, ""},
        {{}, 0, -1, ""},
        {{0x05}, MATROSKA_FAILED, 0, "Invalid first byte of EBML ID: 05"},
        {{0x1A, 0x45}, MATROSKA_FAILED, 0, "Got EOF while reading EBML ID"},
    };
    for (const Case& c : cases) {
        MkvCoreContext ctx(c.in);
        int32_t id = 0;
        EXPECT_EQ(EbmlReadId(&ctx.parser, &id), c.status);
        if (c.status == 0) {
            EXPECT_EQ(id, c.id);
        }
        EXPECT_EQ(ctx.Error(), c.error);
    }
}

// Here the marker bit is dropped, and the length counts the bytes after the first: 40 02 gives the
// value 2 and the length 1. A size is unknown when all its value bits are set, seven for each
// byte. That is why the check needs the length too: 127 is unknown when read from FF, but an
// ordinary size when read from 40 7F.
TEST(MatroskaCore, ReadsVariableIntegersAndRecognisesTheUnknownSize) {
    struct Case {
        Bytes in;
        uint64_t value;
        int length;
        bool unknown;
    } cases[] = {
        {{0x81}, 1, 0, false},
        {{0x40, 0x02}, 2, 1, false},
        {{0xFF}, 127, 0, true},
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFFFFFFFull, 7, true},
        {{0x7F, 0xFF}, 0x3FFF, 1, true},
        {{0x40, 0x7F}, 0x7F, 1, false},
    };
    for (const Case& c : cases) {
        MkvCoreContext ctx(c.in);
        uint64_t value = 0;
        int length = -1;
        ASSERT_EQ(EbmlReadVInt(&ctx.parser, &value, &length), 0);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(EbmlIsUnknownSize(value, length), c.unknown);
    }
    // A zero first byte has no marker to tell the length. The length pointer may be null when the
    // caller has no use for it.
    MkvCoreContext zero(Bytes{0x00});
    uint64_t value;
    EXPECT_EQ(EbmlReadVInt(&zero.parser, &value, nullptr), MATROSKA_FAILED);
    EXPECT_EQ(zero.Error(), "Invalid first byte of EBML integer: 0");
    // 20 announces three bytes, so one is missing.
    MkvCoreContext cut(Bytes{0x20, 0x01});
    EXPECT_EQ(EbmlReadVInt(&cut.parser, &value, nullptr), MATROSKA_FAILED);
    EXPECT_EQ(cut.Error(), "Got EOF while reading EBML unsigned integer");
    // FF is a valid integer for EbmlReadVInt, but EbmlReadSize refuses it, as its callers need a
    // size they can count on.
    MkvCoreContext unknown(Bytes{0xFF});
    uint64_t size;
    EXPECT_EQ(EbmlReadSize(&unknown.parser, &size), MATROSKA_FAILED);
    EXPECT_EQ(unknown.Error(), "Unspecified element size is not supported here.");
}

// An element of zero bytes is a valid 0 and overwrites the 99 set before. Longer ones are read
// with the highest byte first, up to the eight that fit the result.
TEST(MatroskaCore, ReadsUnsignedIntegersOfZeroToEightBytes) {
    MkvCoreContext empty(Bytes{});
    uint64_t value = 99;
    EXPECT_EQ(EbmlReadUInt(&empty.parser, 0, &value), 0);
    EXPECT_EQ(value, 0u);
    MkvCoreContext eight(Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(EbmlReadUInt(&eight.parser, 8, &value), 0);
    EXPECT_EQ(value, 0x0102030405060708ull);
    MkvCoreContext nine(Bytes(9, 1));
    EXPECT_EQ(EbmlReadUInt(&nine.parser, 9, &value), MATROSKA_FAILED);
    EXPECT_EQ(nine.Error(), "Unsupported integer size in readUInt: 9");
    MkvCoreContext cut(Bytes{1});
    EXPECT_EQ(EbmlReadUInt(&cut.parser, 2, &value), MATROSKA_FAILED);
    EXPECT_EQ(cut.Error(), "Got EOF while reading EBML unsigned integer");
}

// The result has 32 integer and 32 fraction bits, so 1.5 becomes 1.5 * 2^32 = 0x180000000 and
// 2^-24 becomes 2^8 = 256. The size picks the format: four bytes for a float, eight for a double.
// Values outside the signed range stop at its ends, as 2^31 does, and a zero exponent reads as 0.
TEST(MatroskaCore, ReadsFloatsAsFixedPointWithSaturation) {
    struct Case {
        Bytes in;
        int64_t value;
    } cases[] = {
        {{0x3F, 0xC0, 0x00, 0x00}, 0x0000000180000000},                              // 1.5
        {{0x3F, 0x80, 0x00, 0x00}, 0x0000000100000000},                              // 1.0
        {{0xBF, 0xE0, 0, 0, 0, 0, 0, 0}, static_cast<int64_t>(0xFFFFFFFF80000000)},  // -0.5
        {{0x4F, 0x00, 0x00, 0x00}, INT64_MAX},                                       // 2^31
        {{0xFF, 0xF0, 0, 0, 0, 0, 0, 0}, INT64_MIN},                                 // -infinity
        {{0x00, 0x40, 0x00, 0x00}, 0},                                               // exponent 0
        {{0x00, 0x00, 0x00, 0x01}, 0},
        {{0x33, 0x80, 0x00, 0x00}, 256},                                  // 2^-24
        {{0x3E, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 65536},        // 2^-16
        {{0x40, 0x9F, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00}, int64_t{2000} << 32},  // 2000.0
        {{0x2F, 0x80, 0x00, 0x00}, 1},                 // 2^-32
        {{0xAF, 0x80, 0x00, 0x00}, -1},                // -2^-32
        {{0xAF, 0x00, 0x00, 0x00}, -1},                // -2^-33 rounds toward minus infinity
    };
    for (const Case& c : cases) {
        MkvCoreContext ctx(c.in);
        // A start value that no row expects shows that the rows for 0 really write their result.
        int64_t value = 12345;
        ASSERT_EQ(EbmlReadFloat(&ctx.parser, c.in.size(), &value), 0);
        EXPECT_EQ(value, c.value) << std::hex << int{c.in[0]} << " " << int{c.in[1]};
    }
    MkvCoreContext two(Bytes{0x3F, 0x80});
    int64_t value;
    EXPECT_EQ(EbmlReadFloat(&two.parser, 2, &value), MATROSKA_FAILED);
    EXPECT_EQ(two.Error(), "Invalid float size in readFloat: 2");
    // -3 * 2^31 stands for -1.5 and goes down to -2, where cutting toward zero would give -1. The
    // second value has a small fraction, which is dropped.
    EXPECT_EQ(MatroskaFixedToInt(int64_t{-3} << 31), -2);
    EXPECT_EQ(MatroskaFixedToInt(int64_t{44100} << 32 | 0xFFFF), 44100);
}

// Only 1023 characters are kept, but all 2000 bytes must be consumed; otherwise the next ID would
// be read from the rest of the title.
TEST(MatroskaCore, CutsLongTextsAndReadsTheNextElementAfterThem) {
    Bytes title(2000, 'a');
    MkvCoreContext ctx(Cat({Element(0x7BA9, title), UInt(0xD7, 7)}));
    int32_t id;
    uint64_t size;
    ASSERT_EQ(EbmlReadId(&ctx.parser, &id), 0);
    ASSERT_EQ(EbmlReadSize(&ctx.parser, &size), 0);
    char* text = nullptr;
    ASSERT_EQ(EbmlReadText(&ctx.parser, size, &text), 0);
    EXPECT_EQ(std::string(text), std::string(1023, 'a'));
    // The text was allocated through the io and belongs to the caller, so it has to go back
    // through the same io.
    ctx.io.Free(&ctx.io, text);
    uint64_t value;
    ASSERT_EQ(EbmlReadId(&ctx.parser, &id), 0);
    EXPECT_EQ(id, 0xD7);
    ASSERT_EQ(EbmlReadSize(&ctx.parser, &size), 0);
    ASSERT_EQ(EbmlReadUInt(&ctx.parser, size, &value), 0);
    EXPECT_EQ(value, 7u);
    // A buffer size of 0 leaves no room even for the terminator, so the call fails although the
    // string itself is empty.
    char buffer[1];
    EXPECT_EQ(EbmlReadString(&ctx.parser, 0, buffer, 0), MATROSKA_FAILED);
    EXPECT_EQ(ctx.Error(), "Invalid buffer size in readString: 0");
}

TEST(MatroskaCore, ReadsShortCodesOfThreeCharacters) {
    struct Case {
        Bytes in;
        const char* code;
    } cases[] = {
        {{'f', 'r', 'e', 0, 0}, "fre"},
        {{'d', 'e'}, "de"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        Bytes data = c.in;
        // This byte lies behind the element, so the position check below can tell whether the
        // reader stopped exactly at the element's end, also when the element is longer than the
        // code, as with the five bytes of "fre".
        data.push_back(0x99);
        MkvCoreContext ctx(data);
        // Filled with 'x' so that the comparison of all four bytes shows the unused ones being
        // zeroed: "de" must leave two zeros behind it.
        char code[4] = {'x', 'x', 'x', 'x'};
        ASSERT_EQ(EbmlReadCode(&ctx.parser, c.in.size(), code), 0);
        EXPECT_EQ(std::string(code, 4), std::string(c.code) + std::string(4 - strlen(c.code), '\0'));
        EXPECT_EQ(ctx.io.pos, c.in.size());
    }
}

TEST(MatroskaCore, WalksContainersAndReportsChildrenRunningPastTheEnd) {
    Bytes inner = Cat({UInt(0xD7, 1), UInt(0x83, 2)});
    MkvCoreContext ctx(inner);
    int children = 0;
    for (;;) {
        bool more;
        uint32_t id;
        uint64_t size;
        // The end is a position in the data, not a remaining length, so it stays the same on each
        // round. The walk does not step over a child's content by itself; without the skip below,
        // the content would be read as the next ID.
        ASSERT_EQ(EbmlNextChild(&ctx.parser, inner.size(), &more, &id, &size), 0);
        if (!more)
            break;
        EbmlSkip(&ctx.parser, size);
        ++children;
    }
    EXPECT_EQ(children, 2);
    // A container whose end lies inside its last child: the walk runs into the end of data.
    MkvCoreContext past(inner);
    int status = 0;
    // The first two rounds pass the children and leave the position one byte beyond the given end,
    // so the third looks for an ID where there is no more data. The limit of four rounds keeps a
    // walk that never fails from looping forever.
    for (int i = 0; i < 4 && status == 0; ++i) {
        bool more;
        uint32_t id;
        uint64_t size;
        status = EbmlNextChild(&past.parser, inner.size() - 1, &more, &id, &size);
        EbmlSkip(&past.parser, size);
    }
    EXPECT_EQ(status, MATROSKA_FAILED);
    EXPECT_EQ(past.Error(), "Unexpected EOF while reading EBML container");
}

TEST(MatroskaCore, FormatsMessagesLikeTheParserNeeds) {
    struct Case {
        std::string expected;
        std::string got;
    };
    char b[MATROSKA_ERROR_TEXT];
    // Returns a copy of the text, so the rows of the table can all format into the one buffer.
    auto f = [&b](const char* format, auto... args) {
        MatroskaFormatText(b, sizeof(b), format, args...);
        return std::string(b);
    };
    // The width includes the sign: -42 in a width of 5 gets one zero or two spaces. An unknown
    // conversion such as %q, or one with too many l's, prints nothing and the text after it goes
    // on.
    Case cases[] = {
        {"05", f("%02X", 5)},
        {"ab|AB", f("%x|%X", 0xab, 0xAB)},
        {"-42", f("%d", -42)},
        {"-0042", f("%05d", -42)},
        {"-  42", f("%5d", -42)},  // the sign goes before any padding
        {"-42  |", f("%-5d|", -42)},
        {"4294967295", f("%u", 0xFFFFFFFFu)},
        {"18446744073709551615 1F43B675 [7]",
         f("%llu %X [%u]", 18446744073709551615ull, 0x1F43B675u, 7u)},
        {"-9223372036854775808", f("%lld", static_cast<long long>(INT64_MIN))},
        {"Unsupported DocType: webm", f("Unsupported DocType: %s", "webm")},
        {"ab", f("a%qb")},
        {"ab", f("a%lllub")},
        {"x5", f("x%ld", 5)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
    // A text that does not fit is cut to leave room for the terminator: 127 characters here, three
    // in the buffer of four below, and 15 in the one of 16.
    std::string longText(300, 'z');
    EXPECT_EQ(f("%s", longText.c_str()), std::string(127, 'z'));
    char small[4];
    MatroskaFormatText(small, sizeof(small), "%d", 123456);
    EXPECT_STREQ(small, "123");
    char copy[16];
    MatroskaCopyText(copy, "First element in file is not EBML", sizeof(copy));
    EXPECT_STREQ(copy, "First element i");
}

// An append allocates only when the array is full: the fifth finds 4 of 4 used and grows to 8, and
// the next three make no call.
TEST(MatroskaCore, GrowsArraysByDoublingThroughRealloc) {
    MkvCoreContext ctx(Bytes{});
    long before = ctx.io.allocCalls;
    uint32_t expected[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
    long reallocs[] = {1, 2, 3, 3, 4, 4, 4, 4, 5};
    for (int i = 0; i < 9; ++i) {
        MatroskaCue* cue;
        ASSERT_EQ(MatroskaArrayAppend(&ctx.parser, &ctx.parser.Cues, &cue), 0);
        EXPECT_EQ(ctx.parser.Cues.Capacity, expected[i]);
        EXPECT_EQ(ctx.io.allocCalls - before, reallocs[i]);
    }
    // Fitting cuts the capacity from 16 to the 9 in use. The array is then full, so the next
    // append has to allocate and meets the failure set below.
    MatroskaArrayFit(&ctx.parser, &ctx.parser.Cues);
    EXPECT_EQ(ctx.parser.Cues.Capacity, 9u);
    ctx.io.failAt = ctx.io.allocCalls + 1;
    MatroskaCue* cue;
    EXPECT_EQ(MatroskaArrayAppend(&ctx.parser, &ctx.parser.Cues, &cue), MATROSKA_FAILED);
    EXPECT_EQ(ctx.Error(), "Out of memory in ArrayAlloc");
    // A failed append does not count the new item, and the nine before it stay in place.
    EXPECT_EQ(ctx.parser.Cues.Count, 9u);
}

TEST(MatroskaCore, TakesFrameRecordsFromChunksOf512) {
    MkvCoreContext ctx(Bytes{});
    std::vector<MatroskaFrame*> frames;
    // Takes exactly one chunk's worth, so the record after the loop needs a second chunk.
    for (uint32_t i = 0; i < MATROSKA_POOL_CHUNK; ++i) {
        MatroskaFrame* f;
        ASSERT_EQ(MatroskaFrameAlloc(&ctx.parser, &f), 0);
        frames.push_back(f);
    }
    EXPECT_EQ(ctx.parser.FrameChunks.Count, 1u);
    EXPECT_EQ(frames[1], frames[0] + 1);  // linked in address order
    MatroskaFrame* extra;
    ASSERT_EQ(MatroskaFrameAlloc(&ctx.parser, &extra), 0);
    EXPECT_EQ(ctx.parser.FrameChunks.Count, 2u);
    // A freed record goes to the front of the free list, so the next request gets it back ahead of
    // the unused ones of the second chunk.
    MatroskaFrameFree(&ctx.parser, frames[5]);
    MatroskaFrame* again;
    ASSERT_EQ(MatroskaFrameAlloc(&ctx.parser, &again), 0);
    EXPECT_EQ(again, frames[5]);
    // The chunk itself failing, then the chunk array failing: both leave nothing behind.
    ctx.parser.FreeFrames = nullptr;
    // With the free list emptied, the next request must allocate a chunk, and that is the call
    // that fails. The records dropped from the list still belong to their chunks, which the
    // context frees at the end.
    ctx.io.failAt = ctx.io.allocCalls + 1;
    EXPECT_EQ(MatroskaFrameAlloc(&ctx.parser, &extra), MATROSKA_FAILED);
    EXPECT_EQ(ctx.Error(), "Ouf of memory");
    size_t live = ctx.io.live.size();
    // The first call now yields the chunk and the second, which grows the chunk array, fails.
    // Setting the capacity to the count makes sure that the array has to grow.
    ctx.io.failAt = ctx.io.allocCalls + 2;
    ctx.parser.FrameChunks.Capacity = ctx.parser.FrameChunks.Count;
    EXPECT_EQ(MatroskaFrameAlloc(&ctx.parser, &extra), MATROSKA_FAILED);
    EXPECT_EQ(ctx.Error(), "Out of memory in ArrayAlloc");
    // The new chunk must be freed when its address cannot be stored, as nothing else would know of
    // it. An equal number of live blocks shows that.
    EXPECT_EQ(ctx.io.live.size(), live);
}

}  // namespace
}  // namespace mkvtest
