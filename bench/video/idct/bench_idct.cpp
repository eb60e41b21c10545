// Nanoseconds per block of each IDCT kernel and motion-compensation routine, over a rotating
// set of blocks of realistic coefficient spread (few non-zero values in the low corner).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "video/idct/idct_kernels.h"
#include "video/idct/motion_comp.h"
#include "video/idct/sida.h"

namespace {

// Times the block transforms and motion routines one call per iteration on inputs built before the
// timed loop. IDCT runs draw coefficient blocks from a generator seeded by the corner size, and
// motion runs read a noise frame with a fixed seed, so repeated runs see the same data. Each
// benchmark function takes its routine, or an index into a routine table, from the capture lines
// at the end. Inputs rotate between iterations, and the result goes through DoNotOptimize so the
// call is not removed.
constexpr int kIdctBenchBlocks = 256;
constexpr int kIdctBenchFrame = 64;  // the source frame's stride and rows

struct alignas(16) IdctBenchBlock {
    int16_t C[IDCT_BLOCK_ROOM];
};

// Coefficient blocks with nonzero values only in the first rows x columns corner.
std::vector<IdctBenchBlock> IdctBenchInputs(int rows, int columns) {
    std::vector<IdctBenchBlock> blocks(kIdctBenchBlocks, IdctBenchBlock{});
    // The seed differs per corner: 8x8 gives 72, 8x4 gives 68 and 4x8 gives 40.
    std::mt19937 random(uint32_t(rows * 8 + columns));
    for (IdctBenchBlock& b : blocks)
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < columns; ++k)
                if (random() % 3 == 0 || (r == 0 && k == 0))
                    b.C[8 * r + k] = int16_t(int(random() % 256) - 128);
    return blocks;
}

