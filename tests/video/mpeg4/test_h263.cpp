// The H.263 decoder: display sizes, and 3GP and raw files of ffmpeg's h263 and h263p encoders
// against ffmpeg's decode.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/node_lifecycle.h"
#include "tests/tools/video_rig.h"
#include "tests/tools/videocmp.h"
#include "video/mpeg4/h263.h"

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
// The emulated ARM build decodes one twelve-frame stream: version 2 headers, and inter blocks
// in the advanced intra codes among the TCOEF ones.
#if defined(__arm__)
const H263FileCase kH263FileCases[] = {{"aiv.h263", 320, 240, 12, 45}};
#else
const H263FileCase kH263FileCases[] = {
    {"sqcif.3gp", 128, 96, 30, 45}, {"qcif.3gp", 176, 144, 30, 45}, {"cif.3gp", 352, 288, 12, 45},
    {"4cif.3gp", 704, 576, 6, 45},  {"gob.3gp", 352, 288, 12, 45},  {"qcif.h263", 176, 144, 12, 45},
    // Its rounding type alternates; the opposite rounding drifts to 55 dB within the 30 frames
    // (63 dB when right).
    {"p320.h263", 320, 240, 30, 60},
    // Inter blocks in the advanced intra codes among the TCOEF ones.
    {"aiv.h263", 320, 240, 12, 45}};
#endif

