// The H.264 routine table chosen for the running flags against the portable table: every
// McLuma and McChroma entry at every source alignment of the set's unit (8 bytes) and random
// pitches (multiples of 8, and 4 (mod 8) for the sets that take them), on random samples and
// runs of the extremes, the 4x4 transforms and the 4x4 bypass with coefficients given in the
// set's layout, the DC routine across its saturation, on random work buffers whose bytes
// outside the block must stay as they were. The Wireless MMX set is judged where qemu
// computes its instructions right: on inputs where its model build saturated nothing and no
// row alignment took WALIGNR with 0, unless its packs saturate as on hardware; the cases left
// are counted. --bench times every routine the set replaces against the portable one.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "families.h"
#include "h264/avc_dsp.h"
#include "h264/avc_mb_state.h"
#include "platform/cpu_identify.h"
#include "runtime/cpu.h"
#include "tests/h264/avc_arm_sets.h"

namespace {

#if defined(__arm__)
constexpr int kAvcRounds = 10;
#else
constexpr int kAvcRounds = 100;
#endif

struct alignas(64) AvcWork {
    uint8_t Data[AVC_WORK_SIZE];
};

void AvcFill(RoutineCheck* check, uint8_t* bytes, size_t size) {
    const uint32_t kind = check->Random() % 3;
    for (size_t i = 0; i < size; i++)
        bytes[i] = kind == 0 ? uint8_t(check->Random()) : uint8_t(check->Random() % 2 ? 255 : kind == 1 ? 0 : 254);
}

// Runs the reference and the checked routine on copies of one work buffer and compares. A
// gate, when given, first sees a third copy and may decline the case.
template <typename Run>
void AvcCompare(RoutineCheck* check, const char* what, int index, Run run,
                const std::function<bool(uint8_t*)>& gate = {}) {
    AvcWork ref, got;
    AvcFill(check, ref.Data, sizeof ref.Data);
    got = ref;
    if (gate) {
        AvcWork scratch = ref;
        if (!gate(scratch.Data))
            return;
    }
    run(ref.Data, got.Data);
    if (memcmp(ref.Data, got.Data, sizeof ref.Data) != 0) {
        size_t at = 0;
        while (ref.Data[at] == got.Data[at])
            at++;
        RoutineFail(check, "%s %d: work byte %zu (row %zu, column %zu) is %d, expected %d\n", what, index, at,
                    at / AVC_WORK_STRIDE, at % AVC_WORK_STRIDE, got.Data[at], ref.Data[at]);
    }
}

// A 4x4 block of coefficients in raster order, moved into the layout of the checked set.
void AvcToLayout(const int16_t* raster, int16_t* out, int layout) {
    for (int i = 0; i < 16; i++)
        out[layout ? (i % 4) * 4 + i / 4 : i] = raster[i];
}

// Samples for the deblocking filters: random, or smooth around a random level with steps of
// random size (where the filters' tests pass), now and then at the extremes.
void AvcFillEdges(RoutineCheck* check, uint8_t* bytes, size_t size) {
    const uint32_t kind = check->Random() % 3;
    const int level = int(check->Random() % 256);
    const int spread = 1 + int(check->Random() % 24);
    for (size_t i = 0; i < size; i++) {
        if (kind == 0) {
            bytes[i] = uint8_t(check->Random());
        } else {
            const int v = level + int(check->Random() % uint32_t(2 * spread + 1)) - spread;
            bytes[i] = uint8_t(kind == 2 && check->Random() % 4 == 0 ? (check->Random() % 2 ? 255 : 0)
                                                                      : (v < 0 ? 0 : v > 255 ? 255 : v));
        }
    }
}

// Runs the reference and the checked routine on copies of one work buffer of edge samples.
template <typename Run>
void AvcCompareEdges(RoutineCheck* check, const std::string& what, Run run) {
    AvcWork ref, got;
    AvcFillEdges(check, ref.Data, sizeof ref.Data);
    got = ref;
    run(ref.Data, got.Data);
    if (memcmp(ref.Data, got.Data, sizeof ref.Data) != 0) {
        size_t at = 0;
        while (ref.Data[at] == got.Data[at])
            at++;
        RoutineFail(check, "%s: work byte %zu (row %zu, column %zu) is %d, expected %d\n", what.c_str(), at,
                    at / AVC_WORK_STRIDE, at % AVC_WORK_STRIDE, got.Data[at], ref.Data[at]);
    }
}

// A packed word of tC0 + 1 per segment: 0 (segment left alone) or 1..26.
uint32_t AvcRandomSegments(RoutineCheck* check) {
    uint32_t word = 0;
    for (int k = 0; k < 4; k++)
        word |= (check->Random() % 3 == 0 ? 0u : 1 + check->Random() % 26) << (8 * k);
    return word;
}

// Caches for the boundary strengths: mostly blocks without coefficients, motion words from a
// few pictures (ids 16 apart stand for the same one; none and unavailable among them, beside the
// ids that share their low four bits) with
// vectors near each other (differences around the threshold of 4) or anywhere in their range;
// now and then runs of one word, or one word for the whole macroblock, as in a macroblock of
// one partition.
void AvcFillCaches(RoutineCheck* check, uint8_t* nnz, uint32_t* mv0, uint32_t* mv1) {
    const uint32_t coded = check->Random() % 4;
    for (int i = 0; i < 48; i++)
        nnz[i] = uint8_t(check->Random() % 4 < coded ? check->Random() % 17 : 0);
    static const uint32_t kRefs[10] = {0, 1, 16, 17, 2, 33, 14, 31, REF_NONE, REF_UNAVAILABLE};
    const uint32_t refs = 1 + check->Random() % 10, wide = check->Random() % 4 == 0;
    auto component = [&](int bits) {
        return wide ? int(check->Random() % (1u << bits)) - (1 << (bits - 1)) : int(check->Random() % 15) - 7;
    };
    for (uint32_t* mv : {mv0, mv1}) {
        const int run = int(check->Random() % 3);
        for (int i = 0; i < 40; i++) {
            if (run && i > 0 && check->Random() % (run + 1))
                mv[i] = mv[i - 1];
            else
                mv[i] = AvcMotionPack(kRefs[check->Random() % refs], component(14), component(12));
        }
    }
    // A quarter of the cases: sixteen blocks of one word per list without coefficients, so that
    // only the left and top edges can be filtered.
    if (check->Random() % 4 == 0) {
        for (int r = 1; r < 5; r++) {
            memset(nnz + 8 * r + 4, 0, 4);
            for (int x = 4; x < 8; x++) {
                mv0[8 * r + x] = mv0[12];
                mv1[8 * r + x] = mv1[12];
            }
        }
    }
}

// The boundary strengths of a macroblock: the set's against the portable ones on random caches,
// in P and B slices, with 4x4 and 8x8 transforms.
void AvcCompareStrengths(RoutineCheck* check, const AvcDspTable& portable, const AvcDspTable& set) {
    if (set.DeblockStrengths == portable.DeblockStrengths)
        return;
    uint8_t nnz[48];
    uint32_t mv0[40], mv1[40];
    AvcFillCaches(check, nnz, mv0, mv1);
    const int flags = int(check->Random() % 4);
    alignas(16) uint8_t ref[32], got[32];
    portable.DeblockStrengths(ref, nnz, mv0, mv1, flags);
    set.DeblockStrengths(got, nnz, mv0, mv1, flags);
    for (int i = 0; i < 32; i++) {
        if (ref[i] != got[i]) {
            RoutineFail(check, "DeblockStrengths flags %d: %s edge %d segment %d is %d, expected %d\n", flags,
                        i < 16 ? "vertical" : "horizontal", i / 4 % 4, i % 4, got[i], ref[i]);
            return;
        }
    }
}

// The slots a set replaces beyond the motion compensation and the 4x4 transforms the caller
// checks: the 8x8 transform (coefficients anywhere in the 16-bit range, every last index), the
// 4x4 one on the whole 16-bit range, the weighting, the deblocking edge filters.
void AvcCompareReplaced(RoutineCheck* check, const AvcDspTable& portable, const AvcDspTable& set) {
    auto random16 = [&] {
        const uint32_t kind = check->Random() % 4;
        return kind == 0 ? int16_t(check->Random()) : kind == 1 ? int16_t(check->Random() % 2 ? 32767 : -32768)
                                                                : int16_t(int(check->Random() % 8192) - 4096);
    };
    // Every path of the 8x8 transform: the DC alone, positions 0, 1 and 8, the top-left
    // quarter, the whole block; the DC now and then next to a rounding step of the final shift.
    static const int kLastFirst[4] = {0, 1, 3, 10}, kLastCount[4] = {1, 2, 7, 54};
    for (int path = 0; path < 4 && set.Idct8x8Add != portable.Idct8x8Add; path++) {
        alignas(16) int16_t block[64], copy[64];
        const int sparse = int(check->Random() % 4);
        for (int k = 0; k < 64; k++)
            block[k] = sparse && check->Random() % 8 ? 0 : random16();
        if (check->Random() % 2)
            block[0] = int16_t(64 * (int(check->Random() % 1024) - 512) - 33 + int(check->Random() % 3));
        const int last = kLastFirst[path] + int(check->Random() % uint32_t(kLastCount[path]));
        AvcCompare(check, "Idct8x8Add last", last, [&](uint8_t* ref, uint8_t* got) {
            memcpy(copy, block, sizeof copy);
            portable.Idct8x8Add(ref + AVC_WORK_LUMA, copy, last);
            memcpy(copy, block, sizeof copy);
            set.Idct8x8Add(got + AVC_WORK_LUMA, copy, last);
        });
    }
    if (set.Idct4x4Add != portable.Idct4x4Add && set.ScanLayout4x4 == 0) {
        alignas(16) int16_t block[16], copy[16];
        for (int k = 0; k < 16; k++)
            block[k] = random16();
        const int last = int(check->Random() % 16);
        AvcCompare(check, "Idct4x4Add on 16-bit coefficients, last", last, [&](uint8_t* ref, uint8_t* got) {
            memcpy(copy, block, sizeof copy);
            portable.Idct4x4Add(ref + AVC_WORK_LUMA, copy, last);
            memcpy(copy, block, sizeof copy);
            set.Idct4x4Add(got + AVC_WORK_LUMA, copy, last);
        });
    }
    static const int kSides[4] = {2, 4, 8, 16};
    for (int i = 0; i < 4; i++) {
        // Luma blocks of every size at the luma block, chroma ones at Cb.
        const int at = kSides[i] == 16 ? AVC_WORK_LUMA : AVC_WORK_CB;
        if (set.WeightUni[i] != portable.WeightUni[i]) {
            const int logWd = int(check->Random() % 8);
            const int weight = int(check->Random() % 256) - 128;
            const int offset = ((int(check->Random() % 256) - 128) << logWd) + (logWd ? 1 << (logWd - 1) : 0);
            AvcCompare(check, ("WeightUni side " + std::to_string(kSides[i]) + " logWD").c_str(), logWd,
                       [&](uint8_t* ref, uint8_t* got) {
                           portable.WeightUni[i](ref + at, logWd, weight, offset);
                           set.WeightUni[i](got + at, logWd, weight, offset);
                       });
        }
        if (set.WeightBi[i] != portable.WeightBi[i]) {
            AvcWork second;
            AvcFill(check, second.Data, sizeof second.Data);
            const int logWd = int(check->Random() % 8);
            const int weight0 = int(check->Random() % 256) - 128;
            const int weight1 = check->Random() % 2 ? 64 - weight0 : int(check->Random() % 256) - 128;
            const int offset = (2 * (int(check->Random() % 256) - 128) + 1) << logWd;
            AvcCompare(check, ("WeightBi side " + std::to_string(kSides[i]) + " logWD").c_str(), logWd,
                       [&](uint8_t* ref, uint8_t* got) {
                           portable.WeightBi[i](ref + at, second.Data + at, logWd + 1, weight0, weight1, offset);
                           set.WeightBi[i](got + at, second.Data + at, logWd + 1, weight0, weight1, offset);
                       });
        }
    }
    // The deblocking filters at every edge of the macroblock: luma thresholds 0..254 and 0..17,
    // a chroma plane's also -1 (left alone).
    const int alpha = int(check->Random() % 255), beta = int(check->Random() % 18);
    const int chroma[4] = {int(check->Random() % 256) - 1, int(check->Random() % 19) - 1, int(check->Random() % 256) - 1,
                           int(check->Random() % 19) - 1};
    const uint32_t tc = AvcRandomSegments(check), tcCb = AvcRandomSegments(check), tcCr = AvcRandomSegments(check);
    const int lines = check->Random() % 4 == 0 ? 8 : 16;
    const std::string thresholds = " alpha-1 " + std::to_string(alpha) + " beta-1 " + std::to_string(beta);
    for (int edge = 0; edge < 4; edge++) {
        const std::string where = " edge " + std::to_string(edge) + thresholds;
        for (int vertical = 0; vertical < 2; vertical++) {
            const int luma = AVC_WORK_LUMA + edge * (vertical ? 4 : 4 * AVC_WORK_STRIDE);
            const char* dir = vertical ? "vertical" : "horizontal";
            const AvcFilterFn normal[2] = {vertical ? portable.FilterLumaVEdge : portable.FilterLumaHEdge,
                                           vertical ? set.FilterLumaVEdge : set.FilterLumaHEdge};
            if (normal[0] != normal[1])
                AvcCompareEdges(check, std::string("luma ") + dir + " bS 1-3" + where, [&](uint8_t* ref, uint8_t* got) {
                    normal[0](ref + luma, tc, alpha, beta);
                    normal[1](got + luma, tc, alpha, beta);
                });
            const AvcFilterBs4Fn strong[2] = {vertical ? portable.FilterLumaVEdgeBs4 : portable.FilterLumaHEdgeBs4,
                                              vertical ? set.FilterLumaVEdgeBs4 : set.FilterLumaHEdgeBs4};
            if (strong[0] != strong[1])
                AvcCompareEdges(check, std::string("luma ") + dir + " bS 4, lines " + std::to_string(lines) + where,
                                [&](uint8_t* ref, uint8_t* got) {
                                    strong[0](ref + luma, alpha, beta, lines);
                                    strong[1](got + luma, alpha, beta, lines);
                                });
            if (edge & 1)
                continue;
            const int cb = AVC_WORK_CB + edge * (vertical ? 2 : 2 * AVC_WORK_STRIDE);
            const AvcChromaFilterFn chromaNormal[2] = {vertical ? portable.FilterChromaVEdge : portable.FilterChromaHEdge,
                                                       vertical ? set.FilterChromaVEdge : set.FilterChromaHEdge};
            if (chromaNormal[0] != chromaNormal[1])
                AvcCompareEdges(check, std::string("chroma ") + dir + " bS 1-3 edge " + std::to_string(edge),
                                [&](uint8_t* ref, uint8_t* got) {
                                    chromaNormal[0](ref + cb, tcCb, tcCr, chroma[0], chroma[1], chroma[2], chroma[3]);
                                    chromaNormal[1](got + cb, tcCb, tcCr, chroma[0], chroma[1], chroma[2], chroma[3]);
                                });
            const AvcChromaFilterBs4Fn chromaStrong[2] = {
                vertical ? portable.FilterChromaVEdgeBs4 : portable.FilterChromaHEdgeBs4,
                vertical ? set.FilterChromaVEdgeBs4 : set.FilterChromaHEdgeBs4};
            if (chromaStrong[0] != chromaStrong[1])
                AvcCompareEdges(check, std::string("chroma ") + dir + " bS 4 edge " + std::to_string(edge),
                                [&](uint8_t* ref, uint8_t* got) {
                                    chromaStrong[0](ref + cb, chroma[0], chroma[1], chroma[2], chroma[3]);
                                    chromaStrong[1](got + cb, chroma[0], chroma[1], chroma[2], chroma[3]);
                                });
        }
    }
}

}  // namespace

