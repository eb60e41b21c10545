// Programs started through CreateProcessW and ShellExecuteExW: a recording script writes its
// process id, working folder, path and arguments to a file, so each row shows exactly the
// argv the program received. The script runs natively wherever the test does (also from the
// emulated ARM build), being started by the system through its "#!" line.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/device/shell_execute.h"
#include "host/os/file.h"
#include "host/os/handle.h"
#include "host/os/library.h"
#include "host/os/process.h"
#include "tests/host/env_restore.h"
#include "tests/host/file_fixture.h"

namespace host {
namespace {

using namespace std::chrono_literals;

// In milliseconds: 20 seconds, a limit for a hung program rather than an expected delay.
constexpr DWORD kWaitMs = 20000;

// What the recorder saw: its pid, working folder, path ($0) and arguments.
struct ArgvRecord {
    bool Complete = false;
    pid_t Pid = 0;
    std::string Folder;
    std::string Program;
    std::vector<std::string> Arguments;
};

// Fixture that puts a recording script in a temporary folder and starts it through the host calls.
// The script finds its output file through an environment variable, and TakeRecord reads that file
// and deletes it. There is one output file, so runs have to follow each other: start, take the
// record, then start again.
class Programs : public TempFolder {
protected:
    void SetUp() override
    {
        // Has to come first, as the paths below are built on Root.
        TempFolder::SetUp();
        // A folder whose name a shell would take apart, and a program name with a blank.
        Folder = Root + "/bin; $(touch pwned) &'q'";
        std::filesystem::create_directories(Folder);
        Recorder = Folder + "/argv recorder";
        // Fields end in NUL, a byte that no argument can contain, so blanks, line breaks and empty
        // arguments survive. The record is written under a .part name and then renamed, so a
        // reader polling for the final name never meets a half-written file.
        MakeScript(Recorder,
                   "out=\"$NUVO_ARGV_FILE\"\n"
                   "{ printf '%s\\0' \"$$\" \"$(pwd)\" \"$0\"\n"
                   "  for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$out.part\"\n"
                   "mv \"$out.part\" \"$out\"\n");
        // Set in the test's own environment, which the started program inherits.
        setenv("NUVO_ARGV_FILE", (Root + "/argv").c_str(), 1);
    }

