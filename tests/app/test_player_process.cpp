// The player program as users run it: headless and on an X display, a second start that
// hands over its command line, and the end through SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/app/player_process_fixture.h"

namespace {

using app_test::PlayerProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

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
