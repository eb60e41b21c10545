/*
 * Draws random blits and checks each routine the blitter picks against the pixel model.
 * BlitModelCheckRandomCase draws a ModelCase from two fixed format lists, prepares a blitter and
 * runs it twice with the same arguments, the second time with BlitModelRoutine as the program's
 * Entry. Both runs write into frames filled with one sentinel, so the comparison covers untouched
 * bytes as well. A generated routine is then compiled twice more, as portable code and
 * unscheduled, and has to give the same bytes again. One random generator feeds the case, the
 * samples and the earlier frame in turn, so adding, removing or moving a draw changes the cases
 * that follow from a seed.
 */
#include "tests/video_out/blit_model_cases.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/codegen.h"
#include "runtime/cpu.h"
#include "tests/video/idct/wmmx_test_support.h"
#include "tests/video_out/blit_model.h"
#include "tests/video_out/blit_model_wmmx.h"
#include "tests/video_out/blit_test_support.h"
#include "video_out/blit_gen.h"
#include "video_out/blitter.h"

namespace {

// Fill value of the destination frames; a byte that differs from it counts as written. A pixel
// that happens to come out as this value looks untouched.
constexpr uint8_t MODEL_SENTINEL = 0xA5;

// A format with the name that failure messages print for it. Format may hold a raw palette
// pointer, so the palettes it points at have static storage.
struct ModelFormat {
    const char* Name;
    PixelFormat Format;
};

// Takes the format by value, so the caller's copy keeps its flags.
PixelFormat Inverted(PixelFormat f) {
    f.Flags |= PF_INVERTED;
    return f;
}

// A fixed palette of 256 colours; smaller palettes use its first entries.
const Rgba* ModelPalette() {
    // Built once and never resized, because the formats keep the raw pointer returned below. The
    // seed is a constant and mt19937's sequence is fixed by the C++ standard, so the colours do
    // not vary between runs.
    static const std::vector<Rgba> palette = [] {
        std::vector<Rgba> colours(256);
        std::mt19937 random(256);
        for (Rgba& c : colours)
            c = Rgba(random() & 0xFFFFFF);
        return colours;
    }();
    return palette.data();
}

// With a null palette this gives the same kind of format as Grey: PF_PALETTE and a bit count, but
// no colours.
PixelFormat ModelPaletteFormat(int bits, const Rgba* palette) {
    PixelFormat f{};
    f.Flags = PF_PALETTE;
    f.BitCount = bits;
    f.Palette = palette;
    return f;
}

// A grey palette screen with the built-in ramp.
PixelFormat Grey(int bits) {
    PixelFormat f{};
    f.Flags = PF_PALETTE;
    f.BitCount = bits;
    return f;
}

// ModelCase::Src indexes this list. The draw is uniform over the entries, so a format listed twice
// comes up twice as often.
const std::vector<ModelFormat>& ModelSources() {
    static const std::vector<ModelFormat> sources = {
        {"yuv420", BlitTestYuv(PF_YUV420)},     {"yuv420", BlitTestYuv(PF_YUV420)},
        {"I420", BlitTestFourCC("I420")},       {"YV12", BlitTestFourCC("YV12")},
        {"yuv422", BlitTestYuv(PF_YUV422)},     {"YV16", BlitTestFourCC("YV16")},
        {"yuv444", BlitTestYuv(PF_YUV444)},     {"yuv410", BlitTestYuv(PF_YUV410)},
        {"YVU9", BlitTestFourCC("YVU9")},       {"NV12", BlitTestFourCC("NV12")},
        {"IMC4", BlitTestFourCC("IMC4")},       {"yuv420pitch", BlitTestYuv(PF_YUV420_PITCH)},
        {"565", BlitTestRgb(16, 0xF800, 0x07E0, 0x001F)},
        {"555", BlitTestRgb(16, 0x7C00, 0x03E0, 0x001F)},
        {"888", BlitTestRgb(24, 0xFF0000, 0xFF00, 0xFF)},
        {"8888", BlitTestRgb(32, 0xFF0000, 0xFF00, 0xFF)},
        {"b8888", BlitTestRgb(32, 0xFF, 0xFF00, 0xFF0000)},
        {"pal1", ModelPaletteFormat(1, ModelPalette())},
        {"pal2", ModelPaletteFormat(2, ModelPalette())},
        {"pal4", ModelPaletteFormat(4, ModelPalette())},
        {"pal8", ModelPaletteFormat(8, ModelPalette())},
        {"grey4", ModelPaletteFormat(4, nullptr)},
    };
    return sources;
}

// An 8-bit palette screen: a fixed spread of colours, some of them repeated so that ties
// between entries occur.
PixelFormat ModelPalette8() {
    // Static because the format returned keeps a pointer to it. Each call fills it again from the
    // same seed, so formats from earlier calls still see the same colours.
    static Rgba palette[256];
    std::mt19937 random(0x9A1E77E);
    for (int i = 0; i < 256; ++i)
        palette[i] = i % 16 == 15 ? palette[i - 7] : Rgba(random() & 0xFFFFFF);
    PixelFormat f{};
    f.Flags = PF_PALETTE;
    f.BitCount = 8;
    f.Palette = palette;
    return f;
}

// ModelCase::Dst indexes this list, and here too a repeated entry is drawn more often.
const std::vector<ModelFormat>& ModelDestinations() {
    static const std::vector<ModelFormat> destinations = {
        {"565", BlitTestRgb(16, 0xF800, 0x07E0, 0x001F)},
        {"565", BlitTestRgb(16, 0xF800, 0x07E0, 0x001F)},
        {"555", BlitTestRgb(16, 0x7C00, 0x03E0, 0x001F)},
        {"444", BlitTestRgb(16, 0x0F00, 0x00F0, 0x000F)},
        {"b565", BlitTestRgb(16, 0x001F, 0x07E0, 0xF800)},
        {"888", BlitTestRgb(24, 0xFF0000, 0xFF00, 0xFF)},
        {"8888", BlitTestRgb(32, 0xFF0000, 0xFF00, 0xFF)},
        {"8888", BlitTestRgb(32, 0xFF0000, 0xFF00, 0xFF)},
        {"b8888", BlitTestRgb(32, 0xFF, 0xFF00, 0xFF0000)},
        {"inv565", Inverted(BlitTestRgb(16, 0xF800, 0x07E0, 0x001F))},
        {"inv888", Inverted(BlitTestRgb(24, 0xFF0000, 0xFF00, 0xFF))},
        {"palette8", ModelPalette8()},
        {"palette8", ModelPalette8()},
        {"yuv420", BlitTestYuv(PF_YUV420)},
        {"yuv422", BlitTestYuv(PF_YUV422)},
        {"yuv444", BlitTestYuv(PF_YUV444)},
        {"NV12", BlitTestFourCC("NV12")},
        {"NV21", BlitTestFourCC("NV21")},
        {"inv8888", Inverted(BlitTestRgb(32, 0xFF0000, 0xFF00, 0xFF))},
        {"yuv410", BlitTestYuv(PF_YUV410)},
        {"YV12", BlitTestFourCC("YV12")},
        {"YV16", BlitTestFourCC("YV16")},
        {"YUY2", BlitTestFourCC("YUY2")},
        {"UYVY", BlitTestFourCC("UYVY")},
        {"YVYU", BlitTestFourCC("YVYU")},
        {"g2", Grey(2)},
        {"g4", Grey(4)},
        {"invg4", Inverted(Grey(4))},
    };
    return destinations;
}

// 16.16 scales whose step codes are the given ones.
int ModelScale(int code) { return 0x100000 / code; }

// Everything drawn for one case except the samples. Src and Dst are indices into ModelSources and
// ModelDestinations, and the rectangles lie within the frame sizes given here.
struct ModelCase {
    int Src, Dst;
    int SrcW, SrcH, DstW, DstH;
    BlitFx Fx;
    uint32_t Cpu;
    uint32_t Buffers;  // PixelFormat flags both frames get
    Rect DstRect, SrcRect;
};

// The position is drawn first and the size from what is left, so the rectangle is never empty and
// never leaves the frame. At x 7 in a width of 8 the only width left is 1.
Rect ModelRandomRect(std::mt19937* random, int width, int height) {
    std::uniform_int_distribution<int> xs(0, width - 1), ys(0, height - 1);
    Rect r{xs(*random), ys(*random), 0, 0};
    r.width = std::uniform_int_distribution<int>(1, width - r.x)(*random);
    r.height = std::uniform_int_distribution<int>(1, height - r.y)(*random);
    return r;
}

bool ModelPlanarYuv(const PixelFormat& f) {
    return PixelFormatGetChromaShift(&f, nullptr, nullptr, nullptr) != 0;
}

// Palette screens count only at 8 bits here; those of 2 and 4 bits belong to
// BLIT_MODEL_PACKED_AND_GREY.
bool ModelRgbOrPalette(const PixelFormat& f) {
    return (f.Flags & PF_RGB) || ((f.Flags & PF_PALETTE) && f.BitCount == 8);
}

// Judges the pair of formats only; ModelRandomCase narrows scales, flags and buffers afterwards.
// It draws until a pair passes, so a new focus needs at least one fitting pair in the lists or the
// loop never ends.
bool ModelFits(BlitModelFocus focus, const PixelFormat& src, const PixelFormat& dst) {
    switch (focus) {
    case BLIT_MODEL_YUV_TO_RGB: return ModelPlanarYuv(src) && ModelRgbOrPalette(dst);
    case BLIT_MODEL_RGB_TO_RGB:
        return !PixelFormatIsYuv(&src) && (dst.Flags & PF_RGB) && dst.BitCount >= 16;
    case BLIT_MODEL_YUV420_TO_RGB:
        return PixelFormatIsPlanar420(&src) && (dst.Flags & PF_RGB) &&
               (dst.BitCount == 16 || dst.BitCount == 32);
    case BLIT_MODEL_WMMX:
        return PixelFormatIsPlanar420(&src) && (dst.Flags & PF_RGB) && dst.BitCount == 16;
    case BLIT_MODEL_TO_PLANAR: return ModelPlanarYuv(dst);
    case BLIT_MODEL_PACKED_AND_GREY:
        return ModelPlanarYuv(src) &&
               (PixelFormatIsPacked422(&dst) ||
                ((dst.Flags & PF_PALETTE) && (dst.BitCount == 2 || dst.BitCount == 4)));
    default: return true;
    }
}

// Later steps overwrite earlier ones, so their order matters: general scales come first, then
// those of the focus, then the 1:1 override. The format pair is settled before the steps that look
// at the destination's subsampling.
ModelCase ModelRandomCase(std::mt19937* random, int maxSize, BlitModelFocus focus) {
    static const int codes[] = {4, 5, 8, 8, 11, 12, 16, 16, 16, 16, 16, 24, 32, 32, 64};
    static const uint32_t flags[] = {BLITFX_DITHER,  BLITFX_SOURCE_FLIP, BLITFX_STRIPS_INVERT,
                                     BLITFX_REVERSE, BLITFX_LOOKUP,      BLITFX_SMOOTH,
                                     BLITFX_SMOOTH_HALF, BLITFX_SECOND_SOURCE, BLITFX_GROW,
                                     BLITFX_FXWORD};
    // Uniform over 0 to n - 1; n has to be at least 1.
    auto pick = [random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(*random); };
    ModelCase c{};
    c.Src = pick(int(ModelSources().size()));
    c.Dst = pick(int(ModelDestinations().size()));
    // Source and destination are drawn again together, which keeps the choice uniform over the
    // fitting pairs of entries.
    while (!ModelFits(focus, ModelSources()[size_t(c.Src)].Format,
                      ModelDestinations()[size_t(c.Dst)].Format)) {
        c.Src = pick(int(ModelSources().size()));
        c.Dst = pick(int(ModelDestinations().size()));
    }
    c.SrcW = 4 + pick(maxSize - 3);
    // Sources are at most three quarters as high as maxSize. With a maxSize of 8 the height is 4
    // to 6; at 5 the range would be empty, which is why the caller raises small limits to 8.
    c.SrcH = 4 + pick(maxSize * 3 / 4 - 3);
    c.DstW = 4 + pick(maxSize - 3);
    c.DstH = 4 + pick(maxSize - 3);
    // Odd sizes leave subsampled frames without their last chroma row; most cases are even.
    if (pick(4)) {
        // Clearing the low bit turns 7 into 6 and leaves the minimum of 4 alone, so no side
        // becomes empty.
        c.SrcW &= ~1;
        c.SrcH &= ~1;
        c.DstW &= ~1;
        c.DstH &= ~1;
    }
    for (uint32_t flag : flags) {
        // These three are set in one case out of eight, the other flags in one out of three.
        bool rare = flag == BLITFX_SMOOTH || flag == BLITFX_LOOKUP || flag == BLITFX_SECOND_SOURCE;
        if (pick(rare ? 8 : 3) == 0)
            c.Fx.Flags |= flag;
    }
    c.Fx.ScaleX = ModelScale(codes[pick(15)]);
    // Half of the draws reuse the horizontal scale, so that equal scales on both axes are common.
    c.Fx.ScaleY = pick(2) ? c.Fx.ScaleX : ModelScale(codes[pick(15)]);
    if (focus == BLIT_MODEL_TO_PLANAR) {
        c.Fx.ScaleX = c.Fx.ScaleY = ModelScale(BLIT_CODE_ONE);
        // The copies' second program redraws changed blocks only: a third of the cases take
        // it with a source of the destination's subsampling.
        if (pick(3) == 0) {
            // This focus restricts only the destination, so the source can be replaced here
            // without breaking ModelFits.
            c.Fx.Flags |= BLITFX_SECOND_SOURCE;
            int dx = 0, dy = 0, sx = 0, sy = 0;
            PixelFormatGetChromaShift(&ModelDestinations()[size_t(c.Dst)].Format, &dx, &dy, nullptr);
            std::vector<int> same;
            for (size_t k = 0; k < ModelSources().size(); ++k) {
                const PixelFormat& f = ModelSources()[k].Format;
                if (ModelPlanarYuv(f) && PixelFormatGetChromaShift(&f, &sx, &sy, nullptr) &&
                    sx == dx && sy == dy)
                    same.push_back(int(k));
            }
            // An empty list would make pick's range invalid, so the source drawn before then
            // stays.
            if (!same.empty())
                c.Src = same[size_t(pick(int(same.size())))];
        } else if (pick(4) == 0) {
            // Palettes below a byte, whose indices the routine takes apart.
            std::vector<int> small;
            for (size_t k = 0; k < ModelSources().size(); ++k) {
                const PixelFormat& f = ModelSources()[k].Format;
                // Asking for a palette leaves out grey4, which has none. pal1, pal2 and pal4
                // remain, so the list is never empty and needs no check before the pick.
                if ((f.Flags & PF_PALETTE) && f.Palette && f.BitCount < 8)
                    small.push_back(int(k));
            }
            c.Src = small[size_t(pick(int(small.size())))];
        }
    }
    if (focus == BLIT_MODEL_PACKED_AND_GREY) {
        static const int grey[] = {8, 16, 16};
        c.Fx.ScaleX = ModelScale(grey[pick(3)]);
        c.Fx.ScaleY = pick(2) ? c.Fx.ScaleX : ModelScale(grey[pick(3)]);
    }
    if (focus == BLIT_MODEL_YUV420_TO_RGB) {
        static const int fast[] = {8, 16, 16, 32, 32};
        c.Fx.ScaleX = ModelScale(fast[pick(5)]);
        c.Fx.ScaleY = pick(4) ? c.Fx.ScaleX : ModelScale(fast[pick(5)]);
    }
    // Several rules serve 1:1 only.
    if (pick(3) == 0)
        c.Fx.ScaleX = c.Fx.ScaleY = ModelScale(BLIT_CODE_ONE);
    c.Fx.Direction = uint32_t(pick(8));
    // The other half of the cases keep all six adjustments at zero, as ModelCase was
    // value-initialised.
    if (pick(2)) {
        c.Fx.Brightness = pick(256) - 128;
        c.Fx.Contrast = pick(256) - 128;
        c.Fx.Saturation = pick(256) - 128;
        c.Fx.RedAdd = pick(128) - 64;
        c.Fx.GreenAdd = pick(128) - 64;
        c.Fx.BlueAdd = pick(128) - 64;
    }
    // The generators' cases take the ends of the adjustments' ranges too.
    if (focus != BLIT_MODEL_ANY && pick(6) == 0) {
        for (int* adjust : {&c.Fx.Brightness, &c.Fx.Contrast, &c.Fx.Saturation})
            *adjust = pick(3) == 0 ? 0 : pick(2) ? -128 : 127;
    }
    c.Cpu = pick(2) ? uint32_t(CPU_FLAG_EDSP) : 0u;
    // The draw stands before the focus test, so it is made under every focus. The CPU flag and the
    // buffer flag are set together, and both frames get the latter.
    if (pick(4) == 0 || focus == BLIT_MODEL_WMMX) {
        c.Cpu |= CPU_FLAG_IWMMXT;
        c.Buffers = PF_WMMX_BUFFER;
    }
    // Three cases in four cover the whole frame; the rest use a random part of it, and the two
    // rectangles are drawn independently.
    c.DstRect = pick(4) ? Rect{0, 0, c.DstW, c.DstH} : ModelRandomRect(random, c.DstW, c.DstH);
    c.SrcRect = pick(4) ? Rect{0, 0, c.SrcW, c.SrcH} : ModelRandomRect(random, c.SrcW, c.SrcH);
    return c;
}

// Needs a prepared program, as the text ends with its description. snprintf bounds the case's
// part, so an overlong one is cut short.
std::string ModelDescribe(const ModelCase& c, const BlitProgram* p) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "%s %dx%d -> %s %dx%d flags 0x%x dir %u scales 0x%x/0x%x adj %d %d %d %d %d %d "
                  "cpu %u; ",
                  ModelSources()[size_t(c.Src)].Name, c.SrcW, c.SrcH,
                  ModelDestinations()[size_t(c.Dst)].Name, c.DstW, c.DstH, c.Fx.Flags,
                  c.Fx.Direction, c.Fx.ScaleX, c.Fx.ScaleY, c.Fx.Brightness, c.Fx.Contrast,
                  c.Fx.Saturation, c.Fx.RedAdd, c.Fx.GreenAdd, c.Fx.BlueAdd, c.Cpu);
    char program[512];
    BlitProgramDescribe(p, program, sizeof program);
    return std::string(text) + program;
}

