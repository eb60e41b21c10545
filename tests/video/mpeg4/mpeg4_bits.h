// Test bit strings: "0101 1" style text (spaces ignored) packed MSB first into bytes, and a
// BitReader over them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/bit_reader.h"

struct DivxBits {
    std::vector<uint8_t> Bytes;
    BitReader Reader;
    int BitCount = 0;

    explicit DivxBits(const std::string& text) {
        for (char c : text) {
            if (c != '0' && c != '1')
                continue;
            if (BitCount % 8 == 0)
                Bytes.push_back(0);
            if (c == '1')
                Bytes.back() |= uint8_t(0x80 >> (BitCount % 8));
            BitCount++;
        }
        BitReaderOpen(&Reader, Bytes.data(), Bytes.size());
        BitReaderRefill(&Reader);
    }

    // Bits consumed since the start.
    int Used() const {
        return int(Reader.Ptr - Bytes.data()) * 8 - 32 + Reader.Pos;
    }
};
