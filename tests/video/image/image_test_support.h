// What the PNG and TIFF decoders' tests share: their pictures (media/make_image_fixtures.sh,
// each with ffmpeg's decode as rgb24), frames turned into RGB bytes, the decoders driven one
// packet at a time with the reports they make, and a writer of small PNG files.
#pragma once

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/context.h"
#include "runtime/errors.h"
#include "tests/engine/flow_test_support.h"
#include "tests/tools/video_rig.h"
#include "video/image/still_image.h"

using ImageBytes = std::vector<uint8_t>;

inline std::string ImageFixture(const std::string& name) { return std::string(IMAGE_FIXTURES) + "/" + name; }

inline ImageBytes ImageReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return ImageBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The frame's pixels as red, green, blue bytes, rows top-down: palette frames through their
// palette, RGB frames through their masks; empty for other formats.
inline ImageBytes ImageFrameRgb(const VideoFormat& format, const uint8_t* data) {
    const PixelFormat& pixels = format.PixelFormat;
    ImageBytes rgb;
    for (int y = 0; y < format.Height; ++y) {
        const uint8_t* row = data + ptrdiff_t(y) * format.Pitch;
        for (int x = 0; x < format.Width; ++x) {
            Rgba c = 0;
            if (pixels.Flags & PF_PALETTE) {
                if (!pixels.Palette || pixels.BitCount != 8)
                    return {};
                c = pixels.Palette[row[x]];
            } else if ((pixels.Flags & PF_RGB) && pixels.BitCount % 8 == 0) {
                const int bytes = pixels.BitCount / 8;
                uint32_t v = 0;
                for (int i = 0; i < bytes; ++i)
                    v |= uint32_t(row[x * bytes + i]) << (8 * i);
                auto field = [v](uint32_t mask) {
                    return mask ? (v & mask) >> __builtin_ctz(mask) : 0u;
                };
                c = field(pixels.RMask) | field(pixels.GMask) << 8 | field(pixels.BMask) << 16;
            } else {
                return {};
            }
            rgb.insert(rgb.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
        }
    }
    return rgb;
}

// A picture of the video rig (packed as ffmpeg's rawvideo: palette frames as indices, then
// 256 entries B, G, R, 255) in RGB through the format of the run.
inline ImageBytes ImagePackedRgb(const VideoRigResult& result, size_t index) {
    if (index >= result.Pictures.size())
        return {};
    VideoFormat format = result.Format;
    const ImageBytes& packed = result.Pictures[index].Bytes;
    std::vector<Rgba> palette(IMAGE_PALETTE_ENTRIES);
    if (format.PixelFormat.Flags & PF_PALETTE) {
        const size_t pixels = size_t(format.Width) * size_t(format.Height);
        if (packed.size() != pixels + IMAGE_PALETTE_BYTES)
            return {};
        for (size_t i = 0; i < palette.size(); ++i) {
            const uint8_t* e = &packed[pixels + 4 * i];
            palette[i] = Rgba(e[2]) | Rgba(e[1]) << 8 | Rgba(e[0]) << 16;
        }
        format.Pitch = format.Width;
        format.PixelFormat.Palette = palette.data();
    } else {
        format.Pitch = format.Width * (format.PixelFormat.BitCount / 8);
    }
    return ImageFrameRgb(format, packed.data());
}

// The first pixel (in RGB triples) where two pictures differ, -1 when they are equal.
inline long ImageFirstDifference(const ImageBytes& a, const ImageBytes& b) {
    if (a.size() != b.size())
        return 0;
    const auto at = std::mismatch(a.begin(), a.end(), b.begin());
    return at.first == a.end() ? -1 : long(at.first - a.begin()) / 3;
}

// The reports made while one lives.
struct ImageReports {
    explicit ImageReports(Context* ctx) : Ctx(ctx) {
        Ctx->ErrorHandler = Keep;
        Ctx->ErrorHandlerData = this;
    }
    ~ImageReports() {
        Ctx->ErrorHandler = nullptr;
        Ctx->ErrorHandlerData = nullptr;
    }
    ImageReports(const ImageReports&) = delete;
    ImageReports& operator=(const ImageReports&) = delete;
    static void Keep(void* data, FourCC, const WChar* text) {
        static_cast<ImageReports*>(data)->Texts.emplace_back(text);
    }
    Context* Ctx;
    std::vector<std::u16string> Texts;
};

// A picture decoder between a test source and a recording sink, given the input format the
// picture readers give (a cover picture of the class's FourCC).
inline FourCC ImageInRigContext(FourCC codec) {
    VideoRigContext();
    return codec;
}

struct ImageDriver {
    explicit ImageDriver(FourCC codec, uint32_t extraFlags = 0) : Driver(ImageInRigContext(codec)) {
        PacketFormat input{};
        input.Type = PACKET_VIDEO;
        input.Video.PixelFormat.Flags = PF_FOURCC | PF_COVER | extraFlags;
        input.Video.PixelFormat.FourCC = codec;
        EXPECT_EQ(Driver.Connect(input), 0);
    }
    int Send(const ImageBytes& file, Tick time = 0) {
        return Driver.SendBytes(file, time, 1, Flow(FLOW_DROP_NONE, FLOW_TIME_NONE));
    }
    // The picture the sink took last, in RGB through the sink's format.
    ImageBytes LastRgb() const {
        const std::vector<Delivery> taken = Driver.Log.Taken();
        if (taken.empty() || !taken.back().HasPacket)
            return {};
        return ImageFrameRgb(Driver.OutputFormat()->Video, taken.back().Data.data());
    }
    CodecDriver Driver;
};

// One picture file through the file reader and `codec`, in the rig's context: no report, one
// picture of the given format, whose RGB is ffmpeg's (the fixture NAME.rgb). The result is kept
// in *result for further checks.
inline void ImageExpectFfmpegRgb(const std::string& name, FourCC codec, uint32_t flags, int bitCount, int width,
                                 int height, VideoRigResult* result) {
    ImageReports reports(VideoRigContext());
    *result = VideoRigRun(ImageFixture(name), VideoRigOptions{});
    ASSERT_EQ(result->Error, 0);
    EXPECT_EQ(result->Codec, codec);
    ASSERT_EQ(result->Pictures.size(), 1u);
    EXPECT_TRUE(reports.Texts.empty());
    EXPECT_EQ(result->Format.PixelFormat.Flags, flags);
    EXPECT_EQ(result->Format.PixelFormat.BitCount, bitCount);
    EXPECT_EQ(result->Format.Width, width);
    EXPECT_EQ(result->Format.Height, height);
    const ImageBytes want = ImageReadBytes(ImageFixture(name + ".rgb"));
    ASSERT_EQ(want.size(), size_t(width) * size_t(height) * 3);
    EXPECT_EQ(ImageFirstDifference(ImagePackedRgb(*result, 0), want), -1);
}

inline uint32_t ImageCrc(const ImageBytes& bytes) { return uint32_t(crc32(0, bytes.data(), uInt(bytes.size()))); }

inline void ImagePutBe32(ImageBytes* out, uint32_t v) {
    out->insert(out->end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// Appends a PNG chunk with its CRC.
inline void ImagePngChunk(ImageBytes* out, const char* type, const ImageBytes& body) {
    ImagePutBe32(out, uint32_t(body.size()));
    ImageBytes typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    out->insert(out->end(), typed.begin(), typed.end());
    ImagePutBe32(out, ImageCrc(typed));
}

inline ImageBytes ImagePngHeader(uint32_t width, uint32_t height, int depth, int colour, int interlace = 0) {
    ImageBytes h;
    ImagePutBe32(&h, width);
    ImagePutBe32(&h, height);
    h.insert(h.end(), {uint8_t(depth), uint8_t(colour), 0, 0, uint8_t(interlace)});
    return h;
}

// A PNG of the header, an optional palette and the rows (each with its filter byte), deflated
// into one IDAT.
inline ImageBytes ImagePngFile(const ImageBytes& header, const ImageBytes& palette, const ImageBytes& rows) {
    ImageBytes out{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    ImagePngChunk(&out, "IHDR", header);
    if (!palette.empty())
        ImagePngChunk(&out, "PLTE", palette);
    uLongf size = compressBound(uLong(rows.size()));
    ImageBytes packed(size);
    compress(packed.data(), &size, rows.data(), uLong(rows.size()));
    packed.resize(size);
    if (!rows.empty())
        ImagePngChunk(&out, "IDAT", packed);
    ImagePngChunk(&out, "IEND", {});
    return out;
}

