// The program ends when it is asked to while an error box is open, on the X test display: the
// box of a missing file opened from the command line (at the start, or handed over by a second
// start while a file plays, when both player threads are busy), ended by SIGTERM or by the
// window's close. The end stops the player's threads and waits for them: the box must not run
// while its caller holds the locks those threads wait for. A program that does not end within
// the limit is reported as hung (and killed by the fixture).
#include <signal.h>

#include <cmath>
#include <string>
#include <thread>

#include "tests/app/player_process_fixture.h"
#include "tests/support/test_files.h"

#if NUVO_HAVE_XVFB_SERVER
#include "tests/support/screen_shot.h"
#endif

namespace {

using namespace app_test;

#if NUVO_HAVE_XVFB_SERVER

// The host's message boxes: the caption bar's colour.
constexpr xvfb_test::Rgb kCaption = xvfb_test::RgbOf(0x000080);

struct EndCase {
    const char* Name;
    bool HandedOver;    // the missing file comes from a second start while a file plays
    bool CloseWindow;   // the end is the window's close, else SIGTERM
};

const EndCase kEndCases[] = {
    {"StartThenSigterm", false, false},
    {"StartThenClose", false, true},
    {"HandedOverThenSigterm", true, false},
    {"HandedOverThenClose", true, true},
};

class ErrorBoxEnd : public PlayerProcess, public ::testing::WithParamInterface<EndCase> {
protected:
    void SetUp() override {
        PlayerProcess::SetUp();
        if (IsSkipped())
            return;
        XVFB_SERVER_OR_SKIP(Server);
        Media = Config + "/media";
        fs::create_directories(Media);
        test_support::WriteMonoWave(Media + "/t.wav", 22050, 20 * 22050, [](size_t i) {
            return int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 22050));
        });
        // The sound is played (in real time, by SDL's silent driver) and counted.
        Environment = {{"SDL_AUDIODRIVER", "dummy"},
                       {"NUVO_AUDIO", "tee:/dev/fd/" + std::to_string(SoundRecorder::kFd)}};
    }

    // Shots of the program's window until one holds at least that many pixels of the colour
    // (ten seconds at most).
    bool Shows(xvfb_test::Rgb colour, int pixels) const {
        for (int i = 0; i < 100; ++i) {
            int left = 0, top = 0, width = 0, height = 0;
            if (Server->Geometry(Screen, &left, &top, &width, &height) &&
                xvfb_test::Grab(*Server, Screen, width, height).Count(colour) >= pixels)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    xvfb_test::XvfbServer* Server = nullptr;
    xvfb_test::XWindow Screen = 0;
    std::string Media;
    // The fixture's: a program that hung still holds the pipe's other end until TearDown kills it.
    SoundRecorder sound;
};

TEST_P(ErrorBoxEnd, TheProgramEnds) {
    const EndCase& c = GetParam();
    const std::string missing = Media + "/missing.wav";
    ASSERT_TRUE(sound.Ok());
    const pid_t player = Spawn({c.HandedOver ? Media + "/t.wav" : missing}, Server->Name(),
                               [&] { sound.Attach(); });
    sound.CloseWriter();
    Screen = Server->WaitForWindow("NuvoPlayer");
    ASSERT_NE(Screen, 0u);
    if (c.HandedOver) {
        ASSERT_TRUE(WaitUntil([&] { return sound.Bytes > 0; }, 30s))
            << "the first file does not play";
        const pid_t second = Spawn({missing}, Server->Name());
        // The box does not hold the hand-over's answer back either.
        EXPECT_EQ(WaitExit(second, 30s), 0);
    }
    ASSERT_TRUE(Shows(kCaption, 100)) << "no error box";

    if (c.CloseWindow)
        Server->Close(Screen);
    else
        kill(player, SIGTERM);
    const int status = WaitExit(player, 30s);
    ASSERT_NE(status, -1) << "the program hung with the error box open";
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fs::exists(Config + "/NuvoPlayer/config.xml"));
    EXPECT_FALSE(fs::exists(Config + "/NuvoPlayer/player.lock"));
}

INSTANTIATE_TEST_SUITE_P(Ends, ErrorBoxEnd, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             return std::string(info.param.Name);
                         });

#else

TEST(ErrorBoxEnd, NeedsAnXDisplay) {
    GTEST_SKIP() << "this build has no X test display (native builds with SDL and XTest)";
}

#endif

}  // namespace
