// The player's control through its parameters on an open WAV file: the clock's play state and
// speed, seeks and the position texts, chapters, the audio settings on the audio output, and
// keep-awake. The reader is driven by the test where the threads would drive it.
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/audio_output.h"
#include "engine/clock.h"
#include "engine/format_reader.h"
#include "engine/reader_buffer.h"
#include "engine/tags.h"
#include "framework/class_registry.h"
#include "platform/display_power.h"
#include "runtime/errors.h"
#include "tests/player/player_params_fixture.h"

namespace {

// A mono 16-bit WAV of silence at 8000 Hz.
void ControlWriteWav(const std::string& path, int seconds) {
    const uint32_t dataBytes = uint32_t(8000 * seconds) * 2;
    std::ofstream out(path, std::ios::binary);
    auto le = [&out](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.put(char(v >> (8 * i)));
    };
    out.write("RIFF", 4);
    le(36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    le(16, 4);
    le(1, 2);       // PCM
    le(1, 2);       // mono
    le(8000, 4);
    le(16000, 4);   // bytes per second
    le(2, 2);       // block align
    le(16, 2);      // bits per sample
    out.write("data", 4);
    le(dataBytes, 4);
    out << std::string(dataBytes, '\0');
}

// An audio output that records what it is given: (id, value).
std::vector<std::pair<int, int>> gControlOutputSets;

int ControlOutputSet(Node*, int id, const void* value, size_t size) {
    int v = 0;
    if (value && size == sizeof(v))
        memcpy(&v, value, sizeof(v));
    gControlOutputSets.push_back({id, v});
    return 0;
}

constexpr FourCC CLASS_CONTROL_OUTPUT = FCC("TAOU");

const NodeMeta kControlOutputTable[] = {
    NM_CLASS(CLASS_CONTROL_OUTPUT),
    NM_SIZE(sizeof(Node)),
    NM_SLOT(NodeVtable, Set, ControlOutputSet),
    NM_END(CLASS_AOUT),
};

class PlayerControlTest : public PlayerParamsTest {
protected:
    // A WAV of that length opened as the only entry, synchronised as the threads would.
    void OpenWav(int seconds) {
        Start();
        ASSERT_EQ(SetInt(Page(CLASS_AUDI), PLAY_AOUT, 0), 0);
        const std::string path = Root + "/media.wav";
        ControlWriteWav(path, seconds);
        ASSERT_EQ(SetText(PLAY_ENTRY_PATH, std::u16string(path.begin(), path.end())), 0);
        ASSERT_EQ(SetInt(PLAY_NEXTFILE, 1), 0);
        ASSERT_NE(P->Reader, nullptr);
    }
    // Synchronised and primed: the clock may run.
    void Synchronise() {
        PlayerParamsTest::Synchronise();
        P->Priming = 0;
    }
    int ClockInt(int id) {
        int value = -1;
        EXPECT_EQ(NodeGet(P->Clock, id, &value, sizeof(value)), 0);
        return value;
    }
    Fraction ClockSpeed() {
        Fraction speed{-1, -1};
        EXPECT_EQ(NodeGet(P->Clock, TIMR_SPEED, &speed, sizeof(speed)), 0);
        return speed;
    }
};

TEST_F(PlayerControlTest, TheClockRunsOnlyWhilePlayingAndSynchronised) {
    OpenWav(4);
    ASSERT_EQ(P->Clock, ContextFindNode(Ctx, CLASS_SYST));
    EXPECT_EQ(SetInt(PLAY_PLAY, 1), 0);
    EXPECT_EQ(GetInt(PLAY_PLAY), 1);
    EXPECT_EQ(P->ClockRunning, 0) << "the open still synchronises";
    EXPECT_EQ(ClockInt(TIMR_PLAY), 0);
    Synchronise();
    PlayerUpdateClockState(P);
    EXPECT_EQ(P->ClockRunning, 1);
    EXPECT_EQ(ClockInt(TIMR_PLAY), 1);
    // A pause primes the pipeline: the clock stands.
    EXPECT_EQ(SetInt(PLAY_PLAY, 0), 0);
    EXPECT_EQ(P->ClockRunning, 0);
    EXPECT_EQ(P->Priming, 1);
    EXPECT_EQ(ClockInt(TIMR_PLAY), 0);
}

TEST_F(PlayerControlTest, TheClockGetsTheSpeedInEffect) {
    OpenWav(4);
    EXPECT_EQ(SetFraction(PLAY_SPEED, Fraction{1, 2}), 0);
    EXPECT_EQ(ClockSpeed().Num * 2, ClockSpeed().Den);
    EXPECT_EQ(SetInt(PLAY_FFWD, 1), 0);
    EXPECT_EQ(GetInt(PLAY_FFWD), 1);
    const Fraction fast = ClockSpeed();
    EXPECT_EQ(fast.Num, 2 * fast.Den);
    EXPECT_EQ(P->NotifyStep, 2 * TICKS_PER_SECOND);
    EXPECT_EQ(SetInt(PLAY_FFWD, 0), 0);
    EXPECT_EQ(ClockSpeed().Num * 2, ClockSpeed().Den);
    // Without media, fast-forward has nothing to play.
    EXPECT_EQ(NodeSet(Play, PLAY_CLOSEMEDIA, nullptr, 0), ERR_INVALIDPARAM);
    EXPECT_EQ(SetInt(PLAY_FFWD, 1), ERR_INVALIDDATA);
}

TEST_F(PlayerControlTest, ASeekWhileTheOpenSynchronisesWaitsAndShowsItsTarget) {
    OpenWav(60);
    ListenToHost();
    EXPECT_EQ(SetFraction(PLAY_PERCENT, Fraction{1, 2}), 0);
    EXPECT_EQ(P->PendingSeek.Num, 1);
    EXPECT_EQ(P->PendingSeek.Den, 2);
    const Fraction shown = GetFraction(PLAY_PERCENT);
    EXPECT_EQ(shown.Num * 2, shown.Den);
    EXPECT_EQ(HostCalls, (std::vector<HostCall>{{PLAY_PERCENT, 0}}));
    // A time alone cannot wait.
    const Tick time = TICKS_PER_SECOND;
    EXPECT_EQ(NodeSet(Play, PLAY_POSITION, &time, sizeof(time)), ERR_NOTNOW);
    EXPECT_EQ(P->PendingSeek.Num, -1);
}

TEST_F(PlayerControlTest, SeeksByFractionOfTheDurationAndSynchronisesAgain) {
    OpenWav(60);
    Synchronise();
    Tick duration = 0;
    ASSERT_EQ(NodeGet(Play, PLAY_DURATION, &duration, sizeof(duration)), 0);
    EXPECT_EQ(duration, 60 * TICKS_PER_SECOND);
    EXPECT_EQ(SetFraction(PLAY_PERCENT, Fraction{1, 4}), 0);
    EXPECT_EQ(P->MediaTime, 15 * TICKS_PER_SECOND);
    EXPECT_EQ(P->Syncing, 1);
    EXPECT_EQ(GetInt(PLAY_NOTSYNCED), 1);
    Synchronise();
    EXPECT_EQ(GetInt(PLAY_NOTSYNCED), 0);
    EXPECT_EQ(GetInt(PLAY_POSITION), 15 * TICKS_PER_SECOND);
    const Fraction percent = GetFraction(PLAY_PERCENT);
    EXPECT_EQ(int64_t(percent.Num) * 4, int64_t(percent.Den));
}

TEST_F(PlayerControlTest, BackwardNearTheStartSeeksToTheStart) {
    OpenWav(60);
    Synchronise();
    P->MediaTime = 2 * TICKS_PER_SECOND;
    EXPECT_EQ(NodeSet(Play, PLAY_BACKWARD, nullptr, 0), 0);
    EXPECT_EQ(P->MediaTime, 0);
    Synchronise();
    P->MediaTime = 20 * TICKS_PER_SECOND;
    EXPECT_EQ(NodeSet(Play, PLAY_FORWARD, nullptr, 0), 0);
    EXPECT_EQ(P->MediaTime, 30 * TICKS_PER_SECOND);
    // A live stream does not step.
    Synchronise();
    P->Live = 1;
    EXPECT_EQ(NodeSet(Play, PLAY_FORWARD, nullptr, 0), 0);
    EXPECT_EQ(P->MediaTime, 30 * TICKS_PER_SECOND);
}

TEST_F(PlayerControlTest, TimerTextsShowPlayedOrLeftTime) {
    OpenWav(60);
    Synchronise();
    P->MediaTime = 20 * TICKS_PER_SECOND;
    EXPECT_EQ(GetText(PLAY_TIMER), u"0:20");
    EXPECT_EQ(GetText(PLAY_TIMERANDTOTAL), u"00:20 / 01:00");
    EXPECT_EQ(GetText(PLAY_TIMERTOTAL), u"01:00");
    EXPECT_EQ(SetInt(PLAY_TIMERLEFT, 1), 0);
    EXPECT_EQ(GetText(PLAY_TIMER), u"-0:40");
    EXPECT_EQ(GetText(PLAY_TIMERANDTOTAL), u"-00:40 / 01:00");
    // Nothing open: no text.
    EXPECT_EQ(NodeSet(Play, PLAY_CLOSEMEDIA, nullptr, 0), ERR_INVALIDPARAM);
    EXPECT_EQ(GetText(PLAY_TIMER), u"");
}

TEST_F(PlayerControlTest, ChaptersCountFromTheirStartsAndStepPastNearOnes) {
    Start();
    const char16_t* starts[] = {u"0:00:00.0", u"0:05:00.0", u"0:10:00.0"};
    for (int n = 1; n <= 3; ++n)
        PlayerTagReport(P, TagChapterFourCC(TAG_CHAPTER_TIME, n), 0, starts[n - 1]);
    PlayerTagReport(P, TagChapterFourCC(TAG_CHAPTER_NAME, 2), 0, u"Middle");
    const Tick minute = 60 * TICKS_PER_SECOND;
    EXPECT_EQ(PlayerChapterTime(P, 2, nullptr, 0), 5 * minute);
    WChar name[16];
    EXPECT_EQ(PlayerChapterTime(P, 3, name, 16), 10 * minute);
    EXPECT_EQ(std::u16string(name), u"3");
    PlayerChapterTime(P, 2, name, 16);
    EXPECT_EQ(std::u16string(name), u"Middle");
    EXPECT_EQ(PlayerChapterTime(P, 4, nullptr, 0), -1);

    P->MediaTime = 5 * minute + 20 * TICKS_PER_SECOND;
    EXPECT_EQ(GetInt(PLAY_CHAPTER), 2);
    EXPECT_EQ(PlayerChapterStep(P, -1), 5 * minute);
    EXPECT_EQ(PlayerChapterStep(P, 1), 10 * minute);
    // 3 s into chapter 2 lies within 300 s / 32 of its start: back goes to chapter 1.
    P->MediaTime = 5 * minute + 3 * TICKS_PER_SECOND;
    EXPECT_EQ(PlayerChapterStep(P, -1), 0);
    // Just before chapter 3 starts, forward goes past it.
    P->MediaTime = 10 * minute - TICKS_PER_SECOND;
    EXPECT_EQ(PlayerChapterStep(P, 1), -1);
    P->MediaTime = -1;
    EXPECT_EQ(GetInt(PLAY_CHAPTER), -1);
    EXPECT_EQ(SetInt(PLAY_CHAPTER, 7), ERR_INVALIDDATA);
}

TEST_F(PlayerControlTest, AudioSettingsReachTheOutputInTheirOrder) {
    Start();
    ClassRegisterTable(ContextNode(Ctx), kControlOutputTable);
    Node* output = NodeCreate(CLASS_CONTROL_OUTPUT);
    ASSERT_NE(output, nullptr);
    P->AudioOutput = output;
    int volumeNotes = 0, muteNotes = 0;
    auto count = [](void* user) { return ++*static_cast<int*>(user), 0; };
    NodeSubscribe(Page(CLASS_AUDI), PLAY_VOLUME, count, &volumeNotes);
    NodeSubscribe(Page(CLASS_AUDI), PLAY_MUTE, count, &muteNotes);

    gControlOutputSets.clear();
    EXPECT_EQ(SetInt(Page(CLASS_AUDI), PLAY_STEREO, 1), 0);
    EXPECT_EQ(SetInt(Page(CLASS_AUDI), PLAY_MUTE, 1), 0);
    const std::vector<std::pair<int, int>> all = {
        {AOUT_STEREO, 1}, {AOUT_QUALITY, 2}, {AOUT_PREAMP, 0},
        {AOUT_VOL, 90},   {AOUT_MUTE, 0},    {AOUT_BALANCE, 0},
        {AOUT_STEREO, 1}, {AOUT_QUALITY, 2}, {AOUT_PREAMP, 0},
        {AOUT_VOL, 90},   {AOUT_MUTE, 1},    {AOUT_BALANCE, 0},
    };
    EXPECT_EQ(gControlOutputSets, all);
    EXPECT_EQ(muteNotes, 1);
    // The volume alone goes as itself; an unchanged value goes nowhere.
    gControlOutputSets.clear();
    EXPECT_EQ(SetInt(Page(CLASS_AUDI), PLAY_VOLUME, 40), 0);
    EXPECT_EQ(SetInt(Page(CLASS_AUDI), PLAY_VOLUME, 40), 0);
    EXPECT_EQ(gControlOutputSets, (std::vector<std::pair<int, int>>{{AOUT_VOL, 40}}));
    EXPECT_EQ(volumeNotes, 1);

    P->AudioOutput = nullptr;
    NodeDelete(output);
}

TEST_F(PlayerControlTest, KeepAwakeWhileFullScreenPlaybackRuns) {
    OpenWav(4);
    Synchronise();
    // Full screen as the host's switch would leave it: the rule does not ask how.
    P->Fullscreen = 1;
    EXPECT_EQ(SetInt(PLAY_PLAY, 1), 0);
    EXPECT_EQ(PowerKeepAwakeState(), 1);
    EXPECT_EQ(SetInt(PLAY_PLAY, 0), 0);
    EXPECT_EQ(PowerKeepAwakeState(), 0);
    // Audio alone in a window keeps nothing awake.
    P->Fullscreen = 0;
    EXPECT_EQ(SetInt(PLAY_PLAY, 1), 0);
    EXPECT_EQ(PowerKeepAwakeState(), 0);
    // While a running playback synchronises, the request stays as it was.
    P->Fullscreen = 1;
    P->Syncing = 1;
    PlayerUpdateKeepAwake(P);
    EXPECT_EQ(PowerKeepAwakeState(), 0);
}

}  // namespace
