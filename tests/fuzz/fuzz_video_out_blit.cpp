// The blitter on fuzzed formats (palettes of 2^BitCount fuzzed entries), frame sizes,
// rectangles (negative, huge, outside), effects, directions and CPU flags, into planes of
// exactly their size: an error or an empty blit, never a read or write outside the planes,
// never a write outside the destination rectangle.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/codegen.h"
#include "tests/heap_allocator.h"
#include "video_out/blitter.h"

namespace {

// Differs from the 0x33 that fills the source planes, so a source byte copied unchanged to a wrong
// place shows up in the comparison.
constexpr uint8_t FUZZ_SENTINEL = 0x5C;
constexpr int FUZZ_MAX_SIDE = 64;

// Reads the input front to back and yields zeros once it is used up, so even an empty input gives
// every field a defined value.
struct FuzzInput {
    const uint8_t* Data;
    size_t Size;

    uint32_t Word() {
        uint32_t v = 0;
        // The first byte ends up highest: 01 02 03 04 gives 0x01020304.
        for (int i = 0; i < 4; ++i)
            v = v << 8 | Byte();
        return v;
    }
    uint8_t Byte() {
        if (!Size)
            return 0;
        --Size;
        return *Data++;
    }
};

const FourCC FUZZ_FOURCCS[] = {FCC("I420"), FCC("IYUV"), FCC("YV12"), FCC("YV16"), FCC("YVU9"),
                               FCC("YUV9"), FCC("NV12"), FCC("NV21"), FCC("IMC2"), FCC("IMC4"),
                               FCC("YUY2"), FCC("UYVY"), FCC("YVYU"), FCC("VYUY")};

// A format from the input: layout flags, maybe a FourCC, bit count, masks and a palette.
struct FuzzFormat {
    VideoFormat Format{};
    std::vector<Rgba> Palette;
    std::vector<uint8_t> Planes[3];

    void Read(FuzzInput* in) {
        static const uint32_t layouts[] = {PF_RGB, PF_PALETTE, PF_YUV420, PF_YUV422, PF_YUV444,
                                           PF_YUV410, PF_YUV420_PITCH, PF_FOURCC};
        PixelFormat& f = Format.PixelFormat;
        f.Flags = layouts[in->Byte() % 8] | (in->Word() & (PF_INVERTED | 0x400 | 0x800 | 0x200000));
        // The modulus is the length of the table and must change with it. The code is set for
        // every layout, not just PF_FOURCC.
        f.FourCC = FUZZ_FOURCCS[in->Byte() % 14];
        f.BitCount = in->Byte() % 40;
        f.RMask = in->Word();
        f.GMask = in->Word();
        f.BMask = in->Word();
        // The extra byte is consumed only for a palette format of at most 8 bits, so the fields
        // after it shift by one byte. Without a palette the pointer stays null.
        if ((f.Flags & PF_PALETTE) && f.BitCount <= 8 && in->Byte() & 1) {
            Palette.resize(size_t(1) << f.BitCount);
            for (Rgba& c : Palette)
                c = in->Word();
            // Borrows the vector's storage, so Palette must not be resized while the format is in
            // use.
            f.Palette = Palette.data();
        }
        // Only the planar YUV layouts come here; the others keep the fuzzed masks.
        if (!(f.Flags & (PF_RGB | PF_PALETTE | PF_FOURCC)))
            PixelFormatSetYuvMasks(&f);
        Format.Width = 1 + in->Byte() % FUZZ_MAX_SIDE;
        Format.Height = 1 + in->Byte() % FUZZ_MAX_SIDE;
        Format.Direction = in->Byte() & 7;
        // Comes last because the size and pixel format must be set first; Allocate then relies on
        // the pitch.
        VideoFormatSetPitch(&Format);
    }

