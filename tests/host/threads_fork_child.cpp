// A process forked by a thread that a signal interrupted in its wait for messages (as a crash
// report's message box once did): the host's fork handlers only leave the parent's windows
// and queues behind in the child, and the child goes on at once.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host/os/thread.h"
#include "host/window/window.h"

namespace host {
namespace {

std::atomic<pid_t> g_forked{0};

void ForkOnSignal(int)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    g_forked = pid;
}

// Whether the thread sleeps (state S: it waits, here for its messages). The state, not the
// system call it waits in: an emulated processor's /proc tells the host's call numbers.
bool Sleeping(pid_t thread)
{
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

TEST(ForkChild, AForkFromAThreadWaitingForItsMessagesGoesOn)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer runs a signal's handler only where its runtime allows";
#endif
    struct sigaction action {};
    struct sigaction before {};
    action.sa_handler = ForkOnSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
    g_forked = 0;
    std::atomic<pid_t> kernelId{0};
    std::atomic<DWORD> threadId{0};
    std::thread waiter([&] {
        MSG msg{};
        PeekMessageW(&msg, PM_NOREMOVE);   // the thread's queue
        kernelId = pid_t(syscall(SYS_gettid));
        threadId = GetCurrentThreadId();
        while (GetMessageW(&msg) > 0) {
        }
    });
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::seconds(30);
    while ((!kernelId.load() || !Sleeping(kernelId.load())) && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(Sleeping(kernelId.load()));
    pthread_kill(waiter.native_handle(), SIGUSR1);
    while (!g_forked.load() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(g_forked.load(), 0);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(g_forked.load(), &status, WNOHANG)) == 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ended == 0) {
        kill(g_forked.load(), SIGKILL);
        waitpid(g_forked.load(), &status, 0);
    }
    EXPECT_NE(ended, 0) << "the child did not go on";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    PostThreadMessageW(threadId.load(), WM_QUIT, 0, 0);
    waiter.join();
    sigaction(SIGUSR1, &before, nullptr);
}

}  // namespace
}  // namespace host
