// Helpers of the tests that need a second process talking to this one's windows: a private
// run-time folder for the instance sockets, and a forked child that waits for its go.
//
// Fork before creating windows or starting the window system: the child then starts with no
// window of its own and no thread of the host layer, and finds this process's windows only
// through their sockets.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "host/window/window.h"

namespace host {

// A fresh XDG_RUNTIME_DIR for the test, put back afterwards.
class RuntimeFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/nuvo-run-XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        Folder = name;
        const char* old = getenv("XDG_RUNTIME_DIR");
        HadOld = old != nullptr;
        Old = old ? old : "";
        setenv("XDG_RUNTIME_DIR", Folder.c_str(), 1);
    }
    void TearDown() override
    {
        WindowInstanceSetUserForTest(DWORD(-1));
        if (HadOld)
            setenv("XDG_RUNTIME_DIR", Old.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }

    // Where the instance socket of a class (in lower case) lies.
    std::string SocketPath(const std::string& lowerClass) const
    {
        return Folder + "/" + lowerClass + ".sock";
    }

    std::string Folder;
    bool HadOld = false;
    std::string Old;
};

// A runtime folder and the windows a test creates, destroyed newest first with the window
// system stopped, as at the start.
class WindowsTest : public RuntimeFolderTest {
protected:
    void TearDown() override
    {
        DestroyCreated();
        RuntimeFolderTest::TearDown();
    }

    void DestroyCreated()
    {
        for (auto it = Created.rbegin(); it != Created.rend(); ++it)
            DestroyWindow(*it);
        Created.clear();
        WindowSystemStop();
    }

    HWND Create(const char16_t* className, HWND owner = nullptr, DWORD style = 0)
    {
        HWND w = CreateWindowW(className, style, owner, nullptr);
        Created.push_back(w);
        return w;
    }

    std::vector<HWND> Created;
};

// Handles every message waiting for the calling thread.
inline void PumpMessages()
{
    MSG msg;
    while (PeekMessageW(&msg, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

class ChildProcess {
public:
    // Forks; the child runs body once Go is called and ends with its result as exit code.
    explicit ChildProcess(const std::function<int()>& body)
    {
        int go[2];
        if (pipe(go) != 0)
            return;
        Pid = fork();
        if (Pid == 0) {
            close(go[1]);
            char byte;
            const bool started = read(go[0], &byte, 1) == 1;
            _exit(started ? body() : 100);
        }
        close(go[0]);
        GoFd = go[1];
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess()
    {
        if (GoFd >= 0)
            close(GoFd);
        if (Pid > 0 && !Ended) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
    }

    void Go()
    {
        if (GoFd >= 0 && write(GoFd, "g", 1) != 1)
            ADD_FAILURE() << "the child did not take its go";
    }

    // Handles this thread's messages until the child has ended; returns its exit status as
    // waitpid gives it. A child still running after 60 s is killed (SIGKILL).
    int PumpUntilExit()
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            PumpMessages();
            int status = 0;
            if (waitpid(Pid, &status, WNOHANG) == Pid) {
                Ended = true;
                return status;
            }
            if (std::chrono::steady_clock::now() > limit) {
                ADD_FAILURE() << "the child did not end";
                kill(Pid, SIGKILL);
                waitpid(Pid, &status, 0);
                Ended = true;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Waits for the child without pumping.
    int Wait()
    {
        int status = 0;
        waitpid(Pid, &status, 0);
        Ended = true;
        return status;
    }

    pid_t Pid = -1;

private:
    int GoFd = -1;
    bool Ended = false;
};

// The exit code of a child that ended normally, else -1.
inline int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace host
