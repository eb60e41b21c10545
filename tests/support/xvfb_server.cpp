#include "tests/support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace xvfb_test {

namespace {

// The Xvfb program on PATH, or empty.
std::string FindXvfb()
{
    const char* path = getenv("PATH");
    std::string list = path && *path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string dir = end > start ? list.substr(start, end - start) : ".";
        const std::string candidate = dir + "/Xvfb";
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// While one lives, errors of the test connection's requests (a window gone meanwhile, an area
// off the screen) are counted instead of ending the process. Made on the test's thread only.
int g_xErrors = 0;
int CountError(Display*, XErrorEvent*)
{
    ++g_xErrors;
    return 0;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display* x) : X(x), Old(XSetErrorHandler(CountError)) { g_xErrors = 0; }
    ~ErrorTrap() { XSetErrorHandler(Old); }
    // Whether a request made since the trap failed.
    bool Failed()
    {
        XSync(X, False);
        return g_xErrors != 0;
    }

private:
    Display* X;
    XErrorHandler Old;
};

// Bits of a channel mask: where it starts and how wide it is.
void MaskShape(unsigned long mask, int* shift, int* bits)
{
    *shift = 0;
    *bits = 0;
    if (!mask)
        return;
    while (!(mask & 1)) {
        mask >>= 1;
        ++*shift;
    }
    while (mask & 1) {
        mask >>= 1;
        ++*bits;
    }
}

uint8_t Channel(unsigned long pixel, int shift, int bits)
{
    if (bits == 0)
        return 0;
    const unsigned long max = (1ul << bits) - 1;
    return uint8_t(((pixel >> shift) & max) * 255 / max);
}

}  // namespace

XvfbServer* XvfbServer::Shared(std::string* why)
{
    // Destroyed when the binary exits, which ends the server.
    static std::unique_ptr<XvfbServer> server;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::unique_ptr<XvfbServer> made(new XvfbServer);
        if (made->Start(&failure))
            server = std::move(made);
    }
    if (!server && why)
        *why = failure;
    return server.get();
}

