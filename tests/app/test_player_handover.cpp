// Two starts of the program through the instance hand-over, with the built-in skin: a running
// player that shows its modal file dialog (started with "--batch open_file") takes
// "--batch view_playing" and then two files from later starts, which end at once, and plays
// both files; "player --install" alone tells the singletons (the file associations are
// claimed) and ends.
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/app/player_process_fixture.h"
#include "tests/support/test_files.h"

namespace {

using app_test::PlayerProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST_F(PlayerProcess, ARunningPlayerInAModalDialogTakesBatchesAndFiles) {
    const std::string a = Config + "/a.wav";
    const std::string b = Config + "/b.wav";
    test_support::WriteQuietWave(a, 800);
    test_support::WriteQuietWave(b, 1600);
    UseSettings("<PLAY Repeat=\"0\"/>");
    app_test::SoundRecorder sound;
    ASSERT_TRUE(sound.Ok());
    Environment = {{"NUVO_AUDIO", app_test::SoundRecorder::Device()}};
    ErrorFile = Config + "/stderr.txt";
    const pid_t first = Spawn({"--batch", "open_file"}, {}, [&] { sound.Attach(); });
    sound.CloseWriter();
    ASSERT_TRUE(WaitForWindow(30s));
    ErrorFile.clear();

    const pid_t batch = Spawn({"--batch", "view_playing"});
    EXPECT_EQ(WaitExit(batch, 30s), 0) << "the batch was handed over";
    const pid_t files = Spawn({a, b});
    EXPECT_EQ(WaitExit(files, 30s), 0) << "the files were handed over";
    const int64_t expected = (800 + 1600) * 2;
    // The device hands on each byte as it takes it; bounded only against a hang (the list
    // lasts a third of a second).
    EXPECT_TRUE(WaitUntil([&] { return sound.Bytes >= expected; }, 120s));
    EXPECT_EQ(WaitExit(first, 100ms), -1) << "the first start runs on";
    ExpectCleanEnd(first);
    EXPECT_EQ(sound.Total(), expected) << "both files played, once";
    EXPECT_EQ(test_support::FileText(Config + "/stderr.txt"), "");
}

// The batch switches the window's mode while a modal dialog runs: a skin whose window starts
// in "video" and whose "view_playing" shows "meta"; the switch is read from the debug log.
TEST_F(PlayerProcess, AHandedOverBatchSwitchesTheModeUnderAModalDialog) {
    UseSettings("<DESK Skin=\"" NUVO_APP_HANDOVER_SKIN "\"/>");
    const std::string log = Config + "/debug.log";
    Environment = {{"NUVO_DEBUG_LOG", log}};
    const pid_t first = Spawn({"--batch", "open_url"});
    ASSERT_TRUE(WaitForWindow(30s));
    const auto modes = [&] {
        const std::string text = test_support::FileText(log);
        std::vector<std::string> seen;
        for (size_t at = text.find("window main: mode "); at != std::string::npos;
             at = text.find("window main: mode ", at + 1)) {
            const size_t start = at + std::string("window main: mode ").size();
            seen.push_back(text.substr(start, text.find('\n', start) - start));
        }
        return seen;
    };
    WaitUntil([&] { return !modes().empty(); }, 10s);
    EXPECT_EQ(modes(), std::vector<std::string>{"video"}) << "the window starts in its first mode";
    const pid_t batch = Spawn({"--batch", "view_playing"});
    EXPECT_EQ(WaitExit(batch, 30s), 0) << "the batch was handed over";
    WaitUntil([&] { return modes().size() >= 2; }, 10s);
    EXPECT_EQ(modes(), (std::vector<std::string>{"video", "meta"}));
    EXPECT_EQ(WaitExit(first, 100ms), -1) << "the first start runs on";
    ExpectCleanEnd(first);
}

// The user's language stays as it was: it is the platform's parameter 16, the install event's
// id.
TEST_F(PlayerProcess, InstallAloneClaimsTheAssociationsAndEnds) {
    fs::create_directories(Config + "/NuvoPlayer");
    std::ofstream(Config + "/NuvoPlayer/config.xml") << "<CONFIG Lang=\"DE\"/>\n";
    const Outcome outcome = RunCapturingStderr({"--install"});
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Stderr;
    const std::string registry = test_support::FileText(Config + "/NuvoPlayer/registry.reg");
    EXPECT_NE(registry.find("[HKCR\\.mp3]"), std::string::npos) << registry;
    EXPECT_FALSE(fs::exists(Config + "/NuvoPlayer/player.lock"));
    const std::string config = test_support::FileText(Config + "/NuvoPlayer/config.xml");
    EXPECT_NE(config.find("<CONFIG Lang=\"DE\""), std::string::npos) << config;
}

// Without the option nothing is claimed: the claim above is the broadcast's.
TEST_F(PlayerProcess, APlainStartClaimsNoAssociations) {
    const pid_t pid = Spawn({});
    ASSERT_TRUE(WaitForWindow(30s));
    ExpectCleanEnd(pid);
    const std::string registry = test_support::FileText(Config + "/NuvoPlayer/registry.reg");
    EXPECT_EQ(registry.find("[HKCR\\.mp3]"), std::string::npos) << registry;
}

}  // namespace
