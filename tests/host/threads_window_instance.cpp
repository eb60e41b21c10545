// Windows reached from other processes through their instance sockets, and the signals that
// ask the main window to close.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/os/thread.h"
#include "host/window/message_box.h"
#include "host/window/window.h"
#include "tests/host/env_restore.h"
#include "tests/host/window_process_fixture.h"

namespace host {
namespace {

struct CopyDataReceived {
    HWND Window;
    WPARAM WParam;
    uintptr_t Tag;
    std::u16string Text;  // the data as UTF-16 units, terminator included
    DWORD Thread;
};
std::vector<CopyDataReceived> g_copyData;

LRESULT InstanceProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COPYDATA) {
        const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        const auto* units = static_cast<const char16_t*>(copy->lpData);
        g_copyData.push_back(CopyDataReceived{window, wParam, copy->dwData,
                                      std::u16string(units, units ? copy->cbData / 2 : 0),
                                      GetCurrentThreadId()});
        return 42;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

constexpr char16_t kMainClass[] = u"wInstanceMain";
constexpr char16_t kDialogClass[] = u"InstanceDialog";
const std::string kMainSocket = "winstancemain";

// The request as it travels: size, kind (1 foreground, 2 WM_COPYDATA), dwData, then the data.
std::string Frame(uint32_t size, uint32_t kind, uint64_t tag, size_t dataBytes)
{
    std::string frame(16 + dataBytes, '\0');
    memcpy(&frame[0], &size, 4);
    memcpy(&frame[4], &kind, 4);
    memcpy(&frame[8], &tag, 8);
    for (size_t i = 0; i < dataBytes; ++i)
        frame[16 + i] = char('a' + i % 26);
    return frame;
}

// Connects to the socket without sending anything; -1 when no connection was made.
int ConnectSilently(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Connects to a socket, sends bytes and reads the answer: the 8-byte result, -1 when the
// connection closed without one, -2 when no connection was made.
int64_t Exchange(const std::string& path, const std::string& bytes)
{
    const int fd = ConnectSilently(path);
    if (fd < 0)
        return -2;
    const timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The receiver may close early on a refused request; what it did not take is lost.
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    shutdown(fd, SHUT_WR);
    int64_t answer = 0;
    size_t got = 0;
    while (got < sizeof answer) {
        const ssize_t n = recv(fd, reinterpret_cast<char*>(&answer) + got, sizeof answer - got, 0);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fd);
    return got == sizeof answer ? answer : -1;
}

// Runs Exchange on another thread while this one handles its messages.
int64_t ExchangeWhilePumping(const std::string& path, const std::string& bytes)
{
    std::atomic<bool> done{false};
    int64_t answer = 0;
    std::thread client([&] {
        answer = Exchange(path, bytes);
        done.store(true);
    });
    while (!done.load()) {
        PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    client.join();
    PumpMessages();
    return answer;
}

class InstanceSocketTest : public WindowsTest {
protected:
    void SetUp() override
    {
        WindowsTest::SetUp();
        static const bool registered = [] {
            const WNDCLASSW main{InstanceProc, kMainClass};
            const WNDCLASSW dialog{InstanceProc, kDialogClass};
            return RegisterClassW(&main) && RegisterClassW(&dialog);
        }();
        ASSERT_TRUE(registered);
        g_copyData.clear();
    }
    void TearDown() override
    {
        g_copyData.clear();
        WindowsTest::TearDown();
    }

    // No window and no window system, as at the start.
    void Reset()
    {
        DestroyCreated();
        g_copyData.clear();
    }
};

struct HandOverCase {
    const char* Name;
    bool DisabledByDialogs;  // the main window is disabled by a dialog that has one open
    bool SendsCommandLine;   // WM_COPYDATA, else only SetForegroundWindow
};

TEST_F(InstanceSocketTest, AnotherProcessReachesTheWindowOnItsThread)
{
    const HandOverCase cases[] = {
        {"command line", false, true},
        {"command line to a disabled window", true, true},
        {"activation of a disabled window", true, false},
    };
    static const char16_t text[] = u"\"/media/My Music/a b.mp3\" --batch \u00e9t\u00e9";
    for (const HandOverCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Reset();
        ChildProcess child([&c] {
            // Class names compare ignoring case across processes too.
            HWND found = FindWindowW(u"WINSTANCEMAIN", nullptr);
            DWORD process = 0;
            if (!found || GetWindowThreadProcessId(found, &process) != 0 || process != DWORD(getppid()))
                return 1;
            if (!c.SendsCommandLine)
                return SetForegroundWindow(found) ? 0 : 2;
            const COPYDATASTRUCT copy{7, sizeof text, text};
            return SendMessageW(found, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)) == 42 ? 0 : 3;
        });
        ASSERT_EQ(WindowSystemStart(false), WINDOW_BACKEND_NULL);
        HWND main = Create(kMainClass, nullptr, c.DisabledByDialogs ? WS_DISABLED : 0);
        HWND front = main;
        if (c.DisabledByDialogs) {
            HWND dialog = Create(kDialogClass, main, WS_DISABLED);
            front = Create(kDialogClass, dialog);
            Create(kDialogClass);  // on top, but owned by nobody
        }
        child.Go();
        EXPECT_EQ(ExitCode(child.PumpUntilExit()), 0);

        EXPECT_EQ(GetForegroundWindow(), front);
        if (c.SendsCommandLine) {
            ASSERT_EQ(g_copyData.size(), 1u);
            EXPECT_EQ(g_copyData[0].Window, main);
            EXPECT_EQ(g_copyData[0].WParam, reinterpret_cast<WPARAM>(main)) << "its own window";
            EXPECT_EQ(g_copyData[0].Tag, 7u);
            EXPECT_EQ(g_copyData[0].Text, std::u16string(text, std::size(text)));
            EXPECT_EQ(g_copyData[0].Thread, GetCurrentThreadId());
        } else {
            EXPECT_TRUE(g_copyData.empty());
        }
    }
}

struct FrameCase {
    const char* Name;
    std::string Bytes;
    bool CopyDataReceived;
};

TEST_F(InstanceSocketTest, MalformedRequestsAreDropped)
{
    const FrameCase cases[] = {
        {"WM_COPYDATA", Frame(8, 2, 1, 8), true},
        {"the largest WM_COPYDATA", Frame(65536, 2, 1, 65536), true},
        {"no data", Frame(0, 2, 1, 0), true},
        {"above 64 KiB", Frame(65538, 2, 1, 65538), false},
        {"odd byte count", Frame(5, 2, 1, 5), false},
        {"foreground request with data", Frame(2, 1, 0, 2), false},
        {"unknown request", Frame(0, 3, 0, 0), false},
        {"cut short", Frame(8, 2, 1, 8).substr(0, 20), false},
    };
    ASSERT_EQ(WindowSystemStart(false), WINDOW_BACKEND_NULL);
    Create(kMainClass);
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.Name);
        g_copyData.clear();
        const int64_t answer = ExchangeWhilePumping(SocketPath(kMainSocket), c.Bytes);
        if (c.CopyDataReceived) {
            EXPECT_EQ(answer, 42);
            ASSERT_EQ(g_copyData.size(), 1u);
            EXPECT_EQ(g_copyData[0].Text.size() * 2, c.Bytes.size() - 16);
        } else {
            EXPECT_EQ(answer, -1);
            EXPECT_TRUE(g_copyData.empty());
        }
    }
}

// Both sides check the peer's user id; the injectable id makes this process's own user a
// foreign one.
TEST_F(InstanceSocketTest, PeersOfAnotherUserAreRefused)
{
    ChildProcess expectsOther([] {
        WindowInstanceSetUserForTest(DWORD(geteuid() + 1));
        return FindWindowW(kMainClass, nullptr) ? 1 : 0;
    });
    ASSERT_EQ(WindowSystemStart(false), WINDOW_BACKEND_NULL);
    Create(kMainClass);

    WindowInstanceSetUserForTest(DWORD(geteuid() + 1));
    EXPECT_EQ(ExchangeWhilePumping(SocketPath(kMainSocket), Frame(2, 2, 0, 2)), -1);
    EXPECT_TRUE(g_copyData.empty());
    WindowInstanceSetUserForTest(DWORD(-1));
    EXPECT_EQ(ExchangeWhilePumping(SocketPath(kMainSocket), Frame(2, 2, 0, 2)), 42);
    EXPECT_EQ(g_copyData.size(), 1u);

    expectsOther.Go();
    EXPECT_EQ(ExitCode(expectsOther.PumpUntilExit()), 0) << "the child took a foreign instance";
}

TEST_F(InstanceSocketTest, RealPeerOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a peer of another user needs root to switch users";
    ChildProcess otherUser([this] {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 10;
        const int64_t answer = Exchange(SocketPath(kMainSocket), Frame(2, 2, 0, 2));
        return answer == -1 ? 0 : answer == -2 ? 11 : 12;
    });
    ASSERT_EQ(WindowSystemStart(false), WINDOW_BACKEND_NULL);
    Create(kMainClass);
    // Let the other user reach the socket, so that only the peer check stands in its way.
    ASSERT_EQ(chmod(Folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(SocketPath(kMainSocket).c_str(), 0777), 0);
    otherUser.Go();
    EXPECT_EQ(ExitCode(otherUser.PumpUntilExit()), 0);
    EXPECT_TRUE(g_copyData.empty());
}

TEST_F(InstanceSocketTest, SocketLivesWhileAWindowOfItsClassWithoutOwnerDoes)
{
    namespace fs = std::filesystem;
    const std::string path = SocketPath(kMainSocket);
    ASSERT_EQ(WindowSystemStart(false), WINDOW_BACKEND_NULL);
    EXPECT_EQ(WindowSystemStart(true), WINDOW_BACKEND_NULL) << "a second start changes nothing";
    HWND first = Create(kMainClass);
    EXPECT_TRUE(fs::is_socket(path));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    HWND second = CreateWindowW(u"WINSTANCEMAIN", 0, nullptr, nullptr);
    Create(kDialogClass, first);
    EXPECT_FALSE(fs::exists(SocketPath("instancedialog"))) << "owned windows are not reachable";

    // The listener is this process.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ucred cred{};
    socklen_t size = sizeof cred;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size), 0);
    EXPECT_EQ(cred.pid, getpid());
    close(fd);

