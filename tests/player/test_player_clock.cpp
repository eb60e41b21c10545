// Seeks of the user interface on a sixty-second tone made by ffmpeg: position sliders held
// while the position moves, steps on media without a known duration, chapters and the
// benchmark's start and end. The test drives the reader where the threads would.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/clock.h"
#include "engine/flow.h"
#include "engine/format_reader.h"
#include "engine/reader_buffer.h"
#include "engine/tags.h"
#include "engine/video_output.h"
#include "framework/class_registry.h"
#include "framework/node_params.h"
#include "platform/advanced.h"
#include "platform/stream.h"
#include "runtime/packet_format.h"
#include "tests/player/player_params_fixture.h"

namespace {

// Ticks run at 16384 a second, so the whole tone is 983040 ticks long.
constexpr Tick kClockSecond = TICKS_PER_SECOND;
constexpr Tick kClockLength = 60 * kClockSecond;

// A node that stands in for the video output or the input: it shows the input format the test
// gives it and keeps the last int set to each id.
PacketFormat gClockVideoInput;
std::map<int, int> gClockSets;

int ClockVideoGet(Node*, int id, void* out, size_t size) {
    if (id != (OUTP_IN | PIN_FORMAT))
        return ERR_INVALIDPARAM;
    return ParamCopyOut(out, size, gClockVideoInput);
}

int ClockVideoSet(Node*, int id, const void* value, size_t size) {
    int v = 0;
    if (ParamCopyIn(&v, value, size) == 0)
        gClockSets[id] = v;
    return 0;
}

constexpr FourCC CLASS_CLOCK_VIDEO = FCC("TCVO");

const NodeMeta kClockVideoTable[] = {
    NM_CLASS(CLASS_CLOCK_VIDEO),
    NM_SIZE(sizeof(Node)),
    NM_SLOT(NodeVtable, Get, ClockVideoGet),
    NM_SLOT(NodeVtable, Set, ClockVideoSet),
    NM_END(CLASS_NODE),
};

// Compares by cross products, so 2/4 equals 1/2 without reducing either. The products are 64-bit
// because tick and byte counts multiplied together would overflow an int.
bool ClockSameFraction(Fraction a, Fraction b) { return int64_t(a.Num) * b.Den == int64_t(b.Num) * a.Den; }

// Drives the player's clock and seeks without its threads. A test opens the tone, changes a
// parameter or a field of P, looks at what the seek left in MediaTime, Syncing and PendingSeek,
// and then calls Synchronise to let the reader finish.
class PlayerClockTest : public PlayerParamsTest {
protected:
    void TearDown() override {
        if (P && P->VideoOutput == video) {
            P->VideoOutput = nullptr;
            NodeDelete(video);
        }
        PlayerParamsTest::TearDown();
    }