// Bits of RGB, palette and packed YUV destinations outside the destination rectangle that
// changed (pixels of 2 and 4 bits share their bytes with their neighbours).
int ModelWritesOutside(const BlitTestFrame& frame, const Rect& r) {
    // Returns the number of changed bits, 0 for a clean surround. Planar YUV destinations also
    // give 0, as they are not examined here; for them the byte comparison with the model has to
    // do.
    const VideoFormat& f = frame.Format;
    if (!(f.PixelFormat.Flags & (PF_RGB | PF_PALETTE)) && !PixelFormatIsPacked422(&f.PixelFormat))
        return 0;
    int bits = f.PixelFormat.BitCount, outside = 0;
    for (int y = 0; y < f.Height; ++y)
        for (int x = 0; x < f.Width; ++x) {
            bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
            const uint8_t* row = frame.Planes.Plane[0] + y * f.Pitch;
            // Pixels fill a byte from its top bit down. At 4 bits, pixel 1 covers k = 4 to 7, the
            // low half of byte 0, so a neighbour sharing the byte is judged on its own bits.
            for (int k = x * bits; k < (x + 1) * bits && !inside; ++k)
                outside += ((row[k / 8] ^ MODEL_SENTINEL) >> (7 - k % 8)) & 1;
        }
    return outside;
}

