// Text in windows at 480 x 640: three overlapping windows each filled and given 24 lines of
// text through their device contexts, then taken by the presenter (HostPaintWindows); the text
// alone through ExtTextOutW (HostText) beside SDL2_ttf's own render and blit of the same
// strings onto a 5:6:5 surface of the same size (LibraryText). One iteration is one screen.
// Aim: the host's text at most 1.5 times the library's own render and blit.
// Measured on a shared 8-core machine under load (CPU time, median of five repetitions):
// HostText 0.57 ms against LibraryText 0.51 ms per screen (1.11 times); HostPaintWindows
// 36-42 ms, most of it the presenter's conversion of the three dirty window areas (the zeroed
// buffers and per-pixel decoding of ScreenTakeDirty).
// Regions: a 500-square region built by 500 CombineRgn calls and combined once more
// (RegionCombine500), and 1000 hit tests on it (RegionHitTest500). Measured as above: 11.4 ms
// per build and combine; 35 us per 1000 hit tests (bands and rectangles found by halving; 380 us
// with a walk through every rectangle).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "host/device/device_profile.h"
#include "host/window/gdi.h"
#include "host/window/region.h"
#include "host/window/window_internal.h"

#ifdef NUVO_HAVE_SDL_TTF
#include <SDL_ttf.h>
#endif

namespace {

using namespace host;

constexpr int kLines = 24;
constexpr int kLineHeight = 20;
constexpr int kWindows = 3;

LRESULT PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

std::vector<std::u16string> Lines()
{
    std::vector<std::u16string> lines;
    for (int i = 0; i < kLines; i++)
        lines.push_back(u"Track " + std::u16string(1, char16_t(u'A' + i)) +
                        u" - Les Fl\u00e2neurs - Nocturne in E flat (4:3" +
                        std::u16string(1, char16_t(u'0' + i % 10)) + u")");
    return lines;
}

// The screen and three shown windows, each 400 x 500 and 40 x 60 below and right of the one
// before.
struct PaintScene {
    PaintScene()
    {
        DeviceProfile profile;
        DeviceProfileBuiltIn("axim-x50v", &profile);
        profile.Dpi = 96;
        DeviceProfileSetForTest(&profile);
        DisplayModelReset();
        static const ATOM atom = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = PlainProc;
            wc.lpszClassName = u"PaintBench";
            return RegisterClassW(&wc);
        }();
        (void)atom;
        for (int i = 0; i < kWindows; i++) {
            Windows[i] = CreateWindowW(u"PaintBench", 0, nullptr, nullptr);
            MoveWindow(Windows[i], 40 * i, 60 * i, 400, 500, FALSE);
            ShowWindow(Windows[i], SW_SHOW);
        }
        LOGFONTW logFont{};
        logFont.lfHeight = -13;
        logFont.lfWeight = FW_NORMAL;
        Font = CreateFontIndirectW(&logFont);
    }
    ~PaintScene()
    {
        for (HWND w : Windows)
            DestroyWindow(w);
        DeleteObject(Font);
        DeviceProfileSetForTest(nullptr);
        DisplayModelReset();
    }
    HWND Windows[kWindows] = {};
    HFONT Font = nullptr;
    std::vector<std::u16string> Text = Lines();
};

void DrawLines(HDC dc, const PaintScene& scene, bool fill)
{
    if (fill) {
        const RECT client{0, 0, 400, 500};
        FillRect(dc, &client, GetStockObject(WHITE_BRUSH));
    }
    for (int i = 0; i < kLines; i++) {
        const std::u16string& line = scene.Text[size_t(i)];
        ExtTextOutW(dc, 4, i * kLineHeight, 0, nullptr, line.data(), UINT(line.size()), nullptr);
    }
}

void HostPaintWindows(benchmark::State& state)
{
    PaintScene scene;
    if (!scene.Font) {
        state.SkipWithError("no font");
        return;
    }
    std::vector<ScreenArea> areas;
    for (auto _ : state) {
        for (HWND w : scene.Windows) {
            HDC dc = GetDC(w);
            HGDIOBJ old = SelectObject(dc, scene.Font);
            SetBkMode(dc, TRANSPARENT);
            DrawLines(dc, scene, true);
            SelectObject(dc, old);
            ReleaseDC(w, dc);
        }
        ScreenTakeDirty(false, &areas);
        benchmark::DoNotOptimize(areas.data());
    }
}
BENCHMARK(HostPaintWindows)->Unit(benchmark::kMicrosecond);

