// avcdec: runs the H.264 decoder over an Annex B file, cut into access units as the tests and
// later tools feed it (tests/h264/avc_access_units.h).
//   avcdec --headers FILE   the SPS and PPS fields as the decoder parsed them, under the names
//                           of ffmpeg's trace_headers
//   avcdec --units FILE     per access unit its offset, size and the decoder's answer, then the
//                           answers of the drain at the end of data
//   avcdec --order FILE     per picture handed out (drain included) its decode index and POC
//   avcdec --refs FILE      per slice its type, POC, reference lists (as POCs) and weights
//   avcdec --framemd5 FILE  per picture handed out (drain included) "index, size, md5" of its
//                           cropped Y, U and V rows, as the last two columns of ffmpeg's
//                           framemd5 with -pix_fmt yuv420p
//   avcdec --bench [--no-deblock] FILE
//                           decodes the whole file from memory (drain included), discarding the
//                           pictures, and prints the pictures decoded and the processor time of
//                           the decode and of the whole process ("utime=...s" as ffmpeg's
//                           -benchmark prints it); --no-deblock decodes with AVCDEC_NO_DEBLOCK
#include <sys/resource.h>

#include <cstdio>
#include <ctime>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <vector>

#include <map>

#include "h264/avc_decoder.h"
#include "h264/avc_refs.h"
#include "h264/avc_slice_context.h"
#include "tests/h264/avc_access_units.h"
#include "tests/h264/avc_headers_text.h"
#include "tests/h264/avc_test_support.h"
#include "tests/tools/md5.h"

