// The generated blit routines: the portable routine in their place when a build fails,
// reads that stay inside the source planes, sizes the generated loops refuse, compile
// caching and leaks. Only ARM generates; natively the same calls must keep the portable
// routines.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "host/os/execmem.h"
#include "runtime/cpu.h"
#include "tests/video/idct/wmmx_test_support.h"
#include "tests/video_out/blit_test_support.h"
#include "video_out/blit_gen.h"
#include "video_out/blitter.h"

namespace {

#if defined(__arm__)
constexpr bool GEN_TARGET = true;
#else
constexpr bool GEN_TARGET = false;
#endif

constexpr uint8_t GEN_SENTINEL = 0x5A;

PixelFormat GenPalette8() {
    static Rgba colours[256];
    std::mt19937 random(8);
    for (Rgba& c : colours)
        c = Rgba(random() & 0xFFFFFF);
    PixelFormat f{};
    f.Flags = PF_PALETTE;
    f.BitCount = 8;
    f.Palette = colours;
    return f;
}

// A palette source of the given depth with colours of its own.
PixelFormat GenSourcePalette(int bits) {
    PixelFormat f = GenPalette8();
    f.BitCount = bits;
    return f;
}

PixelFormat GenInverted(PixelFormat f) {
    f.Flags |= PF_INVERTED;
    return f;
}

struct GenCase {
    const char* Name;
    PixelFormat Src, Dst;
    int CodeX, CodeY;
    uint32_t Flags;
    uint32_t Direction;
    uint32_t Cpu;
};

// A grey palette screen with the built-in ramp.
PixelFormat GenGrey(int bits) {
    PixelFormat f{};
    f.Flags = PF_PALETTE;
    f.BitCount = bits;
    return f;
}

PixelFormat GenWmmxBuffer(PixelFormat f) {
    f.Flags |= PF_WMMX_BUFFER;
    return f;
}

// Programs of the rules with generators, each of its own shape; the Wireless MMX ones only
// where the core has the unit.
std::vector<GenCase> GenCases() {
    const PixelFormat rgb565 = BlitTestRgb(16, 0xF800, 0x07E0, 0x001F);
    const PixelFormat rgb888 = BlitTestRgb(24, 0xFF0000, 0xFF00, 0xFF);
    const PixelFormat rgb8888 = BlitTestRgb(32, 0xFF0000, 0xFF00, 0xFF);
    std::vector<GenCase> cases = {
        {"422 to 565", BlitTestYuv(PF_YUV422), rgb565, 16, 16, 0, 0, 0},
        {"420 to 888 code 11", BlitTestYuv(PF_YUV420), rgb888, 11, 11, 0, 0, 0},
        {"444 to 8888 turned", BlitTestYuv(PF_YUV444), rgb8888, 16, 16, 0, DIR_SWAPXY, 0},
        {"410 to 565 mirrored dither", BlitTestYuv(PF_YUV410), rgb565, 16, 16, BLITFX_DITHER,
         DIR_MIRRORX | DIR_MIRRORY, 0},
        {"420 to palette dither code 5", BlitTestYuv(PF_YUV420), GenPalette8(), 5, 24,
         BLITFX_DITHER, 0, 0},
        {"420 to 565 smooth code 12", BlitTestYuv(PF_YUV420), rgb565, 12, 12, BLITFX_SMOOTH,
         DIR_SWAPXY | DIR_MIRRORX, 0},
        {"422 to inverted 888 precise", BlitTestYuv(PF_YUV422), GenInverted(rgb888), 24, 8, 0, 0,
         CPU_FLAG_EDSP},
        {"444 to 565 quarter", BlitTestYuv(PF_YUV444), rgb565, 64, 32, 0, DIR_MIRRORY, 0},
        {"565 plain copy", rgb565, rgb565, 16, 16, 0, 0, 0},
        {"888 to 565 code 11 turned", rgb888, rgb565, 11, 11, 0, DIR_SWAPXY | DIR_MIRRORX, 0},
        {"palette 4 to 8888 mirrored", GenSourcePalette(4), rgb8888, 16, 8, 0, DIR_MIRRORX, 0},
        {"palette 1 to 888 code 5", GenSourcePalette(1), rgb888, 5, 16, 0, 0, 0},
        {"palette 2 to 565 turned", GenSourcePalette(2), rgb565, 16, 16, 0, DIR_SWAPXY, 0},
        {"palette 8 to 565 code 12", GenSourcePalette(8), rgb565, 12, 12, 0, DIR_MIRRORY, 0},
        {"420 to 565 precise warmed", BlitTestYuv(PF_YUV420), rgb565, 16, 16, 0, 0, CPU_FLAG_EDSP},
        {"420 to 8888 mirrored lookup", BlitTestYuv(PF_YUV420), rgb8888, 16, 16, BLITFX_LOOKUP,
         DIR_MIRRORX, 0},
        {"420 to 565 lookup dither", BlitTestYuv(PF_YUV420), rgb565, 16, 16,
         BLITFX_LOOKUP | BLITFX_DITHER, DIR_MIRRORY, 0},
        {"420 to 565 doubled turned preloads", BlitTestYuv(PF_YUV420), rgb565, 8, 8, 0,
         DIR_SWAPXY, CPU_FLAG_EDSP},
        {"420 to 565 half smooth mirrored", BlitTestYuv(PF_YUV420), rgb565, 32, 32,
         BLITFX_SMOOTH_HALF, DIR_MIRRORX, 0},
        {"420 to inverted 565 half dither turned", BlitTestYuv(PF_YUV420), GenInverted(rgb565), 32,
         32, BLITFX_DITHER, DIR_SWAPXY, 0},
        {"420 to YUY2", BlitTestYuv(PF_YUV420), BlitTestFourCC("YUY2"), 16, 16, 0, DIR_MIRRORY, 0},
        {"444 to UYVY turned mirrored", BlitTestYuv(PF_YUV444), BlitTestFourCC("UYVY"), 16, 16, 0,
         DIR_SWAPXY | DIR_MIRRORX, 0},
        {"422 to YVYU mirrored", BlitTestYuv(PF_YUV422), BlitTestFourCC("YVYU"), 16, 16, 0,
         DIR_MIRRORX, 0},
        {"420 to grey 2 doubled turned dither", BlitTestYuv(PF_YUV420), GenGrey(2), 8, 8,
         BLITFX_DITHER, DIR_SWAPXY, 0},
        {"444 to inverted grey 4 mirrored", BlitTestYuv(PF_YUV444), GenInverted(GenGrey(4)), 16, 8, 0,
         DIR_MIRRORX | DIR_MIRRORY, 0},
        {"565 to 420 turned", rgb565, BlitTestYuv(PF_YUV420), 16, 16, 0, DIR_SWAPXY, 0},
        {"palette 8 to 422 mirrored", GenSourcePalette(8), BlitTestYuv(PF_YUV422), 16, 16, 0,
         DIR_MIRRORX, 0},
        {"422 to 420 averaged", BlitTestYuv(PF_YUV422), BlitTestYuv(PF_YUV420), 16, 16, 0, 0, 0},
        {"palette 2 to 420 turned", GenSourcePalette(2), BlitTestYuv(PF_YUV420), 16, 16, 0,
         DIR_SWAPXY | DIR_MIRRORY, 0},
        {"palette 1 to 410 mirrored", GenSourcePalette(1), BlitTestYuv(PF_YUV410), 16, 16, 0,
         DIR_MIRRORX, 0},
        {"palette 4 to 444", GenSourcePalette(4), BlitTestYuv(PF_YUV444), 16, 16, 0, 0, 0},
        {"444 to 444 dither turned", BlitTestYuv(PF_YUV444), BlitTestYuv(PF_YUV444), 16, 16,
         BLITFX_DITHER, DIR_SWAPXY | DIR_MIRRORY, 0},
    };
    if (CpuGetFlags() & CPU_FLAG_IWMMXT) {
        const PixelFormat yuv = GenWmmxBuffer(BlitTestYuv(PF_YUV420)), rgb = GenWmmxBuffer(rgb565);
        cases.push_back({"Wireless MMX 1:1 turned", yuv, rgb, 16, 16, 0, DIR_SWAPXY, CPU_FLAG_IWMMXT});
        cases.push_back({"Wireless MMX half smooth mirrored", yuv, rgb, 32, 32, BLITFX_SMOOTH_HALF,
                         DIR_MIRRORX, CPU_FLAG_IWMMXT});
        cases.push_back({"Wireless MMX doubled", yuv, rgb, 8, 8, 0, 0, CPU_FLAG_IWMMXT});
        cases.push_back({"Wireless MMX code 11", yuv, rgb, 11, 12, 0, DIR_MIRRORY, CPU_FLAG_IWMMXT});
    }
    return cases;
}

BlitFx GenFx(const GenCase& c) {
    BlitFx fx{};
    fx.ScaleX = 0x100000 / c.CodeX;
    fx.ScaleY = 0x100000 / c.CodeY;
    fx.Flags = c.Flags;
    fx.Direction = c.Direction;
    fx.Brightness = 9;
    fx.Saturation = -20;
    return fx;
}

// What one compile and run gave: the fields callers read and the destination bytes.
struct GenResult {
    bool Prepared = false;
    bool Generated = false;
    int Caps = 0, SrcAlign = 0, DstAlign = 0, DstSizeAlign = 0;
    std::vector<uint8_t> Bytes;
};

GenResult GenRun(const GenCase& c, const BlitTestFrame& src, int dstW, int dstH) {
    GenResult r;
    BlitTestFrame dst(c.Dst, dstW, dstH);
    dst.Fill(GEN_SENTINEL);
    Blitter* b = BlitterCreate(c.Cpu, HeapAllocator());
    BlitFx fx = GenFx(c);
    if (b && BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr) == 0) {
        const BlitProgram& p = b->Program[0];
        r.Prepared = true;
        r.Generated = BlitGenInstalled(&p);
        r.Caps = p.Caps;
        r.SrcAlign = p.SrcAlign;
        r.DstAlign = p.DstAlign;
        r.DstSizeAlign = p.DstSizeAlign;
        Rect d{0, 0, dstW, dstH}, s{0, 0, src.Format.Width, src.Format.Height};
        BlitterSetRects(b, &d, &s);
        BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1);
        EXPECT_TRUE(dst.Intact()) << c.Name;
        r.Bytes = dst.Bytes();
    }
    BlitterFree(b);
    return r;
}

