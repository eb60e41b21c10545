// Palette sources of 1, 2 and 4 bits hold several pixels per byte: a source rectangle that
// starts within a byte, and strips that move a number of pixels that is not a whole number
// of bytes, must show the same picture as the same pixels cut out to a frame of their own.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/video_out/blit_test_support.h"
#include "video_out/blitter.h"

namespace {

// Source x: 5 starts within a byte at 1, 2 and 4 bits per pixel; 1 to 7 reach every phase.
constexpr int PHASE_LEFT = 5;
constexpr int PHASE_LEFT_MAX = 7;
constexpr int PHASE_WIDTH = 64, PHASE_HEIGHT = 8;

const Rgba* PhasePalette() {
    static Rgba palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = Rgba(uint32_t(i) * 0x010305u ^ 0x00A05Fu);
    return palette;
}

PixelFormat PhasePaletteFormat(int bits) {
    PixelFormat f{};
    f.Flags = PF_PALETTE;
    f.BitCount = bits;
    f.Palette = PhasePalette();
    return f;
}

int PhaseGet(const BlitTestFrame& frame, int x, int y) {
    int bits = frame.Format.PixelFormat.BitCount, bit = x * bits;
    uint8_t byte = frame.Planes.Plane[0][y * frame.Format.Pitch + bit / 8];
    return (byte >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
}

void PhaseSet(BlitTestFrame* frame, int x, int y, int value) {
    int bits = frame->Format.PixelFormat.BitCount, bit = x * bits;
    uint8_t* byte = frame->Planes.Plane[0] + y * frame->Format.Pitch + bit / 8;
    int shift = 8 - bits - bit % 8;
    *byte = uint8_t((*byte & ~(((1 << bits) - 1) << shift)) | (value << shift));
}

std::vector<uint8_t> PhaseRun(const BlitTestFrame& src, const PixelFormat& dstFormat,
                              const BlitFx& fx, int sourceX) {
    BlitTestFrame dst(dstFormat, PHASE_WIDTH, PHASE_HEIGHT);
    dst.Fill(0x5A);
    Blitter* b = BlitterCreate(0, HeapAllocator());
    EXPECT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0);
    b->DstRect = {0, 0, PHASE_WIDTH, PHASE_HEIGHT};
    b->SrcRect = {sourceX, 0, PHASE_WIDTH, PHASE_HEIGHT};
    BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1);
    BlitterFree(b);
    return dst.Bytes();
}

struct PhaseCase {
    const char* Name;
    PixelFormat Dst;
    int Code;
    uint32_t Flags;
};

TEST(BlitSourcePhase, MidByteStartsShowThePictureCutOutFirst) {
    const PhaseCase cases[] = {
        {"to 565", BlitTestRgb(16, 0xF800, 0x07E0, 0x001F), 16, 0},
        {"to 4:2:0", BlitTestYuv(PF_YUV420), 16, 0},
        {"to 565 in strips", BlitTestRgb(16, 0xF800, 0x07E0, 0x001F), 16, BLITFX_STRIPS_INVERT},
        // A strip moves 22 source pixels: within a byte at every depth below 8 bits.
        {"to 565 at code 11 in strips", BlitTestRgb(16, 0xF800, 0x07E0, 0x001F), 11,
         BLITFX_STRIPS_INVERT},
    };
    std::mt19937 random(35);
    for (int bits : {1, 2, 4}) {
        BlitTestFrame whole(PhasePaletteFormat(bits), PHASE_LEFT + PHASE_WIDTH, PHASE_HEIGHT);
        BlitTestFrame cut(PhasePaletteFormat(bits), PHASE_WIDTH, PHASE_HEIGHT);
        whole.Randomise(&random);
        for (int y = 0; y < PHASE_HEIGHT; ++y)
            for (int x = 0; x < PHASE_WIDTH; ++x)
                PhaseSet(&cut, x, y, PhaseGet(whole, PHASE_LEFT + x, y));
        for (const PhaseCase& c : cases) {
            BlitFx fx{};
            fx.ScaleX = fx.ScaleY = 0x100000 / c.Code;
            std::vector<uint8_t> want = PhaseRun(cut, c.Dst, fx, 0);
            fx.Flags = c.Flags;
            EXPECT_EQ(PhaseRun(whole, c.Dst, fx, PHASE_LEFT), want) << bits << " bits " << c.Name;
            EXPECT_NE(want, std::vector<uint8_t>(want.size(), 0x5A)) << bits << " bits " << c.Name;
        }
    }
}

// Planar YUV destinations read the indices of every phase of a byte: each start from 1 to 7
// pixels into the frame, with each plane's own sample spacing (every pixel for luma, every
// second or fourth for chroma) and mirrored.
TEST(BlitSourcePhase, EveryPhaseIntoPlanarYuvShowsThePictureCutOutFirst) {
    const PhaseCase cases[] = {
        {"to 4:2:0", BlitTestYuv(PF_YUV420), 16, 0},
        {"to 4:4:4", BlitTestYuv(PF_YUV444), 16, 0},
        {"to 4:1:0", BlitTestYuv(PF_YUV410), 16, 0},
    };
    std::mt19937 random(36);
    for (int bits : {1, 2, 4}) {
        BlitTestFrame whole(PhasePaletteFormat(bits), PHASE_LEFT_MAX + PHASE_WIDTH, PHASE_HEIGHT);
        whole.Randomise(&random);
        for (int left = 1; left <= PHASE_LEFT_MAX; ++left) {
            BlitTestFrame cut(PhasePaletteFormat(bits), PHASE_WIDTH, PHASE_HEIGHT);
            for (int y = 0; y < PHASE_HEIGHT; ++y)
                for (int x = 0; x < PHASE_WIDTH; ++x)
                    PhaseSet(&cut, x, y, PhaseGet(whole, left + x, y));
            for (const PhaseCase& c : cases) {
                for (uint32_t direction : {0u, uint32_t(DIR_MIRRORX)}) {
                    BlitFx fx{};
                    fx.ScaleX = fx.ScaleY = 0x100000 / c.Code;
                    fx.Direction = direction;
                    std::vector<uint8_t> want = PhaseRun(cut, c.Dst, fx, 0);
                    EXPECT_EQ(PhaseRun(whole, c.Dst, fx, left), want)
                        << bits << " bits from " << left << " " << c.Name << " direction " << direction;
                    EXPECT_NE(want, std::vector<uint8_t>(want.size(), 0x5A)) << bits << " bits " << c.Name;
                }
            }
        }
    }
}

}  // namespace