    // The tone opened as the only entry, without an audio output, synchronised and primed.
    void OpenTone() {
        // A failed ASSERT in here leaves only this helper, not the test that called it. The checks
        // of the caller then run on a player that may have no reader.
        Start();
        ASSERT_EQ(SetInt(Page(CLASS_AUDI), PLAY_AOUT, 0), 0);
        const std::string path = PLAYER_FIXTURES "/s60.wav";
        ASSERT_EQ(SetText(PLAY_ENTRY_PATH, std::u16string(path.begin(), path.end())), 0);
        ASSERT_EQ(SetInt(PLAY_NEXTFILE, 1), 0);
        ASSERT_NE(P->Reader, nullptr);
        Synchronise();
    }
    // Finishes a seek by hand. Priming would go on holding the clock, and clearing the field alone
    // starts nothing, so the player is told to work out the clock's state again.
    void Synchronise() {
        PlayerParamsTest::Synchronise();
        P->Priming = 0;
        PlayerUpdateClockState(P);
    }
    // A video output connected with the input format given.
    void ShowVideo(uint32_t pixelFlags) {
        // The format is put in place before the output is connected, so the player finds it from
        // its first question on. The flags decide whether the video counts as moving or as a still
        // picture.
        gClockVideoInput = PacketFormat{};
        gClockVideoInput.Type = PACKET_VIDEO;
        gClockVideoInput.Video.PixelFormat.Flags = pixelFlags;
        video = StandIn();
        P->VideoOutput = video;
        // Not the reader's cover picture.
        P->StreamChoice[PLAY_STREAM_VIDEO] = 0;
    }
    Node* StandIn() {
        ClassRegisterTable(ContextNode(Ctx), kClockVideoTable);
        Node* node = NodeCreate(CLASS_CLOCK_VIDEO);
        EXPECT_NE(node, nullptr);
        return node;
    }
    // These getters start from a placeholder and check the result with EXPECT, since ASSERT cannot
    // be used in a function that returns a value.
    int ClockPlays() {
        int value = -1;
        EXPECT_EQ(NodeGet(P->Clock, TIMR_PLAY, &value, sizeof(value)), 0);
        return value;
    }
    Fraction ClockSpeed() {
        Fraction speed{-1, -1};
        EXPECT_EQ(NodeGet(P->Clock, TIMR_SPEED, &speed, sizeof(speed)), 0);
        return speed;
    }
    Tick ClockTime() {
        Tick time = 0;
        EXPECT_EQ(NodeGet(P->Clock, TIMR_TIME, &time, sizeof(time)), 0);
        return time;
    }
    // A byte offset in the file, not a time; compared with InputLength when the media has no
    // duration.
    FilePos ReaderPosition() {
        FilePos position = -1;
        EXPECT_EQ(NodeGet(P->Reader, READER_FILEPOS, &position, sizeof(position)), 0);
        return position;
    }
    FilePos InputLength() {
        FilePos length = -1;
        EXPECT_EQ(NodeGet(P->Input, STREAM_LENGTH, &length, sizeof(length)), 0);
        return length;
    }
    void SetAdvanced(int id, int value) {
        ASSERT_EQ(NodeSet(Ctx->Advanced, id, &value, sizeof(value)), 0);
    }

