// The generated MPEG audio tables: every code of every layer III code file, read from the
// repository's table files, decodes through the lookups with its length and values; the
// synthesis window and the fixed-point factors carry the files' values.
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/bit_reader.h"
#include "engine/vlc.h"
#include "tables/mpa_tables.h"
#include "tests/audio/table_file_rows.h"

namespace {

struct MpaTableCode {
    std::string Bits;
    std::vector<std::string> Fields;
};

std::vector<std::vector<std::string>> MpaTableRows(const std::string& name) {
    return TableFileRows(std::string(MPA_TABLE_FILES) + "/" + name + ".txt");
}

std::vector<MpaTableCode> MpaTableCodes(const std::string& name) {
    std::vector<MpaTableCode> codes;
    for (const auto& row : MpaTableRows(name))
        codes.push_back({row[0], {row.begin() + 2, row.end()}});
    return codes;
}

// The code's bits, then bits that must not change its decoding: all ones, so a decoder that
// consumes too little or too much shows in the next bits.
std::vector<uint8_t> MpaTableStream(const std::string& bits) {
    std::vector<uint8_t> bytes(8, 0);
    for (size_t i = 0; i < 64; i++) {
        int bit = i < bits.size() ? bits[i] - '0' : 1;
        bytes[i / 8] |= static_cast<uint8_t>(bit << (7 - i % 8));
    }
    return bytes;
}

// Walks a three-level layer III lookup as the decoder does: a leaf gives the bits of its own
// level; a link consumes its level and names the next level's width and offset in 8 entries
// from the table holding it.
uint16_t MpaTableDecodePair(BitReader* br, const uint16_t* table) {
    int width = 7;
    for (int level = 0; level < 3; level++) {
        BitReaderRefill(br);
        uint16_t entry = table[BitReaderPeek(br, width)];
        if (entry < 0xC000) {
            BitReaderSkip(br, entry >> 12);
            return entry & 0xFF;
        }
        BitReaderSkip(br, width);
        table += (entry & 0x3FF) * 8;
        width = (entry >> 10) & 0xF;
    }
    ADD_FAILURE() << "more than three levels";
    return 0;
}

TEST(MpaTables, EveryBigValueCodeDecodesThroughItsTableSelect) {
    auto selects = MpaTableRows("l3_huffman_table_select");
    ASSERT_EQ(selects.size(), 32u);
    int decoded = 0;
    for (int select = 0; select < 32; select++) {
        const MpaHuffmanTable& table = MpaL3Huffman[select];
        EXPECT_EQ(table.Linbits, std::stoi(selects[select][2])) << select;
        if (selects[select][1] == "none") {
            EXPECT_EQ(table.Codes, nullptr) << select;
            continue;
        }
        ASSERT_NE(table.Codes, nullptr) << select;
        char name[32];
        std::snprintf(name, sizeof(name), "l3_huffman_t%02d", std::stoi(selects[select][1]));
        auto codes = MpaTableCodes(name);
        ASSERT_FALSE(codes.empty()) << name;
        for (const auto& code : codes) {
            std::vector<uint8_t> stream = MpaTableStream(code.Bits);
            BitReader br;
            BitReaderOpen(&br, stream.data(), stream.size());
            uint16_t xy = MpaTableDecodePair(&br, table.Codes);
            BitReaderRefill(&br);
            EXPECT_EQ(BitReaderBytePos(&br) - stream.data(), static_cast<ptrdiff_t>((code.Bits.size() + 7) / 8))
                << name << " " << code.Bits;
            EXPECT_EQ(br.Pos, static_cast<int>(code.Bits.size() % 8)) << name << " " << code.Bits;
            EXPECT_EQ(xy >> 4, std::stoi(code.Fields[0])) << name << " " << code.Bits;
            EXPECT_EQ(xy & 15, std::stoi(code.Fields[1])) << name << " " << code.Bits;
            // The engine's walk, which the decoder reads these tables with, agrees.
            BitReaderOpen(&br, stream.data(), stream.size());
            EXPECT_EQ(VlcDecode(table.Codes, 7, &br), xy) << name << " " << code.Bits;
            BitReaderRefill(&br);
            EXPECT_EQ(br.Pos, static_cast<int>(code.Bits.size() % 8)) << name << " " << code.Bits;
            decoded++;
        }
    }
    // Tables 16 and 24 serve eight selects each; every one of their codes is walked each time.
    EXPECT_EQ(decoded, 4 + 2 * 9 + 2 * 16 + 3 * 36 + 3 * 64 + 2 * 256 + 16 * 256);
}

TEST(MpaTables, Count1CodesDecodeToTheirZeroFlags) {
    for (const char* name : {"l3_count1_tableA", "l3_count1_tableB"}) {
        auto codes = MpaTableCodes(name);
        ASSERT_EQ(codes.size(), 16u) << name;
        bool table_a = std::string(name) == "l3_count1_tableA";
        for (const auto& code : codes) {
            unsigned zero_flags = 0;
            for (int i = 0; i < 4; i++)
                zero_flags |= (code.Fields[i] == "0" ? 1u : 0u) << (3 - i);
            std::vector<uint8_t> stream = MpaTableStream(code.Bits);
            BitReader br;
            BitReaderOpen(&br, stream.data(), stream.size());
            BitReaderRefill(&br);
            if (table_a) {
                uint8_t entry = MpaL3Count1A[BitReaderPeek(&br, 6)];
                EXPECT_EQ(entry >> 4, code.Bits.size()) << code.Bits;
                EXPECT_EQ(entry & 15u, zero_flags) << code.Bits;
            } else {
                EXPECT_EQ(BitReaderPeek(&br, 4), zero_flags) << code.Bits;
            }
        }
    }
}

TEST(MpaTables, SynthesisWindowIsDAt14BitsRoundedHalfAwayFromZero) {
    auto rows = MpaTableRows("synthesis_window_D");
    ASSERT_EQ(rows.size(), 512u);
    for (size_t i = 0; i < rows.size(); i++) {
        long scaled = std::stol(rows[i][1]);
        long rounded = (std::labs(scaled) + 2) / 4;
        EXPECT_EQ(MpaSynthWindowD[i], scaled < 0 ? -rounded : rounded) << i;
    }
    struct Case {
        int Index;
        int Value;
    };
    // The largest coefficient, 75038 / 4, and a half that rounds away from zero.
    for (Case c : {Case{256, 18760}, Case{7, -1}, Case{1, 0}})
        EXPECT_EQ(MpaSynthWindowD[c.Index], c.Value) << c.Index;
}

TEST(MpaTables, FixedPointFactorsMatchTheFiles) {
    auto alias = MpaTableRows("l3_alias_ci");
    ASSERT_EQ(alias.size(), 8u);
    for (size_t i = 0; i < alias.size(); i++) {
        EXPECT_EQ(MpaL3AliasCs[i], std::lround(std::stod(alias[i][2]) * 2147483648.0)) << i;
        EXPECT_EQ(MpaL3AliasCa[i], std::lround(std::stod(alias[i][3]) * 2147483648.0)) << i;
    }
    EXPECT_EQ(MpaL3IntensityMpeg1[0][1], 1 << 27);
    EXPECT_EQ(MpaL3IntensityMpeg1[3][0], 1 << 26);
    EXPECT_EQ(MpaL3IntensityMpeg1[6][0], 1 << 27);
    EXPECT_EQ(MpaL3IntensityMpeg1[6][1], 0);
    // 2^(-1/4) and 2^(-1/2) at 27 fraction bits.
    EXPECT_EQ(MpaL3IntensityLsf[0][1][0], std::lround(std::pow(2.0, -0.25) * (1 << 27)));
    EXPECT_EQ(MpaL3IntensityLsf[1][2][1], std::lround(std::pow(2.0, -0.5) * (1 << 27)));
}

TEST(MpaTables, PlainTablesKeepTheirRowsAndColumns) {
    EXPECT_EQ(MpaBitrateKbps[2][14], 320);   // MPEG-1 layer III
    EXPECT_EQ(MpaBitrateKbps[4][1], 8);      // lower-rate layer II
    for (int row = 0; row < 9; row++) {
        int long_sum = 0, short_sum = 0;
        for (uint8_t width : MpaL3SfbWidthLong[row])
            long_sum += width;
        for (uint8_t width : MpaL3SfbWidthShort[row])
            short_sum += width;
        EXPECT_EQ(long_sum, 576) << MpaL3SfbRates[row];
        EXPECT_EQ(short_sum, 192) << MpaL3SfbRates[row];
    }
    EXPECT_EQ(MpaL3SfbRates[4], 24000);
    EXPECT_EQ(MpaL3SfbWidthLong[4][17], 54);
    EXPECT_EQ(MpaL3Slen[15][0], 4);
    EXPECT_EQ(MpaL3Slen[15][1], 3);
    EXPECT_EQ(MpaL3LsfNrOfSfb[1][1][2], 12);   // range 400..499, short blocks, group 2
}

}  // namespace