    DestroyWindow(first);
    EXPECT_TRUE(fs::is_socket(path));
    DestroyWindow(second);
    EXPECT_FALSE(fs::exists(path));
}

// A socket left behind by an instance that ended finds nothing, and the next instance
// takes its place.
TEST_F(InstanceSocketTest, LeftOverSocketIsReplaced)
{
    const std::string path = SocketPath(kMainSocket);
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(stale);
    ASSERT_TRUE(std::filesystem::is_socket(path));

    ChildProcess second([] { return FindWindowW(kMainClass, nullptr) ? 0 : 1; });
    EXPECT_EQ(FindWindowW(kMainClass, nullptr), nullptr);
    ASSERT_EQ(WindowSystemStart(false), WINDOW_BACKEND_NULL);
    Create(kMainClass);
    second.Go();
    EXPECT_EQ(ExitCode(second.PumpUntilExit()), 0);
}

// The window appears just after FindWindowW missed it among this process's windows, so its
// socket answers the lookup: what is found must be the window itself, which takes posted
// messages (a close posted to a stand-in for another process's window went nowhere).
HWND g_madeDuringLookup;

void MakeMainWindowDuringLookup()
{
    g_madeDuringLookup = CreateWindowW(kMainClass, 0, nullptr, nullptr);
}

