// The generated WMA code trees: every code of every code file, read from the repository's
// table files, decodes through the decoder's tree walk to its symbol and length (escaped
// symbols above 1019 included), and the run and level tables carry the files' pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/wma/wma_internal.h"
#include "tables/wma_tables.h"
#include "tests/audio/table_file_rows.h"

namespace {

std::vector<std::vector<std::string>> WmaTableRows(const std::string& name) {
    return TableFileRows(std::string(WMA_TABLE_FILES) + "/" + name + ".txt");
}

// The code left-aligned in 32 bits, followed by `fill` bits that must not change the result.
uint32_t WmaTableBits(const std::string& code, int fill) {
    uint32_t bits = 0;
    // A code "101" with fill 1 becomes 101 followed by 29 ones, 0xBFFFFFFF. Characters past the
    // thirty-second would be dropped, so codes must fit in 32 bits.
    for (size_t i = 0; i < 32; ++i)
        bits = (bits << 1) | uint32_t(i < code.size() ? code[i] - '0' : fill);
    return bits;
}

// Run and Level are null for the trees whose symbols carry no pairs. File is the table file's name
// without folder or extension.
struct WmaTreeCase {
    const char* File;
    const uint16_t* Tree;
    const uint16_t* Run;
    const uint16_t* Level;
};

const WmaTreeCase kWmaTreeCases[] = {
    {"exponent_huffman", WmaExponentTree, nullptr, nullptr},
    {"noise_gain_huffman", WmaNoiseGainTree, nullptr, nullptr},
    {"coef_huffman_set1A", WmaCoef1ATree, WmaCoef1ARun, WmaCoef1ALevel},
    {"coef_huffman_set1B", WmaCoef1BTree, WmaCoef1BRun, WmaCoef1BLevel},
    {"coef_huffman_set2A", WmaCoef2ATree, WmaCoef2ARun, WmaCoef2ALevel},
    {"coef_huffman_set2B", WmaCoef2BTree, WmaCoef2BRun, WmaCoef2BLevel},
    {"coef_huffman_set3A", WmaCoef3ATree, WmaCoef3ARun, WmaCoef3ALevel},
    {"coef_huffman_set3B", WmaCoef3BTree, WmaCoef3BRun, WmaCoef3BLevel},
};

TEST(WmaTables, EveryCodeDecodesToItsSymbolAndLength) {
    // Symbols 0 and 1 have no pair, so the run and level tables start at symbol 2: symbol 5 is
    // checked against entry 3.
    constexpr int kFirstPair = 2;
    for (const WmaTreeCase& c : kWmaTreeCases) {
        const auto rows = WmaTableRows(c.File);
        ASSERT_FALSE(rows.empty()) << c.File;
        int escaped = 0;
        for (const auto& row : rows) {
            const int symbol = std::stoi(row[2]);
            escaped += symbol > 1019;
            // Each code is followed once by zeros and once by ones, so a walk that reads past the
            // code's end gives a wrong symbol or length in at least one case.
            for (int fill = 0; fill < 2; ++fill) {
                // Starts at a length no code can have, so a decode that never writes it fails the
                // check below.
                int length = -1;
                ASSERT_EQ(WmaTreeDecode(c.Tree, WmaTableBits(row[0], fill), &length), symbol)
                    << c.File << " code " << row[0];
                ASSERT_EQ(length, int(row[0].size())) << c.File << " code " << row[0];
            }
            // Columns 3 and 4 are read only for trees with pairs; the other files need not have
            // them.
            if (c.Run && symbol >= kFirstPair) {
                EXPECT_EQ(c.Run[symbol - kFirstPair], std::stoi(row[3])) << c.File << " symbol " << symbol;
                EXPECT_EQ(c.Level[symbol - kFirstPair], std::stoi(row[4])) << c.File << " symbol " << symbol;
            }
        }
        // Without this count the test would still pass if the file lost its symbols above 1019,
        // leaving the escape path untried.
        if (std::string(c.File) == "coef_huffman_set2A") {
            EXPECT_GT(escaped, 0) << "the largest code must exercise the escaped symbols";
        }
    }
}

TEST(WmaTables, TreesTakeTheKnownNumberOfWords) {
    EXPECT_EQ(std::size(WmaExponentTree), 226u);
    EXPECT_EQ(std::size(WmaNoiseGainTree), 76u);
}

TEST(WmaTables, LspCodebookHoldsNegatedCosinesInQ30) {
    const auto rows = WmaTableRows("lsp_codebook");
    ASSERT_EQ(rows.size(), 10u);
    for (size_t j = 0; j < rows.size(); ++j) {
        const int count = std::stoi(rows[j][1]);
        for (int v = 0; v < count; ++v) {
            // Column 1 is the row's count, so value v sits in column 2 + v. In Q30, 1.0 is 1 <<
            // 30; a bound of 0.5 accepts only rounding to the nearest integer.
            const double want = -std::stod(rows[j][2 + v]) * (1 << 30);
            EXPECT_LE(std::fabs(WmaLspCodebook[j][v] - want), 0.5) << "row " << j << " code " << v;
        }
    }
    // A literal value pins sign and scale independently of the table file. Its size, close to 2,
    // still fits a signed 32-bit word in Q30.
    EXPECT_NEAR(WmaLspCodebook[0][0] / double(1 << 30), -1.98733, 1e-5);
}

}  // namespace
