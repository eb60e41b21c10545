// MPG1: the MPEG-1 video decoder. An IDCT-driven codec (parent CCID): it parses sequence,
// picture, slice and macroblock layers and hands every block and motion vector to the IDCT
// node, which owns the frame buffers (references 0 and 1, B pictures in buffer 2).
// MPEG-2 streams are handed to another decoder or announced once and decoded as MPEG-1.
#pragma once

#include <cstdint>

#include "engine/bit_reader.h"
#include "engine/idct_codec.h"
#include "engine/vlc.h"
#include "video/idct_kernels.h"

inline constexpr FourCC CLASS_MPG1 = FCC("MPG1");
inline constexpr FourCC CLASS_VOUT_TEXT = FCC("VOUT");

// Message numbers of class MPG1.
enum : int {
    MPG1_TEXT_MPEG2 = 0x201,        // "MPEG-2 video is not supported!"
    MPG1_TEXT_INTERLACED = 0x202,   // in the language table, not raised
    MPG1_TEXT_CHROMA = 0x203,       // in the language table, not raised
};
// VOUT0100: the picture is larger than the decoder's limit.
inline constexpr int MPG1_TEXT_SIZE = 0x100;
inline constexpr int MPG1_MAX_SIZE = 1008;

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
// Times of decoded pictures not yet given to a shown one.
inline constexpr int MPEG1_WAITING_TIMES = 8;

struct Mpeg1Node {
    IdctCodecNode Codec;
    BitReader Br;
    alignas(16) int16_t Block[IDCT_BLOCK_ROOM];
    VlcTable Vlc[MPEG1_VLC_COUNT];
    int MbWidth;
    int MbHeight;
    int MbLimit;
    int FrameCount;
    int CurrentRef;             // the buffer of the newest reference, 0 or 1
    int PicturePending;         // -1 no header in this packet, 1 header read, 0 started
    int ResyncGuard;            // set at an input change, cleared by the first P or B picture
    int SizeMessageShown;
    int Mpeg2MessageShown;
    int SequenceSeen;
    int RefsSinceB;
    uint32_t FindRegister;
    int FindInPicture;
    int PictureType;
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
    Tick RefTime[2];
    Tick ShowTime;              // the time of the picture chosen for display
    int RefShown[2];            // the picture of reference buffer 0 or 1 has been shown
    int ShowPending;            // the picture just started shows a picture when it ends
    // The times of the pictures decoded and not yet shown, earliest first: each picture shown
    // takes the earliest, whether packets carry decoding or display times.
    Tick WaitingTimes[MPEG1_WAITING_TIMES];
    int WaitingCount;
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
int Mpeg1FindFrame(IdctCodecNode* codec);
int Mpeg1DecodeFrame(IdctCodecNode* codec, const uint8_t* data, int length, Tick time);

extern const NodeMeta Mpeg1ClassTable[];
