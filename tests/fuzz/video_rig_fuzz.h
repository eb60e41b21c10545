// The decoder of the given FourCC over fuzzed packets of a fuzz-chosen picture size, run as
// videodump runs it: every packet in a heap block of exactly its size, so that any read past a
// packet's end is caught. Input: the width and height (one byte each, steps of 8 up to
// 352 x 288), then up to 64 packets of a 16-bit big-endian length and its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/packet_format.h"
#include "tests/tools/video_rig.h"

inline int FuzzVideoRigPackets(FourCC codec, const uint8_t* data, size_t size) {
    constexpr int kMaxWidth = 352;
    constexpr int kMaxHeight = 288;
    constexpr size_t kMaxPackets = 64;
    if (size < 2)
        return 0;
    PacketFormat format{};
    format.Type = PACKET_VIDEO;
    format.Video.Width = 8 + data[0] * 8 % kMaxWidth;
    format.Video.Height = 8 + data[1] * 8 % kMaxHeight;
    format.Video.PixelFormat.Flags = PF_FOURCC;
    format.Video.PixelFormat.FourCC = codec;
    format.PacketRate = Fraction{25, 1};
    std::vector<std::vector<uint8_t>> packets;
    size_t at = 2;
    while (at + 2 <= size && packets.size() < kMaxPackets) {
        size_t length = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (length > size - at)
            length = size - at;
        packets.emplace_back(data + at, data + at + length);
        at += length;
    }
    VideoRigRunPackets(format, packets, {});
    return 0;
}
