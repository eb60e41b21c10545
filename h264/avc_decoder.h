// The H.264 decoder instance: its host allocator, the decoder record, the parsed parameter sets
// and the calls that drive it. All memory comes from the host allocator given to AvcInit; the
// decoder has no thread and no lock, the caller serialises every call on one record.
//
// The host allocator, the `AvcDecoder` record, the `AvcSps`/`AvcPps` records, decode flags and
// message ids; `AvcInit`, `AvcDone`, `AvcDecode` (access units cut from Annex B at a first slice,
// or at a parameter set, SEI or access-unit delimiter after a slice, each picture with the user
// data of the call whose bytes hold its first slice (a mark per call where its bytes begin,
// however late the scan reaches them), length-prefixed or whole NAL-unit input, one per call, and
// the dispatch of its NAL units).
//
// I, P and B slices of CAVLC and CABAC streams are decoded with the loop filter (bit-exact with
// ffmpeg, and with `AVCDEC_NO_DEBLOCK` bit-exact with ffmpeg's loop filter skipped). SP and SI
// slices are not decoded: their macroblocks keep what the recycled picture held. Pictures are
// handed out in output order with their POC, lists, weights and marking as the stream says.
// `AvcDecoder::SliceWatcher` lets test tools see every applied slice header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/pixel_format.h"

struct AvcPicture;
struct AvcSliceContext;

// Three callbacks, each given the table itself first. Free accepts null; a failed Realloc
// returns null and leaves the old block valid.
struct AvcHostAllocator {
    void* (*Alloc)(AvcHostAllocator* self, size_t size);
    void (*Free)(AvcHostAllocator* self, void* block);
    void* (*Realloc)(AvcHostAllocator* self, void* block, size_t size);
};

// Decode flags, the last argument of AvcDecode.
enum : uint32_t {
    AVCDEC_SKIP_NONREF = 0x1,
    AVCDEC_NO_DEBLOCK = 0x2,
    AVCDEC_IN_PLACE = 0x4,
    AVCDEC_WRITABLE = 0x8,
    AVCDEC_NAL_UNITS = 0x10,
    AVCDEC_FLUSH = 0x20,
    // Times in arrival order: the n-th picture shown takes the time of the picture decoded as
    // many places after the n-th as the stream reorders (decode-order times become the times
    // the pictures are shown at), instead of its own.
    AVCDEC_TIME_FIFO = 0x40,
    // With AVCDEC_TIME_FIFO: the n-th picture shown takes the n-th picture's time.
    AVCDEC_QUEUE_TIME_WHEN_WAITING = 0x80,
    AVCDEC_NO_DEBLOCK_NONREF = 0x100,
    AVCDEC_START_NOW = 0x400,
    AVCDEC_DECODE_ORDER = 0x800,
    AVCDEC_INTRA_ONLY = 0x1000,
    AVCDEC_RECOVERY_HIDES = 0x2000,
};

// Positive results: what the decoder refuses, shown once per stream as AVC_0202 .. AVC_0206.
enum : int {
    AVC_MSG_NOT_SUPPORTED = 0x202,
    AVC_MSG_INTERLACED = 0x203,
    AVC_MSG_SLICE_GROUPS = 0x204,
    AVC_MSG_TOO_WIDE = 0x206,
};

// The widest picture in macroblocks (the macroblock position keeps the column in 6 bits) and
// the tallest (level 5.2's; it keeps every plane size within int).
constexpr int AVC_MAX_WIDTH_MBS = 63;
constexpr int AVC_MAX_HEIGHT_MBS = 543;
constexpr int AVC_MAX_SPS_ID = 31;
constexpr int AVC_MAX_PPS_ID = 255;
constexpr int AVC_USER_DATA_MAX = 32;
// Calls whose Annex B bytes the picture scan has not passed yet (see AvcUserDataMark).
constexpr int AVC_USER_DATA_MARKS = 16;

// Where a call's bytes begin in the Annex B stream buffer, and the user data that came with
// them: a picture whose access unit begins in those bytes takes it (else one whose first
// slice lies in them).
struct AvcUserDataMark {
    int Offset;
    uint8_t HasData;  // Data is not taken yet
    uint8_t Started;  // a picture starts in the call's bytes
    uint8_t Data[AVC_USER_DATA_MAX];
};

