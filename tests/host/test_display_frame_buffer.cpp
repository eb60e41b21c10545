// The screen's frame buffer: each screen format stores and shows the colours it can hold,
// packed pixels keep their neighbours, and the presenter gets exactly what was written (also
// what a driver tells it wrote through the frame pointer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "host/window/window_internal.h"
#include "tests/host/display_test_support.h"

namespace {

using namespace host;
using display_test::UseProfile;

class FrameBufferModel : public ::testing::Test {
protected:
    void TearDown() override
    {
        DeviceProfileSetForTest(nullptr);
        DisplayModelReset();
    }
};

// A screen of 6 x 2 pixels in the format.
void FrameBufferUse(ScreenFormat format)
{
    UseProfile("ppc420", [&](DeviceProfile& p) {
        p.Format = format;
        p.ScreenWidth = 6;
        p.ScreenHeight = 2;
    });
}

// A 4 x 6 screen of 5:6:5 pixels laid out by the strides (bytes), with the raw frame-buffer
// escape.
void UseRawScreen(int strideX, int strideY)
{
    UseProfile("ppc420", [&](DeviceProfile& p) {
        p.Format = SCREEN_RGB565;
        p.ScreenWidth = 4;
        p.ScreenHeight = 6;
        p.StrideX = strideX;
        p.StrideY = strideY;
        p.Escapes = PROFILE_ESCAPE_RAW;
    });
}

struct FrameBufferRgb {
    uint8_t R, G, B;
};

TEST_F(FrameBufferModel, ScreenshotsShowWhatEachFormatHolds)
{
    struct Case {
        const char* Name;
        ScreenFormat Format;
        int Bits;
        COLORREF Written[4];      // at (1, 1) .. (4, 1)
        FrameBufferRgb Shown[4];  // hand-computed from the format's bits
        std::vector<uint8_t> Row; // the stored bytes of row 1
    };
    const Case cases[] = {
        {"565", SCREEN_RGB565, 16,
         {RGB(0xFF, 0xFF, 0xFF), RGB(0x12, 0x34, 0x56), RGB(0xFF, 0, 0), RGB(8, 4, 8)},
         {{0xF8, 0xFC, 0xF8}, {0x10, 0x34, 0x50}, {0xF8, 0, 0}, {8, 4, 8}},
         {0, 0, 0xFF, 0xFF, 0xAA, 0x11, 0x00, 0xF8, 0x21, 0x08, 0, 0}},
        {"555", SCREEN_RGB555, 16,
         {RGB(0xFF, 0xFF, 0xFF), RGB(0x12, 0x34, 0x56), RGB(0xFF, 0, 0), RGB(8, 4, 8)},
         {{0xF8, 0xF8, 0xF8}, {0x10, 0x30, 0x50}, {0xF8, 0, 0}, {8, 0, 8}},
         {0, 0, 0xFF, 0x7F, 0xCA, 0x08, 0x00, 0x7C, 0x01, 0x04, 0, 0}},
        {"444", SCREEN_RGB444, 16,
         {RGB(0xFF, 0xFF, 0xFF), RGB(0x12, 0x34, 0x56), RGB(0xFF, 0, 0), RGB(8, 4, 8)},
         {{0xF0, 0xF0, 0xF0}, {0x10, 0x30, 0x50}, {0xF0, 0, 0}, {0, 0, 0}},
         {0, 0, 0x9E, 0xF7, 0x8A, 0x11, 0x00, 0xF0, 0x00, 0x00, 0, 0}},
        {"888", SCREEN_RGB888, 24,
         {RGB(0xFF, 0xFF, 0xFF), RGB(0x12, 0x34, 0x56), RGB(0xFF, 0, 0), RGB(1, 2, 3)},
         {{0xFF, 0xFF, 0xFF}, {0x12, 0x34, 0x56}, {0xFF, 0, 0}, {1, 2, 3}},
         {0, 0, 0, 0xFF, 0xFF, 0xFF, 0x56, 0x34, 0x12, 0, 0, 0xFF, 3, 2, 1, 0, 0, 0}},
        {"8888", SCREEN_RGB8888, 32,
         {RGB(0xFF, 0xFF, 0xFF), RGB(0x12, 0x34, 0x56), RGB(0xFF, 0, 0), RGB(1, 2, 3)},
         {{0xFF, 0xFF, 0xFF}, {0x12, 0x34, 0x56}, {0xFF, 0, 0}, {1, 2, 3}},
         {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0x56, 0x34, 0x12, 0, 0, 0, 0xFF, 0, 3, 2, 1, 0,
          0, 0, 0, 0}},
        // The colour cube's nearest entry: 0x33 steps of 51.
        {"palette", SCREEN_PALETTE8, 8,
         {RGB(0x33, 0x66, 0x99), RGB(0x30, 0x60, 0x90), RGB(0xFF, 0, 0), RGB(0xFF, 0xFF, 0xFF)},
         {{0x33, 0x66, 0x99}, {0x33, 0x66, 0x99}, {0xFF, 0, 0}, {0xFF, 0xFF, 0xFF}},
         {0, 1 * 36 + 2 * 6 + 3, 1 * 36 + 2 * 6 + 3, 5 * 36, 215, 0}},
        // Greys in steps of 17; the leftmost pixel of a byte is in its high bits.
        {"g4", SCREEN_GREY4, 4,
         {RGB(0xFF, 0xFF, 0xFF), RGB(0x22, 0x22, 0x22), RGB(0x60, 0x60, 0x60), RGB(0, 0, 0)},
         {{0xFF, 0xFF, 0xFF}, {0x22, 0x22, 0x22}, {0x66, 0x66, 0x66}, {0, 0, 0}},
         {0x0F, 0x26, 0x00}},
        // Greys in steps of 85, four to a byte.
        {"g2", SCREEN_GREY2, 2,
         {RGB(0x55, 0x55, 0x55), RGB(0xFF, 0xFF, 0xFF), RGB(0xA0, 0xA0, 0xA0), RGB(0x50, 0x50, 0x60)},
         {{0x55, 0x55, 0x55}, {0xFF, 0xFF, 0xFF}, {0xAA, 0xAA, 0xAA}, {0x55, 0x55, 0x55}},
         {0x1E, 0x40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FrameBufferUse(c.Format);
        HDC dc = GetDC(nullptr);
        EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), c.Bits);
        std::vector<uint8_t> expected(6 * 2 * 3, 0);
        for (int i = 0; i < 4; i++) {
            const FrameBufferRgb& s = c.Shown[i];
            EXPECT_EQ(SetPixel(dc, 1 + i, 1, c.Written[i]), RGB(s.R, s.G, s.B)) << i;
            uint8_t* p = &expected[size_t(6 + 1 + i) * 3];
            p[0] = s.R;
            p[1] = s.G;
            p[2] = s.B;
        }
        std::vector<uint8_t> shot;
        int width = 0, height = 0;
        ASSERT_TRUE(DisplayModelScreenshot(&shot, &width, &height));
        EXPECT_EQ(width, 6);
        EXPECT_EQ(height, 2);
        EXPECT_EQ(shot, expected);
        ScreenAccess screen;
        ASSERT_NE(screen.Surface.Base, nullptr);
        const uint8_t* row = screen.Surface.Base + screen.Surface.YStride / 8;
        EXPECT_EQ(std::vector<uint8_t>(row, row + c.Row.size()), c.Row);
    }
}

TEST_F(FrameBufferModel, GreyScreensAnswerTheirRamp)
{
    for (const auto& [format, count] : {std::pair{SCREEN_GREY4, 16u}, {SCREEN_GREY2, 4u}}) {
        FrameBufferUse(format);
        HDC dc = GetDC(nullptr);
        PALETTEENTRY entries[256];
        ASSERT_EQ(GetSystemPaletteEntries(dc, 0, 256, entries), count);
        for (UINT i = 0; i < count; i++) {
            const BYTE grey = BYTE(i * 255 / (count - 1));
            EXPECT_EQ(entries[i].peRed, grey);
            EXPECT_EQ(entries[i].peGreen, grey);
            EXPECT_EQ(entries[i].peBlue, grey);
        }
        EXPECT_EQ(GetSystemPaletteEntries(dc, count, 1, entries), 0u);
    }
}

TEST_F(FrameBufferModel, PresenterTakesWhatWasWrittenOnce)
{
    FrameBufferUse(SCREEN_RGB565);
    std::vector<ScreenArea> areas;
    // A new screen is shown whole.
    ScreenTakeDirty(false, &areas);
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0].Rect.right, 6);
    EXPECT_EQ(areas[0].Rect.bottom, 2);

    HDC dc = GetDC(nullptr);
    SetPixel(dc, 2, 1, RGB(0xF8, 0, 0));
    SetPixel(dc, 2, 1, RGB(0, 0, 0xF8));
    SetPixel(dc, 9, 1, RGB(0xF8, 0, 0));  // outside: nothing to show
    ScreenTakeDirty(false, &areas);
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0].Rect.left, 2);
    EXPECT_EQ(areas[0].Rect.top, 1);
    EXPECT_EQ(areas[0].Rect.right, 3);
    EXPECT_EQ(areas[0].Rect.bottom, 2);
    EXPECT_EQ(areas[0].Pixels, std::vector<uint32_t>{0x0000F8});
    ScreenTakeDirty(false, &areas);
    EXPECT_TRUE(areas.empty());
    // An exposed window shows everything.
    ScreenTakeDirty(true, &areas);
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0].Pixels.size(), 12u);
    EXPECT_EQ(areas[0].Pixels[6 + 2], 0x0000F8u);
}

