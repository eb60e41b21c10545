// MJPG's entropy-coded data: the byte-stuffing refill, Huffman symbols, DC differences and AC
// run/size pairs, the MCU walk with its restart intervals.
#include <algorithm>

#include "video/mjpeg.h"

const uint8_t MjpegZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

namespace {

// The BitReader's refill over entropy-coded bytes: FF 00 loads FF and drops the 00, fill
// bytes FF before an FF are dropped. Like the plain refill it loads nothing at or past the
// data's end and still advances Ptr, so every Ptr >= End test holds; each step moves Ptr on.
inline BitReader* Refill(BitReader* br) {
    const uint8_t* limit = br->End - 4;
    while (br->Pos >= 8) {
        uint32_t byte = 0;
        if (br->Ptr < limit) {
            byte = *br->Ptr;
            if (byte == 0xFF) {
                while (br->Ptr + 1 < limit && br->Ptr[1] == 0xFF)
                    br->Ptr++;
                if (br->Ptr + 1 < limit && br->Ptr[1] == 0x00)
                    br->Ptr++;
            }
        }
        br->Cache = (br->Cache << 8) | byte;
        br->Ptr++;
        br->Pos -= 8;
    }
    return br;
}

// VlcDecode over this refill.
inline int Decode(const uint16_t* entries, BitReader* br) {
    int base = 0;
    int bits = MJPG_VLC_FIRST_BITS;
    uint16_t entry = entries[BitReaderPeek(Refill(br), bits)];
    while (entry >= VLC_LINK) {
        BitReaderSkip(br, bits);
        base += VLC_LINK_UNIT * (entry & VLC_LINK_DISTANCE_MASK);
        bits = (entry >> VLC_LINK_BITS_SHIFT) & 0xF;
        entry = entries[base + int(BitReaderPeek(Refill(br), bits))];
    }
    BitReaderSkip(br, entry >> VLC_LENGTH_SHIFT);
    return entry & VLC_SYMBOL_MASK;
}

// A value of `size` bits (1..15) with the sign rule of the standard: a leading 0 bit is a
// negative value.
inline int Extend(BitReader* br, int size) {
    const int v = int(BitReaderRead(Refill(br), size));
    return v < (1 << (size - 1)) ? v - (1 << size) + 1 : v;
}

// One block into `block`: positions used (at least 1), or -1 for a DC category no 8-bit
// picture has.
int DecodeBlock(MjpegNode* m, const MjpegBlockInfo& info, int16_t* block) {
    BitReader* br = &m->Br;
    std::fill_n(block, IDCT_BLOCK_VALUES, int16_t(0));
    const uint8_t* quant = m->Quant[info.Quant];
    const int category = Decode(m->Huffman[info.Dc].Entries, br);
    if (category > MJPG_MAX_DC_CATEGORY)
        return -1;
    const int diff = category ? Extend(br, category) : 0;
    int16_t& pred = m->DcPred[info.Component];
    // The predictor wraps as the 16-bit value it is.
    pred = int16_t(uint16_t(uint32_t(pred) + uint32_t(diff * quant[0])));
    block[0] = pred;
    const uint16_t* ac = m->Huffman[info.Ac].Entries;
    int used = 1;
    for (int k = 1; k < 64; ++k) {
        const int symbol = Decode(ac, br);
        const int run = symbol >> 4;
        const int size = symbol & 15;
        if (size == 0) {
            if (run != 15)
                break;
            k += 15;
            continue;
        }
        k += run;
        // Runs beyond the block wrap inside it.
        const int position = k & 63;
        block[MjpegZigzag[position]] = int16_t(Extend(br, size) * quant[position]);
        used = std::max(used, position + 1);
    }
    return used;
}

// After RestartInterval MCUs: the predictors start again and the reader steps over the
// byte-aligned restart marker (its number is not checked).
void Restart(MjpegNode* m) {
    std::fill_n(m->DcPred, 3, int16_t(MJPG_DC_START));
    BitReaderAlign(&m->Br);
    BitReaderSkip(&m->Br, 16);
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
    BitReader* br = &m->Br;
    BitReaderOpen(br, data, length);
    Refill(br);
    m->RestartCount = m->RestartInterval;
    for (int row = 0; row < m->McuRows; ++row) {
        for (int column = 0; column < m->McuColumns; ++column) {
            if (m->RestartInterval) {
                if (m->RestartCount == 0)
                    Restart(m);
                --m->RestartCount;
            }
            if (BitReaderAtEnd(Refill(br)))
                return 0;
            for (int b = 0; b < m->BlocksPerMcu; ++b) {
                m->Used[b] = DecodeBlock(m, m->Mcu[b], m->Coefficients[b]);
                if (m->Used[b] < 0)
                    return 0;
            }
            SendMcu(m, idct, column, row);
        }
    }
    return 1;
}
