// The X display of a test binary: one private Xvfb server, started on a free display number
// at the first use and ended when the binary exits (or dies), with the test's own Xlib
// connection to look at windows, read their pixels (XGetImage) and send keys and pointer
// events as a user would (XTest).
//
// Limits: no window manager runs on it, so nothing decorates, places, iconifies or activates
// windows; the keyboard focus moves only where a test sets it (SetFocus), and while it rests on
// another client's window no key reaches the program. Xlib's types stay out of this header:
// windows are their XIDs, the display an opaque pointer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct _XDisplay;

namespace xvfb_test {

using XWindow = unsigned long;

// RGB24 pixels, rows top-down.
struct Picture {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Rgb;
};

class XvfbServer {
public:
    // The binary's server, started at the first call (make it from the main thread: the
    // server ends with the thread that started it); null when Xvfb is not installed or did
    // not start, with the reason in why.
    static XvfbServer* Shared(std::string* why);

    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", for DISPLAY.
    const std::string& Name() const { return DisplayName; }
    // The test's own connection.
    _XDisplay* Connection() const { return X; }
    // Points DISPLAY at this server and SDL at its X11 driver.
    void UseForSdl() const;

    // The top-level window (at any depth below the root) whose name is title; 0 when none.
    XWindow FindWindow(const char* title) const;
    // Waits (up to ten seconds) for such a window to be mapped.
    XWindow WaitForWindow(const char* title) const;
    // The window's size and the root position of its top-left corner; false when it is gone.
    bool Geometry(XWindow window, int* x, int* y, int* width, int* height) const;
    // The window's pixels in (x, y, width, height) of its own coordinates, as the screen
    // shows them; false when that cannot be read.
    bool Capture(XWindow window, int x, int y, int width, int height, Picture* picture) const;

    // Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
    void Close(XWindow window) const;
    // Gives the keyboard focus to the window.
    void SetFocus(XWindow window) const;
    // A mapped window of another client (this connection's), for taking the focus away.
    XWindow OtherWindow();

    // Gives the keysym a key when the server's keyboard has none (F13 to F24, for one): F13 to
    // F24 their PC keys (whatever those had), others the first key without symbols; false
    // when no key is left.
    // SDL reads the keyboard when it opens the display, so bind before that.
    bool BindKey(unsigned long keysym) const;

    // XTest: the pointer to a root position, a button (1 left, 2 middle, 3 right, 4/5 the
    // wheel) pressed or released, a key by its keysym pressed or released (bound as BindKey
    // does when needed; false when it cannot be). Each is synchronised before it returns.
    void MovePointer(int x, int y) const;
    void Button(unsigned button, bool press) const;
    bool Key(unsigned long keysym, bool press) const;
    // Press and release.
    void Click(unsigned button) const;
    bool Tap(unsigned long keysym) const;
    // Runs the steps (calls of the above) with their events sent in one go and synchronised
    // once after the last: the server takes them together, as it takes a quick user's.
    void Together(const std::function<void()>& steps) const;

    ~XvfbServer();

private:
    XvfbServer() = default;
    bool Start(std::string* why);

    int Pid = -1;
    int Owner = -1;  // the process that started the server
    std::string DisplayName;
    _XDisplay* X = nullptr;
    XWindow Other = 0;
    mutable bool Unsynced = false;  // within Together
};

}  // namespace xvfb_test

// Skips the test with the reason when the binary has no X server; else sets server.
#define XVFB_SERVER_OR_SKIP(server)                                        \
    do {                                                                   \
        std::string xvfbWhy;                                               \
        server = ::xvfb_test::XvfbServer::Shared(&xvfbWhy);                \
        if (!server)                                                       \
            GTEST_SKIP() << xvfbWhy;                                       \
    } while (false)
