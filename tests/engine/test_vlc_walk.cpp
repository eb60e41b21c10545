// The one VLC walk on several bit sources: tables of several levels holding a code of every
// length, decoded against a decode that reads the stream one bit at a time and looks the
// prefix up in the code list; the source's refill hook at each level; the default symbol.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/vlc.h"
#include "runtime/errors.h"
#include "tests/engine/vlc_test_walk.h"

namespace {

struct WalkCode {
    std::string Bits;
    uint16_t Symbol;
};

// One code of every length 1..longest-1 ("0", "10", "110", ...), two of the longest, and
// random codes split off the longer ones so that the levels hold many entries.
std::vector<WalkCode> EveryLengthCode(std::mt19937& random, int longest) {
    std::vector<std::string> leaves;
    for (int n = 1; n < longest; ++n)
        leaves.push_back(std::string(size_t(n - 1), '1') + "0");
    leaves.push_back(std::string(size_t(longest - 1), '1') + "0");
    leaves.push_back(std::string(size_t(longest), '1'));
    // Split leaves of 4 bits or more into two while their length keeps another code.
    std::vector<int> perLength(size_t(longest) + 1, 1);
    perLength[size_t(longest)] = 2;
    for (int i = 0; i < 60; ++i) {
        const size_t pick = random() % leaves.size();
        const size_t n = leaves[pick].size();
        if (n < 4 || int(n) >= longest || perLength[n] < 2)
            continue;
        const std::string bits = leaves[pick];
        leaves.erase(leaves.begin() + long(pick));
        leaves.push_back(bits + "0");
        leaves.push_back(bits + "1");
        perLength[n] -= 1;
        perLength[n + 1] += 2;
    }
    std::vector<WalkCode> codes;
    for (const std::string& bits : leaves)
        codes.push_back({bits, uint16_t(random() % 0xFF0)});
    return codes;
}

std::vector<uint32_t> LongWords(const std::vector<WalkCode>& codes) {
    std::vector<uint32_t> words;
    for (const WalkCode& c : codes)
        words.push_back(uint32_t(c.Bits.size()) | uint32_t(std::stoul(c.Bits, nullptr, 2)) << VLC_LONG_LENGTH_BITS);
    return words;
}

std::vector<uint16_t> Symbols(const std::vector<WalkCode>& codes) {
    std::vector<uint16_t> symbols;
    for (const WalkCode& c : codes)
        symbols.push_back(c.Symbol);
    return symbols;
}

std::vector<uint8_t> Pack(const std::string& bits) {
    std::vector<uint8_t> bytes((bits.size() + 7) / 8);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1')
            bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
    return bytes;
}

// The reference: bits read one at a time until they spell a code of the list.
struct BitByBit {
    std::map<std::string, uint16_t> Codes;
    const std::string* Stream;
    size_t Pos = 0;

    bool Next(uint16_t* symbol, size_t* length) {
        std::string prefix;
        while (Pos + prefix.size() < Stream->size()) {
            prefix += (*Stream)[Pos + prefix.size()];
            const auto found = Codes.find(prefix);
            if (found != Codes.end()) {
                *symbol = found->second;
                *length = prefix.size();
                Pos += prefix.size();
                return true;
            }
        }
        return false;
    }
};

// A bit source over the stream as text: it peeks exactly the bits it is asked for (zeros past
// the end), and records the widths of the peeks and the levels it was told to descend to.
struct TextBits {
    explicit TextBits(const std::string* stream) : Stream(stream) {}
    const std::string* Stream;
    size_t Pos = 0;
    std::vector<int> Widths;
    std::vector<int> Levels;