TEST_F(InstanceSocketTest, AWindowMadeDuringTheLookupIsFoundAsItself)
{
    ASSERT_EQ(WindowSystemStart(false), WINDOW_BACKEND_NULL);
    g_madeDuringLookup = nullptr;
    WindowSetFindPauseForTest(MakeMainWindowDuringLookup);
    const HWND found = FindWindowW(kMainClass, nullptr);
    WindowSetFindPauseForTest(nullptr);
    ASSERT_NE(g_madeDuringLookup, nullptr);
    Created.push_back(g_madeDuringLookup);
    EXPECT_EQ(found, g_madeDuringLookup);
    DWORD process = 0;
    EXPECT_EQ(GetWindowThreadProcessId(found, &process), GetCurrentThreadId());
    EXPECT_TRUE(PostMessageW(found, WM_CLOSE, 0, 0));
    PumpMessages();
    EXPECT_FALSE(IsWindow(g_madeDuringLookup)) << "the posted close destroyed it";
}


// In the child: the hand-over of a command line to the main window of the parent.
int HandOverToMain()
{
    static const char16_t text[] = u"a.mp3";
    HWND found = FindWindowW(kMainClass, nullptr);
    if (!found)
        return 1;
    const COPYDATASTRUCT copy{0, sizeof text, text};
    return SendMessageW(found, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)) == 42 ? 0 : 2;
}

