// The H.264 picture pool, the reference arrays, the output queue and the output order.
//
// The decoder owns every picture it decodes into. A picture is reference-counted: the
// reference arrays, the output queue and the slice context (with its snapshots of the arrays)
// each hold one reference; at 0 the picture goes back to FreePictures with its buffers, so
// pictures, motion arrays and flag arrays are recycled rather than freed. A picture remembers
// the geometry its buffers were made for; one of another geometry is freed when released,
// never reused.
//
// Output follows a reorder delay instead of the standard's bumping: the delay comes from the
// stream's max_num_reorder_frames when it has one, else it is learnt from what comes out.
//
// The picture record and pool (recycled pictures, motion and flag arrays, staggered planes,
// rebuilt when the geometry changes), reference arrays, output queue, reorder delay and its probe,
// a handed-out picture of an earlier geometry kept until the next call, `AvcOutputPicture`, the
// user-data ring, `AvcReset`, `AvcSkipToKey`.
#pragma once

#include <cstdint>

#include "h264/avc_decoder.h"

inline constexpr int AVC_MAX_REFS = 16;          // entries of ShortTerm, LongTerm
inline constexpr int AVC_QUEUE_SIZE = 16;        // pictures waiting for output
inline constexpr int AVC_USER_DATA_RING = 16;    // entries of the user-data ring
inline constexpr int AVC_POC_UNSET = 0x40000000;
inline constexpr int AVC_POC_LOWERING = 1 << 24; // IDR and MMCO 5 lower queued output POCs by this
inline constexpr uint8_t AVC_NO_REF_ID = 255;
inline constexpr int AVC_MOTION_BYTES_PER_MB = 64;  // 16 packed motion words
inline constexpr int AVC_MB_FLAGS_ROW = 64;         // flag bytes per macroblock row
inline constexpr uint8_t AVC_MB_FLAGS_PRESET = 4;

// Decoder states.
enum : uint8_t {
    AVC_STATE_DECODING = 0,
    AVC_STATE_SKIP_TO_KEY = 1,
    AVC_STATE_WAITING = 2,
    AVC_STATE_RECOVERING = 3,
};

struct AvcPicture {
    uint8_t RefId;          // 0..15 while the picture can be referenced, AVC_NO_REF_ID none
    int8_t RefCount;        // at 0 or below the picture goes back to FreePictures
    int8_t PicStruct;       // the decoder's PicStruct when the picture was started, -1 none
    uint32_t UsedFields;    // bit 0 top field or frame, bit 1 bottom field decoded
    int Poc[3];             // frame (the smaller), top, bottom
    int OutputPoc;          // the output queue's sort key
    uint8_t ListHeads[4];   // RefPicList0[0] and RefPicList1[0] ids (frame, then bottom field)
    AvcPicture* Next;       // free-list link
    uint8_t* RawPlanes;     // the plane allocation
    uint8_t* PlaneBase;     // 256-byte aligned start of the planes plus the stagger
    int FrameNum;
    uint8_t* MbFlags;       // one byte per macroblock, row x 64 + column
    uint8_t* MbHeads;       // beside MbFlags: the list-0 and list-1 head ids per macroblock, at (row x 64 + column) x 2
    uint32_t* Motion[2];    // per-macroblock motion of lists 0 and 1; Motion[1] may equal Motion[0]
    uint8_t* Y;             // first displayed pixel of each plane
    uint8_t* U;
    uint8_t* V;
    uint32_t Word;          // always 0; handed out as the fourth data word
    int UserDataValid;
    uint8_t UserData[AVC_USER_DATA_MAX];
    int QueueIndex;         // its place in decode order among the pictures queued since the last reset
    // The geometry the buffers were made for: a picture of another geometry is never reused.
    int WidthMbs;
    int HeightMbs;
    int LumaPlaneSize;
    // A frame that fills a frame_num gap: it has no planes and is never output.
    uint8_t NonExisting;
};