TEST(H263Files, EveryFrameWithin45DbOfFfmpeg) {
    const std::string folder = H263_FIXTURES;
    for (const H263FileCase& c : kH263FileCases) {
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

namespace {

// Bits written first bit first.
struct H263Bits {
    std::vector<uint8_t> Bytes;
    int Used = 0;
    H263Bits& Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (Used % 8 == 0)
                Bytes.push_back(0);
            if ((value >> i) & 1)
                Bytes.back() |= uint8_t(0x80 >> (Used % 8));
            Used++;
        }
        return *this;
    }
};

// Picture start code, temporal reference, PTYPE up to the source format.
H263Bits Start(int format) {
    H263Bits w;
    w.Put(0, 8).Put(0x20, 22).Put(0, 8).Put(2, 2).Put(0, 3).Put(uint32_t(format), 3);
    return w;
}

// A baseline picture: type, the four option bits (vectors, arithmetic, prediction, PB), PQUANT,
// CPM, then the PEI bits and stuffing.
H263Bits Baseline(int format, int type, uint32_t options, int quant, int pei = 0) {
    H263Bits w = Start(format);
    w.Put(uint32_t(type), 1).Put(options, 4).Put(uint32_t(quant), 5).Put(0, 1);
    for (int i = 0; i < pei; ++i)
        w.Put(1, 1).Put(0xA5, 8);
    w.Put(0, 1).Put(0xFFFF, 16);
    return w;
}

// A version 2 picture: UFEP, the optional part (format, custom clock, 8 mode bits, alternative
// inter VLC, modified quantisation, 1000), MPPTYPE (type, resampling, reduced resolution,
// RTYPE, 00 1, CPM 0), a custom format for format 6, the clock code, PQUANT and PEI 0.
H263Bits Plus(int ufep, int format, uint32_t modes, int altInter, int type, int rtype, int clock = 0) {
    H263Bits w = Start(7);
    w.Put(uint32_t(ufep), 3);
    if (ufep)
        w.Put(uint32_t(format), 3).Put(uint32_t(clock), 1).Put(modes, 8).Put(uint32_t(altInter), 1).Put(0, 1).Put(8, 4);
    w.Put(uint32_t(type), 3).Put(0, 2).Put(uint32_t(rtype), 1).Put(2, 4);
    if (ufep == 1 && format == 6)
        w.Put(1, 4).Put(79, 9).Put(1, 1).Put(60, 9);  // 320 x 240
    if (ufep == 1 && clock)
        w.Put(0x3C, 8);
    if (clock)
        w.Put(3, 2);
    w.Put(6, 5).Put(0, 1).Put(0xFFFF, 16);
    return w;
}

class H263Header : public ::testing::Test {
protected:
    void SetUp() override {
        VideoRigContext();
        node_ = NodeCreate(CLASS_H263);
        ASSERT_NE(node_, nullptr);
        m_ = AsMpeg4(node_);
        // Sizes are not handed to an IDCT node here.
        m_->SizeFromContainer = 1;
    }
    void TearDown() override { NodeDelete(node_); }
    int Read(const H263Bits& w) {
        bytes_ = w.Bytes;
        Mpeg4OpenBits(m_, bytes_.data(), bytes_.size());
        return H263ReadPicture(m_);
    }
    Node* node_ = nullptr;
    Mpeg4Node* m_ = nullptr;
    std::vector<uint8_t> bytes_;
};

TEST_F(H263Header, PictureHeaders) {
    struct Case {
        const char* What;
        H263Bits Bits;
        int Result, Type, Quant, Width, Height, Rounding, AltInter;
    };
    const Case cases[] = {
        {"sub-QCIF I", Baseline(1, 0, 0, 7), 1, 0, 7, 128, 96, 0, 0},
        {"QCIF P", Baseline(2, 1, 0, 9), 1, 1, 9, 176, 144, 0, 0},
        {"4CIF, unrestricted vectors", Baseline(4, 0, 8, 3), 1, 0, 3, 704, 576, 0, 0},
        {"PEI with two PSUPP bytes", Baseline(3, 1, 0, 5, 2), 1, 1, 5, 352, 288, 0, 0},
        {"arithmetic coding", Baseline(2, 0, 4, 7), 0, -1, -1, 0, 0, -1, -1},
        {"PB frames", Baseline(2, 1, 1, 7), 0, -1, -1, 0, 0, -1, -1},
        {"quantiser 0", Baseline(2, 0, 0, 0), 0, -1, -1, 0, 0, -1, -1},
        {"custom 320x240, RTYPE 1 unchanged", Plus(1, 6, 0, 0, 1, 1), 1, 1, 6, 320, 240, 1, 0},
        {"custom picture clock", Plus(1, 6, 0, 0, 0, 0, 1), 1, 0, 6, 320, 240, 0, 0},
        {"QCIF, alternative inter VLC", Plus(1, 2, 0, 1, 1, 0), 1, 1, 6, 176, 144, 0, 1},
        {"deblocking filter", Plus(1, 2, 0x08, 0, 0, 0), 0, -1, -1, 0, 0, -1, -1},
        {"UFEP 2", Plus(2, 2, 0, 0, 0, 0), 0, -1, -1, 0, 0, -1, -1},
        {"improved PB frame", Plus(1, 2, 0, 0, 2, 0), 0, -1, -1, 0, 0, -1, -1},
        {"B picture type", Plus(1, 2, 0, 0, 3, 0), 0, -1, -1, 0, 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        H263Node* h = AsH263(m_);
        h->CodedWidth = h->CodedHeight = 0;
        m_->PictureType = m_->Quantiser = m_->Rounding = h->AltInterVlc = -1;
        m_->ReportsArmed = 0;
        ASSERT_EQ(Read(c.Bits), c.Result);
        if (!c.Result)
            continue;
        EXPECT_EQ(m_->PictureType, c.Type);
        EXPECT_EQ(m_->Quantiser, c.Quant);
        EXPECT_EQ(h->CodedWidth, c.Width);
        EXPECT_EQ(h->CodedHeight, c.Height);
        EXPECT_EQ(m_->Rounding, c.Rounding);
        EXPECT_EQ(h->AltInterVlc, c.AltInter);
    }
}

// UFEP 0 keeps the size and the optional modes of the last picture that sent them.
TEST_F(H263Header, UfepZeroKeepsSizeAndModes) {
    ASSERT_EQ(Read(Plus(1, 6, 0, 1, 0, 0)), 1);
    ASSERT_EQ(Read(Plus(0, 0, 0, 0, 1, 1)), 1);
    const H263Node* h = AsH263(m_);
    EXPECT_EQ(h->CodedWidth, 320);
    EXPECT_EQ(h->CodedHeight, 240);
    EXPECT_EQ(h->AltInterVlc, 1);
    EXPECT_EQ(m_->PictureType, 1);
    EXPECT_EQ(m_->Rounding, 1);
    // A first picture without a size gives none.
    AsH263(m_)->CodedWidth = 0;
    EXPECT_EQ(Read(Plus(0, 0, 0, 0, 1, 0)), 0);
}

// GOBs cover one macroblock row, two from 26 macroblocks across, four above 50.
TEST_F(H263Header, GobRowsAndFirstMacroblock) {
    struct Case {
        int Format, Rows, Number, Index;
    };
    for (const Case& c : {Case{2, 1, 3, 3 * 64}, Case{3, 1, 17, 17 * 64}, Case{4, 2, 5, 10 * 64}}) {
        ASSERT_EQ(Read(Baseline(c.Format, 0, 0, 8)), 1);
        EXPECT_EQ(AsH263(m_)->GobRows, c.Rows) << c.Format;
        H263Bits gob;
        gob.Put(0, 16).Put(1, 1).Put(uint32_t(c.Number), 5).Put(0, 2).Put(12, 5).Put(0xFFFF, 16);
        bytes_ = gob.Bytes;
        Mpeg4OpenBits(m_, bytes_.data(), bytes_.size());
        EXPECT_EQ(H263ReadGob(m_), c.Index) << c.Format;
        EXPECT_EQ(m_->PacketStart, c.Index);
        EXPECT_EQ(m_->Quantiser, 12);
    }
}

TEST(H263Files, IntelH263IsRefused) {
    const std::string bytes = H263ReadFile(std::string(H263_FIXTURES) + "/qcif.h263");
    std::vector<std::vector<uint8_t>> packets(1, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    PacketFormat format{};
    format.Type = PACKET_VIDEO;
    format.Video.Width = 176;
    format.Video.Height = 144;
    format.Video.PixelFormat.Flags = PF_FOURCC;
    format.Video.PixelFormat.FourCC = FCC("I263");
    format.PacketRate = Fraction{25, 1};
    const VideoRigResult result = VideoRigRunPackets(format, packets, {});
    EXPECT_EQ(result.Codec, CLASS_I263);
    EXPECT_TRUE(result.Pictures.empty());
}

}  // namespace
