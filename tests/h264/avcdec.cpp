// avcdec: runs the H.264 decoder over an Annex B file, cut into access units as the tests and
// later tools feed it (tests/h264/avc_access_units.h).
//   avcdec --headers FILE   the SPS and PPS fields as the decoder parsed them, under the names
//                           of ffmpeg's trace_headers
//   avcdec --units FILE     per access unit its offset, size and the decoder's answer, then the
//                           answers of the drain at the end of data
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "h264/avc_decoder.h"
#include "tests/h264/avc_access_units.h"
#include "tests/h264/avc_headers_text.h"
#include "tests/h264/avc_test_support.h"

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

} // namespace

int main(int argc, char** argv) {
    bool headers = argc == 3 && strcmp(argv[1], "--headers") == 0;
    bool units = argc == 3 && strcmp(argv[1], "--units") == 0;
    if (!headers && !units) {
        fprintf(stderr, "usage: avcdec --headers|--units FILE\n");
        return 2;
    }
    std::ifstream file(argv[2], std::ios::binary);
    if (!file) {
        fprintf(stderr, "avcdec: cannot open %s\n", argv[2]);
        return 1;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (units)
        return Units(data);
    fputs(AvcHeadersText(data.data(), data.size()).c_str(), stdout);
    return 0;
}
