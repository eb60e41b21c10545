// Bitmaps, memory device contexts and the block copy: the bitmaps' layouts, who holds what,
// and a table of copies clipped at every edge.
#include <gtest/gtest.h>

#include "host/window/gdi.h"
#include "host/window/window_internal.h"
#include "tests/host/display_test_support.h"

namespace {

using namespace host;
using display_test::UseProfile;

// Red takes the top five bits, green the middle six and blue the low five.
constexpr DWORD kMasks565[3] = {0xF800, 0x07E0, 0x001F};

class Gdi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A screen of 8 x 6 pixels lets a test reach each edge with small numbers and compare all
        // 48 pixels.
        UseProfile("ppc420", [](DeviceProfile& p) {
            p.ScreenWidth = 8;
            p.ScreenHeight = 6;
        });
    }
    void TearDown() override
    {
        DeviceProfileSetForTest(nullptr);
        // Clears what was drawn, so that no pixels carry over into the next test.
        DisplayModelReset();
    }
};

// A negative height makes the first row in memory the top one, a positive height the bottom one.
// The masks are filled in for every compression but matter only with BI_BITFIELDS.
BITMAPINFO GdiInfo(LONG width, LONG height, int bits, DWORD compression,
                   const DWORD (&masks)[3] = kMasks565)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = uint16_t(bits);
    info.bmiHeader.biCompression = compression;
    std::copy(masks, masks + 3, info.bmiColors);
    return info;
}

// Returns the pixel in the screen's own format, such as a 5:6:5 word or a palette index. The
// access object lives until the return, so the read happens within its scope.
uint32_t GdiScreenPixel(int x, int y)
{
    ScreenAccess screen;
    return PixelSurfaceRead(screen.Surface, x, y);
}

