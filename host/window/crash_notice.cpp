// The notice of a crashed program: a process of its own on a display, a line on stderr
// without one.
#include "host/window/crash_notice.h"

#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "host/os/text.h"
#include "host/os/time.h"
#include "host/window/message_box.h"
#include "host/window/window_internal.h"

#if NUVO_HAVE_SDL
#include "host/sdl/sdl_screen.h"
#endif

extern char** environ;

namespace host {

namespace {

// The notice process's name (its argv[0]): how a start knows it is one.
constexpr char kNoticeName[] = "nuvoplayer-crash-notice";
constexpr size_t kTextBytes = 2048;
constexpr int kScreenAttempts = 5;
constexpr DWORD kScreenRetryMs = 200;

// Everything the notice needs, made before any crash: a crash only reads it.
struct Notice {
    std::mutex Making;                 // CrashNoticePrepare against itself
    std::atomic<bool> Ready{false};
    char Program[PATH_MAX] = {};       // this program's file
    char Caption[kTextBytes] = {};
    char Text[kTextBytes] = {};
    char Flags[16] = {};
    char Line[2 * kTextBytes + 16] = {};   // "caption: text" for stderr
    size_t LineLength = 0;
    bool SpawnReady = false;
    posix_spawn_file_actions_t Actions;
    posix_spawnattr_t Attributes;
};

// Never destroyed: a crash may come while static objects are being destroyed.
Notice& TheNotice()
{
    static Notice* const notice = new Notice;
    return *notice;
}

void NoticeCopy(char* to, size_t capacity, const std::string& text)
{
    const size_t length = text.size() < capacity ? text.size() : capacity - 1;
    memcpy(to, text.data(), length);
    to[length] = 0;
}

// The notice process starts with its standard streams only, every signal at its default and
// none blocked, in a session of its own (an end of the crashed program's terminal or process
// group does not take the notice away).
bool MakeSpawnSettings(Notice& n)
{
    if (posix_spawn_file_actions_init(&n.Actions) != 0)
        return false;
    if (posix_spawnattr_init(&n.Attributes) != 0) {
        posix_spawn_file_actions_destroy(&n.Actions);
        return false;
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    const bool made = posix_spawn_file_actions_addclosefrom_np(&n.Actions, 3) == 0 &&
                      posix_spawnattr_setsigmask(&n.Attributes, &none) == 0 &&
                      posix_spawnattr_setsigdefault(&n.Attributes, &all) == 0 &&
                      posix_spawnattr_setflags(&n.Attributes,
                                               POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                   POSIX_SPAWN_SETSID) == 0;
    if (!made) {
        posix_spawn_file_actions_destroy(&n.Actions);
        posix_spawnattr_destroy(&n.Attributes);
    }
    return made;
}

#if NUVO_HAVE_SDL
// An error of the X protocol (a request that names a window another program has just
// destroyed, say) ends an X client by default: the notice outlives it, as nothing it shows
// depends on such a request. Set before the screen opens, so that SDL, which keeps the
// handler it found and puts it back as it ends, keeps this one.
int IgnoreXError(void*, void*) { return 0; }

void KeepOnXErrors()
{
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (!x11)
        return;
    using Handler = int (*)(void*, void*);
    using SetHandler = Handler (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(x11, "XSetErrorHandler")))
        set(IgnoreXError);
    // Left loaded: the handler lives in the library SDL uses.
}
#endif

}  // namespace

void CrashNoticePrepare(const char16_t* caption, const char16_t* text, UINT flags)
{
    Notice& n = TheNotice();
    std::lock_guard<std::mutex> hold(n.Making);
    n.Ready.store(false);
    const std::string captionText = Utf16ToUtf8(caption ? caption : u"");
    const std::string noticeText = Utf16ToUtf8(text ? text : u"");
    NoticeCopy(n.Caption, sizeof n.Caption, captionText);
    NoticeCopy(n.Text, sizeof n.Text, noticeText);
    NoticeCopy(n.Flags, sizeof n.Flags, std::to_string(flags));
    NoticeCopy(n.Line, sizeof n.Line, "NuvoPlayer: " + captionText + ": " + noticeText + "\n");
    n.LineLength = strlen(n.Line);
    if (!n.SpawnReady) {
        const ssize_t length = readlink("/proc/self/exe", n.Program, sizeof n.Program - 1);
        n.Program[length > 0 ? length : 0] = 0;
        n.SpawnReady = length > 0 && MakeSpawnSettings(n);
    }
    n.Ready.store(true);
}

int CrashNoticeShow()
{
    Notice& n = TheNotice();
    if (!n.Ready.load())
        return 0;
    // A screen of SDL's that shows nothing (the dummy or offscreen driver) is no display.
    if (n.SpawnReady && BackendWaitsForEvents()) {
        char* argv[] = {const_cast<char*>(kNoticeName), n.Caption, n.Text, n.Flags, nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, n.Program, &n.Actions, &n.Attributes, argv, environ) == 0)
            return int(pid);
    }
    (void)!write(STDERR_FILENO, n.Line, n.LineLength);
    return 0;
}

bool CrashNoticeRequested(int argc, char** argv)
{
    return argc == 4 && argv[0] && strcmp(argv[0], kNoticeName) == 0;
}

int CrashNoticeRun(int argc, char** argv)
{
#if NUVO_HAVE_SDL
    if (!CrashNoticeRequested(argc, argv))
        return 1;
    // The host's own screen shows the box, as the program shows its boxes (the system's own
    // box may lack what it needs, such as the display's fonts); its window bears the caption.
    // The display is asked a few times: right after the crashed run's end a connection to it
    // now and then fails once.
    KeepOnXErrors();
    bool shown = false;
    for (int attempt = 0; attempt < kScreenAttempts && !shown; ++attempt) {
        if (attempt)
            Sleep(kScreenRetryMs);
        shown = WindowSystemStart(true) == WINDOW_BACKEND_SDL && BackendWaitsForEvents();
        if (!shown)
            WindowSystemStop();
    }
    if (!shown)
        return 1;
    SdlScreenSetTitle(argv[1]);
    const std::u16string caption = Utf8ToUtf16(argv[1]);
    const std::u16string text = Utf8ToUtf16(argv[2]);
    const UINT flags = UINT(strtoul(argv[3], nullptr, 10));
    const int answer = MessageBoxW(nullptr, text.c_str(), caption.c_str(), flags);
    WindowSystemStop();
    return answer > 0 ? 0 : 1;
#else
    (void)argc;
    (void)argv;
    return 1;
#endif
}

}  // namespace host
