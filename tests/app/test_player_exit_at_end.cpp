// "ExitAtEnd": once the list has played to its end the program ends as its Exit command ends
// it, the settings saved and the marker removed, whether or not the list repeats.
#include <fstream>
#include <sstream>
#include <string>

#include "tests/app/player_process_fixture.h"

namespace {

using app_test::PlayerProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST_F(PlayerProcess, ExitAtEndEndsTheProgramAtTheEndOfTheList) {
    for (const char* repeat : {"0", "1"}) {
        SCOPED_TRACE(std::string("Repeat ") + repeat);
        fs::remove_all(Config + "/NuvoPlayer");
        UseSettings(std::string("<PLAY Repeat=\"") + repeat + "\" ExitAtEnd=\"1\"/>");
        Environment = {{"NUVO_AUDIO", "null-fast"}};
        const pid_t pid = Spawn({PLAYER_FIXTURES "/t44s16.wav"});
        // Bounded only against a hang: the list lasts two seconds.
        ASSERT_EQ(WaitExit(pid, 60s), 0);
        const std::string config = Config + "/NuvoPlayer/config.xml";
        ASSERT_TRUE(fs::exists(config));
        std::ostringstream text;
        text << std::ifstream(config).rdbuf();
        EXPECT_NE(text.str().find("ExitAtEnd=\"1\""), std::string::npos) << text.str();
        EXPECT_EQ(system(("xmllint --noout " + config).c_str()), 0);
        EXPECT_FALSE(fs::exists(Config + "/NuvoPlayer/player.lock"));
    }
}

}  // namespace
