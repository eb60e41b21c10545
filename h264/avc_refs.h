// What a slice knows of its references: picture order count, the reference picture lists and
// their modification, the weighted-prediction tables, the temporal-direct scale factors, the
// co-located picture, and the marking of the decoded picture. The record lives in the slice
// context; the reference arrays themselves are the decoder's (h264/avc_picture.h).
//
// Reference ids: a picture's RefId (0..15). A picture standing a second, third and fourth
// time in one list gets RefId + 32, + 16 and + 48, later ones share the fourth's, so that
// each occurrence may carry its own weights; the picture behind an id is always id & 15.
//
// Picture order count of types 0-2; frames without planes that fill frame_num gaps.
#pragma once

#include <cstdint>

#include "h264/avc_picture.h"

struct AvcDecoder;
struct AvcSps;
struct AvcPps;
struct BitReader;
struct AvcSliceContext;

inline constexpr int AVC_MAX_LIST = 32;     // entries of a reference list
inline constexpr int AVC_ID_COUNT = 64;     // ids with their occurrence bits
inline constexpr uint8_t AVC_NOT_IN_LIST = 32;

enum : int {
    AVC_SLICE_P = 0,
    AVC_SLICE_B = 1,
    AVC_SLICE_I = 2,
    AVC_SLICE_SP = 3,
    AVC_SLICE_SI = 4,
};

enum : uint8_t {
    AVC_WEIGHT_NONE = 0,
    AVC_WEIGHT_EXPLICIT = 1,
    AVC_WEIGHT_IMPLICIT = 2,
};

// One explicit weight entry: luma weight, luma offset, Cb weight, Cb offset, Cr weight, Cr offset.
struct AvcWeight {
    int16_t Value[8];
};

struct AvcSliceRefs {
    int SliceType;          // slice_type modulo 5
    int PrevSliceType;
    uint8_t IsReference;
    uint8_t IsIdr;
    int FrameNum;
    int CurPoc;
    AvcPicture* CurPicture;
    int NumRefIdxActive[2];
    uint8_t RefPicList[2][AVC_MAX_LIST];
    int RefListLength[2];
    uint8_t ListsValid;
    uint8_t RefIdxOfId[2][AVC_ID_COUNT];
    AvcPicture* RefById[16];
    uint8_t* RefPlane[32];
    uint8_t IsLongTermById[16];
    // The reference arrays as the picture found them, each entry holding one reference.
    AvcPicture* ShortTerm[AVC_MAX_REFS];
    int ShortTermCount;
    AvcPicture* LongTerm[AVC_MAX_REFS];
    int LongTermCount;

    uint8_t WeightMode;
    int LumaLog2Denom;
    int ChromaLog2Denom;
    uint8_t ChromaWeighted;
    AvcWeight WeightTable[2][AVC_ID_COUNT];
    int8_t ImplicitWeight[32][32];  // w0 - 32 by list-0 id & 31 and list-1 id & 31

    uint8_t DirectSpatial;
    int16_t DistScaleFactor[32];
    uint8_t* ColPlane;
    uint8_t ColIsLongTerm;
    uint8_t* ColMbFlags;
    uint32_t* ColMotion[2];
    uint8_t ColRefIds[2];
};

// Picture order count of the current picture from the slice's POC fields (first slice only);
// also applies a frame_num gap to the short-term array. Returns 0 or ERR_OUTOFMEMORY.
struct AvcPocFields {
    int PocLsb;
    int DeltaBottom;
    int Delta[2];
};
int AvcComputePoc(AvcDecoder* dec, AvcSliceRefs* refs, const AvcSps* sps,
                  const AvcPocFields& fields);

// Takes the snapshots of the reference arrays for a new picture and fills the per-id tables:
// every id first points at the current picture, so a missing reference predicts from it.
void AvcTakeRefSnapshots(AvcSliceRefs* refs, AvcDecoder* dec, const AvcSps* sps);
// Releases the snapshots' references (the picture is finished).
void AvcReleaseRefSnapshots(AvcSliceRefs* refs, AvcDecoder* dec);

// Builds (when ListsValid is clear) and modifies the lists, then the co-located set-up, the
// temporal scale factors and RefIdxOfId. ERR_INVALIDDATA when a B slice has no usable
// co-located picture or a modification cannot be read.
int AvcBuildRefLists(AvcSliceRefs* refs, BitReader* br, const AvcSps* sps, int rbspStopBit);
int AvcRefIdOf(const AvcSliceRefs* refs, const AvcPicture* pic);
int AvcPocOfId(const AvcSliceRefs* refs, int id);

// Explicit weights: ERR_INVALIDDATA for a denominator above 7 or a weight or offset outside
// -128..127; else 1 when some entry differs from the default, 0 when all are default.
int AvcParsePredWeightTable(AvcSliceRefs* refs, BitReader* br);
// Implicit weights: 1 when some pair differs from 32/32.
int AvcImplicitWeights(AvcSliceRefs* refs);
void AvcTemporalDirectScale(AvcSliceRefs* refs);

// dec_ref_pic_marking. With a null decoder it only reads past the syntax. Returns 0 or
// ERR_OUTOFMEMORY (never for a null decoder).
int AvcMarkReferences(AvcDecoder* dec, AvcSliceContext* slice, const AvcSps* sps);
void AvcSetLongTerm(AvcDecoder* dec, int index, AvcPicture* pic);
AvcPicture* AvcTakeShortTerm(AvcDecoder* dec, int frameNum);
