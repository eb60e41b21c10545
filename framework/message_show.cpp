// Showing a message to the user.
#include "framework/message_show.h"

#include <cstdarg>

#include "host/window/message_box.h"

// Expands the arguments into a stack buffer, whose capacity is passed in characters rather than
// bytes, then shows it without an owner window.
int MessageShow(const WChar* caption, const WChar* format, ...) {
    WChar text[1024];
    va_list args;
    va_start(args, format);
    StrVPrintf(text, sizeof text / sizeof text[0], format, args);
    va_end(args);
    return host::MessageBoxW(nullptr, text, caption, host::MB_SETFOREGROUND | host::MB_TOPMOST);
}