// Clients that connect and then say nothing, as many as the server reads at a time, do not
// keep the next one out.
TEST_F(InstanceSocketTest, SilentConnectionsDoNotLockTheHandOverOut)
{
    ChildProcess second(HandOverToMain);
    ASSERT_EQ(WindowSystemStart(false), WINDOW_BACKEND_NULL);
    Create(kMainClass);
    std::vector<int> silent;
    for (int i = 0; i < 16; ++i) {
        silent.push_back(ConnectSilently(SocketPath(kMainSocket)));
        ASSERT_GE(silent.back(), 0);
    }
    second.Go();
    EXPECT_EQ(ExitCode(second.PumpUntilExit()), 0);
    EXPECT_EQ(g_copyData.size(), 1u);
    for (int fd : silent)
        close(fd);
}

// A run-time folder too long for a socket address: the sockets go into the private folder
// in TMPDIR instead, where the second process looks for them too.
TEST_F(InstanceSocketTest, TooLongRuntimeFolderFallsBackToThePrivateFolder)
{
    namespace fs = std::filesystem;
    const std::string tooLong = Folder + "/" + std::string(60, 'r') + "/" + std::string(30, 'u');
    ASSERT_TRUE(fs::create_directories(tooLong));
    const EnvRestore tmp("TMPDIR");
    setenv("XDG_RUNTIME_DIR", tooLong.c_str(), 1);
    setenv("TMPDIR", Folder.c_str(), 1);
    ChildProcess second(HandOverToMain);
    ASSERT_EQ(WindowSystemStart(false), WINDOW_BACKEND_NULL);
    Create(kMainClass);
    const std::string socket = Folder + "/nuvoplayer-" + std::to_string(geteuid()) + "/" +
                               kMainSocket + ".sock";
    EXPECT_TRUE(fs::is_socket(socket));
    second.Go();
    EXPECT_EQ(ExitCode(second.PumpUntilExit()), 0);
    EXPECT_EQ(g_copyData.size(), 1u);
}

// ---- Signals ----

int g_report = -1;

LRESULT SignalProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE && write(g_report, "C", 1) != 1)
        _exit(20);
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
}

// In the child: starts the window system, reports "R" and runs a message loop.
int RunMessageLoop(bool withWindow)
{
    const WNDCLASSW wc{SignalProc, u"SignalMain"};
    RegisterClassW(&wc);
    WindowSystemStart(false);
    if (withWindow && !CreateWindowW(u"SignalMain", 0, nullptr, nullptr))
        return 21;
    if (write(g_report, "R", 1) != 1)
        return 22;
    MSG msg;
    while (GetMessageW(&msg))
        DispatchMessageW(&msg);
    WindowSystemStop();
    return 0;
}

