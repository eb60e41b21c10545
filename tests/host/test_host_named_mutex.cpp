/*
 * Checks that a mutex made by name acts as a lock backed by a file. For a usable name CreateMutex
 * gives a handle whether or not the name was free, and GetLastError tells which: ERROR_SUCCESS
 * when it was free, ERROR_ALREADY_EXISTS when it was held. The tests point the environment at
 * scratch folders, take the name, then look at the error and at the lock file on disk. Forked
 * children play the other process and answer through a pipe or their exit status.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "host/os/sync.h"
#include "tests/host/env_restore.h"
#include "tests/support/test_files.h"

namespace {

// A fresh folder for one test, removed with its files at the end.
struct ScratchFolder {
    ScratchFolder()
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/nuvo-mutex-XXXXXX";
        Path = mkdtemp(pattern);
    }
    ~ScratchFolder() { std::system(("rm -rf '" + Path + "'").c_str()); }
    std::string Path;
};

}  // namespace

TEST(CreateMutex, SecondHandleOfTheProcessFindsItHeld)
{
    ScratchFolder folder;
    setenv("XDG_RUNTIME_DIR", folder.Path.c_str(), 1);
    host::HANDLE first = host::CreateMutex(u"NuvoPlayer");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(host::GetLastError(), host::ERROR_SUCCESS);
    EXPECT_EQ(access((folder.Path + "/NuvoPlayer.lock").c_str(), F_OK), 0);

    // A held name still yields a handle, which needs its own CloseHandle; only the error code
    // shows that the name was taken.
    host::HANDLE second = host::CreateMutex(u"NuvoPlayer");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(host::GetLastError(), host::ERROR_ALREADY_EXISTS);
    host::CloseHandle(second);

    host::HANDLE other = host::CreateMutex(u"Other");
    EXPECT_EQ(host::GetLastError(), host::ERROR_SUCCESS) << "names are separate";
    host::CloseHandle(other);

    host::CloseHandle(first);
    host::HANDLE again = host::CreateMutex(u"NuvoPlayer");
    EXPECT_EQ(host::GetLastError(), host::ERROR_SUCCESS) << "closing the holder frees the name";
    host::CloseHandle(again);

    // An empty name is refused outright: there is no handle, so nothing to close.
    EXPECT_EQ(host::CreateMutex(u""), nullptr);
    EXPECT_EQ(host::GetLastError(), host::ERROR_INVALID_PARAMETER);
}

// A child process holds the name; the parent finds it held until the child has ended.
TEST(CreateMutex, IsHeldAcrossProcesses)
{
    ScratchFolder folder;
    setenv("XDG_RUNTIME_DIR", folder.Path.c_str(), 1);
    // One pipe for each direction: toParent carries the child's result, toChild keeps the child
    // alive until the parent has tried the name.
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        host::HANDLE mutex = host::CreateMutex(u"NuvoPlayer");
        const char held = mutex && host::GetLastError() == host::ERROR_SUCCESS ? 'y' : 'n';
        char go;
        // The write tells the parent that the child has tried the name; the read then blocks, so
        // the mutex stays open meanwhile. A failed pipe ends in status 2, which the parent's check
        // for 0 catches.
        if (write(toParent[1], &held, 1) != 1 || read(toChild[0], &go, 1) != 1)
            _exit(2);
        // Ending here instead of returning keeps the child's copy of folder from being destroyed,
        // which would delete the directory the parent still uses.
        _exit(0);  // the lock goes with the process
    }
    char held = 0;
    // Blocks until the child has reported, so the parent's own CreateMutex cannot run first and
    // take the name.
    ASSERT_EQ(read(toParent[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');

    host::HANDLE mutex = host::CreateMutex(u"NuvoPlayer");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(host::GetLastError(), host::ERROR_ALREADY_EXISTS);
    host::CloseHandle(mutex);

    ASSERT_EQ(write(toChild[1], "x", 1), 1);
    int status = 0;
    // The child must have ended before the name is tried again; otherwise it could still be held.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    mutex = host::CreateMutex(u"NuvoPlayer");
    EXPECT_EQ(host::GetLastError(), host::ERROR_SUCCESS);
    host::CloseHandle(mutex);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        close(fd);
}

TEST(CreateMutex, NameCannotLeaveTheFolder)
{
    ScratchFolder folder;
    setenv("XDG_RUNTIME_DIR", folder.Path.c_str(), 1);
    host::HANDLE mutex = host::CreateMutex(u"../a/b\u00e9");
    ASSERT_NE(mutex, nullptr);
    // Traced through the name: the leading dot becomes %002E, the second dot stays, each slash
    // becomes %002F and é becomes %00E9, so no path separator is left.
    EXPECT_EQ(access((folder.Path + "/%002E.%002Fa%002Fb%00E9.lock").c_str(), F_OK), 0);
    host::CloseHandle(mutex);
}

// Without XDG_RUNTIME_DIR: a folder of the user, mode 0700, in TMPDIR.
TEST(CreateMutex, FallsBackToAPrivateTemporaryFolder)
{
    const EnvRestore runtime("XDG_RUNTIME_DIR");
    const EnvRestore temporary("TMPDIR");
    ScratchFolder tmp;
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", tmp.Path.c_str(), 1);
    // The effective user id is part of the name, so users who share one TMPDIR get different
    // folders.
    const std::string folder = tmp.Path + "/nuvoplayer-" + std::to_string(geteuid());

    host::HANDLE mutex = host::CreateMutex(u"NuvoPlayer");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(host::GetLastError(), host::ERROR_SUCCESS);
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions to compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(access((folder + "/NuvoPlayer.lock").c_str(), F_OK), 0);
    host::CloseHandle(mutex);
}

// Whether another process finds the name held.
bool HeldForAnotherProcess()
{
    // The child's exit status is the answer: 0 for held, 1 for a free name or no handle. A failed
    // fork or a child ended by a signal counts as not held.
    const pid_t child = fork();
    if (child == 0) {
        host::HANDLE mutex = host::CreateMutex(u"NuvoPlayer");
        _exit(mutex && host::GetLastError() == host::ERROR_ALREADY_EXISTS ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// One way for the usual path to be occupied. Make puts something at path, inside the folder tmp;
// NeedsRoot marks a setup that only root can do.
struct TakenCase {
    const char* Name;
    bool NeedsRoot;
    void (*Make)(const std::string& path, const std::string& tmp);
};

// The usual private folder's name taken by something that is not a private folder of ours:
// the lock goes into a folder of its own, which the data folder records for the next starts.
TEST(CreateMutex, UsualFolderTakenByOthersGivesWayToARecordedOne)
{
    const TakenCase cases[] = {
        {"a file", false, [](const std::string& path, const std::string&) {
             std::ofstream(path) << "x";
         }},
        {"a link to a folder", false, [](const std::string& path, const std::string& tmp) {
             // The link's target is a real folder, so a check that follows links would see a
             // directory here.
             ASSERT_EQ(symlink(tmp.c_str(), path.c_str()), 0);
         }},
        {"a folder open to others", false, [](const std::string& path, const std::string&) {
             ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
             // The umask can cut the mode given to mkdir but not the one given to chmod, so this
             // sets exactly 0755.
             ASSERT_EQ(chmod(path.c_str(), 0755), 0);
         }},
        {"a folder of another user", true, [](const std::string& path, const std::string&) {
             ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
             // The mode stays 0700, so the owner is all that is wrong with this folder.
             ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
         }},
    };
    const EnvRestore runtime("XDG_RUNTIME_DIR");
    const EnvRestore temporary("TMPDIR");
    const EnvRestore config("XDG_CONFIG_HOME");
    unsetenv("XDG_RUNTIME_DIR");
    for (const TakenCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.NeedsRoot && geteuid() != 0)
            continue;
        ScratchFolder tmp;
        ScratchFolder home;
        // mkdtemp makes its folder 0700; 01777 opens it to everyone with the sticky bit set, as
        // /tmp usually is.
        ASSERT_EQ(chmod(tmp.Path.c_str(), 01777), 0);
        setenv("TMPDIR", tmp.Path.c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.Path.c_str(), 1);
        const std::string usual = tmp.Path + "/nuvoplayer-" + std::to_string(geteuid());
        c.Make(usual, tmp.Path);
        struct stat before;
        // lstat notes the inode of the link itself, not of its target, for the comparison at the
        // end.
        ASSERT_EQ(lstat(usual.c_str(), &before), 0);

        host::HANDLE mutex = host::CreateMutex(u"NuvoPlayer");
        ASSERT_NE(mutex, nullptr);
        EXPECT_EQ(host::GetLastError(), host::ERROR_SUCCESS);
        const std::string recorded = test_support::FileText(home.Path + "/NuvoPlayer/runtime-folder");
        // rfind from position 0 can match only at the start, so a result of 0 means that the
        // recorded path is the usual one plus a dash and a suffix.
        EXPECT_EQ(recorded.rfind(usual + "-", 0), 0u) << recorded;
        struct stat st;
        ASSERT_EQ(lstat(recorded.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(access((recorded + "/NuvoPlayer.lock").c_str(), F_OK), 0);
        EXPECT_TRUE(HeldForAnotherProcess()) << "the next start finds the same folder";
        struct stat after;
        ASSERT_EQ(lstat(usual.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "what was there is left alone";
        host::CloseHandle(mutex);

        // A recorded folder that went is replaced by a new one.
        ASSERT_EQ(std::system(("rm -rf '" + recorded + "'").c_str()), 0);
        mutex = host::CreateMutex(u"NuvoPlayer");
        ASSERT_NE(mutex, nullptr);
        EXPECT_EQ(host::GetLastError(), host::ERROR_SUCCESS);
        // The record is read anew, because it must now name a different folder and the lock must
        // lie in that one.
        const std::string again = test_support::FileText(home.Path + "/NuvoPlayer/runtime-folder");
        EXPECT_NE(again, recorded);
        EXPECT_EQ(access((again + "/NuvoPlayer.lock").c_str(), F_OK), 0);
        host::CloseHandle(mutex);
    }
}
