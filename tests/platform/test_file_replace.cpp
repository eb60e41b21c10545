// Replacing a file whole while another process replaces it too, as two instances of the
// program save one data folder's files: no file left is a mix of the two, each save's answer
// is true, and no temporary file is left behind, also after a save that was killed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "host/os/file.h"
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
    EXPECT_FALSE(LeftBeside("kept.db").empty());
    EXPECT_EQ(Replace("kept.db", "new"), 0);
    EXPECT_EQ(test_support::FileText(Path("kept.db")), "new");
    EXPECT_EQ(LeftBeside("kept.db"), std::vector<std::string>{});
}

}  // namespace
