// `player LIST` as users start it, with the settings of a first start (the database flag on)
// but for Repeat off (the program keeps its window after the list, which would else start
// again) and no media library: the player reads every playlist format itself, the list is named
// relative to the folder the program starts in, its entries relative to the list's folder, and
// every entry plays, once. What the sound device was given is recorded into a pipe, so the
// bytes tell which entries played: each file's length is its own power of two of a block.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/player_process_fixture.h"
#include "tests/support/test_files.h"

namespace {

using app_test::PlayerProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// 8 kHz mono 16-bit samples per block; entry k of a list holds 2^k blocks.
constexpr size_t kListBlockSamples = 400;

struct ListCase {
    const char* Name;           // the list's file name in folder "lists"
    const char* Text;
    std::vector<int> Played;    // the media played, in order: 0 "a.wav", 1 "more/b.wav"
};

class PlaylistCommandLine : public PlayerProcess {
protected:
    // Runs the player in Config with the list named relative to it until the device was given
    // `expected` bytes (or 3 s passed), then ends it; the bytes the sound device was given, -1
    // when the recording failed.
    int64_t PlayList(const std::string& relativeList) {
        app_test::SoundRecorder sound;
        if (!sound.Ok())
            return -1;
        Environment = {{"NUVO_AUDIO", app_test::SoundRecorder::Device()}};
        ErrorFile = Config + "/stderr.txt";
        UseSettings("<PLAY Repeat=\"0\" ExitAtEnd=\"1\"/>");
        const pid_t pid = Spawn({relativeList}, {}, [&] {
            sound.Attach();
            if (chdir(Config.c_str()) != 0)
                _exit(126);
        });
        sound.CloseWriter();
        // The program ends by itself once the list has played ("ExitAtEnd"), its device closed,
        // so the count is taken after the end. Bounded only against a hang: the list lasts a few
        // tenths of a second.
        EXPECT_EQ(WaitExit(pid, 120s), 0);
        EXPECT_TRUE(fs::exists(Config + "/NuvoPlayer/config.xml"));
        EXPECT_FALSE(fs::exists(Config + "/NuvoPlayer/player.lock"));
        for (pid_t left : Children) {
            kill(left, SIGKILL);
            waitpid(left, nullptr, 0);
        }
        Children.clear();
        return sound.Total();
    }
};

TEST_F(PlaylistCommandLine, EveryListFormatPlaysItsRelativeEntriesAndEnds) {
    const std::string folder = Config + "/lists";
    fs::create_directories(folder + "/more");
    const std::string media[] = {"a.wav", "more/b.wav"};
    for (int k = 0; k < 2; ++k)
        test_support::WriteQuietWave(folder + "/" + media[k], kListBlockSamples << k);
    const ListCase cases[] = {
        {"list.m3u", "#EXTM3U\n#EXTINF:1,A\na.wav\nmore/b.wav\n", {0, 1}},
        {"list.pls", "[playlist]\nFile1=a.wav\nFile2=more/b.wav\nNumberOfEntries=2\n", {0, 1}},
        {"list.asx",
         "<asx version=\"3.0\"><entry><ref href=\"a.wav\"/></entry>"
         "<entry><ref href=\"more/b.wav\"/></entry></asx>\n",
         {0, 1}},
        {"list.rss",
         "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>Feed</title>"
         "<item><title>A</title><enclosure url=\"a.wav\" type=\"audio/wav\" length=\"1\"/></item>"
         "<item><title>B</title><enclosure url=\"more/b.wav\" type=\"audio/wav\" length=\"1\"/>"
         "</item></channel></rss>\n",
         {0, 1}},
        // A sheet's tracks are entries of its one file; without the library each plays it whole.
        {"list.cue",
         "FILE \"more/b.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    INDEX 01 00:00:05\n",
         {1, 1}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::ofstream(folder + "/" + c.Name) << c.Text;
        int64_t expected = 0;
        for (int k : c.Played)
            expected += int64_t(kListBlockSamples << k) * 2;
        const int64_t recorded = PlayList(std::string("lists/") + c.Name);
        EXPECT_EQ(ErrorText(), "");
        EXPECT_EQ(recorded, expected) << "bytes of the entries played";
        std::error_code ignored;
        fs::remove_all(Config + "/NuvoPlayer", ignored);
    }
}

}  // namespace
