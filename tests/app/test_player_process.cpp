// The player program as users run it: headless and on an X display, a second start that
// hands over its command line (or says why it could not), the single-instance lock in a
// shared temporary folder, the end through SIGTERM, and the sound device resting after a song.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <atomic>
#include <thread>
#include <string>

#include <gtest/gtest.h>

#include "app/app_main.h"
#include "host/os/sync.h"
#include "host/window/window.h"
#include "platform/instance.h"
#include "tests/app/player_process_fixture.h"
#include "tests/host/env_restore.h"
#include "tests/support/test_files.h"
#include "player/player.h"
#include "runtime/context_global.h"
#if NUVO_HAVE_XVFB_SERVER
#include "tests/support/xvfb_server.h"
#endif

namespace {

using app_test::PlayerProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The instance lock this test's process made below the run-time folder; empty when none.
fs::path LockFileIn(const std::string& folder) {
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.path().extension() == ".lock")
            return entry.path();
    return {};
}

// True once the inotify descriptor has an event, false when the bound passed first.
bool WaitForEvent(int watch, std::chrono::milliseconds limit) {
    pollfd wait{watch, POLLIN, 0};
    if (poll(&wait, 1, int(limit.count())) != 1)
        return false;
    alignas(inotify_event) char events[4096];
    return read(watch, events, sizeof events) > 0;
}

TEST_F(PlayerProcess, HeadlessRunEndsCleanlyOnSigterm) {
    pid_t player = Spawn({});
    ASSERT_TRUE(WaitForWindow(30s));
    EXPECT_TRUE(fs::exists(Config + "/NuvoPlayer/player.lock"));
    ExpectCleanEnd(player);
}

// A library.db that does not load is told once the window runs (a headless run writes its
// box on stderr), with where the file is and that it was kept, and it stays byte for byte.
TEST_F(PlayerProcess, ARefusedLibraryFileIsToldOnceTheWindowRuns) {
    const std::string file = Config + "/NuvoPlayer/library.db";
    fs::create_directories(Config + "/NuvoPlayer");
    const std::string damaged = std::string("QYDB\0\0\0\0\0\x01\0\0", 12) + "damaged";
    std::ofstream(file, std::ios::binary) << damaged;
    ErrorFile = Config + "/stderr.txt";
    const pid_t player = Spawn({});
    ASSERT_TRUE(WaitForWindow(30s));
    const std::string box = "Error: The media library file " + file + " could not be used";
    EXPECT_TRUE(WaitUntil([&] { return ErrorText().find(box) != std::string::npos; }, 30s)) << ErrorText();
    ExpectCleanEnd(player);
    EXPECT_EQ(test_support::FileText(file), damaged);
    const std::string told = ErrorText();
    EXPECT_EQ(told.find(box), told.rfind(box)) << "told once";
}

TEST_F(PlayerProcess, SecondStartHandsOverAndEnds) {
    pid_t first = Spawn({});
    ASSERT_TRUE(WaitForWindow(30s));
    pid_t second = Spawn({"/music/a b.mp3", "http://example.invalid/x.pls"});
    EXPECT_EQ(WaitExit(second, 30s), 0);
    EXPECT_EQ(WaitExit(first, 100ms), -1) << "the first instance must keep running";
    ExpectCleanEnd(first);
}

// The first instance holds the lock but has no window yet: the second start waits for it
// and hands its command line over.
TEST_F(PlayerProcess, SecondStartWaitsForAStartingInstance) {
    EnvRestore runtime("XDG_RUNTIME_DIR");
    EnvRestore config("XDG_CONFIG_HOME");
    EnvRestore home("HOME");
    setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
    setenv("XDG_CONFIG_HOME", Config.c_str(), 1);
    setenv("HOME", Config.c_str(), 1);
    host::HANDLE mutex = host::CreateMutex(INSTANCE_PRODUCT_NAME);
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(host::GetLastError(), host::ERROR_SUCCESS);

    // The second start closes the lock it could not take, then looks for the window: the
    // first instance starts only after that close.
    const fs::path lock = LockFileIn(Runtime);
    ASSERT_FALSE(lock.empty()) << "no instance lock in " << Runtime;
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, lock.c_str(), IN_CLOSE_WRITE), 0);
    // The second start waits for the first's window as long as that takes to start here (a
    // minute and more under the sanitizers on a busy machine), not the five seconds of a user's
    // start: the wait itself is what is tried.
    Environment = {{"NUVO_HANDOVER_WAIT_MS", "120000"}};
    pid_t second = Spawn({"/music/a b.mp3"});
    const bool closed = WaitForEvent(watch, 30s);
    close(watch);
    ASSERT_TRUE(closed) << "the second start never tried the lock";
    AppSetScreenWanted(false);
    std::atomic<bool> ended{false};
    std::thread first([&] {
        AppMain(nullptr);
        ended = true;
    });
    // Bounded only against a hang.
    EXPECT_EQ(WaitExit(second, 180s), 0);
    WChar className[64];
    InstanceWindowClass(INSTANCE_PRODUCT_NAME, className, 64);
    host::HWND window = nullptr;
    for (int i = 0; i < 3000 && !window; ++i) {
        window = host::FindWindowW(className, nullptr);
        if (!window)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(window, nullptr);
    // The hand-over returned after the line was executed: it is the player's list.
    Context* ctx = ContextGetGlobal();
    ASSERT_NE(ctx, nullptr);
    WChar entry[PLAY_PATH_CHARS] = {};
    EXPECT_EQ(NodeGet(ctx->Player, PLAY_ENTRY_PATH, entry, sizeof(entry)), 0);
    EXPECT_EQ(std::u16string(entry), u"/music/a b.mp3");
    host::PostMessageW(window, host::WM_CLOSE, 0, 0);
    first.join();
    EXPECT_TRUE(ended);
    host::CloseHandle(mutex);
}

