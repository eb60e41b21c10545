// AVC_: the H.264 codec node. It feeds each input packet to its decoder instance, carries the
// packets' times through the decoder's reordering, turns drop levels into skipped pictures,
// announces the output format again when the picture size changes and reports the decoder's
// refusals once per input format. No thread and no lock of its own: every operation runs on the
// caller's thread, and the player connects pins under its processing lock.
//
// `AVC_` ("NuvoAVC"), the codec node for "vcodec/avc1", "vcodec/h264", "vcodec/x264" and
// "vcodec/vssh": input formats and codec private data (an avcC record, or Annex B parameter sets
// when it begins with a start code, as AVI files carry them), output times through reordering
// (with the input flag 0x20000 each picture keeps the time of the packet its access unit began in,
// else the times come in arrival order shifted by the stream's reorder depth; a picture without
// one follows the last delivered by the input's frame rate, else the stream's timing), drop levels
// (skipped pictures told downstream, 512 while late), flush, re-delivery of the picture downstream
// has not taken (every decode call writes the output words, zero when it hands nothing out, and
// the codec driver calls again after each delivery it takes: a handed-out picture's planes are
// valid only until the next call), size changes announced downstream, the "NoDeblk" setting and
// one decoder message per input format (to the graph owner, else `ErrorReport`).
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/codec.h"
#include "h264/avc_decoder.h"
#include "runtime/codegen_state.h"

inline constexpr FourCC CLASS_AVC_ = FCC("AVC_");

// What ErrorReport fills into "Maximum %d pixel width video supported!".
inline constexpr int AVC_REPORT_MAX_WIDTH = 1008;
// The time of one picture when the input names no packet rate (25 per second).
inline constexpr Tick AVC_DEFAULT_FRAME_DURATION = 655;
// Input pixel-format flag: every packet's time stays with the picture it starts.
inline constexpr uint32_t AVC_INPUT_TIMES_WITH_PICTURES = 0x20000;

// The context's heap hooks seen as the decoder's allocator.
struct AvcNodeHeap {
    AvcHostAllocator Table;
    CodeAllocator* Hooks;
};

struct AvcNode {
    CodecNode Codec;
    AvcDecoder Decoder;
    AvcNodeHeap Heap;
    Tick FrameDuration;
    int RateGiven;           // the input format gave the packet rate FrameDuration comes from
    Tick LastTime;           // the time of the last picture delivered, -1 none since a flush
    int DecodedSinceSkip;    // pictures decoded since the decoder last skipped one
    std::atomic<int> DeblockOff; // written by the settings thread, read once per decode call
    int MessagePending;      // a decoder message may still be reported for this input format
    int Late;                // the packet being decoded came with a drop level of at least 1
    int EndOfStream;         // the end of data was signalled: the decoder drains its queue
    uint32_t BaseFlags;      // decode flags of every call
};

inline AvcNode* AsAvcNode(Node* node) { return reinterpret_cast<AvcNode*>(node); }

extern const NodeMeta AvcClassTable[];
