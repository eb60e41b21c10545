// The SDL back end on a private Xvfb server: the screen window has the device profile's
// size, and closing it or SIGTERM reaches the main window as WM_CLOSE while the
// user-interface thread waits in GetMessageW.
#include <signal.h>
#include <unistd.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/device/device_profile.h"
#include "host/window/display.h"
#include "host/window/window.h"
#include "tests/host/png_writer.h"
#include "tests/support/xvfb_server.h"

// D-Bus, which SDL's video starts, keeps a buffer that it never frees; it is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace host {
namespace {

struct Log {
    int Closes = 0;
    bool TimedOut = false;
};
Log g_log;
constexpr UINT kWatchdog = WM_APP + 1;

LRESULT MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE:
        ++g_log.Closes;
        break;
    case kWatchdog:
        g_log.TimedOut = true;
        PostQuitMessage(1);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Runs the message loop until the main window is gone, with a watchdog that ends it after
// a minute whatever happens.
void RunLoop(HWND main)
{
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done.load())
            PostMessageW(main, kWatchdog, 0, 0);
    });
    MSG msg;
    while (GetMessageW(&msg))
        DispatchMessageW(&msg);
    done.store(true);
    watchdog.join();
}

enum class CloseBy { Screen, Signal };

TEST(SdlScreen, ScreenOfTheProfileAndCloseBecomeWmClose)
{
#if !NUVO_HAVE_SDL
    GTEST_SKIP() << "the SDL back end is not built";
#else
    xvfb_test::XvfbServer* server = nullptr;
    XVFB_SERVER_OR_SKIP(server);
    server->UseForSdl();
    DeviceProfile profile;
    ASSERT_EQ(DeviceProfileParse("screen=320x240\nformat=555\n", &profile), 0);
    DeviceProfileSetForTest(&profile);
    const WNDCLASSW wc{MainProc, u"wSdlMain"};
    ASSERT_NE(RegisterClassW(&wc), 0);

    for (CloseBy by : {CloseBy::Screen, CloseBy::Signal}) {
        SCOPED_TRACE(by == CloseBy::Screen ? "closing the screen" : "SIGTERM");
        g_log = Log{};
        ASSERT_EQ(WindowSystemStart(true), WINDOW_BACKEND_SDL);
        HWND main = CreateWindowW(u"wSdlMain", 0, nullptr, nullptr);
        ASSERT_NE(main, nullptr);

        const xvfb_test::XWindow screen = server->WaitForWindow("NuvoPlayer");
        ASSERT_NE(screen, 0u);
        int left = 0, top = 0, width = 0, height = 0;
        ASSERT_TRUE(server->Geometry(screen, &left, &top, &width, &height));
        EXPECT_EQ(width, 320);
        EXPECT_EQ(height, 240);

        // The cursors are SDL's system cursors.
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        SDL_Cursor* wait = SDL_GetCursor();
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
        EXPECT_NE(SDL_GetCursor(), wait);

        if (by == CloseBy::Screen)
            server->Close(screen);
        else
            kill(getpid(), SIGTERM);
        RunLoop(main);
        EXPECT_FALSE(g_log.TimedOut);
        EXPECT_EQ(g_log.Closes, 1);
        EXPECT_FALSE(IsWindow(main));
        WindowSystemStop();
        EXPECT_EQ(WindowSystemBackend(), WINDOW_BACKEND_NONE);
    }
    DeviceProfileSetForTest(nullptr);
#endif
}

// The output of a shell command without outside input in it; empty when it fails.
std::string ReadCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    return pclose(pipe) == 0 ? out : std::string();
}

