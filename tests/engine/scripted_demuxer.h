// A scripted demuxer ("TDMX", derived from FMTB) over a scripted stream, and a consumer that
// records every delivery: the format reader base's tests drive them.
//
// The input: "TDMX", a stream count, per stream its type byte and a 32-bit byte rate; then
// packets: stream byte, 32-bit time (-1 none), key byte, 32-bit length, the data.
#pragma once

#include <string>
#include <vector>

#include "engine/format_reader.h"
#include "tests/engine/reader_test_support.h"

inline constexpr FourCC CLASS_TDMX = FCC("TDMX");

struct ScriptedPacket {
    int Stream;
    Tick Time;
    int Key;
    std::string Data;
};

// Low byte first: 0x12345678 becomes 78 56 34 12.
inline void PutLe32(std::vector<uint8_t>* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out->push_back(uint8_t(value >> (8 * i)));
}

// The demuxer's input: streams by type (and byte rate), then the packets.
inline std::vector<uint8_t> DemuxerInput(const std::vector<std::pair<int, int32_t>>& streams,
                                         const std::vector<ScriptedPacket>& packets) {
    // The stream count is a single byte, so at most 255 streams can be described.
    std::vector<uint8_t> out = {'T', 'D', 'M', 'X', uint8_t(streams.size())};
    for (const auto& [type, rate] : streams) {
        out.push_back(uint8_t(type));
        PutLe32(&out, uint32_t(rate));
    }
    for (const ScriptedPacket& p : packets) {
        out.push_back(uint8_t(p.Stream));
        // A time of -1 is stored as FF FF FF FF, and DemuxerReadPacket's cast through int32_t
        // turns it back into -1.
        PutLe32(&out, uint32_t(p.Time));
        out.push_back(uint8_t(p.Key));
        PutLe32(&out, uint32_t(p.Data.size()));
        out.insert(out.end(), p.Data.begin(), p.Data.end());
    }
    return out;
}

// Reads the header in the order DemuxerInput wrote it and adds one reader stream per entry. A
// wrong tag fails before any stream is added.
inline int DemuxerInit(ReaderNode* reader) {
    ByteReader* br = ReaderMain(reader);
    if (br->ReadLE32(br) != FCC("TDMX"))
        return ERR_INVALIDDATA;
    const int count = br->ReadByte(br);
    for (int i = 0; i < count; ++i) {
        ReaderStream* stream = ReaderStreamAdd(reader, sizeof(ReaderStream));
        if (!stream)
            break;
        stream->Format.Type = br->ReadByte(br);
        stream->Format.ByteRate = int32_t(br->ReadLE32(br));
        if (stream->Format.Type == PACKET_AUDIO)
            stream->Format.Audio.FormatTag = 0x55;
        ReaderStreamReady(reader, stream);
    }
    reader->TimesAbsolute = 1;
    // The first packet follows the header directly: with two streams that is 4 + 1 + 2 * 5 = 15.
    reader->DataStart = br->Position;
    return 0;
}

inline int DemuxerReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet) {
    const int index = br->ReadByte(br);
    // The end is recognized at the stream byte, where a packet would begin.
    if (index < 0)
        return ERR_ENDOFFILE;
    packet->RefTime = Tick(int32_t(br->ReadLE32(br)));
    packet->Key = br->ReadByte(br);
    const auto length = int32_t(br->ReadLE32(br));
    // An empty packet gets null Data instead of a reference to zero bytes.
    packet->Data = length > 0 ? br->ReadRefs(br, length) : nullptr;
    // Checked after the data has been read, so the reader already stands at the next packet when
    // one for an unknown stream is turned down.
    if (index >= reader->StreamCount)
        return ERR_DATANOTFOUND;
    packet->Stream = reader->Streams[index];
    return 0;
}

// Just the header and packet parsing are scripted; seeking is the engine's ReaderSeekGeneric.
inline const NodeMeta DemuxerTable[] = {
    NM_CLASS(CLASS_TDMX),
    NM_SIZE(sizeof(ReaderNode)),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"tdx:V"),
    NM_DEFAULT_FN(ReaderNode, Init, DemuxerInit),
    NM_DEFAULT_FN(ReaderNode, SeekPos, ReaderSeekGeneric),
    NM_DEFAULT_FN(ReaderNode, ReadPacket, DemuxerReadPacket),
    NM_END(CLASS_FMTB),
};

// One delivery as the consumer saw it.
struct ConsumerDelivery {
    int Stream;
    bool Null;
    std::string Data;
    Tick Time;
    int Key;
    FlowState Flow;
};

