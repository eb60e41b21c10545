// A crash of the real program, made by a real fault (NUVO_TEST_FAULT) on each kind of thread
// it runs: the user-interface thread, the player's reader and processing threads, and a
// thread outside every guard (the wave-out device's). Without a display (none, or SDL's dummy
// driver) and on an X display, the crash writes crash.txt and ends with exit code 1, leaves no
// process behind that holds the program's lock or sockets (on X the notice is a process of its
// own, which the user answers), and the next start runs. A running instance that accepts on
// its socket but never answers is given up on by a second start, which says so and ends.
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_main.h"
#include "host/os/runtime_folder.h"
#include "host/os/sync.h"
#include "host/window/window.h"
#include "platform/instance.h"
#include "tests/app/player_process_fixture.h"
#include "tests/host/env_restore.h"
#include "tests/support/test_files.h"
#if NUVO_HAVE_XVFB_SERVER
#include "tests/support/xvfb_server.h"
#endif

namespace {

using app_test::PlayerProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr unsigned long kReturnKey = 0xff0d;   // XK_Return
constexpr char kNoticeName[] = "nuvoplayer-crash-notice";

// A file of /proc read whole; empty when the process it describes is gone (a read of a
// vanished process's file fails with ESRCH, which the stream library would throw).
std::string ProcText(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(fd);
    return n < 0 ? std::string() : text;
}

// The processes this one adopted or made whose first argument is name.
std::vector<pid_t> ChildrenNamed(const char* name) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = pid_t(atoi(entry->d_name));
        if (pid <= 0)
            continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        const std::string stat = ProcText(dir + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        int parent = 0;
        char state = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 ||
            parent != getpid())
            continue;
        const std::string command = ProcText(dir + "/cmdline");
        if (command.c_str() == std::string(name))
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

class PlayerCrash : public PlayerProcess {
protected:
    void SetUp() override {
        Emulated = true;
        PlayerProcess::SetUp();
        // Orphans of the program (its notice) become this process's children.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    void TearDown() override {
        // Notices not answered, and whatever a failed run left to this process.
        for (const char* name : {kNoticeName, Program.c_str()}) {
            for (pid_t pid : ChildrenNamed(name)) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        PlayerProcess::TearDown();
    }

    std::string CrashFile() const { return Config + "/crash.txt"; }

    // The crash as the place names it, to its end: exit code 1, a well-formed crash.txt
    // naming the access fault.
    void CrashAt(const char* place, const std::string& display,
                 const std::vector<std::pair<std::string, std::string>>& more = {}) {
        std::error_code ignored;
        fs::remove(CrashFile(), ignored);
        Environment = {{"NUVO_AUDIO", "null"}, {"NUVO_TEST_FAULT", place}};
        Environment.insert(Environment.end(), more.begin(), more.end());
        ErrorFile = Config + "/stderr.txt";
        const pid_t pid = Spawn({PLAYER_FIXTURES "/t44s16.wav"}, display);
        // Bounded against a hang only.
        EXPECT_EQ(WaitExit(pid, 60s), 1) << ErrorText();
        ASSERT_TRUE(fs::exists(CrashFile()));
        EXPECT_EQ(system(("xmllint --noout " + CrashFile()).c_str()), 0);
        EXPECT_NE(test_support::FileText(CrashFile()).find("CodeName=\"Access violation\""),
                  std::string::npos);
    }

    // The next start runs, takes the lock and ends cleanly. The crashed run's socket file is
    // still there (the start replaces it), and a notice has a socket of its own: the main
    // window is waited for by a fresh socket of its class.
    void ExpectNextStartRuns(const std::string& display = {}) {
        const std::string socket = Runtime + "/wnuvoplayer.sock";
        std::error_code ignored;
        fs::remove(socket, ignored);
        ErrorFile.clear();
        Environment = {{"NUVO_AUDIO", "null"}};
        const pid_t pid = Spawn({}, display);
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(socket); }, 60s));
        ExpectCleanEnd(pid);
        Environment.clear();
    }
};

const char* const kPlaces[] = {"ui", "reader", "process", "audio"};