TEST_F(FrameBufferModel, ManyScatteredWritesStayCovered)
{
    UseProfile("ppc420");
    std::vector<ScreenArea> areas;
    ScreenTakeDirty(false, &areas);
    HDC dc = GetDC(nullptr);
    std::vector<POINT> written;
    for (int i = 0; i < 40; i++) {
        const POINT p{LONG(i * 37 % 240), LONG(i * 53 % 320)};
        SetPixel(dc, p.x, p.y, RGB(0xF8, 0xF8, 0xF8));
        written.push_back(p);
    }
    ScreenTakeDirty(false, &areas);
    EXPECT_LE(areas.size(), 16u);
    for (const POINT& p : written) {
        bool covered = false;
        for (const ScreenArea& a : areas) {
            covered |= p.x >= a.Rect.left && p.x < a.Rect.right && p.y >= a.Rect.top &&
                       p.y < a.Rect.bottom;
        }
        EXPECT_TRUE(covered) << p.x << "," << p.y;
    }
}

}  // namespace

namespace {

// Turned and padded layouts: GDI's pixel lands where the strides put it, and once a frame
// pointer is out the presenter takes the whole screen every time.
TEST_F(FrameBufferModel, StridedLayoutsAndAHandedOutPointer)
{
    struct Case {
        int X, Y;
    } const cases[] = {{2, 20}, {2, -12}, {-8, 2}, {8, -2}, {4, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.X) + "," + std::to_string(c.Y));
        UseRawScreen(c.X, c.Y);
        std::vector<ScreenArea> areas;
        ScreenTakeDirty(false, &areas);
        HDC dc = GetDC(nullptr);
        SetPixel(dc, 3, 5, RGB(0xF8, 0, 0));
        RawFrameBufferInfo info{};
        ASSERT_EQ(ExtEscape(dc, GETRAWFRAMEBUFFER, 0, nullptr, sizeof info,
                            reinterpret_cast<char*>(&info)),
                  1);
        EXPECT_EQ(info.cxStride, c.X);
        EXPECT_EQ(info.cyStride, c.Y);
        uint8_t* pixel = static_cast<uint8_t*>(info.pFramePointer) + 3 * c.X + 5 * c.Y;
        EXPECT_EQ(pixel[0] | pixel[1] << 8, 0xF800);
        // Written past the lock: only the whole screen shows it.
        pixel = static_cast<uint8_t*>(info.pFramePointer) + 1 * c.X + 2 * c.Y;
        pixel[0] = 0x1F;
        EXPECT_TRUE(ScreenFramePointerOut());
        for (int round = 0; round < 2; round++) {
            ScreenTakeDirty(false, &areas);
            ASSERT_EQ(areas.size(), 1u);
            EXPECT_EQ(areas[0].Pixels.size(), 24u);
            EXPECT_EQ(areas[0].Pixels[2 * 4 + 1], 0x0000F8u);
            EXPECT_EQ(areas[0].Pixels[5 * 4 + 3], 0xF80000u);
        }
    }
}

}  // namespace

