// MPG1: the MPEG-1 video decoder. An IDCT-driven codec (parent CCID): it parses sequence,
// picture, slice and macroblock layers and hands every block and motion vector to the IDCT
// node, which owns the frame buffers (references 0 and 1, B pictures in buffer 2). Buffer
// rotation, display order and times, frame finding and the size cap are the picture manager's
// (video/picture_manager.h), shared with the MPEG-4 family; MPEG-1 sends its pictures itself.
// MPEG-2 streams are handed to another decoder or announced once and decoded as MPEG-1.
//
// `MPG1`, the MPEG-1 video decoder (parent `CCID`): sequence and picture headers, frame boundaries
// in byte streams, its rules for buffers and display order over the picture manager, MPG10201 for
// MPEG-2.
#pragma once

#include <cstdint>

#include "engine/bit_reader.h"
#include "engine/idct_codec.h"
#include "engine/vlc.h"
#include "video/idct/idct_kernels.h"
#include "video/picture_manager.h"

inline constexpr FourCC CLASS_MPG1 = FCC("MPG1");

// Message numbers of class MPG1.
enum : int {
    MPG1_TEXT_MPEG2 = 0x201,        // "MPEG-2 video is not supported!"
    MPG1_TEXT_INTERLACED = 0x202,   // in the language table, not raised
    MPG1_TEXT_CHROMA = 0x203,       // in the language table, not raised
};

// Picture coding types.
enum : int { MPEG1_I = 1, MPEG1_P = 2, MPEG1_B = 3, MPEG1_D = 4 };

// The VLC tables, built once per decoder.
enum : int {
    MPEG1_VLC_ADDRESS,
    MPEG1_VLC_TYPE_I,
    MPEG1_VLC_TYPE_P,
    MPEG1_VLC_TYPE_B,
    MPEG1_VLC_PATTERN,
    MPEG1_VLC_MOTION,
    MPEG1_VLC_DC_LUMA,
    MPEG1_VLC_DC_CHROMA,
    MPEG1_VLC_COEFFICIENT,
    MPEG1_VLC_COUNT,
};
inline constexpr int MPEG1_VLC_FIRST_BITS = 8;
// The coefficient table, read most often and with the longest codes, looks up more at once.
inline constexpr int MPEG1_VLC_COEFFICIENT_BITS = 10;
inline constexpr int Mpeg1VlcFirstBits(int table) {
    return table == MPEG1_VLC_COEFFICIENT ? MPEG1_VLC_COEFFICIENT_BITS : MPEG1_VLC_FIRST_BITS;
}
// Where no code matches.
inline constexpr int MPEG1_VLC_NONE = 0xFFF;

struct Mpeg1Node {
    IdctCodecNode Codec;
    BitReader Br;
    alignas(16) int16_t Block[IDCT_BLOCK_ROOM];
    VlcTable Vlc[MPEG1_VLC_COUNT];
    int MbWidth;
    int MbHeight;
    int MbLimit;
    int FrameCount;
    int PicturePending;         // -1 no header in this packet, 1 header read, 0 started
    int ResyncGuard;            // set at an input change, cleared by the first P or B picture
    int SizeReportArmed;        // the size message may still be shown for this input format
    int Mpeg2MessageShown;
    int SequenceSeen;
    int PictureType;
    int TemporalRef;            // temporal_reference of the picture header read last
    const uint8_t* FrameBytesEnd;  // the end of the frame being decoded
    int FullPelForward;
    int ForwardRSize;
    int FullPelBackward;
    int BackwardRSize;
    int Quantiser;
    int DcPred[3];
    int ForwardPred[2];         // motion predictors (full-pel units for full-pel vectors)
    int BackwardPred[2];
    uint8_t Scan[64];
    uint8_t IntraMatrix[64];    // by scan index
    uint8_t InterMatrix[64];
    int Width;
    int Height;
    int AspectCode;
    // Frame finding keeps its state 1 while in a picture's slices.
    PictureManager Pictures;
};

inline Mpeg1Node* AsMpeg1(IdctCodecNode* codec) { return reinterpret_cast<Mpeg1Node*>(codec); }
inline Mpeg1Node* AsMpeg1(Node* node) { return reinterpret_cast<Mpeg1Node*>(node); }

// Sequence-header values.
// Frames per 1001 seconds by frame_rate_code (0: unknown).
extern const int Mpeg1FrameRates[16];
// Pel height / width x 10000 by pel_aspect_ratio (0: no aspect).
extern const int Mpeg1PelAspects[16];

// Hands the input to another decoder (1) or reports (MPG1, id) once per input format (0).
int Mpeg1Report(Mpeg1Node* m, int id);
// Find-frame hook: 1 when a start code other than a slice's follows the slices of a picture.
int Mpeg1FindFrame(IdctCodecNode* codec);
int Mpeg1DecodeFrame(IdctCodecNode* codec, const uint8_t* data, int length, Tick time);

extern const NodeMeta Mpeg1ClassTable[];