    Node* video = nullptr;
};

TEST_F(PlayerClockTest, ASliderOverAudioMovesOnlyTheShownPositionAndSeeksOnceAtTheRelease) {
    OpenTone();
    ASSERT_EQ(SetInt(PLAY_PLAY, 1), 0);
    ASSERT_EQ(ClockPlays(), 1);
    // The calls are compared as a whole list below, so listening begins after the set of "Play",
    // whose own notification is of no interest here.
    ListenToHost();
    EXPECT_EQ(SetInt(PLAY_DRAG_PERCENT, 1), 0);
    EXPECT_EQ(ClockPlays(), 0) << "the clock stands while the slider is held";

    struct Move {
        Fraction Target;
        const char16_t* Timer;
    };
    // A quarter of sixty seconds shows as 0:15 and half as 0:30, while MediaTime stays at 0: the
    // shown position comes from the pending target, not from the media.
    for (const Move& move : {Move{{1, 4}, u"0:15"}, Move{{1, 2}, u"0:30"}}) {
        EXPECT_EQ(SetFraction(PLAY_PERCENT, move.Target), 0);
        EXPECT_EQ(P->Syncing, 0) << "no seek while dragging";
        EXPECT_EQ(P->MediaTime, 0);
        EXPECT_TRUE(ClockSameFraction(GetFraction(PLAY_PERCENT), move.Target));
        EXPECT_EQ(GetText(PLAY_TIMER), move.Timer);
    }
    // The slider standing on the same place tells nothing new.
    EXPECT_EQ(SetFraction(PLAY_PERCENT, Fraction{2, 4}), 0);
    // Three sets but two calls, because 2/4 is the same place as the 1/2 before it.
    EXPECT_EQ(HostCalls, (std::vector<HostCall>{{PLAY_PERCENT, 0}, {PLAY_PERCENT, 0}}));

    // The release turns the pending 1/2 into one seek to 30 seconds, 491520 ticks, and a numerator
    // of -1 marks that no target is pending any more.
    EXPECT_EQ(SetInt(PLAY_DRAG_PERCENT, 0), 0);
    EXPECT_EQ(P->Syncing, 1);
    EXPECT_EQ(P->MediaTime, kClockLength / 2);
    EXPECT_EQ(P->PendingSeek.Num, -1);
    Synchronise();
    EXPECT_EQ(GetInt(PLAY_POSITION), kClockLength / 2);
    // "Play" was never taken back during the drag, so the clock starts again by itself once the
    // reader has synchronised.
    EXPECT_EQ(ClockPlays(), 1);
}

// Several sources may hold the position at once: only the last release seeks.
TEST_F(PlayerClockTest, OnlyTheLastReleasedSliderSeeks) {
    OpenTone();
    EXPECT_EQ(SetInt(PLAY_DRAG_PERCENT, 1), 0);
    EXPECT_EQ(SetInt(PLAY_DRAG_FORWARD, 1), 0);
    EXPECT_EQ(GetInt(PLAY_DRAGBITS), PLAY_DRAG_BIT_PERCENT | PLAY_DRAG_BIT_FORWARD);
    EXPECT_EQ(SetFraction(PLAY_PERCENT, Fraction{3, 4}), 0);
    // The forward bit is still held after this release, so the target of 3/4 stays pending; the
    // next release clears the last bit and seeks to 45 seconds.
    EXPECT_EQ(SetInt(PLAY_DRAG_PERCENT, 0), 0);
    EXPECT_EQ(P->Syncing, 0);
    EXPECT_TRUE(ClockSameFraction(GetFraction(PLAY_PERCENT), Fraction{3, 4}));
    EXPECT_EQ(SetInt(PLAY_DRAG_FORWARD, 0), 0);
    EXPECT_EQ(P->MediaTime, kClockLength * 3 / 4);
    Synchronise();

    // The bits set as a whole: a change among held sources is no release.
    EXPECT_EQ(SetInt(PLAY_DRAGBITS, PLAY_DRAG_BIT_BACKWARD), 0);
    EXPECT_EQ(SetFraction(PLAY_PERCENT, Fraction{1, 4}), 0);
    // The backward bit goes and the percent bit comes in the same set, so the bits never reach
    // zero and the target waits on. Setting them to 0 afterwards is the release.
    EXPECT_EQ(SetInt(PLAY_DRAGBITS, PLAY_DRAG_BIT_PERCENT), 0);
    EXPECT_EQ(P->Syncing, 0);
    EXPECT_EQ(SetInt(PLAY_DRAGBITS, 0), 0);
    EXPECT_EQ(P->MediaTime, kClockLength / 4);
}

// What the player is given to show, whether an earlier seek is still under way, and whether moving
// the held slider must then seek at once.
struct ClockFollowCase {
    const char* Name;
    bool Video;
    uint32_t PixelFlags;
    bool Syncing;
    bool SeeksAtOnce;
};

class PlayerClockFollow : public PlayerClockTest, public ::testing::WithParamInterface<ClockFollowCase> {};

// A picture follows a held slider where there is one to show, unless the last seek still
// synchronises.
TEST_P(PlayerClockFollow, APictureFollowsTheSliderWhileItIsHeld) {
    const ClockFollowCase& c = GetParam();
    OpenTone();
    if (c.Video)
        ShowVideo(c.PixelFlags);
    // Set by hand to stand for an earlier seek that has not finished; no reader work is done in
    // this test after the tone is opened.
    P->Syncing = c.Syncing;
    EXPECT_EQ(SetInt(PLAY_DRAG_PERCENT, 1), 0);
    EXPECT_EQ(SetFraction(PLAY_PERCENT, Fraction{1, 2}), 0);
    // The two checks are opposites: the target has either become the media time or is kept as
    // pending until later. The shown position follows the slider in both cases.
    EXPECT_EQ(P->MediaTime == kClockLength / 2, c.SeeksAtOnce);
    EXPECT_EQ(P->PendingSeek.Num >= 0, !c.SeeksAtOnce);
    EXPECT_TRUE(ClockSameFraction(GetFraction(PLAY_PERCENT), Fraction{1, 2}));
}

// The last two cases differ in Syncing alone, which shows that an unfinished seek is what makes
// the picture wait.
INSTANTIATE_TEST_SUITE_P(
    Pictures, PlayerClockFollow,
    ::testing::Values(ClockFollowCase{"AudioOnly", false, 0, false, false},
                      ClockFollowCase{"MovingVideo", true, 0, false, true},
                      ClockFollowCase{"StillPicture", true, PF_SECONDINPUT, false, true},
                      ClockFollowCase{"StillPictureWhileSyncing", true, PF_SECONDINPUT, true, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// Without a duration the position is the input's: a fraction seeks to that part of its
// length, and the steps move by 1/256 of it.
TEST_F(PlayerClockTest, MediaWithoutADurationSeeksAndStepsByFilePosition) {
    OpenTone();
    // A duration of -1 means unknown, and the player then refuses to give one, as the next check
    // makes sure before the seek is tried.
    AsReader(P->Reader)->Duration = -1;
    Tick duration = 0;
    EXPECT_EQ(NodeGet(Play, PLAY_DURATION, &duration, sizeof(duration)), ERR_INVALIDPARAM);
    const FilePos length = InputLength();
    EXPECT_EQ(SetFraction(PLAY_PERCENT, Fraction{1, 2}), 0);
    EXPECT_EQ(P->MediaTime, -1) << "the time is not known before the synchronisation";
    EXPECT_EQ(P->Syncing, 1);
    Synchronise();
    const FilePos middle = ReaderPosition();
    // The reader takes its data in blocks, so the position may lie up to one block from the exact
    // middle.
    EXPECT_NEAR(double(middle), double(length / 2), double(READER_BLOCK_BYTES));
    // Without a time the steps go by the file.
    P->Timed = 0;
    // The duration is made unknown again after the synchronisation, so that the step cannot go by
    // time.
    AsReader(P->Reader)->Duration = -1;
    EXPECT_EQ(NodeSet(Play, PLAY_FORWARD, nullptr, 0), 0);
    Synchronise();
    EXPECT_NEAR(double(ReaderPosition()), double(middle + length / 256), double(READER_BLOCK_BYTES));
    // The shown fraction comes from the file too: the reader's byte position over the input's
    // length.
    const Fraction percent = GetFraction(PLAY_PERCENT);
    EXPECT_NEAR(double(percent.Num) / percent.Den, double(ReaderPosition()) / double(length), 1e-6);
}

// The fields that can hold or run the clock, in the order in which the test writes them into the
// player, then what must come out. Runs and Active are separate because a held clock may still
// need the input to deliver data.
struct ClockStateCase {
    const char* Name;
    int Playing, FastForward, Drag, Syncing, Priming, Preloading;
    int Runs;     // the clock's and the video output's "Play"
    int Active;   // the input's 0x9b
};

class PlayerClockState : public PlayerClockTest,
                         public ::testing::WithParamInterface<ClockStateCase> {};

TEST_P(PlayerClockState, TheClockRunsOnlyWhenNothingHoldsIt) {
    const ClockStateCase& c = GetParam();
    OpenTone();
    ShowVideo(0);
    Node* input = P->Input;
    Node* standIn = StandIn();
    // The real input is swapped out so that its "active" set lands in gClockSets. It is put back
    // right after the update, before any check, so that the player is left with its own input.
    P->Input = standIn;
    P->Playing = c.Playing;
    P->FastForward = c.FastForward;
    P->DragBits = c.Drag;
    P->Syncing = c.Syncing;
    P->Priming = c.Priming;
    P->Preloading = c.Preloading;
    // Opening the tone and connecting the video may have left sets behind, and the map is compared
    // whole below.
    gClockSets.clear();
    PlayerUpdateClockState(P);
    P->Input = input;
    NodeDelete(standIn);
    EXPECT_EQ(P->ClockRunning, c.Runs);
    EXPECT_EQ(ClockPlays(), c.Runs);
    EXPECT_EQ(gClockSets, (std::map<int, int>{{STREAM_ACTIVE, c.Active}, {VOUT_PLAY, c.Runs}}));
    P->Syncing = P->Priming = P->Preloading = P->DragBits = 0;
}

// The input rests in the plain paused case alone. Paused while synchronising or priming still
// needs data, so there the input stays active though the clock stands.
INSTANTIATE_TEST_SUITE_P(
    States, PlayerClockState,
    ::testing::Values(ClockStateCase{"Playing", 1, 0, 0, 0, 0, 0, 1, 1},
                      ClockStateCase{"Paused", 0, 0, 0, 0, 0, 0, 0, 0},
                      ClockStateCase{"FastForward", 0, 1, 0, 0, 0, 0, 1, 1},
                      ClockStateCase{"Dragging", 1, 0, PLAY_DRAG_BIT_BACKWARD, 0, 0, 0, 0, 1},
                      ClockStateCase{"Syncing", 1, 0, 0, 1, 0, 0, 0, 1},
                      ClockStateCase{"PausedSyncing", 0, 0, 0, 1, 0, 0, 0, 1},
                      ClockStateCase{"PausedPriming", 0, 0, 0, 0, 1, 0, 0, 1},
                      ClockStateCase{"Preloading", 1, 0, 0, 0, 0, 1, 0, 1}),
    [](const auto& info) { return std::string(info.param.Name); });

struct ClockBadSeekCase {
    const char* Name;
    Fraction Target;
    Tick Time;
};

class PlayerClockBadSeek : public PlayerClockTest,
                           public ::testing::WithParamInterface<ClockBadSeekCase> {};

// Fractions below 0 or without a denominator seek to the start.
TEST_P(PlayerClockBadSeek, FractionsOutsideTheMediaLandAtItsStart) {
    const ClockBadSeekCase& c = GetParam();
    OpenTone();
    // Starting from 20 seconds makes the expected 0 the result of a seek and not a value left over
    // from opening.
    P->MediaTime = 20 * kClockSecond;
    EXPECT_EQ(SetFraction(PLAY_PERCENT, c.Target), 0);
    EXPECT_EQ(P->MediaTime, c.Time);
}

INSTANTIATE_TEST_SUITE_P(Targets, PlayerClockBadSeek,
                         ::testing::Values(ClockBadSeekCase{"ZeroDenominator", {1, 0}, 0},
                                           ClockBadSeekCase{"Negative", {-1, 2}, 0},
                                           ClockBadSeekCase{"NegativeDenominator", {1, -2}, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Neither a duration nor a length: a fraction cannot be placed, and nothing moves.
TEST_F(PlayerClockTest, AFractionWithoutDurationOrLengthIsRefused) {
    OpenTone();
    AsReader(P->Reader)->Duration = -1;
    P->MediaTime = 20 * kClockSecond;
    Node* input = P->Input;
    P->Input = StandIn();
    const int result = SetFraction(PLAY_PERCENT, Fraction{1, 2});
    NodeDelete(P->Input);
    P->Input = input;
    EXPECT_EQ(result, ERR_NOTSUPPORTED);
    EXPECT_EQ(P->MediaTime, 20 * kClockSecond);
    EXPECT_EQ(P->Syncing, 0);
}

// A target past the end is handed to the reader, which still synchronises.
TEST_F(PlayerClockTest, ASeekPastTheEndStillSynchronises) {
    OpenTone();
    EXPECT_EQ(SetFraction(PLAY_PERCENT, Fraction{3, 2}), 0);
    // The target is not cut to the duration: 3/2 of sixty seconds is stored as 90 seconds.
    EXPECT_EQ(P->MediaTime, kClockLength * 3 / 2);
    Synchronise();
}

struct ClockTimeSetCase {
    const char* Name;
    int Id;
    Tick Value;   // the set's value; none for the command
    Tick Time;    // where the media is sought to from 20 s
};

class PlayerClockTimeSet : public PlayerClockTest,
                           public ::testing::WithParamInterface<ClockTimeSetCase> {};

TEST_P(PlayerClockTimeSet, TimeSetsSeekAndSynchroniseAgain) {
    const ClockTimeSetCase& c = GetParam();
    OpenTone();
    P->MediaTime = 20 * kClockSecond;
    // The resync is a command and is sent without a value; the others carry a tick count.
    const int result = c.Id == PLAY_RESYNC ? NodeSet(Play, c.Id, nullptr, 0)
                                           : NodeSet(Play, c.Id, &c.Value, sizeof(c.Value));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(P->MediaTime, c.Time);
    EXPECT_EQ(GetInt(PLAY_NOTSYNCED), 1);
    Synchronise();
    EXPECT_EQ(GetInt(PLAY_NOTSYNCED), 0);
}

// A position before the start is raised to 0, and the resync keeps the 20 seconds the media stood
// at but still makes the reader synchronise again.
INSTANTIATE_TEST_SUITE_P(
    Sets, PlayerClockTimeSet,
    ::testing::Values(ClockTimeSetCase{"Position", PLAY_POSITION, 5 * kClockSecond, 5 * kClockSecond},
                      ClockTimeSetCase{"BeforeTheStart", PLAY_POSITION, -kClockSecond, 0},
                      ClockTimeSetCase{"NotPrecise", PLAY_POSITION_FAST, 50 * kClockSecond,
                                       50 * kClockSecond},
                      ClockTimeSetCase{"ResyncHere", PLAY_RESYNC, 0, 20 * kClockSecond}),
    [](const auto& info) { return std::string(info.param.Name); });

struct ClockChapterCase {
    const char16_t* Text;
    int64_t Ms;   // -1: no start
};

class PlayerClockChapterText : public PlayerClockTest,
                               public ::testing::WithParamInterface<ClockChapterCase> {};

// A chapter start is "hours:minutes:seconds.milliseconds", at least the first three.
TEST_P(PlayerClockChapterText, AChapterStartReadsAsHoursMinutesSecondsAndMilliseconds) {
    const ClockChapterCase& c = GetParam();
    Start();
    PlayerTagReport(P, TagChapterFourCC(TAG_CHAPTER_TIME, 1), 0, c.Text);
    // Worked out in 64 bits and rounded down: 1:02:03.456 is 3723456 ms, which makes 61005103
    // ticks, though the product before the division is far beyond 32 bits.
    const Tick expected = c.Ms < 0 ? -1 : Tick(c.Ms * TICKS_PER_SECOND / 1000);
    EXPECT_EQ(PlayerChapterTime(P, 1, nullptr, 0), expected);
}

// The digits after the point are a number of milliseconds, not a decimal fraction: "40.5" is 40
// seconds and 5 ms, and half a second has to be written "40.500". Two parts alone, a point in the
// minutes or a negative second give no start.
INSTANTIATE_TEST_SUITE_P(Texts, PlayerClockChapterText,
                         ::testing::Values(ClockChapterCase{u"1:02:03.456", 3723456},
                                           ClockChapterCase{u"0:05:00", 300000},
                                           ClockChapterCase{u" 0:01:00.0", 60000},
                                           ClockChapterCase{u"0:00:40.5", 40005},
                                           ClockChapterCase{u"5:00", -1},
                                           ClockChapterCase{u"0:05.00:0", -1},
                                           ClockChapterCase{u"0:00:-1.0", -1},
                                           ClockChapterCase{u"chapter", -1}));

// A 32-bit tick count ends at about 36 hours, so 99999 hours are held at the largest tick and do
// not wrap round to a negative time.
TEST_F(PlayerClockTest, AChapterStartPastTheTickRangeIsItsEnd) {
    Start();
    PlayerTagReport(P, TagChapterFourCC(TAG_CHAPTER_TIME, 1), 0, u"99999:00:00.0");
    EXPECT_EQ(PlayerChapterTime(P, 1, nullptr, 0), INT32_MAX);
}

TEST_F(PlayerClockTest, ChaptersListTheirNamesAndASetSeeksToTheStart) {
    OpenTone();
    const char16_t* starts[] = {u"0:00:00.0", u"0:00:20.0", u"0:00:40.500"};
    for (int n = 1; n <= 3; ++n)
        PlayerTagReport(P, TagChapterFourCC(TAG_CHAPTER_TIME, n), 0, starts[n - 1]);
    // Only the second chapter gets a name; the list shows the other two by their numbers.
    PlayerTagReport(P, TagChapterFourCC(TAG_CHAPTER_NAME, 2), 0, u"Middle");

    ChoiceList list{};
    ASSERT_EQ(NodeGet(Play, PLAY_CHAPTER | PARAM_CHOICES, &list, sizeof(list)), 0);
    EXPECT_EQ(list.ElementSize, int(sizeof(int)));
    ASSERT_EQ(ArrayCount<int>(&list.Values), 3u);
    std::vector<std::u16string> names;
    // The names lie one after another, each closed by a zero, so the walk steps over the text and
    // its terminator to reach the next.
    for (const WChar* at = ArrayBegin<WChar>(&list.Names); at < ArrayEnd<WChar>(&list.Names);
         at += StrLen(at) + 1)
        names.emplace_back(at);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"1", u"Middle", u"3"}));
    EXPECT_EQ(ArrayBegin<int>(&list.Values)[2], 3);
    // Both arrays of the list belong to the caller once the get has succeeded and must be freed
    // here.
    ArrayFree(&list.Names);
    ArrayFree(&list.Values);

    EXPECT_EQ(SetInt(PLAY_CHAPTER, 3), 0);
    EXPECT_EQ(P->MediaTime, 40 * kClockSecond + kClockSecond / 2);
    Synchronise();
    EXPECT_EQ(GetInt(PLAY_CHAPTER), 2) << "a chapter counts once the position is past its start";
    // Half a second past the third start at 40.5 seconds. With the chapter running to the end of
    // the tone it is 19.5 seconds long, and 1/32 of that is about 0.6 seconds, so "Prev" below
    // still counts as near the start and goes to the second chapter at 20 seconds.
    P->MediaTime = 41 * kClockSecond;
    EXPECT_EQ(GetInt(PLAY_CHAPTER), 3);
    // "Prev" within 1/32 of the chapter's length after its start goes to the one before it.
    EXPECT_EQ(NodeSet(Play, PLAY_PREV, nullptr, 0), 0);
    EXPECT_EQ(P->MediaTime, 20 * kClockSecond);
}

struct ClockBenchCase {
    const char* Name;
    int FromHere;   // "BenchPos"
    Tick Start;
};

class PlayerClockBenchmark : public PlayerClockTest, public ::testing::WithParamInterface<ClockBenchCase> {};

TEST_P(PlayerClockBenchmark, RunsWithHaltedClocksAndRestoresTheBufferAtTheEnd) {
    const ClockBenchCase& c = GetParam();
    OpenTone();
    SetAdvanced(ADVP_BENCHPOS, c.FromHere);
    // The mode is switched on first so that the test can see the benchmark switch it off, with the
    // block target going from MdBlocks to BufBlocks, and bring both back at the end.
    ASSERT_EQ(SetInt(Page(CLASS_PLAB), PLAY_MDMODE, 1), 0);
    ASSERT_EQ(P->BlockTarget, P->MdBlocks);
    // Moves away from the start, so that a run from the beginning and a run from the present
    // position give different times.
    EXPECT_EQ(SetFraction(PLAY_PERCENT, Fraction{1, 2}), 0);
    Synchronise();
    ListenToHost();

    // The set answers ERR_INVALIDPARAM even though the benchmark starts, so the result says
    // nothing and the state has to be read back.
    EXPECT_EQ(SetInt(PLAY_BENCHMARK, 1), ERR_INVALIDPARAM);
    EXPECT_EQ(GetInt(PLAY_BENCHMARK), 1);
    EXPECT_EQ(GetInt(PLAY_PLAY), 1);
    EXPECT_EQ(GetInt(Page(CLASS_PLAB), PLAY_MDMODE), 0);
    EXPECT_EQ(P->BlockTarget, P->BufBlocks);
    EXPECT_EQ(P->MediaTime, c.Start);
    EXPECT_GE(AsReader(P->Reader)->Buffer.BlocksInUse, P->MinBlocks) << "read ahead";
    // With a speed of zero and the halted time the clock holds no picture or sound back, and the
    // run goes as fast as the data can be handled.
    EXPECT_TRUE(ClockSameFraction(ClockSpeed(), Fraction{0, 1}));
    EXPECT_EQ(ClockTime(), TIMR_TIME_HALTED);
    // Set again, the same value starts nothing.
    EXPECT_EQ(SetInt(PLAY_BENCHMARK, 1), ERR_INVALIDPARAM);

    EXPECT_EQ(SetInt(PLAY_BENCHMARK, 0), ERR_INVALIDPARAM);
    EXPECT_EQ(GetInt(PLAY_BENCHMARK), 0);
    EXPECT_GE(GetInt(PLAY_BENCHTIME), 0);
    EXPECT_EQ(GetInt(Page(CLASS_PLAB), PLAY_MDMODE), 1);
    EXPECT_EQ(P->BlockTarget, P->MdBlocks);
    EXPECT_TRUE(ClockSameFraction(ClockSpeed(), Fraction{1, 1}));
    // Filled with -1 so that the zeros checked below must have been written by the get; no video
    // is connected, so there is no source size to tell.
    int sizes[2] = {-1, -1};
    ASSERT_EQ(NodeGet(Play, PLAY_BENCH_SRCSIZE, sizes, sizeof(sizes)), 0);
    EXPECT_EQ(sizes[0], 0);
    EXPECT_EQ(sizes[1], 0);
    // The start, the repeated start and the end together bring the host a single call.
    EXPECT_EQ(HostCallsOf(PLAY_BENCHMARK), 1);
}

INSTANTIATE_TEST_SUITE_P(From, PlayerClockBenchmark,
                         ::testing::Values(ClockBenchCase{"TheStart", 0, 0},
                                           ClockBenchCase{"ThePosition", 1, kClockLength / 2}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A pause ends the run; without media the set does nothing.
TEST_F(PlayerClockTest, APauseEndsTheBenchmark) {
    OpenTone();
    ListenToHost();
    EXPECT_EQ(SetInt(PLAY_BENCHMARK, 1), ERR_INVALIDPARAM);
    // The pause goes through the same end as setting the benchmark to 0: the value falls back, the
    // speed returns to 1/1 and the host is told once.
    EXPECT_EQ(SetInt(PLAY_PLAY, 0), 0);
    EXPECT_EQ(GetInt(PLAY_BENCHMARK), 0);
    EXPECT_EQ(HostCallsOf(PLAY_BENCHMARK), 1);
    EXPECT_TRUE(ClockSameFraction(ClockSpeed(), Fraction{1, 1}));

    EXPECT_EQ(NodeSet(Play, PLAY_CLOSEMEDIA, nullptr, 0), ERR_INVALIDPARAM);
    // The result is the same as for a set that starts a run, so only the value read back shows
    // that nothing began.
    EXPECT_EQ(SetInt(PLAY_BENCHMARK, 1), ERR_INVALIDPARAM);
    EXPECT_EQ(GetInt(PLAY_BENCHMARK), 0);
}

}  // namespace
