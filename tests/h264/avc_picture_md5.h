// Pictures of the decoder against ffmpeg's framemd5: reading a stream, the "size md5" lines of a
// framemd5 file, the cropped planes of a picture handed out, and a whole stream decoded (drain
// included) to one "size md5" line per picture in output order.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "h264/avc_decoder.h"
#include "runtime/errors.h"
#include "tests/h264/avc_access_units.h"
#include "tests/h264/avc_test_support.h"
#include "tests/support/test_files.h"
#include "tests/tools/md5.h"

namespace avc_picture_md5 {

inline std::vector<uint8_t> ReadStream(const std::string& path) {
    return test_support::FileBytes(path);
}

// The same, and a test fails where the file cannot be opened.
inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

#ifdef H264_CORPUS
// A file of the corpus of media/make_h264_corpus.sh.
inline std::string CorpusPath(const std::string& name) {
    return std::string(H264_CORPUS) + "/" + name;
}
#endif

// "size md5" of each line of ffmpeg's framemd5 (its last two columns).
inline std::vector<std::string> Reference(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ','))
            fields.push_back(field.substr(field.find_first_not_of(' ')));
        if (fields.size() >= 2)
            lines.push_back(fields[fields.size() - 2] + " " + fields.back());
    }
    return lines;
}

// The Y, U and V rows of the picture in `output`, cropped to the active SPS's display size.
inline std::vector<uint8_t> Cropped(const AvcDecoder& decoder, const AvcOutput& output) {
    const AvcSps* sps = decoder.ActiveSps;
    std::vector<uint8_t> bytes;
    for (int plane = 0; plane < 3; plane++) {
        const int w = plane ? (sps->DisplayWidth + 1) / 2 : sps->DisplayWidth;
        const int h = plane ? (sps->DisplayHeight + 1) / 2 : sps->DisplayHeight;
        for (int y = 0; y < h; y++) {
            const uint8_t* row = output.Plane[plane] + size_t(y) * size_t(sps->Pitch);
            bytes.insert(bytes.end(), row, row + w);
        }
    }
    return bytes;
}

// "size md5" of the cropped picture, as in the last two columns of a framemd5 line.
inline std::string PictureMd5(const AvcDecoder& decoder, const AvcOutput& output) {
    const std::vector<uint8_t> bytes = Cropped(decoder, output);
    return std::to_string(bytes.size()) + " " + Md5Hex(bytes.data(), bytes.size());
}

// "size md5" per picture in output order: each access unit of the Annex B stream, then the
// drain. `prepare` runs on the initialised decoder before its first unit; cpu_caps is the caps
// word the decoder chooses its routine sets by. Every block the decoder took is given back by
// its end.
inline std::vector<std::string> DecodeMd5Lines(const std::vector<uint8_t>& data, uint32_t flags,
                                               const std::function<void(AvcDecoder*)>& prepare = {},
                                               uint32_t cpu_caps = 0) {
    AvcTestHeap heap;
    AvcDecoder decoder;
    std::vector<std::string> lines;
    if (AvcInit(&decoder, cpu_caps, heap.Allocator(), 0) != 0)
        return lines;
    if (prepare)
        prepare(&decoder);
    AvcOutput output;
    auto take = [&](int result) {
        if (result == 0)
            lines.push_back(PictureMd5(decoder, output));
    };
    for (auto [begin, end] : AvcAccessUnits(data.data(), data.size()))
        take(AvcDecode(&decoder, data.data() + begin, int(end - begin), nullptr, &output, nullptr,
                       nullptr, flags));
    for (int i = 0; i < 64; i++) {
        const int result =
            AvcDecode(&decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, flags | AVCDEC_FLUSH);
        if (result == ERR_NEEDMOREDATA)
            break;
        take(result);
    }
    AvcDone(&decoder);
    EXPECT_EQ(heap.Live(), 0);
    return lines;
}

// Damaged copies of a stream that must still decode: 8, 16, ... 256 bits flipped past its first
// 2000 bytes, and cuts anywhere past its first 1000, positions drawn from `seed`. The decoder
// stays inside its buffers (checked under the sanitizers), frees what it took and still hands
// out pictures.
inline void ExpectDamagedCopiesDecode(const std::vector<uint8_t>& stream, const std::string& name, uint32_t seed) {
    ASSERT_GT(stream.size(), 4000u) << name;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 6; round++) {
        std::vector<uint8_t> flipped = stream;
        for (int i = 0; i < 8 << round; i++) {
            const size_t bit = 8 * 2000 + next() % ((flipped.size() - 2000) * 8);
            flipped[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
        }
        EXPECT_FALSE(DecodeMd5Lines(flipped, AVCDEC_NO_DEBLOCK).empty()) << name << " round " << round;
        const std::vector<uint8_t> cut(stream.begin(), stream.begin() + 1000 + next() % (stream.size() - 1000));
        EXPECT_FALSE(DecodeMd5Lines(cut, AVCDEC_NO_DEBLOCK).empty()) << name << " cut";
    }
}

} // namespace avc_picture_md5
