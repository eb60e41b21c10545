// The player program as users run it: headless and on an X display, a second start that
// hands over its command line (or says why it could not), the single-instance lock in a
// shared temporary folder, and the end through SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_main.h"
#include "host/sync.h"
#include "host/window.h"
#include "platform/instance.h"
#include "tests/host/env_restore.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string MakeTempFolder(const char* stem) {
    const char* tmp = getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "_XXXXXX";
    if (!mkdtemp(name.data()))
        return {};
    return name;
}

class PlayerProcess : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef __arm__
        GTEST_SKIP() << "the ARM test binary runs in qemu-arm, which cannot start a second "
                        "emulated program";
#endif
        Config = MakeTempFolder("nuvo_player_config");
        Runtime = MakeTempFolder("nuvo_player_run");
        ASSERT_FALSE(Config.empty());
        ASSERT_FALSE(Runtime.empty());
    }
    void TearDown() override {
        for (pid_t pid : Children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ignored;
        if (!Config.empty())
            fs::remove_all(Config, ignored);
        if (!Runtime.empty())
            fs::remove_all(Runtime, ignored);
    }

    // Starts the player with a clean environment of its own folders; adjust (optional) then
    // changes the child's environment or descriptors before the program starts.
    pid_t Spawn(const std::vector<std::string>& args, const std::string& display = {},
                const std::function<void()>& adjust = {}) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("XDG_CONFIG_HOME", Config.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
            setenv("HOME", Config.c_str(), 1);
            unsetenv("NUVO_DEVICE");
            setenv("LSAN_OPTIONS", "suppressions=" NUVO_LSAN_SUPPRESSIONS, 1);
            if (display.empty()) {
                unsetenv("DISPLAY");
                unsetenv("WAYLAND_DISPLAY");
            } else {
                setenv("DISPLAY", display.c_str(), 1);
                setenv("SDL_VIDEODRIVER", "x11", 1);
            }
            if (adjust)
                adjust();
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            std::vector<char*> argv{const_cast<char*>(NUVO_PLAYER_PATH)};
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(NUVO_PLAYER_PATH, argv.data());
            _exit(127);
        }
        Children.push_back(pid);
        return pid;
    }

    // The exit status, or -1 when the process did not end in time.
    int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(Children, pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

    // The running window system has bound its instance socket (in a private folder below
    // Runtime when that is the temporary folder).
    bool WaitForWindow(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            std::error_code error;
            for (const auto& entry : fs::recursive_directory_iterator(Runtime, error))
                if (entry.path().extension() == ".sock")
                    return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    struct Outcome {
        int ExitCode;  // -1 when it did not end within 30 s
        std::string Stderr;
    };

    // Runs the player to its end and catches what it wrote on stderr.
    Outcome RunCapturingStderr(const std::vector<std::string>& args,
                               const std::function<void()>& adjust = {}) {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0)
            return {-1, {}};
        pid_t pid = Spawn(args, {}, [&] {
            if (adjust)
                adjust();
            dup2(err[1], STDERR_FILENO);
        });
        close(err[1]);
        Outcome outcome{WaitExit(pid, 30s), {}};
        fcntl(err[0], F_SETFL, O_NONBLOCK);
        char buffer[256];
        ssize_t n;
        while ((n = read(err[0], buffer, sizeof buffer)) > 0)
            outcome.Stderr.append(buffer, size_t(n));
        close(err[0]);
        return outcome;
    }

    // The child's temporary folder is Runtime, shared as /tmp is, without XDG_RUNTIME_DIR, and
    // the name of the usual private folder in it is taken by a file.
    std::function<void()> SharedTemporaryFolderTaken() {
        std::ofstream(Runtime + "/nuvoplayer-" + std::to_string(geteuid())) << "taken";
        chmod(Runtime.c_str(), 01777);
        return [this] {
            unsetenv("XDG_RUNTIME_DIR");
            setenv("TMPDIR", Runtime.c_str(), 1);
        };
    }

    void ExpectCleanEnd(pid_t pid) {
        kill(pid, SIGTERM);
        EXPECT_EQ(WaitExit(pid, 30s), 0);
        std::string config = Config + "/NuvoPlayer/config.xml";
        ASSERT_TRUE(fs::exists(config));
        EXPECT_EQ(system(("xmllint --noout " + config).c_str()), 0);
        EXPECT_FALSE(fs::exists(Config + "/NuvoPlayer/player.lock"));
    }

    std::string Config;
    std::string Runtime;
    std::vector<pid_t> Children;
};

TEST_F(PlayerProcess, HeadlessRunEndsCleanlyOnSigterm) {
    pid_t player = Spawn({});
    ASSERT_TRUE(WaitForWindow(30s));
    EXPECT_TRUE(fs::exists(Config + "/NuvoPlayer/player.lock"));
    ExpectCleanEnd(player);
}

TEST_F(PlayerProcess, SecondStartHandsOverAndEnds) {
    pid_t first = Spawn({});
    ASSERT_TRUE(WaitForWindow(30s));
    pid_t second = Spawn({"/music/a b.mp3", "http://example.invalid/x.pls"});
    EXPECT_EQ(WaitExit(second, 30s), 0);
    EXPECT_EQ(WaitExit(first, 100ms), -1) << "the first instance must keep running";
    ExpectCleanEnd(first);
}

