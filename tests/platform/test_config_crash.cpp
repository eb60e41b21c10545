// A save of "config.xml" that fails or is cut short by the end of the process leaves the old
// file or the new one, never a part of either.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/platform/config_test_support.h"
#include "tests/support/test_files.h"
#include "host/os/file.h"

namespace config_test {
namespace {

class ConfigCrash : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        // Enough children that the document takes several buffer-sized writes.
        for (int i = 0; i < 80; ++i)
            AddItem(i, u"item text that makes the document longer");
        ASSERT_EQ(ConfigSave(Ctx()), 0);
        oldText = ConfigText();
        Set()->Flag = 1;
        Set()->Volume = 1024;
    }
    void TearDown() override {
        host::FileFaultArm(host::FileFault::None, 0);
        ConfigTest::TearDown();
    }

    // Runs a save in a child process with the fault armed; its wait status.
    int SaveInChild(host::FileFault fault, int step) {
        pid_t child = fork();
        if (child == 0) {
            host::FileFaultArm(fault, step);
            int result = ConfigSave(Ctx());
            _exit(result == 0 ? std::min(host::FileFaultSteps(), 100) : 200);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        return status;
    }
    bool TempLeft() const { return !test_support::TemporaryFilesOf(ConfigPath()).empty(); }

    std::string oldText;
};

TEST_F(ConfigCrash, AKillAtAnyStepLeavesAWholeFile) {
    int status = SaveInChild(host::FileFault::Kill, 1 << 30);
    ASSERT_TRUE(WIFEXITED(status));
    const int steps = WEXITSTATUS(status);
    ASSERT_GE(steps, 5);   // open, at least two writes, sync, rename
    ASSERT_LT(steps, 100);
    const std::string newText = ConfigText();
    ASSERT_NE(newText, oldText);
    ASSERT_TRUE(XmlWellFormed(ConfigPath()));

    // Back to the old file, then a kill before each step.
    WriteConfig(oldText);
    for (int step = 1; step <= steps; ++step) {
        SCOPED_TRACE(step);
        status = SaveInChild(host::FileFault::Kill, step);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        const std::string text = ConfigText();
        EXPECT_TRUE(text == oldText || text == newText);
        EXPECT_TRUE(XmlWellFormed(ConfigPath()));
    }
    // A temporary file left by a killed save is replaced by the next one.
    EXPECT_EQ(ConfigSave(Ctx()), 0);
    EXPECT_EQ(ConfigText(), newText);
    EXPECT_FALSE(TempLeft());
}

TEST_F(ConfigCrash, AFailedWriteKeepsTheOldFile) {
    const host::FileFault faults[] = {host::FileFault::FailWrite, host::FileFault::ShortWrite,
                                      host::FileFault::DiskFull};
    for (host::FileFault fault : faults) {
        int failures = 0;
        for (int write = 1; write < 100; ++write) {
            SCOPED_TRACE(testing::Message() << "fault " << int(fault) << " write " << write);
            host::FileFaultArm(fault, write);
            int result = ConfigSave(Ctx());
            host::FileFaultArm(host::FileFault::None, 0);
            EXPECT_FALSE(TempLeft());
            if (result == 0)
                break;   // the armed write came after the last one
            ++failures;
            EXPECT_EQ(ConfigText(), oldText);
        }
        EXPECT_GE(failures, 2);
        EXPECT_NE(ConfigText(), oldText);
        WriteConfig(oldText);
    }
}

}  // namespace
}  // namespace config_test