    // Planes of exactly the sizes the plane allocation gives, without its slack.
    void Allocate(uint8_t fill) {
        const PixelFormat& f = Format.PixelFormat;
        int cy = 0, cp = 0;
        constexpr uint32_t planar = PF_YUV420 | PF_YUV422 | PF_YUV444 | PF_YUV410 | PF_YUV420_PITCH;
        size_t sizes[3] = {0, 0, 0};
        if (f.Flags & planar) {
            PixelFormatGetChromaShift(&f, nullptr, &cy, &cp);
            sizes[0] = size_t(Format.Pitch) * size_t(Format.Height);
            // Shifts round down: pitch 64, height 5 and shifts of 1 give 2 rows of 32 bytes, 64
            // per chroma plane.
            sizes[1] = sizes[2] = size_t(Format.Height >> cy) * size_t(Format.Pitch >> cp);
        } else {
            // FourCC formats, even planar ones, take this path: one block in plane 0, the other
            // two left empty and passed as null by Set.
            sizes[0] = size_t(VideoFormatFrameSize(&Format));
        }
        for (int i = 0; i < 3; ++i)
            Planes[i].assign(sizes[i], fill);
    }

    PlaneSet Set() {
        PlaneSet set{};
        for (int i = 0; i < 3; ++i)
            set.Plane[i] = Planes[i].empty() ? nullptr : Planes[i].data();
        return set;
    }
};

Rect FuzzRect(FuzzInput* in) {
    Rect r;
    r.x = int(in->Word());
    r.y = int(in->Word());
    r.width = int(in->Word());
    r.height = int(in->Word());
    // Mostly small values, so that blits also happen.
    if (in->Byte() & 1) {
        // The remainder keeps its sign, so -90 becomes -10 and small rectangles can still be
        // negative or empty.
        r.x = r.x % 80;
        r.y = r.y % 80;
        r.width = r.width % 80;
        r.height = r.height % 80;
    }
    return r;
}

// Compares plane 0 with its copy from before the blit, only for RGB with whole-byte pixels, where
// a rectangle maps directly to byte columns. At 16 bits, x 3 and width 2 cover bytes 6 to 9 of a
// row.
void FuzzCheckOutside(const FuzzFormat& dst, const Rect& r, const std::vector<uint8_t>& before) {
    const VideoFormat& f = dst.Format;
    if (!(f.PixelFormat.Flags & PF_RGB) || f.PixelFormat.BitCount % 8 || r.width <= 0 ||
        r.height <= 0)
        return;
    int64_t bytes = f.PixelFormat.BitCount / 8;
    for (int64_t y = 0; y < f.Height; ++y)
        for (int64_t x = 0; x < f.Width * bytes; ++x) {
            // The sums are 64-bit because a fuzzed x plus width can overflow an int.
            bool inside = x >= r.x * bytes && x < (int64_t(r.x) + r.width) * bytes && y >= r.y &&
                          y < int64_t(r.y) + r.height;
            size_t at = size_t(y) * size_t(f.Pitch) + size_t(x);
            if (!inside && at < before.size() && dst.Planes[0][at] != before[at])
                abort();
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    FuzzFormat src, dst;
    src.Read(&in);
    dst.Read(&in);
    BlitFx fx;
    uint32_t words[10];
    for (uint32_t& w : words)
        w = in.Word();
    // Every effect field gets arbitrary bits. BlitFx must not outgrow the 40 bytes of words.
    std::memcpy(&fx, words, sizeof fx);
    uint32_t cpu = in.Byte() & 7;
    Rect d = FuzzRect(&in), s = FuzzRect(&in);

    Blitter* b = BlitterCreate(cpu, HeapAllocator());
    if (!b)
        return 0;
    // Planes are allocated only for a format pair the blitter accepts; a refused pair goes
    // straight to the cleanup.
    if (BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr) == 0) {
        src.Allocate(0x33);
        dst.Allocate(FUZZ_SENTINEL);
        BlitterSetRects(b, &d, &s);
        PlaneSet dstSet = dst.Set(), srcSet = src.Set();
        // Must be taken after Allocate and before the run, or there is nothing unchanged to
        // compare with.
        std::vector<uint8_t> before = dst.Planes[0];
        BlitterRun(b, &dstSet, &srcSet, nullptr, -1, -1);
        // Uses the rectangle the blitter holds after the run, not the fuzzed d.
        FuzzCheckOutside(dst, b->DstRect, before);
    }
    BlitterFree(b);
    // Runs whether or not the formats were accepted, on fresh rectangles; the result is not
    // checked.
    Rect fd = FuzzRect(&in), fs = FuzzRect(&in);
    BlitFitRect(&fd, &fs, &fx, int(in.Byte()), int(in.Byte()), int(in.Word()), int(in.Word()));
    return 0;
}