void BM_IdctKernel(benchmark::State& state, IdctKernelFn kernel, int rows, int columns, bool predicted) {
    const std::vector<IdctBenchBlock> inputs = IdctBenchInputs(rows, columns);
    std::vector<IdctBenchBlock> work(inputs.size());
    // The prediction is a packed 8x8 block. The output has a stride of 32, so eight rows need 8 *
    // 32 bytes.
    uint8_t prediction[64], dst[8 * 32];
    std::memset(prediction, 120, sizeof prediction);
    size_t i = 0;
    for (auto _ : state) {
        // The kernels overwrite their block: each run takes a fresh copy.
        std::memcpy(work[i].C, inputs[i].C, sizeof(int16_t) * IDCT_BLOCK_VALUES);
        // A null prediction selects the run without one. The copy above lies inside the timed
        // loop, so its cost is part of the reported time.
        kernel(work[i].C, dst, 32, predicted ? prediction : nullptr);
        benchmark::DoNotOptimize(dst);
        i = (i + 1) % inputs.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_IdctAddDc(benchmark::State& state, IdctAddDcFn add) {
    uint8_t prediction[64], dst[8 * 32];
    std::memset(prediction, 120, sizeof prediction);
    int dc = -40;
    for (auto _ : state) {
        add(dc, dst, 32, prediction);
        benchmark::DoNotOptimize(dst);
        // Steps through the 81 values from -40 to 40, then starts again at -40, so that both signs
        // and zero are timed.
        dc = dc == 40 ? -40 : dc + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

std::vector<uint8_t> McBenchFrame() {
    std::vector<uint8_t> frame(kIdctBenchFrame * kIdctBenchFrame);
    std::mt19937 random(7);
    for (uint8_t& p : frame)
        p = uint8_t(random());
    return frame;
}

// One prediction per iteration, the source alignment stepping through 0..3.
void BM_McPredict8(benchmark::State& state, int rounding, int index) {
    const std::vector<uint8_t> frame = McBenchFrame();
    alignas(4) uint8_t scratch[64];
    // The index counts half-pel steps as x + 2 * y: 1 is half_x, 2 is half_y and 3 is both.
    // Rounding 1 picks the variants captured as "down".
    const McPredictFn predict = McRoutinesPortable()->Predict8[rounding][index];
    int offset = 0;
    for (auto _ : state) {
        // Starts at row 4, column 4 to 7 of the frame (byte 260 to 263), which leaves a margin
        // above and to the left for filters that read around the block.
        predict(frame.data() + 4 * kIdctBenchFrame + 4 + offset, scratch, kIdctBenchFrame, 8);
        benchmark::DoNotOptimize(scratch);
        offset = (offset + 1) & 3;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_McAverage8(benchmark::State& state, int index) {
    const std::vector<uint8_t> frame = McBenchFrame();
    // Zeroed, unlike the predict buffers, because averaging works on what the destination already
    // holds. Later iterations average into the previous result.
    alignas(4) uint8_t scratch[64] = {};
    const McAverageFn average = McRoutinesPortable()->Average8[index];
    int offset = 0;
    for (auto _ : state) {
        average(frame.data() + 4 * kIdctBenchFrame + 4 + offset, scratch, kIdctBenchFrame);
        benchmark::DoNotOptimize(scratch);
        offset = (offset + 1) & 3;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_McPredict4(benchmark::State& state, int index) {
    const std::vector<uint8_t> frame = McBenchFrame();
    alignas(4) uint8_t scratch[64];
    // Here the index counts quarter-pel steps as x + 4 * y: 5 is a quarter in both directions (1 +
    // 4) and 10 a half in both (2 + 8).
    const McPredictFn predict = McRoutinesPortable()->Predict4[0][index];
    int offset = 0;
    for (auto _ : state) {
        predict(frame.data() + 4 * kIdctBenchFrame + 4 + offset, scratch, kIdctBenchFrame, 8);
        benchmark::DoNotOptimize(scratch);
        offset = (offset + 1) & 3;
    }
    state.SetItemsProcessed(state.iterations());
}

// SIDA's quarter-pel position functions (8-tap filter), 8x8 or 16x16 blocks.
void BM_Qpel(benchmark::State& state, int size, int index) {
    const std::vector<uint8_t> frame = McBenchFrame();
    // Room for the larger 16x16 block. The stride passed is the block size, so an 8x8 run fills
    // just the first 64 bytes.
    alignas(16) uint8_t scratch[256];
    const SidaQpelFn predict = SidaQpelTable(0, size)[index];
    int offset = 0;
    for (auto _ : state) {
        predict(frame.data() + 4 * kIdctBenchFrame + 4 + offset, scratch, kIdctBenchFrame, size);
        benchmark::DoNotOptimize(scratch);
        offset = (offset + 1) & 3;
    }
    state.SetItemsProcessed(state.iterations());
}

// The arguments after the kernel are the rows and columns of the filled corner, then whether a
// prediction is passed. The narrow kernel gets 8 rows by 4 columns, and its T counterpart the
// mirrored 4 by 8.
BENCHMARK_CAPTURE(BM_IdctKernel, Idct8x8_full, Idct8x8, 8, 8, false);
BENCHMARK_CAPTURE(BM_IdctKernel, Idct8x8_low_corner, Idct8x8, 3, 3, true);
BENCHMARK_CAPTURE(BM_IdctKernel, Idct8x8Narrow, Idct8x8Narrow, 8, 4, true);
BENCHMARK_CAPTURE(BM_IdctKernel, Idct8x8T_full, Idct8x8T, 8, 8, false);
BENCHMARK_CAPTURE(BM_IdctKernel, Idct8x8NarrowT, Idct8x8NarrowT, 4, 8, true);
BENCHMARK_CAPTURE(BM_IdctKernel, Idct4x4, Idct4x4, 4, 4, true);
BENCHMARK_CAPTURE(BM_IdctKernel, Idct2x2, Idct2x2, 2, 2, false);
BENCHMARK_CAPTURE(BM_IdctAddDc, IdctAddDc, IdctAddDc);
BENCHMARK_CAPTURE(BM_IdctAddDc, IdctAddDc4x4, IdctAddDc4x4);
BENCHMARK_CAPTURE(BM_McPredict8, full, 0, 0);
BENCHMARK_CAPTURE(BM_McPredict8, half_x, 0, 1);
BENCHMARK_CAPTURE(BM_McPredict8, half_y, 0, 2);
BENCHMARK_CAPTURE(BM_McPredict8, half_xy, 0, 3);
BENCHMARK_CAPTURE(BM_McPredict8, half_x_down, 1, 1);
BENCHMARK_CAPTURE(BM_McPredict8, half_y_down, 1, 2);
BENCHMARK_CAPTURE(BM_McPredict8, half_xy_down, 1, 3);
BENCHMARK_CAPTURE(BM_McAverage8, full, 0);
BENCHMARK_CAPTURE(BM_McAverage8, half_x, 1);
BENCHMARK_CAPTURE(BM_McAverage8, half_y, 2);
BENCHMARK_CAPTURE(BM_McAverage8, half_xy, 3);
BENCHMARK_CAPTURE(BM_McPredict4, quarter_x, 1);
BENCHMARK_CAPTURE(BM_McPredict4, quarter_xy, 5);
BENCHMARK_CAPTURE(BM_McPredict4, half_xy, 10);
BENCHMARK_CAPTURE(BM_Qpel, qpel8_half_x, 8, 2);
BENCHMARK_CAPTURE(BM_Qpel, qpel8_quarter_x, 8, 1);
BENCHMARK_CAPTURE(BM_Qpel, qpel8_half_y, 8, 8);
BENCHMARK_CAPTURE(BM_Qpel, qpel8_quarter_xy, 8, 5);
BENCHMARK_CAPTURE(BM_Qpel, qpel16_quarter_x, 16, 1);
BENCHMARK_CAPTURE(BM_Qpel, qpel16_half_y, 16, 8);
BENCHMARK_CAPTURE(BM_Qpel, qpel16_quarter_xy, 16, 5);

}  // namespace
