// The AMR decoders against opencore's own decode of the same files and against ffmpeg's, the
// frame rules of the storage format, and the ".amr"/".awb" readers' streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#if NUVO_HAVE_AMR
#include "audio/speech/amr_codec.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "sources/raw_reader.h"
#include "tests/audio/speech/speech_test_support.h"
#include "tests/sources/reader_dump.h"

namespace {

constexpr int32_t kAmrTagNb = 0x57;
constexpr int32_t kAmrTagWb = 0x58;

struct AmrTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        node.Register(ReaderClassTable);
        node.Register(RawAudioClassTable);
        node.Register(AmrNarrowbandClassTable);
        node.Register(AmrWidebandClassTable);
    }
    static SpeechPcm Decode(FourCC cls, const SpeechBytes& data, size_t chunk) {
        CodecDriver d(cls);
        EXPECT_EQ(d.Connect(SpeechFormat(cls == CLASS_AMRN ? kAmrTagNb : kAmrTagWb, 0, 2)), 0);
        SpeechSendChunks(d, data, chunk);
        return SpeechTakenPcm(d.Log);
    }
    DumpResult Read(FourCC cls, const SpeechBytes& file) {
        Node* input = NodeCreate(CLASS_MEMS);
        NodeSet(input, STREAM_ATTACH, file.data(), file.size());
        DumpOptions options;
        options.Class = cls;
        options.KeepData = true;
        DumpResult result = DumpReader(input, options);
        NodeDelete(input);
        return result;
    }
};

#ifdef AMR_FIXTURES
std::string AmrFixture(const std::string& name) { return std::string(AMR_FIXTURES) + "/" + name; }