    void MakeScript(const std::string& path, const std::string& body)
    {
        // Write takes a path relative to Root, so Root and the slash after it are cut off. The
        // path must therefore lie under Root.
        Write(path.substr(Root.size() + 1), "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0755);
    }

    // No file of this name exists: the script is on disk without the .exe, and the host has to
    // drop the ending to find it.
    std::u16string RecorderExe() const { return Utf8ToUtf16(Recorder + ".exe"); }

    // Takes the record once it is there (the handle's end, or up to 20 s without one).
    ArgvRecord TakeRecord(HANDLE process = nullptr)
    {
        ArgvRecord record;
        // A handle passed in is used up here: it is waited on and closed, so the caller must not
        // use it again.
        if (process) {
            EXPECT_EQ(WaitForSingleObject(process, kWaitMs), WAIT_OBJECT_0);
            CloseHandle(process);
        }
        const std::string file = Root + "/argv";
        // 2000 rounds of 10 ms make the 20 seconds. After a wait on the handle the file is
        // normally there at once.
        for (int i = 0; i < 2000 && !std::filesystem::exists(file); ++i)
            std::this_thread::sleep_for(10ms);
        const std::string bytes = Read("argv");
        // Removed so that the next run cannot be mistaken for this one by reading an old record.
        std::filesystem::remove(file);
        std::vector<std::string> fields;
        size_t start = 0;
        // Cuts at each NUL, which ends a field rather than separating two. "7\0/t\0/p\0\0" gives
        // "7", "/t", "/p" and one empty argument; bytes after the last NUL would be dropped.
        for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
            fields.push_back(bytes.substr(start, end - start));
        if (fields.size() < 3)
            return record;
        record.Complete = true;
        record.Pid = pid_t(std::stol(fields[0]));
        record.Folder = fields[1];
        record.Program = fields[2];
        record.Arguments.assign(fields.begin() + 3, fields.end());
        return record;
    }

    // Starts the recorder with parameters both ways and returns both records.
    std::vector<ArgvRecord> RunBothWays(const char16_t* parameters)
    {
        std::vector<ArgvRecord> records;
        PROCESS_INFORMATION info{};
        const std::u16string exe = RecorderExe();
        EXPECT_TRUE(CreateProcessW(exe.c_str(), parameters, nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, nullptr, &info));
        // The thread handle is separate from the process handle and needs its own close;
        // TakeRecord closes the other.
        CloseHandle(info.hThread);
        // Taken before the second start, because both runs write the same file.
        records.push_back(TakeRecord(info.hProcess));
        // The script reports its own pid, so equality shows that the returned id belongs to the
        // program itself and not to some process in between.
        EXPECT_EQ(records.back().Pid, pid_t(info.dwProcessId));

        SHELLEXECUTEINFOW shell{};
        shell.cbSize = sizeof(shell);
        // SEE_MASK_NOCLOSEPROCESS is what makes the call hand back a process handle, which the
        // caller must then close.
        shell.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
        shell.lpVerb = u"open";
        shell.lpFile = exe.c_str();
        shell.lpParameters = parameters;
        shell.nShow = 5;
        EXPECT_TRUE(ShellExecuteExW(&shell));
        EXPECT_NE(shell.hProcess, nullptr);
        records.push_back(TakeRecord(shell.hProcess));
        return records;
    }

    std::string Folder;
    std::string Recorder;
    EnvRestore ArgvFile{"NUVO_ARGV_FILE"};
};

TEST_F(Programs, ArgumentsArriveAsTheTokenRulesSplitThem)
{
    // If a shell ever read the folder name or the arguments, its touch command would create a file
    // called pwned. The test looks for one in both Root and the program's folder.
    const std::string marker = Root + "/pwned";
    struct Case {
        const char16_t* Parameters;
        std::vector<std::string> Arguments;
    };
    // Blanks and tabs split, and runs of them count once. Quotes group text and vanish, may open
    // in the middle of a token, and a pair with nothing inside still yields an empty argument. A
    // backslash is an ordinary character even before a quote: \"Storage Card"\x.mp3 becomes
    // \Storage Card\x.mp3. A quote left open runs to the end of the line.
    const Case cases[] = {
        {nullptr, {}},
        {u"", {}},
        {u"  --install  ", {"--install"}},
        {u"a  b\tc", {"a", "b", "c"}},
        {u"\"a b\" c", {"a b", "c"}},
        {u"\"\\Storage Card\\My Music\\a.mp3\"", {"\\Storage Card\\My Music\\a.mp3"}},
        {u"\\\"Storage Card\"\\x.mp3", {"\\Storage Card\\x.mp3"}},
        {u"\"\" x \"\"", {"", "x", ""}},
        {u"a;b ; c", {"a;b", ";", "c"}},
        {u"\"; touch pwned\" \"$(touch pwned)\" `touch` pwned|x >out *",
         {"; touch pwned", "$(touch pwned)", "`touch`", "pwned|x", ">out", "*"}},
        {u"a \"open end", {"a", "open end"}},
        {u"caf\u00e9 \u266b", {"caf\u00e9", "\u266b"}},
    };
    for (const Case& c : cases) {
        const std::string name = c.Parameters ? Utf16ToUtf8(c.Parameters) : "(null)";
        // Both ways of starting must give the same arguments, so one expectation serves both
        // records.
        for (const ArgvRecord& record : RunBothWays(c.Parameters)) {
            ASSERT_TRUE(record.Complete) << name;
            // "X.exe" started the file "X", path and all, as one argument.
            EXPECT_EQ(record.Program, Recorder) << name;
            EXPECT_EQ(record.Arguments, c.Arguments) << name;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_FALSE(std::filesystem::exists(Folder + "/pwned"));
}

TEST_F(Programs, WithoutAnApplicationNameTheFirstTokenIsTheProgram)
{
    // The path contains blanks, so it is quoted to stay one token. That token names the program
    // and must not show up among the arguments.
    const std::u16string line = u"\"" + RecorderExe() + u"\" one \"two three\"";
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.c_str(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, nullptr, &info));
    CloseHandle(info.hThread);
    const ArgvRecord record = TakeRecord(info.hProcess);
    EXPECT_EQ(record.Program, Recorder);
    EXPECT_EQ(record.Arguments, (std::vector<std::string>{"one", "two three"}));
}

TEST_F(Programs, StartInTheFolderAskedAndWithBackslashesInTheName)
{
    std::u16string exe = RecorderExe();
    // Both the program and the folder are given with backslashes, which the host must turn into
    // slashes before the system sees them.
    std::replace(exe.begin(), exe.end(), u'/', u'\\');
    std::u16string folder = Utf8ToUtf16(Folder);
    std::replace(folder.begin(), folder.end(), u'/', u'\\');
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(exe.c_str(), u"x", nullptr, nullptr, FALSE, 0, nullptr,
                               folder.c_str(), nullptr, &info));
    CloseHandle(info.hThread);
    ArgvRecord record = TakeRecord(info.hProcess);
    // Compared in canonical form, since the temporary folder may be reached through a symbolic
    // link and pwd may then spell it differently.
    EXPECT_EQ(std::filesystem::canonical(record.Folder), std::filesystem::canonical(Folder));

    SHELLEXECUTEINFOW shell{};
    shell.cbSize = sizeof(shell);
    shell.fMask = SEE_MASK_NOCLOSEPROCESS;
    // The verb stays null here and the start still has to work, as with "open".
    shell.lpFile = exe.c_str();
    shell.lpDirectory = folder.c_str();
    ASSERT_TRUE(ShellExecuteExW(&shell));
    record = TakeRecord(shell.hProcess);
    EXPECT_EQ(std::filesystem::canonical(record.Folder), std::filesystem::canonical(Folder));
    EXPECT_TRUE(record.Arguments.empty());
}

// The caller goes on while the program runs; once it has ended nothing is left of it, also
// when nobody holds its handle.
TEST_F(Programs, AreNotWaitedForAndLeaveNoZombie)
{
    const std::string sleeper = Folder + "/sleeper";
    // With exec the sleep takes over the shell's process, so the signal sent below reaches the
    // sleep itself. Without it, ending the shell could leave the sleep running for a minute.
    MakeScript(sleeper, "exec sleep 60\n");
    const std::u16string exe = Utf8ToUtf16(sleeper + ".EXE");
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(exe.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               nullptr, &info));
    // A timeout of 0 only asks for the state: WAIT_TIMEOUT means still running. The thread handle
    // must follow the process, unsignalled now and signalled after its end.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_TIMEOUT);
    ASSERT_EQ(kill(pid_t(info.dwProcessId), SIGTERM), 0);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, kWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_OBJECT_0);
    errno = 0;
    // Signal 0 sends nothing and only tests whether the pid exists. An ended but uncollected
    // process would still count as existing, so ESRCH proves that it was collected. This is
    // checked while both handles are still open.
    EXPECT_EQ(kill(pid_t(info.dwProcessId), 0), -1);
    EXPECT_EQ(errno, ESRCH);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);

