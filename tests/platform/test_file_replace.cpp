// Replacing a file whole while another process replaces it too, as two instances of the
// program save one data folder's files: no file left is a mix of the two, each save's answer
// is true, and no temporary file is left behind, also after a save that was killed. What a
// save takes away beside its file is only what dead processes' saves left.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "host/os/file.h"
#include "platform/buffered_stream.h"
#include "platform/file_replace.h"
#include "stream_test_support.h"
#include "tests/host/config_home_fixture.h"
#include "tests/support/test_files.h"
#include "tests/support/two_writers.h"

namespace {

struct FileReplaceTest : StreamTest {
    void SetUp() override {
        StreamTest::SetUp();
        ASSERT_TRUE(home.Make("replace", ""));
    }
    void TearDown() override {
        host::FileFaultArm(host::FileFault::None, 0);
        home.Restore();
        StreamTest::TearDown();
    }
    // Writes the bytes in small pieces, so that the writes of two processes interleave.
    static int WriteSlowly(Node* stream, void* arg) {
        const std::string& bytes = *static_cast<const std::string*>(arg);
        constexpr size_t kPiece = 1024;
        for (size_t at = 0; at < bytes.size(); at += kPiece) {
            if (const int r = StreamWrite(stream, bytes.data() + at, std::min(kPiece, bytes.size() - at), nullptr))
                return r;
            if (at % (64 * kPiece) == 0)
                usleep(200);
        }
        return 0;
    }
    int Replace(const std::string& name, const std::string& bytes) {
        return FileReplace(node.Ctx, WPath(name).c_str(), WriteSlowly, nullptr, const_cast<std::string*>(&bytes));
    }
    // The names in the folder beside the file's own that begin with it.
    std::vector<std::string> LeftBeside(const std::string& name) const {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string other = entry.path().filename().string();
            if (other != name && other.rfind(name, 0) == 0)
                left.push_back(other);
        }
        return left;
    }
    host::TempConfigHome home;
};

TEST_F(FileReplaceTest, TwoWritersAtOnceNeverMixTheirBytes) {
    const std::string a(300000, 'a'), b(200000, 'b');
    WriteFile("shared.db", a);
    test_support::ExpectTwoWritersNeverMix([&](int k) { Replace("shared.db", k ? b : a); },
                                           [&] { return test_support::FileText(Path("shared.db")); }, a, b);
    const std::string last = test_support::FileText(Path("shared.db"));
    EXPECT_TRUE(last == a || last == b);
    EXPECT_EQ(LeftBeside("shared.db"), std::vector<std::string>{});
}

