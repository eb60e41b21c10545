// Macroblocks per second of the deblocking driver over an 848x480 picture in one slice, run as
// the macroblock layer's finishing step (hand-over, filter, lagged output, row ends): P
// macroblocks with some coefficients and vectors near one another, and intra macroblocks.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "h264/avc_deblock.h"
#include "h264/avc_refs.h"
#include "h264/avc_slice_context.h"

namespace {

// Drives the deblocking filter over one synthetic picture, macroblock by macroblock, in the order
// a slice decoder would. Modes, vectors and samples are generated once from a fixed seed, so each
// pass filters the same input. Per macroblock the neighbour edges are loaded, the caches filled,
// the work buffer restored and the finishing step run; each row then closes with its own end
// calls. The argument chooses between intra and P macroblocks.
constexpr int kWidthMbs = 53;
constexpr int kHeightMbs = 30;

struct BenchMb {
    uint8_t Nnz[16];
    uint32_t Mv[16];
    uint8_t Qp;
};

void BM_DeblockPicture(benchmark::State& state) {
    const bool intra = state.range(0) != 0;
    std::mt19937 rng(5);
    std::vector<BenchMb> mbs(kWidthMbs * kHeightMbs);
    for (auto& m : mbs) {
        m.Qp = uint8_t(24 + rng() % 12);
        for (int b = 0; b < 16; b++) {
            // About one block in four gets coefficients, with a count of 1 to 5.
            m.Nnz[b] = rng() % 4 == 0 ? uint8_t(1 + rng() % 5) : 0;
            m.Mv[b] = AvcMotionPack(rng() % 2, int(rng() % 9) - 4, int(rng() % 9) - 4);
        }
    }
    const int pitch = (kWidthMbs + 4) * 16;
    std::vector<uint8_t> luma(size_t(pitch * (kHeightMbs * 16 + 64)));
    std::vector<uint8_t> chroma(size_t(pitch * (kHeightMbs * 8 + 32)));
    // The pitch of 912 leaves 32 bytes on each side of the 848 luma samples, and there are 32
    // spare rows above and below. Both chroma planes share one buffer side by side, the second
    // starting half a pitch, 456 bytes, after the first.
    const AvcPlaneDst planes{luma.data() + 32 * pitch + 32, chroma.data() + 16 * pitch + 16,
                             chroma.data() + 16 * pitch + 16 + pitch / 2, pitch};
    alignas(16) uint8_t samples[AVC_WORK_SIZE];
    for (auto& v : samples)
        v = uint8_t(110 + rng() % 12);

    auto slice = std::make_unique<AvcSliceContext>();
    AvcMbState* mb = &slice->Mb;
    AvcMbStateInit(mb);
    AvcDspInit(&slice->Dsp, 0);
    mb->WidthMbs = kWidthMbs;
    mb->HeightMbs = kHeightMbs;
    const uint32_t flags = intra ? MBF_INTRA | MBF_SHAPE_16X16 : MBF_SHAPE_16X16;
    for (auto _ : state) {
        AvcMbStatePictureStart(mb);
        AvcDeblockPictureStart(&slice->Deblock);
        AvcDeblockSetup(slice.get(), 1, intra ? AVC_SLICE_I : AVC_SLICE_P, 0, 0, 0, 0, planes);
        mb->FirstMb = 0;
        for (int row = 0; row < kHeightMbs; row++) {
            // The address keeps the column in its low 6 bits, so row 2, column 5 is 133. The mbs
            // array is packed instead, with 53 entries a row.
            mb->MbAddr = row << 6;
            AvcMbRowSetup(mb);
            for (int col = 0; col < kWidthMbs; col++) {
                mb->MbAddr = row << 6 | col;
                AvcMbSetTopRight(mb);
                const BenchMb& m = mbs[size_t(row * kWidthMbs + col)];
                if (!intra)
                    AvcLoadMotionEdges(mb, AVC_CACHE_MV0);
                AvcCavlcNnzEdges(mb);
                for (int b = 0; b < 16; b++) {
                    mb->NnzCache[kAvcBlockPos[b]] = m.Nnz[b];
                    if (!intra)
                        mb->MotionCache[AVC_CACHE_MV0][kAvcBlockPos[b]] = m.Mv[b];
                }
                // The samples are copied in afresh for each macroblock, so that filtering done in
                // the work buffer does not carry over into the next one's input.
                memcpy(mb->WorkBuf + 4 * AVC_WORK_STRIDE, samples + 4 * AVC_WORK_STRIDE, 26 * AVC_WORK_STRIDE);
                slice->QpY = m.Qp;
                AvcMbResidualTail(mb, slice.get(), flags);
                // Stored only after the finishing step, so that later macroblocks can load these
                // vectors as their neighbours' edges.
                if (!intra)
                    AvcStoreMotionEdges(mb, AVC_CACHE_MV0);
            }
            // The row is closed with the address one past its last column, 53, which still fits
            // the 6 column bits.
            mb->MbAddr = row << 6 | kWidthMbs;
            AvcMbRowEnd(mb);
            AvcWriteRowEnd(slice.get(), AvcDeblockRowEndRows(slice.get()));
        }
        benchmark::DoNotOptimize(luma.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidthMbs * kHeightMbs);
}
BENCHMARK(BM_DeblockPicture)->ArgName("intra")->Arg(0)->Arg(1);

} // namespace