    // No handle asked: the recorder's pid still disappears once it has ended.
    SHELLEXECUTEINFOW shell{};
    shell.cbSize = sizeof(shell);
    const std::u16string recorder = RecorderExe();
    shell.lpFile = recorder.c_str();
    ASSERT_TRUE(ShellExecuteExW(&shell));
    EXPECT_EQ(shell.hProcess, nullptr);
    const ArgvRecord record = TakeRecord();
    ASSERT_TRUE(record.Complete);
    bool gone = false;
    // Polled, because without a handle nothing announces the end, and the record can appear
    // shortly before the script has exited.
    for (int i = 0; i < 2000 && !gone; ++i) {
        gone = kill(record.Pid, 0) == -1 && errno == ESRCH;
        if (!gone)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "the ended program was not collected";
}

TEST_F(Programs, RefuseWhatCannotStart)
{
    // Written without the chmod that MakeScript does, so the file exists but may not be executed.
    Write("bin; $(touch pwned) &'q'/plain", "not a program");
    const std::u16string missing = Utf8ToUtf16(Folder + "/missing.exe");
    const std::u16string plain = Utf8ToUtf16(Folder + "/plain.exe");
    // Dropping .exe from this name leaves the path of the folder itself, which exists but is no
    // program.
    const std::u16string folderExe = Utf8ToUtf16(Root + "/bin; $(touch pwned) &'q'.exe");
    const std::u16string exe = RecorderExe();
    const std::u16string nowhere = Utf8ToUtf16(Root + "/nowhere");
    struct Case {
        const char* Name;
        const char16_t* Application;
        const char16_t* CommandLine;
        DWORD Flags;
        const char16_t* Directory;
        DWORD Error;
    };
    // A missing program and a missing working folder give different errors, so a caller can tell
    // which path was wrong. The application name may be null only if the command line supplies a
    // usable first token: null, blanks and "" are all refused.
    const Case cases[] = {
        {"missing program", missing.c_str(), nullptr, 0, nullptr, ERROR_FILE_NOT_FOUND},
        {"not executable", plain.c_str(), nullptr, 0, nullptr, ERROR_ACCESS_DENIED},
        {"a folder", folderExe.c_str(), nullptr, 0, nullptr, ERROR_ACCESS_DENIED},
        {"no name", nullptr, nullptr, 0, nullptr, ERROR_INVALID_PARAMETER},
        {"blank command line", nullptr, u"  ", 0, nullptr, ERROR_INVALID_PARAMETER},
        {"empty first token", nullptr, u"\"\" x", 0, nullptr, ERROR_INVALID_PARAMETER},
        {"creation flags", exe.c_str(), nullptr, 0x4, nullptr, ERROR_INVALID_PARAMETER},
        {"missing folder", exe.c_str(), nullptr, 0, nowhere.c_str(), ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        PROCESS_INFORMATION info{};
        // Cleared so that an error left by the previous row cannot satisfy this one.
        SetLastError(0);
        EXPECT_FALSE(CreateProcessW(c.Application, c.CommandLine, nullptr, nullptr, FALSE, c.Flags,
                                    nullptr, c.Directory, nullptr, &info)) << c.Name;
        EXPECT_EQ(GetLastError(), c.Error) << c.Name;
        EXPECT_EQ(info.hProcess, nullptr) << c.Name;
    }
    // A non-null environment is refused whatever it points to, so the address of an int is enough.
    // The next call does the same for the inherit-handles argument.
    int environment = 0;
    EXPECT_FALSE(CreateProcessW(exe.c_str(), nullptr, nullptr, nullptr, FALSE, 0, &environment,
                                nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(CreateProcessW(exe.c_str(), nullptr, nullptr, nullptr, TRUE, 0, nullptr,
                                nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    SHELLEXECUTEINFOW shell{};
    shell.cbSize = sizeof(shell);
    shell.fMask = SEE_MASK_NOCLOSEPROCESS;
    shell.lpFile = missing.c_str();
    EXPECT_FALSE(ShellExecuteExW(&shell));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(shell.hProcess, nullptr);
    // The same structure now names a program that can start, so the unsupported verb is the one
    // reason left for failing.
    shell.lpFile = exe.c_str();
    shell.lpVerb = u"print";
    EXPECT_FALSE(ShellExecuteExW(&shell));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // The recorder was named in several refused calls; its record would show that one of them had
    // started it after all.
    EXPECT_FALSE(std::filesystem::exists(Root + "/argv"));
}

}  // namespace
}  // namespace host
