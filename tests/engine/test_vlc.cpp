// The VLC table builder: random prefix-free codes of 1-26 bits decode through BitReader, the
// table layout of the cases worth reading, reuse and growth of the array, the default entry,
// and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/vlc.h"
#include "tests/engine/vlc_test_walk.h"
#include "runtime/errors.h"

namespace {

// Bits is text of '0' and '1', with the first bit to be sent in front.
struct VlcTestCode {
    std::string Bits;
    uint16_t Symbol;
};

// A prefix code grown by splitting leaves, now and then the deepest one so that long codes
// appear; some leaves are then dropped, leaving slots no code reaches.
std::vector<VlcTestCode> VlcRandomCode(std::mt19937& random, int count, int longest) {
    // Growth starts from the empty code. Each split replaces one leaf with its two children, so no
    // code ever becomes the prefix of another.
    std::vector<std::string> leaves = {""};
    // At least two leaves means the empty root is always split, and std::stoul never gets an empty
    // string later. The cap of 2^longest is the size of a full tree; a higher target could never
    // be reached and the loop would not end.
    const size_t target = std::min(std::max<size_t>(2, size_t(count + count / 4)), size_t(1) << longest);
    while (leaves.size() < target) {
        size_t pick = random() % leaves.size();
        // About one pass in three moves the pick to the deepest leaf that can still be split.
        if (random() % 3 == 0)
            for (size_t i = 0; i < leaves.size(); ++i)
                if (leaves[i].size() > leaves[pick].size() && int(leaves[i].size()) < longest)
                    pick = i;
        if (int(leaves[pick].size()) >= longest)
            continue;
        // Copied first, because the erase below destroys the string in the vector.
        const std::string bits = leaves[pick];
        leaves.erase(leaves.begin() + long(pick));
        leaves.push_back(bits + "0");
        leaves.push_back(bits + "1");
    }
    std::vector<VlcTestCode> codes;
    // About one leaf in five is dropped, so the result can be empty and callers must allow for
    // that. Symbols stay below 0xFF0, which leaves that value free as a recognisable default.
    for (const std::string& bits : leaves)
        if (random() % 5)
            codes.push_back({bits, uint16_t(random() % 0xFF0)});
    return codes;
}

// Index j means the same code in all four lists. Short has no room for lengths, so it is used with
// ShortSymbols, while each Long word carries its own length.
struct VlcLists {
    std::vector<uint32_t> Long;
    std::vector<uint16_t> Short;
    std::vector<uint16_t> Symbols;      // with Long
    std::vector<uint16_t> ShortSymbols; // length << 12 | symbol
};

// A Long word has the length in its low bits and the code above it: "110" is 3 | 6 <<
// VLC_LONG_LENGTH_BITS. A code over 16 bits loses its top bits in Short, so that list may only be
// used when the longest code is known to fit.
VlcLists VlcListsOf(const std::vector<VlcTestCode>& codes) {
    VlcLists lists;
    for (const VlcTestCode& c : codes) {
        const uint32_t value = uint32_t(std::stoul(c.Bits, nullptr, 2));
        lists.Long.push_back(uint32_t(c.Bits.size()) | value << VLC_LONG_LENGTH_BITS);
        lists.Short.push_back(uint16_t(value));
        lists.Symbols.push_back(c.Symbol);
        lists.ShortSymbols.push_back(uint16_t(c.Bits.size() << VLC_LENGTH_SHIFT | c.Symbol));
    }
    return lists;
}

// The bytes of the bit string, zero-padded.
std::vector<uint8_t> VlcPack(const std::string& bits) {
    std::vector<uint8_t> bytes((bits.size() + 7) / 8);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1')
            bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
    return bytes;
}

// The seed is fixed, so a failing round can be repeated. One table serves all rounds, which also
// tests building over the contents of earlier codes.
TEST(VlcTest, RandomPrefixCodesDecodeThroughTheReader) {
    std::mt19937 random(36);
    VlcTable table{};
    for (int round = 0; round < 300; ++round) {
        const int longest = 1 + int(random() % 26);
        const int count = 1 + int(random() % 300);
        const std::vector<VlcTestCode> codes = VlcRandomCode(random, count, longest);
        if (codes.empty())
            continue;
        const VlcLists lists = VlcListsOf(codes);
        const bool useShort = longest <= VLC_MAX_SHORT_CODE_BITS && random() % 2;
        const VlcCodes list = useShort
            ? VlcCodes{lists.Short.data(), nullptr, lists.ShortSymbols.data(), int(codes.size())}
            : VlcCodes{nullptr, lists.Long.data(), lists.Symbols.data(), int(codes.size())};
        ASSERT_EQ(VlcBuild(&table, list, 0xFF0, 9), ERR_NONE) << "round " << round;
        // With nine bits a level, the longest code of 26 bits takes three levels: 9 + 9 + 8.
        ASSERT_LE(VlcDepth(table.Entries, 0, 9), 3);
        ASSERT_EQ(table.Allocated % 512, 0);

        std::string stream;
        std::vector<size_t> sent;
        for (int i = 0; i < 200; ++i) {
            sent.push_back(random() % codes.size());
            stream += codes[sent.back()].Bits;
        }
        const std::vector<uint8_t> bytes = VlcPack(stream);
        BitReader br;
        BitReaderOpen(&br, bytes.data(), bytes.size());
        int consumed = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            ASSERT_EQ(VlcDecode(table.Entries, 9, &br), codes[sent[i]].Symbol) << "round " << round << " code " << i;
            consumed += int(codes[sent[i]].Bits.size());
            // The reader must stand at the consumed bits rounded up to whole bytes, for example
            // byte 2 after 9 bits. This catches a decode that gives the right symbol but takes the
            // wrong number of bits.
            ASSERT_EQ(int(BitReaderBytePos(&br) - bytes.data()), (consumed + 7) / 8);
        }
    }
    VlcFree(&table);
    EXPECT_EQ(table.Entries, nullptr);
    EXPECT_EQ(table.Allocated, 0);
}

