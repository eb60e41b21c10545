// The tree walk shared by the exponent, noise-gain and run-level codes.
#include "audio/wma/wma_internal.h"

namespace {

constexpr uint16_t kWmaLeaf = 0x8000;
constexpr int kWmaLengthShift = 10;
constexpr int kWmaLengthMask = 0x1F;
constexpr int kWmaSymbolMask = 0x3FF;
constexpr int kWmaEscapeFirst = 1020;
constexpr int kWmaEscapeMask = 3;
constexpr int kWmaWideLevels = 8;
constexpr int kWmaNarrowLevels = 7;

int WmaLeaf(const uint16_t* tree, int at, int* length) {
    const uint16_t word = tree[at];
    *length = (word >> kWmaLengthShift) & kWmaLengthMask;
    const int symbol = word & kWmaSymbolMask;
    // Symbols beyond the leaf's 10 bits sit in a word just after the leaf's group.
    return symbol >= kWmaEscapeFirst ? tree[at + (symbol & kWmaEscapeMask) + 1] : symbol;
}

}  // namespace

void WmaFastBuild(const uint16_t* tree, WmaFastTable* table) {
    constexpr uint32_t kTail = ~uint32_t(0) >> WMA_FAST_BITS;
    for (uint32_t i = 0; i < (1u << WMA_FAST_BITS); ++i) {
        // A code within the index decodes the same whatever bits follow it.
        const uint32_t bits = i << (32 - WMA_FAST_BITS);
        int length = 0;
        int tailLength = 0;
        const int symbol = WmaTreeDecode(tree, bits, &length);
        const bool within = length <= WMA_FAST_BITS && symbol == WmaTreeDecode(tree, bits | kTail, &tailLength) &&
                            length == tailLength;
        table->Entry[i] = within ? WmaFastCode{uint16_t(symbol), uint16_t(length)} : WmaFastCode{0, 0};
    }
}

int WmaTreeDecode(const uint16_t* tree, uint32_t bits, int* length) {
    int at = 0;
    for (int level = 0; level < kWmaWideLevels; ++level) {
        at += int(bits >> 30);
        if (tree[at] & kWmaLeaf)
            return WmaLeaf(tree, at, length);
        at += tree[at];
        bits <<= 2;
    }
    // The generator proves that every code ends by the last level, 23 bits in.
    for (int level = 1;; ++level) {
        at += int(bits >> 31);
        if ((tree[at] & kWmaLeaf) || level == kWmaNarrowLevels)
            return WmaLeaf(tree, at, length);
        at += tree[at];
        bits <<= 1;
    }
}
