// Stand-ins until the queue has its input stage and presses activate through the owned
// chain: input messages are posted, presses change nothing.
#include "host/window/window_internal.h"

namespace host {

bool PostInputMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return PostMessageW(window, message, wParam, lParam) != FALSE;
}

void PointerPressOnWindow(HWND) {}

}  // namespace host