namespace {

// The stored bytes of every pixel random, the screen's rows read by the presenter and the
// screenshot are what the per-pixel read (GetPixel) gives, in every format and layout: plain,
// padded, mirrored either way and turned. 13 pixels wide, so that rows have an odd remainder
// past eight.
TEST_F(FrameBufferModel, RowsShowWhatEachPixelReads)
{
    struct Layout {
        const char* Name;
        int X, Y;  // bytes per pixel step and per row, from the pixel's bytes b (0: the default)
    };
    const Layout layouts[] = {{"plain", 0, 0},  {"padded", 1, 15},  {"mirrored", -1, 13},
                              {"flipped", 1, -14}, {"turned", 5, 1}, {"turned back", -5, -1}};
    const struct {
        ScreenFormat Format;
        int Bits;
    } formats[] = {{SCREEN_RGB565, 16}, {SCREEN_RGB555, 16},  {SCREEN_RGB444, 16},
                   {SCREEN_PALETTE8, 8}, {SCREEN_RGB888, 24}, {SCREEN_RGB8888, 32},
                   {SCREEN_GREY4, 4},   {SCREEN_GREY2, 2}};
    std::mt19937 random(86);
    for (const auto& f : formats) {
        const ScreenFormat format = f.Format;
        const int bits = f.Bits;
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(std::to_string(bits) + " bits " + layout.Name);
            // Packed pixels keep their plain rows: the profile's strides are for whole bytes.
            if (layout.X && bits < 8)
                continue;
            UseProfile("ppc420", [&](DeviceProfile& p) {
                p.Format = format;
                p.ScreenWidth = 13;
                p.ScreenHeight = 5;
                p.StrideX = layout.X * bits / 8;
                p.StrideY = layout.Y * bits / 8;
            });
            {
                ScreenAccess screen;
                for (int y = 0; y < 5; y++)
                    for (int x = 0; x < 13; x++)
                        PixelSurfaceWrite(screen.Surface, x, y, uint32_t(random()));
            }
            HDC dc = GetDC(nullptr);
            ASSERT_EQ(GetDeviceCaps(dc, BITSPIXEL), bits);
            std::vector<uint8_t> shot;
            int width = 0, height = 0;
            ASSERT_TRUE(DisplayModelScreenshot(&shot, &width, &height));
            int differ = 0;
            for (int y = 0; y < 5; y++)
                for (int x = 0; x < 13; x++) {
                    const uint8_t* p = &shot[size_t(y * 13 + x) * 3];
                    differ += GetPixel(dc, x, y) != RGB(p[0], p[1], p[2]);
                }
            EXPECT_EQ(differ, 0) << "screenshot";
            std::vector<ScreenArea> areas;
            ScreenTakeDirty(false, &areas);  // the new screen, whole
            {
                ScreenAccess screen;
                screen.Dirty({3, 1, 12, 4});
            }
            ScreenTakeDirty(false, &areas);
            ASSERT_EQ(areas.size(), 1u);
            differ = 0;
            for (int y = 1; y < 4; y++)
                for (int x = 3; x < 12; x++) {
                    const COLORREF c = GetPixel(dc, x, y);
                    const uint32_t rgb = uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 |
                                         GetBValue(c);
                    differ += areas[0].Pixels[size_t((y - 1) * 9 + x - 3)] != rgb;
                }
            EXPECT_EQ(differ, 0) << "presented area";
        }
    }
}

