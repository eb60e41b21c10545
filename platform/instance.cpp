#include "platform/instance.h"

#include "host/thread.h"

using namespace host;

void InstanceWindowClass(const WChar* productName, WChar* className, size_t capacity)
{
    StrCopy(className, capacity, u"w");
    StrConcatN(className, capacity, productName, INSTANCE_CLASS_NAME_CHARS);
}

BOOL InstanceFindOwnedWindow(HWND window, LPARAM lParam)
{
    auto* search = reinterpret_cast<InstanceOwnedSearch*>(lParam);
    if (GetWindow(window, GW_OWNER) != search->Owner)
        return TRUE;
    search->Found = window;
    return FALSE;
}

int InstanceActivateExisting(const WChar* commandLine, const WChar* productName)
{
    WChar className[1 + INSTANCE_CLASS_NAME_CHARS + 1];
    InstanceWindowClass(productName, className, sizeof className / sizeof className[0]);
    const HWND main = FindWindowW(className, nullptr);
    if (!main)
        return 0;

    const COPYDATASTRUCT copy{0, DWORD((StrLen(commandLine) + 1) * sizeof(WChar)), commandLine};
    DWORD process = 0;
    GetWindowThreadProcessId(main, &process);
    if (process != GetCurrentProcessId()) {
        // The running instance follows its own dialogs and brings the right window to the
        // front when the hand-over arrives.
        if (commandLine)
            SendMessageW(main, WM_COPYDATA, reinterpret_cast<WPARAM>(main),
                         reinterpret_cast<LPARAM>(&copy));
        else
            SetForegroundWindow(main);
        return 1;
    }

    // A disabled window has a modal dialog open: follow it (and the dialog it may have open).
    HWND last = main;
    while (!IsWindowEnabled(last)) {
        InstanceOwnedSearch search{last, nullptr};
        EnumWindows(InstanceFindOwnedWindow, reinterpret_cast<LPARAM>(&search));
        if (!search.Found)
            break;
        last = search.Found;
    }
    SetForegroundWindow(last);
    if (commandLine)
        SendMessageW(main, WM_COPYDATA, reinterpret_cast<WPARAM>(main),
                     reinterpret_cast<LPARAM>(&copy));
    return 1;
}
