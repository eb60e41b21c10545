// The codec rig's run: source -> codec -> capture sink, fed packet by packet or in chunks.
#include "tests/tools/codec_rig.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "audio/aac/aac_node.h"
#include "audio/wma/wma_node.h"
#include "engine/equalizer.h"
#include "engine/codec.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "runtime/errors.h"
#include "sources/vorbis_codec.h"
#include "tests/engine/flow_test_support.h"
#include "tests/sources/reader_dump.h"

namespace {

// Enough answers for any run: the sink's script is consumed one answer per offer.
constexpr size_t RIG_REFUSAL_SCRIPT = 1 << 20;

struct RigPiece {
    const uint8_t* Data;
    size_t Length;
    Tick Time;
    int32_t Key;
};

// The packets as they are, or their bytes cut at random points (the first piece of a packet
// keeps its time).
std::vector<RigPiece> RigPieces(const PacketFile& file, const RigOptions& options) {
    std::vector<RigPiece> pieces;
    std::mt19937 rng(options.Seed);
    for (const FilePacket& packet : file.Packets) {
        if (!options.ByteStream) {
            pieces.push_back({packet.Data.data(), packet.Data.size(), packet.Time, packet.Key});
            continue;
        }
        size_t at = 0;
        while (at < packet.Data.size()) {
            const size_t align = size_t(std::max<int32_t>(1, options.ChunkAlign));
            size_t n = (1 + rng() % size_t(std::max<int32_t>(1, options.ChunkMax / int32_t(align)))) * align;
            n = std::min(n, packet.Data.size() - at);
            pieces.push_back({packet.Data.data() + at, n, at ? TIME_UNKNOWN : packet.Time, 1});
            at += n;
        }
    }
    return pieces;
}

int16_t RigClamp(int64_t v) {
    return int16_t(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

// One sample of a plane as 16 bits: 16-bit samples as they are, wider ones from their
// fraction bits.
int16_t RigSample(const uint8_t* plane, size_t index, const AudioFormat& audio) {
    if (audio.Bits == 16) {
        int16_t v;
        std::memcpy(&v, plane + 2 * index, 2);
        return v;
    }
    int32_t v;
    std::memcpy(&v, plane + 4 * index, 4);
    int shift = (audio.FracBits ? audio.FracBits : 31) - 15;
    return RigClamp(shift > 0 ? (int64_t(v) + (int64_t(1) << (shift - 1))) >> shift : v);
}

void RigTake(const Delivery& d, const AudioFormat& audio, RigResult* out, bool changed) {
    const int channels = std::max(1, audio.Channels);
    const size_t bytes = audio.Bits == 16 ? 2 : 4;
    const bool planar = (audio.Flags & AUDIO_PLANAR) != 0;
    size_t frames = d.Data.size() / bytes / (planar ? 1 : size_t(channels));
    for (size_t f = 0; f < frames; f++) {
        for (int c = 0; c < channels; c++) {
            if (planar) {
                const std::vector<uint8_t>& plane = c == 0 ? d.Data : d.Plane1;
                out->Samples.push_back(f < plane.size() / bytes ? RigSample(plane.data(), f, audio) : 0);
            } else {
                out->Samples.push_back(RigSample(d.Data.data(), f * channels + c, audio));
            }
        }
    }
    out->Frames.push_back({d.RefTime, int32_t(frames), audio.SampleRate, channels, changed});
}

FourCC RigChooseClass(const PacketFormat& format, FourCC given) {
    if (given)
        return given;
    WChar type[CONTENT_TYPE_CHARS];
    if (!PacketFormatGetContentType(&format, type, CONTENT_TYPE_CHARS))
        return 0;
    return ClassFindMatch(ContextNode(RigContext()), nullptr, CLASS_FLOW, type, nullptr, nullptr,
                          nullptr, 0);
}

}  // namespace

Context* RigContext() {
    static Context* ctx = [] {
        Context* c = DumpContext();
        // The program's allocator, which codecs with working memory (the PCM converter) use.
        c->Allocator = {ContextAllocHook, ContextFreeHook, ContextReallocHook, ContextLowMemoryHook};
        // The flow and codec bases, then every decoder class the rig runs.
        const NodeMeta* const tables[] = {
            FlowClassTable,
            CodecClassTable,
            EqualizerClassTable,
            VorbisDecoderClassTable,
            AacClassTable,
            WmaClassTable,
        };
        for (const NodeMeta* table : tables)
            ClassRegisterTable(ContextNode(c), table);
        return c;
    }();
    // Nodes are made in the global context, which a test fixture run before may have replaced
    // or cleared: every use makes the rig's context global again.
    ContextSetGlobal(ctx);
    return ctx;
}

RigResult RigRun(const PacketFile& file, const RigOptions& options) {
    RigContext();
    RigResult result;
    PacketFormat format = PacketFileFormat(file);
    result.Class = RigChooseClass(format, options.Class);
    if (!result.Class) {
        result.Error = ERR_NOTSUPPORTED;
        return result;
    }
    CodecDriver driver(result.Class);
    if (!driver.CodecNodePtr) {
        result.Error = ERR_NOTSUPPORTED;
        return result;
    }
    for (size_t i = 0; options.RefuseEvery > 0 && i < RIG_REFUSAL_SCRIPT; i++)
        driver.Log.Answers.push_back((i + 1) % size_t(options.RefuseEvery) ? 0 : ERR_BUFFERFULL);
    for (const auto& [id, value] : options.Settings) {
        result.Error = NodeSet(driver.CodecNodePtr, id, &value, sizeof(value));
        if (result.Error)
            return result;
    }
    result.Error = driver.Connect(format);
    if (result.Error)
        return result;

    AudioFormat current{};
    size_t seen = 0;
    // Takes what the sink accepted since the last call, each packet in the output format in
    // force when it came (one call may deliver frames on both sides of a format change).
    auto collect = [&] {
        for (; seen < driver.Log.Calls.size(); seen++) {
            const Delivery& d = driver.Log.Calls[seen];
            const PacketFormat* out = &d.Format;
            if (!d.HasPacket || d.Answer != 0 || out->Type != PACKET_AUDIO)
                continue;
            bool changed = !AudioFormatEqual(&current, &out->Audio);
            current = out->Audio;
            RigTake(d, current, &result, changed);
        }
    };
    std::vector<RigPiece> pieces = RigPieces(file, options);
    for (size_t i = 0; i < pieces.size(); i++) {
        if (int(i) == options.FlushAt)
            NodeSet(driver.CodecNodePtr, CODEC_FLUSH, nullptr, 0);
        const FlowState state = Flow(int(i) == options.DropAt ? options.DropLevel : FLOW_DROP_NONE, 0);
        Packet packet{};
        packet.Data[0] = const_cast<uint8_t*>(pieces[i].Data);
        packet.Length = int32_t(pieces[i].Length);
        packet.RefTime = pieces[i].Time;
        packet.Key = pieces[i].Key;
        // A refused packet is offered again, as a reader does.
        while (driver.Send(&packet, state) == ERR_BUFFERFULL)
            collect();
        collect();
    }
    // The end of data drains what the codec still holds.
    while (driver.SendEnd(Flow(FLOW_DROP_NONE, 0)) == ERR_BUFFERFULL)
        collect();
    collect();
    return result;
}

std::string RigCsv(const RigResult& result) {
    std::string csv = "time,samples,rate,channels,format_change\n";
    char line[128];
    for (const RigFrame& f : result.Frames) {
        double seconds = f.Time == TIME_UNKNOWN ? -1.0 : double(f.Time) / TICKS_PER_SECOND;
        std::snprintf(line, sizeof(line), "%.6f,%d,%d,%d,%d\n", seconds, f.Samples, f.Rate,
                      f.Channels, f.FormatChanged ? 1 : 0);
        csv += line;
    }
    return csv;
}