// A save killed between its steps leaves its temporary file; the next save takes it away.
TEST_F(FileReplaceTest, ATemporaryFileAKilledSaveLeftIsTakenAwayByTheNext) {
    WriteFile("kept.db", "old");
    const pid_t pid = fork();
    if (pid == 0) {
        host::FileFaultArm(host::FileFault::Kill, 3);   // open, the first write, then the kill
        Replace("kept.db", std::string(100000, 'n'));
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(test_support::FileText(Path("kept.db")), "old");
    // Its name is the process's and the save's.
    const std::vector<std::string> left = LeftBeside("kept.db");
    ASSERT_EQ(left.size(), 1u);
    const std::string mark = "kept.db.tmp-" + std::to_string(pid) + "-";
    EXPECT_EQ(left[0].rfind(mark, 0), 0u) << left[0];
    EXPECT_GT(left[0].size(), mark.size()) << left[0];
    EXPECT_EQ(Replace("kept.db", "new"), 0);
    EXPECT_EQ(test_support::FileText(Path("kept.db")), "new");
    EXPECT_EQ(LeftBeside("kept.db"), std::vector<std::string>{});
}

// A child process that ended and was collected: its id names no process now.
pid_t DeadProcessId() {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

// Waits (the bound only ends a hang) for a byte on the pipe; false when none came.
bool AwaitByte(int fd) {
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    return poll(&p, 1, 60000) == 1 && read(fd, &byte, 1) == 1;
}

// Names beside the file that begin as its temporary files do: only those of the file itself
// with a dead process's id and a save's number go at the next save.
TEST_F(FileReplaceTest, ASaveTakesAwayOnlyTheTemporaryFilesOfDeadProcesses) {
    const pid_t dead = DeadProcessId();
    ASSERT_GT(dead, 0);
    ASSERT_EQ(kill(dead, 0), -1);
    ASSERT_EQ(errno, ESRCH);
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    const pid_t live = fork();
    if (live == 0) {
        close(hold[1]);
        char byte = 0;
        _exit(read(hold[0], &byte, 1) < 0 ? 1 : 0);   // lives until the pipe is closed
    }
    close(hold[0]);
    const std::string d = std::to_string(dead), l = std::to_string(live);
    struct Case {
        std::string name;
        bool goes;
    };
    const Case cases[] = {
        {"kept.db.tmp-" + d + "-1", true},
        {"kept.db.tmp-" + d + "-27", true},
        {"kept.db.tmp-", true},                        // what earlier builds named every save's
        {"kept.db.tmp-" + l + "-1", false},            // a live process's save
        {"kept.db.tmp-notes", false},                  // a name the saves never write
        {"kept.db.tmp-" + d, false},
        {"kept.db.tmp-" + d + "-", false},
        {"kept.db.tmp-" + d + "-1.bak", false},
        {"kept.db.tmp-" + d + "-x1", false},
        {"kept.db.tmp-0" + d + "-1", false},
        {"kept.db.tmp-0-1", false},                    // no process has the id 0
        {"kept.db.tmp-99999999999999999999-1", false},
        {"kept.db.tmp--" + d + "-1", false},
        {"other.db.tmp-" + d + "-1", false},           // another file's
    };
    WriteFile("kept.db", "old");
    for (const Case& c : cases)
        WriteFile(c.name, "left");
    EXPECT_EQ(Replace("kept.db", "new"), 0);
    close(hold[1]);
    int status = 0;
    ASSERT_EQ(waitpid(live, &status, 0), live);
    EXPECT_EQ(test_support::FileText(Path("kept.db")), "new");
    for (const Case& c : cases)
        EXPECT_EQ(std::filesystem::exists(Path(c.name)), !c.goes) << c.name;
}

// Two instances with data folders of their own (so two save locks) save one playlist: the
// one that saves while the other is writing leaves the other's temporary file be, and both
// saves end in place.
TEST_F(FileReplaceTest, ASaveUnderAnotherDataFolderKeepsItsTemporaryFile) {
    WriteFile("shared.m3u", "old");
    const std::string theirs(300000, 't');
    int wrote[2], go[2];
    ASSERT_EQ(pipe(wrote), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t other = fork();
    if (other == 0) {
        setenv("XDG_CONFIG_HOME", (dir + "/other-home").c_str(), 1);
        struct Pause {
            const std::string* bytes;
            int wrote, go;
        } pause{&theirs, wrote[1], go[0]};
        // Writes half, tells the parent, waits for its word, writes the rest.
        auto write = [](Node* stream, void* arg) -> int {
            const Pause& p = *static_cast<const Pause*>(arg);
            const size_t half = p.bytes->size() / 2;
            if (const int r = StreamWrite(stream, p.bytes->data(), half, nullptr))
                return r;
            if (BufStreamFlush(stream) != 0 || ::write(p.wrote, "w", 1) != 1 || !AwaitByte(p.go))
                return ERR_WRITE;
            return StreamWrite(stream, p.bytes->data() + half, p.bytes->size() - half, nullptr);
        };
        _exit(FileReplace(node.Ctx, WPath("shared.m3u").c_str(), write, nullptr, &pause) == 0 ? 0 : 1);
    }
    ASSERT_TRUE(AwaitByte(wrote[0])) << "the other save never began writing";
    EXPECT_EQ(LeftBeside("shared.m3u").size(), 1u);
    EXPECT_EQ(Replace("shared.m3u", "mine"), 0);
    EXPECT_EQ(test_support::FileText(Path("shared.m3u")), "mine");
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other save failed";
    EXPECT_TRUE(test_support::FileText(Path("shared.m3u")) == theirs) << "the file is not the other save's";
    EXPECT_EQ(LeftBeside("shared.m3u"), std::vector<std::string>{});
    for (const int fd : {wrote[0], wrote[1], go[0], go[1]})
        close(fd);
}

}  // namespace
