// Every code set the decoders build VLC tables from builds at 9 first-level bits with every
// sub-table within the reach of a link, and each of its codes decodes to its symbol with its length, whatever bits
// follow it.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/vlc.h"
#include "runtime/errors.h"
#include "tables/jpeg_tables.h"
#include "tables/msmpeg4v3_tables.h"
#include "tests/engine/vlc_test_walk.h"

namespace {

// The build, the link walk and the decode must all be given this same width, since it tells each
// of them how many entries the first level has.
constexpr int kCodeSetFirstBits = 9;
constexpr int kCodeSetMsmpeg4Default = 0xFF0;

// One row of the test: a code set, the default value handed to VlcBuild with it, and the link
// distance expected of the built table.
struct CodeSetCase {
    const char* Name;
    VlcCodes Codes;
    int Default;
    int LongestLink;  // the farthest sub-table from its parent level, 0: not checked
};

// For sets whose code words hold only the value: the length sits in the upper bits of the symbol
// word, so the symbols are required. Sharing N makes arrays of different sizes fail to compile.
template <size_t N>
VlcCodes CodeSetShort(const uint16_t (&codes)[N], const uint16_t (&symbols)[N]) {
    return {codes, nullptr, symbols, int(N)};
}

// For sets whose words carry their own length in the low bits. Without symbols a code's index is
// its symbol; with them, the pointer hides the array's size, so it must have at least N entries.
template <size_t N>
VlcCodes CodeSetLong(const uint32_t (&codes)[N], const uint16_t* symbols = nullptr) {
    return {nullptr, codes, symbols, int(N)};
}

const CodeSetCase kCodeSets[] = {
    {"rl0", CodeSetShort(Msmpeg4RlCodes0, Msmpeg4RlSymbols0), kCodeSetMsmpeg4Default, 0},
    {"rl1", CodeSetShort(Msmpeg4RlCodes1, Msmpeg4RlSymbols1), kCodeSetMsmpeg4Default, 0},
    {"rl2", CodeSetShort(Msmpeg4RlCodes2, Msmpeg4RlSymbols2), kCodeSetMsmpeg4Default, 0},
    {"rl3", CodeSetShort(Msmpeg4RlCodes3, Msmpeg4RlSymbols3), kCodeSetMsmpeg4Default, 0},
    {"rl4", CodeSetShort(Msmpeg4RlCodes4, Msmpeg4RlSymbols4), kCodeSetMsmpeg4Default, 0},
    {"rl5", CodeSetShort(Msmpeg4RlCodes5, Msmpeg4RlSymbols5), kCodeSetMsmpeg4Default, 0},
    // The largest table of all.
    {"mv0", CodeSetLong(Msmpeg4MvCodes0, Msmpeg4MvSymbols0), kCodeSetMsmpeg4Default, 3736},
    {"mv1", CodeSetLong(Msmpeg4MvCodes1, Msmpeg4MvSymbols1), kCodeSetMsmpeg4Default, 0},
    {"dc_luma0", CodeSetLong(Msmpeg4DcLuma0Codes), kCodeSetMsmpeg4Default, 0},
    {"dc_luma1", CodeSetLong(Msmpeg4DcLuma1Codes), kCodeSetMsmpeg4Default, 0},
    {"dc_chroma0", CodeSetLong(Msmpeg4DcChroma0Codes), kCodeSetMsmpeg4Default, 0},
    {"dc_chroma1", CodeSetLong(Msmpeg4DcChroma1Codes), kCodeSetMsmpeg4Default, 0},
    {"mb_intra", CodeSetLong(Msmpeg4MbIntraCodes), kCodeSetMsmpeg4Default, 0},
    {"mb_inter", CodeSetLong(Msmpeg4MbInterCodes), kCodeSetMsmpeg4Default, 0},
    {"jpeg_dc_luminance", CodeSetLong(JpegDcLuminanceCodes, JpegDcLuminanceSymbols), 0, 0},
    {"jpeg_dc_chrominance", CodeSetLong(JpegDcChrominanceCodes, JpegDcChrominanceSymbols), 0, 0},
    {"jpeg_ac_luminance", CodeSetLong(JpegAcLuminanceCodes, JpegAcLuminanceSymbols), 0, 0},
    {"jpeg_ac_chrominance", CodeSetLong(JpegAcChrominanceCodes, JpegAcChrominanceSymbols), 0, 0},
};

// Unpacks entry j straight from the source arrays, without the built table, so the decoder's
// result is compared with an independent expectation. The value comes out right-aligned.
void CodeSetOf(const VlcCodes& codes, int j, int* length, uint32_t* value, int* symbol) {
    if (codes.Short) {
        *length = codes.Symbols[j] >> VLC_LENGTH_SHIFT;
        *value = codes.Short[j];
    } else {
        *length = int(codes.Long[j] & 31);
        *value = codes.Long[j] >> VLC_LONG_LENGTH_BITS;
    }
    *symbol = codes.Symbols ? codes.Symbols[j] & VLC_SYMBOL_MASK : j;
}

TEST(VlcCodeSetsTest, EveryCodeDecodesToItsSymbol) {
    // The fixed seed gives the same trailing bits on every run, so a failure can be repeated.
    std::mt19937 random(39);
    for (const CodeSetCase& c : kCodeSets) {
        SCOPED_TRACE(c.Name);
        VlcTable table{};
        ASSERT_EQ(VlcBuild(&table, c.Codes, c.Default, kCodeSetFirstBits), ERR_NONE);
        const int longest = VlcLongestLink(table.Entries, 0, kCodeSetFirstBits);
        EXPECT_LT(longest, VLC_MAX_LINK_DISTANCE);
        // A 0 skips only the exact comparison; the limit above still applies to the set.
        if (c.LongestLink) {
            EXPECT_EQ(longest, c.LongestLink);
        }
        for (int j = 0; j < c.Codes.Count; ++j) {
            int length, symbol;
            uint32_t value;
            // The length must be at least 1, as a shift by 64 is undefined. Length 3 with value 5
            // puts 101 in bits 63 to 61 and random bits in the 61 below.
            CodeSetOf(c.Codes, j, &length, &value, &symbol);
            // The code at the top of a 64-bit window, random bits after it.
            const uint64_t window = uint64_t(value) << (64 - length) | (uint64_t(random()) << 32 | random()) >> length;
            // Most significant byte first, so the code's first bit is the first one read: byte 0
            // takes bits 63 to 56, byte 7 bits 7 to 0.
            uint8_t bytes[8];
            for (int i = 0; i < 8; ++i)
                bytes[i] = uint8_t(window >> (56 - 8 * i));
            BitReader br;
            BitReaderOpen(&br, bytes, sizeof bytes);
            ASSERT_EQ(VlcDecode(table.Entries, kCodeSetFirstBits, &br), symbol) << "code " << j;
            // Checks the bits consumed, as a right symbol with a wrong length would misplace the
            // next code. With Ptr 4 bytes in and Pos 3 this gives 32 - 32 + 3 = 3.
            ASSERT_EQ(int(br.Ptr - bytes) * 8 - 32 + br.Pos, length) << "code " << j;
        }
        VlcFree(&table);
    }
}

}  // namespace
