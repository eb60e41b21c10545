// A save of "config.xml" leaves the registry lock before it touches the disk: at every step
// of the file's writing, another thread can take the lock.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/platform/config_test_support.h"
#include "host/os/file.h"
#include "runtime/sync.h"

namespace config_test {
namespace {

// How long a step waits for the other thread to take the lock. A free lock is taken at once;
// the wait runs out only when the save holds it.
constexpr uint32_t kLockWaitMs = 5000;

struct LockProbe {
    Lock Registry = nullptr;
    Semaphore Taken = nullptr;
    int Steps = 0;
    int Free = 0;
    std::vector<std::thread> Takers;
};

// Runs on the saving thread before each file step.
void TakeTheLockElsewhere(void* arg) {
    auto* probe = static_cast<LockProbe*>(arg);
    ++probe->Steps;
    probe->Takers.emplace_back([probe] {
        LockEnter(probe->Registry);
        LockLeave(probe->Registry);
        SemaphoreRelease(probe->Taken, 1);
    });
    if (SemaphoreWait(probe->Taken, kLockWaitMs))
        ++probe->Free;
}

using ConfigSaveLock = ConfigTest;

TEST_F(ConfigSaveLock, AnotherThreadTakesTheRegistryLockWhileTheFileIsWritten) {
    // Enough children that the document takes several writes.
    for (int i = 0; i < 80; ++i)
        AddItem(i, u"item text that makes the document longer");
    LockProbe probe;
    probe.Registry = Ctx()->RegistryLock;
    probe.Taken = SemaphoreCreate(0);
    ASSERT_NE(probe.Taken, nullptr);

    host::FileStepWatch(TakeTheLockElsewhere, &probe);
    const int result = ConfigSave(Ctx());
    host::FileStepWatch(nullptr, nullptr);
    for (std::thread& taker : probe.Takers)
        taker.join();
    SemaphoreDestroy(probe.Taken);

    EXPECT_EQ(result, 0);
    EXPECT_GE(probe.Steps, 5);   // open, at least two writes, sync, rename
    EXPECT_EQ(probe.Free, probe.Steps);
    EXPECT_TRUE(XmlWellFormed(ConfigPath()));
}

}  // namespace
}  // namespace config_test
