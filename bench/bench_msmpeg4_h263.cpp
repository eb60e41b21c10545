// The MS-MPEG-4 version 3 and H.263 decoders from memory (files made by
// bench/msmpeg4_h263_bench.sh): MP43 takes the whole pictures of an AVI's '00dc' chunks
// (NUVO_MP43_BENCH_FILE), H263 a raw stream (NUVO_H263_BENCH_FILE) in 4 KiB packets through its
// frame finder. Both decode through the software IDCT node to an output that only counts the
// pictures. One iteration is the whole stream; the counters give the pictures and the time per
// picture.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
#include "video/h263.h"
#include "video/mpeg4_base.h"
#include "video/msmpeg4.h"
#include "video/sidc.h"
#include "video_out/frame_install.h"

namespace {

// Runs two decoders through one shared path that takes a list of packets and returns the pictures
// counted in this global. The AVI walker supplies one packet per video chunk for MP43, while the
// H.263 stream is cut at fixed steps without regard to picture boundaries. Each benchmark prepares
// its packets and registers the node classes before its timed loop, then hands the last decode's
// count to a common report.
int64_t gPictures = 0;

int CountPicture(Node*, const Packet* packet, const FlowState*) {
    if (packet && packet->Data[0])
        ++gPictures;
    return 0;
}

// The static initialiser runs on the first call only, so the second benchmark reuses the same
// context and its tables are not registered twice. Callers ignore the result, but must call this
// before creating nodes.
Context* BenchContext() {
    static Context* ctx = [] {
        Context* c = DumpContext();
        for (const NodeMeta* table : {FlowClassTable, IdctClassTable, SidcClassTable,
                                      Mpeg4BaseClassTable, Msmpeg4ClassTable, H263ClassTable})
            ClassRegisterTable(ContextNode(c), table);
        if (!c->Advanced)
            ClassRegisterTable(ContextNode(c), ADVPClassTable);
        BlitterInstallFrames(c);
        return c;
    }();
    return ctx;
}

std::vector<uint8_t> ReadBytes(const char* variable) {
    const char* path = std::getenv(variable);
    std::ifstream in(path ? path : "", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads a little-endian value: bytes 10 27 00 00 give 0x2710, or 10000. The top byte is widened to
// unsigned first, since shifting it by 24 as an int could reach the sign bit.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

// The video chunks ("00dc") of an AVI's movi list, in file order.
std::vector<std::vector<uint8_t>> AviVideoChunks(const std::vector<uint8_t>& avi) {
    std::vector<std::vector<uint8_t>> chunks;
    // Skips the 12-byte RIFF header: the tag, the size and the form type.
    size_t at = 12;
    while (at + 12 <= avi.size()) {
        const uint32_t size = Le32(&avi[at + 4]);
        // Only the movi list is entered, by stepping over its 12-byte header so that its chunks
        // are walked next. Any other list is passed over whole, with all it holds.
        if (memcmp(&avi[at], "LIST", 4) == 0 && memcmp(&avi[at + 8], "movi", 4) == 0) {
            at += 12;
            continue;
        }
        // A chunk that claims more than the bytes left ends the walk, keeping the chunks already
        // found. The loop condition guarantees at + 8 fits, so the subtraction cannot wrap.
        if (size > avi.size() - at - 8)
            break;
        if (memcmp(&avi[at], "00dc", 4) == 0)
            chunks.emplace_back(avi.begin() + std::ptrdiff_t(at + 8),
                                avi.begin() + std::ptrdiff_t(at + 8 + size));
        // RIFF chunks are padded to an even length, and the size leaves the pad byte out: a size
        // of 5 advances by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return chunks;
}

// One decode of every packet; the pictures delivered.
int64_t DecodeAll(FourCC cls, FourCC fourcc, uint32_t flags,
                  const std::vector<std::vector<uint8_t>>& packets) {
    Node* codec = NodeCreate(cls);
    Node* idct = NodeCreate(CLASS_SIDC);
    const PinProcessFn output = CountPicture;
    NodeSet(idct, IDCT_OUTPUT | PIN_PROCESS, &output, sizeof(output));
    NodeSet(codec, IDCT_CODEC_IDCT, &idct, sizeof(idct));
    PacketFormat format{};
    format.Type = PACKET_VIDEO;
    format.Video.Width = 352;
    format.Video.Height = 288;
    // The flags tell the two inputs apart: H.263 adds PF_BYTESTREAM because its packets are
    // arbitrary cuts, while MP43 leaves it out as each packet is a whole chunk.
    format.Video.PixelFormat.Flags = flags;
    format.Video.PixelFormat.FourCC = fourcc;
    format.PacketRate = Fraction{25, 1};
    NodeSet(codec, IDCT_CODEC_INPUT | PIN_FORMAT, &format, sizeof(format));
    const FlowState flow{FLOW_DROP_NONE, FLOW_TIME_NONE, 0};
    gPictures = 0;
    for (const std::vector<uint8_t>& bytes : packets) {
        Packet packet{};
        packet.Data[0] = const_cast<uint8_t*>(bytes.data());
        packet.Length = int32_t(bytes.size());
        packet.RefTime = TIME_UNKNOWN;
        packet.Key = 1;
        // The same packet is offered until the codec stops answering that its buffer is full.
        while (IdctCodecProcess(codec, &packet, &flow) == ERR_BUFFERFULL) {
        }
    }
    IdctCodecProcess(codec, nullptr, &flow);
    NodeDelete(codec);
    NodeDelete(idct);
    return gPictures;
}

void Report(benchmark::State& state, int64_t pictures) {
    state.counters["pictures"] = double(pictures);
    // Pictures is the count of one iteration, so it is multiplied by the iterations to match the
    // total time. With 100 pictures, 10 iterations and 3 s, the inverted rate is 3 / 0.001 = 3000
    // us.
    state.counters["us_per_picture"] = benchmark::Counter(
        double(pictures) * double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Msmpeg4Decode(benchmark::State& state) {
    const std::vector<std::vector<uint8_t>> packets = AviVideoChunks(ReadBytes("NUVO_MP43_BENCH_FILE"));
    if (packets.empty()) {
        state.SkipWithError("set NUVO_MP43_BENCH_FILE to an AVI of MS-MPEG-4 version 3 video");
        return;
    }
    BenchContext();
    int64_t pictures = 0;
    for (auto _ : state)
        pictures = DecodeAll(CLASS_MP43, FCC("MP43"), PF_FOURCC, packets);
    Report(state, pictures);
}

void BM_H263Decode(benchmark::State& state) {
    const std::vector<uint8_t> stream = ReadBytes("NUVO_H263_BENCH_FILE");
    if (stream.empty()) {
        state.SkipWithError("set NUVO_H263_BENCH_FILE to a raw H.263 stream");
        return;
    }
    // The pieces are copied out here, ahead of the timed loop, so cutting the stream costs the
    // result nothing. The last piece holds whatever remains.
    std::vector<std::vector<uint8_t>> packets;
    for (size_t at = 0; at < stream.size(); at += 4096)
        packets.emplace_back(stream.begin() + std::ptrdiff_t(at),
                             stream.begin() + std::ptrdiff_t(std::min(stream.size(), at + 4096)));
    BenchContext();
    int64_t pictures = 0;
    for (auto _ : state)
        pictures = DecodeAll(CLASS_H263, FCC("H263"), PF_FOURCC | PF_BYTESTREAM, packets);
    Report(state, pictures);
}

BENCHMARK(BM_Msmpeg4Decode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_H263Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