// Allocates a zeroed picture with planes for sps's geometry; null when an allocation fails.
AvcPicture* AvcAllocPicture(AvcDecoder* dec, const AvcSps* sps);
// Frees one picture with its buffers (a shared Motion[1] once).
void AvcFreePicture(AvcDecoder* dec, AvcPicture* pic);
// Drops the pending field and both reference arrays, then frees every picture on FreePictures;
// PictureStagger returns to 0.
void AvcFreeAllPictures(AvcDecoder* dec);
// Frees the picture of an earlier geometry that the last call handed out.
void AvcFreeRetiredPicture(AvcDecoder* dec);
// One release: RefCount - 1; at 0 or below the picture goes back to FreePictures, or is freed
// when it was made for another geometry than the decoder's.
void AvcReleasePicture(AvcDecoder* dec, AvcPicture* pic);

// At a picture's first slice: a geometry other than the pool's rebuilds the pool with
// NumRefFrames + 2 pictures (stopping silently at the first failure).
void AvcSetupPool(AvcDecoder* dec, const AvcSps* sps);
// A picture popped from FreePictures (or allocated) and reset for a new picture, with one
// reference for the caller and Y, U, V placed by sps's crop; null when none can be obtained.
AvcPicture* AvcObtainPicture(AvcDecoder* dec, const AvcSps* sps);
// A per-macroblock motion array, detached from the first free picture that has one, else new.
uint32_t* AvcTakeMotionBuffer(AvcDecoder* dec, const AvcSps* sps);
// Motion arrays and flag bytes of pic for a slice of the given type (0 P, 1 B, 2 I, ...):
// reference pictures of a stream that may use B slices get them, others none. Returns 0, or
// ERR_OUTOFMEMORY.
int AvcSetupMotionStorage(AvcDecoder* dec, AvcPicture* pic, const AvcSps* sps, int sliceType,
                          bool isReference);
// Whether reference pictures of sps keep per-macroblock motion (for co-located prediction).
bool AvcSpsKeepsMotion(const AvcSps* sps);

// The reorder delay at a picture start.
void AvcUpdateReorderDelay(AvcDecoder* dec, const AvcSps* sps);
// Appends pic to the queue with one more reference, unless the queue is full or holds it.
void AvcQueuePicture(AvcDecoder* dec, AvcPicture* pic);

void AvcDropPendingField(AvcDecoder* dec);
void AvcDropRef(AvcDecoder* dec, AvcPicture** array, int* count, int index);
void AvcDropAllRefs(AvcDecoder* dec, AvcPicture** array, int* count);
// Lowers every queued OutputPoc by 2^24; LastOutputPoc and DelayRaisedPoc become -1.
void AvcLowerQueuedPocs(AvcDecoder* dec);
// poc - 2^24, held at INT_MIN: a picture that waits through many IDR pictures stays first.
int AvcLoweredPoc(int poc);
// An IDR picture: references and POC state cleared, State 0, queued pictures lowered.
void AvcResetForIdr(AvcDecoder* dec);
// Every queued picture released, AvcResetForIdr, PicStruct -1, State 2, scanner cleared.
void AvcReset(AvcDecoder* dec);
// Pending field dropped, scanner cleared (buffered bytes discarded), State 1: P and B slices
// are skipped until an IDR picture or a recovery point.
void AvcSkipToKey(AvcDecoder* dec);

// The user-data ring: a full ring drops its oldest entry. A null entry keeps a place for a
// picture without user data.
void AvcUserDataPush(AvcDecoder* dec, const void* data);
// Copies the oldest entry to out (when it holds user data) and removes it; false when the ring
// is empty.
bool AvcUserDataPop(AvcDecoder* dec, void* out);

// Hands out at most one picture: 0, or ERR_NEEDMOREDATA when none is due. userData is the
// call's own user data (or null); drain hands out regardless of the delay.
int AvcOutputPicture(AvcDecoder* dec, AvcOutput* packet, void* userDataOut,
                     int* structureOut, uint32_t flags, const void* userData, bool drain);