class BlitGenerated : public ::testing::Test {
protected:
    // Generated routines wherever a generator serves, whatever NUVO_BLIT says.
    void SetUp() override { BlitGenSetMode(BLITGEN_GENERATED); }
    void TearDown() override {
        BlitGenSetMode(BLITGEN_FROM_ENVIRONMENT);
        BlitGenSetFailure(false);
        host::CodeMemFailAllocations(0);
    }
};

// A build that comes out empty (an emitter failure, no code memory) keeps the portable
// routine with its fields, and the picture is the portable one.
TEST_F(BlitGenerated, EmptyBuildsKeepThePortableRoutine) {
    std::mt19937 random(65);
    for (const GenCase& c : GenCases()) {
        BlitTestFrame src(c.Src, 40, 24);
        src.Randomise(&random);
        BlitGenSetMode(BLITGEN_PORTABLE);
        const GenResult portable = GenRun(c, src, 36, 28);
        BlitGenSetMode(BLITGEN_GENERATED);
        const GenResult generated = GenRun(c, src, 36, 28);
        BlitGenSetFailure(true);
        const GenResult failed = GenRun(c, src, 36, 28);
        BlitGenSetFailure(false);
        host::CodeMemFailAllocations(1);
        const GenResult noMemory = GenRun(c, src, 36, 28);
        host::CodeMemFailAllocations(0);
        ASSERT_TRUE(portable.Prepared && generated.Prepared) << c.Name;
        EXPECT_FALSE(portable.Generated) << c.Name;
        EXPECT_EQ(generated.Generated, GEN_TARGET) << c.Name;
        for (const GenResult* r : {&generated, &failed, &noMemory}) {
            ASSERT_TRUE(r->Prepared) << c.Name;
            EXPECT_EQ(r->Caps, portable.Caps) << c.Name;
            EXPECT_EQ(r->SrcAlign, portable.SrcAlign) << c.Name;
            EXPECT_EQ(r->DstAlign, portable.DstAlign) << c.Name;
            EXPECT_EQ(r->DstSizeAlign, portable.DstSizeAlign) << c.Name;
            // An emulated unit truncates its saturating pack: the generated picture of a
            // random frame is then not judged (the checker compares in-range frames).
            const bool emulatedPack = (c.Cpu & CPU_FLAG_IWMMXT) && !WmmxPackSaturates();
            if (r != &generated || !emulatedPack) {
                EXPECT_TRUE(r->Bytes == portable.Bytes) << c.Name;
            }
        }
        EXPECT_FALSE(failed.Generated) << c.Name;
        EXPECT_FALSE(noMemory.Generated) << c.Name;
    }
}

