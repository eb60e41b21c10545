// The BMP reader: ImageMagick's files of every depth against `convert FILE rgb:`, small files
// written here (2-bit palettes, row padding), and a table of damaged headers that must give
// null.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bmp_test_files.h"
#include "nuvoui/bmp.h"
#include "nuvoui/pixel_access.h"
#include "tests/framework/node_test_context.h"

using bmptest::BmpSpec;
using bmptest::MakeBmp;
using bmptest::MemoryFile;

namespace {

// A file that cannot be opened gives an empty vector, not an error, so the callers check the size
// before they trust the bytes.
std::vector<uint8_t> BmpReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The picture's pixels top-down as RGB bytes, through the format's pixel access.
std::vector<uint8_t> BmpDecode(Image* image) {
    // The accessor is set up once from the image's own pixel format, so the loop below is the same
    // for 1-bit palettes and for 32-bit pixels.
    PixelAccess access;
    PixelAccessInit(&access, &image->Format.PixelFormat);
    const int w = image->Format.Width, h = image->Format.Height;
    std::vector<uint8_t> rgb(size_t(w * h * 3));
    for (int y = 0; y < h; ++y) {
        // Turns the top-down y into a storage index: with h = 13, y = 0 asks for row 12 and y = 12
        // for row 0.
        const uint8_t* row = image->Row(image, h - 1 - y);   // rows stored bottom-up
        // A row that cannot be had discards the whole picture. The empty result then fails the
        // callers' comparison instead of passing as black pixels.
        if (!row)
            return {};
        // x counts pixels, not bytes, since at 1, 2 or 4 bits several share a byte. The target is
        // packed without row padding: pixel (x, y) starts at byte (y * w + x) * 3.
        for (int x = 0; x < w; ++x)
            access.Read(&access, row, x, &rgb[size_t((y * w + x) * 3)]);
        // Must name the same storage index as the Row call above, not y.
        image->UnlockRow(image, h - 1 - y);
    }
    return rgb;
}

// The stream classes have to be registered before a stream is created. The tests declare this
// first, so it is destroyed last, after the MemoryFile objects that rely on it.
struct BmpContext {
    BmpContext() { StreamRegisterTables(t.Self()); }
    NodeTestContext t;
};

}  // namespace

TEST(BmpOracle, ImageMagicksFilesDecodeToItsPixels) {
    BmpContext ctx;
    struct Case {
        const char* File;
        int Width, Height, Bits;
        // In the order red, green, blue, matching the byte order of the decoded pixels.
        int ComponentBits[3];   // 16-bit files keep only their top bits of each component
    };
    const Case cases[] = {
        {"bits1", 21, 13, 1, {8, 8, 8}},          {"bits4", 21, 13, 4, {8, 8, 8}},
        {"bits8", 21, 13, 8, {8, 8, 8}},          {"bits8w10", 10, 6, 8, {8, 8, 8}},
        {"bits24", 21, 13, 24, {8, 8, 8}},        {"bits32", 21, 13, 32, {8, 8, 8}},
        {"bits16_565", 21, 13, 16, {5, 6, 5}},    {"bits16_555", 21, 13, 16, {5, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string base = std::string(NUVO_BMP_FIXTURES) + "/" + c.File;
        const std::vector<uint8_t> expected = BmpReadFile(base + ".rgb");
        // Also catches a missing .rgb file, which reads as 0 bytes where a 21 x 13 picture needs
        // 819.
        ASSERT_EQ(expected.size(), size_t(c.Width * c.Height * 3));
        // Widens the path char by char, which is right only while the fixture path is ASCII.
        Node* stream = StreamOpenUrl(std::u16string(base.begin(), base.end()).append(u".bmp").c_str(),
                                     STREAM_READ);
        ASSERT_NE(stream, nullptr);
        Image* image = BmpOpen(stream);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->Format.Width, c.Width);
        EXPECT_EQ(image->Format.Height, c.Height);
        EXPECT_EQ(image->Format.PixelFormat.BitCount, c.Bits);
        // Rows are padded to whole 32-bit words: 21 pixels at 24 bits are 504 bits, (504 + 31) /
        // 32 = 16 words, so 64 bytes for 63 bytes of pixels.
        EXPECT_EQ(image->Pitch, ((c.Width * c.Bits + 31) / 32) * 4);
        const std::vector<uint8_t> got = BmpDecode(image);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // Builds the mask of the bits the file could store: 5 bits give 0xF8, 6 give 0xFC, 8
            // give 0xFF. The reader is thus expected to leave the missing low bits 0 and not to
            // fill them by repeating the top ones.
            const uint8_t keep = uint8_t(0xFF << (8 - c.ComponentBits[i % 3]));
            ASSERT_EQ(got[i], expected[i] & keep)
                << "pixel " << i / 3 % size_t(c.Width) << "," << i / 3 / size_t(c.Width)
                << " component " << i % 3;
        }
        ImageRelease(image);
        StreamRelease(stream);
    }
}

