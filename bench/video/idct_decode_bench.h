// The video decoders' benchmarks over the software IDCT node: a stream read from the file an
// environment variable names, fed packet by packet to a codec whose IDCT output only counts the
// pictures, and the counters for pictures and time per picture.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "engine/flow.h"
#include "engine/idct_codec.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "platform/advanced.h"
#include "runtime/errors.h"
#include "tests/sources/reader_dump.h"
#include "video/idct/sidc.h"
#include "video_out/frame_install.h"

namespace idct_decode_bench {

inline int64_t gPictures = 0;

inline int CountPicture(Node*, const Packet* packet, const FlowState*) {
    if (packet && packet->Data[0])
        ++gPictures;
    return 0;
}

// The dump context with the flow, IDCT and software IDCT classes and the given codec classes,
// made on the first call.
inline Context* BenchContext(std::initializer_list<const NodeMeta*> codecs) {
    static Context* ctx = [codecs] {
        Context* c = DumpContext();
        for (const NodeMeta* table : {FlowClassTable, IdctClassTable, SidcClassTable})
            ClassRegisterTable(ContextNode(c), table);
        for (const NodeMeta* table : codecs)
            ClassRegisterTable(ContextNode(c), table);
        if (!c->Advanced)
            ClassRegisterTable(ContextNode(c), ADVPClassTable);
        BlitterInstallFrames(c);
        return c;
    }();
    return ctx;
}

// The bytes of the file the environment variable names; empty when unset or unreadable.
inline std::vector<uint8_t> ReadBytes(const char* variable) {
    const char* path = std::getenv(variable);
    std::ifstream in(path ? path : "", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream cut into packets of `size` bytes (the last one shorter).
inline std::vector<std::vector<uint8_t>> Pieces(const std::vector<uint8_t>& stream, size_t size = 4096) {
    std::vector<std::vector<uint8_t>> packets;
    for (size_t at = 0; at < stream.size(); at += size)
        packets.emplace_back(stream.begin() + std::ptrdiff_t(at),
                             stream.begin() + std::ptrdiff_t(std::min(stream.size(), at + size)));
    return packets;
}

struct DecodeSetup {
    FourCC Codec;
    FourCC Idct = CLASS_SIDC;
    FourCC Format;             // the input's FourCC
    uint32_t Flags = PF_FOURCC | PF_BYTESTREAM;
    Fraction PacketRate{};     // left zero unless the codec needs one
    bool Key = false;          // every packet marked as a key packet
};

// One decode of every packet and the drain; the pictures delivered.
inline int64_t DecodeAll(const DecodeSetup& setup, const std::vector<std::vector<uint8_t>>& packets) {
    Node* codec = NodeCreate(setup.Codec);
    Node* idct = NodeCreate(setup.Idct);
    const PinProcessFn output = CountPicture;
    NodeSet(idct, IDCT_OUTPUT | PIN_PROCESS, &output, sizeof(output));
    NodeSet(codec, IDCT_CODEC_IDCT, &idct, sizeof(idct));
    PacketFormat format{};
    format.Type = PACKET_VIDEO;
    format.Video.Width = 352;
    format.Video.Height = 288;
    format.Video.PixelFormat.Flags = setup.Flags;
    format.Video.PixelFormat.FourCC = setup.Format;
    format.PacketRate = setup.PacketRate;
    NodeSet(codec, IDCT_CODEC_INPUT | PIN_FORMAT, &format, sizeof(format));
    const FlowState flow{FLOW_DROP_NONE, FLOW_TIME_NONE, 0};
    gPictures = 0;
    for (const std::vector<uint8_t>& bytes : packets) {
        Packet packet{};
        packet.Data[0] = const_cast<uint8_t*>(bytes.data());
        packet.Length = int32_t(bytes.size());
        packet.RefTime = TIME_UNKNOWN;
        packet.Key = setup.Key ? 1 : 0;
        while (IdctCodecProcess(codec, &packet, &flow) == ERR_BUFFERFULL) {
        }
    }
    IdctCodecProcess(codec, nullptr, &flow);
    NodeDelete(codec);
    NodeDelete(idct);
    return gPictures;
}

inline void Report(benchmark::State& state, int64_t pictures) {
    state.counters["pictures"] = double(pictures);
    state.counters["us_per_picture"] = benchmark::Counter(
        double(pictures) * double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The benchmark of a codec (its classes in `codecs`) fed the file of `variable` in 4 KiB
// packets; `missing` is the error given when there is no such file.
inline void BenchStream(benchmark::State& state, const char* variable, const char* missing,
                        std::initializer_list<const NodeMeta*> codecs, const DecodeSetup& setup) {
    const std::vector<std::vector<uint8_t>> packets = Pieces(ReadBytes(variable));
    if (packets.empty()) {
        state.SkipWithError(missing);
        return;
    }
    BenchContext(codecs);
    int64_t pictures = 0;
    for (auto _ : state)
        pictures = DecodeAll(setup, packets);
    Report(state, pictures);
}

} // namespace idct_decode_bench