// The caps word of the narrowed flags, as the codec node hands it over.
uint32_t AvcCapsOfFlags(uint32_t flags) {
    return (flags & CPU_FLAG_ARMV6 ? uint32_t(CPUCAPS_ARMV6) : 0u) | (flags & CPU_FLAG_IWMMXT ? uint32_t(CPUCAPS_WMMX) : 0u);
}

void CheckAvcDsp(RoutineCheck* check) {
    AvcDspTable portable, set, model;
    memset(&portable, 0, sizeof portable);
    memset(&set, 0, sizeof set);
    memset(&model, 0, sizeof model);
    AvcDspInitPortable(&portable);
    const uint32_t caps = AvcCapsOfFlags(CpuGetFlags());
    AvcDspInit(&set, caps);
    AvcDspInitWmmxModel(&model);
    // The Wireless MMX set where qemu computes its packs and WALIGNR #0 wrongly: each case is
    // first run through the model build.
    const bool wmmx = (caps & CPUCAPS_WMMX) != 0;
    const bool gated = wmmx && !AvcWmmxPacksSaturate();
    long compared = 0, left = 0;
    // The gate of a case: the model build's run on the case's own work buffer.
    auto judged = [&](const std::function<void(uint8_t*)>& model_run, int luma_index,
                      const uint8_t* src) -> std::function<bool(uint8_t*)> {
        return [&, model_run, luma_index, src](uint8_t* work) {
            if (gated) {
                if (luma_index >= 0 && AvcWmmxAlignsByZero(luma_index, src)) {
                    left++;
                    return false;
                }
                AvcWmmxModelClearSaturations();
                model_run(work);
                if (AvcWmmxModelSaturations() != 0) {
                    left++;
                    return false;
                }
            }
            compared++;
            return true;
        };
    };
    // Pitches: multiples of 8 for Wireless MMX, 4 (mod 8) besides for the others.
    const int pitches[] = {32, 48, 64, 36, 52};
    const int pitch_kinds = wmmx ? 3 : 5;
    std::vector<uint8_t> picture(24 * 72 + 64); // 16x16 blocks with their taps at pitches up to 64
    uint8_t* aligned = picture.data() + (64 - reinterpret_cast<uintptr_t>(picture.data()) % 64) % 64;
    for (int round = 0; round < kAvcRounds && check->Failures == 0; round++) {
        AvcFill(check, picture.data(), picture.size());
        const int pitch = pitches[check->Random() % uint32_t(pitch_kinds)];
        for (int align = 0; align < 8 && check->Failures == 0; align++) {
            const uint8_t* src = aligned + 3 * pitch + 8 + align;
            for (int i = 0; i < 96; i++) {
                AvcCompare(check, ("McLuma alignment " + std::to_string(align) + " pitch " + std::to_string(pitch) +
                                   " entry").c_str(),
                           i, [&](uint8_t* ref, uint8_t* got) {
                               portable.McLuma[i](ref + AVC_WORK_LUMA, src, pitch);
                               set.McLuma[i](got + AVC_WORK_LUMA, src, pitch);
                           },
                           judged([&](uint8_t* w) { model.McLuma[i](w + AVC_WORK_LUMA, src, pitch); }, i, src));
            }
            const int dx = int(check->Random() % 8), dy = int(check->Random() % 8);
            for (int i = 0; i < 6; i++) {
                AvcCompare(check, ("McChroma dx " + std::to_string(dx) + " dy " + std::to_string(dy) + " entry").c_str(),
                           i, [&](uint8_t* ref, uint8_t* got) {
                               portable.McChroma[i](ref + AVC_WORK_CB, src, pitch, dx, dy);
                               set.McChroma[i](got + AVC_WORK_CB, src, pitch, dx, dy);
                           },
                           judged([&](uint8_t* w) { model.McChroma[i](w + AVC_WORK_CB, src, pitch, dx, dy); }, -1, src));
            }
        }
        // Coefficients within the conforming range, where 16-bit lanes hold every sum.
        alignas(8) int16_t raster[16], laid[16], copy[16], model_laid[16];
        const int sparse = int(check->Random() % 2);
        for (int k = 0; k < 16; k++)
            raster[k] = int16_t(sparse && k != 0 && k != 1 && k != 4 ? 0 : int(check->Random() % 4096) - 2048);
        const int last = sparse ? int(check->Random() % 3) : 3 + int(check->Random() % 13);
        AvcToLayout(raster, laid, set.ScanLayout4x4);
        AvcToLayout(raster, model_laid, 32);
        AvcCompare(check, "Idct4x4Add last", last, [&](uint8_t* ref, uint8_t* got) {
            memcpy(copy, raster, sizeof copy);
            portable.Idct4x4Add(ref + AVC_WORK_LUMA, copy, last);
            memcpy(copy, laid, sizeof copy);
            set.Idct4x4Add(got + AVC_WORK_LUMA, copy, last);
        }, judged([&](uint8_t* w) {
            memcpy(copy, model_laid, sizeof copy);
            model.Idct4x4Add(w + AVC_WORK_LUMA, copy, last);
        }, -1, nullptr));
        alignas(8) int16_t residual[16], residual_laid[16], residual_model[16];
        for (int k = 0; k < 16; k++)
            residual[k] = int16_t(int(check->Random() % 511) - 255);
        AvcToLayout(residual, residual_laid, set.ScanLayout4x4);
        AvcToLayout(residual, residual_model, 32);
        AvcCompare(check, "BypassAdd4x4", 0, [&](uint8_t* ref, uint8_t* got) {
            portable.BypassAdd4x4(ref + AVC_WORK_LUMA + 4, residual);
            set.BypassAdd4x4(got + AVC_WORK_LUMA + 4, residual_laid);
        }, judged([&](uint8_t* w) { model.BypassAdd4x4(w + AVC_WORK_LUMA + 4, residual_model); }, -1, nullptr));
        // DC values across the saturation at both ends: v up to +-600.
        const int dc = int(check->Random() % (1200 * 64)) - 600 * 64;
        AvcCompare(check, "IdctDc4x4Add", dc, [&](uint8_t* ref, uint8_t* got) {
            portable.IdctDc4x4Add(ref + AVC_WORK_LUMA + 8, dc);
            set.IdctDc4x4Add(got + AVC_WORK_LUMA + 8, dc);
        }, judged([&](uint8_t* w) { model.IdctDc4x4Add(w + AVC_WORK_LUMA + 8, dc); }, -1, nullptr));
        AvcCompareReplaced(check, portable, set);
        for (int i = 0; i < 20; i++)
            AvcCompareStrengths(check, portable, set);
    }
    if (gated)
        printf("avc_dsp: Wireless MMX set: %ld cases compared, %ld left to the model build (qemu's packs truncate, "
               "WALIGNR #0 is wrong)\n",
               compared, left);
    if (!check->Bench)
        return;
    // Every routine the set replaces, against the portable one.
    AvcWork work{};
    const uint8_t* src = aligned + 3 * 32 + 8 + 3;
    for (int i = 0; i < 96; i++) {
        if (set.McLuma[i] == portable.McLuma[i])
            continue;
        for (int which = 0; which < 2; which++) {
            const AvcMcLumaFn fn = which ? set.McLuma[i] : portable.McLuma[i];
            const std::string name = "McLuma group " + std::to_string(i / 16) + " position " + std::to_string(i % 16) +
                                     (which ? " (set)" : " (portable)");
            RoutineBench(check, name.c_str(), 20000, [&] { fn(work.Data + AVC_WORK_LUMA, src, 32); });
        }
    }
    for (int i = 0; i < 6; i++) {
        if (set.McChroma[i] == portable.McChroma[i])
            continue;
        for (int which = 0; which < 2; which++) {
            const AvcMcChromaFn fn = which ? set.McChroma[i] : portable.McChroma[i];
            const std::string name = "McChroma " + std::to_string(i) + (which ? " (set)" : " (portable)");
            RoutineBench(check, name.c_str(), 20000, [&] { fn(work.Data + AVC_WORK_CB, src, 32, 3, 5); });
        }
    }
    alignas(8) int16_t coefficients[16] = {40, -12, 7, 0, 3, 0, -2, 1, 0, 0, 5, 0, 0, 1, 0, 0};
    for (int which = 0; which < 2; which++) {
        const AvcDspTable& t = which ? set : portable;
        const char* who = which ? " (set)" : " (portable)";
        if (set.IdctDc4x4Add != portable.IdctDc4x4Add)
            RoutineBench(check, (std::string("IdctDc4x4Add") + who).c_str(), 50000,
                         [&] { t.IdctDc4x4Add(work.Data + AVC_WORK_LUMA, 200); });
        if (set.Idct4x4Add != portable.Idct4x4Add) {
            RoutineBench(check, (std::string("Idct4x4Add full") + who).c_str(), 50000, [&] {
                alignas(8) int16_t c[16];
                memcpy(c, coefficients, sizeof c);
                t.Idct4x4Add(work.Data + AVC_WORK_LUMA, c, 15);
            });
            RoutineBench(check, (std::string("Idct4x4Add sparse") + who).c_str(), 50000, [&] {
                alignas(8) int16_t c[16];
                memcpy(c, coefficients, sizeof c);
                t.Idct4x4Add(work.Data + AVC_WORK_LUMA, c, 2);
            });
        }
        if (set.BypassAdd4x4 != portable.BypassAdd4x4)
            RoutineBench(check, (std::string("BypassAdd4x4") + who).c_str(), 50000,
                         [&] { t.BypassAdd4x4(work.Data + AVC_WORK_LUMA, coefficients); });
    }
}