// The scaling matrix of a parameter set, compared and copied as a whole. Entries are stored at
// their coefficient positions (raster, or transposed 4x4 when the routine set asks for it).
struct AvcScalingMatrix {
    int Present;
    uint8_t ListPresent[8];
    uint8_t List4x4[6][16]; // intra Y, Cb, Cr, inter Y, Cb, Cr
    uint8_t List8x8[2][64]; // intra Y, inter Y
};

struct AvcSps {
    uint32_t SpsId;
    AvcSps* Next;
    int ProfileIdc, LevelIdc;
    int Log2MaxFrameNum;
    int PocType;
    int Log2MaxPocLsb;
    int NumRefFrames;
    int WidthMbs, HeightMbs;
    int OffsetForNonRefPic, OffsetForTopToBottomField;
    int NumRefFramesInPocCycle;
    int MaxNumReorder;
    int Aspect; // 16.16 sample aspect ratio, 0 unspecified
    uint32_t PixelFormatFlags;
    int DisplayWidth, DisplayHeight;
    int CropLeft, CropTop;
    int Pitch;
    int LumaPlaneSize;
    uint8_t MayReorder;
    uint8_t ReorderSignalled; // the VUI's bitstream restriction gave MaxNumReorder
    uint32_t UnitsInTick, TickScale; // the VUI's timing (num_units_in_tick, time_scale), 0 none
    uint8_t FrameMbsOnly, MbAdaptiveFrameField, Direct8x8Inference, DeltaPicOrderAlwaysZero;
    uint8_t Valid;
    uint8_t GapsAllowed;
    uint8_t CpbDpbDelaysPresent, PicStructPresent;
    uint8_t TransformBypass;
    uint8_t CpbRemovalDelayLength, DpbOutputDelayLength, InitialCpbRemovalDelayLength;
    AvcScalingMatrix ScalingMatrix;
    int PocCycleSums[256]; // entry n: the sum of the first n offset_for_ref_frame values
};

// Dequantisation tables built from scaling matrices, shared by reference: pictures in flight
// keep the block they started with while a re-sent parameter set builds a new one.
struct AvcDequantBlock {
    int RefCount;
    void* Tables[8]; // the allocations (null when a list shares another's table or is flat)
};

struct AvcPps {
    uint32_t PpsId;
    AvcPps* Next;
    uint32_t SpsId;
    int PicInitQp, PicInitQs;
    int ChromaQpOffset, SecondChromaQpOffset;
    int NumRefIdxDefault[2];
    uint8_t EntropyCabac, BottomFieldPicOrderPresent, WeightedPred, WeightedBipredIdc;
    uint8_t DeblockingControlPresent, ConstrainedIntraPred, RedundantPicCntPresent;
    uint8_t Transform8x8Mode, Valid;
    AvcScalingMatrix ScalingMatrix;
    // Per QP 0..51 one value per coefficient position: 4x4 intra Y, Cb, Cr, inter Y, Cb, Cr,
    // then 8x8 intra Y, inter Y.
    const int32_t* Dequant[8];
    AvcDequantBlock* DequantBlock;
    AvcScalingMatrix CachedSpsMatrix, CachedPpsMatrix;
};

