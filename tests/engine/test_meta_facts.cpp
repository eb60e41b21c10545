// The facts a reader tells about its file, over the scripted demuxer: their order, the codec
// class of each stream (the connected codec, else the first class that takes the format), the
// sizes that are known, still pictures, and a reader without input.
#include <memory>
#include <string>
#include <vector>

#include "engine/equalizer_ids.h"
#include "engine/meta_facts.h"
#include "framework/node_lifecycle.h"
#include "tests/engine/scripted_demuxer.h"

namespace {

inline constexpr FourCC CLASS_TACD = FCC("TACD");   // takes MPEG audio
inline constexpr FourCC CLASS_TCDX = FCC("TCDX");   // a codec taking nothing by type

// TACD names a content type and can be found by the format of a stream; TCDX names none, so it
// turns up as a codec just when it is connected to the pin. The equalizer is registered here so
// that Feed can create one.
const NodeMeta FactCodecTable[] = {
    NM_CLASS(CLASS_TACD),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x0055"),
    NM_END_NEXT(CLASS_FLOW),
    NM_CLASS(CLASS_TCDX),
    NM_END_NEXT(CLASS_FLOW),
    NM_CLASS(CLASS_EQUA),
    NM_END(CLASS_FLOW),
};

// One reported fact. Index is the stream it belongs to, or -1 for a fact about the whole file such
// as the duration. The defaulted comparison lets a test compare whole lists, order included.
struct Fact {
    FourCC Key;
    int Index;
    std::u16string Text;
    bool operator==(const Fact&) const = default;
};

// The callback given to MetaReaderReportFacts: user is the vector to append to. The text is copied
// into a string, so the pointer need not stay valid after the call.
void KeepFact(void* user, FourCC key, int index, const WChar* text) {
    static_cast<std::vector<Fact>*>(user)->push_back({key, index, text});
}

// Fixture that opens a two-stream reader, lets a test change its fields or connect consumers, and
// then collects the reported facts as a list. Facts are gathered afresh on each call of Facts, so
// changes made to the reader beforehand show in the result.
struct MetaFactsTest : DemuxerTest {
    void SetUp() override {
        DemuxerTest::SetUp();
        node.Register(FactCodecTable);
    }
    // The readers go first: their pins name the consumers.
    void TearDown() override {
        DemuxerTest::TearDown();
        for (Node* n : consumers)
            NodeDelete(n);
    }
    // A video stream of 320 x 240 and an MPEG audio stream of 44100 Hz stereo, 5 s long.
    ReaderNode* TwoStreams() {
        scripts.push_back(std::make_unique<StreamScript>());
        // The script declares two streams and holds no packets: the facts come from the stream
        // formats and the reader's fields, so nothing has to be played.
        scripts.back()->Data = DemuxerInput({{PACKET_VIDEO, 1000}, {PACKET_AUDIO, 16000}}, {});
        ReaderNode* reader = Open(scripts.back().get());
        if (!reader)
            return nullptr;
        // Sizes and duration are written straight into the opened reader, which lets a test
        // overwrite a single one of them before it asks for the facts.
        reader->Streams[0]->Format.Video.Width = 320;
        reader->Streams[0]->Format.Video.Height = 240;
        reader->Streams[1]->Format.Audio.SampleRate = 44100;
        reader->Streams[1]->Format.Audio.Channels = 2;
        // Reported as a number of ticks: the expected text "81920" is 5 * 16384.
        reader->Duration = 5 * TICKS_PER_SECOND;
        return reader;
    }
    // Connects a new node of the given class to the pin of one stream, as a player would connect a
    // codec. The node goes into consumers before the pin is set, so it is deleted in TearDown even
    // if the set fails.
    void Feed(ReaderNode* reader, int index, FourCC cls) {
        Node* consumer = NodeCreate(cls);
        ASSERT_NE(consumer, nullptr);
        consumers.push_back(consumer);
        const Pin pin{consumer, 0x20};
        ASSERT_EQ(NodeSet(&reader->Base, READER_PIN + index, &pin, sizeof(pin)), 0);
    }
    std::vector<Fact> Facts(ReaderNode* reader) {
        std::vector<Fact> facts;
        MetaReaderReportFacts(&facts, KeepFact, reader ? &reader->Base : nullptr);
        return facts;
    }
    // The text of one fact, or "none".
    static std::u16string Find(const std::vector<Fact>& facts, FourCC key, int index) {
        for (const Fact& f : facts)
            if (f.Key == key && f.Index == index)
                return f.Text;
        return u"none";
    }