// The first instance holds the lock but has no window yet: the second start waits for it
// and hands its command line over.
TEST_F(PlayerProcess, SecondStartWaitsForAStartingInstance) {
    EnvRestore runtime("XDG_RUNTIME_DIR");
    EnvRestore config("XDG_CONFIG_HOME");
    EnvRestore home("HOME");
    setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
    setenv("XDG_CONFIG_HOME", Config.c_str(), 1);
    setenv("HOME", Config.c_str(), 1);
    host::HANDLE mutex = host::CreateMutex(INSTANCE_PRODUCT_NAME);
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(host::GetLastError(), host::ERROR_SUCCESS);

    pid_t second = Spawn({"/music/a b.mp3"});
    // Long enough for the second start to find no window at first.
    std::this_thread::sleep_for(1s);
    static std::mutex receivedLock;
    static std::u16string received;
    AppSetScreenWanted(false);
    AppSetCommandLineHook([](const WChar* line) {
        std::lock_guard<std::mutex> hold(receivedLock);
        received = line;
    });
    std::thread first([] { AppMain(nullptr); });
    EXPECT_EQ(WaitExit(second, 30s), 0);
    WChar className[64];
    InstanceWindowClass(INSTANCE_PRODUCT_NAME, className, 64);
    host::HWND window = nullptr;
    for (int i = 0; i < 3000 && !window; ++i) {
        window = host::FindWindowW(className, nullptr);
        if (!window)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(window, nullptr);
    host::PostMessageW(window, host::WM_CLOSE, 0, 0);
    first.join();
    AppSetCommandLineHook(nullptr);
    host::CloseHandle(mutex);
    std::lock_guard<std::mutex> hold(receivedLock);
    EXPECT_EQ(received, u"\"/music/a b.mp3\"");
}

TEST_F(PlayerProcess, HandOverNobodyTakesEndsWithAMessage) {
    EnvRestore runtime("XDG_RUNTIME_DIR");
    setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
    host::HANDLE mutex = host::CreateMutex(INSTANCE_PRODUCT_NAME);
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(host::GetLastError(), host::ERROR_SUCCESS);
    const Outcome outcome = RunCapturingStderr({"a.mp3"});
    EXPECT_EQ(outcome.ExitCode, WINMAIN_EXIT_HANDOVER_FAILED);
    EXPECT_NE(outcome.Stderr.find("did not take the command line"), std::string::npos)
        << outcome.Stderr;
    host::CloseHandle(mutex);
}

// Another user's file in place of the private folder in a shared TMPDIR: the first
// instance still holds a lock and listens, so a second start hands over and ends.
TEST_F(PlayerProcess, TakenPrivateFolderStillKeepsOneInstance) {
    const std::function<void()> shared = SharedTemporaryFolderTaken();
    pid_t first = Spawn({}, {}, shared);
    ASSERT_TRUE(WaitForWindow(30s));
    pid_t second = Spawn({"a.mp3"}, {}, shared);
    EXPECT_EQ(WaitExit(second, 30s), 0);
    EXPECT_EQ(WaitExit(first, 100ms), -1) << "the first instance must keep running";
    ExpectCleanEnd(first);
}

// No private folder can be had (nor the data folder that would record one): the player
// does not run unlocked but says why.
TEST_F(PlayerProcess, WithoutAPrivateFolderItRefusesToStart) {
    const std::function<void()> shared = SharedTemporaryFolderTaken();
    const std::string notAFolder = Config + "/file";
    std::ofstream(notAFolder) << "x";
    const Outcome outcome = RunCapturingStderr({}, [&] {
        shared();
        setenv("XDG_CONFIG_HOME", notAFolder.c_str(), 1);
    });
    EXPECT_EQ(outcome.ExitCode, WINMAIN_EXIT_NOT_STARTED);
    EXPECT_NE(outcome.Stderr.find("single-instance lock"), std::string::npos) << outcome.Stderr;
}

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Runs Xvfb on a free display; empty when it cannot start.
std::string StartXvfb(pid_t* server) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
               "640x480x24", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    *server = pid;
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    return number.empty() ? std::string() : ":" + number;
}

TEST_F(PlayerProcess, RunsOnAnXDisplay) {
    if (system("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb is not installed";
    pid_t server = 0;
    std::string display = StartXvfb(&server);
    if (display.empty()) {
        if (server > 0) {
            kill(server, SIGKILL);
            waitpid(server, nullptr, 0);
        }
        GTEST_SKIP() << "Xvfb did not start";
    }
    Children.push_back(server);
    pid_t player = Spawn({}, display);
    ASSERT_TRUE(WaitForWindow(30s));
    // The device screen is a real window on the display.
    std::string windows = Capture("xwininfo -root -children -display " + display);
    EXPECT_NE(windows.find("\"NuvoPlayer\""), std::string::npos) << windows;
    ExpectCleanEnd(player);
}

}  // namespace
