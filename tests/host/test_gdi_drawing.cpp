// Brushes, fonts, text and converting copies on the screen, on windows and in memory: pixel
// tables on 16- and 32-bit screens, text laid out and inked as SDL2_ttf lays out and inks the
// same strings (fixed metrics where the build has no SDL2_ttf), and 8:8:8 pictures mapped to
// every kind of screen as the screen model maps a colour.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/window/font.h"
#include "host/window/gdi.h"
#include "host/window/window_internal.h"
#include "tests/host/display_test_support.h"

#ifdef NUVO_HAVE_SDL_TTF
#include <SDL_ttf.h>
#endif

namespace {

using namespace host;
using display_test::CreateTestWindow;
using display_test::UseProfile;

// Reads the value as the screen stores it, not a COLORREF, so on a 5:6:5 screen white reads
// 0xFFFF. The screen access lasts for this one read and ends on return.
uint32_t RawPixel(int x, int y)
{
    ScreenAccess screen;
    return PixelSurfaceRead(screen.Surface, x, y);
}

// Changes the format and size of the ppc420 profile. The tests compare whole screens right after
// drawing without clearing them first, so they count on each pixel reading 0 after this call.
void UseScreen(ScreenFormat format, int width, int height)
{
    UseProfile("ppc420", [&](DeviceProfile& p) {
        p.Format = format;
        p.ScreenWidth = width;
        p.ScreenHeight = height;
    });
}

// A negative height asks for a character height and a positive one for a cell height, as in GDI;
// the tests use both. The struct starts zeroed, so the face name stays terminated although the
// copy leaves the terminator out.
LOGFONTW Font(LONG height, LONG weight = FW_NORMAL, bool italic = false)
{
    LOGFONTW f{};
    f.lfHeight = height;
    f.lfWeight = weight;
    f.lfItalic = italic ? 1 : 0;
    const std::u16string face = u"Tahoma";
    std::copy(face.begin(), face.end(), f.lfFaceName);
    return f;
}

class GdiDrawing : public ::testing::Test {
protected:
    // Runs after a failed ASSERT as well, so a test that returns early does not hand its profile
    // or its screen to the next one.
    void TearDown() override
    {
        DeviceProfileSetForTest(nullptr);
        DisplayModelReset();
    }
};

// Every pixel of the screen: the expected value inside rect, 0 elsewhere.
void ExpectOnlyFilled(const RECT& rect, uint32_t value, const char* what)
{
    // Holds one screen access for the whole scan. An ASSERT in here returns from this helper and
    // not from the calling test, which goes on after the failure.
    ScreenAccess screen;
    for (int y = 0; y < screen.Surface.Height; y++) {
        for (int x = 0; x < screen.Surface.Width; x++) {
            // Right and bottom are exclusive. The empty rectangle {0,0,0,0} therefore contains no
            // pixel, and with it the helper checks that the whole screen is 0.
            const bool inside = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
            ASSERT_EQ(PixelSurfaceRead(screen.Surface, x, y), inside ? value : 0u)
                << what << " at " << x << "," << y;
        }
    }
}

TEST_F(GdiDrawing, FillRectStoresTheBrushInTheScreensFormat)
{
    struct Case {
        ScreenFormat Format;
        int Brush;        // a stock brush, or -1 for the solid colour
        COLORREF Colour;  // of the solid brush
        uint32_t Stored;
    };
    // In 5:6:5 the channels are cut to their top bits: RGB(0xFF, 0x80, 0x08) becomes 31, 32 and 1,
    // so 0xF800 + 0x0400 + 0x0001 = 0xFC01. A COLORREF has red in its low byte while the 32-bit
    // screen has blue there, so RGB(0x12, 0x34, 0x56) is stored as 0x123456.
    const Case cases[] = {
        {SCREEN_RGB565, WHITE_BRUSH, 0, 0xFFFF},
        {SCREEN_RGB565, LTGRAY_BRUSH, 0, 0xC618},
        {SCREEN_RGB565, DKGRAY_BRUSH, 0, 0x4208},
        {SCREEN_RGB565, -1, RGB(0xFF, 0x80, 0x08), 0xFC01},
        {SCREEN_RGB8888, GRAY_BRUSH, 0, 0x808080},
        {SCREEN_RGB8888, -1, RGB(0x12, 0x34, 0x56), 0x123456},
        {SCREEN_RGB8888, BLACK_BRUSH, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.Format << " brush " << c.Brush);
        UseScreen(c.Format, 8, 6);
        HBRUSH brush = c.Brush >= 0 ? GetStockObject(c.Brush) : CreateSolidBrush(c.Colour);
        ASSERT_NE(brush, nullptr);
        // Clipped at the left and bottom edges; the right and bottom edges are not filled.
        const RECT rect{-3, 2, 5, 9};
        ASSERT_EQ(FillRect(GetDC(nullptr), &rect, brush), 1);
        ExpectOnlyFilled({0, 2, 5, 6}, c.Stored, "fill");
        // Holds for both kinds of brush in the table: deleting a stock brush also reports success.
        EXPECT_TRUE(DeleteObject(brush));
    }
    // The hollow brush leaves the screen as it is.
    UseScreen(SCREEN_RGB565, 8, 6);
    const RECT all{0, 0, 8, 6};
    // Drawing nothing with the hollow brush still counts as success. The two calls further down
    // return 0 because their handles, a local variable's address and a font, are not brushes.
    EXPECT_EQ(FillRect(GetDC(nullptr), &all, GetStockObject(NULL_BRUSH)), 1);
    ExpectOnlyFilled({0, 0, 0, 0}, 0, "hollow");
    int notABrush = 0;
    EXPECT_EQ(FillRect(GetDC(nullptr), &all, reinterpret_cast<HBRUSH>(&notABrush)), 0);
    EXPECT_EQ(FillRect(GetDC(nullptr), &all, GetStockObject(SYSTEM_FONT)), 0);
    // A driver refusing pixel writes fails the fill.
    DisplayModelSetPixelWrites(false);
    // Stays last in the test, because nothing here turns pixel writes on again before the
    // teardown.
    EXPECT_EQ(FillRect(GetDC(nullptr), &all, GetStockObject(WHITE_BRUSH)), 0);
}

TEST_F(GdiDrawing, FillRectInMemoryPacksIntoTheBitmapsMasks)
{
    UseScreen(SCREEN_RGB565, 8, 6);
    BITMAPINFO info{};
    // The negative height makes the rows top-down, so p[0] below is the top left pixel.
    // BI_BITFIELDS makes the channel layout come from the masks copied into bmiColors.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 3, -2, 1, 16, BI_BITFIELDS, 0, 0, 0, 0, 0};
    const DWORD masks555[3] = {0x7C00, 0x03E0, 0x001F};
    std::copy(masks555, masks555 + 3, info.bmiColors);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC memory = CreateCompatibleDC(nullptr);
    // Under the 5:5:5 masks the channels become 31, 1 and 16: 0x7C00 + 0x0020 + 0x0010 = 0x7C30.
    // The 5:6:5 screen would store 0xF850, so the expected value tells the bitmap's masks from the
    // screen's format.
    HBRUSH brush = CreateSolidBrush(RGB(0xF8, 0x08, 0x80));
    ASSERT_TRUE(bitmap && memory && brush);
    HGDIOBJ stock = SelectObject(memory, bitmap);
    // Reaches past the 3 by 2 bitmap and is clipped to columns 1 and 2 of row 1.
    const RECT rect{1, 1, 9, 9};
    ASSERT_EQ(FillRect(memory, &rect, brush), 1);
    const uint16_t* p = static_cast<const uint16_t*>(bits);
    // Rows of 3 pixels padded to 8 bytes.
    EXPECT_EQ(p[0], 0);
    // A row takes four 16-bit units, three pixels and one of padding, so p[4] is column 0 of the
    // second row and p[5] and p[6] are the two filled pixels.
    EXPECT_EQ(p[4], 0);
    EXPECT_EQ(p[5], 0x7C30);
    EXPECT_EQ(p[6], 0x7C30);
    // The stock bitmap goes back in and the context goes away before the bitmap is deleted, since
    // an object still selected in a context may refuse deletion.
    SelectObject(memory, stock);
    DeleteDC(memory);
    DeleteObject(bitmap);
    DeleteObject(brush);
}

TEST_F(GdiDrawing, SelectingKeepsOneObjectOfEachKindAndHeldOnesStay)
{
    UseScreen(SCREEN_RGB565, 8, 6);
    HDC memory = CreateCompatibleDC(nullptr);
    const LOGFONTW logFont = Font(-12);
    HFONT font = CreateFontIndirectW(&logFont);
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    ASSERT_TRUE(memory && font && brush);
    // SelectObject returns the previous object of the same kind, so the font displaces the system
    // font and the brush displaces the white brush, neither touching the other.
    EXPECT_EQ(SelectObject(memory, font), GetStockObject(SYSTEM_FONT));
    EXPECT_EQ(SelectObject(memory, brush), GetStockObject(WHITE_BRUSH));
    // Gives the font a second holder besides the memory context. Taking it out of the screen's
    // context below is then not enough: DeleteObject still fails until DeleteDC drops the last
    // hold.
    EXPECT_EQ(SelectObject(GetDC(nullptr), font), GetStockObject(SYSTEM_FONT));
    EXPECT_FALSE(DeleteObject(font));  // held by both contexts
    EXPECT_FALSE(DeleteObject(brush));
    EXPECT_EQ(SelectObject(GetDC(nullptr), GetStockObject(SYSTEM_FONT)), font);
    EXPECT_FALSE(DeleteObject(font));
    EXPECT_TRUE(DeleteDC(memory));  // lets go of both
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_TRUE(DeleteObject(brush));
    // Deleting a stock object reports success, and asking for it afterwards still gives one stable
    // handle.
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(GetStockObject(BLACK_BRUSH), GetStockObject(BLACK_BRUSH));
    // An index with no stock object behind it gives null.
    EXPECT_EQ(GetStockObject(6), nullptr);
    // A handle of no kind goes to the regions, which do not know it either.
    int notAnObject = 0;
    EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(&notAnObject)));
    EXPECT_EQ(CreateFontIndirectW(nullptr), nullptr);
    // An unknown mode returns 0 and changes nothing: the next call still reports OPAQUE as the
    // previous mode.
    EXPECT_EQ(SetBkMode(GetDC(nullptr), 3), 0);
    EXPECT_EQ(SetBkMode(GetDC(nullptr), TRANSPARENT), OPAQUE);
    EXPECT_EQ(SetBkMode(GetDC(nullptr), OPAQUE), TRANSPARENT);
    EXPECT_EQ(SetTextColor(GetDC(nullptr), RGB(9, 9, 9)), RGB(0, 0, 0));
    // Each setter returns the value it replaces, so this call both checks the colour set above and
    // puts black back.
    EXPECT_EQ(SetTextColor(GetDC(nullptr), RGB(0, 0, 0)), RGB(9, 9, 9));
    EXPECT_EQ(SetBkColor(reinterpret_cast<HDC>(&notAnObject), 0), CLR_INVALID);
}