bool XvfbServer::Start(std::string* why)
{
    const std::string program = FindXvfb();
    if (program.empty()) {
        *why = "Xvfb is not installed (Debian package xvfb)";
        return false;
    }
    int ready[2];
    if (pipe(ready) != 0) {
        *why = "no pipe for Xvfb's display number";
        return false;
    }
    // Everything the child needs is made before the fork: it only calls what is safe there.
    // The display number comes on descriptor 3; the screen holds the largest device screen.
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset",
                          "-screen", "0", "1024x768x24", nullptr};
    const pid_t parent = getpid();
    Owner = parent;
    const pid_t pid = fork();
    if (pid == 0) {
        // The server ends with the thread that started it, however the test binary ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(ready[1], 3) < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 ||
            dup2(null, 2) < 0)
            _exit(127);
        // The test's own descriptors (sockets, pipes it waits on) stay out of the server.
        close_range(4, ~0u, 0);
        execv(program.c_str(), const_cast<char**>(argv));
        _exit(127);
    }
    close(ready[1]);
    if (pid < 0) {
        close(ready[0]);
        *why = "Xvfb could not be started";
        return false;
    }
    Pid = pid;
    // The server writes its display number once it accepts clients.
    std::string number;
    pollfd p{ready[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 20000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(ready[0]);
    if (number.empty()) {
        *why = "Xvfb did not start";
        return false;
    }
    DisplayName = ":" + number;
    X = XOpenDisplay(DisplayName.c_str());
    if (!X) {
        *why = "the Xvfb server on " + DisplayName + " refused a connection";
        return false;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(X, &event, &error, &major, &minor)) {
        *why = "the Xvfb server has no XTEST extension";
        return false;
    }
    return true;
}

XvfbServer::~XvfbServer()
{
    // A child forked by a test that ends through exit() leaves the server to the binary.
    if (getpid() != Owner)
        return;
    if (X)
        XCloseDisplay(X);
    if (Pid > 0) {
        kill(Pid, SIGTERM);
        waitpid(Pid, nullptr, 0);
    }
}

void XvfbServer::UseForSdl() const
{
    setenv("DISPLAY", DisplayName.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
}

namespace {

XWindow FindNamed(Display* display, Window parent, const char* name)
{
    Window root, up, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        // The name's bytes whatever its type: SDL sets it as UTF8_STRING, which XFetchName
        // does not read.
        XTextProperty title{};
        if (XGetWMName(display, children[i], &title) && title.value) {
            if (title.format == 8 && title.nitems == strlen(name) &&
                memcmp(title.value, name, title.nitems) == 0)
                found = children[i];
            XFree(title.value);
        }
        if (!found)
            found = FindNamed(display, children[i], name);
    }
    if (children)
        XFree(children);
    return found;
}

}  // namespace

XWindow XvfbServer::FindWindow(const char* title) const
{
    ErrorTrap trap(X);
    XSync(X, False);
    return FindNamed(X, DefaultRootWindow(X), title);
}

XWindow XvfbServer::WaitForWindow(const char* title) const
{
    for (int i = 0; i < 1000; ++i) {
        if (const XWindow window = FindWindow(title)) {
            ErrorTrap trap(X);
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(X, window, &attributes) && !trap.Failed() &&
                attributes.map_state == IsViewable)
                return window;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

bool XvfbServer::Geometry(XWindow window, int* x, int* y, int* width, int* height) const
{
    ErrorTrap trap(X);
    XWindowAttributes attributes{};
    Window child = 0;
    const bool ok = XGetWindowAttributes(X, window, &attributes) &&
                    XTranslateCoordinates(X, window, DefaultRootWindow(X), 0, 0, x, y, &child);
    if (!ok || trap.Failed())
        return false;
    *width = attributes.width;
    *height = attributes.height;
    return true;
}

bool XvfbServer::Capture(XWindow window, int x, int y, int width, int height,
                         Picture* picture) const
{
    int left = 0, top = 0, w = 0, h = 0;
    if (!Geometry(window, &left, &top, &w, &h) || x < 0 || y < 0 || width <= 0 ||
        height <= 0 || x + width > w || y + height > h)
        return false;
    ErrorTrap trap(X);
    XImage* image = XGetImage(X, window, x, y, unsigned(width), unsigned(height), AllPlanes,
                              ZPixmap);
    const bool failed = trap.Failed();
    if (!image)
        return false;
    if (failed) {
        XDestroyImage(image);
        return false;
    }
    int shifts[3], bits[3];
    MaskShape(image->red_mask, &shifts[0], &bits[0]);
    MaskShape(image->green_mask, &shifts[1], &bits[1]);
    MaskShape(image->blue_mask, &shifts[2], &bits[2]);
    picture->Width = width;
    picture->Height = height;
    picture->Rgb.resize(size_t(width) * size_t(height) * 3);
    uint8_t* out = picture->Rgb.data();
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            for (int c = 0; c < 3; ++c)
                *out++ = Channel(pixel, shifts[c], bits[c]);
        }
    XDestroyImage(image);
    return true;
}

void XvfbServer::Close(XWindow window) const
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(X, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(X, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(X, window, False, NoEventMask, &event);
    XSync(X, False);
}

void XvfbServer::SetFocus(XWindow window) const
{
    XSetInputFocus(X, window, RevertToPointerRoot, CurrentTime);
    XSync(X, False);
}

XWindow XvfbServer::OtherWindow()
{
    if (!Other) {
        // In the root's far corner, clear of every device screen (the largest is 640 pixels).
        const int screen = DefaultScreen(X);
        Other = XCreateSimpleWindow(X, RootWindow(X, screen), DisplayWidth(X, screen) - 16,
                                    DisplayHeight(X, screen) - 16, 16, 16, 0,
                                    BlackPixel(X, screen), WhitePixel(X, screen));
        XStoreName(X, Other, "xvfb-test-other");
        XMapWindow(X, Other);
        XSync(X, False);
    }
    return Other;
}

void XvfbServer::MovePointer(int x, int y) const
{
    XTestFakeMotionEvent(X, DefaultScreen(X), x, y, CurrentTime);
    if (!Unsynced)
        XSync(X, False);
}

void XvfbServer::Button(unsigned button, bool press) const
{
    XTestFakeButtonEvent(X, button, press ? True : False, CurrentTime);
    if (!Unsynced)
        XSync(X, False);
}

bool XvfbServer::Key(unsigned long keysym, bool press) const
{
    if (!BindKey(keysym))
        return false;
    const KeyCode code = XKeysymToKeycode(X, KeySym(keysym));
    XTestFakeKeyEvent(X, code, press ? True : False, CurrentTime);
    if (!Unsynced)
        XSync(X, False);
    return true;
}

bool XvfbServer::BindKey(unsigned long keysym) const
{
    if (XKeysymToKeycode(X, KeySym(keysym)) != 0)
        return true;
    int low = 0, high = 0;
    XDisplayKeycodes(X, &low, &high);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(X, KeyCode(low), high - low + 1, &perCode);
    if (!map)
        return false;
    const auto unbound = [&](int code) {
        for (int i = 0; i < perCode; ++i)
            if (map[(code - low) * perCode + i] != NoSymbol)
                return false;
        return true;
    };
    // F13 to F24 go to the keys that carry them on a PC keyboard (evdev's 183-194, 8 added),
    // where SDL knows them, whatever the server's map put there (a microphone key, say); any
    // other key to the first key without symbols.
    int code = 0;
    if (keysym >= XK_F13 && keysym <= XK_F24) {
        const int pc = int(191 + (keysym - XK_F13));
        if (pc >= low && pc <= high)
            code = pc;
    }
    for (int c = low; c <= high && !code; ++c)
        if (unbound(c))
            code = c;
    XFree(map);
    if (!code)
        return false;
    KeySym bound = KeySym(keysym);
    XChangeKeyboardMapping(X, code, 1, &bound, 1);
    XSync(X, False);
    return XKeysymToKeycode(X, bound) != 0;
}

void XvfbServer::Click(unsigned button) const
{
    Button(button, true);
    Button(button, false);
}

bool XvfbServer::Tap(unsigned long keysym) const { return Key(keysym, true) && Key(keysym, false); }

void XvfbServer::Together(const std::function<void()>& steps) const
{
    Unsynced = true;
    steps();
    Unsynced = false;
    XSync(X, False);
}

}  // namespace xvfb_test
