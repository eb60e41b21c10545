// A CABAC encoder for tests, written from the standard's encoding process (clause 9.3.4): its
// own context record (pStateIdx, valMPS), the transIdxLPS column typed in from Table 9-45, the
// 10-bit codILow with outstanding bits, and the flush that ends with the stop bit.
#pragma once

#include <cstdint>
#include <vector>

#include "tables/h264_tables.h"
#include "tests/h264/avc_bit_writer.h"

struct AvcCabacTestContext {
    int PStateIdx;
    int ValMps;
};

inline constexpr uint8_t kAvcTransIdxLps[64] = {
    0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
    18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
    31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};

inline int AvcTransIdxMps(int p) { return p < 62 ? p + 1 : p; }

// The context a state byte of the decoder stands for.
inline AvcCabacTestContext AvcCabacContextOf(uint8_t state) { return {state >> 2, (state >> 1) & 1}; }

struct AvcCabacTestEncoder {
    AvcBitWriter Out;
    uint32_t Low = 0;
    uint32_t Range = 510;
    int FirstBit = 1;
    int Outstanding = 0;

    void PutBit(int b) {
        if (FirstBit)
            FirstBit = 0;
        else
            Out.Bit(b);
        for (; Outstanding > 0; --Outstanding)
            Out.Bit(1 - b);
    }
    void Renorm() {
        while (Range < 256) {
            if (Low < 256) {
                PutBit(0);
            } else if (Low >= 512) {
                Low -= 512;
                PutBit(1);
            } else {
                Low -= 256;
                ++Outstanding;
            }
            Range <<= 1;
            Low <<= 1;
        }
    }
    void Decision(AvcCabacTestContext* ctx, int bin) {
        const uint32_t lps = AvcCabacRangeLps[ctx->PStateIdx][(Range >> 6) & 3];
        Range -= lps;
        if (bin != ctx->ValMps) {
            Low += Range;
            Range = lps;
            if (ctx->PStateIdx == 0)
                ctx->ValMps = 1 - ctx->ValMps;
            ctx->PStateIdx = kAvcTransIdxLps[ctx->PStateIdx];
        } else {
            ctx->PStateIdx = AvcTransIdxMps(ctx->PStateIdx);
        }
        Renorm();
    }
    void Bypass(int bin) {
        Low <<= 1;
        if (bin)
            Low += Range;
        if (Low >= 1024) {
            PutBit(1);
            Low -= 1024;
        } else if (Low < 512) {
            PutBit(0);
        } else {
            Low -= 512;
            ++Outstanding;
        }
    }
    // A terminating bin; 1 flushes the encoder, whose last bit written is the stop bit.
    void Terminate(int bin) {
        Range -= 2;
        if (!bin) {
            Renorm();
            return;
        }
        Low += Range;
        Range = 2;
        Renorm();
        PutBit((Low >> 9) & 1);
        Out.U(2, ((Low >> 7) & 3) | 1);
    }
    // Bits written so far.
    size_t BitCount() const { return Out.Bytes.size() * 8 - (Out.Bits ? 8 - Out.Bits : 0); }
};