// An earlier frame for program 2: equal to the current one, differing only in the low two
// bits of its samples (what most change tests ignore), or with a few samples changed at random.
void ModelMakePair(const BlitTestFrame& src, std::mt19937* random, BlitTestFramePair* pair) {
    pair->Take(src);
    std::vector<uint8_t>& earlier = pair->Block;
    size_t size = pair->FrameSize;
    int mode = int((*random)() % 3);
    if (mode == 0)
        return;
    // Flips bits 0 and 1 at random, so a sample moves by at most 3.
    for (size_t i = 0; i < size; ++i)
        earlier[i] ^= uint8_t((*random)() & 3);
    if (mode == 1)
        return;
    for (int n = int((*random)() % 8); n >= 0; --n)
        earlier[(*random)() % size] ^= uint8_t(4 + (*random)() % 252);
}

// The case compiled again under other build settings (portable routines, or generated ones
// built unscheduled) and run into a sentinel-filled frame: whether it wrote the same bytes
// with the same fields as the program that was checked.
bool ModelSameAgain(const ModelCase& c, const BlitTestFrame& src, const BlitTestFrame& reference,
                    const BlitProgram* checked, const PlaneSet* current, const PlaneSet* earlier,
                    std::string* what) {
    bool second = (c.Fx.Flags & BLITFX_SECOND_SOURCE) != 0;
    BlitTestFrame again(reference.Format.PixelFormat, c.DstW, c.DstH);
    again.Fill(MODEL_SENTINEL);
    Blitter* b = BlitterCreate(c.Cpu, HeapAllocator());
    if (!b || BlitterPrepare(b, &again.Format, &src.Format, &c.Fx, nullptr) != 0) {
        BlitterFree(b);
        *what += "no routine";
        return false;
    }
    // Copies, because BlitterSetRects takes non-const pointers and the case is const here.
    Rect dstRect = c.DstRect, srcRect = c.SrcRect;
    BlitterSetRects(b, &dstRect, &srcRect);
    const BlitProgram* p = &b->Program[second ? 1 : 0];
    // Compared before BlitterFree, since p points into the blitter.
    bool fields = p->Caps == checked->Caps && p->SrcAlign == checked->SrcAlign &&
                  p->DstAlign == checked->DstAlign && p->DstSizeAlign == checked->DstSizeAlign;
    BlitterRun(b, &again.Planes, current, earlier, -1, -1);
    bool same = again.Intact() && again.Bytes() == reference.Bytes();
    BlitterFree(b);
    if (!fields)
        *what += "other Caps or alignments";
    else if (!same)
        *what += "other bytes";
    return fields && same;
}