namespace {

constexpr int kMaxDrain = 64;

int Units(const std::vector<uint8_t>& data) {
    AvcTestHeap heap;
    AvcDecoder decoder;
    if (AvcInit(&decoder, 0, heap.Allocator(), 4) != 0)
        return 1;
    uint32_t index = 0;
    AvcOutput output;
    for (auto [begin, end] : AvcAccessUnits(data.data(), data.size())) {
        int result = AvcDecode(&decoder, data.data() + begin, int(end - begin), &index, &output, nullptr,
                               nullptr, 0);
        printf("unit %u offset %zu size %zu result %d\n", index, begin, end - begin, result);
        index++;
    }
    for (int i = 0; i < kMaxDrain; i++) {
        int result = AvcDecode(&decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, AVCDEC_FLUSH);
        printf("drain result %d\n", result);
        if (result == -6)
            break;
    }
    AvcDone(&decoder);
    return 0;
}

// What the slice watcher saw of each picture, by the address of its first luma pixel.
struct Watch {
    bool Refs = false;
    int Pictures = 0;
    int Slices = 0;
    std::map<const uint8_t*, std::pair<int, int>> ByPlane; // decode index, POC
};

void PrintSlice(const AvcSliceContext* slice, int picture, int number) {
    const AvcSliceRefs& r = slice->Refs;
    static const char* const kTypes[] = {"P", "B", "I", "SP", "SI"};
    printf("picture %d slice %d type %s poc %d", picture, number, kTypes[r.SliceType], r.CurPoc);
    bool intra = r.SliceType == 2 || r.SliceType == 4;
    for (int list = 0; list < (r.SliceType == 1 ? 2 : intra ? 0 : 1); list++) {
        printf(" l%d", list);
        for (int j = 0; j < r.NumRefIdxActive[list] && j < r.RefListLength[list]; j++)
            printf(" %d", AvcPocOfId(&r, r.RefPicList[list][j]));
    }
    if (r.WeightMode == AVC_WEIGHT_EXPLICIT) {
        printf(" weights explicit %d/%d", r.LumaLog2Denom, r.ChromaLog2Denom);
        for (int list = 0; list < (r.SliceType == 1 ? 2 : 1); list++) {
            printf(" l%d", list);
            for (int j = 0; j < r.NumRefIdxActive[list] && j < r.RefListLength[list]; j++) {
                const int16_t* w = r.WeightTable[list][r.RefPicList[list][j]].Value;
                printf(" %d,%d,%d,%d,%d,%d", w[0], w[1], w[2], w[3], w[4], w[5]);
            }
        }
    } else if (r.WeightMode == AVC_WEIGHT_IMPLICIT) {
        printf(" weights implicit");
        for (int i = 0; i < r.NumRefIdxActive[0] && i < r.RefListLength[0]; i++)
            for (int j = 0; j < r.NumRefIdxActive[1] && j < r.RefListLength[1]; j++)
                printf(" %d", 32 + r.ImplicitWeight[r.RefPicList[0][i] & 31][r.RefPicList[1][j] & 31]);
    }
    printf("\n");
}

void OnSlice(void* context, const AvcSliceContext* slice) {
    Watch* watch = static_cast<Watch*>(context);
    if (slice->Header.FirstMb == 0) {
        watch->ByPlane[slice->Refs.CurPicture->Y] = {watch->Pictures++, slice->Refs.CurPoc};
        watch->Slices = 0;
    }
    if (watch->Refs)
        PrintSlice(slice, watch->Pictures - 1, watch->Slices);
    watch->Slices++;
}

// Decodes the file; with refs every slice is printed, else every picture handed out.
int Run(const std::vector<uint8_t>& data, bool refs) {
    AvcTestHeap heap;
    AvcDecoder decoder;
    if (AvcInit(&decoder, 0, heap.Allocator(), 0) != 0)
        return 1;
    Watch watch;
    watch.Refs = refs;
    decoder.SliceWatcher = OnSlice;
    decoder.SliceWatcherContext = &watch;
    AvcOutput output;
    auto show = [&](int result) {
        if (result == 0 && !refs) {
            auto [index, poc] = watch.ByPlane[output.Plane[0]];
            printf("frame %d poc %d\n", index, poc);
        }
    };
    for (auto [begin, end] : AvcAccessUnits(data.data(), data.size()))
        show(AvcDecode(&decoder, data.data() + begin, int(end - begin), nullptr, &output, nullptr, nullptr, 0));
    for (int i = 0; i < kMaxDrain; i++) {
        int result = AvcDecode(&decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, AVCDEC_FLUSH);
        if (result == -6)
            break;
        show(result);
    }
    AvcDone(&decoder);
    return 0;
}

// The cropped planes of a picture handed out, in yuv420p order.
std::vector<uint8_t> CroppedPicture(const AvcDecoder& decoder, const AvcOutput& output) {
    const AvcSps* sps = decoder.ActiveSps;
    const int width = sps->DisplayWidth;
    const int height = sps->DisplayHeight;
    std::vector<uint8_t> bytes;
    for (int plane = 0; plane < 3; plane++) {
        const int w = plane ? (width + 1) / 2 : width;
        const int h = plane ? (height + 1) / 2 : height;
        for (int y = 0; y < h; y++) {
            const uint8_t* row = output.Plane[plane] + size_t(y) * size_t(sps->Pitch);
            bytes.insert(bytes.end(), row, row + w);
        }
    }
    return bytes;
}

int FrameMd5(const std::vector<uint8_t>& data) {
    AvcTestHeap heap;
    AvcDecoder decoder;
    if (AvcInit(&decoder, 0, heap.Allocator(), 0) != 0)
        return 1;
    AvcOutput output;
    int index = 0;
    auto show = [&](int result) {
        if (result != 0)
            return;
        std::vector<uint8_t> bytes = CroppedPicture(decoder, output);
        printf("%d, %zu, %s\n", index++, bytes.size(), Md5Hex(bytes.data(), bytes.size()).c_str());
    };
    for (auto [begin, end] : AvcAccessUnits(data.data(), data.size()))
        show(AvcDecode(&decoder, data.data() + begin, int(end - begin), nullptr, &output, nullptr, nullptr, 0));
    for (int i = 0; i < kMaxDrain; i++) {
        int result = AvcDecode(&decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, AVCDEC_FLUSH);
        if (result == -6)
            break;
        show(result);
    }
    AvcDone(&decoder);
    return 0;
}

double ProcessSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Decode only: the stream is in memory and cut into access units before the clock starts.
int Bench(const std::vector<uint8_t>& data, bool noDeblock) {
    const std::vector<std::pair<size_t, size_t>> units = AvcAccessUnits(data.data(), data.size());
    AvcTestHeap heap;
    AvcDecoder decoder;
    if (AvcInit(&decoder, 0, heap.Allocator(), 0) != 0)
        return 1;
    const uint32_t flags = noDeblock ? uint32_t(AVCDEC_NO_DEBLOCK) : 0u;
    AvcOutput output;
    int pictures = 0;
    const double start = ProcessSeconds();
    for (auto [begin, end] : units)
        pictures += AvcDecode(&decoder, data.data() + begin, int(end - begin), nullptr, &output, nullptr, nullptr,
                              flags) == 0;
    for (int i = 0; i < kMaxDrain; i++) {
        int result = AvcDecode(&decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, flags | AVCDEC_FLUSH);
        if (result == -6)
            break;
        pictures += result == 0;
    }
    const double decode = ProcessSeconds() - start;
    AvcDone(&decoder);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    printf("pictures %d decode %.3fs utime=%.3fs\n", pictures, decode,
           double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool headers = argc == 3 && strcmp(argv[1], "--headers") == 0;
    bool units = argc == 3 && strcmp(argv[1], "--units") == 0;
    bool order = argc == 3 && strcmp(argv[1], "--order") == 0;
    bool refs = argc == 3 && strcmp(argv[1], "--refs") == 0;
    bool framemd5 = argc == 3 && strcmp(argv[1], "--framemd5") == 0;
    bool bench = argc >= 3 && strcmp(argv[1], "--bench") == 0;
    bool noDeblock = bench && argc == 4 && strcmp(argv[2], "--no-deblock") == 0;
    if (bench && argc != 3 && !noDeblock)
        bench = false;
    if (!headers && !units && !order && !refs && !framemd5 && !bench) {
        fprintf(stderr, "usage: avcdec --headers|--units|--order|--refs|--framemd5 FILE\n"
                        "       avcdec --bench [--no-deblock] FILE\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        fprintf(stderr, "avcdec: cannot open %s\n", path);
        return 1;
    }
    file.seekg(0, std::ios::end);
    std::vector<uint8_t> data(size_t(std::max<std::streamoff>(file.tellg(), 0)));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
    if (bench)
        return Bench(data, noDeblock);
    if (units)
        return Units(data);
    if (framemd5)
        return FrameMd5(data);
    if (order || refs)
        return Run(data, refs);
    fputs(AvcHeadersText(data.data(), data.size()).c_str(), stdout);
    return 0;
}
