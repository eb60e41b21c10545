// UIMP, the media properties ("MediaProp"): a read-only list of "label : value" lines about what
// the player has open: the current media's tags, the file's URL, format, duration and size,
// one block per stream (kind and format, codec, picture size, frame rate and bit rate, or
// sample rate and channels), and the frames played and dropped with the frame rate reached.
// It is built again whenever the player reports a new title, and when its reader published
// more of its streams (the player's Format notification): it shows what is known so far.
#pragma once

#include <cstdint>

#include "nuvoui/list_view.h"
#include "runtime/array.h"

inline constexpr FourCC CLASS_UIMP = FCC("UIMP");

// Language classes of the labels (besides the player's own).
inline constexpr FourCC LANG_MEDI = FCC("MEDI");
inline constexpr FourCC LANG_FMT_ = FCC("FMT_");
inline constexpr FourCC LANG_PLST = FCC("PLST");

inline constexpr size_t MEDIAPROP_NAME_CHARS = 64;

// One tag line: the player's text parameter and the label's language number (class PLAY).
struct MediaPropTag {
    int Param;
    int Label;
};

// One stream's block, read when the list is built.
struct MediaPropBlock {
    int32_t Type;            // PACKET_*
    int32_t Rows;            // 3 + the items present
    uint8_t Present[3];      // video: size, frame rate, bit rate; audio: format, bit rate
    int32_t Width, Height;
    int32_t RateNum, RateDen;
    int32_t ByteRate;
    int32_t SampleRate, Channels;
    WChar Name[MEDIAPROP_NAME_CHARS];    // the format's short display name
    WChar Codec[MEDIAPROP_NAME_CHARS];   // the class that handles the stream
};

struct MediaPropNode {
    ListNode List;
    Node* Player;
    Array Tags;       // MediaPropTag
    Node* Reader;     // the player's Format
    Node* Input;      // the reader's input stream
    int StreamCount;
    Array Blocks;     // MediaPropBlock
};

extern const NodeMeta MediaPropClassTable[];   // UIMP

inline MediaPropNode* AsMediaProp(Node* node) { return reinterpret_cast<MediaPropNode*>(node); }

// Builds the lines again from the player (its subscriptions to Title and Format).
int MediaPropRebuild(void* list);
