// What the RLE8 and Video 1 targets share: the fuzzed bytes choose the picture size the
// container announces (small, or now and then a side beyond the cap), the bit count and
// whether a palette comes with it; the rest is cut into packets, each in a heap block of
// exactly its size, that go through the codec's input pin to an output that reads every byte
// of each picture. A packet's length byte with its top bit set also asks for the kept picture
// again.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/codec.h"
#include "tests/fuzz/idct_fuzz_support.h"
#include "video/kept_frame.h"

namespace kept_frame_fuzz {

inline uint32_t g_sum = 0;

// Reads the whole picture (the packet's length is its plane's pitch times its height), so that
// a plane shorter than that is an overflow.
inline int ReadPicture(Node*, const Packet* packet, const FlowState*) {
    if (!packet || !packet->Data[0])
        return 0;
    uint32_t sum = 0;
    for (int32_t i = 0; i < packet->Length; ++i)
        sum += packet->Data[0][i];
    g_sum += sum;
    return 0;
}

inline int Run(const NodeMeta* table, FourCC codecClass, FourCC fourcc, const uint8_t* data,
               size_t size) {
    static Context* ctx = idct_fuzz::MakeContext({FlowClassTable, CodecClassTable}, &idct_fuzz::PlainFrames, false);
    if (!ClassFind(ctx, codecClass))
        ClassRegisterTable(ContextNode(ctx), table);
    if (size < 3)
        return 0;
    idct_fuzz::Input in{data, data + size};
    const int wide = in.Byte();
    const int high = in.Byte();
    const int flags = in.Byte();
    static Rgba palette[256];
    PacketFormat format{};
    format.Type = PACKET_VIDEO;
    // Sides beyond the cap are refused before anything is allocated; others stay small.
    format.Video.Width = flags & 0x40 ? KEPT_FRAME_MAX_SIDE + 1 + wide * 0x101 : wide % 80;
    format.Video.Height = flags & 0x20 ? KEPT_FRAME_MAX_SIDE + 1 + high * 0x101 : high % 80;
    format.Video.PixelFormat.Flags = PF_FOURCC;
    format.Video.PixelFormat.FourCC = fourcc;
    format.Video.PixelFormat.BitCount = flags & 0x10 ? 16 : flags & 0x08 ? 4 : 8;
    if (flags & 0x04) {
        format.Extra = palette;
        format.ExtraLength = -int32_t(sizeof palette);
        format.Video.PixelFormat.Palette = palette;
    }
    Node* codec = NodeCreate(codecClass);
    if (!codec)
        abort();
    const PinProcessFn output = ReadPicture;
    NodeSet(codec, CODEC_OUTPUT | PIN_PROCESS, &output, sizeof(output));
    if (NodeSet(codec, CODEC_INPUT | PIN_FORMAT, &format, sizeof(format)) == 0) {
        PinProcessFn input = nullptr;
        NodeGet(codec, CODEC_INPUT | PIN_PROCESS, &input, sizeof(input));
        const FlowState state{FLOW_DROP_NONE, FLOW_TIME_NONE, 0};
        while (!in.Empty()) {
            const int lead = in.Byte();
            if (lead & 0x80)
                NodeSet(codec, CODEC_RESEND, nullptr, 0);
            const size_t length = std::min(size_t(lead & 0x7F) * 8, size_t(in.End - in.At));
            std::unique_ptr<uint8_t[]> bytes(new uint8_t[std::max<size_t>(length, 1)]);
            memcpy(bytes.get(), in.At, length);
            in.At += length;
            Packet packet{};
            packet.Data[0] = bytes.get();
            packet.Length = int32_t(length);
            input(codec, &packet, &state);
        }
        input(codec, nullptr, &state);
    }
    NodeDelete(codec);
    return 0;
}

}  // namespace kept_frame_fuzz
