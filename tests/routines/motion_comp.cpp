// The motion-compensation routines of every set the build has (the portable set, on x86-64 the
// SSE2 set besides) against their per-pixel meaning: the half-pel
// predictors and averages of 8x8 blocks for every position, rounding and source alignment,
// the 16 bilinear positions of 4x4 blocks, and the copies. Sources sit in random bytes with
// margins, and every byte around the destination block must stay untouched.
#include <cstdio>
#include <cstring>
#include <vector>

#include "families.h"
#include "video/idct/motion_comp.h"

namespace {

// Under the emulator a tenth of the blocks.
#if defined(__arm__)
constexpr int kMcBlocks = 1000;
#else
constexpr int kMcBlocks = 10000;
#endif
constexpr int kMcMargin = 40;
constexpr int kMcDstStride = 24;
constexpr uint8_t kMcGuard = 0xa5;

struct McCase {
    const char* Name;
    int Side;
    int FracX, FracY, Unit;  // the position in units of 1 / Unit pixel
    int Rounding;
    bool Average;
};

// The per-pixel meaning: bilinear weights of the position, rounded by type, or averaged
// into the destination with type-0 rounding.
int McModelSample(const McCase& c, const uint8_t* s, int stride) {
    const int u = c.Unit;
    const int sum = (u - c.FracX) * (u - c.FracY) * s[0] + c.FracX * (u - c.FracY) * s[1] +
                    (u - c.FracX) * c.FracY * s[stride] + c.FracX * c.FracY * s[stride + 1];
    const int total = u * u;
    const int rounding = c.Average ? 0 : c.Rounding;
    return (sum + total / 2 - rounding) / total;
}

struct McBuffers {
    std::vector<uint8_t> Src;
    std::vector<uint8_t> Got;
    std::vector<uint8_t> Want;
};

void McFill(RoutineCheck* check, std::vector<uint8_t>& bytes) {
    // Extremes now and then, where lane arithmetic would carry.
    const uint32_t kind = check->Random() % 3;
    for (uint8_t& b : bytes)
        b = kind == 0 ? uint8_t(check->Random()) : uint8_t(check->Random() % 2 ? 255 : kind == 1 ? 0 : 254);
}

// Runs one routine of c at a random source alignment and stride and compares.
template <typename Run>
void McCheckOne(RoutineCheck* check, const McCase& c, McBuffers& b, Run run) {
    const int align = int(check->Random() % 4);
    const int srcStride = c.Side + 8 + int(check->Random() % 24);
    b.Src.assign(size_t(kMcMargin * 2 + (c.Side + 1) * srcStride), 0);
    McFill(check, b.Src);
    // The block arrays are word aligned, so the offset gives the source alignment.
    const uint8_t* src = b.Src.data() + kMcMargin + align;
    const int dstStride = c.Average ? MC_SCRATCH_STRIDE : kMcDstStride;
    b.Got.assign(size_t(dstStride * (c.Side + 2)), kMcGuard);
    if (c.Average)
        McFill(check, b.Got);
    b.Want = b.Got;
    uint8_t* got = b.Got.data() + dstStride;
    uint8_t* want = b.Want.data() + dstStride;
    for (int r = 0; r < c.Side; ++r)
        for (int k = 0; k < c.Side; ++k) {
            const int p = McModelSample(c, src + r * srcStride + k, srcStride);
            uint8_t& w = want[r * dstStride + k];
            w = uint8_t(c.Average ? (w + p + 1) >> 1 : p);
        }
    run(src, got, srcStride, dstStride);
    if (b.Got != b.Want) {
        size_t at = 0;
        while (b.Got[at] == b.Want[at])
            ++at;
        RoutineFail(check, "%s: alignment %d, source stride %d: byte %zu is %d, expected %d\n",
                    c.Name, align, srcStride, at, b.Got[at], b.Want[at]);
    }
}

void McCheckCase(RoutineCheck* check, const McCase& c, McBuffers& b, McPredictFn predict,
                 McAverageFn average) {
    for (int n = 0; n < kMcBlocks && check->Failures == 0; ++n)
        McCheckOne(check, c, b, [&](const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
            if (average)
                average(src, dst, srcStride);
            else
                predict(src, dst, srcStride, dstStride);
        });
}

const char* const kMcHalfNames[MC_HALF_PEL] = {"full", "half x", "half y", "half xy"};

struct McNamedSet {
    const char* Name;
    const McRoutines* Set;
};

// The portable set and every other set this build has.
std::vector<McNamedSet> McSetsUnderTest() {
    std::vector<McNamedSet> sets = {{"portable", McRoutinesPortable()}};
#if defined(__x86_64__)
    sets.push_back({"sse2", McRoutinesX86Sse2()});
#endif
    return sets;
}

// Every routine of one set against the per-pixel meaning; --bench times a few.
void McCheckSet(RoutineCheck* check, const McNamedSet& named) {
    const McRoutines* set = named.Set;
    McBuffers buffers;
    char name[64];
    for (int index = 0; index < MC_HALF_PEL; ++index) {
        for (int rounding = 0; rounding < MC_ROUNDINGS; ++rounding) {
            std::snprintf(name, sizeof name, "%s 8x8 %s, rounding %d", named.Name, kMcHalfNames[index], rounding);
            McCheckCase(check, {name, 8, index & 1, index >> 1, 2, rounding, false}, buffers,
                        set->Predict8[rounding][index], nullptr);
        }
        std::snprintf(name, sizeof name, "%s 8x8 average %s", named.Name, kMcHalfNames[index]);
        McCheckCase(check, {name, 8, index & 1, index >> 1, 2, 0, true}, buffers, nullptr,
                    set->Average8[index]);
    }
    for (int index = 0; index < MC_QUARTER_PEL; ++index) {
        for (int rounding = 0; rounding < MC_ROUNDINGS; ++rounding) {
            std::snprintf(name, sizeof name, "%s 4x4 position %d, rounding %d", named.Name, index, rounding);
            McCheckCase(check, {name, 4, index & 3, index >> 2, 4, rounding, false}, buffers,
                        set->Predict4[rounding][index], nullptr);
        }
        std::snprintf(name, sizeof name, "%s 4x4 average position %d", named.Name, index);
        McCheckCase(check, {name, 4, index & 3, index >> 2, 4, 0, true}, buffers, nullptr,
                    set->Average4[index]);
    }
    std::snprintf(name, sizeof name, "%s copy 16 rows", named.Name);
    McCheckCase(check, {name, 16, 0, 0, 2, 0, false}, buffers, set->Copy16, nullptr);

    // The aligned copies: an aligned source of any stride that keeps it aligned.
    const struct {
        const char* Name;
        int Side;
        McCopyFn Copy;
    } aligned[] = {{"aligned copy 4", 4, set->CopyAligned4},
                   {"aligned copy 8", 8, set->CopyAligned8},
                   {"aligned copy 16", 16, set->CopyAligned16}};
    for (const auto& a : aligned)
        for (int n = 0; n < kMcBlocks / 10 && check->Failures == 0; ++n) {
            const int srcStride = a.Side + 4 * int(check->Random() % 16);
            std::vector<uint8_t> src(size_t(srcStride * a.Side)), got(size_t(kMcDstStride * (a.Side + 2)), kMcGuard);
            McFill(check, src);
            std::vector<uint8_t> want = got;
            for (int r = 0; r < a.Side; ++r)
                std::memcpy(want.data() + kMcDstStride * (r + 1), src.data() + srcStride * r, size_t(a.Side));
            a.Copy(src.data(), got.data() + kMcDstStride, srcStride, kMcDstStride);
            if (got != want)
                RoutineFail(check, "%s %s: source stride %d differs\n", named.Name, a.Name, srcStride);
        }

    std::vector<uint8_t> frame(64 * 40);
    McFill(check, frame);
    uint8_t scratch[64];
    for (int index = 0; index < MC_HALF_PEL; ++index) {
        std::snprintf(name, sizeof name, "%s 8x8 %s, alignment 1", named.Name, kMcHalfNames[index]);
        RoutineBench(check, name, 100000,
                     [&] { set->Predict8[0][index](frame.data() + 65, scratch, 64, 8); });
    }
    std::snprintf(name, sizeof name, "%s 4x4 position 5", named.Name);
    RoutineBench(check, name, 100000,
                 [&] { set->Predict4[0][5](frame.data() + 65, scratch, 64, 8); });
}

}  // namespace

void CheckMotionComp(RoutineCheck* check) {
    for (const McNamedSet& named : McSetsUnderTest())
        McCheckSet(check, named);
}
