// The whole-block H.263-type dequantisation of the MPEG-4 family (the portable loop, on x86-64
// the SSE2 and AVX2 ones besides) against the per-level rule (|c| = 2Q |level| + (Q odd ? Q : Q - 1),
// saturated to -2048..2047, a level 0 left 0) on random blocks: small levels as real streams
// have them, levels at and around the 16-bit ends and the hold at 1024, every quantiser 1..31,
// and quantisers from -96 to 159, where the forms must agree with the portable loop.
#include <cstdint>
#include <cstring>
#include <vector>

#include "families.h"
#include "video/idct/idct_kernels.h"
#include "video/mpeg4/mpeg4_blocks.h"

namespace {

#if defined(__arm__)
constexpr int kDequantBlocks = 2000;
#else
constexpr int kDequantBlocks = 20000;
#endif

struct DequantSet {
    const char* Name;
    void (*Dequantise)(int16_t* block, int quant);
};

int16_t DequantLevel(RoutineCheck* check, uint32_t kind) {
    static constexpr int16_t kEdges[] = {0, 1, -1, 1023, 1024, 1025, -1023, -1024, -1025, 32767, -32768, 2047, -2048};
    switch (kind) {
    case 0: return int16_t(int(check->Random() % 9) - 4);
    case 1: return kEdges[check->Random() % (sizeof kEdges / sizeof kEdges[0])];
    case 2: return int16_t(int(check->Random() % 4097) - 2048);
    default: return int16_t(check->Random());
    }
}

}  // namespace

void CheckMpeg4Dequant(RoutineCheck* check) {
    std::vector<DequantSet> sets = {
        {"portable", Mpeg4DequantiseH263},
#if defined(__x86_64__)
        {"sse2", Mpeg4DequantiseH263X86Sse2},
#endif
    };
#if defined(__x86_64__)
    if (IdctX86HasAvx2())
        sets.push_back({"avx2", Mpeg4DequantiseH263X86Avx2});
#endif
    for (int i = 0; i < kDequantBlocks && check->Failures == 0; ++i) {
        const uint32_t kind = check->Random() % 4;
        int16_t levels[64];
        for (int16_t& level : levels)
            level = check->Random() % 3 == 0 ? int16_t(0) : DequantLevel(check, kind);
        // Every quantiser of a stream in turn, and now and then one no stream has.
        const bool inRange = i % 8 != 7;
        const int quant = inRange ? 1 + i % 31 : int(check->Random() % 256) - 96;
        int16_t portable[64];
        std::memcpy(portable, levels, sizeof levels);
        Mpeg4DequantiseH263(portable, quant);
        for (const DequantSet& set : sets) {
            alignas(16) int16_t got[64 + 8];
            // Any alignment of two-byte steps: the block of a decoder need not be 16-byte aligned.
            int16_t* block = got + check->Random() % 8;
            std::memcpy(block, levels, sizeof levels);
            set.Dequantise(block, quant);
            for (int k = 0; k < 64; ++k) {
                const int want = !inRange ? portable[k] : levels[k] == 0 ? 0 : Mpeg4DequantH263(levels[k], quant);
                if (block[k] != want) {
                    RoutineFail(check, "%s quantiser %d: level %d at %d gives %d, expected %d\n", set.Name, quant,
                                levels[k], k, block[k], want);
                    break;
                }
            }
        }
    }
    alignas(16) int16_t block[64];
    for (const DequantSet& set : sets)
        RoutineBench(check, set.Name, 1000000, [&] {
            for (int k = 0; k < 64; ++k)
                block[k] = int16_t(k % 5 - 2);
            set.Dequantise(block, 7);
        });
}
