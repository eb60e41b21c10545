// The H.264 routine table chosen for the running flags against the portable table: every
// McLuma and McChroma entry at random source alignments and pitches (multiples of 16), the
// 4x4 transforms and the 4x4 bypass with coefficients given in the set's layout, on random
// work buffers whose bytes outside the block must stay as they were.
#include <cstring>
#include <vector>

#include "families.h"
#include "h264/avc_dsp.h"
#include "runtime/cpu.h"

namespace {

#if defined(__arm__)
constexpr int kAvcRounds = 40;
#else
constexpr int kAvcRounds = 400;
#endif

struct alignas(64) AvcWork {
    uint8_t Data[AVC_WORK_SIZE];
};

void AvcFill(RoutineCheck* check, uint8_t* bytes, size_t size) {
    const uint32_t kind = check->Random() % 3;
    for (size_t i = 0; i < size; i++)
        bytes[i] = kind == 0 ? uint8_t(check->Random()) : uint8_t(check->Random() % 2 ? 255 : kind == 1 ? 0 : 254);
}

// Runs the reference and the checked routine on copies of one work buffer and compares.
template <typename Run>
void AvcCompare(RoutineCheck* check, const char* what, int index, Run run) {
    AvcWork ref, got;
    AvcFill(check, ref.Data, sizeof ref.Data);
    got = ref;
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

}  // namespace

void CheckAvcDsp(RoutineCheck* check) {
    AvcDspTable portable, set;
    memset(&portable, 0, sizeof portable);
    memset(&set, 0, sizeof set);
    AvcDspInit(&portable, 0);
    AvcDspInit(&set, CpuGetFlags());
    std::vector<uint8_t> picture(24 * 64 + 64); // 16x16 blocks with their taps at pitches up to 64
    for (int round = 0; round < kAvcRounds && check->Failures == 0; round++) {
        AvcFill(check, picture.data(), picture.size());
        const int pitch = 32 + 16 * int(check->Random() % 3);
        const uint8_t* src = picture.data() + 3 * pitch + 3 + int(check->Random() % 4);
        for (int i = 0; i < 96; i++)
            AvcCompare(check, "McLuma", i, [&](uint8_t* ref, uint8_t* got) {
                portable.McLuma[i](ref + AVC_WORK_LUMA, src, pitch);
                set.McLuma[i](got + AVC_WORK_LUMA, src, pitch);
            });
        const int dx = int(check->Random() % 8), dy = int(check->Random() % 8);
        for (int i = 0; i < 6; i++)
            AvcCompare(check, "McChroma", i, [&](uint8_t* ref, uint8_t* got) {
                portable.McChroma[i](ref + AVC_WORK_CB, src, pitch, dx, dy);
                set.McChroma[i](got + AVC_WORK_CB, src, pitch, dx, dy);
            });
        int16_t raster[16], laid[16], copy[16];
        const int sparse = int(check->Random() % 2);
        for (int k = 0; k < 16; k++)
            raster[k] = int16_t(sparse && k != 0 && k != 1 && k != 4 ? 0 : int(check->Random() % 1024) - 512);
        const int last = sparse ? int(check->Random() % 3) : 3 + int(check->Random() % 13);
        AvcToLayout(raster, laid, set.ScanLayout4x4);
        AvcCompare(check, "Idct4x4Add last", last, [&](uint8_t* ref, uint8_t* got) {
            memcpy(copy, raster, sizeof copy);
            portable.Idct4x4Add(ref + AVC_WORK_LUMA, copy, last);
            memcpy(copy, laid, sizeof copy);
            set.Idct4x4Add(got + AVC_WORK_LUMA, copy, last);
        });
        AvcCompare(check, "BypassAdd4x4", 0, [&](uint8_t* ref, uint8_t* got) {
            portable.BypassAdd4x4(ref + AVC_WORK_LUMA + 4, raster);
            set.BypassAdd4x4(got + AVC_WORK_LUMA + 4, laid);
        });
        const int dc = raster[0] * 8;
        AvcCompare(check, "IdctDc4x4Add", dc, [&](uint8_t* ref, uint8_t* got) {
            portable.IdctDc4x4Add(ref + AVC_WORK_LUMA + 8, dc);
            set.IdctDc4x4Add(got + AVC_WORK_LUMA + 8, dc);
        });
    }
    AvcWork work{};
    const struct {
        const char* Name;
        int Index;
    } benches[] = {{"McLuma 8x8 position 0", 16}, {"McLuma 8x8 position 2", 18},
                   {"McLuma 8x8 position 5", 21}, {"McLuma 8x8 position 10", 26}};
    for (const auto& b : benches)
        RoutineBench(check, b.Name, 100000,
                     [&] { set.McLuma[b.Index](work.Data + AVC_WORK_LUMA, picture.data() + 200, 32); });
}
