// `player PATH` with long paths: a file whose path is as long as the system allows plays, and
// a path longer than any the player holds is refused with a message that says why.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "player/player.h"
#include "tests/app/player_process_fixture.h"
#include "tests/support/test_files.h"

namespace {

using app_test::PlayerProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A copy of a short sound file below folders of 250-character names, its whole path exactly
// length characters long (the system takes at most 4095).
std::string LongPathCopy(const std::string& base, size_t length, const std::string& source) {
    std::string path = base;
    const std::string file = "/a.wav";
    while (path.size() + 1 + 250 + file.size() <= length) {
        path += "/" + std::string(250, 'd');
        if (mkdir(path.c_str(), 0700) != 0)
            return {};
    }
    const size_t last = length - path.size() - file.size() - 1;
    if (last > 0) {
        path += "/" + std::string(last, 'e');
        if (mkdir(path.c_str(), 0700) != 0)
            return {};
    }
    path += file;
    std::error_code error;
    fs::copy_file(source, path, error);
    return error ? std::string() : path;
}

TEST_F(PlayerProcess, AFileAtTheLongestPathPlays) {
    const std::string path = LongPathCopy(Config, 4095, PLAYER_FIXTURES "/t44s16.wav");
    ASSERT_EQ(path.size(), 4095u);
    ASSERT_TRUE(fs::exists(path));
    app_test::SoundRecorder sound;
    ASSERT_TRUE(sound.Ok());
    Environment = {{"NUVO_AUDIO", app_test::SoundRecorder::Device()}};
    ErrorFile = Config + "/stderr.txt";
    const pid_t pid = Spawn({path}, {}, [&] { sound.Attach(); });
    sound.CloseWriter();
    EXPECT_TRUE(WaitUntil([&] { return sound.Bytes > 0; }, 30s)) << ErrorText();
    ExpectCleanEnd(pid);
    EXPECT_EQ(ErrorText(), "");
}

TEST_F(PlayerProcess, APathLongerThanAnEntryHoldsIsRefusedAsTooLong) {
    Environment = {{"NUVO_AUDIO", "null"}};
    ErrorFile = Config + "/stderr.txt";
    const std::string path = "/" + std::string(PLAY_PATH_CHARS + 100, 'p') + "/a.wav";
    const pid_t pid = Spawn({path});
    EXPECT_TRUE(WaitUntil([&] { return ErrorText().find("too long") != std::string::npos; }, 30s))
        << ErrorText();
    EXPECT_EQ(ErrorText().find("File not found"), std::string::npos) << ErrorText();
    ExpectCleanEnd(pid);
}

}  // namespace
