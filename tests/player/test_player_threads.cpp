// The reader and processing threads against a scripted reader: when a preload starts and
// ends, how a buffer too small for the media grows, the bursts of microdrive mode, read
// errors, and stops while both threads wait.
#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/audio/wave_out.h"
#include "tests/player/player_threads_fixture.h"

namespace {

using namespace std::chrono_literals;
using player_test::PlayerThreads;
using player_test::ScriptedMedia;

constexpr int kThreadsBufSizeKb = 2400;     // 75 blocks
constexpr int kThreadsBufBlocks = 75;

int ThreadsSetKb(PlayerNode* p, int id, int kb) { return NodeSet(&p->Base, id, &kb, sizeof(kb)); }

// The scripted media has no outputs: it is not watched for a stall (outputs that take nothing
// for seconds), which a slow machine would otherwise reach while a test's steps run.
void ThreadsPlaying(PlayerNode* p) {
    p->Playing = 1;
    p->Syncing = 0;
    p->Priming = 0;
    p->Preloading = 0;
    p->Timed = 0;
}

struct UnderrunCase {
    int32_t BlocksAtEnd;
    bool Preloads;
};

class PlayerThreadsUnderrun : public PlayerThreads,
                              public ::testing::WithParamInterface<UnderrunCase> {};

TEST_P(PlayerThreadsUnderrun, StartsAPreloadBelowHalfTheBuffer) {
    ASSERT_EQ(ThreadsSetKb(P, PLAY_BUFSIZE, kThreadsBufSizeKb), 0);
    std::atomic<int> steps{0};
    const int32_t blocks = GetParam().BlocksAtEnd;
    // The reader finds nothing to read, so a preload started stays on.
    Script.Read = [](int32_t, int32_t*) -> int { return ERR_NEEDMOREDATA; };
    const auto parked = ScriptsParkedAtEnd();
    Script.Process = [&](ReaderProcessState* state) -> int {
        state->BlocksAtStart = state->BlocksAtEnd = blocks;
        return steps++ == 0 ? ERR_NEEDMOREDATA : ERR_BUFFERFULL;
    };
    Install({}, ThreadsPlaying);
    ASSERT_TRUE(Eventually([&] { return steps.load() >= 2; }));
    EXPECT_EQ(Locked([](PlayerNode* p) { return p->Preloading; }), GetParam().Preloads);
    EXPECT_EQ(Count(PLAY_LOADMODE, 1), GetParam().Preloads ? 1 : 0);
    EXPECT_EQ(Locked([](PlayerNode* p) { return p->BlockTarget; }), kThreadsBufBlocks)
        << "a buffer half full does not grow";
}

INSTANTIATE_TEST_SUITE_P(Blocks, PlayerThreadsUnderrun,
                         ::testing::Values(UnderrunCase{36, true}, UnderrunCase{37, false},
                                           UnderrunCase{72, false}));

struct PreloadCase {
    const char* Name;
    ScriptedMedia Media;
    int32_t EndBlocks;
};

class PlayerThreadsPreload : public PlayerThreads,
                             public ::testing::WithParamInterface<PreloadCase> {};

// "VUnderrun" 717 of 75 blocks for video, "AUnderrun" 64 KB for sound, 8 blocks live.
TEST_P(PlayerThreadsPreload, EndsWhenTheBlocksInUseReachTheThreshold) {
    ASSERT_EQ(ThreadsSetKb(P, PLAY_BUFSIZE, kThreadsBufSizeKb), 0);
    int32_t inUse = 0;
    std::atomic<int32_t> endedAt{-1};
    const auto parked = ScriptsParkedAtEnd();
    Script.Read = [&](int32_t target, int32_t* blocks) -> int {
        // The first read that finds the preload over tells where it ended.
        if (endedAt.load() < 0 && !P->Preloading)
            endedAt = inUse;
        if (inUse >= target)
            return ERR_BUFFERFULL;
        *blocks = ++inUse;
        return 0;
    };
    Install(GetParam().Media, [](PlayerNode* p) {
        ThreadsPlaying(p);
        p->Preloading = 1;
    });
    ASSERT_TRUE(Eventually([&] { return endedAt.load() >= 0; }));
    EXPECT_EQ(endedAt.load(), GetParam().EndBlocks);
    EXPECT_EQ(Count(PLAY_LOADMODE, 0), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Media, PlayerThreadsPreload,
    ::testing::Values(PreloadCase{"Video", {true, false}, 52}, PreloadCase{"Audio", {false, false}, 2},
                      PreloadCase{"LiveVideo", {true, true}, 8}),
    [](const auto& info) { return std::string(info.param.Name); });

// The codecs still want data from a full buffer: it grows by 4 blocks up to the first size
// not below 512, then the user is told once per buffer setting.
TEST_F(PlayerThreads, AFullBufferTheCodecsStillWantGrowsThenWarnsOnce) {
    ASSERT_EQ(ThreadsSetKb(P, PLAY_BUFSIZE, kThreadsBufSizeKb), 0);
    std::vector<int32_t> targets;
    std::atomic<int> atLimit{0};
    const auto parked = ScriptsParkedAtEnd();
    Script.Process = [&](ReaderProcessState* state) -> int {
        // Called with ProcessLock held: the buffer size is stable here.
        if (targets.empty() || targets.back() != P->BlockTarget)
            targets.push_back(P->BlockTarget);
        if (P->BlockTarget >= 512)
            ++atLimit;
        state->BlocksAtStart = state->BlocksAtEnd = P->BlockTarget;
        return ERR_NEEDMOREDATA;
    };
    Install({}, ThreadsPlaying);
    ASSERT_TRUE(Eventually([&] { return atLimit.load() >= 4; }));
    std::vector<int32_t> growth;
    for (int32_t blocks = kThreadsBufBlocks; blocks <= 515; blocks += 4)
        growth.push_back(blocks);
    EXPECT_EQ(Locked([&](PlayerNode*) { return targets; }), growth);
    EXPECT_EQ(Locked([](PlayerNode* p) { return AsReader(p->Reader)->Buffer.BlockLimit; }), 515);
    EXPECT_EQ(Run.Errors().size(), 1u);

    // A new buffer setting may be warned about again.
    atLimit = 0;
    ASSERT_EQ(ThreadsSetKb(P, PLAY_BUFSIZE, 16000), 0);
    ASSERT_TRUE(Eventually([&] { return atLimit.load() >= 4; }));
    EXPECT_EQ(Locked([](PlayerNode* p) { return p->BlockTarget; }), 512);
    const std::vector<std::u16string> errors = Run.Errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[1].find(u"Buffer size is too small"), std::u16string::npos);
}

// "MDSize" 16000 and "MDStart" 1472: the reader fills 500 blocks, then reads again only once
// fewer than 46 are in use.
TEST_F(PlayerThreads, MicrodriveModeReadsInBursts) {
    ASSERT_EQ(ThreadsSetKb(P, PLAY_MDSIZE, 16000), 0);
    ASSERT_EQ(ThreadsSetKb(P, PLAY_MDSTART, 1472), 0);
    const int on = 1;
    ASSERT_EQ(NodeSet(&P->Base, PLAY_MDMODE, &on, sizeof(on)), 0);
    std::atomic<int32_t> inUse{0};
    std::atomic<int> fills{0};
    std::atomic<int32_t> refillFrom{-1};
    std::atomic<int32_t> highest{0};
    std::atomic<int> attempts{0};
    const auto parked = ScriptsParkedAtEnd();
    Script.Read = [&](int32_t target, int32_t* blocks) -> int {
        ++attempts;
        if (inUse.load() >= target) {
            if (inUse.load() == 500 && target == 500)
                ++fills;
            return ERR_BUFFERFULL;
        }
        if (fills.load() == 1 && refillFrom.load() < 0)
            refillFrom = inUse.load();
        *blocks = ++inUse;
        highest = std::max(highest.load(), inUse.load());
        return 0;
    };
    // The codecs take a block only while the reader waits, and only after it has tried to
    // read since the last one: the buffer fills first, then drains one block per attempt.
    int attemptsAtDrain = 0;
    Script.Process = [&](ReaderProcessState* state) -> int {
        state->BlocksAtStart = state->BlocksAtEnd = inUse.load();
        if (!P->ReaderWaiting.load() || inUse.load() == 0 || fills.load() >= 2 ||
            attempts.load() == attemptsAtDrain)
            return ERR_BUFFERFULL;
        attemptsAtDrain = attempts.load();
        state->BlocksAtEnd = --inUse;
        return 0;
    };
    Install({}, ThreadsPlaying);
    ASSERT_TRUE(Eventually([&] { return fills.load() >= 2; }, 60s));
    EXPECT_EQ(refillFrom.load(), 45);
    EXPECT_EQ(highest.load(), 500);
}

struct ReadErrorCase {
    int Errors;
    bool Ends;
};

class PlayerThreadsReadErrors : public PlayerThreads,
                                public ::testing::WithParamInterface<ReadErrorCase> {};

// 19 read errors in a row and the file reads on; the 20th ends the input, and the end
// stops playback instead of moving on.
TEST_P(PlayerThreadsReadErrors, TwentyInARowEndTheInput) {
    std::atomic<int> reads{0};
    const int errors = GetParam().Errors;
    const auto parked = ScriptsParkedAtEnd();
    Script.Read = [&](int32_t, int32_t* blocks) -> int {
        *blocks = 1;
        return reads++ < errors ? ERR_DEVICEERROR : ERR_BUFFERFULL;
    };
    Script.Process = [&](ReaderProcessState*) -> int {
        return std::atomic_ref<int>(P->InputEnded).load() ? ERR_ENDOFFILE : ERR_BUFFERFULL;
    };
    Install({}, ThreadsPlaying);
    if (GetParam().Ends) {
        ASSERT_TRUE(Eventually([&] { return Locked([](PlayerNode* p) { return !p->Playing; }); }));
        EXPECT_EQ(reads.load(), errors) << "no read after the input ended";
        EXPECT_EQ(Locked([](PlayerNode* p) { return p->ReadRetries; }), errors);
    } else {
        ASSERT_TRUE(Eventually([&] { return reads.load() > errors; }));
        EXPECT_EQ(Locked([](PlayerNode* p) { return p->ReadRetries; }), 0);
        EXPECT_EQ(Locked([](PlayerNode* p) { return std::atomic_ref<int>(p->InputEnded).load(); }), 0);
        EXPECT_EQ(Locked([](PlayerNode* p) { return p->Playing; }), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Count, PlayerThreadsReadErrors,
                         ::testing::Values(ReadErrorCase{19, false}, ReadErrorCase{20, true}));

struct LastReadCase {
    const char* Name;
    int Priming;
};

class PlayerThreadsLastRead : public PlayerThreads,
                              public ::testing::WithParamInterface<LastReadCase> {};

// The reader thread reads the last data while a step that wanted more is between its answer
// and its bookkeeping (waiting for ReadLock): that data is yet to be played, so playback
// goes on instead of ending there (or before the clock ever started, when still priming).
TEST_P(PlayerThreadsLastRead, TheEndReadDuringAStepIsNotTheEndOfPlayback) {
    ASSERT_EQ(ThreadsSetKb(P, PLAY_BUFSIZE, kThreadsBufSizeKb), 0);
    constexpr int32_t kHalfFull = 40;   // neither a preload nor a growth follows the underrun
    std::atomic<bool> reading{false};
    std::atomic<bool> wantedMore{false};
    std::atomic<int> steps{0};
    // Each side waits for the other; the bound only keeps a broken player from hanging the test.
    auto await = [](const std::atomic<bool>& flag, const std::function<bool()>& more) {
        const auto limit = player_test::Clock::now() + 10s;
        while (!(flag.load() && more()) && player_test::Clock::now() < limit)
            std::this_thread::sleep_for(1ms);
    };
    const auto parked = ScriptsParkedAtEnd();
    Script.Read = [&](int32_t, int32_t* blocks) -> int {
        *blocks = kHalfFull;
        reading = true;
        // The end comes once the step that wanted more waits for this read's ReadLock.
        await(wantedMore, [&] { return P->ReadWaiters.load() > 0; });
        return ERR_ENDOFFILE;
    };
    Script.Process = [&](ReaderProcessState* state) -> int {
        state->BlocksAtStart = state->BlocksAtEnd = kHalfFull;
        if (steps++ > 0)
            return ERR_BUFFERFULL;   // the last data is delivered
        await(reading, [] { return true; });
        wantedMore = true;
        return ERR_NEEDMOREDATA;
    };
    const int priming = GetParam().Priming;
    Install({}, [priming](PlayerNode* p) {
        ThreadsPlaying(p);
        p->Priming = priming;
    });
    ASSERT_TRUE(Eventually([&] { return steps.load() >= 3; }))
        << "the processing stopped after " << steps.load() << " steps";
    Locked([](PlayerNode* p) {
        EXPECT_EQ(std::atomic_ref<int>(p->InputEnded).load(), 1);
        EXPECT_NE(p->Reader, nullptr) << "the media was closed";
        EXPECT_EQ(p->Playing, 1);
        EXPECT_EQ(p->Priming, 0) << "the clock never started";
        return 0;
    });
}

INSTANTIATE_TEST_SUITE_P(State, PlayerThreadsLastRead,
                         ::testing::Values(LastReadCase{"Priming", 1}, LastReadCase{"Playing", 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A wake given while the reader is between a full buffer and its wait is not lost: the reader
// reads again at once instead of sleeping without limit (the processing gate is closed).
TEST_F(PlayerThreads, AWakeBeforeTheReaderWaitsIsKept) {
    std::atomic<int> reads{0};
    std::atomic<bool> inFirstRead{false};
    std::atomic<bool> woken{false};
    const auto parked = ScriptsParkedAtEnd();
    Script.Read = [&](int32_t, int32_t*) -> int {
        if (reads++ == 0) {
            inFirstRead = true;
            while (!woken.load())
                std::this_thread::sleep_for(1ms);
        }
        return ERR_BUFFERFULL;
    };
    Install({}, nullptr);
    ASSERT_TRUE(Eventually([&] { return inFirstRead.load(); }));
    PlayerWakeReader(P);
    woken = true;
    EXPECT_TRUE(Eventually([&] { return reads.load() >= 2; }, 10s));
}

// Streams the reader adds during a step are connected only once the processing thread holds
// MainLock too: the user-interface thread reads the graph under MainLock alone.
TEST_F(PlayerThreads, StreamsAddedInAStepAreConnectedUnderMainLock) {
    std::atomic<int> steps{0};
    const auto parked = ScriptsParkedAtEnd();
    Script.Process = [&](ReaderProcessState*) -> int {
        if (steps++ == 0)
            P->StreamsAdded = 1;   // what the reader's streams-added callback does
        return ERR_BUFFERFULL;
    };
    LockEnter(P->MainLock);
    Install({}, [](PlayerNode* p) { p->Syncing = 1; });
    ASSERT_TRUE(Eventually([&] { return steps.load() >= 1; }));
    std::this_thread::sleep_for(50ms);
    LockEnter(P->ProcessLock);
    EXPECT_EQ(P->StreamsAdded, 1) << "served without MainLock";
    LockLeave(P->ProcessLock);
    LockLeave(P->MainLock);
    EXPECT_TRUE(Eventually([&] { return Locked([](PlayerNode* p) { return !p->StreamsAdded; }); }));
}

// The main window goes while the reader waits on a full buffer (without limit: nothing
// plays) and the processing thread waits on its gate: both threads end, neither late.
TEST_F(PlayerThreads, TheWindowGoingEndsBothWaitingThreads) {
    std::atomic<int> reads{0};
    const auto parked = ScriptsParkedAtEnd();
    Script.Read = [&](int32_t, int32_t*) -> int {
        ++reads;
        return ERR_BUFFERFULL;
    };
    Install({}, nullptr);
    ASSERT_TRUE(Eventually([&] { return reads.load() >= 1 && P->ReaderWaiting.load() == 1; }));
    EXPECT_EQ(P->ProcessGate.Open.load(), 0);
    ::testing::internal::CaptureStderr();
    ContextSetWindow(Run.Ctx, nullptr);
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(P->ReaderThread, nullptr);
    EXPECT_EQ(P->ProcessThread, nullptr);
    EXPECT_EQ(warnings, "") << "a thread ended late";
}

// A WAV file whose header promises ten seconds but whose data ends after a tenth of one.
std::vector<uint8_t> ThreadsShortWav() {
    constexpr uint32_t kRate = 44100, kPromised = 10 * kRate * 4, kPresent = kRate / 10 * 4;
    std::vector<uint8_t> file;
    auto text = [&](const char* t) { file.insert(file.end(), t, t + 4); };
    auto le = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file.push_back(uint8_t(v >> (8 * i)));
    };
    text("RIFF");
    le(36 + kPromised, 4);
    text("WAVE");
    text("fmt ");
    le(16, 4);
    le(1, 2);
    le(2, 2);
    le(kRate, 4);
    le(kRate * 4, 4);
    le(4, 2);
    le(16, 2);
    text("data");
    le(kPromised, 4);
    for (uint32_t i = 0; i < kPresent / 2; ++i)
        le(uint32_t(int16_t(i * 64)), 2);
    return file;
}

int gThreadsOpens = 0;

class PlayerThreadsShortMedia : public host::ConfigHome {
protected:
    void TearDown() override {
        host::ResetWaveOutConfig();
        host::ConfigHome::TearDown();
    }
};

// The end came 0.1 s after the start of media said to last 10 s: "Repeat" "Track" does not
// open it again and again; playback stops.
TEST_F(PlayerThreadsShortMedia, AnEarlyEndIsNotRepeated) {
    host::WaveOutConfig config;
    config.Player = host::WaveOutPlayer::Null;
    config.Drain = host::WaveOutDrain::Fast;
    host::SetWaveOutConfig(config);
    const std::string path = Root + "/short.wav";
    const std::vector<uint8_t> wav = ThreadsShortWav();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                                std::streamsize(wav.size()));
    player_test::HeadlessPlayer player;
    ASSERT_TRUE(player.Start(true));
    gThreadsOpens = 0;
    NodeSubscribe(player.Play(), PLAY_MEDIAOPEN, [](void* user) {
        gThreadsOpens += static_cast<player_test::HeadlessPlayer*>(user)->GetInt(PLAY_MEDIAOPEN);
        return 0;
    }, &player);
    ASSERT_EQ(player.SetInt(PLAY_REPEAT, PLAY_REPEAT_TRACK), 0);
    ASSERT_EQ(player.SetInt(PLAY_EXITATEND, 1), 0);
    ASSERT_EQ(player.Open(std::u16string(path.begin(), path.end())), 0);
    // Playback stops at the end; a repeat would open the file again and play on.
    const bool stopped = player.WaitFor(PLAY_PLAY, 0, 10s);
    player.WaitFor(PLAY_EXITATEND, 0, 500ms, true);
    std::string notified;
    for (const player_test::PlayerEvent& e : player.Events())
        notified += " " + std::to_string(e.Id) + "=" + std::to_string(e.Value);
    EXPECT_TRUE(stopped) << "notified:" << notified;
    EXPECT_EQ(gThreadsOpens, 1) << "notified:" << notified;
}

}  // namespace