// Source planes that end (or begin) at an inaccessible page: a read past the plane faults.
class GuardedPlanes {
public:
    GuardedPlanes(const PixelFormat& format, int width, int height, int pitch, bool atEnd) {
        Format.Width = width;
        Format.Height = height;
        Format.Pitch = pitch;
        Format.PixelFormat = format;
        int cx = 0, cy = 0, cp = 0;
        PixelFormatGetChromaShift(&format, &cx, &cy, &cp);
        const size_t sizes[3] = {size_t(pitch) * size_t(height),
                                 size_t(height >> cy) * size_t(pitch >> cp),
                                 size_t(height >> cy) * size_t(pitch >> cp)};
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        std::mt19937 random(uint32_t(width * 131 + height));
        for (int k = 0; k < 3; ++k) {
            size_t inner = (sizes[k] + page - 1) / page * page;
            Lengths[k] = inner + 2 * page;
            void* base = mmap(nullptr, Lengths[k], PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            EXPECT_NE(base, MAP_FAILED);
            Bases[k] = static_cast<uint8_t*>(base);
            mprotect(Bases[k], page, PROT_NONE);
            mprotect(Bases[k] + page + inner, page, PROT_NONE);
            uint8_t* plane = atEnd ? Bases[k] + page + inner - sizes[k] : Bases[k] + page;
            for (size_t i = 0; i < sizes[k]; ++i)
                plane[i] = uint8_t(random());
            Planes.Plane[k] = plane;
        }
    }
    ~GuardedPlanes() {
        for (int k = 0; k < 3; ++k)
            munmap(Bases[k], Lengths[k]);
    }
    GuardedPlanes(const GuardedPlanes&) = delete;
    GuardedPlanes& operator=(const GuardedPlanes&) = delete;

    VideoFormat Format{};
    PlaneSet Planes{};

private:
    uint8_t* Bases[3] = {};
    size_t Lengths[3] = {};
};

// The whole source frame into a destination sized by the step codes, at the smallest and a
// large size, with a tight and a very wide pitch, planes against the guard at either end.
TEST_F(BlitGenerated, ReadsStayInsideTheSourcePlanes) {
    struct Size {
        int Width, Height;
    };
    for (const GenCase& c : GenCases()) {
        for (Size size : {Size{8, 8}, Size{200, 120}}) {
            for (int extra : {0, 4000}) {
                for (bool atEnd : {true, false}) {
                    const int rowBytes = (size.Width * PixelFormatBitsPerPixel(&c.Src) + 7) / 8;
                    GuardedPlanes src(c.Src, size.Width, size.Height, rowBytes + extra, atEnd);
                    const bool swap = (c.Direction & DIR_SWAPXY) != 0;
                    int w = size.Width * 16 / c.CodeX, h = size.Height * 16 / c.CodeY;
                    if (swap)
                        std::swap(w, h);
                    BlitTestFrame dst(c.Dst, w, h);
                    dst.Fill(GEN_SENTINEL);
                    Blitter* b = BlitterCreate(c.Cpu, HeapAllocator());
                    BlitFx fx = GenFx(c);
                    ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0) << c.Name;
                    EXPECT_EQ(BlitGenInstalled(&b->Program[0]), GEN_TARGET) << c.Name;
                    Rect d{0, 0, w, h}, s{0, 0, size.Width, size.Height};
                    BlitterSetRects(b, &d, &s);
                    BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1);
                    EXPECT_TRUE(dst.Intact()) << c.Name;
                    bool drew = false;
                    for (uint8_t byte : dst.Bytes())
                        drew |= byte != GEN_SENTINEL;
                    EXPECT_TRUE(drew) << c.Name << " " << size.Width << "x" << size.Height;
                    BlitterFree(b);
                }
            }
        }
    }
}