    // Held by pointer, because an open reader keeps using its script while later calls of
    // TwoStreams make this vector grow and move its elements.
    std::vector<std::unique_ptr<StreamScript>> scripts;
    std::vector<Node*> consumers;
};

TEST_F(MetaFactsTest, FactsComeInTheirOrder) {
    ReaderNode* reader = TwoStreams();
    ASSERT_NE(reader, nullptr);
    // Stream 0 has a connected codec and stream 1 has none, so the list below shows both sources
    // of the codec fact: TCDX from the pin, TACD from the audio format.
    Feed(reader, 0, CLASS_TCDX);
    const std::vector<Fact> expected = {
        {FACT_DURATION, -1, u"81920"},
        {FACT_CODEC, 0, u"TCDX"}, {FACT_TYPE, 0, u"1"}, {FACT_IMAGE, 0, u"0"},
        {FACT_WIDTH, 0, u"320"}, {FACT_HEIGHT, 0, u"240"},
        {FACT_CODEC, 1, u"TACD"}, {FACT_TYPE, 1, u"2"}, {FACT_IMAGE, 1, u"0"},
        {FACT_SAMPLE_RATE, 1, u"44100"}, {FACT_CHANNELS, 1, u"2"},
        {FACT_STREAMS, -1, u"2"},
    };
    EXPECT_EQ(Facts(reader), expected);
}

// An output or the equalizer on the pin is no codec: the class that takes the format stands in;
// a format no class takes has an empty codec.
TEST_F(MetaFactsTest, TheCodecIsTheConnectedCodecElseTheFirstClassForTheFormat) {
    // Tag 0x55 is the format TACD takes and 0x99 one that no class takes. The row with TCDX and
    // 0x99 shows that a connected codec is believed without a look at the format, and the last row
    // that the fact is still reported, with empty text, when no class is found.
    const struct {
        FourCC Consumer;   // 0: none
        int32_t Tag;
        const char16_t* Codec;
    } cases[] = {
        {CLASS_TCDX, 0x55, u"TCDX"}, {0, 0x55, u"TACD"},       {CLASS_NULA, 0x55, u"TACD"},
        {CLASS_EQUA, 0x55, u"TACD"}, {CLASS_TCDX, 0x99, u"TCDX"}, {0, 0x99, u""},
    };
    for (const auto& c : cases) {
        ReaderNode* reader = TwoStreams();
        ASSERT_NE(reader, nullptr);
        // Changed before the consumer is connected, so the pin is set on a stream that already has
        // the format under test.
        reader->Streams[1]->Format.Audio.FormatTag = c.Tag;
        if (c.Consumer)
            Feed(reader, 1, c.Consumer);
        EXPECT_EQ(Find(Facts(reader), FACT_CODEC, 1), c.Codec) << std::hex << c.Consumer << " " << c.Tag;
    }
}

TEST_F(MetaFactsTest, UnknownSizesAndDurationAreLeftOut) {
    ReaderNode* reader = TwoStreams();
    ASSERT_NE(reader, nullptr);
    // One value of each pair is cleared and the other kept: the width and the channel count must
    // still be reported, as each value is judged by itself. For the duration it is -1 that stands
    // for unknown.
    reader->Streams[0]->Format.Video.Height = 0;
    reader->Streams[1]->Format.Audio.SampleRate = 0;
    reader->Duration = -1;
    const std::vector<Fact> facts = Facts(reader);
    EXPECT_EQ(Find(facts, FACT_DURATION, -1), u"none");
    EXPECT_EQ(Find(facts, FACT_WIDTH, 0), u"320");
    EXPECT_EQ(Find(facts, FACT_HEIGHT, 0), u"none");
    EXPECT_EQ(Find(facts, FACT_SAMPLE_RATE, 1), u"none");
    EXPECT_EQ(Find(facts, FACT_CHANNELS, 1), u"2");
}

TEST_F(MetaFactsTest, EveryStreamOfAStillPictureReaderIsAnImage) {
    ReaderNode* reader = TwoStreams();
    ASSERT_NE(reader, nullptr);
    // A timeline of zero marks the reader as one for still pictures. The mark holds for the whole
    // reader, so even the audio stream is reported as an image.
    reader->Timeline = 0;
    const std::vector<Fact> facts = Facts(reader);
    EXPECT_EQ(Find(facts, FACT_IMAGE, 0), u"1");
    EXPECT_EQ(Find(facts, FACT_IMAGE, 1), u"1");
}

TEST_F(MetaFactsTest, TheCoverPictureStreamIsAnImage) {
    ReaderNode* reader = TwoStreams();
    ASSERT_NE(reader, nullptr);
    ReaderStream cover{};
    // The cover comes after the ordinary streams: with two of them its index is 2, and the
    // reported stream count becomes 3.
    cover.Index = reader->StreamCount;
    cover.Format.Type = PACKET_VIDEO;
    reader->Picture = &cover;
    // Setting Picture is not enough; the list of streams has to be published again before the
    // facts include the cover.
    ReaderStreamsPublish(reader);
    const std::vector<Fact> facts = Facts(reader);
    // The cover lives on this function's stack, so it is taken out and the streams are published
    // once more before the reader can outlive it. The facts hold their own text and can be checked
    // afterwards.
    reader->Picture = nullptr;
    ReaderStreamsPublish(reader);
    EXPECT_EQ(Find(facts, FACT_IMAGE, 0), u"0");
    EXPECT_EQ(Find(facts, FACT_IMAGE, 1), u"0");
    EXPECT_EQ(Find(facts, FACT_IMAGE, 2), u"1");
    EXPECT_EQ(Find(facts, FACT_STREAMS, -1), u"3");
}

TEST_F(MetaFactsTest, AReaderWithoutInputHasNoStreams) {
    ReaderNode* reader = TwoStreams();
    ASSERT_NE(reader, nullptr);
    Node* none = nullptr;
    ASSERT_EQ(NodeSet(&reader->Base, READER_INPUT, &none, sizeof(none)), 0);
    // Written after the input is taken away, so the expected duration does not depend on what that
    // step did to the field.
    reader->Duration = 5 * TICKS_PER_SECOND;
    const std::vector<Fact> expected = {{FACT_DURATION, -1, u"81920"}, {FACT_STREAMS, -1, u"0"}};
    EXPECT_EQ(Facts(reader), expected);
    // Without a reader not even the stream count is reported, unlike a reader with no streams,
    // which reports 0.
    EXPECT_TRUE(Facts(nullptr).empty());
}

}  // namespace