TEST_F(PlayerProcess, HandOverNobodyTakesEndsWithAMessage) {
    EnvRestore runtime("XDG_RUNTIME_DIR");
    setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
    host::HANDLE mutex = host::CreateMutex(INSTANCE_PRODUCT_NAME);
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(host::GetLastError(), host::ERROR_SUCCESS);
    const Outcome outcome = RunCapturingStderr({"a.mp3"});
    EXPECT_EQ(outcome.ExitCode, WINMAIN_EXIT_HANDOVER_FAILED);
    EXPECT_NE(outcome.Stderr.find("did not take the command line"), std::string::npos)
        << outcome.Stderr;
    host::CloseHandle(mutex);
}

// Another user's file in place of the private folder in a shared TMPDIR: the first
// instance still holds a lock and listens, so a second start hands over and ends.
TEST_F(PlayerProcess, TakenPrivateFolderStillKeepsOneInstance) {
    const std::function<void()> shared = SharedTemporaryFolderTaken();
    pid_t first = Spawn({}, {}, shared);
    ASSERT_TRUE(WaitForWindow(30s));
    pid_t second = Spawn({"a.mp3"}, {}, shared);
    EXPECT_EQ(WaitExit(second, 30s), 0);
    EXPECT_EQ(WaitExit(first, 100ms), -1) << "the first instance must keep running";
    ExpectCleanEnd(first);
}

// No private folder can be had (nor the data folder that would record one): the player
// does not run unlocked but says why.
TEST_F(PlayerProcess, WithoutAPrivateFolderItRefusesToStart) {
    const std::function<void()> shared = SharedTemporaryFolderTaken();
    const std::string notAFolder = Config + "/file";
    std::ofstream(notAFolder) << "x";
    const Outcome outcome = RunCapturingStderr({}, [&] {
        shared();
        setenv("XDG_CONFIG_HOME", notAFolder.c_str(), 1);
    });
    EXPECT_EQ(outcome.ExitCode, WINMAIN_EXIT_NOT_STARTED);
    EXPECT_NE(outcome.Stderr.find("single-instance lock"), std::string::npos) << outcome.Stderr;
}

#if NUVO_HAVE_SDL
// The threads of a process whose names start so.
int ThreadsNamed(pid_t pid, const std::string& prefix) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    int count = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind(prefix, 0) == 0)
            ++count;
    }
    return count;
}
#endif

// After a song the window stays and the program sleeps: SDL's sound device, whose thread would
// go on waking it every period (43 times a second), rests once the song has ended.
TEST_F(PlayerProcess, AfterASongTheSoundDeviceRests) {
#if !NUVO_HAVE_SDL
    GTEST_SKIP() << "this build has no SDL sound";
#else
    const std::string song = Config + "/song.wav";
    test_support::WriteQuietWave(song, 16000);
    UseSettings("<PLAY Repeat=\"0\"/>");
    const std::string log = Config + "/debug.log";
    Environment = {{"NUVO_AUDIO", "sdl"}, {"SDL_AUDIODRIVER", "dummy"}, {"NUVO_DEBUG_LOG", log}};
    const pid_t player = Spawn({song});
    EXPECT_TRUE(WaitUntil([&] { return ThreadsNamed(player, "SDLAudio") > 0; }, 30s))
        << "the song plays through SDL";
    ASSERT_TRUE(WaitUntil(
        [&] { return test_support::FileText(log).find("player: end of media") != std::string::npos; },
        30s));
    EXPECT_TRUE(WaitUntil([&] { return ThreadsNamed(player, "SDLAudio") == 0; }, 10s))
        << "SDL's sound thread runs on";
    ExpectCleanEnd(player);
#endif
}

TEST_F(PlayerProcess, RunsOnAnXDisplay) {
#if !NUVO_HAVE_XVFB_SERVER
    GTEST_SKIP() << "this build has no X test display (native builds with SDL and XTest)";
#else
    xvfb_test::XvfbServer* server = nullptr;
    XVFB_SERVER_OR_SKIP(server);
    pid_t player = Spawn({}, server->Name());
    ASSERT_TRUE(WaitForWindow(30s));
    // The device screen is a real window on the display.
    EXPECT_NE(server->WaitForWindow("NuvoPlayer"), 0u);
    ExpectCleanEnd(player);
#endif
}

}  // namespace