struct SignalCase {
    int Signal;
    bool WithWindow;
};

TEST(WindowSystemSignals, BecomeCloseToTheMainWindow)
{
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer holds asynchronous signals back until its runtime reaches a point where
    // it may run the handler; a child blocked in its message wait can then wait for ever.
    // The native, ASan and armel runs cover the hand-over.
    GTEST_SKIP() << "signal delivery is deferred under ThreadSanitizer";
#endif
    const SignalCase cases[] = {{SIGTERM, true}, {SIGINT, true}, {SIGTERM, false}};
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.Signal << " window " << c.WithWindow);
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        g_report = report[1];
        ChildProcess child([&c] { return RunMessageLoop(c.WithWindow); });
        close(report[1]);
        child.Go();
        char byte = 0;
        ASSERT_EQ(read(report[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'R');
        ASSERT_EQ(kill(child.Pid, c.Signal), 0);
        const int status = child.Wait();
        if (c.WithWindow) {
            EXPECT_EQ(ExitCode(status), 0) << "status " << status;
            EXPECT_EQ(read(report[0], &byte, 1), 1);
            EXPECT_EQ(byte, 'C') << "WM_CLOSE reached the main window";
        } else {
            // Nothing to close: the signal ends the process as usual.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.Signal);
        }
        close(report[0]);
    }
}

// A program whose main window has gone is ending: SIGTERM then neither cuts its end short,
// while the watcher runs nor after the stop, and the release gives back the old action.
TEST(WindowSystemSignals, AreDroppedWhileTheProgramEnds)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "signal delivery is deferred under ThreadSanitizer";
#endif
    int report[2];
    int go[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(go), 0);
    ChildProcess child([&report, &go] {
        char byte = 0;
        WindowSystemStart(false);
        WindowSystemSignalsWhileEnding(true);
        if (write(report[1], "R", 1) != 1 || read(go[0], &byte, 1) != 1)
            return 21;
        WindowSystemStop();
        if (write(report[1], "S", 1) != 1 || read(go[0], &byte, 1) != 1)
            return 22;
        WindowSystemSignalsWhileEnding(false);
        struct sigaction action {};
        sigaction(SIGTERM, nullptr, &action);
        return action.sa_handler == SIG_DFL ? 0 : 23;
    });
    close(report[1]);
    close(go[0]);
    child.Go();
    for (const char expected : {'R', 'S'}) {
        char byte = 0;
        ASSERT_EQ(read(report[0], &byte, 1), 1);
        EXPECT_EQ(byte, expected);
        // Pending before the child reads on, the signal is handled before its read returns
        // (the watcher takes it first); after the stop, an ignored signal is discarded.
        ASSERT_EQ(kill(child.Pid, SIGTERM), 0);
        ASSERT_EQ(write(go[1], "g", 1), 1);
    }
    const int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(ExitCode(status), 0) << "status " << status;
    close(report[0]);
    close(go[1]);
}

TEST(WindowSystemMessageBox, GoesToStderrWithoutAScreen)
{
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    ChildProcess child([&err] {
        dup2(err[1], 2);
        WindowSystemStart(false);
        const int answer = MessageBoxW(nullptr, u"Play \u00e9t\u00e9.mp3?", u"NuvoPlayer", MB_YESNO);
        const bool recorded = MessageBoxLog().size() == 1;
        WindowSystemStop();
        return answer == IDYES && recorded ? 0 : 1;
    });
    close(err[1]);
    child.Go();
    EXPECT_EQ(ExitCode(child.Wait()), 0);
    char text[128] = {};
    const ssize_t got = read(err[0], text, sizeof text - 1);
    close(err[0]);
    EXPECT_EQ(std::string(text, got > 0 ? size_t(got) : 0), "NuvoPlayer: Play \u00e9t\u00e9.mp3?\n");
}

}  // namespace
}  // namespace host