TEST(BmpReader, SmallPalettesAndPaddedRowsDecode) {
    BmpContext ctx;
    // 2 bits: indices 0 1 2 3 3 2 in the top row, the first pixel in the top bits.
    BmpSpec two;
    two.Width = 6;
    two.Height = 2;
    two.Bits = 2;
    two.Palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    // 0x1B is 00 01 10 11 and 0xE0 is 11 10 00 00. Six pixels use 12 bits, so the last four bits
    // are filler that must not show up as pixels.
    two.Rows = {{0x1B, 0xE0}, {0x00, 0x00}};
    MemoryFile f(MakeBmp(two));
    Image* image = BmpOpen(f.Stream);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Pitch, 4);
    // Records that rows are stored bottom-up. BmpDecode flips without consulting it, so it needs
    // its own check.
    EXPECT_EQ(image->Direction, DIR_MIRRORY);
    const std::vector<uint8_t> rgb = BmpDecode(image);
    const std::vector<uint8_t> top(rgb.begin(), rgb.begin() + 18);
    EXPECT_EQ(top, (std::vector<uint8_t>{0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0xFF, 0}));
    ImageRelease(image);

    // 8 bits, width 10: rows of 12 bytes; a short palette leaves the other entries black.
    BmpSpec eight;
    eight.Width = 10;
    eight.Height = 3;
    eight.Bits = 8;
    eight.Palette = {0x123456, 0xABCDEF};
    // Index 200 in the last column has no palette entry in the file.
    eight.Rows = {{1, 0, 1, 0, 1, 0, 1, 0, 1, 200}, {}, {}};
    MemoryFile g(MakeBmp(eight));
    image = BmpOpen(g.Stream);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Pitch, 12);
    const std::vector<uint8_t> px = BmpDecode(image);
    EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 6),
              (std::vector<uint8_t>{0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56}));
    // Bytes 27 to 29 are pixel 9 of the top row, the one with index 200.
    EXPECT_EQ(std::vector<uint8_t>(px.begin() + 27, px.begin() + 30), (std::vector<uint8_t>{0, 0, 0}));
    ImageRelease(image);
}

