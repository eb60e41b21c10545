// What the video fuzz targets share: frame services over plain heap planes, a context with the
// IDCT classes registered, an IDCT node whose output goes nowhere, a byte reader that yields
// zeros past the end, and packets offered from heap blocks of exactly their size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "engine/flow.h"
#include "engine/frame_services.h"
#include "engine/idct_codec.h"
#include "platform/advanced.h"
#include "runtime/errors.h"
#include "tests/fuzz/platform_fuzz_context.h"

namespace idct_fuzz {

inline int Alloc(PlaneSet* planes, const VideoFormat* format) {
    *planes = PlaneSet{};
    for (int p = 0; p < 3; ++p)
        planes->Plane[p] = static_cast<uint8_t*>(calloc(size_t(format->Pitch) * size_t(format->Height), 1));
    return 0;
}

inline void Free(PlaneSet* planes) {
    for (uint8_t*& plane : planes->Plane) {
        free(plane);
        plane = nullptr;
    }
}

// Plain plane copies over what both formats hold; enough for the node's conversions.
inline int ConvertCopy(const VideoFormat* src, const VideoFormat* dst, const PlaneSet* from,
                       const PlaneSet* to, const BlitFx*) {
    int xs = 0;
    int ys = 0;
    PixelFormatGetChromaShift(&src->PixelFormat, &xs, &ys, nullptr);
    for (int p = 0; p < 3; ++p) {
        const int sx = p ? xs : 0;
        const int sy = p ? ys : 0;
        const int rows = std::min(src->Height, dst->Height) >> sy;
        const int columns = std::min(src->Width, dst->Width) >> sx;
        for (int y = 0; y < rows; ++y)
            memcpy(to->Plane[p] + y * (dst->Pitch >> sx), from->Plane[p] + y * (src->Pitch >> sx), size_t(columns));
    }
    return 0;
}

inline int ConvertNone(const VideoFormat*, const VideoFormat*, const PlaneSet*, const PlaneSet*, const BlitFx*) {
    return 0;
}

// Frames whose conversions copy the planes, and frames whose conversions do nothing.
inline const FrameServices CopyingFrames{Alloc, Free, ConvertCopy};
inline const FrameServices PlainFrames{Alloc, Free, ConvertNone};

inline int Output(Node*, const Packet*, const FlowState*) { return 0; }

// The fuzz context with the tables registered in the given order, the frame services and,
// when asked, the swapped IDCT coefficient order. Call it once, from the target's own static.
inline Context* MakeContext(std::initializer_list<const NodeMeta*> tables, const FrameServices* frames,
                            bool idctSwap) {
    Context* c = FuzzContext();
    for (const NodeMeta* table : tables)
        ClassRegisterTable(ContextNode(c), table);
    if (idctSwap) {
        const int swap = 1;
        NodeSet(c->Advanced, ADVP_IDCTSWAP, &swap, sizeof(swap));
    }
    c->Frames = frames;
    return c;
}

// An IDCT node of the class whose output pin takes and drops every picture; aborts when the
// class is missing.
inline Node* CreateIdct(FourCC id) {
    Node* node = NodeCreate(id);
    if (!node)
        abort();
    const PinProcessFn output = Output;
    NodeSet(node, IDCT_OUTPUT | PIN_PROCESS, &output, sizeof(output));
    return node;
}

// The fuzzed bytes read in order; zeros past the end.
struct Input {
    const uint8_t* At;
    const uint8_t* End;
    bool Empty() const { return At >= End; }
    int Byte() { return At < End ? *At++ : 0; }
    int16_t Word() { return int16_t(Byte() | Byte() << 8); }
    int32_t Long() { return int32_t(uint32_t(uint16_t(Word())) | uint32_t(uint16_t(Word())) << 16); }
};

// Offers the packet (or the end of the stream) while the codec answers that it is full, at
// most OFFERS times.
inline void Offer(Node* codec, const Packet* packet, const FlowState& state, int offers) {
    int result = ERR_BUFFERFULL;
    for (int n = 0; result == ERR_BUFFERFULL && n < offers; ++n)
        result = IdctCodecProcess(codec, packet, &state);
}

// Offers LENGTH bytes from a heap block of exactly that size, so that any read past the
// packet is a reported overflow.
inline void OfferExact(Node* codec, const uint8_t* data, size_t length, Tick refTime, const FlowState& state,
                       int offers) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[std::max<size_t>(length, 1)]);
    memcpy(bytes.get(), data, length);
    Packet packet{};
    packet.Data[0] = bytes.get();
    packet.Length = int32_t(length);
    packet.RefTime = refTime;
    Offer(codec, &packet, state, offers);
}

}  // namespace idct_fuzz
