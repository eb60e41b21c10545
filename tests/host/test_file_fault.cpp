/*
 * Checks the hooks that make file operations fail, count them, watch them or end the process at a
 * chosen step. A test arms a fault with a number, runs ordinary file calls, and compares their
 * results with the bytes left on disk. The armed fault and the watch are set through free
 * functions and not tied to a handle, so the fixture takes both away after each test.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/os/file.h"
#include "host/os/handle.h"
#include "tests/host/file_fixture.h"

namespace host {
namespace {

class FileFaultTest : public TempFolder {
protected:
    void TearDown() override
    {
        // Both are removed before the base class tears down, so its own work runs with no fault
        // armed and no watch called.
        FileFaultArm(FileFault::None, 0);
        FileStepWatch(nullptr, nullptr);
        TempFolder::TearDown();
    }
    HANDLE Create(const std::string& name)
    {
        return CreateFileW(Path(name).c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS);
    }
};

struct WriteResult {
    BOOL Ok;
    DWORD Written;
    DWORD Error;
};

// The count starts at 99 and the last error at 0, so a call that sets neither is noticed. The
// braces evaluate left to right, and nothing between the write and GetLastError can change the
// error.
WriteResult Put(HANDLE file, const char* bytes)
{
    DWORD written = 99;
    SetLastError(0);
    BOOL ok = WriteFile(file, bytes, DWORD(strlen(bytes)), &written);
    return {ok, written, GetLastError()};
}

TEST_F(FileFaultTest, WriteFaultsHitTheArmedWrite)
{
    struct Case {
        const char* What;
        FileFault Fault;
        std::string File;
        BOOL SecondOk;
        DWORD SecondWritten;
        BOOL ThirdOk;
    };
    // The second of three four-byte writes is the one hit. A failed write leaves no bytes and the
    // third still lands. A short write reports success with 2 bytes. A full disk also takes 2, but
    // then keeps refusing.
    const Case cases[] = {
        {"fail", FileFault::FailWrite, "aaaacccc", FALSE, 0, TRUE},
        {"short", FileFault::ShortWrite, "aaaabbcccc", TRUE, 2, TRUE},
        {"disk full", FileFault::DiskFull, "aaaabb", TRUE, 2, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        HANDLE f = Create("f.bin");
        ASSERT_NE(f, nullptr);
        // Armed anew for each row, after the file is created, so the 2 stands for the second Put.
        FileFaultArm(c.Fault, 2);
        EXPECT_TRUE(Put(f, "aaaa").Ok);
        WriteResult second = Put(f, "bbbb");
        EXPECT_EQ(second.Ok, c.SecondOk);
        EXPECT_EQ(second.Written, c.SecondWritten);
        WriteResult third = Put(f, "cccc");
        EXPECT_EQ(third.Ok, c.ThirdOk);
        if (!third.Ok) {
            EXPECT_EQ(third.Error, ERROR_DISK_FULL);
        }
        CloseHandle(f);
        FileFaultArm(FileFault::None, 0);
        EXPECT_EQ(Read("f.bin"), c.File);
    }
}

TEST_F(FileFaultTest, StepsCountEveryChangeOfFiles)
{
    // Step 1000 is never reached here, so arming the kill serves only to have the steps counted.
    FileFaultArm(FileFault::Kill, 1000);
    HANDLE f = Create("a.tmp");                       // 1
    Put(f, "x");                                      // 2
    EXPECT_TRUE(FlushFileBuffers(f));                 // 3
    CloseHandle(f);
    EXPECT_TRUE(MoveFileExW(Path("a.tmp").c_str(), Path("a").c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));   // 4
    EXPECT_TRUE(DeleteFileW(Path("a").c_str()));      // 5
    // Opening for reading adds no step, and neither do the closes, so the total stays at 5.
    HANDLE r = CreateFileW(Path("none").c_str(), GENERIC_READ, 0, OPEN_ALWAYS);
    CloseHandle(r);
    EXPECT_EQ(FileFaultSteps(), 5);
}

// What "a.tmp" holds each time the watch runs.
struct WatchedFile {
    std::string Path;
    std::vector<std::string> Seen;
};

// A file that does not exist yet reads as an empty string, just like an empty one.
void LookAtTheFile(void* arg)
{
    auto* watched = static_cast<WatchedFile*>(arg);
    std::ifstream in(watched->Path, std::ios::binary);
    watched->Seen.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(FileFaultTest, AWatchRunsBeforeEveryStepWithoutAFault)
{
    WatchedFile watched{Root + "/a.tmp", {}};
    FileStepWatch(LookAtTheFile, &watched);
    HANDLE f = Create("a.tmp");
    Put(f, "x");
    EXPECT_TRUE(FlushFileBuffers(f));
    CloseHandle(f);
    EXPECT_TRUE(MoveFileExW(Path("a.tmp").c_str(), Path("a").c_str(), MOVEFILE_REPLACE_EXISTING));
    FileStepWatch(nullptr, nullptr);
    EXPECT_TRUE(DeleteFileW(Path("a").c_str()));
    // The watch ran before the create (no file), the write (empty file), the flush and the move
    // (both "x"). The delete came after the watch was removed. With no fault armed the step count
    // stays 0.
    EXPECT_EQ(watched.Seen, (std::vector<std::string>{"", "", "x", "x"}));
    EXPECT_EQ(FileFaultSteps(), 0);
}

TEST_F(FileFaultTest, KillEndsTheProcessBeforeTheStep)
{
    Write("a", "old");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Creating is step 1 and writing step 2, so the child dies with a.tmp created but empty
        // and "a" still untouched.
        FileFaultArm(FileFault::Kill, 2);
        HANDLE f = Create("a.tmp");
        Put(f, "new");
        CloseHandle(f);
        MoveFileExW(Path("a.tmp").c_str(), Path("a").c_str(), MOVEFILE_REPLACE_EXISTING);
        // Reached only if the kill did not happen; the parent then sees a normal exit and fails.
        // _exit leaves out the exit handlers inherited from the test process.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(Read("a.tmp"), "");
    EXPECT_EQ(Read("a"), "old");
}

TEST_F(FileFaultTest, FlushOfAClosedHandleFails)
{
    EXPECT_FALSE(FlushFileBuffers(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace host