TEST(BmpReader, DamagedOrUnsupportedFilesGiveNull) {
    BmpContext ctx;
    BmpSpec base;
    base.Width = 3;
    base.Height = 2;
    base.Bits = 24;
    base.Rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}};
    const std::vector<uint8_t> good = MakeBmp(base);
    {
        // Without this check a fault in the base file would make every case below give null for
        // the wrong reason.
        MemoryFile f(good);
        Image* image = BmpOpen(f.Stream);
        EXPECT_NE(image, nullptr) << "the base file must open";
        ImageRelease(image);
    }
    using Edit = std::function<void(std::vector<uint8_t>&)>;
    struct Case {
        const char* What;
        Edit Change;
    };
    // Each edit damages one thing, and only 16384 x 16384 sets two fields. The offsets count from
    // the file's start: 10 pixel data, 14 header size, 18 width, 22 height, 28 bit count, 30
    // compression, 46 colours used.
    const Case cases[] = {
        {"no BM", [](auto& b) { b[1] = 'A'; }},
        {"header below 40 bytes", [](auto& b) { bmptest::Put32(b, 14, 12); }},
        {"bit count 0", [](auto& b) { bmptest::Put16(b, 28, 0); }},
        {"bit count 3", [](auto& b) { bmptest::Put16(b, 28, 3); }},
        {"bit count 12", [](auto& b) { bmptest::Put16(b, 28, 12); }},
        {"bit count 64", [](auto& b) { bmptest::Put16(b, 28, 64); }},
        {"2^31 colours used", [](auto& b) { bmptest::Put32(b, 46, 0x80000000u); }},
        {"width 0", [](auto& b) { bmptest::Put32(b, 18, 0); }},
        {"width 1,000,000", [](auto& b) { bmptest::Put32(b, 18, 1000000); }},
        {"negative width", [](auto& b) { bmptest::Put32(b, 18, uint32_t(-3)); }},
        {"negative height (top-down)", [](auto& b) { bmptest::Put32(b, 22, uint32_t(-2)); }},
        {"height 16385", [](auto& b) { bmptest::Put32(b, 22, 16385); }},
        {"16384 x 16384 pixels", [](auto& b) { bmptest::Put32(b, 18, 16384), bmptest::Put32(b, 22, 16384); }},
        {"RLE8", [](auto& b) { bmptest::Put32(b, 30, 1); }},
        {"RLE4", [](auto& b) { bmptest::Put32(b, 30, 2); }},
        {"JPEG inside", [](auto& b) { bmptest::Put32(b, 30, 4); }},
        {"bit fields on 24 bits", [](auto& b) { bmptest::Put32(b, 30, 3); }},
        {"pixel data beyond the file", [](auto& b) { bmptest::Put32(b, 10, 0x7FFFFFF0); }},
        {"truncated last row", [](auto& b) { b.pop_back(); }},
        {"only the headers", [](auto& b) { b.resize(54); }},
        {"cut inside the header", [](auto& b) { b.resize(30); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // A fresh copy for each case, so that damage does not add up.
        std::vector<uint8_t> bytes = good;
        c.Change(bytes);
        MemoryFile f(bytes);
        Image* image = BmpOpen(f.Stream);
        EXPECT_EQ(image, nullptr);
        // Gets null whenever the case passes, so ImageRelease has to accept null; an image that
        // opened unexpectedly is still released.
        ImageRelease(image);
    }
    // Palettes: more colours used than the bit count holds; the palette cut off.
    BmpSpec pal;
    pal.Width = 4;
    pal.Height = 1;
    pal.Bits = 1;
    pal.Palette = {0, 0xFFFFFF};
    pal.Rows = {{0x50}};
    std::vector<uint8_t> three = MakeBmp(pal);
    // One bit can index only 2 colours, so 3 is the smallest count that is too large.
    bmptest::Put32(three, 46, 3);
    MemoryFile f3(three);
    EXPECT_EQ(BmpOpen(f3.Stream), nullptr);
    std::vector<uint8_t> cut = MakeBmp(pal);
    // The count of 2 is valid here, which leaves the header size as the only damage: the palette
    // would start at 14 + 400 = 414, past the end of this small file.
    bmptest::Put32(cut, 46, 2);
    bmptest::Put32(cut, 14, 400);   // the palette would lie after a long header
    MemoryFile f4(cut);
    EXPECT_EQ(BmpOpen(f4.Stream), nullptr);
    // 16-bit bit fields whose masks would overlap the pixel data (ImageMagick's BMP3 output).
    BmpSpec sixteen;
    sixteen.Width = 2;
    sixteen.Height = 1;
    sixteen.Bits = 16;
    sixteen.Rows = {{0, 0, 0, 0}};
    std::vector<uint8_t> noMasks = MakeBmp(sixteen);
    // Compression 3 promises three 4-byte masks after the header, but s.Masks was left empty, so
    // the pixel row stands in their place.
    bmptest::Put32(noMasks, 30, 3);
    MemoryFile f5(noMasks);
    EXPECT_EQ(BmpOpen(f5.Stream), nullptr);
    const std::string magick = std::string(NUVO_BMP_FIXTURES) + "/bad16_nomasks.bmp";
    const std::string rle = std::string(NUVO_BMP_FIXTURES) + "/bad_rle8.bmp";
    for (const std::string& path : {magick, rle}) {
        SCOPED_TRACE(path);
        MemoryFile f(BmpReadFile(path));
        // A missing fixture would read as empty and give null as well, so the file must be longer
        // than the 54 bytes of headers for the result to mean anything.
        ASSERT_GT(f.Bytes.size(), 54u);
        EXPECT_EQ(BmpOpen(f.Stream), nullptr);
    }
    EXPECT_EQ(BmpOpen(nullptr), nullptr);
}

TEST(BmpReader, BitFieldMasksAreTakenFromTheFile) {
    BmpContext ctx;
    BmpSpec s;
    s.Width = 2;
    s.Height = 1;
    s.Bits = 16;
    s.Masks = {0xF800, 0x7E0, 0x1F};
    // Pixels are little-endian: 00 F8 is 0xF800, all five red bits, and 1F 00 is 0x001F, all five
    // blue bits. A full 5-bit component decodes to 31 << 3 = 0xF8.
    s.Rows = {{0x00, 0xF8, 0x1F, 0x00}};   // red, blue in 5:6:5
    MemoryFile f(MakeBmp(s));
    Image* image = BmpOpen(f.Stream);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(PixelFormatToFourCC(&image->Format.PixelFormat), FCC("R16_"));
    EXPECT_EQ(BmpDecode(image), (std::vector<uint8_t>{0xF8, 0, 0, 0, 0, 0xF8}));
    ImageRelease(image);
    // Without bit fields 16 bits are 5:5:5.
    s.Masks.clear();
    // Red is now 0x7C00. Read as 5:6:5 it would give red 0x78 and green 0x80, so the expected
    // 0xF8, 0, 0 tells the two layouts apart; blue is the same in both.
    s.Rows = {{0x00, 0x7C, 0x1F, 0x00}};
    MemoryFile g(MakeBmp(s));
    image = BmpOpen(g.Stream);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(BmpDecode(image), (std::vector<uint8_t>{0xF8, 0, 0, 0, 0, 0xF8}));
    ImageRelease(image);
}
