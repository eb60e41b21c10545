// xwindow find|close NAME: on the display of $DISPLAY, prints the id of the window named NAME,
// or asks it to close as a window manager does (WM_DELETE_WINDOW). Exit status 1 when there
// is no such window or no display.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>

namespace {

// The window named name below parent, or 0.
Window FindNamed(Display* display, Window parent, const char* name) {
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

}  // namespace

int main(int argc, char** argv) {
    const bool find = argc == 3 && strcmp(argv[1], "find") == 0;
    const bool close = argc == 3 && strcmp(argv[1], "close") == 0;
    if (!find && !close) {
        fprintf(stderr, "usage: xwindow find|close NAME\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const Window window = FindNamed(display, DefaultRootWindow(display), argv[2]);
    if (window && find) {
        printf("%lu\n", static_cast<unsigned long>(window));
    } else if (window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return window ? 0 : 1;
}