// A driver writing through the frame pointer tells the presenter its rectangle, laid out as it
// stores it (lowest byte, positive pitch): the presenter then takes just the screen area that
// rectangle is, in any layout, and no longer the whole screen each time. Memory that is not
// the frame buffer's is left alone.
TEST_F(FrameBufferModel, AFramePointerWriterShowsWhatItTells)
{
    struct Case {
        int X, Y;
    } const cases[] = {{2, 16}, {2, -12}, {-12, 2}, {12, -2}, {4, 14}};
    const RECT written{1, 2, 3, 5};  // in screen pixels
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.X) + "," + std::to_string(c.Y));
        UseRawScreen(c.X, c.Y);
        HDC dc = GetDC(nullptr);
        RawFrameBufferInfo info{};
        ASSERT_EQ(ExtEscape(dc, GETRAWFRAMEBUFFER, 0, nullptr, sizeof info,
                            reinterpret_cast<char*>(&info)),
                  1);
        uint8_t* origin = static_cast<uint8_t*>(info.pFramePointer);
        const auto at = [&](int x, int y) { return origin + x * c.X + y * c.Y; };
        // The driver's view: the lowest byte, the longer stride its row, the shorter its pixel.
        const uint8_t* lowest = at(c.X < 0 ? 3 : 0, c.Y < 0 ? 5 : 0);
        const ptrdiff_t pitch = std::max(std::abs(c.X), std::abs(c.Y));
        const ptrdiff_t step = std::min(std::abs(c.X), std::abs(c.Y));
        RECT stored{1 << 20, 1 << 20, -1, -1};
        for (int y = written.top; y < written.bottom; y++)
            for (int x = written.left; x < written.right; x++) {
                uint8_t* pixel = at(x, y);
                pixel[0] = 0x1F;  // blue
                const ptrdiff_t offset = pixel - lowest;
                const LONG sx = LONG(offset % pitch / step), sy = LONG(offset / pitch);
                stored = {std::min(stored.left, sx), std::min(stored.top, sy),
                          std::max(stored.right, sx + 1), std::max(stored.bottom, sy + 1)};
            }
        std::vector<ScreenArea> areas;
        ScreenTakeDirty(false, &areas);
        ASSERT_EQ(areas.size(), 1u);
        EXPECT_EQ(areas[0].Pixels.size(), 24u) << "nothing told yet: the whole screen";
        uint8_t elsewhere[64] = {};
        ScreenFrameWritten(elsewhere, 16, 16, RECT{0, 0, 2, 2});
        ScreenTakeDirty(false, &areas);
        ASSERT_EQ(areas.size(), 1u);
        EXPECT_EQ(areas[0].Pixels.size(), 24u) << "other memory tells nothing";

        ScreenFrameWritten(lowest, pitch, int(step * 8), stored);
        ScreenTakeDirty(false, &areas);
        ASSERT_EQ(areas.size(), 1u);
        EXPECT_EQ(areas[0].Rect.left, written.left);
        EXPECT_EQ(areas[0].Rect.top, written.top);
        EXPECT_EQ(areas[0].Rect.right, written.right);
        EXPECT_EQ(areas[0].Rect.bottom, written.bottom);
        EXPECT_EQ(areas[0].Pixels, std::vector<uint32_t>(6, 0x0000F8u));
        ScreenTakeDirty(false, &areas);
        EXPECT_TRUE(areas.empty()) << "told writes only";
    }
}

}  // namespace

