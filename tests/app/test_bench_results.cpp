// The benchmark results on a fake player: the reader's bytes and streams, the outputs' counts
// and the benchmark time give the rows and their texts; audio-only runs, runs without a
// benchmark time, and data rates on both sides of 1000 kbit/s.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/bench_results.h"
#include "engine/flow.h"
#include "engine/format_reader.h"
#include "framework/node_params.h"
#include "nuvoui/control.h"
#include "nuvoui/scroll_area.h"
#include "player/player.h"
#include "platform/stream.h"
#include "runtime/lang_text.h"
#include "runtime/packet_format.h"
#include "runtime/text_table.h"
#include "tests/framework/node_test_context.h"

namespace {

// Runs the benchmark results list against a fake player, reader and pair of outputs, and compares
// the rows it shows with fixed texts. A test sets the fields behind R(), then starts the list; the
// class table below routes the list's parameter reads to getters that answer from those fields.
// The fixture builds the nodes and labels anew and resets R() for each test. Values must be in R()
// before the list starts, since a started list keeps the figures it has worked out.
constexpr FourCC kFakeReader = FCC("TBRD");
constexpr FourCC kFakeOutput = FCC("TBOU");

// What the fake player, reader and outputs answer.
struct BenchRun {
    bool Video = true;
    bool Audio = true;
    bool AudioConnected = true;
    FilePos Bytes = 0;
    // With the video total this gives the original time: 250 frames at 25/1 are ten seconds.
    Fraction FrameRate{25, 1};
    int SampleRate = 44100;
    int Channels = 2;
    int Bits = 16;
    uint32_t AudioFlags = 0;
    int VideoTotal = 0;
    int AudioTotal = 0;   // bytes
    // Counted at 16384 ticks to the second, so 5 * 16384 shows as 5.000. Zero stands for a run
    // without a benchmark time.
    Tick BenchTime = 0;
};
// The getters are plain functions in a constant table and have no link to the fixture, so they
// share this one object with the tests. The fixture's constructor must reset it, or one test's
// values would reach the next.
BenchRun& R() {
    static BenchRun run;
    return run;
}

// Base has to stay first, because the tests cast between Node* and this type. The three pointers
// are filled in by the fixture through the cast and read by the list through the NM_STORE entries.
struct FakePlayer {
    Node Base;
    Node* Reader;
    Node* AOutput;
    Node* VOutput;
};
// One class serves as both outputs; Audio tells the getters which total and which format to
// answer.
struct FakeOutput {
    Node Base;
    int Audio;
};

int ReaderFilePos(Node*, int, void* out, size_t size) { return ParamCopyOut(out, size, R().Bytes); }
// Stream 0 video, stream 1 audio; a stream that is absent answers a pin of nothing.
int ReaderPin(Node* node, int id, void* out, size_t size) {
    // The id carries the stream number: READER_PIN is stream 0 and READER_PIN + 1 is stream 1.
    const int i = id - READER_PIN;
    const bool there = i == 0 ? R().Video : R().Audio;
    const bool connected = there && (i == 0 || R().AudioConnected);
    return ParamCopyOut(out, size, Pin{connected ? node : nullptr, id});
}
// Answers a format even for a stream that is switched off; only ReaderPin tells that a stream is
// absent or not connected.
int ReaderFormat(Node*, int id, void* out, size_t size) {
    PacketFormat f{};
    // The id arrives with PIN_FORMAT set, so the mask drops the upper bits before the comparison
    // with the plain pin id.
    if ((id & 0xffff) == READER_PIN) {
        f.Type = PACKET_VIDEO;
        f.PacketRate = R().FrameRate;
    } else {
        f.Type = PACKET_AUDIO;
        f.Audio.SampleRate = R().SampleRate;
        f.Audio.Channels = R().Channels;
    }
    return ParamCopyOut(out, size, f);
}
int OutputTotal(Node* node, int, void* out, size_t size) {
    return ParamCopyOut(out, size, reinterpret_cast<FakeOutput*>(node)->Audio ? R().AudioTotal : R().VideoTotal);
}
// The video output answers an empty format. The audio one supplies what turns its byte total into
// samples: bits, channels and the planar flag.
int OutputIn(Node* node, int, void* out, size_t size) {
    PacketFormat f{};
    if (reinterpret_cast<FakeOutput*>(node)->Audio) {
        f.Type = PACKET_AUDIO;
        f.Audio.Bits = R().Bits;
        f.Audio.Channels = R().Channels;
        f.Audio.Flags = R().AudioFlags;
    }
    return ParamCopyOut(out, size, f);
}
int BenchTimeGet(Node*, int, void* out, size_t size) { return ParamCopyOut(out, size, R().BenchTime); }

// The fake player takes the real CLASS_PLAY id, so that code looking for the player finds this
// one. Reader and outputs have ids of their own and are reached through the player's pointers.
const NodeMeta kBenchTestClasses[] = {
    NM_CLASS(CLASS_PLAY),
    NM_SIZE(sizeof(FakePlayer)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PARAM(PLAY_FORMAT, TYPE_NODE),
    NM_STORE(PLAY_FORMAT, TYPE_NODE, FakePlayer, Reader),
    NM_PARAM(PLAY_AOUTPUT, TYPE_NODE),
    NM_STORE(PLAY_AOUTPUT, TYPE_NODE, FakePlayer, AOutput),
    NM_PARAM(PLAY_VOUTPUT, TYPE_NODE),
    NM_STORE(PLAY_VOUTPUT, TYPE_NODE, FakePlayer, VOutput),
    NM_PARAM(PLAY_BENCHTIME, TYPE_TICK),
    NM_GET(PLAY_BENCHTIME, BenchTimeGet),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(kFakeReader),
    NM_PARAM(READER_FILEPOS, TYPE_FILEPOS),
    NM_GET(READER_FILEPOS, ReaderFilePos),
    NM_PARAM(READER_PIN, TYPE_PIN),
    NM_GET(READER_PIN, ReaderPin),
    NM_GET(READER_PIN | PIN_FORMAT, ReaderFormat),
    NM_PARAM(READER_PIN + 1, TYPE_PIN),
    NM_GET(READER_PIN + 1, ReaderPin),
    NM_GET((READER_PIN + 1) | PIN_FORMAT, ReaderFormat),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(kFakeOutput),
    NM_SIZE(sizeof(FakeOutput)),
    NM_PARAM(OUTP_TOTAL, TYPE_INT),
    NM_GET(OUTP_TOTAL, OutputTotal),
    NM_PARAM(OUTP_IN, TYPE_PIN),
    NM_GET(OUTP_IN | PIN_FORMAT, OutputIn),
    NM_END(CLASS_NODE),
};

struct BenchResultsTest : ::testing::Test {
    BenchResultsTest() {
        // The tables must be registered before the first NodeCreate below, which looks its class
        // up by id.
        for (const NodeMeta* table : {TreeClassTable, WidgetClassTable, ControlClassTable,
                                      ScrollAreaClassTable, ListViewClassTable, BenchResultsClassTable,
                                      kBenchTestClasses})
            t.Register(table);
        R() = BenchRun{};
        TextTableInit(&texts, 1024, 1);
        const struct {
            int Id;
            const char16_t* Text;
        } labels[] = {{0x100, u"Video Frames"},  {0x101, u"Bench. Time"},        {0x102, u"Bench. Frame Rate"},
                      {0x103, u"Original Time"}, {0x104, u"Original Frame Rate"}, {0x105, u"Average Speed"},
                      {0x106, u"Audio Samples"}, {0x107, u"Bench. Sample Rate"},  {0x108, u"Original Sample Rate"},
                      {0x110, u"Amount of Data"}, {0x111, u"Bench. Data Rate"},   {0x112, u"Original Data Rate"}};
        // The labels are filed under CLASS_BENC, although the list itself is created as
        // CLASS_UIBE.
        for (const auto& l : labels)
            TextTableSet(&texts, 1, CLASS_BENC, l.Id, l.Text);
        LangSetTable(&texts);
        auto* player = reinterpret_cast<FakePlayer*>(NodeCreate(CLASS_PLAY));
        player->Reader = NodeCreate(kFakeReader);
        player->AOutput = NodeCreate(kFakeOutput);
        reinterpret_cast<FakeOutput*>(player->AOutput)->Audio = 1;
        player->VOutput = NodeCreate(kFakeOutput);
        list = WidgetCreate(nullptr, nullptr, CLASS_UIBE, nullptr);
    }
    // The list goes first, while its texts still exist; the language table is then detached before
    // its storage is released.
    ~BenchResultsTest() override {
        NodeDelete(list);
        LangSetTable(nullptr);
        TextTableDone(&texts);
    }
    // Starts the list so that it takes the current answers of R(), and reads the rows before
    // stopping it. An empty string in the result is a separator row.
    std::vector<std::u16string> Lines() {
        WidgetStart(list);
        std::vector<std::u16string> out;
        for (int i = 0; i < AsBenchResults(list)->List.Rows; ++i) {
            WChar text[LIST_CELL_CHARS];
            ListGetCell(list, i, 0, text, LIST_CELL_CHARS);
            out.push_back(text);
        }
        WidgetStop(list);
        return out;
    }

    NodeTestContext t;
    TextTable texts{};
    Node* list = nullptr;
};

TEST_F(BenchResultsTest, AVideoAndAudioRunShowsEveryResult) {
    R().Bytes = 1500000 * 10;      // ten seconds of 1.5 MB/s
    R().VideoTotal = 250;          // ten seconds at 25 frames per second
    R().AudioTotal = 441000 * 4;   // ten seconds of 16-bit stereo at 44.1 kHz
    R().BenchTime = 5 * 16384;
    // The original time is 250 / 25 = 10 s against 5 s measured, hence 200%. The 1764000 audio
    // bytes at 4 per sample make 441000 samples, or 88200 a second over 5 s. The 15000000 bytes
    // are 14648 KB, rounded down, and 120 Mbit: 24 Mbit/s over 5 s and 12 over 10 s.
    const std::vector<std::u16string> expected = {
        u"Average Speed : 200.00%",
        u"Video Frames : 250",
        u"Audio Samples : 441000",
        u"Amount of Data : 14648 KB",
        u"",
        u"Bench. Time : 5.000",
        u"Bench. Frame Rate : 50.00",
        u"Bench. Sample Rate : 88200",
        u"Bench. Data Rate : 24.00 Mbit/s",
        u"",
        u"Original Time : 10.000",
        u"Original Frame Rate : 25.00",
        u"Original Sample Rate : 44100",
        u"Original Data Rate : 12.00 Mbit/s",
    };
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(AsBenchResults(list)->List.Selectable, 0);
    EXPECT_EQ(AsBenchResults(list)->List.TopRow, 0);
    Fraction speed{};
    NodeGet(list, UIBE_AVERAGESPEED, &speed, sizeof(speed));
    EXPECT_EQ(int64_t(speed.Num) * 1, int64_t(speed.Den) * 2);
}

TEST_F(BenchResultsTest, AnAudioOnlyRunTakesItsTimeFromTheSamples) {
    R().Video = false;
    // 499500 bytes over four seconds are 999000 bit/s, just low enough to be shown in kbit/s.
    R().Bytes = 124875 * 4;
    R().AudioTotal = 8000 * 4 * 2 * 2;   // four seconds of 16-bit stereo at 8 kHz
    R().SampleRate = 8000;
    R().BenchTime = 4 * 16384;
    const std::vector<std::u16string> expected = {
        u"Average Speed : 100.00%",
        u"Audio Samples : 32000",
        u"Amount of Data : 487 KB",
        u"",
        u"Bench. Time : 4.000",
        u"Bench. Sample Rate : 8000",
        u"Bench. Data Rate : 999 kbit/s",
        u"",
        u"Original Time : 4.000",
        u"Original Sample Rate : 8000",
        u"Original Data Rate : 999 kbit/s",
    };
    EXPECT_EQ(Lines(), expected);
}

TEST_F(BenchResultsTest, WithoutABenchmarkTimeOnlyTheAmountCountsAndStreamRatesShow) {
    R().Bytes = 3000000;
    R().VideoTotal = 50;
    R().AudioTotal = 0;
    R().AudioConnected = false;
    // 50 frames at 25 a second give 2 s, and 24 Mbit over that time is 12 Mbit/s. The speed and
    // benchmark rows are left out, but both separators stay, so two empty rows meet.
    const std::vector<std::u16string> expected = {
        u"Video Frames : 50",
        u"Amount of Data : 2929 KB",
        u"",
        u"",
        u"Original Time : 2.000",
        u"Original Frame Rate : 25.00",
        u"Original Data Rate : 12.00 Mbit/s",
    };
    EXPECT_EQ(Lines(), expected);
}

// Planar samples are counted per channel already; bytes are divided by the sample size alone.
TEST_F(BenchResultsTest, PlanarAudioIsNotDividedByItsChannels) {
    R().Video = false;
    R().AudioFlags = AUDIO_PLANAR;
    R().AudioTotal = 1000;
    R().Bits = 16;
    R().Channels = 2;
    R().BenchTime = 16384;
    WidgetStart(list);
    // 1000 bytes at 2 bytes a sample are 500; dividing by the two channels as well would give 250.
    EXPECT_EQ(AsBenchResults(list)->AudioSamples, 500);
    WidgetStop(list);
    // The list is started again to count anew. Though the samples are now interleaved, the two
    // channels do not divide the total either.
    R().AudioFlags = 0;
    R().Bits = 4;   // under 8 bits the bytes are taken as they are
    WidgetStart(list);
    EXPECT_EQ(AsBenchResults(list)->AudioSamples, 1000);
    WidgetStop(list);
}

TEST_F(BenchResultsTest, WithoutAReaderNothingButTheSeparatorsShows) {
    // The fixture keeps no pointer to the player, so it is found by class. This must come before
    // Lines() starts the list.
    reinterpret_cast<FakePlayer*>(NodeFind(CLASS_PLAY))->Reader = nullptr;
    R().BenchTime = 16384;
    // The benchmark time comes from the player, not the reader, so its row still shows, between
    // the two separators.
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{u"", u"Bench. Time : 1.000", u""}));
}

}  // namespace
