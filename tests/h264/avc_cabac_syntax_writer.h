// Writes CABAC syntax elements for tests as the standard binarises them (clause 9.3.2: unary,
// truncated unary, UEGk, the fixed bin strings of mb_type and sub_mb_type) with the standard's
// context assignment (clause 9.3.3.1), through the test encoder of avc_cabac_encoder.h. Every
// decision is recorded (context index, bin) so that tests can check which contexts a syntax
// element uses.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "h264/avc_cabac.h"
#include "tests/h264/avc_cabac_encoder.h"

struct AvcCabacSyntaxWriter {
    AvcCabacTestEncoder Enc;
    std::vector<AvcCabacTestContext> Contexts;
    std::vector<std::pair<int, int>> Trace; // (ctxIdx, bin) of every decision

    explicit AvcCabacSyntaxWriter(const uint8_t* states) {
        for (int i = 0; i < 460; ++i)
            Contexts.push_back(AvcCabacContextOf(states[i]));
    }

    void Decision(int ctx, int bin) {
        Trace.push_back({ctx, bin});
        Enc.Decision(&Contexts[size_t(ctx)], bin);
    }
    void Bypass(int bin) { Enc.Bypass(bin); }
    void Terminate(int bin) { Enc.Terminate(bin); }
    // Ends the slice data: end_of_slice_flag 1 flushes the encoder.
    std::vector<uint8_t> Finish() {
        Terminate(1);
        return Enc.Out.Bytes;
    }

    // Exp-Golomb of order k in bypass bins (clause 9.3.2.3's pseudo-code).
    void ExpGolomb(uint32_t value, int k) {
        for (;;) {
            if (value >= (1u << k)) {
                Bypass(1);
                value -= 1u << k;
                ++k;
            } else {
                Bypass(0);
                while (k--)
                    Bypass(int((value >> k) & 1));
                return;
            }
        }
    }

    // A residual block (clause 7.3.5.3.3 with the contexts of clause 9.3.3.1.3). coeffs holds
    // the levels by scan index (maxNumCoeff entries from the block's first index); cbfInc is
    // the coded_block_flag increment, unused for category 5.
    void Block(int category, int cbfInc, const std::vector<int>& coeffs) {
        static const int kCbf[6] = {85, 89, 93, 97, 101, 0};
        static const int kSig[6] = {105, 120, 134, 149, 152, 402};
        static const int kLast[6] = {166, 181, 195, 210, 213, 417};
        static const int kLevel[6] = {227, 237, 247, 257, 266, 426};
        const int maxNumCoeff = int(coeffs.size());
        int lastSig = -1;
        for (int i = 0; i < maxNumCoeff; ++i)
            if (coeffs[size_t(i)])
                lastSig = i;
        if (category != 5) {
            Decision(kCbf[category] + cbfInc, lastSig >= 0);
            if (lastSig < 0)
                return;
        }
        for (int i = 0; i < maxNumCoeff - 1; ++i) {
            int sigInc = i, lastInc = i;
            if (category == 3) {
                sigInc = lastInc = i < 2 ? i : 2; // Min(numDecod / NumC8x8, 2) with NumC8x8 1
            } else if (category == 5) {
                sigInc = AvcCabacSigLast8x8[i][0];
                lastInc = AvcCabacSigLast8x8[i][1];
            }
            const int sig = coeffs[size_t(i)] != 0;
            Decision(kSig[category] + sigInc, sig);
            if (sig) {
                Decision(kLast[category] + lastInc, i == lastSig);
                if (i == lastSig)
                    break;
            }
        }
        int numEq1 = 0, numGt1 = 0;
        for (int i = maxNumCoeff - 1; i >= 0; --i) {
            const int level = coeffs[size_t(i)];
            if (!level)
                continue;
            const uint32_t absMinus1 = uint32_t(std::abs(level)) - 1;
            const int first = kLevel[category] + ((numGt1 != 0) ? 0 : std::min(4, 1 + numEq1));
            const int rest = kLevel[category] + 5 + std::min(4 - (category == 3 ? 1 : 0), numGt1);
            // UEG0 with uCoff 14: truncated unary prefix, then the Exp-Golomb suffix.
            const uint32_t prefix = absMinus1 < 14 ? absMinus1 : 14;
            for (uint32_t b = 0; b < prefix; ++b)
                Decision(b == 0 ? first : rest, 1);
            if (prefix < 14)
                Decision(prefix == 0 ? first : rest, 0);
            else
                ExpGolomb(absMinus1 - 14, 0);
            Bypass(level < 0);
            if (absMinus1 == 0)
                ++numEq1;
            else
                ++numGt1;
        }
    }