struct AvcDecoder {
    AvcHostAllocator* Allocator;
    AvcSps* ActiveSps;
    int LumaPlaneSize;
    AvcSliceContext* FreeSliceContexts;
    AvcPicture* FreePictures;
    int PictureStagger;
    uint8_t* StreamBuf;
    int StreamCap;
    int StreamStart, StreamEnd;
    int ScanPos;
    uint32_t ScanWord;
    int PictureBegun;
    uint8_t State;          // 0 decoding, 1 skipping to a key picture, 2 waiting for one, 3 recovering
    int8_t FirstIntraKind;  // 0 none yet, 1 the first I slice was IDR, -1 it was not
    int8_t PicStruct;       // of the last picture-timing SEI, -1 none
    int NalLengthSize;      // 0 Annex B, else 1..4
    int UserDataSize;
    int OutputDelay, ReorderProbe, LastOutputPoc, DelayRaisedPoc;
    AvcSps* SpsList;
    AvcPps* PpsList;
    int PocMsb, PrevPocMsb, PrevPocLsb, PrevFrameNum, FrameNumOffset;
    int SecondFieldPending;
    AvcPicture* PendingField;
    int QueueCount;
    AvcPicture* Queue[16];
    int LongTermCount;
    AvcPicture* LongTerm[16];
    int ShortTermCount;
    AvcPicture* ShortTerm[16];
    void* SliceContextBlock;
    int UserDataRead, UserDataWrite;
    uint8_t UserDataRing[16][AVC_USER_DATA_MAX];
    uint8_t UserDataRingValid[16]; // the entry holds user data (a picture without any keeps its place)
    // Times in arrival order: the pictures queued and handed out since the last reset, and the
    // most pictures seen decoded after a picture yet shown before it.
    int PicturesQueued, PicturesHandedOut, ReorderSeen;
    int PendingValid;
    uint8_t Pending[AVC_USER_DATA_MAX];
    int SavedValid;
    uint8_t Saved[AVC_USER_DATA_MAX];
    // The calls from the one holding the scan position on, oldest first.
    int MarkCount;
    AvcUserDataMark Marks[AVC_USER_DATA_MARKS];
    // The geometry the picture pool was made for (LumaPlaneSize alone does not tell it).
    int PoolWidthMbs, PoolHeightMbs;
    // A picture of an earlier geometry that the last call handed out: its planes stay valid
    // until the next call, which frees it.
    AvcPicture* RetiredPicture;
    // Test tools watch every slice whose header was applied (null: nobody watches).
    void (*SliceWatcher)(void* context, const AvcSliceContext* slice);
    void* SliceWatcherContext;
};

// Output packet of AvcDecode: the first displayed pixel of each plane, and a word always 0.
struct AvcOutput {
    uint8_t* Plane[3];
    uintptr_t Reserved;
};

int AvcInit(AvcDecoder* decoder, uint32_t cpu_caps, AvcHostAllocator* allocator, int user_data_size);
void AvcDone(AvcDecoder* decoder);
// Empties the Annex B scanner: buffered bytes are discarded, the allocation is kept.
void AvcClearScanner(AvcDecoder* decoder);
int AvcDecode(AvcDecoder* decoder, const uint8_t* data, int length, const void* user_data,
              AvcOutput* output, void* user_data_out, int* structure_out, uint32_t flags);

// Codec private data (avc_private.cpp): mode 0, or data that begins with "VSS1", is Annex B
// NAL units and later packets are Annex B; a negative mode reads an avcC record; a positive mode
// reads NAL units each after a 16-bit big-endian length, and later packets carry length fields of
// that many bytes. 0, -5 below 5 bytes, -3 for a truncated record, or the first non-zero result
// of a parameter set.
int AvcParseCodecPrivate(AvcDecoder* decoder, const uint8_t* data, int length, int mode);
// Fills the output format from the active (else the newest) sequence parameter set; 1 when
// any of aspect, width, height, pitch and pixel-format flags changed, else 0.
int AvcGetFrameInfo(AvcDecoder* decoder, VideoFormat* format);

// Parameter sets (avc_params.cpp).
AvcSps* AvcFindSps(AvcDecoder* decoder, uint32_t id);
AvcPps* AvcFindPps(AvcDecoder* decoder, uint32_t id);
int AvcParseSps(AvcSliceContext* slice, AvcDecoder* decoder);
int AvcParsePps(AvcSliceContext* slice, AvcDecoder* decoder);
int AvcParseSei(AvcSliceContext* slice, AvcDecoder* decoder);
struct BitReader;
// Reads the present flag and 6 (or, with the 8x8 lists, 8) lists; 4x4 lists are placed
// through the frame scan of the routine set's layout (AvcScan4x4): transposed when scan_layout_4x4 is 32.
void AvcParseScalingMatrix(BitReader* reader, AvcScalingMatrix* matrix, bool with_8x8, int scan_layout_4x4);

// Makes the PPS's Dequant tables valid for the pair and stores in *block the table block with
// one more reference for the caller (null when every table is flat). 0, or -2 when a table
// could not be allocated (the tables are rebuilt on the next call).
int AvcPrepareDequant(AvcDecoder* decoder, AvcPps* pps, const AvcSps* sps, AvcDequantBlock** block);
void AvcReleaseDequant(AvcDecoder* decoder, AvcDequantBlock* block);