// Generated Wireless MMX code on a unit whose saturating pack truncates (qemu): the source
// samples are squeezed into the first ranges whose channels all stay inside 0..255, where
// truncating and saturating agree. False when not even a flat mid-grey frame fits.
bool ModelKeepWmmxInRange(const BlitProgram* p, BlitTestFrame* src) {
    // Has to run on the prepared program but before the source is paired or blitted, because it
    // rewrites the samples in place. Other rules, portable code and a saturating unit leave the
    // frame as it is.
    if (p->Rule != BLIT_RULE_WMMX_SCALED && p->Rule != BLIT_RULE_WMMX)
        return true;
    if (!BlitGenInstalled(p) || WmmxPackSaturates())
        return true;
    // Lowest and highest luma, then lowest and highest chroma, from the full range down to a
    // single grey. The first that fits is taken, which keeps as much variation as possible.
    static const int ranges[][4] = {
        {0, 255, 0, 255}, {32, 224, 96, 160}, {80, 176, 116, 140}, {120, 136, 126, 130}, {128, 128, 128, 128}};
    for (const auto& r : ranges) {
        if (!BlitModelWmmxInRange(p, r[0], r[1], r[2], r[3]))
            continue;
        // Separate planes by their sizes; a FourCC frame is one block, the luma first and
        // the chroma after it.
        const size_t luma = size_t(src->Format.Pitch) * size_t(src->Format.Height);
        for (int k = 0; k < 3; ++k) {
            uint8_t* plane = src->Planes.Plane[k];
            for (size_t i = 0; plane && i < src->Sizes[k]; ++i) {
                const bool chroma = k > 0 || (!src->Planes.Plane[1] && i >= luma);
                const int low = chroma ? r[2] : r[0], high = chroma ? r[3] : r[1];
                // Maps 0..255 linearly onto low..high. For 32..224, sample 0 gives 32 and 255
                // gives 32 + 255 * 193 / 256 = 224; the full range leaves samples unchanged.
                plane[i] = uint8_t(low + plane[i] * (high - low + 1) / 256);
            }
        }
        return true;
    }
    return false;
}

}  // namespace

