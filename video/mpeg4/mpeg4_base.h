// MP4B: the base of the MPEG-4 family video decoders (MPEG-4 ASP, MS-MPEG-4 v3, H.263). It sits
// on CCID and owns what lies between the CCID hooks and a subclass's picture parser: the bit
// reader over the current picture, its rules for the rotation of the IDCT node's buffers and
// the order in which pictures are shown (the picture manager, video/picture_manager.h, shared
// with MPEG-1, does the rotation, display order and times, frame scan and size cap), the second
// picture of a packed packet (held back and decoded with the next packet), the per-macroblock
// vector store and change stamps and the once-only feature reports.
//
// A subclass fills the five per-object operations with META_DEFAULT entries (NM_DEFAULT_FN):
// ReadHeader, DecodeI, DecodeP, DecodeB and InterBlock. Runs on the processing thread only.
//
// Macroblocks are addressed as row x 64 + column in every per-macroblock array.
//
// MP4B, the base of the MPEG-4 family decoders: the decoder record, the CCID hooks, its rules for
// reference rotation and display order over the picture manager (pictures hidden until the first
// intra picture), display times in byte streams (a picture whose frame came without a packet time
// takes its time from its VOP time, counted from the first picture since the start or a flush or
// the last with a packet time; one leaping more than 5 s from the pictures before it comes a frame
// after them, told once as invalid data), the held-back second picture of packed packets, the last
// reference picture and a held-back picture shown at the end of data, global motion handed to the
// IDCT node for S pictures (Mode bit 0x4), the vector store, change stamps and their ageing, and
// the once-only feature reports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/bit_reader.h"
#include "engine/idct.h"
#include "engine/idct_codec.h"
#include "video/mpeg4/mpeg4_blocks.h"
#include "video/picture_manager.h"

inline constexpr FourCC CLASS_MP4B = FCC("MP4B");
// The class whose texts the feature reports use (DIVX0200 and so on).
inline constexpr FourCC CLASS_DIVX = FCC("DIVX");

inline constexpr int MPEG4_MB_STRIDE = 64;          // macroblock index = row x 64 + column
inline constexpr int MPEG4_MAX_MB_ROWS = PICTURE_MAX_SIDE / 16;
inline constexpr int MPEG4_OWN_ROW_ENTRIES = 67;    // entries 0..66 of the own vector row
inline constexpr int MPEG4_OWN_ROW_MASK = 63;
inline constexpr int MPEG4_MIN_BUFFERS = 2;
inline constexpr int MPEG4_B_BUFFERS = PICTURE_B_BUFFERS;
inline constexpr int MPEG4_B_BUFFER = PICTURE_B_BUFFER;
// Predicted pictures decoded but not shown when a stream starts without an intra picture.
inline constexpr int MPEG4_HIDDEN_PICTURES = 100;
// Change stamps are aged when the frame counter is this far from the stamp base.
inline constexpr int MPEG4_STAMP_AGE = 128;
inline constexpr int MPEG4_STAMP_AGE_STEP = 120;
// A buffer the codec has not decoded into since the last flush.
inline constexpr int MPEG4_STAMP_NONE = INT32_MIN;
inline constexpr int MPEG4_DEFAULT_TIME_RESOLUTION = 30000;
inline constexpr int MPEG4_DEFAULT_TIME_BITS = 15;
inline constexpr int MPEG4_DEFAULT_QUANT_PRECISION = 5;
inline constexpr size_t MPEG4_HELD_GRANULE = 8192;
// A byte stream's picture whose own time lies further than this from the pictures before it
// (a damaged group time code or count of whole seconds) is not waited for.
inline constexpr Tick MPEG4_MAX_TIME_STEP = 5 * TICKS_PER_SECOND;

// IDCT Mode bits the stream headers ask for.
inline constexpr int MPEG4_MODE_QPEL = 0x1;
inline constexpr int MPEG4_MODE_GMC = 0x4;

// Picture types.
enum : int {
    MPEG4_PICTURE_I = 0,
    MPEG4_PICTURE_P = 1,
    MPEG4_PICTURE_B = 2,
    MPEG4_PICTURE_S = 3,         // global motion compensation
    MPEG4_PICTURE_NOT_CODED = 4,
};

// Feature reports (texts of class DIVX).
enum : int {
    MPEG4_MSG_QPEL = 0x200,
    MPEG4_MSG_INTERLACED = 0x201,
    MPEG4_MSG_GMC = 0x202,
    MPEG4_MSG_H263 = 0x204,
    MPEG4_MSG_PARTITIONED = 0x205,
};

