// The fast tables of the WMA code trees: a look-up answers every code of up to WMA_FAST_BITS
// bits of the code files, and whatever the stream holds it gives the symbol and length the
// tree walk gives.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "audio/wma/wma_internal.h"
#include "tables/wma_tables.h"
#include "tests/audio/table_file_rows.h"

namespace {

struct WmaFastCase {
    const char* File;
    const uint16_t* Tree;
};

const WmaFastCase kWmaFastCases[] = {
    {"exponent_huffman", WmaExponentTree},     {"noise_gain_huffman", WmaNoiseGainTree},
    {"coef_huffman_set1A", WmaCoef1ATree},     {"coef_huffman_set1B", WmaCoef1BTree},
    {"coef_huffman_set2A", WmaCoef2ATree},     {"coef_huffman_set2B", WmaCoef2BTree},
    {"coef_huffman_set3A", WmaCoef3ATree},     {"coef_huffman_set3B", WmaCoef3BTree},
};

TEST(WmaFastCodes, ShortCodesOfTheFilesAreLookedUp) {
    for (const WmaFastCase& c : kWmaFastCases) {
        auto table = std::make_unique<WmaFastTable>();
        WmaFastBuild(c.Tree, table.get());
        const auto rows = TableFileRows(std::string(WMA_TABLE_FILES) + "/" + c.File + ".txt");
        ASSERT_FALSE(rows.empty()) << c.File;
        for (const auto& row : rows) {
            const std::string& code = row[0];
            if (int(code.size()) > WMA_FAST_BITS)
                continue;
            const uint32_t index = uint32_t(std::stoul(code, nullptr, 2)) << (WMA_FAST_BITS - code.size());
            EXPECT_EQ(table->Entry[index].Length, code.size()) << c.File << " code " << code;
            EXPECT_EQ(table->Entry[index].Symbol, std::stoi(row[2])) << c.File << " code " << code;
        }
    }
}

TEST(WmaFastCodes, EveryStreamDecodesAsTheTreeWalk) {
    // Every 14-bit start (past every fast index), followed by zeros, ones and a mixed tail.
    constexpr int kPrefixBits = 14;
    const uint32_t tails[] = {0u, ~0u >> kPrefixBits, 0x2A5Bu & (~0u >> kPrefixBits)};
    for (const WmaFastCase& c : kWmaFastCases) {
        auto table = std::make_unique<WmaFastTable>();
        WmaFastBuild(c.Tree, table.get());
        for (uint32_t prefix = 0; prefix < (1u << kPrefixBits); ++prefix) {
            for (const uint32_t tail : tails) {
                const uint32_t bits = prefix << (32 - kPrefixBits) | tail;
                int walked = -1;
                int looked = -1;
                const int symbol = WmaTreeDecode(c.Tree, bits, &walked);
                ASSERT_EQ(WmaFastDecode(*table, c.Tree, bits, &looked), symbol) << c.File << " bits " << bits;
                ASSERT_EQ(looked, walked) << c.File << " bits " << bits;
            }
        }
    }
}

}  // namespace
