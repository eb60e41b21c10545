// PNG_, the PNG decoder: ffmpeg's pictures (every colour type it takes, every filter choice)
// read through RPNG decode to ffmpeg's RGB bytes; the pictures it does not take give PNG_0200
// once; sizes, damaged files, the output format's changes, re-delivery and the filters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/codec.h"
#include "framework/node_params.h"
#include "tests/video/image/image_test_support.h"
#include "video/image/png.h"

namespace {

constexpr int kPngFixtureWidth = 64;
constexpr int kPngFixtureHeight = 48;
// The rig has no language texts: a report shows its key ("PNG" and the number).
const char16_t kPngUnsupportedText[] = u"PNG0200";

size_t PngCountTexts(const ImageReports& reports, const std::u16string& text) {
    size_t n = 0;
    for (const std::u16string& t : reports.Texts)
        n += t.find(text) != std::u16string::npos;
    return n;
}

struct PngPictureCase {
    const char* Name;
    uint32_t Flags;
    int BitCount;
    int Width;
};

class PngPictures : public ::testing::TestWithParam<PngPictureCase> {};

TEST_P(PngPictures, DecodeThroughTheFileReaderToFfmpegsRgb) {
    const PngPictureCase c = GetParam();
    VideoRigResult result;
    ImageExpectFfmpegRgb(c.Name, CLASS_PNG_, c.Flags, c.BitCount, c.Width, kPngFixtureHeight, &result);
    if (HasFatalFailure())
        return;
    if (c.Flags & PF_GREYRAMP) {
        // The grey ramp: entry i is (i, i, i), packed as B, G, R, 255.
        const ImageBytes& packed = result.Pictures[0].Bytes;
        const size_t at = size_t(c.Width) * kPngFixtureHeight;
        for (int i = 0; i < IMAGE_PALETTE_ENTRIES; ++i)
            ASSERT_EQ(ImageBytes(packed.begin() + long(at + 4 * i), packed.begin() + long(at + 4 * i + 3)),
                      ImageBytes(3, uint8_t(i)))
                << "entry " << i;
    }
}

std::vector<PngPictureCase> PngPictureCases() {
    std::vector<PngPictureCase> cases;
    const struct {
        const char* Format;
        uint32_t Flags;
        int BitCount;
    } formats[] = {
        {"rgb24", PF_RGB, 24},
        {"rgba", PF_RGB, 32},
        {"pal8", PF_PALETTE, 8},
        {"gray", PF_PALETTE | PF_GREYRAMP, 8},
    };
    static std::vector<std::string> names;
    names.reserve(32);
    for (const auto& f : formats)
        for (const char* pred : {"none", "sub", "up", "avg", "paeth", "mixed"}) {
            names.push_back(std::string("png_") + f.Format + "_" + pred + ".png");
            cases.push_back({names.back().c_str(), f.Flags, f.BitCount, kPngFixtureWidth});
        }
    // A 1-pixel-wide RGB picture: rows of 4 bytes, filter byte and 3, at a pitch of 4.
    cases.push_back({"png_narrow.png", PF_RGB, 24, 1});
    // The image data cut into IDAT chunks of 100 bytes decodes as one.
    cases.push_back({"png_split.png", PF_RGB, 24, kPngFixtureWidth});
#ifdef __arm__
    // The emulated ARM run takes two small pictures.
    return {cases[4], cases[23]};
#else
    return cases;
#endif
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, PngPictures, ::testing::ValuesIn(PngPictureCases()),
                         [](const auto& info) {
                             std::string name = info.param.Name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

class PngRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(PngRefused, GiveTheMessageOncePerInputFormatAndNoPicture) {
    const ImageBytes file = ImageReadBytes(ImageFixture(GetParam()));
    ASSERT_FALSE(file.empty());
    {
        ImageReports reports(VideoRigContext());
        ImageDriver d(CLASS_PNG_);
        EXPECT_EQ(d.Send(file), ERR_NOTSUPPORTED);
        EXPECT_EQ(d.Send(file), ERR_NOTSUPPORTED);
        EXPECT_EQ(PngCountTexts(reports, kPngUnsupportedText), 1u);
        EXPECT_EQ(reports.Texts.size(), 1u);
        EXPECT_TRUE(d.Driver.Log.Taken().empty());
    }
    {
        // An input marked silent gets no message at all.
        ImageReports reports(VideoRigContext());
        ImageDriver d(CLASS_PNG_, PF_IMAGE_SILENT);
        EXPECT_EQ(d.Send(file), ERR_NOTSUPPORTED);
        EXPECT_TRUE(reports.Texts.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, PngRefused,
                         ::testing::Values("png_monob.png", "png_gray16be.png", "png_ya8.png",
                                           "png_rgb48be.png", "png_interlaced.png"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(4, name.size() - 8);
                         });

struct PngHeaderCase {
    const char* Name;
    uint32_t Width;
    uint32_t Height;
    int Depth;
    int Colour;
    int Answer;
    size_t Messages;
};

class PngHeaders : public ::testing::TestWithParam<PngHeaderCase> {};

TEST_P(PngHeaders, AreRefusedBeforeAnyFrameIsMade) {
    const PngHeaderCase c = GetParam();
    ImageReports reports(VideoRigContext());
    ImageDriver d(CLASS_PNG_);
    // One row of data, as much as a 1-pixel row of the colour type would need.
    const ImageBytes file = ImagePngFile(ImagePngHeader(c.Width, c.Height, c.Depth, c.Colour), {}, ImageBytes(5, 0));
    EXPECT_EQ(d.Send(file), c.Answer);
    EXPECT_EQ(PngCountTexts(reports, kPngUnsupportedText), c.Messages);
    EXPECT_TRUE(d.Driver.Log.Taken().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PngHeaders,
    ::testing::Values(PngHeaderCase{"Huge", 65535, 65535, 8, 2, ERR_NOTSUPPORTED, 1},
                      PngHeaderCase{"WiderThanTheLimit", 16385, 1, 8, 0, ERR_NOTSUPPORTED, 1},
                      PngHeaderCase{"TallerThanTheLimit", 1, 16385, 8, 0, ERR_NOTSUPPORTED, 1},
                      PngHeaderCase{"FrameAbove256MiB", 16384, 16384, 8, 2, ERR_NOTSUPPORTED, 1},
                      PngHeaderCase{"WidthAbove31Bits", 0x80000001u, 1, 8, 0, ERR_NOTSUPPORTED, 1},
                      PngHeaderCase{"ZeroWidth", 0, 10, 8, 2, ERR_INVALIDDATA, 0},
                      PngHeaderCase{"ZeroHeight", 10, 0, 8, 0, ERR_INVALIDDATA, 0},
                      PngHeaderCase{"GreyWithAlpha", 1, 1, 8, 4, ERR_NOTSUPPORTED, 1},
                      PngHeaderCase{"PaletteWithAlpha", 1, 1, 8, 7, ERR_NOTSUPPORTED, 1},
                      PngHeaderCase{"SixteenBits", 1, 1, 16, 2, ERR_NOTSUPPORTED, 1},
                      PngHeaderCase{"FourBitPalette", 1, 1, 4, 3, ERR_NOTSUPPORTED, 1}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(PngFiles, WithoutImageDataOrSignatureGiveInvalidDataSilently) {
    ImageReports reports(VideoRigContext());
    ImageDriver d(CLASS_PNG_);
    const ImageBytes good = ImagePngFile(ImagePngHeader(2, 2, 8, 0), {}, ImageBytes{0, 1, 2, 0, 3, 4});
    ASSERT_EQ(d.Send(good), 0);
    ImageBytes noData = ImagePngFile(ImagePngHeader(2, 2, 8, 0), {}, {});
    ImageBytes badSignature = good;
    badSignature[1] = 'Q';
    const ImageBytes signatureOnly(good.begin(), good.begin() + 15);
    ImageBytes shortHeader = good;
    shortHeader[11] = 12;   // IHDR length 12
    for (const ImageBytes* file : std::vector<const ImageBytes*>{&noData, &badSignature, &signatureOnly, &shortHeader})
        EXPECT_EQ(d.Send(*file), ERR_INVALIDDATA);
    EXPECT_TRUE(reports.Texts.empty());
    EXPECT_EQ(d.Driver.Send(nullptr, Flow(FLOW_DROP_NONE, FLOW_TIME_NONE)), 0);
}

TEST(PngFiles, RowsFillingThePitchExactlyDecodeWithTheLastFilterByteInTheSlack) {
    // 4 RGB pixels make 12 bytes, the pitch: the last row's 13 stored bytes end one byte past
    // pitch x height. Every filter type once, the first row's rules included.
    VideoRigContext();
    ImageDriver d(CLASS_PNG_);
    ImageBytes rows;
    ImageBytes want;
    const int filters[] = {4, 2, 3, 1, 0, 4};
    ImageBytes previous(12, 0);
    for (int y = 0; y < 6; ++y) {
        ImageBytes pixels(12);
        for (int i = 0; i < 12; ++i)
            pixels[size_t(i)] = uint8_t(y * 41 + i * 17 + (i % 3) * 90);
        rows.push_back(uint8_t(filters[y]));
        for (int i = 0; i < 12; ++i) {
            const int a = i >= 3 ? pixels[size_t(i - 3)] : 0;
            const int b = previous[size_t(i)];
            const int c = i >= 3 ? previous[size_t(i - 3)] : 0;
            int p = 0;
            switch (filters[y]) {
            case 1: p = a; break;
            case 2: p = b; break;
            case 3: p = (a + b) / 2; break;
            case 4: {
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: break;
            }
            rows.push_back(uint8_t(pixels[size_t(i)] - p));
        }
        want.insert(want.end(), pixels.begin(), pixels.end());
        previous = pixels;
    }
    ASSERT_EQ(d.Send(ImagePngFile(ImagePngHeader(4, 6, 8, 2), {}, rows), 777), 0);
    const std::vector<Delivery> taken = d.Driver.Log.Taken();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].RefTime, 777);
    EXPECT_EQ(taken[0].Data.size(), 72u);
    EXPECT_EQ(d.Driver.OutputFormat()->Video.Pitch, 12);
    EXPECT_EQ(d.LastRgb(), want);
}

TEST(PngFiles, ASecondHeaderStartsThePictureAgain) {
    // The first header's image stream is ended, not left behind (LeakSanitizer would tell).
    VideoRigContext();
    ImageDriver d(CLASS_PNG_);
    const ImageBytes first = ImagePngFile(ImagePngHeader(3, 2, 8, 0), {}, ImageBytes{0, 1, 2, 3, 0, 4, 5, 6});
    const ImageBytes second = ImagePngFile(ImagePngHeader(2, 1, 8, 2), {}, ImageBytes{0, 9, 8, 7, 6, 5, 4});
    // The first file up to its IDAT's end, then the second from its IHDR on.
    ImageBytes file(first.begin(), first.end() - 12);
    file.insert(file.end(), second.begin() + 8, second.end());
    ASSERT_EQ(d.Send(file), 0);
    EXPECT_EQ(d.LastRgb(), (ImageBytes{9, 8, 7, 6, 5, 4}));
}

TEST(PngFiles, TruncatedImageDataDeliversTheRowsDecoded) {
    // The file ends inside its image data, after some of its many IDAT chunks.
    VideoRigContext();
    ImageDriver d(CLASS_PNG_);
    const ImageBytes whole = ImageReadBytes(ImageFixture("png_split.png"));
    const ImageBytes want = ImageReadBytes(ImageFixture("png_split.png.rgb"));
    ASSERT_GT(whole.size(), 300u);
    ASSERT_EQ(d.Send(ImageBytes(whole.begin(), whole.begin() + long(whole.size() / 2))), 0);
    const std::vector<Delivery> taken = d.Driver.Log.Taken();
    ASSERT_EQ(taken.size(), 1u);
    const int pitch = d.Driver.OutputFormat()->Video.Pitch;
    const size_t rows = taken[0].Data.size() / size_t(pitch);
    ASSERT_GT(rows, 0u);
    ASSERT_LT(rows, size_t(kPngFixtureHeight));
    const size_t rowBytes = kPngFixtureWidth * 3;
    for (size_t y = 0; y < rows; ++y)
        EXPECT_EQ(ImageBytes(taken[0].Data.begin() + long(y * size_t(pitch)),
                        taken[0].Data.begin() + long(y * size_t(pitch) + rowBytes)),
                  ImageBytes(want.begin() + long(y * rowBytes), want.begin() + long((y + 1) * rowBytes)))
            << "row " << y;
}

// A tiny file whose header claims the largest picture taken (16384 x 16384 grey, 256 MiB):
// the frame gets room for the rows its data can fill, not for the picture the header claims,
// and the two rows it holds are delivered as a picture of two rows.
TEST(PngFiles, AHugeHeaderWithLittleDataGetsRoomForWhatTheDataFills) {
    VideoRigContext();
    ImageDriver d(CLASS_PNG_);
    constexpr uint32_t kSide = 16384;
    // A black row, then a ramp: the Sub filter adding 1 to each left neighbour.
    ImageBytes rows(2 * (kSide + 1), 0);
    std::fill(rows.begin() + kSide + 1, rows.end(), 1);
    const ImageBytes file = ImagePngFile(ImagePngHeader(kSide, kSide, 8, 0), {}, rows);
    ASSERT_LT(file.size(), 200u);
    ASSERT_EQ(d.Send(file), 0);
    const StillImageCodec* image = AsStillImage(AsCodec(d.Driver.CodecNodePtr));
    EXPECT_LE(size_t(image->Out.End - image->Out.Begin), size_t(1) << 20);
    const VideoFormat& format = d.Driver.OutputFormat()->Video;
    EXPECT_EQ(format.Width, int(kSide));
    EXPECT_EQ(format.Height, 2);
    const std::vector<Delivery> taken = d.Driver.Log.Taken();
    ASSERT_EQ(taken.size(), 1u);
    ASSERT_EQ(taken[0].Data.size(), size_t(2) * kSide);
    for (uint32_t x = 0; x < kSide; ++x) {
        ASSERT_EQ(taken[0].Data[x], 0) << x;
        ASSERT_EQ(taken[0].Data[kSide + x], uint8_t(x + 1)) << x;
    }
}

TEST(PngFiles, ASecondPictureOfTheSameFormatKeepsTheConnection) {
    VideoRigContext();
    for (const char* name : {"png_rgb24_none.png", "png_pal8_none.png", "png_gray_none.png"}) {
        ImageDriver d(CLASS_PNG_);
        const ImageBytes file = ImageReadBytes(ImageFixture(name));
        ASSERT_EQ(d.Send(file), 0) << name;
        // A reconnection would write the decoder's format over this mark.
        d.Driver.OutputFormat()->Video.Aspect = 12345;
        ASSERT_EQ(d.Send(file, 100), 0) << name;
        EXPECT_EQ(d.Driver.OutputFormat()->Video.Aspect, 12345) << name;
        ASSERT_EQ(d.Send(ImageReadBytes(ImageFixture("png_narrow.png")), 200), 0);
        EXPECT_EQ(d.Driver.OutputFormat()->Video.Aspect, 0x10000) << name;
        EXPECT_EQ(d.Driver.OutputFormat()->Video.Width, 1) << name;
    }
}

TEST(PngFiles, ASecondPaletteOfTheSameSizeReachesTheOutput) {
    VideoRigContext();
    ImageDriver d(CLASS_PNG_);
    // Two 2x2 pictures of the same indices through different palettes.
    const ImageBytes rows{0, 0, 1, 0, 2, 3};
    const ImageBytes first{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    const ImageBytes second{200, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    for (const ImageBytes& palette : {first, second}) {
        ASSERT_EQ(d.Send(ImagePngFile(ImagePngHeader(2, 2, 8, 3), palette, rows)), 0);
        EXPECT_EQ(d.LastRgb(), palette);
    }
}

TEST(PngFiles, ResendOffersTheLastPictureUntilAFlush) {
    VideoRigContext();
    ImageDriver d(CLASS_PNG_);
    Node* codec = d.Driver.CodecNodePtr;
    EXPECT_EQ(NodeSet(codec, CODEC_RESEND, nullptr, 0), ERR_INVALIDDATA);
    ASSERT_EQ(d.Send(ImageReadBytes(ImageFixture("png_gray_up.png")), 500), 0);
    ASSERT_EQ(NodeSet(codec, CODEC_RESEND, nullptr, 0), 0);
    const std::vector<Delivery> taken = d.Driver.Log.Taken();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].Data, taken[0].Data);
    EXPECT_EQ(taken[1].RefTime, TIME_UNKNOWN);
    EXPECT_EQ(taken[1].State.CurrTime, FLOW_TIME_REDELIVERY);
    EXPECT_EQ(taken[1].State.DropLevel, FLOW_DROP_NONE);
    ASSERT_EQ(NodeSet(codec, CODEC_FLUSH, nullptr, 0), 0);
    EXPECT_EQ(NodeSet(codec, CODEC_RESEND, nullptr, 0), ERR_INVALIDDATA);
}

struct UnfilterCase {
    const char* Name;
    int Type;
    bool WithPrevious;
    std::vector<uint8_t> Want;
};

class PngUnfilterRows : public ::testing::TestWithParam<UnfilterCase> {};

// Two pixels of 2 bytes: filtered {10, 20, 30, 40}, the row above {100, 50, 100, 60}.
TEST_P(PngUnfilterRows, FollowTheFiltersAndTheFirstRowRules) {
    const UnfilterCase c = GetParam();
    const uint8_t filtered[] = {10, 20, 30, 40};
    const uint8_t above[] = {100, 50, 100, 60};
    uint8_t row[5] = {uint8_t(c.Type), 10, 20, 30, 40};
    // In place, as the decoder does: the pixels end up one byte earlier.
    PngUnfilter(c.Type, row + 1, c.WithPrevious ? above : nullptr, row, 2, 4);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 4), c.Want);
    uint8_t apart[4];
    PngUnfilter(c.Type, filtered, c.WithPrevious ? above : nullptr, apart, 2, 4);
    EXPECT_EQ(std::vector<uint8_t>(apart, apart + 4), c.Want);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, PngUnfilterRows,
    ::testing::Values(UnfilterCase{"None", 0, true, {10, 20, 30, 40}},
                      UnfilterCase{"Sub", 1, true, {10, 20, 40, 60}},
                      UnfilterCase{"Up", 2, true, {110, 70, 130, 100}},
                      UnfilterCase{"Average", 3, true, {60, 45, 110, 92}},
                      // The first pixel takes the byte above, the second the one to its left.
                      UnfilterCase{"Paeth", 4, true, {110, 70, 140, 110}},
                      UnfilterCase{"UpOnTheFirstRowIsNone", 2, false, {10, 20, 30, 40}},
                      UnfilterCase{"PaethOnTheFirstRowIsSub", 4, false, {10, 20, 40, 60}},
                      UnfilterCase{"AverageOnTheFirstRowHalvesTheLeft", 3, false, {10, 20, 35, 50}},
                      UnfilterCase{"UnknownTypeCopies", 9, true, {10, 20, 30, 40}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