// Class behaviour the base asks about.
enum : int {
    MPEG4_CLASS_SIZE_FROM_PICTURES = 0x1,  // sizes come from picture headers (H.263)
    MPEG4_CLASS_NO_EXTRA_HEADER = 0x2,     // the extra data holds no stream header (MS-MPEG-4 v3)
};

// Sprite modes.
enum : int { MPEG4_SPRITE_NONE = 0, MPEG4_SPRITE_STATIC = 1, MPEG4_SPRITE_GMC = 2 };

// Encoders told apart by their user data.
enum : int {
    MPEG4_ENCODER_NONE = 0,
    MPEG4_ENCODER_DIVX = 1,
    MPEG4_ENCODER_XVID = 2,
    MPEG4_ENCODER_FFMPEG = 3,
};

// The global-motion record of a picture is the IDCT node's (engine/idct.h): the decoder fills
// it from the sprite trajectory and hands it over with IdctSetGmc.
using Mpeg4Gmc = IdctGmc;

// One vector store entry: the four luma vectors of a macroblock. For the IDCT call the chroma
// vector pair is written into the first two vectors of the following entry.
struct Mpeg4VectorEntry {
    IdctVector V[4];
};

struct Mpeg4Node;
// Parses the headers at the bit reader up to and including one picture header: non-zero when
// a picture is to be decoded, 0 when none was found.
using Mpeg4ReadHeaderFn = int (*)(Mpeg4Node* m);
// Decodes the macroblocks of the picture after the frame was started. 0 or an error.
using Mpeg4DecodePictureFn = int (*)(Mpeg4Node* m);
// Decodes the coefficients of one block into Coefficients and dequantises them: the number of
// scan positions used.
using Mpeg4InterBlockFn = int (*)(Mpeg4Node* m, const uint16_t* table, const uint8_t* scan,
                                  int first);
// Halves both components of a quarter-pel vector for chroma.
using Mpeg4ChromaRoundFn = IdctVector (*)(IdctVector v);

struct Mpeg4Node {
    IdctCodecNode Codec;
    BitReader Bits;
    const uint8_t* DataEnd;      // end of the data the bit reader was opened on
    const uint8_t* PictureStart; // first byte of the picture header the reader stopped at
    int PacketStart;             // first macroblock of the current video packet
    int FrameCounter;            // pictures decoded since the last flush
    int DestStamp;               // what the destination buffer was last stamped with
    int RefNumber;               // frame counter of the last intra or predicted picture
    int StampBase;
    int CurrentStamp;            // (frame counter - stamp base) x 2
    Mpeg4ReadHeaderFn ReadHeader;
    Mpeg4DecodePictureFn DecodeI;
    Mpeg4DecodePictureFn DecodeP;
    Mpeg4DecodePictureFn DecodeB;  // null: no bidirectional pictures, no packed pictures
    Mpeg4InterBlockFn InterBlock;
    int ClassFlags;              // MPEG4_CLASS_*
    int TimeResolution;
    int TimeBits;
    int MbColumns;
    int MbRows;
    int MbLimit;                 // rows x 64
    int QuantPrecision;
    int QuantType;               // 0 H.263 type, 1 MPEG type
    int EncoderBuild;
    int SpriteMode;
    int WarpingPoints;
    int WarpingAccuracy;         // accuracy code + 1
    int EncoderKind;
    int Rounding;                // rounding type of the current picture
    int HeaderValid;
    int ReportsArmed;
    int HeaderExpected;
    int SizeFromContainer;
    int Interlaced;
    int PictureType;
    int QuarterPel;
    int Quantiser;
    int IntraDcThreshold;
    int FcodeForward;
    int FcodeBackward;
    int ResyncDisabled;
    Mpeg4ChromaRoundFn ChromaRound;  // null without quarter-pel
    IdctGmc Gmc;                 // of the current S picture, handed to IdctSetGmc
    uint8_t IntraMatrix[64];     // raster order
    uint8_t InterMatrix[64];
    Mpeg4VectorEntry* Vectors;   // entry -1 exists; indexed with VectorMask
    void* VectorAllocation;
    int VectorMask;
    int RefuseB;
    int Trd;                     // distance of the two references
    int TrdMinusTrb;             // distance of the bidirectional picture to the later one
    int64_t PictureTime;         // whole time of the current picture, in time increments
    int PictureTimed;            // the current picture's header gave PictureTime
    Tick AnchorTime;             // a byte stream's last packet time (TIME_UNKNOWN: none)
    int64_t AnchorPicture;       // and the PictureTime of the picture that came with it
    Tick LastOwnTime;            // the latest time a picture of a byte stream took
    int TimeJumpTold;            // a leap of a byte stream's picture times was reported
    int64_t LastRefTime;         // whole time of the later reference
    int64_t TimeBase;            // seconds of the later reference
    int64_t PrevTimeBase;        // seconds of the earlier reference
    int64_t DirectForward;       // TRB / TRD in 32.32
    int64_t DirectBackward;      // (TRB - TRD) / TRD in 32.32
    uint8_t* Held;
    size_t HeldCapacity;
    size_t HeldLength;
    Tick PacketTime;             // of the packet being decoded
    // Frame scans keep their state 0, 1 after a VOL start code, 2 after a VOP start code.
    PictureManager Pictures;
    int RefTimeGone[2];          // the picture in reference buffer 0 and 1 was hidden and gave
                                 // up its waiting time
    int ShowRepeated;            // the last reference picture left an already shown one shown
    int BufferStamp[MPEG4_B_BUFFERS];  // frame counter (negative for B) last decoded into each
    int HiddenCountdown;
    int IntraSeen;
    int LowDelay;                // no bidirectional pictures: the VOL says so (or says nothing)
                                 // and none came
    int16_t* Coefficients;       // 64 values, 16-byte aligned, in CoefficientArea
    uint8_t CoefficientArea[64 * sizeof(int16_t) + 16];
    uint8_t Stamps[MPEG4_MB_STRIDE * MPEG4_MB_STRIDE];  // (s << 1) | not intra
    Mpeg4VectorEntry OwnRow[1 + MPEG4_OWN_ROW_ENTRIES];  // entry -1 first
    Mpeg4IntraPredictors Intra;  // DC and AC predictors of the intra blocks
};

