/*
 * Builds pixel formats and allocated frames for the blitter's tests. The constructor records each
 * plane's byte count in Sizes, and filling, comparing and pairing frames rely on those counts.
 * Take lays two copies of a frame in one block, so a single offset leads from any earlier plane to
 * its current one.
 */
#include "tests/video_out/blit_test_support.h"

#include <cstdlib>
#include <cstring>

PixelFormat BlitTestRgb(int bitCount, uint32_t r, uint32_t g, uint32_t b) {
    PixelFormat f{};
    f.Flags = PF_RGB;
    f.BitCount = bitCount;
    f.RMask = r;
    f.GMask = g;
    f.BMask = b;
    return f;
}

PixelFormat BlitTestYuv(uint32_t flags) {
    PixelFormat f{};
    f.Flags = flags;
    PixelFormatSetYuvMasks(&f);
    return f;
}

PixelFormat BlitTestFourCC(const char (&name)[5]) {
    PixelFormat f{};
    f.Flags = PF_FOURCC;
    f.FourCC = FCC(name);
    PixelFormatSetYuvMasks(&f);
    return f;
}

BlitTestFrame::BlitTestFrame(const PixelFormat& format, int width, int height) : Format{} {
    Format.Width = width;
    Format.Height = height;
    Format.PixelFormat = format;
    VideoFormatSetPitch(&Format);
    PlaneSetAlloc(&Planes, &Format);
    std::memset(Sizes, 0, sizeof Sizes);
    int cy = 0, cp = 0;
    // Separate chroma planes get their own sizes; otherwise plane 0 counts as the whole frame and
    // the other sizes stay 0.
    if (PixelFormatGetChromaShift(&format, nullptr, &cy, &cp) && Planes.Plane[1]) {
        Sizes[0] = size_t(Format.Pitch) * size_t(height);
        // With height 16, pitch 16 and both shifts 1, each chroma plane is 8 * 8 = 64 bytes.
        Sizes[1] = Sizes[2] = size_t(height >> cy) * size_t(Format.Pitch >> cp);
    } else {
        Sizes[0] = size_t(VideoFormatFrameSize(&Format));
    }
}

BlitTestFrame::~BlitTestFrame() { PlaneSetFree(&Planes); }

void BlitTestFrame::Fill(uint8_t value) {
    for (int i = 0; i < 3; ++i)
        if (Planes.Plane[i])
            std::memset(Planes.Plane[i], value, Sizes[i]);
}

void BlitTestFrame::Randomise(std::mt19937* random) {
    // An absent plane has size 0, so its null pointer is never touched.
    for (int i = 0; i < 3; ++i)
        for (size_t k = 0; k < Sizes[i]; ++k)
            Planes.Plane[i][k] = uint8_t((*random)());
}

bool BlitTestFrame::Intact() const {
    for (uint8_t* plane : Planes.Plane) {
        if (!plane)
            continue;
        uintptr_t raw = 0;
        std::memcpy(&raw, plane - sizeof raw, sizeof raw);
        uintptr_t at = reinterpret_cast<uintptr_t>(plane);
        // The plane must start 0 to 15 bytes past the stored word: with 8-byte words and raw
        // 0x1000, 0x1008 to 0x1017 pass.
        if (raw + sizeof raw > at || raw + sizeof raw + 16 <= at)
            return false;
    }
    return true;
}

std::vector<uint8_t> BlitTestFrame::Bytes() const {
    std::vector<uint8_t> all;
    for (int i = 0; i < 3; ++i)
        if (Planes.Plane[i])
            all.insert(all.end(), Planes.Plane[i], Planes.Plane[i] + Sizes[i]);
    return all;
}

void BlitTestFramePair::Take(const BlitTestFrame& frame) {
    size_t starts[3] = {};
    FrameSize = 0;
    for (int k = 0; k < 3; ++k) {
        starts[k] = FrameSize;
        // Rounds each plane up to 16 bytes, so 100 takes 112.
        FrameSize += (frame.Sizes[k] + 15) & ~size_t(15);
    }
    // Resizing may move the block, so the plane pointers are set afterwards.
    Block.assign(2 * FrameSize, 0);
    Earlier = Current = PlaneSet{};
    for (int k = 0; k < 3; ++k) {
        if (!frame.Planes.Plane[k])
            continue;
        Earlier.Plane[k] = Block.data() + starts[k];
        Current.Plane[k] = Block.data() + FrameSize + starts[k];
        std::memcpy(Earlier.Plane[k], frame.Planes.Plane[k], frame.Sizes[k]);
        std::memcpy(Current.Plane[k], frame.Planes.Plane[k], frame.Sizes[k]);
    }
}