// The result only points into the vectors, so they must outlive the build. Without symbols the
// pointer is null and the builder numbers the codes itself.
VlcCodes VlcLongCodes(const std::vector<uint32_t>& words, const std::vector<uint16_t>* symbols = nullptr) {
    return {nullptr, words.data(), symbols ? symbols->data() : nullptr, int(words.size())};
}

uint32_t VlcWord(const char* bits) {
    return uint32_t(std::strlen(bits)) | uint32_t(std::stoul(bits, nullptr, 2)) << VLC_LONG_LENGTH_BITS;
}

TEST(VlcTest, ShortCodesFillEveryMatchingSlot) {
    // Lengths 1, 2 and 3 in a 4-bit first level: 8, 4 and 2 slots; 0b1111 reaches no code.
    const std::vector<uint32_t> words = {VlcWord("0"), VlcWord("10"), VlcWord("110")};
    VlcTable table{};
    ASSERT_EQ(VlcBuild(&table, VlcLongCodes(words), 0x1234, 4), ERR_NONE);
    for (int i = 0; i < 16; ++i) {
        // An entry is length << 12 | symbol. Slots 0-7 start with 0, 8-11 with 10 and 12-13 with
        // 110; slots 14 and 15 get the default, of which only the low 12 bits are kept, with
        // length 0.
        const uint16_t want = i < 8 ? 0x1000 : i < 12 ? 0x2001 : i < 14 ? 0x3002 : 0x234;
        EXPECT_EQ(table.Entries[i], want) << i;
    }
    EXPECT_EQ(table.Allocated, 16);
    // The slot no code reaches gives the default symbol and consumes nothing.
    const uint8_t bytes[] = {0xF0};
    BitReader br;
    BitReaderOpen(&br, bytes, sizeof bytes);
    EXPECT_EQ(VlcDecode(table.Entries, 4, &br), 0x234);
    EXPECT_EQ(br.Pos, 0);
    VlcFree(&table);
}

TEST(VlcTest, LongCodesSharingAPrefixGetOneSubTable) {
    // 12 and 14 bits behind the 9-bit prefix 101010101: a link with k = 5 to 32 entries.
    const std::vector<uint32_t> words = {VlcWord("101010101110"), VlcWord("10101010100101")};
    const std::vector<uint16_t> symbols = {7, 9};
    VlcTable table{};
    ASSERT_EQ(VlcBuild(&table, VlcLongCodes(words, &symbols), 0, 9), ERR_NONE);
    // 0x155 is the shared prefix 101010101 as a first-level index. The entry there is a link,
    // sized for the longer code: 14 - 9 = 5 bits.
    const uint16_t link = table.Entries[0x155];
    ASSERT_GE(link, VLC_LINK);
    EXPECT_EQ(VlcSubTableBits(link), 5);
    const int sub = VlcSubTableStart(0, link);
    EXPECT_EQ(sub, 512);
    // Lengths in the sub-table count only the bits behind the prefix. The 12-bit code has 3 left
    // and fills 2^(5-3) = 4 slots; the 14-bit code has 5 left and fills one.
    int twelve = 0, fourteen = 0;
    for (int i = 0; i < 32; ++i) {
        const uint16_t e = table.Entries[sub + i];
        twelve += e == (3 << VLC_LENGTH_SHIFT | 7);
        fourteen += e == (5 << VLC_LENGTH_SHIFT | 9);
    }
    EXPECT_EQ(twelve, 4);
    EXPECT_EQ(fourteen, 1);
    EXPECT_EQ(table.Entries[sub + 0x18], 3 << VLC_LENGTH_SHIFT | 7);  // 110 then any two bits
    EXPECT_EQ(table.Entries[sub + 0x05], 5 << VLC_LENGTH_SHIFT | 9);  // 00101
    VlcFree(&table);
}

