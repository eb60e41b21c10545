#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "host/os/thread.h"

// A forked child carries the parent thread's locals; its thread id must still be its own
// (setting a priority would otherwise reach the parent's thread).
TEST(GetCurrentThreadId, IsTheChildsOwnAfterFork)
{
    const host::DWORD parent = host::GetCurrentThreadId();
    EXPECT_EQ(parent, host::DWORD(gettid()));
    ASSERT_TRUE(host::SetThreadPriority(host::GetCurrentThread(), host::THREAD_PRIORITY_NORMAL));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool own = host::GetCurrentThreadId() == host::DWORD(getpid()) &&
                         host::GetThreadId(host::GetCurrentThread()) == host::DWORD(getpid());
        _exit(own ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(host::GetCurrentThreadId(), parent);
}
