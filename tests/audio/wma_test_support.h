// Pieces the WMA decoder's tests share: the input format of a hand-made stream and an MSB-first
// writer of its packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/wma_internal.h"
#include "tests/tools/packet_file.h"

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

// The input format of an ffmpeg stream's packet file, its options word read from the extra data
// where the node reads it (byte 2 for version 1, byte 4 for version 2); false when too short.
inline bool WmaTestFormatOf(const PacketFile& file, WmaInputFormat* f) {
    const size_t at = file.Tag == WMA_TAG_V1 ? 2 : 4;
    if (file.Extra.size() < at + 2)
        return false;
    *f = WmaTestFormat(uint16_t(file.Tag), file.Channels, file.Rate, file.ByteRate,
                       uint16_t(file.Extra[at] | file.Extra[at + 1] << 8), file.BlockAlign);
    return true;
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