TEST(VlcTest, BothCodeFormsBuildTheSameTable) {
    std::mt19937 random(37);
    // Fifteen bits is the most that the four length bits above a 12-bit symbol can say.
    const std::vector<VlcTestCode> codes = VlcRandomCode(random, 120, 15);
    const VlcLists lists = VlcListsOf(codes);
    VlcTable a{}, b{};
    ASSERT_EQ(VlcBuild(&a, {lists.Short.data(), nullptr, lists.ShortSymbols.data(), int(codes.size())}, 5, 7), ERR_NONE);
    ASSERT_EQ(VlcBuild(&b, {nullptr, lists.Long.data(), lists.Symbols.data(), int(codes.size())}, 5, 7), ERR_NONE);
    // Only the entries the table really uses are compared, as the arrays may be allocated larger
    // than that.
    const int used = VlcExtent(a.Entries, 0, 7);
    ASSERT_EQ(used, VlcExtent(b.Entries, 0, 7));
    EXPECT_EQ(0, std::memcmp(a.Entries, b.Entries, size_t(used) * 2));
    VlcFree(&a);
    VlcFree(&b);
}

TEST(VlcTest, WithoutSymbolsCodeJIsSymbolJ) {
    const std::vector<uint32_t> words = {VlcWord("1"), VlcWord("01"), VlcWord("00")};
    VlcTable table{};
    ASSERT_EQ(VlcBuild(&table, VlcLongCodes(words), 0, 2), ERR_NONE);
    // Code 2, "00", is slot 0; code 1, "01", is slot 1; code 0, "1", fills slots 2 and 3.
    const uint16_t want[] = {0x2002, 0x2001, 0x1000, 0x1000};
    EXPECT_EQ(0, std::memcmp(table.Entries, want, sizeof want));
    VlcFree(&table);
}

// Overlapping codes are not refused, so the order of the list matters: "10" takes slot 2 first,
// then "1" writes over it and slot 3.
TEST(VlcTest, ALaterCodeTakesTheSlotsOfAnEarlierOne) {
    const std::vector<uint32_t> words = {VlcWord("10"), VlcWord("1")};
    VlcTable table{};
    ASSERT_EQ(VlcBuild(&table, VlcLongCodes(words), 0, 2), ERR_NONE);
    EXPECT_EQ(table.Entries[2], 0x1001);
    EXPECT_EQ(table.Entries[3], 0x1001);
    VlcFree(&table);
}

TEST(VlcTest, ARebuildReusesALargeEnoughArray) {
    std::mt19937 random(38);
    const VlcLists big = VlcListsOf(VlcRandomCode(random, 250, 16));
    const VlcLists small = VlcListsOf(VlcRandomCode(random, 20, 8));
    VlcTable table{};
    ASSERT_EQ(VlcBuild(&table, VlcLongCodes(big.Long, &big.Symbols), 0, 9), ERR_NONE);
    const uint16_t* entries = table.Entries;
    const int allocated = table.Allocated;
    // More than the first level's 512 entries shows that the first build needed sub-tables, so the
    // second has room to spare. It must neither move the array nor shrink it.
    ASSERT_GT(allocated, 512);
    ASSERT_EQ(VlcBuild(&table, VlcLongCodes(small.Long, &small.Symbols), 0, 9), ERR_NONE);
    EXPECT_EQ(table.Entries, entries);
    EXPECT_EQ(table.Allocated, allocated);
    VlcFree(&table);
}

// Codes of 16 bits with distinct 9-bit prefixes each need a 128-entry sub-table; the 61st
// would start 8192 entries after the first level, which no link can say.
TEST(VlcTest, SubTablesBeyondTheLinkReachAreRefused) {
    for (int count : {60, 61}) {
        std::vector<uint32_t> words;
        // The shift by 7 puts j in the top nine bits of the 16-bit code, giving each code its own
        // first-level slot. Counted from the table's start, the 60th sub-table begins at 512 + 59
        // * 128 = 8064 and the 61st at 8192.
        for (int j = 0; j < count; ++j)
            words.push_back(16u | uint32_t(j) << 7 << VLC_LONG_LENGTH_BITS);
        VlcTable table{};
        EXPECT_EQ(VlcBuild(&table, VlcLongCodes(words), 0, 9), count == 60 ? ERR_NONE : ERR_INVALIDDATA);
        VlcFree(&table);
    }
}

TEST(VlcTest, BadParametersAreRefused) {
    const std::vector<uint32_t> words = {VlcWord("1")};
    const uint16_t shortCodes[] = {1};
    VlcTable table{};
    EXPECT_EQ(VlcBuild(&table, VlcLongCodes(words), 0, 0), ERR_INVALIDPARAM);
    EXPECT_EQ(VlcBuild(&table, VlcLongCodes(words), 0, VLC_MAX_LEVEL_BITS + 1), ERR_INVALIDPARAM);
    // Short codes keep their lengths in the symbol list, so they cannot do without it, while long
    // codes can.
    EXPECT_EQ(VlcBuild(&table, {shortCodes, nullptr, nullptr, 1}, 0, 9), ERR_INVALIDPARAM);
    // The refusals come before any allocation, so there is nothing to free here.
    EXPECT_EQ(table.Entries, nullptr);
}

}  // namespace