TEST_F(Gdi, DibSectionsTakeOnlyTheirHeaders)
{
    struct Case {
        const char* Name;
        BITMAPINFO Info;
        bool Made;
    };
    // The plain header is 40 bytes long; any other size must be refused, even when the remaining
    // fields are right.
    BITMAPINFO longHeader = GdiInfo(4, -3, 16, BI_BITFIELDS);
    longHeader.bmiHeader.biSize = 44;
    BITMAPINFO twoPlanes = GdiInfo(4, -3, 16, BI_BITFIELDS);
    twoPlanes.bmiHeader.biPlanes = 2;
    // 16-bit sections need masks and 24-bit ones must come without. The sizes are refused on
    // several grounds: 16384 x 16384 x 4 bytes is a full GiB although neither side is as wide as
    // the refused 20000, and the most negative height has no positive counterpart in 32 bits.
    const Case cases[] = {
        {"24-bit RGB", GdiInfo(4, -3, 24, BI_RGB), true},
        {"16-bit fields", GdiInfo(4, -3, 16, BI_BITFIELDS), true},
        {"32-bit fields bottom-up", GdiInfo(4, 3, 32, BI_BITFIELDS), true},
        {"16-bit RGB", GdiInfo(4, -3, 16, BI_RGB), false},
        {"24-bit fields", GdiInfo(4, -3, 24, BI_BITFIELDS), false},
        {"8-bit RGB", GdiInfo(4, -3, 8, BI_RGB), false},
        {"header of 44 bytes", longHeader, false},
        {"two planes", twoPlanes, false},
        {"width 0", GdiInfo(0, -3, 16, BI_BITFIELDS), false},
        {"height 0", GdiInfo(4, 0, 16, BI_BITFIELDS), false},
        {"negative width", GdiInfo(-4, -3, 16, BI_BITFIELDS), false},
        {"too wide", GdiInfo(20000, -1, 16, BI_BITFIELDS), false},
        {"too many bytes", GdiInfo(16384, -16384, 32, BI_BITFIELDS), false},
        {"most negative height", GdiInfo(4, LONG(0x80000000), 16, BI_BITFIELDS), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Starts as a non-null value, so the null expected after a failure must have been written
        // by the call.
        void* bits = reinterpret_cast<void*>(1);
        HBITMAP bitmap = CreateDIBSection(nullptr, &c.Info, DIB_RGB_COLORS, &bits, nullptr, 0);
        EXPECT_EQ(bitmap != nullptr, c.Made);
        if (!bitmap) {
            EXPECT_EQ(bits, nullptr);
            continue;
        }
        EXPECT_EQ(reinterpret_cast<uintptr_t>(bits) % 16, 0u);
        EXPECT_TRUE(DeleteObject(bitmap));
    }
}

// The bits' first row is the top one of a top-down section and the bottom one otherwise;
// rows are padded to 4 bytes.
TEST_F(Gdi, DibSectionRowsReachTheScreen)
{
    // Replaces the profile from SetUp, because a copy needs source and screen of the same depth
    // and this source has 24 bits.
    UseProfile("ppc420", [](DeviceProfile& p) {
        p.Format = SCREEN_RGB888;
        p.ScreenWidth = 8;
        p.ScreenHeight = 6;
    });
    for (LONG height : {-2, 2}) {
        SCOPED_TRACE(height);
        const BITMAPINFO info = GdiInfo(3, height, 24, BI_RGB);
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(GetDC(nullptr), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(bitmap, nullptr);
        uint8_t* row = static_cast<uint8_t*>(bits);
        // Three pixels of 3 bytes make 9, padded to 12 per row. So the second row starts at byte
        // 12 and its pixel 2 at byte 18.
        memcpy(row, "\x01\x02\x03", 3);       // first row in memory, pixel 0
        memcpy(row + 12 + 6, "\x04\x05\x06", 3);  // second row, pixel 2
        HDC memory = CreateCompatibleDC(nullptr);
        ASSERT_NE(SelectObject(memory, bitmap), nullptr);
        ASSERT_TRUE(BitBlt(GetDC(nullptr), 0, 0, 3, 2, memory, 0, 0, SRCCOPY));
        const int first = height < 0 ? 0 : 1;
        // Bytes lie in the order blue, green, red, so 01 02 03 reads as 0x030201. The pixels never
        // written come out as 0.
        EXPECT_EQ(GdiScreenPixel(0, first), 0x030201u);
        EXPECT_EQ(GdiScreenPixel(2, 1 - first), 0x060504u);
        EXPECT_EQ(GdiScreenPixel(1, 0), 0u);
        // The context goes first, since a bitmap still held by one cannot be deleted.
        DeleteDC(memory);
        EXPECT_TRUE(DeleteObject(bitmap));
    }
}

TEST_F(Gdi, ContextsHoldOneBitmapEach)
{
    const BITMAPINFO info = GdiInfo(4, -3, 16, BI_BITFIELDS);
    HBITMAP a = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    HBITMAP b = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    HDC one = CreateCompatibleDC(GetDC(nullptr));
    HDC two = CreateCompatibleDC(nullptr);
    ASSERT_TRUE(a && b && one && two);
    // The first selection returns the stock bitmap a new context starts with.
    const HGDIOBJ stock = SelectObject(one, a);
    ASSERT_NE(stock, nullptr);
    EXPECT_EQ(SelectObject(two, a), nullptr);  // held by one
    EXPECT_FALSE(DeleteObject(a));
    // Selecting another bitmap returns the old one and releases it, which is what lets the second
    // context take it next.
    EXPECT_EQ(SelectObject(one, b), a);
    EXPECT_EQ(SelectObject(two, a), stock);
    // A context holding only the stock bitmap has nothing to copy.
    HDC empty = CreateCompatibleDC(nullptr);
    EXPECT_FALSE(BitBlt(one, 0, 0, 1, 1, empty, 0, 0, SRCCOPY));
    // Succeeds even though the context "empty" still holds the stock bitmap, and that context can
    // be deleted normally afterwards.
    EXPECT_TRUE(DeleteObject(stock));
    EXPECT_TRUE(DeleteDC(two));  // a stays alive, no longer held
    EXPECT_TRUE(DeleteObject(a));
    EXPECT_FALSE(DeleteObject(a));
    // The screen's context can neither be deleted nor be given a bitmap.
    EXPECT_FALSE(DeleteDC(GetDC(nullptr)));
    EXPECT_EQ(SelectObject(GetDC(nullptr), b), nullptr);
    EXPECT_TRUE(DeleteDC(one));
    // A deleted context must be recognised as such, both by a second delete and as the source of a
    // copy.
    EXPECT_FALSE(DeleteDC(one));
    EXPECT_FALSE(BitBlt(GetDC(nullptr), 0, 0, 1, 1, one, 0, 0, SRCCOPY));
    EXPECT_TRUE(DeleteObject(b));
    EXPECT_TRUE(DeleteDC(empty));
    // The address of something that is no context must be refused as well, not read as if it were
    // one.
    int notAContext = 0;
    EXPECT_EQ(CreateCompatibleDC(reinterpret_cast<HDC>(&notAContext)), nullptr);
}

// Device bitmaps of a palette screen copy their bytes; another depth does not copy.
TEST_F(Gdi, DeviceBitmapsFromBitsCopyToTheirScreen)
{
    UseProfile("ppc420", [](DeviceProfile& p) {
        p.Format = SCREEN_PALETTE8;
        p.ScreenWidth = 8;
        p.ScreenHeight = 6;
    });
    const uint8_t rows[] = {1, 2, 3, 0, 4, 5, 6, 0};  // rows padded to 2 bytes
    HBITMAP bitmap = CreateBitmap(3, 2, 1, 8, rows);
    // Null bits are accepted. This bitmap differs in depth from the screen and is needed only for
    // the refused copy below.
    HBITMAP wide = CreateBitmap(3, 2, 1, 16, nullptr);
    ASSERT_TRUE(bitmap && wide);
    // Refused for two planes, for a depth of 12 bits and for a width of 0, in that order.
    EXPECT_EQ(CreateBitmap(3, 2, 2, 8, rows), nullptr);
    EXPECT_EQ(CreateBitmap(3, 2, 1, 12, rows), nullptr);
    EXPECT_EQ(CreateBitmap(0, 2, 1, 8, rows), nullptr);
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ stock = SelectObject(memory, bitmap);
    // The block ends at 5 + 3 = 8 and 4 + 2 = 6, exactly filling the lower right corner. The
    // padding bytes of the rows must not show up as pixels.
    ASSERT_TRUE(BitBlt(GetDC(nullptr), 5, 4, 3, 2, memory, 0, 0, SRCCOPY));
    EXPECT_EQ(GdiScreenPixel(5, 4), 1u);
    EXPECT_EQ(GdiScreenPixel(7, 4), 3u);
    EXPECT_EQ(GdiScreenPixel(5, 5), 4u);
    EXPECT_EQ(GdiScreenPixel(7, 5), 6u);
    SelectObject(memory, wide);
    EXPECT_FALSE(BitBlt(GetDC(nullptr), 0, 0, 3, 2, memory, 0, 0, SRCCOPY));
    // Putting the stock bitmap back releases the last selected one, so that both can be deleted.
    SelectObject(memory, stock);
    DeleteDC(memory);
    DeleteObject(bitmap);
    DeleteObject(wide);
}

TEST_F(Gdi, CopiesAreClippedToSourceAndTarget)
{
    // A 4 x 3 source of 5:6:5 pixels 0x1000 + 16 row + column onto the 8 x 6 screen.
    const BITMAPINFO info = GdiInfo(4, -3, 16, BI_BITFIELDS);
    void* bits = nullptr;
    HBITMAP source = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(source, nullptr);
    // Rows of four 16-bit pixels take 8 bytes and need no padding, so r * 4 + c is the right
    // index. Every value is different and none is 0, which is how an untouched pixel reads.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++)
            static_cast<uint16_t*>(bits)[r * 4 + c] = uint16_t(0x1000 + 16 * r + c);
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ stock = SelectObject(memory, source);
    const DWORD masks555[3] = {0x7C00, 0x03E0, 0x001F};
    const BITMAPINFO info555 = GdiInfo(4, -3, 16, BI_BITFIELDS, masks555);
    const BITMAPINFO info32 = GdiInfo(4, -3, 32, BI_BITFIELDS);

    struct Case {
        const char* Name;
        int X, Y, Width, Height, SrcX, SrcY;
        DWORD Rop;
        const BITMAPINFO* Other;  // the source's bitmap instead, when set
        BOOL Result;
        RECT Copied;  // on the screen
        int FromX, FromY;  // the source pixel at the copied area's corner
    };
    // Whatever is cut off one side moves the other along. In "left of the source" columns -2 and
    // -1 do not exist, so copying starts two pixels later at x = 4 and covers 4 to 6. A copy with
    // nothing left after clipping still returns TRUE; only an unsupported operation or a different
    // pixel format returns FALSE. The "far outside" row has sums at the edge of 32 bits.
    const Case cases[] = {
        {"inside", 1, 1, 4, 3, 0, 0, SRCCOPY, nullptr, TRUE, {1, 1, 5, 4}, 0, 0},
        {"part of the source", 2, 2, 2, 2, 1, 1, SRCCOPY, nullptr, TRUE, {2, 2, 4, 4}, 1, 1},
        {"left of the screen", -1, 0, 4, 3, 0, 0, SRCCOPY, nullptr, TRUE, {0, 0, 3, 3}, 1, 0},
        {"above the screen", 0, -2, 4, 3, 0, 0, SRCCOPY, nullptr, TRUE, {0, 0, 4, 1}, 0, 2},
        {"right of the screen", 6, 0, 4, 3, 0, 0, SRCCOPY, nullptr, TRUE, {6, 0, 8, 3}, 0, 0},
        {"below the screen", 0, 4, 4, 3, 0, 0, SRCCOPY, nullptr, TRUE, {0, 4, 4, 6}, 0, 0},
        {"left of the source", 2, 0, 4, 3, -2, 0, SRCCOPY, nullptr, TRUE, {4, 0, 6, 3}, 0, 0},
        {"above the source", 0, 1, 4, 3, 0, -1, SRCCOPY, nullptr, TRUE, {0, 2, 4, 4}, 0, 0},
        {"past the source", 0, 0, 8, 6, 2, 1, SRCCOPY, nullptr, TRUE, {0, 0, 2, 2}, 2, 1},
        {"both edges", -1, -1, 9, 9, -1, -1, SRCCOPY, nullptr, TRUE, {0, 0, 4, 3}, 0, 0},
        {"source missed", 0, 0, 4, 3, 4, 0, SRCCOPY, nullptr, TRUE, {}, 0, 0},
        {"screen missed", 8, 0, 4, 3, 0, 0, SRCCOPY, nullptr, TRUE, {}, 0, 0},
        {"width 0", 0, 0, 0, 3, 0, 0, SRCCOPY, nullptr, TRUE, {}, 0, 0},
        {"negative height", 0, 0, 4, -3, 0, 0, SRCCOPY, nullptr, TRUE, {}, 0, 0},
        {"far outside", INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0, 0, SRCCOPY, nullptr, TRUE,
         {}, 0, 0},
        {"another operation", 0, 0, 4, 3, 0, 0, 0x00EE0086, nullptr, FALSE, {}, 0, 0},
        {"other masks", 0, 0, 4, 3, 0, 0, SRCCOPY, &info555, FALSE, {}, 0, 0},
        {"other depth", 0, 0, 4, 3, 0, 0, SRCCOPY, &info32, FALSE, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Returns the screen to zeros. The first ScreenTakeDirty then empties the list of changed
        // areas, so the later one shows this row's copy alone.
        DisplayModelReset();
        std::vector<ScreenArea> areas;
        ScreenTakeDirty(false, &areas);
        HBITMAP other = nullptr;
        if (c.Other) {
            other = CreateDIBSection(nullptr, c.Other, DIB_RGB_COLORS, nullptr, nullptr, 0);
            SelectObject(memory, other);
        }
        EXPECT_EQ(BitBlt(GetDC(nullptr), c.X, c.Y, c.Width, c.Height, memory, c.SrcX, c.SrcY,
                         c.Rop),
                  c.Result);
        if (other) {
            // The source goes back into the context before the other bitmap is deleted, since a
            // held bitmap cannot be, and the next row relies on finding the source there.
            SelectObject(memory, source);
            DeleteObject(other);
        }
        for (int y = 0; y < 6; y++) {
            for (int x = 0; x < 8; x++) {
                const bool in = x >= c.Copied.left && x < c.Copied.right &&
                                y >= c.Copied.top && y < c.Copied.bottom;
                // For "part of the source" the screen pixel (3, 2) is one right of the corner, so
                // it must hold source row 1, column 2: 0x1000 + 16 + 2 = 0x1012. Outside the
                // copied area the screen must still be 0.
                const uint32_t want =
                    in ? 0x1000u + 16 * (c.FromY + y - c.Copied.top) + (c.FromX + x - c.Copied.left)
                       : 0;
                EXPECT_EQ(GdiScreenPixel(x, y), want) << x << "," << y;
            }
        }
        // The presenter is told exactly what was copied.
        ScreenTakeDirty(false, &areas);
        if (c.Copied.right > c.Copied.left) {
            ASSERT_EQ(areas.size(), 1u);
            EXPECT_EQ(areas[0].Rect.left, c.Copied.left);
            EXPECT_EQ(areas[0].Rect.top, c.Copied.top);
            EXPECT_EQ(areas[0].Rect.right, c.Copied.right);
            EXPECT_EQ(areas[0].Rect.bottom, c.Copied.bottom);
        } else {
            // A copy that was refused or clipped away must report no area at all, not an empty
            // one.
            EXPECT_TRUE(areas.empty());
        }
    }
    SelectObject(memory, stock);
    DeleteDC(memory);
    DeleteObject(source);
}

// The screen is a source too, and a block moved within it lands whole.
TEST_F(Gdi, ScreenCopiesToBitmapsAndOntoItself)
{
    HDC screen = GetDC(nullptr);
    for (int x = 0; x < 8; x++)
        SetPixel(screen, x, 0, RGB(BYTE(x * 32), 0, 0));
    // Source columns 0 to 5 and target columns 2 to 7 overlap. Copying pixel by pixel from the
    // left would overwrite columns 2 to 5 before they are read and repeat the first two.
    ASSERT_TRUE(BitBlt(screen, 2, 0, 6, 1, screen, 0, 0, SRCCOPY));
    // Red keeps its upper five bits and moves to the top of the word: at x = 5 the value 96 came
    // from column 3, and 96 >> 3 << 11 is 0x6000.
    for (int x = 2; x < 8; x++)
        EXPECT_EQ(GdiScreenPixel(x, 0), uint32_t((x - 2) * 32 >> 3 << 11)) << x;

    const BITMAPINFO info = GdiInfo(4, -3, 16, BI_BITFIELDS);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ stock = SelectObject(memory, bitmap);
    // Now the screen is the source. Both sides are 5:6:5, so the words in the bitmap's first row
    // must equal the screen pixels from column 4 on.
    ASSERT_TRUE(BitBlt(memory, 0, 0, 4, 1, screen, 4, 0, SRCCOPY));
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(static_cast<uint16_t*>(bits)[x], GdiScreenPixel(4 + x, 0)) << x;
    SelectObject(memory, stock);
    DeleteDC(memory);
    DeleteObject(bitmap);
}

}  // namespace
