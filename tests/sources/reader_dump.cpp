#include "tests/sources/reader_dump.h"

#include <ogg/ogg.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "audio/mp3/mp3_file_reader.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/context_charsets.h"
#include "framework/node_lifecycle.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/sync.h"
#include "runtime/text_table.h"
#include "sources/asf_reader.h"
#include "sources/avi_reader.h"
#include "sources/matroska/matroska_reader.h"
#include "sources/midi_reader.h"
#include "sources/mp4_reader.h"
#include "sources/mpeg_reader.h"
#include "sources/nsv_reader.h"
#include "sources/ogg_reader.h"
#include "sources/raw_reader.h"
#include "sources/ts_stream.h"
#include "sources/video_es_reader.h"
#include "sources/wav_reader.h"
#if NUVO_HAVE_FLAC
#include "sources/flac_reader.h"
#endif
#if NUVO_HAVE_MUSEPACK
#include "sources/musepack_reader.h"
#endif
#if NUVO_HAVE_WAVPACK
#include "sources/wavpack_reader.h"
#endif

namespace {

constexpr size_t kProbeBytes = 4096;
// Process calls in a row that deliver nothing and read nothing before the run gives up.
constexpr int kMaxIdleRounds = 1000;
// The pause of an idle round while the input waits for its peer.
constexpr uint32_t kWaitingRoundMs = 5;

DumpResult* gDump = nullptr;
bool gKeepData = false;
// Streams whose packets are ogg_packet records: their bytes are the packet's.
bool gPacketRecords[READER_MAX_STREAMS + 1] = {};

template <int I>
int Record(Node*, const Packet* packet, const FlowState*) {
    if (!packet)
        return 0;
    const uint8_t* data = packet->Data[0];
    auto size = uint32_t(packet->Length);
    if (gPacketRecords[I] && data && size == sizeof(ogg_packet)) {
        const auto* record = reinterpret_cast<const ogg_packet*>(data);
        data = record->packet;
        size = uint32_t(record->bytes);
    }
    gDump->Packets.push_back({I, packet->RefTime, int32_t(size), packet->Key,
                              uint32_t(crc32(0, data, size))});
    if (gKeepData && data) {
        if (gDump->Data.size() <= size_t(I))
            gDump->Data.resize(size_t(I) + 1);
        gDump->Data[I].append(reinterpret_cast<const char*>(data), size);
    }
    return 0;
}

template <size_t... I>
constexpr std::array<PinProcessFn, sizeof...(I)> RecordFns(std::index_sequence<I...>) {
    return {Record<int(I)>...};
}

constexpr auto kRecordFns = RecordFns(std::make_index_sequence<READER_MAX_STREAMS + 1>());

void RecordTag(void*, FourCC tag, int, const WChar* text) { gDump->Tags.push_back({tag, text}); }

// The classes derived from `base` that take the input's name or first bytes, best first; just
// `given` when one is given.
std::vector<FourCC> MatchingClasses(Node* input, FourCC base, FourCC given) {
    if (given)
        return {given};
    uint8_t probe[kProbeBytes];
    size_t got = 0;
    StreamRead(input, probe, sizeof(probe), &got);
    StreamSeek(input, 0, SEEK_FROM_START);
    WChar url[STREAM_NAME_CHARS] = {};
    NodeGet(input, STREAM_URL, url, sizeof(url));
    Array ids{};
    ClassFindMatch(ContextNode(NodeGetContext(input)), &ids, base, nullptr, nullptr, url, probe,
                   got);
    std::vector<FourCC> classes(ArrayBegin<FourCC>(&ids), ArrayBegin<FourCC>(&ids) + ArrayCount<FourCC>(&ids));
    ArrayFree(&ids);
    return classes;
}

// The best class derived from `base` for the input's first bytes.
FourCC ChooseClass(Node* input, FourCC base, FourCC given) {
    const std::vector<FourCC> classes = MatchingClasses(input, base, given);
    return classes.empty() ? 0 : classes.front();
}

// The stream filter the player would put in front of the input, with the input set; null when
// none takes it.
Node* PlaceFilter(Node* input, const DumpOptions& options, FourCC* chosen) {
    *chosen = options.Class && !options.Filter ? 0 : ChooseClass(input, CLASS_STRP, options.Filter);
    Node* filter = *chosen ? NodeCreate(*chosen) : nullptr;
    if (filter && NodeSet(filter, STREAM_INPUT, &input, sizeof(input)) != 0) {
        NodeDelete(filter);
        filter = nullptr;
    }
    if (!filter)
        *chosen = 0;
    return filter;
}

// The player disconnects a pin before it tries a consumer on it.
void DisconnectAll(ReaderNode* reader) {
    for (int i = 0; i < reader->PublishedCount; ++i) {
        const Pin none{nullptr, 0};
        NodeSet(&reader->Base, READER_PIN + i, &none, sizeof(none));
    }
}

void ConnectAll(ReaderNode* reader) {
    for (int i = 0; i < reader->PublishedCount; ++i) {
        const Pin pin{ContextNode(NodeGetContext(&reader->Base)), 0};
        NodeSet(&reader->Base, READER_PIN + i, &pin, sizeof(pin));
        NodeSet(&reader->Base, READER_PROCESS + i, &kRecordFns[size_t(i)], sizeof(PinProcessFn));
        PacketFormat format{};
        NodeGet(&reader->Base, READER_FORMAT + i, &format, sizeof(format));
        gPacketRecords[i] = format.Type == PACKET_AUDIO && format.Audio.FormatTag == OGG_VORBIS_RECORD_TAG;
    }
}

// The stream-ready callback: a stream published later (a cover picture, whose only packet
// comes the moment it is published) is connected before that packet is offered.
int ConnectOnReady(void* user, int, int) {
    ConnectAll(static_cast<ReaderNode*>(user));
    return 1;
}

// Fills as the reader thread would until the buffer is full or the input ended; 1 when
// anything was read. `waiting` tells whether the input has nothing yet (a network peer that
// has not sent it).
bool Fill(ReaderNode* reader, int32_t limit, bool* waiting) {
    int32_t inUse = 0;
    bool any = false;
    int result = 0;
    for (int i = 0; i < 1024 && (result = reader->Read(reader, limit, &inUse)) == 0; ++i)
        any = true;
    *waiting = result == ERR_NEEDMOREDATA;
    return any;
}

// Settles the first seek; with a seek asked for, seeks and forgets what came before it.
void Drive(ReaderNode* reader, const DumpOptions& options, DumpResult* out) {
    enum { OPENING, SEEKING, RUNNING } phase = OPENING;
    bool late = options.ConnectLate;
    int idle = 0;
    while (idle < kMaxIdleRounds) {
        const size_t before = out->Packets.size();
        bool waiting = false;
        const bool read = Fill(reader, options.BufferBlocks, &waiting);
        ReaderProcessState state{TIME_UNKNOWN, 0, 0, 0};
        const int result = reader->Process(reader, &state);
        if (result == ERR_ENDOFFILE || (options.MaxPackets && out->Packets.size() >= options.MaxPackets))
            return;
        // The reader has opened and allows seeking: the player's graph is built now.
        if (late && reader->SeekAllowed) {
            DisconnectAll(reader);
            ConnectAll(reader);
            late = false;
        }
        if (result == ERR_SYNCHRONIZED) {
            ConnectAll(reader);
            if (phase == OPENING && options.OnSettled)
                options.OnSettled(reader);
            if (phase == OPENING && (options.SeekMs >= 0 || options.SeekBytes >= 0)) {
                phase = SEEKING;
                const auto target = options.SeekMs >= 0 ? Tick(options.SeekMs * TICKS_PER_SECOND / 1000) : -1;
                if (reader->Seek(reader, target, options.SeekMs >= 0 ? -1 : options.SeekBytes,
                                 options.SeekPrecise) != 0)
                    return;
                out->Packets.clear();
                for (std::string& data : out->Data)
                    data.clear();
            } else if (phase == SEEKING) {
                out->SeekTime = state.Time;
                phase = RUNNING;
            } else {
                phase = RUNNING;
            }
        }
        idle = read || out->Packets.size() != before || result == ERR_SYNCHRONIZED ? 0 : idle + 1;
        // A peer on a loaded machine (sanitizers, the emulator) may send late: idle rounds
        // then wait for it, so that giving up takes seconds rather than microseconds.
        if (idle && waiting)
            ThreadSleep(kWaitingRoundMs);
    }
}

}  // namespace

