// What another process of the user may send to an instance socket: the fuzz input goes over
// a real connection to a window of this process, whose thread carries the request out.
// Whatever arrives as WM_COPYDATA must be readable to its size and stop at a terminator.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/window/window.h"

namespace {

using namespace host;

LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_COPYDATA)
        return DefWindowProcW(window, message, wParam, lParam);
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (reinterpret_cast<HWND>(wParam) != window || copy->cbData % 2 != 0 ||
        copy->cbData > kMaxCopyDataBytes || (copy->cbData && !copy->lpData))
        abort();
    const auto* units = static_cast<const char16_t*>(copy->lpData);
    unsigned sum = 0;
    for (size_t i = 0; units && i <= copy->cbData / 2; ++i)  // the terminator past the data too
        sum += units[i];
    return LRESULT(sum);
}

// One instance window for the whole run, in a run-time folder of its own.
struct Instance {
    Instance()
    {
        char folder[] = "/tmp/nuvo-fuzz-run-XXXXXX";
        if (!mkdtemp(folder))
            abort();
        setenv("XDG_RUNTIME_DIR", folder, 1);
        const WNDCLASSW wc{Proc, u"wFuzzInstance"};
        if (!RegisterClassW(&wc) || WindowSystemStart(false) != WINDOW_BACKEND_NULL ||
            !CreateWindowW(u"wFuzzInstance", 0, nullptr, nullptr))
            abort();
        Folder = folder;
        Path = Folder + "/wfuzzinstance.sock";
        atexit([] { std::filesystem::remove_all(Folder); });
    }
    static inline std::string Folder;
    std::string Path;
};

void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, PM_REMOVE))
        DispatchMessageW(&msg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Instance instance;
    if (size > kMaxCopyDataBytes + 64)
        return 0;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, instance.Path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        abort();
    for (size_t sent = 0; sent < size;) {
        const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;  // dropped early
        sent += size_t(n);
    }
    shutdown(fd, SHUT_WR);
    // Until the answer or the close: this thread carries the request out meanwhile.
    for (;;) {
        Pump();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1) > 0) {
            char answer[16];
            if (recv(fd, answer, sizeof answer, 0) <= 0)
                break;
        }
    }
    close(fd);
    return 0;
}