namespace {

// The presenter's conversion straight into a window: the areas written land where the screen
// has them, with the pixels a screenshot shows, and nothing else of the window changes; an area
// the window is too small for is left out.
TEST_F(FrameBufferModel, PresenterConvertsIntoTheWindow)
{
    FrameBufferUse(SCREEN_RGB565);
    std::vector<RECT> shown;
    constexpr uint32_t kUntouched = 0xAB000000u;
    std::vector<uint32_t> window(8 * 2, kUntouched);  // rows of 8 pixels for the 6 x 2 screen
    HDC dc = GetDC(nullptr);
    SetPixel(dc, 0, 1, RGB(0, 0, 0xF8));
    ScreenTakeDirtyInto(false, window.data(), 8, 6, 2, &shown);
    ASSERT_EQ(shown.size(), 1u) << "a new screen is shown whole";
    // Its rows land a window's row apart.
    EXPECT_EQ(window[8], 0x0000F8u);
    EXPECT_EQ(window[6], kUntouched);
    EXPECT_EQ(window[7], kUntouched);
    window.assign(window.size(), kUntouched);
    SetPixel(dc, 1, 0, RGB(0xF8, 0, 0));
    SetPixel(dc, 4, 1, RGB(0, 0xFC, 0));
    ScreenTakeDirtyInto(false, window.data(), 8, 6, 2, &shown);
    ASSERT_EQ(shown.size(), 2u);
    for (int i = 0; i < 16; i++) {
        const uint32_t want = i == 1 ? 0xF80000u : i == 8 + 4 ? 0x00FC00u : kUntouched;
        EXPECT_EQ(window[size_t(i)], want) << i;
    }
    SetPixel(dc, 5, 1, RGB(0, 0, 0xF8));
    ScreenTakeDirtyInto(false, window.data(), 8, 5, 2, &shown);
    EXPECT_TRUE(shown.empty()) << "past the window's width";
    ScreenTakeDirtyInto(false, window.data(), 8, 6, 2, &shown);
    EXPECT_TRUE(shown.empty()) << "taken already";
}

}  // namespace