TEST_F(PlayerCrash, AFaultOnAnyThreadEndsTheRunWithoutADisplay) {
    struct Headless {
        const char* What;
        std::vector<std::pair<std::string, std::string>> Environment;
    };
    const Headless modes[] = {
        {"no display", {}},
        {"SDL's dummy driver", {{"SDL_VIDEODRIVER", "dummy"}}},
    };
    for (const Headless& mode : modes) {
        for (const char* place : kPlaces) {
            SCOPED_TRACE(testing::Message() << mode.What << ", " << place);
            CrashAt(place, {}, mode.Environment);
            EXPECT_NE(ErrorText().find("Unexpected program failure"), std::string::npos)
                << ErrorText();
            EXPECT_TRUE(ChildrenNamed(kNoticeName).empty()) << "no notice without a display";
            ExpectNextStartRuns();
        }
    }
}

// SIGSEGV sent to the user-interface thread while it waits for its messages (as `kill -SEGV`
// may) ends the run as a fault does, also with SDL's dummy driver, whose message box would
// fork the process in that wait.
TEST_F(PlayerCrash, ASegvSentWhileIdleEndsTheRunAsAFaultDoes) {
    Environment = {{"NUVO_AUDIO", "null"}, {"SDL_VIDEODRIVER", "dummy"}};
    ErrorFile = Config + "/stderr.txt";
    const pid_t pid = Spawn({});
    ASSERT_TRUE(WaitForWindow(60s));
    // The user-interface thread is the program's first: waiting, it sits in a futex. Under
    // the emulator /proc gives the host's system call numbers, so there it is its sleep.
    const std::string thread = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    ASSERT_TRUE(WaitUntil(
        [&] {
#ifdef __arm__
            const std::string stat = ProcText(thread + "/stat");
            const size_t close = stat.rfind(')');
            return close != std::string::npos && stat.compare(close, 3, ") S") == 0;
#else
            return atoi(ProcText(thread + "/syscall").c_str()) == SYS_futex;
#endif
        },
        60s));
    syscall(SYS_tgkill, pid, pid, SIGSEGV);
    EXPECT_EQ(WaitExit(pid, 60s), 1) << ErrorText();
    EXPECT_TRUE(fs::exists(CrashFile()));
    EXPECT_TRUE(ChildrenNamed(kNoticeName).empty());
    ExpectNextStartRuns();
}

TEST_F(PlayerCrash, AFaultOnAnyThreadEndsTheRunOnAnXDisplayAndTheUserIsTold) {
#if !NUVO_HAVE_XVFB_SERVER
    GTEST_SKIP() << "this build has no X test display (native builds with SDL and XTest)";
#else
    xvfb_test::XvfbServer* server = nullptr;
    XVFB_SERVER_OR_SKIP(server);
    for (const char* place : kPlaces) {
        SCOPED_TRACE(place);
        CrashAt(place, server->Name());
        // The notice outlives the crashed run, holding nothing of it, until it is answered.
        const xvfb_test::XWindow notice = server->WaitForWindow("Crash");
        ASSERT_NE(notice, 0u);
        std::vector<pid_t> notices = ChildrenNamed(kNoticeName);
        ASSERT_EQ(notices.size(), 1u);
        ExpectNextStartRuns(server->Name());
        server->SetFocus(notice);
        EXPECT_TRUE(server->Tap(kReturnKey));
        EXPECT_EQ(WaitExit(notices[0], 30s), 0) << "the answered notice ends; what it said: "
                                                << test_support::FileText(Config + "/stderr.txt");
        EXPECT_TRUE(ChildrenNamed(kNoticeName).empty());
    }
#endif
}

// An instance that holds the lock and whose socket accepts but never reads (a stopped or
// stuck process): a second start does not wait for it for good, says so and ends with 2.
TEST_F(PlayerCrash, AnInstanceThatNeverAnswersIsGivenUpOn) {
    EnvRestore runtime("XDG_RUNTIME_DIR");
    setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
    host::HANDLE mutex = host::CreateMutex(INSTANCE_PRODUCT_NAME);
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(host::GetLastError(), host::ERROR_SUCCESS);
    std::string folder;
    ASSERT_TRUE(host::RuntimeFolder(folder));
    WChar className[64];
    InstanceWindowClass(INSTANCE_PRODUCT_NAME, className, 64);
    std::u16string folded(className);
    for (char16_t& c : folded)
        c = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
    const std::string path = folder + "/" + host::RuntimeFileName(folded.c_str()) + ".sock";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    const Outcome outcome = RunCapturingStderr({"a.mp3"});
    EXPECT_EQ(outcome.ExitCode, WINMAIN_EXIT_HANDOVER_FAILED);
    EXPECT_NE(outcome.Stderr.find("does not answer"), std::string::npos) << outcome.Stderr;
    close(listener);
    unlink(path.c_str());
    host::CloseHandle(mutex);
}

}  // namespace