namespace {

// Generated code runs on this core: a case drawn with CPU flags beyond the running ones
// (the checker narrows them per routine set) keeps the portable routines.
struct ModelGenerationScope {
    explicit ModelGenerationScope(uint32_t cpu) {
#if defined(__arm__)
        // Nonzero when the case asks for a feature the running core lacks, such as CPU_FLAG_IWMMXT
        // on a core without it.
        Narrowed = (cpu & ~CpuGetFlags()) != 0;
#else
        (void)cpu;
#endif
        if (Narrowed)
            BlitGenSetMode(BLITGEN_PORTABLE);
    }
    ~ModelGenerationScope() { BlitGenSetMode(Mode); }
    // Member initialisers run before the constructor's body, so this saves the mode before the
    // body can change it.
    BlitGenMode Mode = BlitGenGetMode();
    bool Narrowed = false;
};

}  // namespace

// Combinations without a routine and unjudged ones return Equal as true, so that they do not count
// as failures; Prepared and Unjudged tell them apart from real matches.
BlitModelOutcome BlitModelCheckRandomCase(std::mt19937* random, int maxSize,
                                          BlitModelFocus focus) {
    BlitModelOutcome outcome{};
    ModelCase c = ModelRandomCase(random, maxSize < 8 ? 8 : maxSize, focus);
    ModelGenerationScope generation(c.Cpu);
    PixelFormat srcFormat = ModelSources()[size_t(c.Src)].Format;
    srcFormat.Flags |= c.Buffers;
    BlitTestFrame src(srcFormat, c.SrcW, c.SrcH);
    src.Randomise(random);
    PixelFormat dstFormat = ModelDestinations()[size_t(c.Dst)].Format;
    dstFormat.Flags |= c.Buffers;
    BlitTestFrame portable(dstFormat, c.DstW, c.DstH);
    BlitTestFrame model(dstFormat, c.DstW, c.DstH);
    portable.Fill(MODEL_SENTINEL);
    model.Fill(MODEL_SENTINEL);

    Blitter* b = BlitterCreate(c.Cpu, HeapAllocator());
    if (!b || BlitterPrepare(b, &model.Format, &src.Format, &c.Fx, nullptr) != 0) {
        BlitterFree(b);
        outcome.Equal = true;
        return outcome;
    }
    outcome.Prepared = true;
    // Kept as drawn, because BlitterSetRects below gets pointers to the rectangles of c. The
    // repeat builds start from this copy and so get the same input as the first.
    const ModelCase unfitted = c;
    if (!ModelKeepWmmxInRange(&b->Program[(c.Fx.Flags & BLITFX_SECOND_SOURCE) ? 1 : 0], &src)) {
        BlitterFree(b);
        outcome.Equal = true;
        outcome.Unjudged = true;
        return outcome;
    }
    BlitterSetRects(b, &c.DstRect, &c.SrcRect);
    // Program 2 cases run the current frame of a pair against its earlier frame.
    bool second = (c.Fx.Flags & BLITFX_SECOND_SOURCE) != 0;
    BlitTestFramePair pair;
    if (second)
        ModelMakePair(src, random, &pair);
    const PlaneSet* current = second ? &pair.Current : &src.Planes;
    const PlaneSet* earlier = second ? &pair.Earlier : nullptr;
    BlitProgram* p = &b->Program[second ? 1 : 0];
    outcome.Rule = p->Rule;
    outcome.Mode = p->DstPalette ? "palette" : p->Smooth ? "smooth" : p->Lookup ? "lookup" : "";
    if (p->Rule == BLIT_RULE_PLANAR_TO_PLANAR || p->Rule == BLIT_RULE_GREY_PALETTE)
        outcome.Mode = p->Variant ? "second" : (c.Fx.Flags & BLITFX_DITHER) ? "dither" : "";
    if (p->Rule == BLIT_RULE_RGB_TO_PLANAR && (p->SrcFormat.Flags & PF_PALETTE))
        outcome.Mode = p->SrcBpp < 8 ? "sub-byte palette" : "palette";
    // Going from 4:2:2 to 4:2:0 gives 1 + 2 * 0 = 1, and from 4:4:4 to 4:2:0 gives 1 + 2 * 1 = 3.
    if (p->Rule == BLIT_RULE_PLANAR_TO_PLANAR)
        outcome.ChromaDown = (p->DstChromaY - p->SrcChromaY) + 2 * (p->DstChromaX - p->SrcChromaX);
    outcome.What = ModelDescribe(c, p);
    BlitterRun(b, &portable.Planes, current, earlier, -1, -1);
    BlitRoutine entry = p->Entry;
    // Only the entry is exchanged, so the model receives the arguments that BlitterRun works out
    // for the routine. The entry is put back before the program is examined further or freed.
    p->Entry = BlitModelRoutine;
    BlitterRun(b, &model.Planes, current, earlier, -1, -1);
    p->Entry = entry;

    std::vector<uint8_t> got = portable.Bytes();
    // Comparing bytes alone would miss a stray write that routine and model share, for instance
    // through a wrong start address from BlitterRun. The last test finds those on the formats it
    // covers.
    outcome.Equal = portable.Intact() && model.Intact() && got == model.Bytes() &&
                    ModelWritesOutside(portable, b->DstRect) == 0;
    for (uint8_t byte : got)
        outcome.Drew |= byte != MODEL_SENTINEL;
    outcome.Generated = BlitGenInstalled(p);
    // A generator that serves the program must have built it (not left the fall-back).
    if (BlitGenEnabled() && BlitGenServes(p) && !outcome.Generated) {
        outcome.Equal = false;
        outcome.What += "; the generator serves it but its build came out empty";
    }
    if (outcome.Generated) {
        std::string what;
        // The mode is global, so it is restored before the unscheduled build, which has to
        // generate code again.
        BlitGenSetMode(BLITGEN_PORTABLE);
        bool twin = ModelSameAgain(unfitted, src, portable, p, current, earlier, &what);
        BlitGenSetMode(generation.Mode);
        if (!twin)
            outcome.What += "; portable twin: " + what;
        what.clear();
        // Scheduling is a global switch too and is turned on again right after the build and run,
        // before the next case compiles anything.
        CodeGenSetScheduling(0);
        bool unscheduled = ModelSameAgain(unfitted, src, portable, p, current, earlier, &what);
        CodeGenSetScheduling(1);
        if (!unscheduled)
            outcome.What += "; unscheduled: " + what;
        outcome.Equal = outcome.Equal && twin && unscheduled;
    }
    BlitterFree(b);
    return outcome;
}