Context* DumpContext() {
    static Context* ctx = [] {
        auto* c = new Context();
        ContextSetGlobal(c);
        ContextInitNodes(c, PlatformClassTable);
        ContextInitCharsets(c);
        static TextTable texts{};
        TextTableInit(&texts, 4096, 1);
        LangSetTable(&texts);
        StreamRegisterTables(ContextNode(c));
        // The reader base and every container reader of sources/.
        const NodeMeta* const tables[] = {
            ReaderClassTable,
            WavReaderClassTable,
            AviReaderClassTable,
            AsfReaderClassTable,
            Mp4ReaderClassTable,
            MpegReaderClassTable,
            TsClassTable,
            VideoEsReaderClassTable,
            NsvReaderClassTable,
            MatroskaReaderClassTable,
            MidiReaderClassTable,
#if NUVO_HAVE_FLAC
            FlacReaderClassTable,
#endif
#if NUVO_HAVE_MUSEPACK
            MusepackReaderClassTable,
#endif
#if NUVO_HAVE_WAVPACK
            WavPackReaderClassTable,
#endif
            RawAudioClassTable,
            AacReaderClassTable,
            RawImageClassTable,
            PngReaderClassTable,
            JpegReaderClassTable,
            TiffReaderClassTable,
            OggReaderClassTable,
            SpeexFileClassTable,
            Mp3FileClassTable,
        };
        for (const NodeMeta* table : tables)
            ClassRegisterTable(ContextNode(c), table);
        return c;
    }();
    return ctx;
}

