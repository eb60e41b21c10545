// The MPEG-4 part 2 video decoder from memory: a bare stream (NUVO_MPEG4_BENCH_FILE, made by
// bench/mpeg4_bench.sh) fed in 4 KiB packets through the frame finder, decoded through the
// software IDCT node (NUVO_MPEG4_BENCH_IDCT: SIDC, the default, or SIDA for quarter-pel and
// global motion) to an output that only counts the pictures. One iteration is the whole
// stream; the counters give the pictures and the time per picture.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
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
#include "video/divx_headers.h"
#include "video/mpeg4_base.h"
#include "video/sida.h"
#include "video/sidc.h"
#include "video_out/frame_install.h"

namespace {

// Measures a codec node feeding an IDCT node chosen at run time, with pictures ending in a
// callback that adds to this global. Every iteration starts from new nodes and a zeroed count, and
// takes the total once the closing null packet has been processed. The reported count is therefore
// that of the last iteration, not a sum. File reading and class registration come before the timed
// loop.
int64_t gPictures = 0;

int CountPicture(Node*, const Packet* packet, const FlowState*) {
    // A call without a packet, or with a null first data pointer, carries no picture and is not
    // counted.
    if (packet && packet->Data[0])
        ++gPictures;
    return 0;
}

Context* BenchContext() {
    static Context* ctx = [] {
        Context* c = DumpContext();
        for (const NodeMeta* table : {FlowClassTable, IdctClassTable, SidcClassTable, SidaClassTable,
                                       Mpeg4BaseClassTable, DivxClassTable})
            ClassRegisterTable(ContextNode(c), table);
        // The ADVP classes are added only when the context has no Advanced object already.
        if (!c->Advanced)
            ClassRegisterTable(ContextNode(c), ADVPClassTable);
        BlitterInstallFrames(c);
        return c;
    }();
    return ctx;
}

// Takes the four characters as written, so "SIDA" becomes the code S, I, D, A. An unset variable
// or a name of any other length, such as "SIDA2", falls back to SIDC.
FourCC BenchIdct() {
    const char* name = std::getenv("NUVO_MPEG4_BENCH_IDCT");
    if (!name || std::strlen(name) != 4)
        return CLASS_SIDC;
    return MakeFourCC(name[0], name[1], name[2], name[3]);
}

void BM_Mpeg4Decode(benchmark::State& state) {
    const char* path = std::getenv("NUVO_MPEG4_BENCH_FILE");
    std::ifstream in(path ? path : "", std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stream.empty()) {
        state.SkipWithError("set NUVO_MPEG4_BENCH_FILE to a bare MPEG-4 part 2 video stream");
        return;
    }
    BenchContext();
    int64_t pictures = 0;
    for (auto _ : state) {
        Node* codec = NodeCreate(CLASS_DIVX);
        Node* idct = NodeCreate(BenchIdct());
        const PinProcessFn output = CountPicture;
        NodeSet(idct, IDCT_OUTPUT | PIN_PROCESS, &output, sizeof(output));
        NodeSet(codec, IDCT_CODEC_IDCT, &idct, sizeof(idct));
        PacketFormat format{};
        format.Type = PACKET_VIDEO;
        format.Video.Width = 352;
        format.Video.Height = 288;
        format.Video.PixelFormat.Flags = PF_FOURCC | PF_BYTESTREAM;
        format.Video.PixelFormat.FourCC = FCC("XVID");
        NodeSet(codec, IDCT_CODEC_INPUT | PIN_FORMAT, &format, sizeof(format));
        const FlowState flow{FLOW_DROP_NONE, FLOW_TIME_NONE, 0};
        gPictures = 0;
        for (size_t at = 0; at < stream.size(); at += 4096) {
            Packet packet{};
            // The packet points into the stream without copying, so the vector has to outlive the
            // decode. A stream of 10000 bytes goes in as 4096, 4096 and 1808.
            packet.Data[0] = const_cast<uint8_t*>(stream.data() + at);
            packet.Length = int32_t(std::min<size_t>(4096, stream.size() - at));
            packet.RefTime = TIME_UNKNOWN;
            while (IdctCodecProcess(codec, &packet, &flow) == ERR_BUFFERFULL) {
            }
        }
        // The null packet follows the last data and comes before the count is read, so pictures
        // delivered during this call are included.
        IdctCodecProcess(codec, nullptr, &flow);
        pictures = gPictures;
        // The codec was handed the IDCT node's pointer, so it is deleted while that node still
        // exists.
        NodeDelete(codec);
        NodeDelete(idct);
    }
    state.counters["pictures"] = double(pictures);
    state.counters["us_per_picture"] = benchmark::Counter(
        double(pictures) * double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Mpeg4Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
