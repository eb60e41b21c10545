// Small BMP files written in the tests, a memory stream over bytes, and the stream classes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "platform/stream.h"

namespace bmptest {

inline void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A bottom-up BMP with a 40-byte header. rows: the picture's rows top-down, each already in
// the file's pixel layout (unpadded); palette: {b, g, r, 0} quads. With masks (compression
// 3) the three masks follow the header.
struct BmpSpec {
    int Width = 2;
    int Height = 2;
    int Bits = 24;
    std::vector<std::vector<uint8_t>> Rows;
    std::vector<uint32_t> Palette;   // 0x00RRGGBB
    std::vector<uint32_t> Masks;     // red, green, blue
};

inline std::vector<uint8_t> MakeBmp(const BmpSpec& s) {
    const int pitch = ((s.Width * s.Bits + 31) / 32) * 4;
    const size_t extra = s.Masks.size() * 4 + s.Palette.size() * 4;
    const size_t offset = 54 + extra;
    std::vector<uint8_t> b(offset + size_t(pitch) * size_t(s.Height), 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 10, uint32_t(offset));
    Put32(b, 14, 40);
    Put32(b, 18, uint32_t(s.Width));
    Put32(b, 22, uint32_t(s.Height));
    Put16(b, 26, 1);
    Put16(b, 28, uint32_t(s.Bits));
    Put32(b, 30, s.Masks.empty() ? 0 : 3);
    Put32(b, 46, uint32_t(s.Palette.size()));
    size_t at = 54;
    for (uint32_t m : s.Masks)
        Put32(b, at, m), at += 4;
    for (uint32_t c : s.Palette)
        Put32(b, at, c), at += 4;
    for (int y = 0; y < s.Height && y < int(s.Rows.size()); ++y) {
        const std::vector<uint8_t>& row = s.Rows[size_t(y)];
        memcpy(&b[offset + size_t(s.Height - 1 - y) * size_t(pitch)], row.data(),
               std::min(row.size(), size_t(pitch)));
    }
    return b;
}

// A memory stream over bytes the record keeps alive.
struct MemoryFile {
    explicit MemoryFile(std::vector<uint8_t> bytes) : Bytes(std::move(bytes)) {
        Stream = NodeCreate(CLASS_MEMS);
        if (Stream)
            NodeSet(Stream, STREAM_ATTACH, Bytes.data(), Bytes.size());
    }
    ~MemoryFile() {
        if (Stream)
            StreamRelease(Stream);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    std::vector<uint8_t> Bytes;
    Node* Stream = nullptr;
};

}  // namespace bmptest
