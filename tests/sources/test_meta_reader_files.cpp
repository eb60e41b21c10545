// The metadata reader on files ffmpeg wrote: the stream facts equal ffprobe's, the duration
// lies within one packet (one frame for the VBR MP3) of ffprobe's, and the AIFF's title and
// copyright chunks and the MP3's ID3v2 title arrive as tags.
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "audio/mp3/mp3_codec.h"
#include "audio/mp3/mp3_file_reader.h"
#include "engine/audio_output.h"
#include "framework/context.h"
#include "engine/codec.h"
#include "engine/meta_facts.h"
#include "engine/meta_reader.h"
#include "engine/null_outputs.h"
#include "engine/tags.h"
#include "engine/video_output.h"
#include "runtime/errors.h"
#include "sources/net/network.h"
#include "sources/raw_reader.h"
#include "sources/net/stream_wait.h"
#include "tests/engine/meta_reader_test_stream.h"
#include "tests/sources/wav_test_support.h"

namespace {

constexpr int kMetaFileMaxSteps = 100000;

// ffprobe's "key=value" lines.
std::map<std::string, std::string> ReadProbe(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

struct MetaReaderFileTest : WavReaderTest {
    void SetUp() override {
        WavReaderTest::SetUp();
        for (const NodeMeta* table : {FlowClassTable, CodecClassTable, VOUTClassTable,
                                      AOUTClassTable, NullOutputClassTable, FormatManagerTable,
                                      MetaTestStreamTable, RawAudioClassTable, Mp3FileClassTable,
                                      Mp3DecoderClassTable})
            node.Register(table);
    }
    void TearDown() override {
        if (mtrd)
            NodeDelete(mtrd);
        MetaTestFiles().clear();
        WavReaderTest::TearDown();
    }
    // Opens the file and runs the reader until it reports; its last answer.
    int Read(const std::string& path) {
        mtrd = NodeCreate(CLASS_MTRD);
        const std::u16string url(path.begin(), path.end());
        if (const int r = NodeSet(mtrd, FMNG_URL, url.c_str(), (url.size() + 1) * sizeof(char16_t)))
            return r;
        for (int i = 0; i < kMetaFileMaxSteps; ++i)
            if (const int r = FormatManagerProcess(mtrd))
                return r;
        return 0;
    }
    std::string Fact(FourCC key, int index) {
        WChar text[128];
        if (!FormatManagerGetTag(mtrd, key, index, text, 128))
            return "none";
        std::string out;
        for (const WChar* c = text; *c; ++c)
            out += char(*c);
        return out;
    }

    Node* mtrd = nullptr;
};

TEST_F(MetaReaderFileTest, FactsOfFfmpegFilesMatchFfprobe) {
    struct Case {
        const char* Name;
        const char* Title;
        const char* Copyright;
        int FrameSamples;   // the duration's tolerance; 0: one packet of 16-bit PCM
    };
    for (const Case& c : {Case{"noise.wav", "none", "none", 0},
                          Case{"tagged.aiff", "Aiff Title", "2026 Some Owner", 0},
                          Case{"vbr.mp3", "Mp3 Title", "none", 1152}}) {
        SCOPED_TRACE(c.Name);
        const std::string path = std::string(META_READER_FIXTURES) + "/" + c.Name;
        std::map<std::string, std::string> probe =
            ReadProbe(path.substr(0, path.rfind('.')) + ".probe");
        ASSERT_FALSE(probe.empty());
        const int r = Read(path);
        EXPECT_TRUE(r == ERR_ENDOFFILE || r == ERR_SYNCHRONIZED) << r;
        EXPECT_EQ(Fact(FACT_STREAMS, -1), "1");
        EXPECT_EQ(Fact(FACT_TYPE, 0), "2");
        EXPECT_EQ(Fact(FACT_SAMPLE_RATE, 0), probe["sample_rate"]);
        EXPECT_EQ(Fact(FACT_CHANNELS, 0), probe["channels"]);
        const double seconds = std::stod(probe["duration"]);
        const double rate = std::stod(probe["sample_rate"]);
        const double packetTicks =
            c.FrameSamples ? c.FrameSamples * TICKS_PER_SECOND / rate
                           : double(WAV_SLICE_BYTES) * TICKS_PER_SECOND / (rate * 2 * std::stod(probe["channels"]));
        EXPECT_NEAR(std::stod(Fact(FACT_DURATION, -1)), seconds * TICKS_PER_SECOND, packetTicks);
        EXPECT_EQ(Fact(TAG_TITLE, -1), c.Title);
        EXPECT_EQ(Fact(TAG_COPYRIGHT, -1), c.Copyright);
        NodeDelete(mtrd);
        mtrd = nullptr;
    }
}

TEST_F(MetaReaderFileTest, TwentyFailedReadsInARowCountAsTheEndOfTheFile) {
    std::ifstream wav(std::string(META_READER_FIXTURES) + "/noise.wav", std::ios::binary);
    MetaTestFile& file = MetaTestFiles()[u"mtrdtest://host/noise.wav"];
    file.Data.assign(std::istreambuf_iterator<char>(wav), std::istreambuf_iterator<char>());
    ASSERT_GT(file.Data.size(), 65536u);
    // Past the probe the device fails for good.
    file.FailFrom = 4096;
    // The first packets in the probe reach the clock's time: the facts are known before reads fail.
    EXPECT_EQ(Read("mtrdtest://host/noise.wav"), ERR_SYNCHRONIZED);
    EXPECT_EQ(Fact(FACT_STREAMS, -1), "1");
    // The owner goes on until nothing is left: the failures show, the twentieth ends the file.
    std::vector<int> answers;
    for (int i = 0; i < kMetaFileMaxSteps && (answers.empty() || answers.back() != ERR_UNHANDLED); ++i)
        answers.push_back(FormatManagerProcess(mtrd));
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), ERR_UNHANDLED);
    const std::vector<int> tail(19, ERR_DEVICEERROR);
    ASSERT_GE(answers.size(), tail.size() + 2);
    EXPECT_EQ(std::vector<int>(answers.end() - 21, answers.end() - 2), tail);
    EXPECT_EQ(answers[answers.size() - 2], 0);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), ERR_DEVICEERROR), 19);
}

TEST_F(MetaReaderFileTest, TheNetworkSettingsNodeBringsTheInputWait) {
    EXPECT_EQ(node.Ctx->InputWait, nullptr);
    // The singleton is made as its class becomes ready.
    node.Register(NETWClassTable);
    EXPECT_EQ(node.Ctx->InputWait, StreamWaitForReader);
    // A reader over a file: no input joins the wait, so nothing is waited for.
    ASSERT_EQ(Read(std::string(META_READER_FIXTURES) + "/noise.wav"), ERR_SYNCHRONIZED);
    EXPECT_EQ(StreamWaitForReader(AsMetaReader(mtrd)->Reader), 0);
}

}  // namespace