inline Mpeg4Node* AsMpeg4(IdctCodecNode* codec) { return reinterpret_cast<Mpeg4Node*>(codec); }
inline Mpeg4Node* AsMpeg4(Node* node) { return reinterpret_cast<Mpeg4Node*>(node); }
inline IdctNode* Mpeg4Idct(const Mpeg4Node* m) { return AsIdct(m->Codec.Idct); }

// A skipped macroblock of a predicted picture is copied from the reference only when the
// destination buffer is older than the macroblock's last change.
inline bool Mpeg4SkipNeedsCopyP(const Mpeg4Node* m, uint8_t stamp) {
    return m->DestStamp == MPEG4_STAMP_NONE || m->DestStamp < m->StampBase + (stamp >> 1);
}
// In a bidirectional picture, unless buffer 2 holds a bidirectional picture decoded after the
// later reference (its skipped macroblocks already are those copies).
inline bool Mpeg4SkipNeedsCopyB(const Mpeg4Node* m) {
    return m->DestStamp == MPEG4_STAMP_NONE || m->DestStamp >= -m->RefNumber;
}

// The CCID hooks.
int Mpeg4VideoUpdateInput(IdctCodecNode* codec);
void Mpeg4VideoBuffersGranted(IdctCodecNode* codec);
int Mpeg4VideoCheckSize(IdctCodecNode* codec);
void Mpeg4VideoFlush(IdctCodecNode* codec);
void Mpeg4VideoDiscard(IdctCodecNode* codec);
int Mpeg4VideoDecodeFrame(IdctCodecNode* codec, const uint8_t* data, int length, Tick time);
// End of data: decodes a held-back second picture, then shows the last reference picture
// that display order still held back.
int Mpeg4VideoEndOfData(IdctCodecNode* codec);

// Decodes the picture whose header was just parsed; second is non-zero for a picture that
// follows a held-back one in the same call. 0 or an error.
int Mpeg4VideoDecodePicture(Mpeg4Node* m, int second);
// An unsupported stream feature: 1 when the stream was handed to another decoder (the caller
// abandons the header), else 0 (the message was shown once, or reports are disarmed).
int Mpeg4VideoReportFeature(Mpeg4Node* m, int id);
// A byte stream's picture times leapt (damaged headers): "Invalid data!" once per input format.
void Mpeg4ReportTimeJump(Mpeg4Node* m);
// Opens the bit reader on length bytes.
void Mpeg4OpenBits(Mpeg4Node* m, const uint8_t* data, size_t length);

// MP4B.
extern const NodeMeta Mpeg4BaseClassTable[];