// A 32-bit 8:8:8 picture lands on every screen as SetPixel would store each colour.
TEST_F(GdiDrawing, EightBitColourPicturesAreMappedOntoEveryScreen)
{
    // Eight colours fill a picture of 4 by 2, read row by row: 0 to 3 are the top row and 4 to 7
    // the bottom one.
    const COLORREF colours[8] = {RGB(0, 0, 0),       RGB(255, 255, 255), RGB(200, 30, 90),
                                 RGB(12, 250, 7),    RGB(128, 128, 128), RGB(1, 2, 254),
                                 RGB(90, 90, 100),   RGB(250, 240, 10)};
    struct Case {
        ScreenFormat Format;
        bool DeviceBitmap;  // CreateBitmap rather than a DIB section
    };
    const Case cases[] = {{SCREEN_RGB888, false}, {SCREEN_PALETTE8, false}, {SCREEN_GREY4, false},
                          {SCREEN_RGB565, false}, {SCREEN_RGB565, true},    {SCREEN_GREY4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.Format << " device " << c.DeviceBitmap);
        UseScreen(c.Format, 12, 6);
        HDC screen = GetDC(nullptr);
        // What the screen stores for each colour.
        uint32_t stored[8];
        for (int i = 0; i < 8; i++) {
            // Lets the screen itself convert each colour and records the raw result, so the
            // expected values need no copy of the palette or grey mapping. The corner (11,5) lies
            // below the rows that the copy covers.
            ASSERT_NE(SetPixel(screen, 11, 5, colours[i]), CLR_INVALID);
            stored[i] = RawPixel(11, 5);
        }
        // Clears the probe pixel, because the comparison below expects raw 0 everywhere outside
        // the picture.
        SetPixel(screen, 11, 5, 0);
        // Repacks from COLORREF order to red in the high byte: RGB(200, 30, 90) becomes
        // 0xFFC81E5A.
        std::vector<uint32_t> pixels(8);
        for (int i = 0; i < 8; i++)
            pixels[size_t(i)] = uint32_t(GetRValue(colours[i])) << 16 |
                                uint32_t(GetGValue(colours[i])) << 8 | GetBValue(colours[i]) |
                                0xFF000000u;  // the unused byte is ignored
        HBITMAP bitmap;
        if (c.DeviceBitmap) {
            // CreateBitmap takes no masks and reads its rows top-down, so the pixels go in as they
            // are, unlike in the DIB section below.
            bitmap = CreateBitmap(4, 2, 1, 32, pixels.data());
        } else {
            BITMAPINFO info{};
            info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, 2, 1, 32, BI_BITFIELDS, 0, 0, 0, 0, 0};
            const DWORD masks[3] = {0xFF0000, 0x00FF00, 0x0000FF};
            std::copy(masks, masks + 3, info.bmiColors);
            void* bits = nullptr;
            bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
            ASSERT_NE(bits, nullptr);
            // Bottom-up rows: the second row of colours comes first in memory.
            std::copy(pixels.begin() + 4, pixels.end(), static_cast<uint32_t*>(bits));
            // The positive height makes the DIB bottom-up: the top row of colours belongs in the
            // second row of memory, four pixels in.
            std::copy(pixels.begin(), pixels.begin() + 4, static_cast<uint32_t*>(bits) + 4);
        }
        ASSERT_NE(bitmap, nullptr);
        HDC memory = CreateCompatibleDC(nullptr);
        HGDIOBJ stock = SelectObject(memory, bitmap);
        // Clipped at the screen's right edge: the last column stays out.
        ASSERT_TRUE(BitBlt(screen, 9, 3, 4, 2, memory, 0, 0, SRCCOPY));
        for (int y = 0; y < 6; y++) {
            for (int x = 0; x < 12; x++) {
                const bool inside = x >= 9 && y >= 3 && y < 5;
                // The picture starts at (9,3), so (10,4) must show colour 1 * 4 + 1 = 5. Colours 3
                // and 7 fall at x = 12, off the screen.
                const uint32_t expected = inside ? stored[(y - 3) * 4 + (x - 9)] : 0;
                ASSERT_EQ(RawPixel(x, y), expected) << x << "," << y;
            }
        }
        // Colour 1 is white and lands at (10,3). A fixed value here catches a mistake that
        // SetPixel and BitBlt would share, which the comparison with recorded values cannot see.
        if (c.Format == SCREEN_RGB888) {
            EXPECT_EQ(RawPixel(10, 3), 0xFFFFFFu);
        }
        SelectObject(memory, stock);
        DeleteDC(memory);
        DeleteObject(bitmap);
    }
    // Other formats are still copied only onto their own.
    UseScreen(SCREEN_RGB888, 12, 6);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, 2, 1, 32, BI_BITFIELDS, 0, 0, 0, 0, 0};
    // The same depth with red and blue swapped. The copy must be refused rather than land with the
    // wrong colours.
    const DWORD bgr[3] = {0x0000FF, 0x00FF00, 0xFF0000};
    std::copy(bgr, bgr + 3, info.bmiColors);
    HBITMAP other = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ stock = SelectObject(memory, other);
    EXPECT_FALSE(BitBlt(GetDC(nullptr), 0, 0, 4, 2, memory, 0, 0, SRCCOPY));
    SelectObject(memory, stock);
    DeleteDC(memory);
    DeleteObject(other);
}

