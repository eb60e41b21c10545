// The facts of a media file that a reader and its codecs can tell.
#include "engine/meta_facts.h"

#include "engine/equalizer_ids.h"
#include "engine/flow.h"
#include "engine/format_reader.h"
#include "runtime/value_text.h"

namespace {

constexpr size_t kFactChars = 16;

void ReportFactInt(void* user, MetadataReportFn callback, FourCC key, int index, int value) {
    WChar text[kFactChars];
    IntToStr(text, kFactChars, value, 0);
    callback(user, key, index, text);
}

void ReportNonZero(void* user, MetadataReportFn callback, FourCC key, int index, int value) {
    if (value != 0)
        ReportFactInt(user, callback, key, index, value);
}

// The class of the node fed by the stream's pin when that is a codec (neither an output nor
// the equalizer), else the first class that takes the stream's format; 0 when none.
FourCC StreamCodecClass(Node* reader, int index, const PacketFormat* format) {
    Pin consumer{};
    if (NodeGet(reader, READER_PIN + index, &consumer, sizeof(consumer)) == 0 && consumer.Target &&
        !NodeIsA(consumer.Target, CLASS_OUTP) && !NodeIsA(consumer.Target, CLASS_EQUA))
        return NodeGetClassId(consumer.Target);
    Array classes{};
    PacketFormatFindClasses(NodeGetContext(reader), &classes, format);
    const FourCC found = ArrayCount<FourCC>(&classes) ? ArrayBegin<FourCC>(&classes)[0] : 0;
    ArrayFree(&classes);
    return found;
}

void ReportStream(void* user, MetadataReportFn callback, Node* reader, int index,
                  const PacketFormat* format) {
    WChar codec[kFactChars] = {};
    if (const FourCC cls = StreamCodecClass(reader, index, format))
        FourCCToStr(codec, kFactChars, cls);
    callback(user, FACT_CODEC, index, codec);
    ReportFactInt(user, callback, FACT_TYPE, index, format->Type);
    const bool image = NodeGetInt(reader, READER_COVERPIN, -1) == index || NodeGetInt(reader, READER_TIMELINE, 1) == 0;
    callback(user, FACT_IMAGE, index, image ? u"1" : u"0");
    if (format->Type == PACKET_VIDEO) {
        ReportNonZero(user, callback, FACT_WIDTH, index, format->Video.Width);
        ReportNonZero(user, callback, FACT_HEIGHT, index, format->Video.Height);
    } else if (format->Type == PACKET_AUDIO) {
        ReportNonZero(user, callback, FACT_SAMPLE_RATE, index, format->Audio.SampleRate);
        ReportNonZero(user, callback, FACT_CHANNELS, index, format->Audio.Channels);
    }
}

}  // namespace

void MetaReaderReportFacts(void* user, MetadataReportFn callback, Node* reader) {
    if (!reader)
        return;
    Tick duration = 0;
    if (NodeGet(reader, READER_DURATION, &duration, sizeof(duration)) == 0)
        ReportFactInt(user, callback, FACT_DURATION, -1, duration);
    Node* input = nullptr;
    if (NodeGet(reader, READER_INPUT, &input, sizeof(input)) != 0 || !input) {
        callback(user, FACT_STREAMS, -1, u"0");
        return;
    }
    // The reader's owner reports: the formats are published anew, completed from the
    // consumers, before they are read.
    if (NodeIsA(reader, CLASS_FMTB))
        ReaderPublishFormats(AsReader(reader), 1);
    const int count = NodeGetInt(reader, READER_STREAMCOUNT, 0);
    for (int i = 0; i < count; ++i) {
        PacketFormat format{};
        if (NodeGet(reader, READER_FORMAT + i, &format, sizeof(format)) == 0)
            ReportStream(user, callback, reader, i, &format);
    }
    ReportFactInt(user, callback, FACT_STREAMS, -1, count);
}
