// The motion-JPEG decoder from memory: a raw stream (NUVO_MJPEG_BENCH_FILE, made by
// bench/mjpeg_bench.sh) fed in 4 KiB packets through the picture finder, decoded through the
// software IDCT node to an output that only counts the pictures. One iteration is the whole
// stream; the counters give the pictures and the time per picture.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
#include "video/mjpeg.h"
#include "video/sidc.h"
#include "video_out/frame_install.h"

namespace {

// Times decoding by joining a codec node to an IDCT node whose output is a counting callback. Each
// timed iteration creates both nodes, sets the callback, the link and then the input format, feeds
// the stream, sends a null packet and deletes the nodes, so setup counts towards the time. The
// callback reports through this global, which is zeroed before the first packet and read after the
// null one. The node classes are registered once per process, before any node is created.
int64_t gPictures = 0;

int CountPicture(Node*, const Packet* packet, const FlowState*) {
    if (packet && packet->Data[0])
        ++gPictures;
    return 0;
}

Context* BenchContext() {
    static Context* ctx = [] {
        Context* c = DumpContext();
        for (const NodeMeta* table : {FlowClassTable, IdctClassTable, SidcClassTable, MjpegClassTable})
            ClassRegisterTable(ContextNode(c), table);
        if (!c->Advanced)
            ClassRegisterTable(ContextNode(c), ADVPClassTable);
        BlitterInstallFrames(c);
        return c;
    }();
    return ctx;
}

void BM_MjpegDecode(benchmark::State& state) {
    const char* path = std::getenv("NUVO_MJPEG_BENCH_FILE");
    std::ifstream in(path ? path : "", std::ios::binary);
    // A missing variable or unreadable file gives an empty vector, caught below. The extra
    // parentheses keep this from being parsed as a function declaration.
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stream.empty()) {
        state.SkipWithError("set NUVO_MJPEG_BENCH_FILE to a raw motion-JPEG stream");
        return;
    }
    BenchContext();
    int64_t pictures = 0;
    for (auto _ : state) {
        Node* codec = NodeCreate(CLASS_MJPG);
        Node* idct = NodeCreate(CLASS_SIDC);
        const PinProcessFn output = CountPicture;
        NodeSet(idct, IDCT_OUTPUT | PIN_PROCESS, &output, sizeof(output));
        NodeSet(codec, IDCT_CODEC_IDCT, &idct, sizeof(idct));
        PacketFormat format{};
        format.Type = PACKET_VIDEO;
        format.Video.Width = 352;
        format.Video.Height = 288;
        format.Video.PixelFormat.Flags = PF_FOURCC | PF_BYTESTREAM;
        format.Video.PixelFormat.FourCC = FCC("MJPG");
        NodeSet(codec, IDCT_CODEC_INPUT | PIN_FORMAT, &format, sizeof(format));
        const FlowState flow{FLOW_DROP_NONE, FLOW_TIME_NONE, 0};
        gPictures = 0;
        for (size_t at = 0; at < stream.size(); at += 4096) {
            Packet packet{};
            packet.Data[0] = const_cast<uint8_t*>(stream.data() + at);
            packet.Length = int32_t(std::min<size_t>(4096, stream.size() - at));
            packet.RefTime = TIME_UNKNOWN;
            // A full buffer means the same packet has to be offered again; moving on would drop
            // its bytes. Any other result goes on to the next packet.
            while (IdctCodecProcess(codec, &packet, &flow) == ERR_BUFFERFULL) {
            }
        }
        IdctCodecProcess(codec, nullptr, &flow);
        pictures = gPictures;
        NodeDelete(codec);
        NodeDelete(idct);
    }
    state.counters["pictures"] = double(pictures);
    // The inverted rate is seconds / (pictures * iterations * 1e-6): 250 pictures in 4 iterations
    // taking 2 s give 2 / 0.001 = 2000 us.
    state.counters["us_per_picture"] = benchmark::Counter(
        double(pictures) * double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_MjpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
