// The IDCT kernel sets of this build the core runs (on x86-64 the SSE2 set, and the AVX2 set
// where the core has AVX2) against the portable kernels,
// bit for bit: every 8x8 kernel, normal and turned, full and narrow, on sparse blocks of the
// decoders' range (so that the first pass's direct columns are taken), on arbitrary 16-bit
// coefficients with runs of the extremes (where the passes wrap and the narrow second pass
// saturates), and with values in the columns (rows) the narrow kernels must not read; with and
// without a prediction of random bytes or extremes, at random destination strides, every
// byte around the destination block untouched; the DC additions across their saturation.
// --bench times each kernel of each set.
#include <cstring>
#include <string>
#include <vector>

#include "families.h"
#include "video/idct/idct_kernels.h"

namespace {

#if defined(__arm__)
constexpr int kIdctCases = 2000;
#else
constexpr int kIdctCases = 20000;
#endif
constexpr int kIdctGuardRows = 2;
constexpr uint8_t kIdctGuard = 0x6b;

struct IdctNamedSet {
    const char* Name;
    const IdctKernels* Set;
};

std::vector<IdctNamedSet> IdctSetsUnderTest() {
    std::vector<IdctNamedSet> sets;
#if defined(__x86_64__)
    sets.push_back({"sse2", IdctKernelsX86Sse2()});
    if (IdctX86HasAvx2())
        sets.push_back({"avx2", IdctKernelsX86Avx2()});
#endif
    return sets;
}

struct IdctKernelSlot {
    const char* Name;
    IdctKernelFn IdctKernels::*Kernel;
    bool Narrow;
    bool Turned;
};

const IdctKernelSlot kIdctSlots[] = {
    {"full", &IdctKernels::Full, false, false},
    {"narrow", &IdctKernels::Narrow, true, false},
    {"full turned", &IdctKernels::FullT, false, true},
    {"narrow turned", &IdctKernels::NarrowT, true, true},
};

uint32_t IdctPick(RoutineCheck* check, uint32_t n) {
    return check->Random() % n;
}

// A block of one of four kinds: sparse in the decoders' range, dense in that range, arbitrary
// 16-bit values, or mostly extremes. Where the kernel is narrow the columns (turned: rows) it
// does not read are zero, as the decoders leave them, unless junk is asked for.
void IdctRandomBlock(RoutineCheck* check, const IdctKernelSlot& slot, bool junk, int16_t* block) {
    const uint32_t kind = IdctPick(check, 4);
    const uint32_t density = 1 + IdctPick(check, 8);
    for (int i = 0; i < IDCT_BLOCK_ROOM; ++i) {
        int16_t v = 0;
        switch (kind) {
        case 0:
            v = IdctPick(check, density) ? 0 : int16_t(int(IdctPick(check, 4096)) - 2048);
            break;
        case 1:
            v = int16_t(int(IdctPick(check, 4096)) - 2048);
            break;
        case 2:
            v = int16_t(check->Random());
            break;
        default: {
            static const int16_t kEdges[] = {32767, -32768, -32767, 0, 1, -1, 2047, -2048};
            v = IdctPick(check, 3) ? kEdges[IdctPick(check, 8)] : int16_t(check->Random());
            break;
        }
        }
        block[i] = v;
    }
    if (slot.Narrow && !junk)
        for (int i = 0; i < IDCT_BLOCK_VALUES; ++i)
            if ((slot.Turned ? i / 8 : i % 8) >= 4)
                block[i] = 0;
    // Now and then a lone DC value, or only the first row and column.
    if (IdctPick(check, 8) == 0)
        for (int i = 1; i < IDCT_BLOCK_VALUES; ++i)
            if (IdctPick(check, 2) == 0 || (i % 8 != 0 && i >= 8))
                block[i] = 0;
}

void IdctRandomPrediction(RoutineCheck* check, uint8_t* prediction) {
    const uint32_t kind = IdctPick(check, 3);
    for (int i = 0; i < IDCT_BLOCK_VALUES; ++i)
        prediction[i] = kind == 0 ? uint8_t(check->Random()) : IdctPick(check, 2) ? 255 : kind == 1 ? 0 : 128;
}

// The destination rows with guard rows and columns around the 8x8 block.
struct IdctDestination {
    int Stride;
    std::vector<uint8_t> Bytes;
    uint8_t* Block() { return Bytes.data() + kIdctGuardRows * Stride + 4; }
};

IdctDestination IdctMakeDestination(int stride) {
    return {stride, std::vector<uint8_t>(size_t(stride * (8 + 2 * kIdctGuardRows)), kIdctGuard)};
}

void IdctFirstDifference(RoutineCheck* check, const std::string& what, const IdctDestination& got,
                         const IdctDestination& want) {
    size_t at = 0;
    while (got.Bytes[at] == want.Bytes[at])
        ++at;
    const int row = int(at) / got.Stride - kIdctGuardRows;
    const int column = int(at) % got.Stride - 4;
    RoutineFail(check, "%s, stride %d: pixel (%d, %d) is %d, expected %d", what.c_str(), got.Stride, row, column,
                got.Bytes[at], want.Bytes[at]);
}

void IdctCompareKernel(RoutineCheck* check, const IdctNamedSet& tested, const IdctKernelSlot& slot) {
    alignas(16) int16_t block[IDCT_BLOCK_ROOM], copy[IDCT_BLOCK_ROOM];
    alignas(16) uint8_t prediction[IDCT_BLOCK_VALUES];
    for (int n = 0; n < kIdctCases && check->Failures == 0; ++n) {
        const bool junk = IdctPick(check, 8) == 0;
        IdctRandomBlock(check, slot, junk, block);
        IdctRandomPrediction(check, prediction);
        const bool predicted = IdctPick(check, 2) != 0;
        const int stride = 12 + 4 * int(IdctPick(check, 8));
        IdctDestination got = IdctMakeDestination(stride), want = IdctMakeDestination(stride);
        std::memcpy(copy, block, sizeof copy);
        (IdctKernelsPortable()->*slot.Kernel)(copy, want.Block(), stride, predicted ? prediction : nullptr);
        std::memcpy(copy, block, sizeof copy);
        (tested.Set->*slot.Kernel)(copy, got.Block(), stride, predicted ? prediction : nullptr);
        if (got.Bytes != want.Bytes)
            IdctFirstDifference(check,
                                std::string(tested.Name) + " " + slot.Name + (predicted ? ", predicted" : ", intra") +
                                    (junk ? ", values in the unread half" : "") + ", case " + std::to_string(n),
                                got, want);
    }
}

void IdctCompareAddDc(RoutineCheck* check, const IdctNamedSet& tested) {
    alignas(16) uint8_t prediction[IDCT_BLOCK_VALUES];
    for (int n = 0; n < kIdctCases / 10 && check->Failures == 0; ++n) {
        IdctRandomPrediction(check, prediction);
        // Mostly the range of (c[0] + 4) >> 3, sometimes beyond a byte either way.
        const int dc = IdctPick(check, 4) ? int(IdctPick(check, 600)) - 300 : int(IdctPick(check, 8192)) - 4096;
        const int stride = 8 + 4 * int(IdctPick(check, 8));
        IdctDestination got = IdctMakeDestination(stride), want = IdctMakeDestination(stride);
        IdctKernelsPortable()->AddDc(dc, want.Block(), stride, prediction);
        tested.Set->AddDc(dc, got.Block(), stride, prediction);
        if (got.Bytes != want.Bytes)
            IdctFirstDifference(check, std::string(tested.Name) + " DC addition of " + std::to_string(dc), got, want);
    }
}

void IdctBench(RoutineCheck* check) {
    std::vector<IdctNamedSet> sets = IdctSetsUnderTest();
    sets.push_back({"portable", IdctKernelsPortable()});
    alignas(16) int16_t block[IDCT_BLOCK_ROOM] = {};
    alignas(16) uint8_t prediction[IDCT_BLOCK_VALUES], dst[8 * 32];
    std::memset(prediction, 128, sizeof prediction);
    for (const IdctNamedSet& set : sets) {
        for (const IdctKernelSlot& slot : kIdctSlots)
            RoutineBench(check, (std::string(set.Name) + " " + slot.Name + ", predicted").c_str(), 100000, [&] {
                block[0] = 100;
                block[1] = 20;
                block[8] = -30;
                (set.Set->*slot.Kernel)(block, dst, 32, prediction);
            });
        RoutineBench(check, (std::string(set.Name) + " DC addition").c_str(), 100000,
                     [&] { set.Set->AddDc(17, dst, 32, prediction); });
    }
}

}  // namespace

void CheckIdctKernels(RoutineCheck* check) {
    for (const IdctNamedSet& tested : IdctSetsUnderTest()) {
        for (const IdctKernelSlot& slot : kIdctSlots)
            IdctCompareKernel(check, tested, slot);
        IdctCompareAddDc(check, tested);
    }
    if (check->Bench)
        IdctBench(check);
}
