// The AAC filter bank sets against the portable set of their rounding, bit for bit: runs of
// frames with random window sequences, shapes and spectra (small, near full scale, any
// 32-bit value, where the sums wrap, and the extremes), comparing the output and the carried
// overlap. The set under test is the one the narrowed CPU flags select, and on x86-64 every
// other level of the x86-64 sets this core can run. --bench times each entry.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "audio/aac/aac_filterbank.h"
#include "families.h"
#include "runtime/cpu.h"

namespace {

constexpr int kFbRuns = 32;
constexpr int kFbFramesPerRun = 6;

int32_t FbCheckValue(RoutineCheck* check, int range)
{
    const uint32_t bits = check->Random();
    switch (range) {
    case 0:
        return int32_t(bits) >> 20;
    case 1:
        return int32_t(bits) >> 9;
    case 2:
        return int32_t(bits);
    default: {
        // The extremes, mixed with any value.
        static const int32_t kEdges[] = {INT32_MIN, INT32_MAX, INT32_MIN + 1, -1, 0, 1};
        return bits % 3 ? kEdges[(bits >> 8) % 6] : int32_t(bits);
    }
    }
}

void FbCompare(RoutineCheck* check, const AacFilterbank* tested, const AacFilterbank* reference)
{
    std::vector<int32_t> want(2 * AAC_FB_SAMPLES), got(2 * AAC_FB_SAMPLES);
    std::vector<int32_t> scratch(AAC_FB_SCRATCH_WORDS);
    for (int run = 0; run < kFbRuns; ++run) {
        const int range = run % 4;
        int prevShape = int(check->Random() & 1);
        std::fill(want.begin(), want.end(), 0);
        std::fill(got.begin(), got.end(), 0);
        for (int frame = 0; frame < kFbFramesPerRun; ++frame) {
            const int sequence = int(check->Random() % AAC_WINDOW_SEQUENCES);
            const int shape = int(check->Random() & 1);
            for (int n = 0; n < AAC_FB_SAMPLES; ++n)
                want[AAC_FB_SAMPLES + n] = got[AAC_FB_SAMPLES + n] = FbCheckValue(check, range);
            reference->Entry[sequence](shape, prevShape, want.data() + AAC_FB_SAMPLES,
                                       scratch.data());
            tested->Entry[sequence](shape, prevShape, got.data() + AAC_FB_SAMPLES,
                                    scratch.data());
            prevShape = shape;
            for (int n = 0; n < 2 * AAC_FB_SAMPLES; ++n) {
                if (want[n] != got[n]) {
                    RoutineFail(check,
                                "run %d frame %d sequence %d shape %d range %d: %s[%d] %d, "
                                "expected %d",
                                run, frame, sequence, shape, range,
                                n < AAC_FB_SAMPLES ? "overlap" : "output",
                                n % AAC_FB_SAMPLES, got[n], want[n]);
                    return;
                }
            }
        }
    }
}

}  // namespace

void CheckAacFilterbank(RoutineCheck* check)
{
    const bool armv6 = CpuGetFlags() & CPU_FLAG_ARMV6;
    const AacFilterbank* tested = AacFilterbankSelect(CpuGetFlags());
    const AacFilterbank* reference =
        armv6 ? AacFilterbankPortableArmv6() : AacFilterbankPortableArmv4();
    FbCompare(check, tested, reference);
#if defined(__x86_64__)
    if (!armv6) {
        for (const AacFilterbank* other : {AacFilterbankX86Sse2(), AacFilterbankX86Sse41()}) {
            if (other == AacFilterbankX86Sse41() && !AacFilterbankX86HasSse41())
                continue;
            if (other != tested && check->Failures == 0)
                FbCompare(check, other, reference);
        }
    }
#endif
    std::vector<int32_t> got(2 * AAC_FB_SAMPLES), scratch(AAC_FB_SCRATCH_WORDS);
    static const char* const kNames[AAC_WINDOW_SEQUENCES] = {"long", "long_start", "short",
                                                             "long_stop"};
    std::vector<std::pair<const AacFilterbank*, std::string>> sets = {{tested, ""}};
#if defined(__x86_64__)
    if (!armv6) {
        sets.emplace_back(AacFilterbankX86Sse2(), "sse2 ");
        if (AacFilterbankX86HasSse41())
            sets.emplace_back(AacFilterbankX86Sse41(), "sse4.1 ");
    }
#endif
    sets.emplace_back(reference, "portable ");
    for (const auto& [each, name] : sets) {
        const auto set = each;
        for (int sequence = 0; sequence < AAC_WINDOW_SEQUENCES; ++sequence) {
            RoutineBench(check, (name + kNames[sequence]).c_str(), 200, [&] {
                set->Entry[sequence](AAC_SHAPE_SINE, AAC_SHAPE_KBD, got.data() + AAC_FB_SAMPLES,
                                     scratch.data());
            });
        }
    }
}
