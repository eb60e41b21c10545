// The remote-control bridge in the player program: it starts with the saved WidAud (the
// desktop is made before the settings are read), and its hidden media-player window, an
// ownerless pop-up made before the application window, leaves SIGTERM to the application
// window.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/app/player_process_fixture.h"
#include "tests/support/test_files.h"

namespace {

using app_test::PlayerProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct PlayerBridge : PlayerProcess {
    std::string Windows() const { return Config + "/NuvoPlayer/Windows"; }
    std::string Registry() const { return test_support::FileText(Config + "/NuvoPlayer/registry.reg"); }
};

TEST_F(PlayerBridge, WithWidAudOnTheHiddenWindowLivesAndSigtermEndsTheProgram) {
    UseSettings("<ADVP WidAud=\"1\"/>");
    pid_t player = Spawn({});
    ASSERT_TRUE(WaitForWindow(30s));
    EXPECT_TRUE(fs::exists(Windows() + "/widcommaudio.skn"));
    EXPECT_NE(Registry().find("widcommaudio.skn"), std::string::npos);
    ExpectCleanEnd(player);
}

TEST_F(PlayerBridge, ASavedBridgeSwitchedOffWritesNothing) {
    // The headset library makes WidAud's default on; the saved setting turns it off.
    fs::create_directories(Windows());
    std::ofstream(Windows() + "/BtCeAvIf.dll") << "library";
    UseSettings("<ADVP WidAud=\"0\" WidDLL=\"1\"/>");
    pid_t player = Spawn({});
    ASSERT_TRUE(WaitForWindow(30s));
    ExpectCleanEnd(player);
    EXPECT_FALSE(fs::exists(Windows() + "/widcommaudio.skn"));
    const std::string registry = Registry();
    EXPECT_EQ(registry.find("widcommaudio"), std::string::npos) << registry;
    EXPECT_EQ(registry.find("Windows Media Player"), std::string::npos);
    EXPECT_EQ(registry.find("MediaPlayer\\Skins"), std::string::npos);
}

}  // namespace