// The frame type of each frame of a narrowband file (types 9-15 are the header byte alone).
std::vector<int> AmrNbFrameTypes(const SpeechBytes& file) {
    constexpr size_t kRest[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
    std::vector<int> types;
    for (size_t at = 6; at < file.size(); at += 1 + kRest[(file[at] >> 3) & 15])
        types.push_back((file[at] >> 3) & 15);
    return types;
}

TEST_F(AmrTest, DecodesAsOpencoreAndCloseToFfmpeg) {
    // ffmpeg's decoders are their own floating-point code: against them the narrowband decode
    // comes within 35-41 dB in every mode but 10.2 kbit/s, where ffmpeg departs from the
    // reference decoder (21 dB; there alone it is farther from the encoded speech than opencore
    // is); the wideband one within 24.4 dB. Its 10.2 kbit/s frames are held to a bound of their
    // own, which still catches frames cut or fed wrongly.
    constexpr int kMode102 = 6;
    const struct {
        const char* Name;
        FourCC Class;
        double MinSnr;
    } cases[] = {
        {"nb7", CLASS_AMRN, 30.0},
        {"nb", CLASS_AMRN, 30.0},
        {"wb", CLASS_AMRW, 20.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const bool wide = c.Class == CLASS_AMRW;
        const SpeechBytes file = SpeechReadFile(AmrFixture(std::string(c.Name) + (wide ? ".awb" : ".amr")));
        const SpeechPcm got = Decode(c.Class, file, 100);
        const SpeechPcm direct = SpeechAsPcm(SpeechReadFile(AmrFixture(std::string(c.Name) + ".direct")));
        ASSERT_FALSE(direct.empty());
        EXPECT_EQ(SpeechFirstDifference(got, direct), -1);
        const SpeechPcm ffmpeg = SpeechAsPcm(SpeechReadFile(AmrFixture(std::string(c.Name) + ".s16")));
        ASSERT_EQ(got.size(), ffmpeg.size());
        if (wide) {
            EXPECT_GE(SpeechSnr(got, ffmpeg), c.MinSnr);
            continue;
        }
        // Narrowband: the frames of each mode on their own.
        const std::vector<int> types = AmrNbFrameTypes(file);
        ASSERT_EQ(types.size() * 160, got.size());
        for (int mode = 0; mode < 8; mode++) {
            SpeechPcm ours, theirs;
            for (size_t f = 0; f < types.size(); f++) {
                if (types[f] != mode)
                    continue;
                ours.insert(ours.end(), got.begin() + long(f * 160), got.begin() + long(f * 160 + 160));
                theirs.insert(theirs.end(), ffmpeg.begin() + long(f * 160), ffmpeg.begin() + long(f * 160 + 160));
            }
            if (ours.empty())
                continue;
            EXPECT_GE(SpeechSnr(ours, theirs), mode == kMode102 ? 18.0 : c.MinSnr) << "mode " << mode;
        }
    }
}

// Discontinuous transmission: the SID and no-data frames of a pause decode as opencore decodes
// them (comfort noise), one frame of samples for each frame ffmpeg's demuxer counts.
TEST_F(AmrTest, SidAndNoDataFramesDecodeAsOpencore) {
    const SpeechBytes file = SpeechReadFile(AmrFixture("nbdtx.amr"));
    const std::vector<int> types = AmrNbFrameTypes(file);
    EXPECT_GE(std::count(types.begin(), types.end(), 8), 5);
    EXPECT_GE(std::count(types.begin(), types.end(), 15), 20);
    const SpeechBytes count = SpeechReadFile(AmrFixture("nbdtx.frames"));
    const size_t frames = size_t(std::stoul(std::string(count.begin(), count.end())));
    for (const size_t chunk : {size_t(1), size_t(100)}) {
        SCOPED_TRACE(chunk);
        const SpeechPcm got = Decode(CLASS_AMRN, file, chunk);
        EXPECT_EQ(got.size(), frames * 160);
        EXPECT_EQ(SpeechFirstDifference(got, SpeechAsPcm(SpeechReadFile(AmrFixture("nbdtx.direct")))), -1);
    }
}

TEST_F(AmrTest, ReadersDeclareTheStreamAndEstimateTheByteRate) {
    const struct {
        const char* Name;
        FourCC Reader;
        int32_t Tag;
        int32_t Rate;
        int32_t ByteRate;
    } cases[] = {
        {"nb7.amr", CLASS_AMFN, kAmrTagNb, 8000, 1600},
        {"wb.awb", CLASS_AMFW, kAmrTagWb, 16000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const SpeechBytes file = SpeechReadFile(AmrFixture(c.Name));
        const DumpResult r = Read(c.Reader, file);
        ASSERT_EQ(r.Error, 0);
        ASSERT_EQ(r.Formats.size(), 1u);
        EXPECT_EQ(r.Formats[0].Audio.FormatTag, c.Tag);
        EXPECT_EQ(r.Formats[0].Audio.SampleRate, c.Rate);
        EXPECT_EQ(r.Formats[0].Audio.Channels, 1);
        if (c.ByteRate)
            EXPECT_EQ(r.Formats[0].ByteRate, c.ByteRate);
        else
            EXPECT_GT(r.Formats[0].ByteRate, 0);
        // The whole file goes to the codec, magic included.
        ASSERT_EQ(r.Data.size(), 1u);
        EXPECT_EQ(r.Data[0], std::string(file.begin(), file.end()));
    }
}
#endif

TEST_F(AmrTest, FrameSizesFollowTheFrameType) {
    const struct {
        const char* Name;
        FourCC Class;
        SpeechBytes Data;
        size_t Outputs;
    } cases[] = {
        // Types 15 (no data) and 8 (SID, 5 bytes): three frames in 1 + 6 + 1 bytes.
        {"NB no data and SID", CLASS_AMRN, {0x7C, 0x44, 0, 0, 0, 0, 0, 0x7C}, 3},
        // The magic is passed over only at the start; later it is frame data (type 4, 20 bytes).
        {"NB magic at the start", CLASS_AMRN, {'#', '!', 'A', 'M', 'R', '\n', 0x7C}, 1},
        {"NB without magic", CLASS_AMRN, {0x7C, 0x7C}, 2},
        // Types 11-13 take their header byte; 14 and 15 are one byte.
        {"WB reserved types", CLASS_AMRW, {0x5C, 0x64, 0x6C, 0x74, 0x7C}, 5},
        {"WB magic", CLASS_AMRW, {'#', '!', 'A', 'M', 'R', '-', 'W', 'B', '\n', 0x7C}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CodecDriver d(c.Class);
        ASSERT_EQ(d.Connect(SpeechFormat(c.Class == CLASS_AMRN ? kAmrTagNb : kAmrTagWb, 44100, 2)), 0);
        EXPECT_EQ(d.OutputFormat()->Audio.SampleRate, c.Class == CLASS_AMRN ? 8000 : 16000);
        EXPECT_EQ(d.OutputFormat()->Audio.Channels, 1);
        d.SendBytes(c.Data, 0, 1, Flow(FLOW_DROP_NONE, 0));
        const std::vector<Delivery> taken = d.Log.Taken();
        ASSERT_EQ(taken.size(), c.Outputs);
        for (const Delivery& t : taken)
            EXPECT_EQ(t.Data.size(), c.Class == CLASS_AMRN ? 320u : 640u);
    }
}

TEST_F(AmrTest, AFlushStartsANewDecoder) {
    // A type-7 frame of ones decoded twice differs (the decoder adapted), and again the same after
    // a flush.
    SpeechBytes frame(32, 0xA5);
    frame[0] = 7 << 3;
    CodecDriver d(CLASS_AMRN);
    ASSERT_EQ(d.Connect(SpeechFormat(kAmrTagNb, 8000, 1)), 0);
    d.SendBytes(frame, 0, 1, Flow(FLOW_DROP_NONE, 0));
    d.SendBytes(frame, TIME_UNKNOWN, 1, Flow(FLOW_DROP_NONE, 0));
    ASSERT_EQ(NodeSet(d.CodecNodePtr, CODEC_FLUSH, nullptr, 0), 0);
    d.SendBytes(frame, 0, 1, Flow(FLOW_DROP_NONE, 0));
    const std::vector<Delivery> taken = d.Log.Taken();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_NE(taken[1].Data, taken[0].Data);
    EXPECT_EQ(taken[2].Data, taken[0].Data);
}

}  // namespace
#endif