    // mb_qp_delta: unary of the mapped value (clause 9.3.2.7), contexts 60 + (previous delta
    // not 0), 62, then 63.
    void QpDelta(int delta, int prevNonZero) {
        const int k = delta > 0 ? 2 * delta - 1 : -2 * delta;
        for (int b = 0; b <= k; ++b) {
            const int ctx = b == 0 ? 60 + prevNonZero : b == 1 ? 62 : 63;
            Decision(ctx, b < k);
        }
    }


    // The Intra 16x16 / I_PCM / I_NxN bins of mb_type (Table 9-36) for I mb_type 0..25,
    // with the contexts of a prefix-less I slice (offset 3, bin 0 at 3 + inc) or of the intra
    // suffix of P (offset 17) and B (offset 32) slices.
    void MbTypeIntra(int type, int offset, int inc) {
        const bool iSlice = offset == 3;
        const int first = offset + (iSlice ? inc : 0);
        if (type == 0) {
            Decision(first, 0);
            return;
        }
        Decision(first, 1);
        if (type == 25) {
            Terminate(1);
            return;
        }
        Terminate(0);
        const int k = type - 1;
        const int luma = k / 12, chroma = (k / 4) % 3, mode = k % 4;
        // Contexts of bins 2-6 (Table 9-39): I slices 3+3, 3+4, b3 ? 3+5 : 3+6, b3 ? 3+6 : 3+7,
        // 3+7; suffixes 1, 2, b3 ? 2 : 3, 3, 3 above their offset.
        const int b3 = chroma != 0;
        int ctx[5];
        if (iSlice) {
            ctx[0] = 6; ctx[1] = 7; ctx[2] = b3 ? 8 : 9; ctx[3] = b3 ? 9 : 10; ctx[4] = 10;
        } else {
            ctx[0] = offset + 1; ctx[1] = offset + 2; ctx[2] = offset + (b3 ? 2 : 3);
            ctx[3] = offset + 3; ctx[4] = offset + 3;
        }
        std::string bins;
        bins += char('0' + luma);
        bins += chroma == 0 ? "0" : chroma == 1 ? "10" : "11";
        bins += char('0' + (mode >> 1));
        bins += char('0' + (mode & 1));
        for (size_t i = 0; i < bins.size(); ++i)
            Decision(ctx[i], bins[i] == '1');
    }

    // mb_type of a P slice: 0..3 the P types, 5..30 intra (I mb_type + 5).
    void MbTypeP(int type) {
        static const char* kBins[4] = {"000", "011", "010", "001"};
        if (type >= 5) {
            Decision(14, 1);
            MbTypeIntra(type - 5, 17, 0);
            return;
        }
        const std::string bins = kBins[type];
        Bins(bins, {14, 15, bins[1] != '1' ? 16 : 17});
    }

    // mb_type of a B slice: 0..22 the B types, 23..48 intra (I mb_type + 23).
    void MbTypeB(int type, int inc) {
        static const char* kBins[23] = {
            "0",       "100",     "101",     "110000",  "110001",  "110010",
            "110011",  "110100",  "110101",  "110110",  "110111",  "111110",
            "1110000", "1110001", "1110010", "1110011", "1110100", "1110101",
            "1110110", "1110111", "1111000", "1111001", "111111"};
        const std::string bins = type >= 23 ? std::string("111101") : std::string(kBins[type]);
        std::vector<int> ctx = {27 + inc, 30};
        if (bins.size() > 2)
            ctx.push_back(bins[1] != '0' ? 31 : 32);
        while (ctx.size() < bins.size())
            ctx.push_back(32);
        Bins(bins, ctx);
        if (type >= 23)
            MbTypeIntra(type - 23, 32, 0);
    }