// A window's context draws from the client origin, clipped at each call to where the window
// is then; the screen's context keeps the whole screen.
TEST_F(GdiDrawing, WindowContextsDrawInTheirWindowAsItIsAtEachCall)
{
    UseScreen(SCREEN_RGB565, 10, 8);
    HWND w = CreateTestWindow();
    // The client area now covers {2,1,7,5} on the screen, which is what a fill larger than the
    // window must come out as.
    ASSERT_TRUE(MoveWindow(w, 2, 1, 5, 4, FALSE));
    HDC dc = GetDC(w);
    ASSERT_NE(dc, nullptr);
    EXPECT_NE(dc, GetDC(nullptr));
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 16);
    const RECT all{-100, -100, 100, 100};
    // Hidden: nothing shows.
    EXPECT_EQ(FillRect(dc, &all, GetStockObject(WHITE_BRUSH)), 1);
    ExpectOnlyFilled({0, 0, 0, 0}, 0, "hidden");
    ShowWindow(w, SW_SHOW);
    // In client coordinates; adding the window's origin (2,1) gives {3,2,5,3} on the screen.
    const RECT corner{1, 1, 3, 2};
    ASSERT_EQ(FillRect(dc, &corner, GetStockObject(WHITE_BRUSH)), 1);
    ExpectOnlyFilled({3, 2, 5, 3}, 0xFFFF, "corner");
    ASSERT_EQ(FillRect(dc, &all, GetStockObject(WHITE_BRUSH)), 1);
    ExpectOnlyFilled({2, 1, 7, 5}, 0xFFFF, "whole");
    // Moved after the context was taken; drawn from another thread.
    FillRect(GetDC(nullptr), &all, GetStockObject(BLACK_BRUSH));
    // The window now reaches to (16,15), past the 10 by 8 screen, so the clip is the overlap
    // {6,5,10,8}. The context is kept from before the move, which shows that the position is
    // looked up when drawing.
    ASSERT_TRUE(MoveWindow(w, 6, 5, 10, 10, FALSE));
    // Joined in the same statement, so the captured reference to the rectangle stays valid and the
    // pixels are read after the fill.
    std::thread([dc, &all] {
        EXPECT_EQ(FillRect(dc, &all, GetStockObject(WHITE_BRUSH)), 1);
    }).join();
    ExpectOnlyFilled({6, 5, 10, 8}, 0xFFFF, "moved");
    // Text and copies are clipped alike.
    FillRect(GetDC(nullptr), &all, GetStockObject(BLACK_BRUSH));
    SetBkColor(dc, RGB(255, 255, 255));
    // With ETO_OPAQUE and no characters the call just fills the rectangle with the background
    // colour, white here, which makes the clipping easy to compare.
    ASSERT_TRUE(ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &all, u"", 0, nullptr));
    ExpectOnlyFilled({6, 5, 10, 8}, 0xFFFF, "opaque text rectangle");
    FillRect(GetDC(nullptr), &all, GetStockObject(BLACK_BRUSH));
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 8, -8, 1, 32, BI_BITFIELDS, 0, 0, 0, 0, 0};
    const DWORD masks[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    std::copy(masks, masks + 3, info.bmiColors);
    void* bits = nullptr;
    HBITMAP white = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(white, nullptr);
    std::fill_n(static_cast<uint32_t*>(bits), 64, 0xFFFFFFu);
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ stock = SelectObject(memory, white);
    // Client (-1,1) is (5,6) on the screen. The column at x = 5 lies outside the window and is
    // cut, while row 5 inside the window stays black because the copy starts one row lower.
    ASSERT_TRUE(BitBlt(dc, -1, 1, 8, 8, memory, 0, 0, SRCCOPY));
    ExpectOnlyFilled({6, 6, 10, 8}, 0xFFFF, "copy");
    SelectObject(memory, stock);
    DeleteDC(memory);
    DeleteObject(white);
    // Bitmaps are not selected into a window's context; a gone window's context draws nothing.
    EXPECT_EQ(SelectObject(dc, white), nullptr);
    DestroyWindow(w);
    EXPECT_EQ(FillRect(dc, &all, GetStockObject(WHITE_BRUSH)), 0);
    // The context outlives its window: it can still be released once after DestroyWindow, and a
    // second release returns 0.
    EXPECT_EQ(ReleaseDC(w, dc), 1);
    EXPECT_EQ(ReleaseDC(w, dc), 0);
    EXPECT_EQ(FillRect(dc, &all, GetStockObject(WHITE_BRUSH)), 0);
    // Clears the error first, so the value checked below must come from GetDC.
    SetLastError(0);
    EXPECT_EQ(GetDC(w), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

#ifdef NUVO_HAVE_SDL_TTF

// Font() asks for Tahoma, yet the expected results come from the DejaVu files, so these tests need
// those files at this path and rely on the host drawing with the same faces.
constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The library's own face at a point size (its pixels at 72 dpi), for comparing.
struct LibraryFont {
    // Uses EXPECT because ASSERT returns from the function, which a constructor does not allow.
    // TTF_Init is counted, so the matching TTF_Quit in the destructor does not end the library for
    // others who have initialised it.
    explicit LibraryFont(int size, int style = TTF_STYLE_NORMAL, const char* file = kDejaVuSans)
    {
        EXPECT_EQ(TTF_Init(), 0);
        Font = TTF_OpenFont(file, size);
        EXPECT_NE(Font, nullptr) << file;
        TTF_SetFontStyle(Font, style);
    }
    ~LibraryFont()
    {
        // Closes whatever face the member holds at that moment, and does so before TTF_Quit, as
        // the library must still be up to close a font.
        TTF_CloseFont(Font);
        TTF_Quit();
    }
    // SDL_ttf reads 16-bit text up to a zero, so one is appended. The result has to stay alive for
    // the whole library call that uses its data.
    std::vector<Uint16> Units(const std::u16string& text)
    {
        std::vector<Uint16> units(text.begin(), text.end());
        units.push_back(0);
        return units;
    }
    SIZE Size(const std::u16string& text)
    {
        int w = 0, h = 0;
        EXPECT_EQ(TTF_SizeUNICODE(Font, Units(text).data(), &w, &h), 0);
        return {w, h};
    }
    // Owned by the struct. A test that wants another face closes this one before storing its
    // replacement, and the destructor then closes the replacement.
    TTF_Font* Font;
};

// The cell the system font gets: the largest library size whose height fits the pixels.
int LargestCellWithin(int pixels)
{
    // Later sizes overwrite earlier ones, so the last that fits wins, which is the tallest because
    // heights do not shrink as the size grows. It returns 0 if none fits. The loop stops at 99, so
    // it suits small cells such as the 10 to 31 pixels asked for here.
    int best = 0;
    for (int size = 1; size < 100; size++) {
        LibraryFont f(size);
        if (TTF_FontHeight(f.Font) <= pixels)
            best = TTF_FontHeight(f.Font);
    }
    return best;
}

TEST_F(GdiDrawing, ExtentsAreTheLibrarysForEveryFaceAndHeight)
{
    UseScreen(SCREEN_RGB565, 8, 6);
    struct Case {
        LONG Height;
        LONG Weight;
        bool Italic;
        const char* File;
        int LibrarySize;
    };
    // A height of -12 must match library size 12. Bold and italic are compared with their own font
    // files and not with styles synthesised from the regular face.
    const Case cases[] = {
        {-12, FW_NORMAL, false, kDejaVuSans, 12},
        {-20, FW_BOLD, false, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 20},
        {-15, FW_NORMAL, true, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", 15},
        {-9, FW_BOLD, true, "/usr/share/fonts/truetype/dejavu/DejaVuSans-BoldOblique.ttf", 9},
    };
    // Covers accented and Greek letters, digits with punctuation, one narrow letter and a lone
    // space, which has width but no ink.
    const std::u16string texts[] = {u"Play", u"Grüße, Ωμέγα", u"W.A. Mozart - Rondo (1:02)",
                                    u"i", u" "};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const LOGFONTW logFont = Font(c.Height, c.Weight, c.Italic);
        HFONT font = CreateFontIndirectW(&logFont);
        ASSERT_NE(font, nullptr);
        HGDIOBJ old = SelectObject(GetDC(nullptr), font);
        LibraryFont library(c.LibrarySize);
        // The helper opens the regular face by default, so it is exchanged for the file of this
        // case.
        TTF_CloseFont(library.Font);
        library.Font = TTF_OpenFont(c.File, c.LibrarySize);
        ASSERT_NE(library.Font, nullptr);
        for (const std::u16string& text : texts) {
            SIZE size{};
            ASSERT_TRUE(GetTextExtentExPointW(GetDC(nullptr), text.data(), int(text.size()), 0,
                                              nullptr, nullptr, &size));
            const SIZE expected = library.Size(text);
            EXPECT_EQ(size.cx, expected.cx);
            // The height belongs to the font and not to the characters measured, hence
            // TTF_FontHeight instead of expected.cy.
            EXPECT_EQ(size.cy, TTF_FontHeight(library.Font));
        }
        SelectObject(GetDC(nullptr), old);
        DeleteObject(font);
    }
}

TEST_F(GdiDrawing, PartialExtentsAndTheFitFollowThePrefixes)
{
    UseScreen(SCREEN_RGB565, 8, 6);
    const LOGFONTW logFont = Font(-14);
    HFONT font = CreateFontIndirectW(&logFont);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    LibraryFont library(14);
    const std::u16string text = u"Volume 10%";
    // Each prefix is measured as a string of its own, so spacing between neighbouring letters is
    // included, which a sum of single widths could miss.
    std::vector<int> prefixes;
    for (size_t i = 1; i <= text.size(); i++)
        prefixes.push_back(library.Size(text.substr(0, i)).cx);
    // All of them without a fit; those within the extent with one.
    std::vector<int> dx(text.size(), -1);
    SIZE size{};
    ASSERT_TRUE(GetTextExtentExPointW(dc, text.data(), int(text.size()), 0, nullptr, dx.data(),
                                      &size));
    EXPECT_EQ(dx, prefixes);
    EXPECT_EQ(size.cx, prefixes.back());
    // Tries the edges: no room, one pixel short of the first character, exactly the first, exactly
    // the first four, one pixel more, and room for all.
    for (int limit : {0, prefixes[0] - 1, prefixes[0], prefixes[3], prefixes[3] + 1, 100000}) {
        SCOPED_TRACE(limit);
        int fit = -1;
        std::fill(dx.begin(), dx.end(), -1);
        ASSERT_TRUE(GetTextExtentExPointW(dc, text.data(), int(text.size()), limit, &fit,
                                          dx.data(), nullptr));
        // Counts the prefixes no wider than the limit, so an exact match fits. With limit
        // prefixes[3] that is 4 characters, provided the fifth adds width, and the entries of dx
        // from index 4 on must keep their -1.
        const int expected =
            int(std::upper_bound(prefixes.begin(), prefixes.end(), limit) - prefixes.begin());
        EXPECT_EQ(fit, expected);
        for (int i = 0; i < int(text.size()); i++)
            EXPECT_EQ(dx[size_t(i)], i < expected ? prefixes[size_t(i)] : -1) << i;
    }
    // Counts out of range and texts too long are refused.
    EXPECT_FALSE(GetTextExtentExPointW(dc, text.data(), -1, 0, nullptr, nullptr, &size));
    // One character over the limit. LongTextsOfLargeCharactersInkWhatCanShow draws exactly
    // kGdiMostText characters and expects success, so the two tests together fix the boundary.
    const std::u16string tooLong(kGdiMostText + 1, u'x');
    EXPECT_FALSE(GetTextExtentExPointW(dc, tooLong.data(), int(tooLong.size()), 0, nullptr,
                                       nullptr, &size));
    EXPECT_FALSE(ExtTextOutW(dc, 0, 0, 0, nullptr, tooLong.data(), UINT(tooLong.size()), nullptr));
    SelectObject(dc, old);
    DeleteObject(font);
}

TEST_F(GdiDrawing, CellHeightsFitAndTheSystemFontScalesWithTheProfile)
{
    for (int cell : {10, 16, 31}) {
        UseScreen(SCREEN_RGB565, 8, 6);
        // Positive, so this is a cell height: the font must fit within it, and the result may be
        // smaller than the request.
        const LOGFONTW logFont = Font(cell);
        HFONT font = CreateFontIndirectW(&logFont);
        HGDIOBJ old = SelectObject(GetDC(nullptr), font);
        SIZE size{};
        ASSERT_TRUE(GetTextExtentExPointW(GetDC(nullptr), u"Ag", 2, 0, nullptr, nullptr, &size));
        EXPECT_EQ(size.cy, LargestCellWithin(cell)) << cell;
        SelectObject(GetDC(nullptr), old);
        DeleteObject(font);
    }
    for (int dpi : {96, 192, 130}) {
        UseProfile("ppc420", [&](DeviceProfile& p) { p.Dpi = dpi; });
        SIZE size{};
        ASSERT_TRUE(GetTextExtentExPointW(GetDC(nullptr), u"Ag", 2, 0, nullptr, nullptr, &size));
        // Scales 13 pixels at 96 dpi, rounded to the nearest: 96 gives 13, 192 gives 26, and 130
        // gives 1738 / 96 = 18, where plain truncation of 17.6 would give 17.
        EXPECT_EQ(size.cy, LargestCellWithin((13 * dpi + 48) / 96)) << dpi;
    }
}

// The text's pixels where the library inks the same string, the background around them.
TEST_F(GdiDrawing, TextInksTheLibrarysGlyphsOnBothDepths)
{
    const std::u16string text = u"Rondo 7";
    for (ScreenFormat format : {SCREEN_RGB565, SCREEN_RGB8888}) {
        SCOPED_TRACE(format);
        UseScreen(format, 80, 30);
        HDC dc = GetDC(nullptr);
        const LOGFONTW logFont = Font(-16, FW_BOLD);
        HFONT font = CreateFontIndirectW(&logFont);
        HGDIOBJ old = SelectObject(dc, font);
        SetTextColor(dc, RGB(255, 0, 0));
        SetBkColor(dc, RGB(0, 0, 255));
        ASSERT_TRUE(ExtTextOutW(dc, 5, 3, 0, nullptr, text.data(), UINT(text.size()), nullptr));
        LibraryFont library(16);
        TTF_CloseFont(library.Font);
        library.Font = TTF_OpenFont("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 16);
        const std::vector<Uint16> units = library.Units(text);
        // The solid renderer returns an 8-bit surface in which index 0 is background and anything
        // else is ink. The tests read just the index, so the white passed here does not affect the
        // comparison.
        SDL_Surface* ink = TTF_RenderUNICODE_Solid(library.Font, units.data(), {255, 255, 255, 255});
        ASSERT_NE(ink, nullptr);
        // The colours as the screen stores them.
        const COLORREF red = SetPixel(dc, 79, 29, RGB(255, 0, 0));
        // SetPixel returns the colour actually stored, so expected values already carry the
        // rounding of a 16-bit screen. The corner (79,29) must lie outside the text, since these
        // probes overwrite it and then clear it.
        const COLORREF blue = SetPixel(dc, 79, 29, RGB(0, 0, 255));
        const COLORREF green = SetPixel(dc, 79, 29, RGB(0, 255, 0));
        SetPixel(dc, 79, 29, 0);
        int inked = 0;
        for (int y = 0; y < 30; y++) {
            for (int x = 0; x < 80; x++) {
                COLORREF expected = 0;
                if (x >= 5 && y >= 3 && x < 5 + ink->w && y < 3 + ink->h) {
                    // Rows of the surface may be padded, so they are stepped by pitch and not by
                    // width.
                    const uint8_t index =
                        static_cast<const uint8_t*>(ink->pixels)[(y - 3) * ink->pitch + x - 5];
                    expected = index ? red : blue;
                    inked += index != 0;
                }
                ASSERT_EQ(GetPixel(dc, x, y), expected) << x << "," << y;
            }
        }
        // Guards against a rendering without ink, which would let a blank result pass the
        // comparison.
        EXPECT_GT(inked, 40);
        // Transparent text leaves the background; clipping keeps it inside the rectangle,
        // and the opaque rectangle is filled first.
        const RECT all{0, 0, 80, 30};
        FillRect(dc, &all, GetStockObject(BLACK_BRUSH));
        SetBkMode(dc, TRANSPARENT);
        SetBkColor(dc, RGB(0, 255, 0));
        // The text starts at x = 5, so its first three columns are cut off and everything from x =
        // 20 on as well.
        const RECT box{8, 0, 20, 30};
        ASSERT_TRUE(ExtTextOutW(dc, 5, 3, ETO_OPAQUE | ETO_CLIPPED, &box, text.data(),
                                UINT(text.size()), nullptr));
        for (int y = 0; y < 30; y++) {
            for (int x = 0; x < 80; x++) {
                COLORREF expected = 0;
                // The box spans the full height of the screen, so testing x is enough. Inside it
                // green shows wherever no glyph has ink, including above and below the text.
                if (x >= box.left && x < box.right) {
                    expected = green;
                    if (x >= 5 && y >= 3 && x < 5 + ink->w && y < 3 + ink->h &&
                        static_cast<const uint8_t*>(ink->pixels)[(y - 3) * ink->pitch + x - 5])
                        expected = red;
                }
                ASSERT_EQ(GetPixel(dc, x, y), expected) << "clipped at " << x << "," << y;
            }
        }
        SDL_FreeSurface(ink);
        SetBkMode(dc, OPAQUE);
        SelectObject(dc, old);
        DeleteObject(font);
    }
}

// Advances given per character place each glyph where its advance says.
TEST_F(GdiDrawing, GivenAdvancesPlaceEachCharacter)
{
    UseScreen(SCREEN_RGB8888, 60, 20);
    HDC dc = GetDC(nullptr);
    const LOGFONTW logFont = Font(-12);
    HFONT font = CreateFontIndirectW(&logFont);
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    // The second character starts at x = 20 whatever the natural width of the first.
    const int dx[] = {20, 20};
    ASSERT_TRUE(ExtTextOutW(dc, 0, 0, 0, nullptr, u"II", 2, dx));
    LibraryFont library(12);
    SDL_Surface* ink = TTF_RenderUNICODE_Solid(library.Font, library.Units(u"I").data(),
                                                {255, 255, 255, 255});
    ASSERT_NE(ink, nullptr);
    for (int y = 0; y < ink->h; y++) {
        for (int x = 0; x < 60; x++) {
            // Folds both characters onto the one rendered glyph: x = 23 is compared with column 3.
            // This needs a glyph narrower than 20 pixels, and from x = 40 on nothing may be inked.
            const int local = x % 20;
            const bool inked = x < 40 && local < ink->w &&
                               static_cast<const uint8_t*>(ink->pixels)[y * ink->pitch + local];
            ASSERT_EQ(RawPixel(x, y), inked ? 0xFFFFFFu : 0u) << x << "," << y;
        }
    }
    SDL_FreeSurface(ink);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, OPAQUE);
    SelectObject(dc, old);
    DeleteObject(font);
}

// A line far wider than any surface inks what can show instead of asking for gigabytes.
TEST_F(GdiDrawing, LongTextsOfLargeCharactersInkWhatCanShow)
{
    UseScreen(SCREEN_RGB8888, 64, 64);
    HDC dc = GetDC(nullptr);
    const LOGFONTW logFont = Font(-1024);
    HFONT font = CreateFontIndirectW(&logFont);
    ASSERT_NE(font, nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    // Transparent, so that a nonzero pixel can only be ink; an opaque background would otherwise
    // have to be told apart from it.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    const std::u16string text(kGdiMostText, u'W');
    const std::vector<int> dx(text.size(), 900);
    // The null case lays the text out as one line and the other places character by character, so
    // both ways of drawing meet the extreme width. The cast gives both list entries the same type.
    for (const int* advances : {static_cast<const int*>(nullptr), dx.data()}) {
        const RECT all{0, 0, 64, 64};
        FillRect(dc, &all, GetStockObject(BLACK_BRUSH));
        // The middle of the first W lies on the screen.
        ASSERT_TRUE(ExtTextOutW(dc, -200, -500, 0, nullptr, text.data(), UINT(text.size()),
                                advances));
        int inked = 0;
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++)
                inked += RawPixel(x, y) != 0;
        // Asks for some ink and not for exact pixels, because the aim is that an enormous line
        // still draws its visible part.
        EXPECT_GT(inked, 0) << (advances ? "advances" : "line");
    }
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, OPAQUE);
    SelectObject(dc, old);
    DeleteObject(font);
}

TEST_F(GdiDrawing, MissingFontFilesFailClearly)
{
    UseScreen(SCREEN_RGB565, 8, 6);
    FontSetFolderForTest("/nonexistent-font-folder");
    const LOGFONTW logFont = Font(-12);
    SetLastError(0);
    // The missing file shows up when the font is created, not at its first use.
    EXPECT_EQ(CreateFontIndirectW(&logFont), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    SIZE size{};
    // No font was selected, so this is the system font, which fails for the same lack of files.
    EXPECT_FALSE(GetTextExtentExPointW(GetDC(nullptr), u"a", 1, 0, nullptr, nullptr, &size));
    EXPECT_FALSE(ExtTextOutW(GetDC(nullptr), 0, 0, 0, nullptr, u"a", 1, nullptr));
    // The teardown does not restore the folder, so the test has to get here. The checks above are
    // EXPECTs for that reason to hold: an ASSERT would return early and leave later tests without
    // fonts.
    FontSetFolderForTest(nullptr);
    // The earlier failure must not be remembered: the system font works as soon as the files can
    // be found again.
    EXPECT_TRUE(GetTextExtentExPointW(GetDC(nullptr), u"a", 1, 0, nullptr, nullptr, &size));
}

#else

// Without the font library every character advances half the cell and inks nothing.
TEST_F(GdiDrawing, FontsWithoutTheLibraryHaveFixedMetrics)
{
    UseScreen(SCREEN_RGB565, 40, 20);
    // A cell of 14 gives an advance of 7, so the extents of the three prefixes are 7, 14 and 21;
    // dx holds running totals and not single widths.
    const LOGFONTW logFont = Font(14);
    HFONT font = CreateFontIndirectW(&logFont);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    int dx[3] = {};
    ASSERT_TRUE(GetTextExtentExPointW(dc, u"abc", 3, 0, nullptr, dx, &size));
    EXPECT_EQ(size.cx, 21);
    EXPECT_EQ(size.cy, 14);
    EXPECT_EQ(dx[0], 7);
    EXPECT_EQ(dx[2], 21);
    SelectObject(dc, old);
    DeleteObject(font);
    // The system font's cell of 13 at 96 dpi doubles to 26, and two characters of half a cell each
    // come to 26 again.
    UseProfile("ppc420", [](DeviceProfile& p) { p.Dpi = 192; });
    ASSERT_TRUE(GetTextExtentExPointW(GetDC(nullptr), u"ab", 2, 0, nullptr, nullptr, &size));
    EXPECT_EQ(size.cy, 26);
    EXPECT_EQ(size.cx, 26);
}

#endif

}  // namespace