    uint32_t Peek(int n) {
        Widths.push_back(n);
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 1 | (Pos + size_t(i) < Stream->size() && (*Stream)[Pos + size_t(i)] == '1');
        return v;
    }
    void Skip(int n) { Pos += size_t(n); }
    void Descend(int level) { Levels.push_back(level); }
};

TEST(VlcWalk, EveryCodeLengthThroughSeveralLevelsMatchesABitByBitDecode) {
    std::mt19937 random(41);
    VlcTable table{};
    for (int longest : {2, 5, 9, 12, 16, 19, 24, 26}) {
        for (int firstBits : {1, 3, 5, 7, 9}) {
            const std::vector<WalkCode> codes = EveryLengthCode(random, longest);
            const std::vector<uint32_t> words = LongWords(codes);
            const std::vector<uint16_t> symbols = Symbols(codes);
            ASSERT_EQ(VlcBuild(&table, {nullptr, words.data(), symbols.data(), int(words.size())}, 0xFF5, firstBits),
                      ERR_NONE);
            if (longest > firstBits + VLC_MAX_LEVEL_BITS) {
                ASSERT_GE(VlcDepth(table.Entries, 0, firstBits), 3) << longest << " " << firstBits;
            }

            // Every code once, in random order, then more at random.
            std::vector<size_t> order(codes.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::shuffle(order.begin(), order.end(), random);
            for (int i = 0; i < 100; ++i)
                order.push_back(random() % codes.size());
            std::string stream;
            for (size_t i : order)
                stream += codes[i].Bits;
            const std::vector<uint8_t> bytes = Pack(stream);

            BitByBit reference{{}, &stream};
            for (const WalkCode& c : codes)
                reference.Codes[c.Bits] = c.Symbol;
            BitReader br;
            BitReaderOpen(&br, bytes.data(), bytes.size());
            TextBits text(&stream);
            size_t consumed = 0;
            for (size_t i = 0; i < order.size(); ++i) {
                uint16_t want;
                size_t length;
                ASSERT_TRUE(reference.Next(&want, &length));
                consumed += length;
                ASSERT_EQ(VlcDecode(table.Entries, firstBits, &br), want)
                    << "longest " << longest << " first " << firstBits << " code " << i;
                ASSERT_EQ(int(BitReaderBytePos(&br) - bytes.data()), int((consumed + 7) / 8));
                text.Levels.clear();
                ASSERT_EQ(VlcWalk(table.Entries, firstBits, text), want);
                ASSERT_EQ(text.Pos, consumed);
                // Levels 1, 2, ... for each level past the first, and no peek wider than a level.
                for (size_t k = 0; k < text.Levels.size(); ++k)
                    ASSERT_EQ(text.Levels[k], int(k) + 1);
            }
            for (int w : text.Widths)
                ASSERT_TRUE(w >= 1 && w <= VLC_MAX_LEVEL_BITS) << w;
        }
    }
    VlcFree(&table);
}

// A refill leaves 25 bits when 7 bits of its byte are read already. A caller whose refill
// holds every code of its table need not refill in the walk; one that refills from the third
// level on decodes longer codes too (9 + 11 bits fit, the third level's do not).
TEST(VlcWalk, ReaderSourcesRefillFromTheirLevel) {
    std::mt19937 random(42);
    VlcTable table{};
    const std::vector<WalkCode> codes = EveryLengthCode(random, 26);
    const std::vector<uint32_t> words = LongWords(codes);
    const std::vector<uint16_t> symbols = Symbols(codes);
    ASSERT_EQ(VlcBuild(&table, {nullptr, words.data(), symbols.data(), int(words.size())}, 0, 9), ERR_NONE);
    const std::string lead = "0110101";
    for (const WalkCode& c : codes) {
        const std::string stream = lead + c.Bits + "1010011100";
        const std::vector<uint8_t> bytes = Pack(stream);
        const int end = int((lead.size() + c.Bits.size() + 7) / 8);
        BitReader br;
        BitReaderOpen(&br, bytes.data(), bytes.size());
        BitReaderRefill(&br);
        BitReaderSkip(&br, int(lead.size()));
        BitReaderRefill(&br);
        ASSERT_EQ(br.Pos, 7);
        VlcReaderBits<2> third{&br};
        ASSERT_EQ(VlcWalk(table.Entries, 9, third), c.Symbol) << c.Bits;
        EXPECT_EQ(int(BitReaderBytePos(&br) - bytes.data()), end) << c.Bits;
        if (c.Bits.size() <= 25) {
            BitReaderOpen(&br, bytes.data(), bytes.size());
            BitReaderRefill(&br);
            BitReaderSkip(&br, int(lead.size()));
            BitReaderRefill(&br);
            VlcReaderBits<VLC_NO_REFILL> once{&br};
            ASSERT_EQ(VlcWalk(table.Entries, 9, once), c.Symbol) << c.Bits;
            EXPECT_EQ(int(BitReaderBytePos(&br) - bytes.data()), end) << c.Bits;
        }
    }
    VlcFree(&table);
}

// Where no code matches the walk gives the default symbol and consumes nothing, also below
// the first level.
TEST(VlcWalk, NoMatchGivesTheDefaultSymbolWithoutConsuming) {
    // "0" and "10" in a 1-bit first level, "1100" two levels down: 1101 and 111 reach nothing.
    const std::vector<WalkCode> codes = {{"0", 5}, {"10", 6}, {"1100", 7}};
    const std::vector<uint32_t> words = LongWords(codes);
    const std::vector<uint16_t> symbols = Symbols(codes);
    VlcTable table{};
    ASSERT_EQ(VlcBuild(&table, {nullptr, words.data(), symbols.data(), int(words.size())}, 0x123, 1), ERR_NONE);
    for (const char* bits : {"1101", "1110", "1111"}) {
        const std::string stream = bits;
        TextBits text(&stream);
        EXPECT_EQ(VlcWalk(table.Entries, 1, text), 0x123) << bits;
        // The levels the walk passed are consumed; the level where nothing matched is not.
        EXPECT_LT(text.Pos, stream.size()) << bits;
    }
    const std::string stream = "1100";
    TextBits text(&stream);
    EXPECT_EQ(VlcWalk(table.Entries, 1, text), 7);
    EXPECT_EQ(text.Pos, 4u);
    VlcFree(&table);
}

}  // namespace
