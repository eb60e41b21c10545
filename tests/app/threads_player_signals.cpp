// The end of the real program under the signals users and their tools send: two or three
// SIGTERMs and SIGINTs close together (timeout(1) sends one to the program and one to its
// group, a session's end and an impatient Ctrl+C do the same), and one in the first moments of
// a start, before the window exists. Each run ends cleanly: exit code 0, the settings and the
// library saved, the marker gone. An end that a thread keeps from finishing is ended by its
// watchdog: after its saves as cleanly as it can be, before them as a run that did not end.
#include <sched.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/player_process_fixture.h"

namespace {

using app_test::PlayerProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kSignalMedia = PLAYER_FIXTURES "/t44s16.wav";

class PlayerSignals : public PlayerProcess {
protected:
    // The ARM build starts the ARM program through the emulator, which hands it the signals
    // sent to it.
    void SetUp() override {
        Emulated = true;
        PlayerProcess::SetUp();
    }

    std::string Data() const { return Config + "/NuvoPlayer"; }

    // A fresh start: no settings, no marker, no sockets of an earlier run.
    void Fresh() {
        std::error_code ignored;
        fs::remove_all(Data(), ignored);
        for (const auto& entry : fs::directory_iterator(Runtime, ignored))
            fs::remove_all(entry.path(), ignored);
    }

    // The run ended as a clean end ends it.
    void ExpectCleanEndOf(pid_t pid) {
        EXPECT_EQ(WaitExit(pid, 60s), 0);
        EXPECT_TRUE(fs::exists(Data() + "/config.xml"));
        EXPECT_TRUE(fs::exists(Data() + "/library.db"));
        EXPECT_FALSE(fs::exists(Data() + "/player.lock"));
    }
};

struct Burst {
    const char* What;
    std::vector<int> Signals;
    std::chrono::milliseconds Gap;
};

TEST_F(PlayerSignals, SignalsCloseTogetherEndTheRunCleanly) {
    const Burst bursts[] = {
        {"two SIGTERMs at once", {SIGTERM, SIGTERM}, 0ms},
        {"two SIGTERMs 10 ms apart", {SIGTERM, SIGTERM}, 10ms},
        {"two SIGTERMs 40 ms apart", {SIGTERM, SIGTERM}, 40ms},
        {"three SIGTERMs at once", {SIGTERM, SIGTERM, SIGTERM}, 0ms},
        {"three signals 20 ms apart", {SIGTERM, SIGINT, SIGTERM}, 20ms},
        {"two SIGINTs 5 ms apart", {SIGINT, SIGINT}, 5ms},
    };
    Environment = {{"NUVO_AUDIO", "null"}};
    for (int round = 0; round < 4; ++round) {
        for (const Burst& burst : bursts) {
            SCOPED_TRACE(testing::Message() << burst.What << ", round " << round);
            Fresh();
            // A background job's SIGINT is ignored from its start; the program's own is not.
            const pid_t pid = Spawn({kSignalMedia}, {}, [] { signal(SIGINT, SIG_DFL); });
            ASSERT_TRUE(WaitForWindow(60s));
            for (size_t i = 0; i < burst.Signals.size(); ++i) {
                if (i)
                    std::this_thread::sleep_for(burst.Gap);   // the burst's own timing
                kill(pid, burst.Signals[i]);
            }
            ExpectCleanEndOf(pid);
        }
    }
}

// The signal comes right after the start made its marker, before the window exists: the start
// ends as cleanly as a run does.
TEST_F(PlayerSignals, ASignalBeforeTheWindowExistsEndsTheStartCleanly) {
    Environment = {{"NUVO_AUDIO", "null"}};
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        Fresh();
        const pid_t pid = Spawn({kSignalMedia});
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!fs::exists(Data() + "/player.lock") && std::chrono::steady_clock::now() < end)
            sched_yield();
        ASSERT_TRUE(fs::exists(Data() + "/player.lock"));
        kill(pid, SIGTERM);
        kill(pid, SIGTERM);
        ExpectCleanEndOf(pid);
    }
}

struct StuckEnd {
    const char* Fault;
    int ExitCode;
    bool Saved;
    const char* Told;
    bool HangsBeforeTheEnd;
};

// A thread keeps the end from finishing: after the saves (the end's last step hangs), the
// watchdog removes the marker and ends the run with 0; before them (the player's processing
// thread never stops, so nothing after it is saved), it ends the run with 1 and leaves the
// marker for the next start.
TEST_F(PlayerSignals, AnEndThatDoesNotFinishIsEndedByItsWatchdog) {
    const StuckEnd cases[] = {
        {"end:hang", 0, true, "ended after saving", false},
        {"process:hang", 1, false, "ended without saving", true},
    };
    for (const StuckEnd& c : cases) {
        SCOPED_TRACE(c.Fault);
        Fresh();
        Environment = {{"NUVO_AUDIO", "null"}, {"NUVO_TEST_FAULT", c.Fault}};
        ErrorFile = Config + "/stderr.txt";
        const pid_t pid = Spawn({});
        ASSERT_TRUE(WaitForWindow(60s));
        if (c.HangsBeforeTheEnd) {
            // The thread stops at its first step; the end comes once it has stopped there.
            ASSERT_TRUE(WaitUntil(
                [&] { return ErrorText().find("a thread hangs at") != std::string::npos; }, 60s))
                << ErrorText();
        }
        kill(pid, SIGTERM);
        // Bounded against a hang only: the watchdog's own time is 15 s.
        EXPECT_EQ(WaitExit(pid, 120s), c.ExitCode);
        EXPECT_EQ(fs::exists(Data() + "/config.xml"), c.Saved);
        EXPECT_EQ(fs::exists(Data() + "/player.lock"), !c.Saved);
        EXPECT_NE(ErrorText().find(c.Told), std::string::npos) << ErrorText();
        ErrorFile.clear();
    }
}

}  // namespace
