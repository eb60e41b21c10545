// `player FILE`: the program plays the file it was given whole and keeps its window after the
// list; a raw H.264 file plays at its pace with nothing said, and Ogg files shorter than a sound buffer
// play too; a file that does not open is the player's message, once, and the program runs on;
// SIGINT stops it while it plays; SDL without a sound device says so once and the program
// still ends normally, and SIGTERM ends a run with SDL's sound at a low rate at once.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/app/player_process_fixture.h"
#include "tests/support/test_files.h"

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

// The bytes of a WAVE file's sound (its data chunk).
int64_t CommandLineWaveBytes(const std::string& path) {
    const std::string file = test_support::FileText(path);
    const size_t data = file.find("data");
    if (data == std::string::npos || data + 8 > file.size())
        return -1;
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i)
        size |= uint32_t(uint8_t(file[data + 4 + i])) << (8 * i);
    return size;
}

TEST_F(PlayerProcess, PlaysTheFileWholeAndKeepsItsWindow) {
    // Repeat is off, so that the list is played once.
    UseSettings("<PLAY Repeat=\"0\"/>");
    app_test::SoundRecorder sound;
    ASSERT_TRUE(sound.Ok());
    Environment = {{"NUVO_AUDIO", app_test::SoundRecorder::Device()}};
    const int64_t expected = CommandLineWaveBytes(kCommandLineMedia);
    ASSERT_GT(expected, 0);
    const pid_t pid = Spawn({kCommandLineMedia}, {}, [&] { sound.Attach(); });
    sound.CloseWriter();
    // The device hands on each byte as it takes it; bounded only against a hang (the file
    // lasts two seconds).
    EXPECT_TRUE(WaitUntil([&] { return sound.Bytes >= expected; }, 120s));
    EXPECT_EQ(WaitExit(pid, 100ms), -1) << "the window stays after the list";
    ExpectCleanEnd(pid);
    EXPECT_EQ(sound.Total(), expected) << "the file was played once, whole";
    const std::string config = CommandLineConfig(Config);
    EXPECT_NE(config.find("ExitAtEnd=\"0\""), std::string::npos) << config;
}

// A raw H.264 file (`RAVC`, `AVC_`) plays to its end at its pace, 25 pictures a second, with
// nothing said (the end and its media time read from the debug log), and its run leaves the
// skin's viewport, not the whole window, in the settings.
TEST_F(PlayerProcess, PlaysARawH264FileAtItsPaceWithNothingSaid) {
    const std::string log = Config + "/debug.log";
    Environment = {{"NUVO_AUDIO", "null"}, {"NUVO_DEBUG_LOG", log}};
    ErrorFile = Config + "/stderr.txt";
    const std::string clip = H264_CONTAINER_MEDIA "/clip.264";
    std::ifstream countFile(H264_CONTAINER_MEDIA "/clip.count");
    int pictures = 0;
    ASSERT_TRUE(countFile >> pictures);
    const std::string endLine = "player: end of media at ";
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = Spawn({clip});
    ASSERT_TRUE(WaitForWindow(30s));
    WaitUntil([&] { return test_support::FileText(log).find(endLine) != std::string::npos; },
              60s);
    const auto ended = std::chrono::steady_clock::now();
    const std::string text = test_support::FileText(log);
    const size_t at = text.find(endLine);
    ASSERT_NE(at, std::string::npos) << "the file never ended";
    const long long mediaMs = std::stoll(text.substr(at + endLine.size()));
    EXPECT_GE(mediaMs, (pictures - 2) * 40) << "the end came before the last pictures' times";
    EXPECT_GE(ended - started, (pictures - 2) * 40ms) << "the pictures were played at their times";
    EXPECT_EQ(WaitExit(pid, 100ms), -1) << "the window stays after the list";
    ExpectCleanEnd(pid);
    EXPECT_EQ(ErrorText(), "");
    const std::string config = CommandLineConfig(Config);
    EXPECT_EQ(config.find("ExitAtEnd=\"1\""), std::string::npos) << config;
}

// Ogg files whose whole sound is less than one buffer of the sound output play too.
TEST_F(PlayerProcess, ShortOggFilesPlay) {
    for (const char* name : {"short.ogg", "short.spx"}) {
        SCOPED_TRACE(name);
        app_test::SoundRecorder sound;
        ASSERT_TRUE(sound.Ok());
        Environment = {{"NUVO_AUDIO", app_test::SoundRecorder::Device()}};
        UseSettings("<PLAY Repeat=\"0\"/>");
        const pid_t pid = Spawn({std::string(END_MEDIA "/") + name}, {}, [&] { sound.Attach(); });
        sound.CloseWriter();
        EXPECT_TRUE(WaitUntil([&] { return sound.Bytes > 0; }, 30s)) << "the sound reached the device";
        ExpectCleanEnd(pid);
        std::filesystem::remove_all(Config + "/NuvoPlayer");
    }
}

size_t CommandLineCount(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(PlayerProcess, AFileThatDoesNotOpenIsToldOnceAndTheProgramRunsOn) {
    Environment = {{"NUVO_AUDIO", "null"}};
    ErrorFile = Config + "/stderr.txt";
    const pid_t pid = Spawn({Config + "/missing.wav"});
    EXPECT_TRUE(WaitUntil([&] { return ErrorText().find("missing.wav") != std::string::npos; }, 30s))
        << ErrorText();
    EXPECT_EQ(WaitExit(pid, 500ms), -1) << "the program runs on";
    ExpectCleanEnd(pid);
    EXPECT_EQ(CommandLineCount(ErrorText(), "missing.wav"), 1u) << ErrorText();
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
TEST_F(PlayerProcess, SdlWithoutASoundDeviceSaysSoOnceAndEndsNormally) {
    Environment = {{"NUVO_AUDIO", "sdl"}, {"SDL_AUDIODRIVER", "no-such-driver"}};
    ErrorFile = Config + "/stderr.txt";
    const pid_t pid = Spawn({kCommandLineMedia});
    EXPECT_TRUE(WaitUntil([&] { return ErrorText().find("Device error!") != std::string::npos; }, 30s))
        << ErrorText();
    // Time for a second report, were there one.
    std::this_thread::sleep_for(1s);
    ExpectCleanEnd(pid);
    EXPECT_EQ(CommandLineCount(ErrorText(), "Device error!"), 1u) << ErrorText();
}

// Twenty seconds of 16-bit mono sound at a rate, as a WAVE file.
void CommandLineWriteWave(const std::string& path, uint32_t rate) {
    test_support::WriteMonoWave(path, rate, size_t(rate) * 20,
                                [](size_t i) { return i % 8 < 4 ? 0x2000 : 0xe000; });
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
