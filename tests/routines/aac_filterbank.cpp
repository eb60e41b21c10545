// The AAC filter bank sets against the portable set of their rounding, bit for bit: runs of
// frames with random window sequences, shapes and spectra (small, near full scale, and any
// 32-bit value, where the sums wrap), comparing the output and the carried overlap. The
// set under test is the one the narrowed CPU flags select. --bench times each entry.
#include <cstring>
#include <vector>

#include "audio/aac_filterbank.h"
#include "families.h"
#include "runtime/cpu.h"

namespace {

constexpr int kFbRuns = 24;
constexpr int kFbFramesPerRun = 6;

int32_t FbCheckValue(RoutineCheck* check, int range)
{
    const uint32_t bits = check->Random();
    switch (range) {
    case 0:
        return int32_t(bits) >> 20;
    case 1:
        return int32_t(bits) >> 9;
    default:
        return int32_t(bits);
    }
}

}  // namespace

void CheckAacFilterbank(RoutineCheck* check)
{
    const bool armv6 = CpuGetFlags() & CPU_FLAG_ARMV6;
    const AacFilterbank* tested = AacFilterbankSelect(CpuGetFlags());
    const AacFilterbank* reference =
        armv6 ? AacFilterbankPortableArmv6() : AacFilterbankPortableArmv4();
    std::vector<int32_t> want(2 * AAC_FB_SAMPLES), got(2 * AAC_FB_SAMPLES);
    std::vector<int32_t> scratch(AAC_FB_SCRATCH_WORDS);
    for (int run = 0; run < kFbRuns; ++run) {
        const int range = run % 3;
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
    static const char* const kNames[AAC_WINDOW_SEQUENCES] = {"long", "long_start", "short",
                                                             "long_stop"};
    for (int sequence = 0; sequence < AAC_WINDOW_SEQUENCES; ++sequence) {
        RoutineBench(check, kNames[sequence], 200, [&] {
            tested->Entry[sequence](AAC_SHAPE_SINE, AAC_SHAPE_KBD, got.data() + AAC_FB_SAMPLES,
                                    scratch.data());
        });
    }
}
