// Formats, frames and a heap allocator for the blitter's tests and the routine checker.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "tests/heap_allocator.h"
#include "video_out/blitter.h"

PixelFormat BlitTestRgb(int bitCount, uint32_t r, uint32_t g, uint32_t b);
PixelFormat BlitTestYuv(uint32_t flags);
PixelFormat BlitTestFourCC(const char (&name)[5]);

// A frame of the format with its planes allocated by PlaneSetAlloc and filled with random
// bytes (or a fill byte); freed with the object.
struct BlitTestFrame {
    BlitTestFrame(const PixelFormat& format, int width, int height);
    ~BlitTestFrame();
    BlitTestFrame(const BlitTestFrame&) = delete;
    BlitTestFrame& operator=(const BlitTestFrame&) = delete;

    void Fill(uint8_t value);
    void Randomise(std::mt19937* random);
    // Whether the word before each plane still holds its raw block address: a write before
    // a plane lands in the block's own slack, where the sanitizer cannot see it.
    bool Intact() const;
    // Every plane byte, for comparing two frames.
    std::vector<uint8_t> Bytes() const;

    VideoFormat Format;
    PlaneSet Planes;
    size_t Sizes[3];
};

// Program 2's frames: an earlier and a current frame in one block, plane for plane at one
// distance (FrameSize bytes; the earlier frame first). Take copies a frame into both.
struct BlitTestFramePair {
    void Take(const BlitTestFrame& frame);

    std::vector<uint8_t> Block;
    size_t FrameSize = 0;
    PlaneSet Earlier{};
    PlaneSet Current{};
};