void HostText(benchmark::State& state)
{
    PaintScene scene;
    if (!scene.Font) {
        state.SkipWithError("no font");
        return;
    }
    HDC dc = GetDC(scene.Windows[0]);
    HGDIOBJ old = SelectObject(dc, scene.Font);
    SetBkMode(dc, TRANSPARENT);
    for (auto _ : state) {
        for (int i = 0; i < kWindows; i++)
            DrawLines(dc, scene, false);
    }
    SelectObject(dc, old);
    ReleaseDC(scene.Windows[0], dc);
}
BENCHMARK(HostText)->Unit(benchmark::kMicrosecond);

// A region of 500 separate 8 x 8 squares (25 across, 20 down, 4 pixels apart) built by one
// CombineRgn(RGN_OR) per square, then combined with itself moved by 6 pixels (RGN_XOR), as a
// window region made from a skin's mask would be.
void RegionCombine500(benchmark::State& state)
{
    for (auto _ : state) {
        HRGN region = CreateRectRgn(0, 0, 0, 0);
        for (int i = 0; i < 500; i++) {
            const int x = i % 25 * 12, y = i / 25 * 12;
            HRGN square = CreateRectRgn(x, y, x + 8, y + 8);
            CombineRgn(region, region, square, RGN_OR);
            DeleteObject(square);
        }
        HRGN moved = CreateRectRgn(0, 0, 0, 0);
        CombineRgn(moved, region, nullptr, RGN_COPY);
        OffsetRgn(moved, 6, 6);
        benchmark::DoNotOptimize(CombineRgn(region, region, moved, RGN_XOR));
        DeleteObject(moved);
        DeleteObject(region);
    }
}
BENCHMARK(RegionCombine500)->Unit(benchmark::kMicrosecond);

// Hit tests of 1000 points spread over that 500-square region.
void RegionHitTest500(benchmark::State& state)
{
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    for (int i = 0; i < 500; i++) {
        const int x = i % 25 * 12, y = i / 25 * 12;
        HRGN square = CreateRectRgn(x, y, x + 8, y + 8);
        CombineRgn(region, region, square, RGN_OR);
        DeleteObject(square);
    }
    int hits = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; i++)
            hits += PtInRegion(region, i * 7 % 300, i * 13 % 240);
        benchmark::DoNotOptimize(hits);
    }
    DeleteObject(region);
}
BENCHMARK(RegionHitTest500)->Unit(benchmark::kMicrosecond);

#ifdef NUVO_HAVE_SDL_TTF
void LibraryText(benchmark::State& state)
{
    if (TTF_Init() != 0) {
        state.SkipWithError("no font library");
        return;
    }
    TTF_Font* font = TTF_OpenFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 13);
    SDL_Surface* screen = SDL_CreateRGBSurfaceWithFormat(0, 480, 640, 16, SDL_PIXELFORMAT_RGB565);
    if (!font || !screen) {
        state.SkipWithError("no font or surface");
        return;
    }
    std::vector<std::vector<Uint16>> lines;
    for (const std::u16string& line : Lines()) {
        lines.emplace_back(line.begin(), line.end());
        lines.back().push_back(0);
    }
    for (auto _ : state) {
        for (int w = 0; w < kWindows; w++) {
            for (int i = 0; i < kLines; i++) {
                SDL_Surface* ink =
                    TTF_RenderUNICODE_Solid(font, lines[size_t(i)].data(), {0, 0, 0, 255});
                SDL_Rect at{4, i * kLineHeight, 0, 0};
                SDL_BlitSurface(ink, nullptr, screen, &at);
                SDL_FreeSurface(ink);
            }
        }
        benchmark::DoNotOptimize(screen->pixels);
    }
    SDL_FreeSurface(screen);
    TTF_CloseFont(font);
    TTF_Quit();
}
BENCHMARK(LibraryText)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