// A generated line loop tests its end after each pair: an odd width, which the portable
// 24-bit routine draws, is refused and draws nothing rather than running past the line.
TEST_F(BlitGenerated, OddWidthOfAGeneratedLoopDrawsNothing) {
    BlitTestFrame src(BlitTestYuv(PF_YUV420), 16, 16);
    std::mt19937 random(3);
    src.Randomise(&random);
    BlitTestFrame dst(BlitTestRgb(24, 0xFF0000, 0xFF00, 0xFF), 16, 16);
    dst.Fill(GEN_SENTINEL);
    Blitter* b = BlitterCreate(0, HeapAllocator());
    BlitFx fx = BlitFx{};
    fx.ScaleX = fx.ScaleY = 0x100000 / 11;
    ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0);
    ASSERT_EQ(b->Program[0].Rule, BLIT_RULE_YUV_TO_RGB);
    Rect d{0, 0, 8, 8}, s{0, 0, 16, 16};
    BlitterSetRects(b, &d, &s);
    b->DstRect.width = 7;
    BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1);
    bool drew = false;
    for (uint8_t byte : dst.Bytes())
        drew |= byte != GEN_SENTINEL;
    EXPECT_EQ(drew, !BlitGenInstalled(&b->Program[0]));
    EXPECT_TRUE(dst.Intact());
    BlitterFree(b);
}

