// MJPG's entropy-coded data: the byte-stuffing refill, Huffman symbols, DC differences and AC
// run/size pairs, the MCU walk with its restart intervals.
//
// Its entropy-coded data: a 64-bit bit cache whose refill drops stuffed bytes (eight bytes at once
// when none is FF), AC codes resolved with their value in one look at a table built with each AC
// code table (the code table for the rest), DC predictors as 16-bit values, DC categories above 11
// ending the scan, AC positions kept within the block, restart intervals; an MCU may span several
// macroblocks of the IDCT node (ffmpeg's 4:2:2 as 2x2 and 1x2, its 4:4:4 as 1x2).
#include <algorithm>

#include "runtime/byte_order.h"
#include "video/mjpeg.h"

const uint8_t MjpegZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

namespace {

// The entropy-coded bytes as bits, with the stuffed bytes dropped: FF 00 loads FF and drops
// the 00, fill bytes FF before an FF are dropped. Past the data's end zeros are loaded and
// counted (Padding), so the data has run out exactly when every unread bit is one of them.
struct ScanBits {
    uint64_t Cache;       // the unread bits from the top, zeros below them
    int Count;            // unread bits in Cache
    int Padding;          // zero bytes loaded past the data's end
    const uint8_t* Ptr;   // the next byte to load, at most End
    const uint8_t* End;
};

// Unread bits after a refill: enough for a code of up to 16 bits and its value of up to 15.
constexpr int kRefillBelow = 32;

void Open(ScanBits* b, const uint8_t* data, size_t length) {
    *b = ScanBits{0, 0, 0, data, data + length};
}

// Loads bytes until more than 56 bits are unread: eight bytes at once while none of them is
// FF (each is then itself), else one at a time with the stuffing rules.
void RefillBytes(ScanBits* b) {
    if (b->End - b->Ptr >= 8) {
        const uint64_t word = LoadBe64(b->Ptr);
        const uint64_t inverse = ~word;
        const bool anyFF = ((inverse - 0x0101010101010101u) & word & 0x8080808080808080u) != 0;
        if (!anyFF) {
            const int bytes = (64 - b->Count) >> 3;
            const int drop = 64 - 8 * bytes;
            b->Cache |= word >> drop << (drop - b->Count);
            b->Count += 8 * bytes;
            b->Ptr += bytes;
            return;
        }
    }
    while (b->Count <= 56) {
        uint64_t byte = 0;
        if (b->Ptr < b->End) {
            byte = *b->Ptr;
            if (byte == 0xFF) {
                while (b->Ptr + 1 < b->End && b->Ptr[1] == 0xFF)
                    b->Ptr++;
                if (b->Ptr + 1 < b->End && b->Ptr[1] == 0x00)
                    b->Ptr++;
            }
            b->Ptr++;
        } else {
            b->Padding++;
        }
        b->Cache |= byte << (56 - b->Count);
        b->Count += 8;
    }
}

inline void Refill(ScanBits* b) {
    if (b->Count < kRefillBelow)
        RefillBytes(b);
}

inline bool AtEnd(const ScanBits* b) {
    return b->Count <= 8 * b->Padding;
}

// The next n bits, 1 <= n <= Count.
inline uint32_t Peek(const ScanBits* b, int n) {
    return uint32_t(b->Cache >> (64 - n));
}

inline void Skip(ScanBits* b, int n) {
    b->Cache <<= n;
    b->Count -= n;
}

// The scan's bits as the VLC walk's bit source: a refill holds every code.
struct ScanVlcBits {
    ScanBits* B;
    uint32_t Peek(int n) const { return ::Peek(B, n); }
    void Skip(int n) { ::Skip(B, n); }
    void Descend(int) {}
};

// One code of a VlcBuild table (at most 16 bits; a refill before it).
inline int Decode(const uint16_t* entries, ScanBits* b) {
    ScanVlcBits bits{b};
    return VlcWalk(entries, MJPG_VLC_FIRST_BITS, bits);
}

// A value of `size` bits (1..15) with the sign rule of the standard: a leading 0 bit is a
// negative value.
inline int Extend(uint32_t v, int size) {
    return int(v) < (1 << (size - 1)) ? int(v) - (1 << size) + 1 : int(v);
}

inline int Read(ScanBits* b, int size) {
    const int v = Extend(Peek(b, size), size);
    Skip(b, size);
    return v;
}

// One block into `block`: positions used (at least 1), or -1 for a DC category no 8-bit
// picture has. Most AC codes resolve with their value in one look at the fast table; the
// others go through the code table.
int DecodeBlock(MjpegNode* m, ScanBits* b, const MjpegBlockInfo& info, int16_t* block) {
    std::fill_n(block, IDCT_BLOCK_VALUES, int16_t(0));
    const uint8_t* quant = m->Quant[info.Quant];
    Refill(b);
    const int category = Decode(m->Huffman[info.Dc].Entries, b);
    if (category > MJPG_MAX_DC_CATEGORY)
        return -1;
    const int diff = category ? Read(b, category) : 0;
    int16_t& pred = m->DcPred[info.Component];
    // The predictor wraps as the 16-bit value it is.
    pred = int16_t(uint16_t(uint32_t(pred) + uint32_t(diff * quant[0])));
    block[0] = pred;
    const uint16_t* ac = m->Huffman[info.Ac].Entries;
    const MjpegFastAc* fast = m->FastAc[info.Ac - 4];
    int used = 1;
    for (int k = 1; k < 64; ++k) {
        Refill(b);
        const MjpegFastAc f = fast[Peek(b, MJPG_VLC_FIRST_BITS)];
        int value;
        if (f.Bits) {
            Skip(b, f.Bits);
            if (f.Value == 0)
                break;
            k += f.Run;
            value = f.Value;
        } else {
            const int symbol = Decode(ac, b);
            const int run = symbol >> 4;
            const int size = symbol & 15;
            if (size == 0) {
                if (run != 15)
                    break;
                k += 15;
                continue;
            }
            k += run;
            value = Read(b, size);
        }
        // Runs beyond the block wrap inside it.
        const int position = k & 63;
        block[MjpegZigzag[position]] = int16_t(value * quant[position]);
        used = std::max(used, position + 1);
    }
    return used;
}

// After RestartInterval MCUs: the predictors start again and the reader steps over the
// byte-aligned restart marker (its number is not checked).
void Restart(MjpegNode* m, ScanBits* b) {
    std::fill_n(m->DcPred, 3, int16_t(MJPG_DC_START));
    Skip(b, b->Count & 7);
    Refill(b);
    Skip(b, 16);
    m->RestartCount = m->RestartInterval;
}

// The decoded blocks of one MCU go to the IDCT node macroblock by macroblock, in its block
// order; macroblocks past the picture's edge are left out.
void SendMcu(MjpegNode* m, IdctNode* idct, int column, int row) {
    for (int i = 0; i < m->MacroblocksPerMcu; ++i) {
        const MjpegMacroblock& mb = m->Macroblocks[i];
        const int x = column * m->McuMbColumns + mb.X;
        const int y = row * m->McuMbRows + mb.Y;
        if (x >= m->MbColumns || y >= m->MbRows)
            continue;
        idct->Process(idct, x, y);
        for (int s = 0; s < m->BlocksPerMacroblock; ++s) {
            const int b = mb.Blocks[s];
            if (b == MJPG_NEUTRAL_BLOCK) {
                std::fill_n(m->Neutral, IDCT_BLOCK_VALUES, int16_t(0));
                m->Neutral[0] = int16_t(MJPG_DC_START);
                idct->Intra8x8(idct, m->Neutral, 1, MjpegZigzag);
            } else {
                idct->Intra8x8(idct, m->Coefficients[b], m->Used[b], MjpegZigzag);
            }
        }
    }
}

}  // namespace

