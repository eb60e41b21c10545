// Runs the player program as users do, in folders of its own: a configuration home, a
// runtime folder for the single-instance lock and sockets, and the end through SIGTERM. The
// program runs its built-in skin.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_files.h"

namespace app_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string MakeTempFolder(const char* stem) {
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
        // This system runs no ARM program by itself (the test binary runs in qemu-arm): only
        // a binary told the emulator starts the player, through it.
#ifdef NUVO_PLAYER_EMULATOR
        if (!Emulated)
#endif
            GTEST_SKIP() << "the ARM test binary runs in qemu-arm, and this suite does not start "
                            "the player through it";
#endif
        Config = MakeTempFolder("nuvo_player_config");
        Runtime = MakeTempFolder("nuvo_player_run");
        ASSERT_FALSE(Config.empty());
        ASSERT_FALSE(Runtime.empty());
    }

    // The settings the next start reads: the elements given, the rest as at a first start.
    void UseSettings(const std::string& elements) {
        fs::create_directories(Config + "/NuvoPlayer");
        std::ofstream(Config + "/NuvoPlayer/config.xml") << "<CONFIG>" << elements << "</CONFIG>\n";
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

    // Starts the player with a clean environment of its own folders, then the variables of
    // Environment; its stderr goes to ErrorFile when that is set. adjust (optional) then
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
            for (const auto& [name, value] : Environment)
                setenv(name.c_str(), value.c_str(), 1);
            if (adjust)
                adjust();
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            if (!ErrorFile.empty())
                dup2(open(ErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
            std::vector<std::string> words;
#if defined(__arm__) && defined(NUVO_PLAYER_EMULATOR)
            std::istringstream emulator(NUVO_PLAYER_EMULATOR);
            for (std::string word; emulator >> word;)
                words.push_back(word);
#endif
            words.push_back(Program);
            std::vector<char*> argv;
            for (std::string& word : words)
                argv.push_back(word.data());
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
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

    // Waits until done() holds; false when it did not within the limit.
    static bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    void ExpectCleanEnd(pid_t pid) {
        kill(pid, SIGTERM);
        EXPECT_EQ(WaitExit(pid, 30s), 0);
        std::string config = Config + "/NuvoPlayer/config.xml";
        ASSERT_TRUE(fs::exists(config));
        EXPECT_EQ(system(("xmllint --noout " + config).c_str()), 0);
        EXPECT_FALSE(fs::exists(Config + "/NuvoPlayer/player.lock"));
    }

    // The text written to stderr so far (ErrorFile must be set).
    std::string ErrorText() const { return test_support::FileText(ErrorFile); }

    std::string Program = NUVO_PLAYER_PATH;
    std::string Config;
    std::string Runtime;
    std::vector<std::pair<std::string, std::string>> Environment;
    std::string ErrorFile;
    std::vector<pid_t> Children;
    // Set before SetUp by a suite whose cases the ARM build runs too (NUVO_PLAYER_EMULATOR).
    bool Emulated = false;
};

// The sound the program gives its device, counted through a pipe: the program writes it to
// descriptor 9 (NUVO_AUDIO "file:/dev/fd/9", set by Attach's adjustment).
class SoundRecorder {
public:
    static constexpr int kFd = 9;
    SoundRecorder() {
        if (pipe2(Pipe, O_CLOEXEC) != 0)
            Pipe[0] = Pipe[1] = -1;
        Reader = std::thread([this] {
            char buffer[4096];
            ssize_t n;
            while (Pipe[0] >= 0 && (n = read(Pipe[0], buffer, sizeof buffer)) > 0)
                Bytes += n;
        });
    }
    ~SoundRecorder() {
        Total();
        if (Pipe[0] >= 0)
            close(Pipe[0]);
    }
    // Every byte, once the program that writes them has ended.
    int64_t Total() {
        CloseWriter();
        if (Reader.joinable())
            Reader.join();
        return Bytes;
    }
    bool Ok() const { return Pipe[0] >= 0; }
    // In the child: the pipe becomes descriptor 9.
    void Attach() const { dup2(Pipe[1], kFd); }
    // In the parent, once the child was started.
    void CloseWriter() {
        if (Pipe[1] >= 0)
            close(Pipe[1]);
        Pipe[1] = -1;
    }
    static std::string Device() { return "file:/dev/fd/" + std::to_string(kFd); }
    std::atomic<int64_t> Bytes{0};

private:
    int Pipe[2];
    std::thread Reader;
};

}  // namespace app_test
