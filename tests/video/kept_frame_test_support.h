// What the RLE8 and Video 1 decoders' tests share: an engine context whose frame services
// count the allocations (and can refuse them), a palette as an AVI reader hands it over, the
// fixtures made by media/make_rle_cram_fixtures.sh, and the pictures a decoder delivered.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/frame_services.h"
#include "runtime/errors.h"
#include "tests/engine/engine_test_context.h"
#include "tests/engine/flow_test_support.h"
#include "video_out/blitter.h"
#include "tests/support/test_files.h"

struct CountingFrames {
    static inline int Allocations = 0;
    static inline bool Refuse = false;

    static int Alloc(PlaneSet* planes, const VideoFormat* format) {
        ++Allocations;
        if (Refuse) {
            *planes = PlaneSet{};
            return ERR_OUTOFMEMORY;
        }
        return PlaneSetAlloc(planes, format);
    }
    static const FrameServices* Table() {
        static const FrameServices table{Alloc, PlaneSetFree, nullptr};
        return &table;
    }
};

struct KeptFrameTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        CountingFrames::Allocations = 0;
        CountingFrames::Refuse = false;
        node.Ctx->Frames = CountingFrames::Table();
    }
};

// 256 palette entries (red in bits 0-7) in a block the format borrows, as a reader hands a
// bitmap's colours over in its extra data.
struct TestPalette {
    Rgba Colours[256];
    TestPalette() {
        for (int i = 0; i < 256; ++i)
            Colours[i] = Rgba(i) | Rgba(255 - i) << 8 | Rgba(i * 3 & 255) << 16;
    }
};

// A video input format as the AVI reader makes it: a FourCC, the bit count, and with `palette`
// the colours in its extra data.
inline PacketFormat OldVideoFormat(const char* fourcc, int width, int height, int bits,
                                   TestPalette* palette) {
    PacketFormat f{};
    f.Type = PACKET_VIDEO;
    f.Video.Width = width;
    f.Video.Height = height;
    f.Video.Aspect = 0x10000;
    f.Video.PixelFormat.Flags = PF_FOURCC;
    f.Video.PixelFormat.FourCC = MakeFourCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]);
    f.Video.PixelFormat.BitCount = bits;
    if (palette) {
        f.Extra = palette->Colours;
        f.ExtraLength = -int32_t(sizeof palette->Colours);
        f.Video.PixelFormat.Palette = palette->Colours;
    }
    return f;
}

inline std::string RleCramFixture(const std::string& name) {
    return std::string(RLE_CRAM_FIXTURES) + "/" + name;
}

inline std::vector<uint8_t> RleCramReadFile(const std::string& path) {
    return test_support::FileBytes(path);
}

// The pictures the sink took, each the whole frame the codec delivered.
inline std::vector<std::vector<uint8_t>> TakenPictures(const CodecDriver& d) {
    std::vector<std::vector<uint8_t>> pictures;
    for (const Delivery& taken : d.Log.Taken())
        if (taken.HasPacket)
            pictures.push_back(taken.Data);
    return pictures;
}
