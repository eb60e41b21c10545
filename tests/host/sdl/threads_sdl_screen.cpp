// The SDL back end on a private Xvfb server: the screen window has the device profile's
// size, and closing it or SIGTERM reaches the main window as WM_CLOSE while the
// user-interface thread waits in GetMessageW.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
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

// Xlib's macros (None, Bool, Status) stay out of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

// D-Bus, which SDL's video starts, keeps a buffer that it never frees; it is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace host {
namespace {

// An Xvfb server of this test on a free display.
class Xvfb {
public:
    Xvfb()
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        const std::string fd = std::to_string(ready[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp",
                              "-screen", "0", "800x600x24", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&Pid, "Xvfb", &actions, nullptr,
                                         const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        if (spawned != 0) {
            Pid = -1;
            close(ready[0]);
            return;
        }
        // The server writes its display number once it accepts clients.
        std::string number;
        pollfd p{ready[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 20000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(ready[0]);
        if (!number.empty())
            Display = ":" + number;
    }
    ~Xvfb()
    {
        if (Pid > 0) {
            kill(Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
        }
    }

    pid_t Pid = -1;
    std::string Display;
};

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

// The top-level X window named name, or 0.
Window FindNamed(::Display* display, Window parent, const char* name)
{
    Window root, up, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* title = nullptr;
        if (XFetchName(display, children[i], &title) && title) {
            if (strcmp(title, name) == 0)
                found = children[i];
            XFree(title);
        }
        if (!found)
            found = FindNamed(display, children[i], name);
    }
    if (children)
        XFree(children);
    return found;
}

void SendDeleteWindow(::Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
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
    Xvfb server;
    if (server.Display.empty())
        GTEST_SKIP() << "no Xvfb server could be started";
    setenv("DISPLAY", server.Display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    DeviceProfile profile;
    ASSERT_EQ(DeviceProfileParse("screen=320x240\nformat=555\n", &profile), 0);
    DeviceProfileSetForTest(&profile);
    const WNDCLASSW wc{MainProc, u"wSdlMain"};
    ASSERT_NE(RegisterClassW(&wc), 0);
    ::Display* x = XOpenDisplay(server.Display.c_str());
    ASSERT_NE(x, nullptr);

    for (CloseBy by : {CloseBy::Screen, CloseBy::Signal}) {
        SCOPED_TRACE(by == CloseBy::Screen ? "closing the screen" : "SIGTERM");
        g_log = Log{};
        ASSERT_EQ(WindowSystemStart(true), WINDOW_BACKEND_SDL);
        HWND main = CreateWindowW(u"wSdlMain", 0, nullptr, nullptr);
        ASSERT_NE(main, nullptr);

        XSync(x, False);
        const Window screen = FindNamed(x, DefaultRootWindow(x), "NuvoPlayer");
        ASSERT_NE(screen, 0u);
        XWindowAttributes attributes{};
        ASSERT_TRUE(XGetWindowAttributes(x, screen, &attributes));
        EXPECT_EQ(attributes.width, 320);
        EXPECT_EQ(attributes.height, 240);

        // The cursors are SDL's system cursors.
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        SDL_Cursor* wait = SDL_GetCursor();
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
        EXPECT_NE(SDL_GetCursor(), wait);

        if (by == CloseBy::Screen)
            SendDeleteWindow(x, screen);
        else
            kill(getpid(), SIGTERM);
        RunLoop(main);
        EXPECT_FALSE(g_log.TimedOut);
        EXPECT_EQ(g_log.Closes, 1);
        EXPECT_FALSE(IsWindow(main));
        WindowSystemStop();
        EXPECT_EQ(WindowSystemBackend(), WINDOW_BACKEND_NONE);
    }
    XCloseDisplay(x);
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
    if (ReadCommand("command -v import convert").empty())
        GTEST_SKIP() << "ImageMagick is not installed";
    Xvfb server;
    if (server.Display.empty())
        GTEST_SKIP() << "no Xvfb server could be started";
    setenv("DISPLAY", server.Display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ::Display* x = XOpenDisplay(server.Display.c_str());
    ASSERT_NE(x, nullptr);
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
        XSync(x, False);

        std::vector<uint8_t> shot;
        int width = 0, height = 0;
        ASSERT_TRUE(DisplayModelScreenshot(&shot, &width, &height));
        const Window screen = FindNamed(x, DefaultRootWindow(x), "NuvoPlayer");
        ASSERT_NE(screen, 0u);
        int shownWidth = 0, shownHeight = 0;
        const std::string window = std::to_string(screen);
        const std::vector<uint8_t> shown = PpmPixels(
            ReadCommand("import -window " + window + " -depth 8 ppm:- 2>/dev/null"), &shownWidth,
            &shownHeight);
        EXPECT_EQ(shownWidth, width);
        EXPECT_EQ(shownHeight, height);
        EXPECT_EQ(shown, shot);

        // Named by the process, so that runs of other build folders at the same time keep apart.
        const std::string png =
            testing::TempDir() + "sdl_screen_shot." + std::to_string(getpid()) + ".png";
        ASSERT_TRUE(display_test::WritePng(png, shot, width, height));
        int readWidth = 0, readHeight = 0;
        const std::string read = ReadCommand("convert " + png + " -depth 8 ppm:- 2>/dev/null");
        EXPECT_EQ(PpmPixels(read, &readWidth, &readHeight), shot);
        unlink(png.c_str());
        WindowSystemStop();
    }
    XCloseDisplay(x);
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
