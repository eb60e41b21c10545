// The IDCT kernels against their model (each column and row on its own case) on random
// blocks: every byte written, and every value before the clip, must be the same. Each build
// judges the passes it runs: the side-by-side ones, or on ARM without NEON the branching ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "tests/video/idct/idct_kernels_model.h"
#include "video/idct/idct_kernels.h"

namespace {

// How the coefficients of a random block are drawn: sparse blocks reach every per-column and
// per-row case (zero, DC-only, x0 and x1 only, odd values zero, general); dense and hostile
// ones reach the wrapping arithmetic.
enum IdctDraw { IDCT_DRAW_SPARSE, IDCT_DRAW_LOW_PAIR, IDCT_DRAW_DENSE, IDCT_DRAW_HOSTILE };

void DrawBlock(std::mt19937& random, IdctDraw draw, int n, int16_t c[IDCT_BLOCK_ROOM]) {
    for (int i = 0; i < IDCT_BLOCK_ROOM; ++i)
        c[i] = int16_t(random());  // the work area starts with garbage
    for (int i = 0; i < IDCT_BLOCK_VALUES; ++i) {
        const int row = i / 8, column = i % 8;
        switch (draw) {
        case IDCT_DRAW_SPARSE:
            c[i] = random() % (1 + n % 9) ? 0 : int16_t(int(random() % 1024) - 512);
            break;
        case IDCT_DRAW_LOW_PAIR:
            // Values only in the first two rows or columns: the direct-product columns.
            c[i] = (row < 2 || column < 2) && random() % 2 ? int16_t(int(random() % 4096) - 2048) : 0;
            if (n % 2 ? row >= 2 : column >= 2)
                c[i] = 0;
            break;
        case IDCT_DRAW_DENSE:
            c[i] = int16_t(int(random() % 4096) - 2048);
            break;
        case IDCT_DRAW_HOSTILE:
            c[i] = int16_t(random() % 4 ? random() : random() % 2 ? 0x7fff : 0x8000);
            break;
        }
    }
}

struct IdctKernelPair {
    const char* Name;
    IdctKernelFn Kernel;
    IdctKernelFn Model;
    int Side;
};

TEST(IdctKernelsModelTest, EveryKernelWritesTheModelsBytes) {
    const IdctKernelPair pairs[] = {
        {"Idct8x8", Idct8x8, idct_model::Idct8x8, 8},
        {"Idct8x8Narrow", Idct8x8Narrow, idct_model::Idct8x8Narrow, 8},
        {"Idct8x8T", Idct8x8T, idct_model::Idct8x8T, 8},
        {"Idct8x8NarrowT", Idct8x8NarrowT, idct_model::Idct8x8NarrowT, 8},
        {"Idct4x4", Idct4x4, idct_model::Idct4x4, 4},
        {"Idct2x2", Idct2x2, idct_model::Idct2x2, 2},
    };
    const IdctDraw draws[] = {IDCT_DRAW_SPARSE, IDCT_DRAW_LOW_PAIR, IDCT_DRAW_DENSE, IDCT_DRAW_HOSTILE};
    std::mt19937 random(1234);
    for (const IdctKernelPair& pair : pairs)
        for (IdctDraw draw : draws)
            for (int n = 0; n < 4000; ++n) {
                int16_t block[IDCT_BLOCK_ROOM], model[IDCT_BLOCK_ROOM];
                DrawBlock(random, draw, n, block);
                std::memcpy(model, block, sizeof block);
                uint8_t prediction[64];
                for (uint8_t& p : prediction)
                    p = draw == IDCT_DRAW_HOSTILE ? uint8_t(random()) : uint8_t(64 + random() % 128);
                const uint8_t* pred = n % 3 == 0 ? nullptr : prediction;
                // Stride 16 with a guard byte pattern around the block: nothing outside it moves.
                uint8_t got[16 * 8], want[16 * 8];
                std::memset(got, 0xa5, sizeof got);
                std::memset(want, 0xa5, sizeof want);
                pair.Kernel(block, got, 16, pred);
                pair.Model(model, want, 16, pred);
                ASSERT_EQ(0, std::memcmp(got, want, sizeof got))
                    << pair.Name << " draw " << draw << " block " << n;
                for (int r = 0; r < 8; ++r)
                    for (int k = pair.Side; k < 16; ++k)
                        ASSERT_EQ(0xa5, got[16 * r + k]) << pair.Name << " wrote outside its block";
            }
}

TEST(IdctKernelsModelTest, ValuesBeforeTheClipMatchTheModel) {
    using ValuesFn = void (*)(int16_t* block, int32_t out[IDCT_BLOCK_VALUES]);
    const struct {
        const char* Name;
        ValuesFn Kernel;
        ValuesFn Model;
    } pairs[] = {{"Normal", Idct8x8Values, idct_model::Idct8x8Values},
                 {"Turned", Idct8x8TValues, idct_model::Idct8x8TValues}};
    const IdctDraw draws[] = {IDCT_DRAW_SPARSE, IDCT_DRAW_LOW_PAIR, IDCT_DRAW_DENSE, IDCT_DRAW_HOSTILE};
    std::mt19937 random(99);
    for (const auto& pair : pairs)
        for (IdctDraw draw : draws)
            for (int n = 0; n < 4000; ++n) {
                int16_t block[IDCT_BLOCK_ROOM], model[IDCT_BLOCK_ROOM];
                DrawBlock(random, draw, n, block);
                std::memcpy(model, block, sizeof block);
                int32_t got[IDCT_BLOCK_VALUES], want[IDCT_BLOCK_VALUES];
                pair.Kernel(block, got);
                pair.Model(model, want);
                ASSERT_EQ(0, std::memcmp(got, want, sizeof got)) << pair.Name << " draw " << draw << " block " << n;
            }
}

TEST(IdctKernelsModelTest, DcAdditionsWriteTheModelsBytes) {
    std::mt19937 random(7);
    for (int dc = -600; dc <= 600; ++dc) {
        uint8_t prediction[64];
        for (uint8_t& p : prediction)
            p = uint8_t(random());
        uint8_t got[16 * 8], want[16 * 8];
        std::memset(got, 0x5a, sizeof got);
        std::memset(want, 0x5a, sizeof want);
        IdctAddDc(dc, got, 16, prediction);
        idct_model::IdctAddDc(dc, want, 16, prediction);
        ASSERT_EQ(0, std::memcmp(got, want, sizeof got)) << "dc " << dc;
        IdctAddDc4x4(dc, got, 16, prediction);
        idct_model::IdctAddDc4x4(dc, want, 16, prediction);
        ASSERT_EQ(0, std::memcmp(got, want, sizeof got)) << "4x4 dc " << dc;
    }
}

}  // namespace