// Shared by all streams of a test, so Deliveries also shows the order between them.
struct ConsumerRecorder {
    std::vector<ConsumerDelivery> Deliveries;
    int Answer = 0;   // what the consumer answers packets
};

inline ConsumerRecorder* gConsumerRecorder = nullptr;

// A plain function pointer can't carry a stream number, so each stream gets its own instance with
// the number built in.
template <int I>
int RecordDelivery(Node*, const Packet* packet, const FlowState* state) {
    // For the end of data (a null packet) these defaults stay: no bytes, TIME_UNKNOWN and key 0.
    ConsumerDelivery d{I, packet == nullptr, {}, TIME_UNKNOWN, 0, *state};
    if (packet) {
        d.Data.assign(reinterpret_cast<const char*>(packet->Data[0]), size_t(packet->Length));
        d.Time = packet->RefTime;
        d.Key = packet->Key;
    }
    // Recorded before answering, so packets the consumer refuses are listed too.
    gConsumerRecorder->Deliveries.push_back(d);
    // Answer applies to packets; the end of data is accepted in any case.
    return packet ? gConsumerRecorder->Answer : 0;
}

// Index must be 0 to 3, as there are four instances.
inline PinProcessFn RecorderFn(int index) {
    static const PinProcessFn fns[] = {RecordDelivery<0>, RecordDelivery<1>, RecordDelivery<2>,
                                       RecordDelivery<3>};
    return fns[index];
}

// Keeps the readers and streams that Open creates and deletes them itself, so tests must not
// delete them.
struct DemuxerTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        node.Register(ScriptStreamTable);
        // The reader classes precede TDMX, which derives from FMTB.
        node.Register(ReaderClassTable);
        node.Register(DemuxerTable);
        gConsumerRecorder = &recorder;
    }
    void TearDown() override {
        for (ReaderNode* reader : readers) {
            Node* none = nullptr;
            // Detaches the input first; the streams are deleted after the readers that read from
            // them.
            NodeSet(&reader->Base, READER_INPUT, &none, sizeof(none));
            NodeDelete(&reader->Base);
        }
        for (Node* stream : inputs)
            NodeDelete(stream);
        // Cleared after the readers are gone, so a delivery made while they close still finds the
        // recorder.
        gConsumerRecorder = nullptr;
        EngineTest::TearDown();
    }
    // A reader of the class over the script; null when opening failed.
    ReaderNode* Open(StreamScript* script, FourCC cls = CLASS_TDMX, int* result = nullptr) {
        Node* stream = NodeCreate(CLASS_TSTR);
        reinterpret_cast<ScriptStream*>(stream)->Script = script;
        inputs.push_back(stream);
        Node* node = NodeCreate(cls);
        if (!node)
            return nullptr;
        ReaderNode* reader = AsReader(node);
        // Listed before the input is set, so TearDown also deletes a reader whose opening failed.
        readers.push_back(reader);
        const int32_t limit = 64;
        // Set ahead of the input, so the small limit already holds while the input is opened.
        NodeSet(node, READER_BLOCKLIMIT, &limit, sizeof(limit));
        const int answer = NodeSet(node, READER_INPUT, &stream, sizeof(stream));
        if (result)
            *result = answer;
        return answer == 0 ? reader : nullptr;
    }
    // Connects stream i to the recording consumer.
    void Connect(ReaderNode* reader, int index) {
        const Pin pin{node.Self(), 0x20};
        const PinProcessFn fn = RecorderFn(index);
        // A failed ASSERT leaves this function alone; the calling test carries on.
        ASSERT_EQ(NodeSet(&reader->Base, READER_PIN + index, &pin, sizeof(pin)), 0);
        ASSERT_EQ(NodeSet(&reader->Base, READER_PROCESS + index, &fn, sizeof(fn)), 0);
    }
    int Process(ReaderNode* reader, Tick time, ReaderProcessState* out = nullptr) {
        // The state starts afresh on each call; out receives it as the reader left it, whatever
        // the result.
        ReaderProcessState state{time, 0, 0, 0};
        const int result = reader->Process(reader, &state);
        if (out)
            *out = state;
        return result;
    }
    // Runs ReaderProcess until the first seek has settled (ERR_SYNCHRONIZED), at most n calls.
    int Settle(ReaderNode* reader, int n = 100) {
        // Other results, errors included, are passed over. A return of 0 means n calls were not
        // enough, so compare with ERR_SYNCHRONIZED.
        for (int i = 0; i < n; ++i) {
            const int result = Process(reader, -1);
            if (result == ERR_SYNCHRONIZED)
                return result;
        }
        return 0;
    }

    ConsumerRecorder recorder;
    std::vector<ReaderNode*> readers;
    std::vector<Node*> inputs;
};