    void SubMbTypeP(int type) {
        static const char* kBins[4] = {"1", "00", "011", "010"};
        Bins(kBins[type], {21, 22, 23});
    }

    void SubMbTypeB(int type) {
        static const char* kBins[13] = {"0",     "100",   "101",    "11000",  "11001",
                                        "11010", "11011", "111000", "111001", "111010",
                                        "111011", "11110", "11111"};
        const std::string bins = kBins[type];
        std::vector<int> ctx = {36, 37};
        if (bins.size() > 2)
            ctx.push_back(bins[1] != '0' ? 38 : 39);
        while (ctx.size() < bins.size())
            ctx.push_back(39);
        Bins(bins, ctx);
    }

    // prev_intra_pred_mode_flag and rem_intra_pred_mode (fixed length, low bit first).
    void IntraMode(int mode, int predicted) {
        if (mode == predicted) {
            Decision(68, 1);
            return;
        }
        Decision(68, 0);
        const int rem = mode < predicted ? mode : mode - 1;
        for (int b = 0; b < 3; ++b)
            Decision(69, (rem >> b) & 1);
    }

    // intra_chroma_pred_mode: truncated unary, cMax 3.
    void ChromaMode(int mode, int inc) {
        for (int b = 0; b < 3; ++b) {
            Decision(b == 0 ? 64 + inc : 67, b < mode);
            if (b >= mode)
                break;
        }
    }

    // coded_block_pattern: four luma bins with their increments, then the chroma bins.
    void Cbp(int luma, int chroma, const int lumaInc[4], int chromaInc0, int chromaInc1) {
        for (int b8 = 0; b8 < 4; ++b8)
            Decision(73 + lumaInc[b8], (luma >> b8) & 1);
        Decision(77 + chromaInc0, chroma != 0);
        if (chroma)
            Decision(81 + chromaInc1, chroma == 2);
    }

    // ref_idx: unary, contexts 54 + inc, 58, then 59.
    void RefIdx(int index, int inc) {
        for (int b = 0; b <= index; ++b)
            Decision(b == 0 ? 54 + inc : b == 1 ? 58 : 59, b < index);
    }

    // One mvd component: UEG3, signed, uCoff 9; prefix contexts base + inc, then base + 3, 4,
    // 5, 6, 6, 6, 6, 6.
    void Mvd(int value, int base, int inc) {
        const int magnitude = std::abs(value);
        const int prefix = magnitude < 9 ? magnitude : 9;
        static const int kCtx[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
        for (int b = 0; b < prefix; ++b)
            Decision(base + (b == 0 ? inc : kCtx[b]), 1);
        if (prefix < 9)
            Decision(base + (prefix == 0 ? inc : kCtx[prefix]), 0);
        else
            ExpGolomb(uint32_t(magnitude - 9), 3);
        if (magnitude)
            Bypass(value < 0);
    }

    // A fixed bin string ("0110") with the context of each bin.
    void Bins(const std::string& bins, const std::vector<int>& contexts) {
        for (size_t i = 0; i < bins.size(); ++i) {
            if (contexts[i] < 0)
                Terminate(bins[i] == '1');
            else
                Decision(contexts[i], bins[i] == '1');
        }
    }
};

// Whether a decoder's context states equal the writer's after the same elements.
inline bool SameStates(const AvcCabacSyntaxWriter& w, const uint8_t* states) {
    for (int i = 0; i < AVC_CABAC_CONTEXTS; ++i) {
        const AvcCabacTestContext d = AvcCabacContextOf(states[i]);
        if (d.PStateIdx != w.Contexts[size_t(i)].PStateIdx || d.ValMps != w.Contexts[size_t(i)].ValMps)
            return false;
    }
    return true;
}
