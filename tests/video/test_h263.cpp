// The H.263 decoder: display sizes, and 3GP and raw files of ffmpeg's h263 and h263p encoders
// against ffmpeg's decode.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/tools/video_rig.h"
#include "tests/tools/videocmp.h"
#include "video/h263.h"

namespace {

TEST(H263DisplaySize, ContainerProportionsInsideTheCodedSize) {
    struct Case {
        int CodedWidth, CodedHeight, ContainerWidth, ContainerHeight, Width, Height;
    };
    for (const Case& c : {
             Case{176, 144, 176, 144, 176, 144},
             Case{352, 288, 176, 144, 176, 144},   // coded larger: the container size
             Case{176, 144, 352, 288, 176, 144},   // a QCIF stream announced as CIF
             Case{176, 144, 320, 240, 176, 132},   // 4:3 inside QCIF: full width
             Case{176, 144, 160, 160, 144, 144},   // square inside QCIF: full height
             Case{128, 96, 0, 0, 128, 96},         // no container size
             Case{352, 288, 352, 200, 352, 200},
         }) {
        int width = 0, height = 0;
        H263DisplaySize(c.CodedWidth, c.CodedHeight, c.ContainerWidth, c.ContainerHeight, &width, &height);
        EXPECT_EQ(width, c.Width) << c.CodedWidth << "x" << c.CodedHeight << " in " << c.ContainerWidth;
        EXPECT_EQ(height, c.Height) << c.CodedWidth << "x" << c.CodedHeight << " in " << c.ContainerWidth;
    }
}

std::string H263ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct H263FileCase {
    const char* Name;
    int Width, Height;
    size_t Frames;
    double MinPsnr;
};

// Y, Cb and Cr of every frame within the bound (45 dB unless stated). 3GP files are matched
// by time. Raw streams carry no times, so their pictures are matched in
// order.
TEST(H263Files, EveryFrameWithin45DbOfFfmpeg) {
    const std::string folder = H263_FIXTURES;
    for (const H263FileCase& c : {H263FileCase{"sqcif.3gp", 128, 96, 30, 45}, H263FileCase{"qcif.3gp", 176, 144, 30, 45},
                              H263FileCase{"cif.3gp", 352, 288, 12, 45}, H263FileCase{"4cif.3gp", 704, 576, 6, 45},
                              H263FileCase{"gob.3gp", 352, 288, 12, 45}, H263FileCase{"qcif.h263", 176, 144, 12, 45},
                              // Its rounding type alternates; the opposite rounding drifts to 55 dB
                              // within the 30 frames (63 dB when right).
                              H263FileCase{"p320.h263", 320, 240, 30, 60}}) {
        SCOPED_TRACE(c.Name);
        const std::string name = c.Name;
        const bool raw = name.ends_with(".h263");
        const VideoRigResult result = VideoRigRun(folder + "/" + name, {});
        ASSERT_EQ(result.Error, 0);
        EXPECT_EQ(result.Codec, CLASS_H263);
        const size_t luma = size_t(c.Width * c.Height);
        VideoFrames reference, test;
        const std::string bytes = H263ReadFile(folder + "/" + name + ".yuv");
        reference.Bytes.assign(bytes.begin(), bytes.end());
        ASSERT_EQ(reference.Bytes.size(), c.Frames * luma * 3 / 2);
        if (raw) {
            for (size_t i = 0; i < c.Frames; ++i)
                reference.TimesMs.push_back(int64_t(i) * 40);
            // The byte-stream framing hands over a frame when the next one starts: the last
            // picture of the stream stays behind.
            ASSERT_GE(result.Pictures.size() + 1, c.Frames);
            reference.TimesMs.resize(result.Pictures.size());
            reference.Bytes.resize(result.Pictures.size() * luma * 3 / 2);
        } else {
            ASSERT_EQ(VideoReadTimes(H263ReadFile(folder + "/" + name + ".pts"), &reference.TimesMs), 0);
        }
        for (size_t i = 0; i < result.Pictures.size(); ++i) {
            const VideoPicture& p = result.Pictures[i];
            test.Bytes.insert(test.Bytes.end(), p.Bytes.begin(), p.Bytes.end());
            test.TimesMs.push_back(raw ? int64_t(i) * 40
                                       : (int64_t(p.Time) * 1000 + TICKS_PER_SECOND / 2) / TICKS_PER_SECOND);
        }
        const VideoCompareResult r = VideoCompare(reference, test, {luma, luma / 4, luma / 4}, c.MinPsnr, 1);
        EXPECT_TRUE(r.Passed()) << VideoCompareReport(r);
    }
}

// Overlapped compensation is not done, but the pictures keep coming.
TEST(H263Files, AdvancedPredictionStreamsStillGivePictures) {
    const VideoRigResult result = VideoRigRun(std::string(H263_FIXTURES) + "/obmc.h263", {});
    ASSERT_EQ(result.Error, 0);
    EXPECT_GE(result.Pictures.size(), 5u);
}

}  // namespace
