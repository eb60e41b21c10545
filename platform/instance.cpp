// The single-instance hand-over.
#include "platform/instance.h"

#include "host/os/thread.h"
#include "host/os/time.h"
#include "runtime/errors.h"

using namespace host;

void InstanceWindowClass(const WChar* productName, WChar* className, size_t capacity)
{
    StrCopy(className, capacity, u"w");
    StrConcatN(className, capacity, productName, INSTANCE_CLASS_NAME_CHARS);
}

namespace {

// 1 when the window took the command line (a receiver answers nonzero), ERR_TIMEOUT when the
// instance never read it, else ERR_UNHANDLED.
int SendCommandLine(HWND main, const WChar* commandLine)
{
    const COPYDATASTRUCT copy{0, DWORD((StrLen(commandLine) + 1) * sizeof(WChar)), commandLine};
    SetLastError(ERROR_SUCCESS);
    const LRESULT taken = SendMessageW(main, WM_COPYDATA, reinterpret_cast<WPARAM>(main),
                                       reinterpret_cast<LPARAM>(&copy));
    if (taken)
        return 1;
    return GetLastError() == ERROR_TIMEOUT ? ERR_TIMEOUT : ERR_UNHANDLED;
}

}  // namespace

int InstanceActivateExisting(const WChar* commandLine, const WChar* productName)
{
    WChar className[1 + INSTANCE_CLASS_NAME_CHARS + 1];
    InstanceWindowClass(productName, className, sizeof className / sizeof className[0]);
    SetLastError(ERROR_SUCCESS);
    const HWND main = FindWindowW(className, nullptr);
    if (!main)
        return GetLastError() == ERROR_TIMEOUT ? ERR_TIMEOUT : 0;

    DWORD process = 0;
    GetWindowThreadProcessId(main, &process);
    if (process != GetCurrentProcessId()) {
        // The running instance follows its own dialogs and brings the right window to the
        // front when the hand-over arrives.
        if (commandLine)
            return SendCommandLine(main, commandLine);
        SetLastError(ERROR_SUCCESS);
        if (SetForegroundWindow(main))
            return 1;
        return GetLastError() == ERROR_TIMEOUT ? ERR_TIMEOUT : ERR_UNHANDLED;
    }

    // A disabled window has a modal dialog open: that dialog (or the one it has open) comes
    // forward.
    SetForegroundWindow(FollowDisabledWindow(main));
    return commandLine ? SendCommandLine(main, commandLine) : 1;
}

int InstanceHandOver(const WChar* commandLine, DWORD waitMs, const WChar* productName)
{
    const DWORD start = GetTickCount();
    for (;;) {
        const int result = InstanceActivateExisting(commandLine, productName);
        // An instance that does not read its requests will not start to.
        if (result == 1 || result == ERR_TIMEOUT || GetTickCount() - start >= waitMs)
            return result;
        Sleep(INSTANCE_RETRY_MS);
    }
}
