// One running instance: a second start hands its command line to the running one and ends.
#pragma once

#include <cstddef>

#include "host/window/window.h"
#include "runtime/str.h"

// The product name the instance window class and the single-instance mutex are named after.
inline constexpr WChar INSTANCE_PRODUCT_NAME[] = u"NuvoPlayer";

// Most characters of the product name taken into the window class name.
inline constexpr size_t INSTANCE_CLASS_NAME_CHARS = 30;

// The class of the main window: "w" followed by at most 30 characters of productName.
void InstanceWindowClass(const WChar* productName, WChar* className, size_t capacity);

// Looks for the main window of a running instance (class from productName). None: 0.
// Found: the window that keeps it disabled (a dialog it owns, or the dialog that dialog
// owns ...) comes to the foreground, the command line (when not null) is sent to the main
// window as WM_COPYDATA {0, (length + 1) * 2 bytes, the text}, and the result is 1 when the
// window took it (answered nonzero), ERR_TIMEOUT when the running instance did not read the
// request in time (see host::SetRemoteTakeLimit), else ERR_UNHANDLED. A running instance in
// another process does the foreground part itself when the command line arrives.
int InstanceActivateExisting(const WChar* commandLine,
                             const WChar* productName = INSTANCE_PRODUCT_NAME);

// How long a second start waits for the running instance to answer, and the pause between
// its tries.
inline constexpr host::DWORD INSTANCE_HANDOVER_WAIT_MS = 5000;
inline constexpr host::DWORD INSTANCE_RETRY_MS = 50;

// InstanceActivateExisting, tried again until the command line is handed over or waitMs have
// passed: the running instance may still be starting, without its window. Returns the last
// result: 1 handed over, 0 no instance found, ERR_UNHANDLED refused, ERR_TIMEOUT the instance
// does not read its requests (no further try). A try under way when the time is up still ends
// (the window system waits at most 10 seconds for an answer).
int InstanceHandOver(const WChar* commandLine, host::DWORD waitMs = INSTANCE_HANDOVER_WAIT_MS,
                     const WChar* productName = INSTANCE_PRODUCT_NAME);
