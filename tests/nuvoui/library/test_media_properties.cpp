// The media properties over a reader and a video output of the test's own with the player
// stand-in: tag lines only for tags present, the file lines, a block per stream with frame
// rates in thousandths, bit rates, audio format, the played frame rate, and the row count with
// and without a video output; a new title builds the list again; and an ffmpeg-made AVI file
// read by the real AVI reader.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/flow.h"
#include "engine/format_reader.h"
#include "framework/node_params.h"
#include "library_screen_fixture.h"
#include "nuvoui/library/media_properties.h"
#include "runtime/lang_text.h"
#include "runtime/packet_format.h"
#include "runtime/text_table.h"
#include "sources/avi_reader.h"

namespace libscreen {
namespace {

constexpr FourCC kFakeReader = FCC("TRDR");
constexpr FourCC kFakeInput = FCC("TINP");
constexpr FourCC kFakeOutput = FCC("TOUT");

// What the reader answers.
struct ReaderSetup {
    std::vector<PacketFormat> Formats;
};
ReaderSetup& Streams() {
    static ReaderSetup setup;
    return setup;
}

struct FakeReader {
    Node Base;
    Node* Input;
    Tick Duration;
    FilePos FileSize;
    int StreamCount;
};
struct FakeOutput {
    Node Base;
    int Total;
    int Dropped;
};

int FakeReaderGet(Node* node, int id, void* out, size_t size) {
    const int stream = id & 0xFFF;
    if ((id & ~0xFFF) == READER_FORMAT && stream < int(Streams().Formats.size())) {
        if (size != sizeof(PacketFormat))
            return -4;
        // Lent as the readers lend their streams' formats: the caller frees nothing.
        memcpy(out, &Streams().Formats[size_t(stream)], sizeof(PacketFormat));
        return 0;
    }
    if ((id & ~0xFFF) == READER_PIN && stream < int(Streams().Formats.size()))
        return ParamCopyOut(out, size, Pin{nullptr, 0});
    return NodeGetParam(node, id, out, size);
}

const NodeMeta kMediaPropTestClasses[] = {
    NM_CLASS(kFakeReader),
    NM_SIZE(sizeof(FakeReader)),
    NM_SLOT(NodeVtable, Get, FakeReaderGet),
    NM_PARAM(READER_INPUT, TYPE_NODE),
    NM_STORE(READER_INPUT, TYPE_NODE, FakeReader, Input),
    NM_PARAM(READER_DURATION, TYPE_TICK),
    NM_STORE(READER_DURATION, TYPE_TICK, FakeReader, Duration),
    NM_PARAM(READER_FILESIZE, TYPE_FILEPOS),
    NM_STORE(READER_FILESIZE, TYPE_FILEPOS, FakeReader, FileSize),
    NM_PARAM(READER_STREAMCOUNT, TYPE_INT),
    NM_STORE(READER_STREAMCOUNT, TYPE_INT, FakeReader, StreamCount),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(kFakeInput),
    NM_PARAM(STREAM_URL, TYPE_STRING),
    NM_STORE_DATA(STREAM_URL, TYPE_STRING),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(kFakeOutput),
    NM_SIZE(sizeof(FakeOutput)),
    NM_PARAM(OUTP_TOTAL, TYPE_INT),
    NM_STORE(OUTP_TOTAL, TYPE_INT, FakeOutput, Total),
    NM_PARAM(OUTP_DROPPED, TYPE_INT),
    NM_STORE(OUTP_DROPPED, TYPE_INT, FakeOutput, Dropped),
    NM_END(CLASS_NODE),
};

PacketFormat Video(int width, int height, Fraction rate, int byteRate) {
    PacketFormat f{};
    f.Type = PACKET_VIDEO;
    f.Video.Width = width;
    f.Video.Height = height;
    f.PacketRate = rate;
    f.ByteRate = byteRate;
    return f;
}
PacketFormat Audio(int rate, int channels, int byteRate) {
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = WAVE_FORMAT_PCM;
    f.Audio.SampleRate = rate;
    f.Audio.Channels = channels;
    f.ByteRate = byteRate;
    return f;
}

struct MediaPropTest : LibraryScreenTest {
    void RegisterMore() override {
        ui->t.Register(MediaPropClassTable);
        ui->t.Register(kMediaPropTestClasses);
        ui->t.Register(ReaderClassTable);
        ui->t.Register(AviReaderClassTable);
        Streams() = ReaderSetup{};
        TextTableInit(&texts, 4096, 1);
        const std::pair<FourCC, std::pair<int, const char16_t*>> labels[] = {
            {CLASS_PLAY, {0x110, u"Title"}}, {CLASS_PLAY, {0x111, u"Artist"}}, {CLASS_PLAY, {0x121, u"Video"}},
            {CLASS_PLAY, {0x122, u"Audio"}}, {LANG_PLST, {0x302, u"URL"}}, {LANG_MEDI, {0x100, u"Format"}},
            {LANG_MEDI, {0x101, u"Codec"}}, {LANG_MEDI, {0x104, u"Frame Rate"}}, {LANG_MEDI, {0x106, u"Video Size"}},
            {LANG_MEDI, {0x109, u"Data Bit Rate"}}, {LANG_MEDI, {0x10A, u"Played Frames"}}, {LANG_MEDI, {0x10B, u"Dropped"}},
            {LANG_MEDI, {0x10C, u"Played FPS"}}, {LANG_MEDI, {0x10D, u"Audio Format"}}, {LANG_FMT_, {0x33, u"Duration"}},
            {LANG_FMT_, {0x44, u"Filesize"}}, {kFakeReader, {0, u"Test Reader"}},
        };
        for (const auto& l : labels)
            TextTableSet(&texts, 1, l.first, l.second.first, l.second.second);
        LangSetTable(&texts);
    }
    void TearDown() override {
        if (list)
            WidgetStop(list);
        for (PacketFormat& f : Streams().Formats)
            PacketFormatClear(&f);
        Streams() = ReaderSetup{};
        // The test's nodes go before the context that holds their memory.
        if (player) {
            player->Format = nullptr;
            player->VOutput = nullptr;
        }
        for (Node* n : {reader, input, output})
            if (n)
                NodeDelete(n);
        LibraryScreenTest::TearDown();
        LangSetTable(nullptr);
        TextTableDone(&texts);
    }
    // A reader of the streams over an input of the URL, as the player's Format.
    void Open(std::vector<PacketFormat> formats, bool withOutput) {
        Streams().Formats = std::move(formats);
        input = NodeCreate(kFakeInput);
        NodeSet(input, STREAM_URL, u"/media/clip.avi", sizeof(u"/media/clip.avi"));
        reader = NodeCreate(kFakeReader);
        auto* r = reinterpret_cast<FakeReader*>(reader);
        r->Input = input;
        r->Duration = 90 * TICKS_PER_SECOND + TICKS_PER_SECOND / 2;
        r->FileSize = 2048 * 1024 + 100;
        r->StreamCount = int(Streams().Formats.size());
        player->Format = reader;
        if (withOutput) {
            output = NodeCreate(kFakeOutput);
            reinterpret_cast<FakeOutput*>(output)->Total = 90;
            reinterpret_cast<FakeOutput*>(output)->Dropped = 10;
            player->VOutput = output;
        }
        list = Make(CLASS_UIMP);
        WidgetStart(list);
    }