// The RGB bytes of a binary PPM picture (maximum 255), with its size; empty when it is not one.
std::vector<uint8_t> PpmPixels(const std::string& ppm, int* width, int* height)
{
    int maxValue = 0, offset = 0;
    if (sscanf(ppm.c_str(), "P6 %d %d %d%n", width, height, &maxValue, &offset) != 3 ||
        maxValue != 255 || *width <= 0 || *height <= 0)
        return {};
    const size_t start = size_t(offset) + 1;  // one blank ends the header
    const size_t size = size_t(*width) * size_t(*height) * 3;
    if (ppm.size() < start + size)
        return {};
    return std::vector<uint8_t>(ppm.begin() + ptrdiff_t(start),
                                ppm.begin() + ptrdiff_t(start + size));
}

// Another thread draws on the screen; the window then shows what the model's screenshot
// shows, also for formats SDL cannot hold itself, and the screenshot's PNG reads back equal.
TEST(SdlScreen, WindowShowsTheScreenModel)
{
#if !NUVO_HAVE_SDL
    GTEST_SKIP() << "the SDL back end is not built";
#else
    xvfb_test::XvfbServer* server = nullptr;
    XVFB_SERVER_OR_SKIP(server);
    server->UseForSdl();
    // The PNG is read back by ImageMagick.
    const bool convert = !ReadCommand("command -v convert").empty();
    for (const char* format : {"565", "8888", "8", "g2"}) {
        SCOPED_TRACE(format);
        DeviceProfile profile;
        const std::string text = std::string("screen=40x24\nformat=") + format + "\n";
        ASSERT_EQ(DeviceProfileParse(text, &profile), 0);
        DeviceProfileSetForTest(&profile);
        DisplayModelReset();
        ASSERT_EQ(WindowSystemStart(true), WINDOW_BACKEND_SDL);
        std::thread writer([] {
            HDC dc = GetDC(nullptr);
            for (int y = 0; y < 24; y++)
                for (int x = 0; x < 40; x++)
                    SetPixel(dc, x, y, RGB(BYTE(x * 6), BYTE(y * 10), BYTE((x + y) * 4)));
        });
        writer.join();
        MSG msg;
        PeekMessageW(&msg, PM_NOREMOVE);  // presents what the writer drew

        std::vector<uint8_t> shot;
        int width = 0, height = 0;
        ASSERT_TRUE(DisplayModelScreenshot(&shot, &width, &height));
        const xvfb_test::XWindow screen = server->WaitForWindow("NuvoPlayer");
        ASSERT_NE(screen, 0u);
        xvfb_test::Picture shown;
        ASSERT_TRUE(server->Capture(screen, 0, 0, width, height, &shown));
        EXPECT_EQ(shown.Rgb, shot);

        if (convert) {
            // Named by the process, so that runs of other build folders at the same time keep
            // apart.
            const std::string png =
                testing::TempDir() + "sdl_screen_shot." + std::to_string(getpid()) + ".png";
            ASSERT_TRUE(display_test::WritePng(png, shot, width, height));
            int readWidth = 0, readHeight = 0;
            const std::string read =
                ReadCommand("convert " + png + " -depth 8 ppm:- 2>/dev/null");
            EXPECT_EQ(PpmPixels(read, &readWidth, &readHeight), shot);
            unlink(png.c_str());
        }
        WindowSystemStop();
    }
    DeviceProfileSetForTest(nullptr);
    DisplayModelReset();
    if (!convert)
        GTEST_SKIP() << "ImageMagick is not installed: the PNG was not read back";
#endif
}

constexpr UINT kPosted = WM_APP + 2;
constexpr UINT kSent = WM_APP + 3;
std::atomic<int> g_posted{0};

LRESULT DummyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case kPosted:
        g_posted.fetch_add(1);
        return 0;
    case kSent:
        return LRESULT(wParam + 1);
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// A 32-bit pixel of SDL's window surface, looked at from another thread than the presenter
// that writes it without a lock: a torn value only means "not yet", and ThreadSanitizer is
// told not to watch this look.
__attribute__((no_sanitize("thread"))) Uint32 PeekPixel(const SDL_Surface* surface, int x, int y)
{
    return reinterpret_cast<const Uint32*>(static_cast<const uint8_t*>(surface->pixels) +
                                           ptrdiff_t(y) * surface->pitch)[x];
}

