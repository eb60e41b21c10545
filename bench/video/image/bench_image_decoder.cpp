// The picture decoders from memory: PNG_ and TIFF decode a 1920x1080 file (made by
// bench/video/image/image_bench.sh into NUVO_IMAGE_BENCH_DIR) handed over as one packet, to an output that
// only counts the pictures. One iteration is one picture.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/codec.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "runtime/errors.h"
#include "tests/sources/reader_dump.h"
#include "video/image/png.h"
#include "video/image/tiff.h"

namespace {

// Decodes one in-memory file repeatedly through a codec node and counts the pictures that reach
// its output. The node calls the counting function through its output pin, so the count lives in a
// global that the benchmark resets before its loop and reports after it.
int64_t gImagePictures = 0;

int ImageCountPicture(Node*, const Packet* packet, const FlowState*) {
    // A null packet, or one without a first data plane, is accepted but not counted.
    if (packet && packet->Data[0])
        ++gImagePictures;
    return 0;
}

Context* ImageBenchContext() {
    // The static initialiser registers the classes once, however often the benchmarks ask for the
    // context.
    static Context* ctx = [] {
        Context* c = DumpContext();
        for (const NodeMeta* table : {FlowClassTable, CodecClassTable, PngClassTable, TiffClassTable})
            ClassRegisterTable(ContextNode(c), table);
        c->ErrorSilence = 1;
        return c;
    }();
    return ctx;
}

void BM_ImageDecode(benchmark::State& state, FourCC codecClass, const char* name) {
    const char* dir = std::getenv("NUVO_IMAGE_BENCH_DIR");
    std::ifstream in(std::string(dir ? dir : "") + "/" + name, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unset variable leaves a path such as "/png_1080.png". A file that cannot be opened reads
    // as empty and ends the run here, before a node exists.
    if (file.empty()) {
        state.SkipWithError("set NUVO_IMAGE_BENCH_DIR to the folder bench/video/image/image_bench.sh makes");
        return;
    }
    ImageBenchContext();
    Node* codec = NodeCreate(codecClass);
    const PinProcessFn output = ImageCountPicture;
    NodeSet(codec, CODEC_OUTPUT | PIN_PROCESS, &output, sizeof(output));
    PacketFormat format{};
    format.Type = PACKET_VIDEO;
    format.Video.PixelFormat.Flags = PF_FOURCC | PF_COVER;
    // The same FourCC names both the codec class and the input format.
    format.Video.PixelFormat.FourCC = codecClass;
    NodeSet(codec, CODEC_INPUT | PIN_FORMAT, &format, sizeof(format));
    Packet packet{};
    // The packet points into the file's buffer without copying, so that buffer must stay alive and
    // unchanged while the loop resubmits it.
    packet.Data[0] = file.data();
    packet.Length = int32_t(file.size());
    const FlowState flow{FLOW_DROP_NONE, FLOW_TIME_NONE, 0};
    // The library may call this function several times while it settles the iteration count, so
    // each call starts from zero.
    gImagePictures = 0;
    for (auto _ : state)
        if (CodecProcessInput(codec, &packet, &flow) != 0) {
            state.SkipWithError("the picture did not decode");
            // Leaving the loop rather than returning lets the codec still be deleted below.
            break;
        }
    NodeDelete(codec);
    // A total over the iterations of this call: 50 iterations with one picture each report 50.
    state.counters["pictures"] = double(gImagePictures);
}

BENCHMARK_CAPTURE(BM_ImageDecode, png_rgb24_mixed, CLASS_PNG_, "png_1080.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImageDecode, tiff_rgb24_lzw, CLASS_TIFF, "tiff_lzw_1080.tif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImageDecode, tiff_rgb24_deflate, CLASS_TIFF, "tiff_deflate_1080.tif")
    ->Unit(benchmark::kMillisecond);

}  // namespace
