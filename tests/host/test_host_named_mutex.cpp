#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/sync.h"

namespace {

// A fresh folder for one test, removed with its files at the end.
struct TempFolder {
    TempFolder()
    {
        char pattern[] = "/tmp/nuvo-mutex-XXXXXX";
        Path = mkdtemp(pattern);
    }
    ~TempFolder() { std::system(("rm -rf '" + Path + "'").c_str()); }
    std::string Path;
};

// Puts an environment variable back as it was, so that the next tests of the binary do not
// look into a removed folder.
struct EnvRestore {
    explicit EnvRestore(const char* name) : Name(name)
    {
        const char* value = getenv(name);
        Had = value != nullptr;
        Value = value ? value : "";
    }
    ~EnvRestore()
    {
        if (Had)
            setenv(Name, Value.c_str(), 1);
        else
            unsetenv(Name);
    }
    const char* Name;
    bool Had;
    std::string Value;
};

}  // namespace

TEST(CreateMutex, SecondHandleOfTheProcessFindsItHeld)
{
    TempFolder folder;
    setenv("XDG_RUNTIME_DIR", folder.Path.c_str(), 1);
    host::HANDLE first = host::CreateMutex(u"NuvoPlayer");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(host::GetLastError(), host::ERROR_SUCCESS);
    EXPECT_EQ(access((folder.Path + "/NuvoPlayer.lock").c_str(), F_OK), 0);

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

    EXPECT_EQ(host::CreateMutex(u""), nullptr);
    EXPECT_EQ(host::GetLastError(), host::ERROR_INVALID_PARAMETER);
}

// A child process holds the name; the parent finds it held until the child has ended.
TEST(CreateMutex, IsHeldAcrossProcesses)
{
    TempFolder folder;
    setenv("XDG_RUNTIME_DIR", folder.Path.c_str(), 1);
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        host::HANDLE mutex = host::CreateMutex(u"NuvoPlayer");
        const char held = mutex && host::GetLastError() == host::ERROR_SUCCESS ? 'y' : 'n';
        char go;
        if (write(toParent[1], &held, 1) != 1 || read(toChild[0], &go, 1) != 1)
            _exit(2);
        _exit(0);  // the lock goes with the process
    }
    char held = 0;
    ASSERT_EQ(read(toParent[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');

    host::HANDLE mutex = host::CreateMutex(u"NuvoPlayer");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(host::GetLastError(), host::ERROR_ALREADY_EXISTS);
    host::CloseHandle(mutex);

    ASSERT_EQ(write(toChild[1], "x", 1), 1);
    int status = 0;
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
    TempFolder folder;
    setenv("XDG_RUNTIME_DIR", folder.Path.c_str(), 1);
    host::HANDLE mutex = host::CreateMutex(u"../a/b\u00e9");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(access((folder.Path + "/%002E.%002Fa%002Fb%00E9.lock").c_str(), F_OK), 0);
    host::CloseHandle(mutex);
}

// Without XDG_RUNTIME_DIR: a folder of the user, mode 0700, in TMPDIR; a folder that
// others may enter is refused.
TEST(CreateMutex, FallsBackToAPrivateTemporaryFolder)
{
    const EnvRestore runtime("XDG_RUNTIME_DIR");
    const EnvRestore temporary("TMPDIR");
    TempFolder tmp;
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", tmp.Path.c_str(), 1);
    const std::string folder = tmp.Path + "/nuvoplayer-" + std::to_string(geteuid());

    host::HANDLE mutex = host::CreateMutex(u"NuvoPlayer");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(host::GetLastError(), host::ERROR_SUCCESS);
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(access((folder + "/NuvoPlayer.lock").c_str(), F_OK), 0);
    host::CloseHandle(mutex);

    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(host::CreateMutex(u"NuvoPlayer"), nullptr);
    EXPECT_EQ(host::GetLastError(), host::ERROR_ACCESS_DENIED);

    ASSERT_EQ(unlink((folder + "/NuvoPlayer.lock").c_str()), 0);
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    ASSERT_EQ(symlink(tmp.Path.c_str(), folder.c_str()), 0);
    EXPECT_EQ(host::CreateMutex(u"NuvoPlayer"), nullptr) << "a link in its place is refused";
}