// Up to ten seconds for done, a bound for a wait that never ends rather than a timing check.
template <typename Done>
bool WithinTenSeconds(Done done)
{
    for (int i = 0; i < 10000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// On SDL's dummy driver the user-interface thread waits on its message queue instead of in
// SDL's wait: a message posted or sent from another thread, and another thread's drawing,
// each end the wait (the drawing reaching SDL's window surface).
TEST(SdlScreen, OnTheDummyDriverPostsSendsAndDrawingEndTheWait)
{
#if !NUVO_HAVE_SDL
    GTEST_SKIP() << "the SDL back end is not built";
#else
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    DeviceProfile profile;
    ASSERT_EQ(DeviceProfileParse("screen=16x8\nformat=8888\n", &profile), 0);
    DeviceProfileSetForTest(&profile);
    DisplayModelReset();
    const WNDCLASSW wc{DummyProc, u"wSdlDummy"};
    ASSERT_NE(RegisterClassW(&wc), 0);
    if (WindowSystemStart(true) != WINDOW_BACKEND_SDL) {
        WindowSystemStop();
        unsetenv("SDL_VIDEODRIVER");
        DeviceProfileSetForTest(nullptr);
        GTEST_SKIP() << "no dummy video driver";
    }
    HWND main = CreateWindowW(u"wSdlDummy", 0, nullptr, nullptr);
    ASSERT_NE(main, nullptr);
    SDL_Window* window = nullptr;
    for (Uint32 id = 1; id < 1000; ++id)
        if (SDL_Window* w = SDL_GetWindowFromID(id))
            window = w;
    ASSERT_NE(window, nullptr);
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(surface->format->BytesPerPixel, 4);
    const Uint32 red = SDL_MapRGB(surface->format, 0xFF, 0, 0);
    const auto shownAt = [surface](int x, int y) { return PeekPixel(surface, x, y); };
    ASSERT_NE(shownAt(5, 3), red);

    g_posted = 0;
    std::atomic<bool> posted{false}, answered{false}, shown{false};
    std::thread other([&] {
        // Each step after a pause, so that the loop is asleep when it comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        PostMessageW(main, kPosted, 0, 0);
        posted = WithinTenSeconds([] { return g_posted.load() == 1; });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        answered = SendMessageW(main, kSent, 41, 0) == 42;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        HDC dc = GetDC(nullptr);
        SetPixel(dc, 5, 3, RGB(0xFF, 0, 0));
        ReleaseDC(nullptr, dc);
        shown = WithinTenSeconds([&] { return shownAt(5, 3) == red; });
        PostMessageW(main, WM_CLOSE, 0, 0);
    });
    MSG msg;
    while (GetMessageW(&msg))
        DispatchMessageW(&msg);
    other.join();
    EXPECT_TRUE(posted.load());
    EXPECT_TRUE(answered.load());
    EXPECT_TRUE(shown.load()) << "the drawing was presented";
    WindowSystemStop();
    unsetenv("SDL_VIDEODRIVER");
    DeviceProfileSetForTest(nullptr);
    DisplayModelReset();
#endif
}

// The program asks for a screen where none can be opened: it runs on with the null back
// end, its windows still reachable and its signals still handed over.
TEST(SdlScreen, WithoutADisplayTheNullBackEndIsUsed)
{
    const char* old = getenv("DISPLAY");
    const std::string saved = old ? old : "";
    setenv("DISPLAY", ":65000", 1);  // no server there
    setenv("SDL_VIDEODRIVER", "x11", 1);
    EXPECT_EQ(WindowSystemStart(true), WINDOW_BACKEND_NULL);
    WindowSystemStop();
    if (old)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

}  // namespace
}  // namespace host