int MjpegDecodeScan(MjpegNode* m, const uint8_t* data, size_t length) {
    IdctNode* idct = AsIdct(m->Codec.Idct);
    ScanBits bits;
    Open(&bits, data, length);
    m->RestartCount = m->RestartInterval;
    for (int row = 0; row < m->McuRows; ++row) {
        for (int column = 0; column < m->McuColumns; ++column) {
            if (m->RestartInterval) {
                if (m->RestartCount == 0)
                    Restart(m, &bits);
                --m->RestartCount;
            }
            Refill(&bits);
            if (AtEnd(&bits))
                return 0;
            for (int b = 0; b < m->BlocksPerMcu; ++b) {
                m->Used[b] = DecodeBlock(m, &bits, m->Mcu[b], m->Coefficients[b]);
                if (m->Used[b] < 0)
                    return 0;
            }
            SendMcu(m, idct, column, row);
        }
    }
    return 1;
}

void MjpegBuildFastAc(MjpegNode* m, int index) {
    if (index < MJPG_HUFFMAN_TABLES / 2 || index >= MJPG_HUFFMAN_TABLES)
        return;
    const uint16_t* entries = m->Huffman[index].Entries;
    MjpegFastAc* fast = m->FastAc[index - 4];
    constexpr int kPeek = MJPG_VLC_FIRST_BITS;
    for (uint32_t peek = 0; peek < (1u << kPeek); ++peek) {
        const uint16_t entry = entries[peek];
        MjpegFastAc f{0, 0, 0};
        const int length = entry >> VLC_LENGTH_SHIFT;
        if (entry < VLC_LINK && length > 0) {
            const int symbol = entry & VLC_SYMBOL_MASK;
            const int size = symbol & 15;
            if (symbol == 0) {
                f.Bits = uint8_t(length);
            } else if (size > 0 && length + size <= kPeek) {
                const uint32_t v = (peek >> (kPeek - length - size)) & ((1u << size) - 1);
                f = {int16_t(Extend(v, size)), uint8_t(symbol >> 4), uint8_t(length + size)};
            }
        }
        fast[peek] = f;
    }
}