namespace {

// False when the reader does not take the input (out.Error says why).
bool TryReader(Node* input, const DumpOptions& options, FourCC cls, DumpResult& out) {
    out.Class = cls;
    Node* node = out.Class ? NodeCreate(out.Class) : nullptr;
    if (!node || !NodeIsA(node, CLASS_FMTB)) {
        if (node)
            NodeDelete(node);
        out.Error = ERR_NOTSUPPORTED;
        return false;
    }
    gDump = &out;
    gKeepData = options.KeepData;
    ReaderNode* reader = AsReader(node);
    NodeSet(node, READER_BLOCKLIMIT, &options.BufferBlocks, sizeof(options.BufferBlocks));
    if (!options.NoMeta) {
        const MetadataRecord meta{RecordTag, nullptr, 0};
        NodeSet(node, READER_META, &meta, sizeof(meta));
    }
    const ReaderCallback ready{ConnectOnReady, reader};
    if (!options.ConnectLate)
        NodeSet(node, READER_STREAMREADY, &ready, sizeof(ready));
    out.Error = NodeSet(node, READER_INPUT, &input, sizeof(input));
    const bool taken = out.Error == 0;
    if (taken) {
        if (!options.ConnectLate)
            ConnectAll(reader);
        Drive(reader, options, &out);
        for (int i = 0; i < reader->PublishedCount; ++i) {
            PacketFormat format{};
            NodeGet(node, READER_FORMAT + i, &format, sizeof(format));
            const auto* extra = static_cast<const char*>(format.Extra);
            out.Extras.emplace_back(extra ? extra : "", extra ? size_t(std::abs(format.ExtraLength)) : 0);
            format.Extra = nullptr;
            format.ExtraLength = 0;
            format.Video.PixelFormat.Palette = format.Type == PACKET_VIDEO ? nullptr : format.Video.PixelFormat.Palette;
            out.Formats.push_back(format);
        }
        out.Duration = reader->Duration;
        if (options.KeepData)
            out.Data.resize(std::max(out.Data.size(), out.Formats.size()));
    }
    Node* none = nullptr;
    NodeSet(node, READER_INPUT, &none, sizeof(none));
    NodeDelete(node);
    gDump = nullptr;
    return taken;
}

// As the player opens a file: every matching reader in turn until one takes the input (an
// .m4v name matches both the MP4 reader and the bare video reader).
void RunReader(Node* input, const DumpOptions& options, DumpResult& out) {
    const std::vector<FourCC> classes = MatchingClasses(input, CLASS_FMTB, options.Class);
    if (classes.empty()) {
        out.Error = ERR_NOTSUPPORTED;
        return;
    }
    const FourCC filter = out.Filter;
    for (size_t i = 0; i < classes.size(); ++i) {
        out = DumpResult{};
        out.Filter = filter;
        if (i > 0)
            StreamSeek(input, 0, SEEK_FROM_START);
        if (TryReader(input, options, classes[i], out))
            return;
    }
}

}  // namespace