// The generated planar YUV passes make samples in pairs on every plane: a width of 2 into
// 4:2:0 leaves one chroma sample a line, whose pass would never meet its line end. Generated,
// such a width (any but multiples of 8) is refused and draws nothing; the portable routine
// draws it.
TEST_F(BlitGenerated, NarrowPlanarWidthOfAGeneratedPassDrawsNothing) {
    for (BlitGenMode mode : {BLITGEN_PORTABLE, BLITGEN_GENERATED}) {
        BlitGenSetMode(mode);
        const PixelFormat rgb565 = BlitTestRgb(16, 0xF800, 0x07E0, 0x001F);
        BlitTestFrame src(rgb565, 16, 16);
        std::mt19937 random(5);
        src.Randomise(&random);
        BlitTestFrame dst(BlitTestYuv(PF_YUV420), 16, 16);
        dst.Fill(GEN_SENTINEL);
        Blitter* b = BlitterCreate(0, HeapAllocator());
        BlitFx fx{};
        fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
        ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0);
        ASSERT_EQ(b->Program[0].Rule, BLIT_RULE_RGB_TO_PLANAR);
        Rect d{0, 0, 16, 16}, s{0, 0, 16, 16};
        BlitterSetRects(b, &d, &s);
        b->DstRect.width = 2;
        b->DstRect.height = 8;
        BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1);
        bool drew = false;
        for (uint8_t byte : dst.Bytes())
            drew |= byte != GEN_SENTINEL;
        EXPECT_EQ(drew, !BlitGenInstalled(&b->Program[0])) << "mode " << mode;
        EXPECT_TRUE(dst.Intact());
        BlitterFree(b);
    }
}

// Unchanged keys keep the built routine over many frames; a brightness change rebuilds it.
TEST_F(BlitGenerated, UnchangedGeometryCompilesOnceAndBrightnessRecompiles) {
    if (!GEN_TARGET)
        GTEST_SKIP() << "nothing is generated on this target";
    const GenCase c = GenCases()[1];
    BlitTestFrame src(c.Src, 32, 32), dst(c.Dst, 40, 40);
    Blitter* b = BlitterCreate(0, HeapAllocator());
    BlitFx fx = GenFx(c);
    ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0);
    ASSERT_TRUE(BlitGenInstalled(&b->Program[0]));
    // From here any build comes out empty: a recompile would leave the portable routine.
    BlitGenSetFailure(true);
    for (int frame = 0; frame < 100; ++frame) {
        ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0);
        Rect d{0, 0, 40, 40}, s{0, 0, 32, 32};
        BlitterSetRects(b, &d, &s);
        BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1);
    }
    EXPECT_TRUE(BlitGenInstalled(&b->Program[0]));
    fx.Brightness += 1;
    ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0);
    EXPECT_FALSE(BlitGenInstalled(&b->Program[0]));
    BlitGenSetFailure(false);
    fx.Brightness += 1;
    ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0);
    EXPECT_TRUE(BlitGenInstalled(&b->Program[0]));
    BlitterFree(b);
}

// An allocator that counts the blocks it hands out and gets back.
struct GenCountingAllocator {
    CodeAllocator Table{
        [](CodeAllocator* self, size_t size) {
            ++reinterpret_cast<GenCountingAllocator*>(self)->Live;
            return std::malloc(size);
        },
        [](CodeAllocator* self, void* block) {
            if (block)
                --reinterpret_cast<GenCountingAllocator*>(self)->Live;
            std::free(block);
        },
        [](CodeAllocator*, void* block, size_t size) { return std::realloc(block, size); },
        [](CodeAllocator*) { return 0; },
    };
    int Live = 0;
};

// Builds that keep replacing each other (palette tables among them) leave nothing behind.
TEST_F(BlitGenerated, RepeatedCompilesLeakNothing) {
    GenCountingAllocator counting;
    {
        const std::vector<GenCase> cases = GenCases();
        Blitter* b = BlitterCreate(CPU_FLAG_EDSP, &counting.Table);
        ASSERT_NE(b, nullptr);
        for (int n = 0; n < 200; ++n) {
            const GenCase& c = cases[size_t(n) % cases.size()];
            BlitTestFrame src(c.Src, 16, 16), dst(c.Dst, 16, 16);
            BlitFx fx = GenFx(c);
            fx.Brightness = n % 7;
            ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0) << c.Name;
        }
        BlitterFree(b);
    }
    EXPECT_EQ(counting.Live, 0);
}

}  // namespace
