// `player FILE`: the program plays the file it was given and ends when the playlist has ended;
// a raw H.264 file plays at its pace, and Ogg files shorter than a sound buffer end too; a file
// that does not open ends it with its own exit code;
// SIGINT stops it while it plays; SDL without a sound device says so once and the run still
// ends normally, and SIGTERM ends a run with SDL's sound at a low rate at once.
#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/app_main.h"
#include "tests/app/player_process_fixture.h"

namespace {

using app_test::PlayerProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kCommandLineMedia = PLAYER_FIXTURES "/t44s16.wav";

std::string CommandLineConfig(const std::string& config) {
    std::ifstream in(config + "/NuvoPlayer/config.xml");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(PlayerProcess, PlaysTheFileAndEndsWithTheList) {
    Environment = {{"NUVO_AUDIO", "null"}};
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = RunCapturingStderr({kCommandLineMedia});
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Stderr;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s) << "the two seconds were played";
    const std::string config = CommandLineConfig(Config);
    EXPECT_NE(config.find("ExitAtEnd=\"0\""), std::string::npos)
        << "the run's own ExitAtEnd is not saved:\n" << config;
    EXPECT_FALSE(fs::exists(Config + "/NuvoPlayer/player.lock"));
}

// A raw H.264 file (`RAVC`, `AVC_`) plays to its end at its pace, 25 pictures a second, and
// ends the run with nothing said and no viewport of the run in the settings.
TEST_F(PlayerProcess, PlaysARawH264FileAndEndsWithTheList) {
    Environment = {{"NUVO_AUDIO", "null"}};
    const std::string clip = H264_CONTAINER_MEDIA "/clip.264";
    std::ifstream countFile(H264_CONTAINER_MEDIA "/clip.count");
    int pictures = 0;
    ASSERT_TRUE(countFile >> pictures);
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = RunCapturingStderr({clip});
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Stderr;
    EXPECT_EQ(outcome.Stderr, "");
    EXPECT_GE(std::chrono::steady_clock::now() - started, (pictures - 2) * 40ms)
        << "the pictures were played at their times";
    // The run shows the video on the whole window; that viewport is the run's own, never
    // the user's setting.
    const std::string config = CommandLineConfig(Config);
    const size_t viewport = config.find("SkinViewport=\"");
    if (viewport != std::string::npos) {
        EXPECT_EQ(config.compare(viewport, 22, "SkinViewport=\"0,0,0,0\""), 0) << config;
    }
    EXPECT_FALSE(fs::exists(Config + "/NuvoPlayer/player.lock"));
}

// Ogg files whose whole sound is less than one buffer of the sound output end the run too.
TEST_F(PlayerProcess, ShortOggFilesEndTheRun) {
    Environment = {{"NUVO_AUDIO", "null"}};
    for (const char* name : {"short.ogg", "short.spx"}) {
        const Outcome outcome = RunCapturingStderr({std::string(END_MEDIA "/") + name});
        EXPECT_EQ(outcome.ExitCode, 0) << name << ": " << outcome.Stderr;
    }
}

TEST_F(PlayerProcess, AFileThatDoesNotOpenEndsWithItsExitCode) {
    Environment = {{"NUVO_AUDIO", "null"}};
    const Outcome outcome = RunCapturingStderr({Config + "/missing.wav"});
    EXPECT_EQ(outcome.ExitCode, WINMAIN_EXIT_OPEN_FAILED) << outcome.Stderr;
    EXPECT_NE(outcome.Stderr.find("missing.wav"), std::string::npos) << outcome.Stderr;
}

TEST_F(PlayerProcess, SigintStopsThePlayingProgramCleanly) {
    Environment = {{"NUVO_AUDIO", "null"}};
    // A background job's SIGINT is ignored from its start, and the program keeps it so.
    const pid_t pid = Spawn({kCommandLineMedia}, {}, [] { signal(SIGINT, SIG_DFL); });
    ASSERT_TRUE(WaitForWindow(10s));
    kill(pid, SIGINT);
    EXPECT_EQ(WaitExit(pid, 30s), 0);
    const std::string config = Config + "/NuvoPlayer/config.xml";
    ASSERT_TRUE(fs::exists(config));
    EXPECT_EQ(system(("xmllint --noout " + config).c_str()), 0);
    EXPECT_FALSE(fs::exists(Config + "/NuvoPlayer/player.lock"));
}

#ifdef NUVO_HAVE_SDL
size_t CommandLineCount(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(PlayerProcess, SdlWithoutASoundDeviceSaysSoOnceAndEndsNormally) {
    Environment = {{"NUVO_AUDIO", "sdl"}, {"SDL_AUDIODRIVER", "no-such-driver"}};
    const Outcome outcome = RunCapturingStderr({kCommandLineMedia});
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Stderr;
    EXPECT_EQ(CommandLineCount(outcome.Stderr, "Device error!"), 1u) << outcome.Stderr;
}

// Twenty seconds of 16-bit mono sound at a rate, as a WAVE file.
void CommandLineWriteWave(const std::string& path, uint32_t rate) {
    const uint32_t data = rate * 2 * 20;
    std::ofstream out(path, std::ios::binary);
    const auto put = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.put(char((value >> (8 * i)) & 0xff));
    };
    out << "RIFF";
    put(36 + data, 4);
    out << "WAVEfmt ";
    put(16, 4);
    put(1, 2);         // PCM
    put(1, 2);         // mono
    put(rate, 4);
    put(rate * 2, 4);  // bytes a second
    put(2, 2);
    put(16, 2);
    out << "data";
    put(data, 4);
    for (uint32_t i = 0; i < data / 2; ++i)
        put(i % 8 < 4 ? 0x2000 : 0xe000, 2);
}

// With SDL's sound at a low rate, one period of the device lasts long; SIGTERM still ends
// the run within a second (the device is closed without waiting out a long period).
TEST_F(PlayerProcess, SigtermEndsTheRunWithSdlSoundAtALowRate) {
    // Under AddressSanitizer the leak scan at exit alone can take a second on a busy machine;
    // it is not part of the program's end, and every other run of the program keeps it.
    Environment = {{"NUVO_AUDIO", "sdl"}, {"SDL_AUDIODRIVER", "dummy"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    for (const uint32_t rate : {68u, 400u}) {
        SCOPED_TRACE(rate);
        const std::string file = Config + "/low.wav";
        CommandLineWriteWave(file, rate);
        const pid_t pid = Spawn({file});
        ASSERT_TRUE(WaitForWindow(10s));
        std::this_thread::sleep_for(1s);
        kill(pid, SIGTERM);
        const int exitCode = WaitExit(pid, 1s);
        EXPECT_EQ(exitCode, 0) << "ended within a second of SIGTERM";
        if (exitCode == -1)
            WaitExit(pid, 60s);
        EXPECT_FALSE(fs::exists(Config + "/NuvoPlayer/player.lock"));
    }
}
#endif

}  // namespace
