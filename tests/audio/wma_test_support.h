// Pieces the WMA decoder's tests share: the input format of a hand-made stream and an MSB-first
// writer of its packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/wma_internal.h"

// A version-1 or -2 stream of 16-bit samples in packets of `blockAlign` bytes.
inline WmaInputFormat WmaTestFormat(uint16_t tag, int channels, int rate, int byteRate, uint16_t options,
                                    int blockAlign = 2048) {
    WmaInputFormat f{};
    f.FormatTag = tag;
    f.Channels = uint16_t(channels);
    f.SampleRate = uint32_t(rate);
    f.AvgBytesPerSec = uint32_t(byteRate);
    f.BlockAlign = uint16_t(blockAlign);
    f.BitsPerSample = 16;
    f.EncodeOptions = options;
    return f;
}

// MSB-first writer for hand-made packets of a fixed size.
struct WmaTestWriter {
    std::vector<uint8_t> Bytes;
    int Bits = 0;
    void Put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (Bits % 8 == 0)
                Bytes.push_back(0);
            Bytes.back() |= uint8_t(((value >> i) & 1) << (7 - Bits % 8));
            ++Bits;
        }
    }
    // The bytes written, padded with zeros (or cut) to a packet of `size` bytes.
    std::vector<uint8_t> Packet(size_t size) {
        Bytes.resize(size);
        return Bytes;
    }
};