DumpResult DumpReader(Node* input, const DumpOptions& options) {
    DumpResult out;
    Node* filter = PlaceFilter(input, options, &out.Filter);
    RunReader(filter ? filter : input, options, out);
    if (filter)
        NodeDelete(filter);
    return out;
}

namespace {

std::string Ms(Tick time) {
    return time < 0 ? "N/A" : std::to_string(int64_t(time) * 1000 / TICKS_PER_SECOND);
}

std::string FourCCText(FourCC f) {
    return std::string{char(f), char(f >> 8), char(f >> 16), char(f >> 24)};
}

std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

}  // namespace

std::string DumpText(const DumpResult& r) {
    std::string out;
    char line[256];
    for (size_t i = 0; i < r.Formats.size(); ++i) {
        const PacketFormat& f = r.Formats[i];
        const char* type = f.Type == PACKET_VIDEO ? "video" : f.Type == PACKET_AUDIO ? "audio"
                           : f.Type == PACKET_SUBTITLE ? "subtitle" : "none";
        const std::string tag = f.Type == PACKET_AUDIO ? std::to_string(f.Audio.FormatTag)
                                : f.Type == PACKET_VIDEO ? FourCCText(f.Video.PixelFormat.FourCC)
                                                         : FourCCText(f.Subtitle);
        const bool audio = f.Type == PACKET_AUDIO;
        snprintf(line, sizeof(line),
                 "stream %zu: %s tag=%s rate=%d channels=%d bits=%d blockalign=%d width=%d "
                 "height=%d byterate=%d duration=%s\n",
                 i, type, tag.c_str(), audio ? f.Audio.SampleRate : 0, audio ? f.Audio.Channels : 0,
                 audio ? f.Audio.Bits : f.Type == PACKET_VIDEO ? f.Video.PixelFormat.BitCount : 0,
                 audio ? f.Audio.BlockAlign : 0, f.Type == PACKET_VIDEO ? f.Video.Width : 0,
                 f.Type == PACKET_VIDEO ? f.Video.Height : 0, f.ByteRate, Ms(r.Duration).c_str());
        out += line;
    }
    for (const auto& [tag, text] : r.Tags)
        out += "tag " + FourCCText(tag) + "=" + Narrow(text) + "\n";
    if (r.SeekTime >= 0)
        out += "seek " + Ms(r.SeekTime) + "\n";
    for (const DumpPacket& p : r.Packets) {
        snprintf(line, sizeof(line), "%d,%s,%d,%s,%08x\n", p.Stream, Ms(p.Time).c_str(), p.Size,
                 p.Key ? "K" : "_", p.Crc);
        out += line;
    }
    return out;
}