    TextTable texts{};
    Node* list = nullptr;
    Node* reader = nullptr;
    Node* input = nullptr;
    Node* output = nullptr;
};

TEST_F(MediaPropTest, AllLinesOfAVideoAndAnAudioStreamWithAVideoOutput) {
    SetTitle(u"Clip");
    Open({Video(320, 240, {30000, 1001}, 50000), Audio(44100, 2, 16000)}, true);
    const std::vector<std::u16string> expected = {
        u"Title : Clip",
        u"URL : /media/clip.avi",
        u"",
        u"Format : Test Reader",
        u"Duration : 1:30.500",
        u"Filesize : 2048 KB",
        u"",
        Cell(list, 7),   // the video's short name
        Cell(list, 8),   // its codec: no class takes it here
        u"Video Size : 320 x 240",
        u"Frame Rate : 29.970",
        u"Data Bit Rate : 400 kbit/s",
        u"",
        Cell(list, 13),
        Cell(list, 14),
        u"Audio Format : 44100 Hz 2 Ch",
        u"Data Bit Rate : 128 kbit/s",
        u"",
        u"Played Frames : 90",
        u"Dropped : 10",
        u"Played FPS : 26.973",
    };
    EXPECT_EQ(Cells(list), expected);
    EXPECT_EQ(Cell(list, 7).rfind(u"Video : ", 0), 0u) << "the stream's kind first";
    EXPECT_EQ(Cell(list, 13).rfind(u"Audio : ", 0), 0u);
    EXPECT_EQ(Cell(list, 8), u"Codec : ");
    EXPECT_EQ(AsList(list)->Selectable, 0);
}

TEST_F(MediaPropTest, FrameRatesInThousandthsAndThePlayedRate) {
    Open({Video(0, 0, {25, 1}, 0), Video(0, 0, {201, 20}, 0)}, true);
    // No tags: the URL first; each video block without size and bit rate has 4 rows.
    EXPECT_EQ(Cell(list, 0), u"URL : /media/clip.avi");
    EXPECT_EQ(AsList(list)->Rows, 5 + 4 + 4 + 2 + 3);
    EXPECT_EQ(Cell(list, 6 + 2), u"");
    EXPECT_EQ(Cell(list, 6 + 3), u"Frame Rate : 25.000");
    EXPECT_EQ(Cell(list, 6 + 4 + 3), u"Frame Rate : 10.050");
    EXPECT_EQ(Cell(list, 6 + 8 + 2), u"Played FPS : 22.500");
    EXPECT_EQ(Cell(list, 6 + 8 + 3), u"Played FPS : 9.045");
}

TEST_F(MediaPropTest, WithoutAVideoOutputTheLastLineIsCut) {
    Open({Audio(8000, 1, 0)}, false);
    // Tags 0 + 5 + the audio block's 4 rows: the block's empty last line is cut.
    ASSERT_EQ(AsList(list)->Rows, 9);
    EXPECT_EQ(Cell(list, 8), u"Audio Format : 8000 Hz 1 Ch");
    // A new title with tags builds the list again.
    NodeSet(&player->Base, PLAY_ARTIST, u"Band", sizeof(u"Band"));
    SetTitle(u"Song");
    ASSERT_EQ(AsList(list)->Rows, 11);
    EXPECT_EQ(Cell(list, 0), u"Title : Song");
    EXPECT_EQ(Cell(list, 1), u"Artist : Band");
    // No reader at all: the file lines with their labels alone.
    player->Format = nullptr;
    SetTitle(u"Song");
    ASSERT_EQ(AsList(list)->Rows, 7);
    EXPECT_EQ(Cell(list, 2), u"URL : ");
}

#ifdef NUVO_MEDIA_PROP_FIXTURES
// ffmpeg's 30000/1001-fps video with a 44,100-Hz stereo MP3 track at 16,000 bytes a second,
// through the AVI reader, with 90 frames played and 10 dropped.
TEST_F(MediaPropTest, AnAviFileOfNtscVideoAndA128KbitTrack) {
    const std::string path = std::string(NUVO_MEDIA_PROP_FIXTURES) + "/clip.avi";
    const std::u16string url(path.begin(), path.end());
    Node* file = StreamOpenUrl(url.c_str(), STREAM_READ);
    ASSERT_NE(file, nullptr) << path;
    Node* avi = NodeCreate(CLASS_RAVI);
    ASSERT_NE(avi, nullptr);
    const int32_t blocks = 64;   // as the player's buffer holds them
    NodeSet(avi, READER_BLOCKLIMIT, &blocks, sizeof(blocks));
    ASSERT_EQ(NodeSet(avi, READER_INPUT, &file, sizeof(file)), 0);
    // The reader's first steps, as the player's, until it has told both streams.
    ReaderNode* r = AsReader(avi);
    for (int round = 0; round < 200 && r->PublishedCount < 2; ++round) {
        int32_t inUse = 0;
        for (int i = 0; i < 64 && r->Read(r, blocks, &inUse) == 0; ++i) {
        }
        ReaderProcessState state{TIME_UNKNOWN, 0, 0, 0};
        if (r->Process(r, &state) == ERR_ENDOFFILE)
            break;
    }
    ASSERT_EQ(r->PublishedCount, 2);
    player->Format = avi;
    output = NodeCreate(kFakeOutput);
    reinterpret_cast<FakeOutput*>(output)->Total = 90;
    reinterpret_cast<FakeOutput*>(output)->Dropped = 10;
    player->VOutput = output;
    list = Make(CLASS_UIMP);
    WidgetStart(list);
    const std::vector<std::u16string> cells = Cells(list);
    auto has = [&](const std::u16string& line) { return std::find(cells.begin(), cells.end(), line) != cells.end(); };
    EXPECT_EQ(cells.at(0), u"URL : " + url) << "no tags: the URL first";
    EXPECT_TRUE(has(u"Video Size : 160 x 120"));
    EXPECT_TRUE(has(u"Frame Rate : 29.970"));
    EXPECT_TRUE(has(u"Audio Format : 44100 Hz 2 Ch"));
    EXPECT_TRUE(has(u"Data Bit Rate : 128 kbit/s"));
    EXPECT_EQ(cells.back(), u"Played FPS : 26.973");
    WidgetStop(list);
    player->Format = nullptr;
    Node* none = nullptr;
    NodeSet(avi, READER_INPUT, &none, sizeof(none));
    NodeDelete(avi);
    StreamRelease(file);
}
#endif

}  // namespace
}  // namespace libscreen
