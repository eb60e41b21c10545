// The one picture that the plain frame decoders (RLE_, CRAM) keep across packets: each packet
// updates it in place and the whole of it goes downstream. It is allocated through the
// context's frame services within the size caps, starts all zero, and can be delivered again.
//
// What the plain frame decoders share: the one picture kept across packets (through the context's
// frame services, all zero at first), the size caps checked before it is allocated (a side of 0 or
// above 16,384, a frame above 256 MiB: ERR_NOTSUPPORTED), and its re-delivery (CODEC_RESEND: time
// -1, clock time -2; ERR_INVALIDDATA before a packet was decoded).
#pragma once

#include <cstdint>

#include "engine/codec.h"
#include "engine/frame_services.h"

// Caps on a kept picture: either side, and the bytes of the whole frame.
inline constexpr int KEPT_FRAME_MAX_SIDE = 16384;
inline constexpr uint64_t KEPT_FRAME_MAX_BYTES = uint64_t(256) << 20;

struct KeptFrame {
    PlaneSet Planes;
    int HasPicture;   // a packet was decoded into it since it was allocated
};

// Frees the picture (nothing when none is held).
void KeptFrameFree(CodecNode* codec, KeptFrame* frame);

// Sizes the codec's output format (its pitch is computed here), refuses a side of 0 or less
// or above the cap and a frame above the cap with ERR_NOTSUPPORTED before anything is
// allocated, then allocates the zeroed picture (ERR_OUTOFMEMORY when it cannot) and makes its
// planes the output packet's data.
int KeptFrameAlloc(CodecNode* codec, KeptFrame* frame);

// After a packet was decoded into the picture: the output packet carries it at `time`.
void KeptFrameDecoded(CodecNode* codec, KeptFrame* frame, Tick time);

// Offers the picture downstream again with time TIME_UNKNOWN as a re-delivery; the receiver's
// answer, or ERR_INVALIDDATA when no picture was decoded yet.
int KeptFrameResend(CodecNode* codec, const KeptFrame* frame);
