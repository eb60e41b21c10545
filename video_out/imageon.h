// AHI_: the output for devices with an ATI Imageon graphics chip, through the vendor library
// "ACE_DDI.DLL" bound by name. This header holds what the output and its decoder node AHII
// share: the library's exports and records, the driver version check, the search for the
// driver's unexported unmapping routine, and the coefficient groups and vector words the
// chip's decoder interface takes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/idct.h"
#include "host/device/models/ahi_model.h"
#include "host/os/library.h"
#include "video_out/overlay.h"

inline constexpr FourCC CLASS_AHI_ = FCC("AHI_");
inline constexpr FourCC CLASS_AHII = FCC("AHII");

// Records and values of the library.
inline constexpr int IMAGEON_DEVICE_RECORD_BYTES = 332;
inline constexpr int IMAGEON_OVERLAY_RECORD_BYTES = 52;
inline constexpr int IMAGEON_GROUP_BYTES = 12;
inline constexpr int IMAGEON_GROUP_COEFS = 4;
inline constexpr int IMAGEON_BLOCK_VALUES = 64;
// Groups a block needs at most.
inline constexpr int IMAGEON_MOST_GROUPS = IMAGEON_BLOCK_VALUES / IMAGEON_GROUP_COEFS;
inline constexpr int IMAGEON_NO_MORE = 5;
inline constexpr uint32_t IMAGEON_MEMORY_INTERNAL = 64;
inline constexpr uint32_t IMAGEON_MEMORY_EXTERNAL = 32;
inline constexpr uint32_t IMAGEON_PLANE_Y = 0x10000000;
inline constexpr uint32_t IMAGEON_PLANE_U = 0x20000000;
inline constexpr uint32_t IMAGEON_PLANE_V = 0x40000000;
inline constexpr uint32_t IMAGEON_CHIP_GREEN_TINT = 0x57441002;
// Version a driver needs for the overlay and for the decoder interface (major 1).
inline constexpr int IMAGEON_MINOR_OVERLAY = 24;
inline constexpr int IMAGEON_MINOR_DECODER = 27;

// The library's records, as its exports declare them (a call through a pointer of another
// type would not be a call of that function).
using ImageonSize = host::AhiSize;
using ImageonRect = host::AhiRect;
using ImageonPoint = host::AhiPoint;
using ImageonDisplayMode = host::AhiDisplayMode;  // rotation 0-3; mirror 2 x, 1 y
using ImageonSurfaceInfo = host::AhiSurfaceInfo;

// The library's exports, in the order they are bound.
struct ImageonLibrary {
    int (*Init)(uint32_t flags);
    int (*Term)();
    int (*DevEnum)(uint32_t* id, uint8_t* record, uint32_t index);
    int (*DevOpen)(uintptr_t* device, uint32_t id, const char* client, uint32_t flags);
    int (*DevClose)(uintptr_t device);
    int (*DevClientVersion)(uintptr_t device, const char* version);
    int (*DispModeGet)(uintptr_t device, ImageonDisplayMode* mode);
    int (*DispModeEnum)(uintptr_t device, ImageonDisplayMode* mode, uint32_t index);
    int (*DispSurfGet)(uintptr_t device, uintptr_t* surface);
    int (*SurfGetLargestFreeBlockSize)(uintptr_t device, uint32_t format, uint32_t* size,
                                       uint32_t* alignment, uint32_t kind);
    int (*SurfAlloc)(uintptr_t device, uintptr_t* surface, const ImageonSize* size,
                     uint32_t format, uint32_t kind);
    int (*SurfReuse)(uintptr_t device, uintptr_t* surface, uintptr_t existing,
                     const ImageonSize* size, uint32_t format, uint32_t flags);
    int (*SurfFree)(uintptr_t device, uintptr_t surface);
    int (*SurfLock)(uintptr_t device, uintptr_t surface, uint8_t** pointer, uint32_t plane);
    int (*SurfUnlock)(uintptr_t device, uintptr_t surface, uint32_t plane);
    int (*SurfInfo)(uintptr_t device, uintptr_t surface, ImageonSurfaceInfo* info);
    int (*SurfPlaneInfo)(uintptr_t device, uintptr_t surface, ImageonSurfaceInfo* info,
                         uint32_t plane);
    int (*DrawRopSet)(uintptr_t device, uint32_t rop, uint32_t mask);
    int (*DrawSurfSrcSet)(uintptr_t device, uintptr_t surface, uint32_t plane);
    int (*DrawSurfDstSet)(uintptr_t device, uintptr_t surface, uint32_t plane);
    int (*DrawIdle)(uintptr_t device, uint32_t flags);
    int (*DispWaitVBlank)(uintptr_t device, uint32_t flags);
    int (*DrawBitBlt)(uintptr_t device, const ImageonRect* destination, const ImageonRect* source);
    int (*DrawStretchBlt)(uintptr_t device, const ImageonRect* destination,
                          const ImageonRect* source, uint32_t filter);
    int (*DrawRotateBlt)(uintptr_t device, const ImageonRect* destination,
                         const ImageonPoint* source, uint32_t rotation, uint32_t a, uint32_t b);
    int (*DispOverlayCaps)(uintptr_t device, uint32_t* caps);
    int (*DispOverlayState)(uintptr_t device, uint32_t on, uint32_t flags);
    int (*DispOverlayPos)(uintptr_t device, const ImageonPoint* position, uint32_t flags);
    int (*DispOverlaySurf)(uintptr_t device, uintptr_t surface, const uint8_t* record,
                           uint32_t flags);
    int (*IdctOpen)(uintptr_t device, uintptr_t* handle, uint32_t flags);
    int (*IdctClose)(uintptr_t handle);
    int (*IdctPropGet)(uintptr_t handle, uint32_t property, void* value, uint32_t size);
    int (*IdctPropSet)(uintptr_t handle, uint32_t property, const void* value, uint32_t size);
    int (*IdctFrameStart)(uintptr_t handle, uintptr_t destination, uintptr_t forward,
                          uintptr_t backward, uint32_t counter, uint32_t flags);
    int (*IdctFrameEnd)(uintptr_t handle, uint32_t counter);
    int (*IdctMComp8x8)(uintptr_t handle, const uint8_t* groups, uint32_t count,
                        const uint32_t* forward, const uint32_t* backward, uint32_t position,
                        uint32_t flag);
    int (*IdctMComp)(uintptr_t handle, const uint8_t* groups, uint32_t count,
                     const uint32_t* forward, const uint32_t* backward, uint32_t position,
                     uint32_t flag);
    int (*Idct8x8)(uintptr_t handle, const uint8_t* groups, uint32_t count, uint32_t position,
                   uint32_t flag);
};
inline constexpr int IMAGEON_LIBRARY_FUNCTIONS = 38;
static_assert(sizeof(ImageonLibrary) == IMAGEON_LIBRARY_FUNCTIONS * sizeof(void (*)()));

// Loads the library into the slot and binds its exports; only SurfGetLargestFreeBlockSize
// may be missing (it stays null). 0, or ERR_NOTSUPPORTED with the library unloaded.
int ImageonBind(host::HMODULE* module, ImageonLibrary* library);

// Whether a driver's version text is recent enough: two numbers "major.minor" of at least
// 1.24 (1.27 for the decoder interface); a text without them passes.
bool ImageonVersionOk(const char* text, bool forDecoder);

// The driver's unexported unmapping routine: in the words [begin, end), the place of a
// unique 0xE3A06A06 followed within seven words by 0xE3866002, walked back at most 15 words
// to a store-multiple (upper half 0xE92D). Null when there is none or more than one. The
// seven words after end are read too.
const uint32_t* ImageonFindUnMap(const uint32_t* begin, const uint32_t* end);
// The same over the readable memory around an address of the library, less its last 32
// bytes.
const void* ImageonFindUnMapNear(const void* address);

// Coefficient groups: the non-zero coefficients of block among the first count positions of
// order (raster positions), four to a 12-byte group with the run of zero positions before
// each; the number of groups used. A count outside 1..64 gives none.
int ImageonBuildGroups(uint8_t* groups, const int16_t* block, int count, const uint8_t* order);

// A half-pel vector as the chip's word: (2x, 2y), or (2y, 2x) for a transposed frame.
uint32_t ImageonVectorWord(IdctVector vector);
uint32_t ImageonVectorWordT(IdctVector vector);
// Both components of a word are at half-pel positions.
inline bool ImageonHalfPelBoth(uint32_t word) { return (word & 0x00020002u) == 0x00020002u; }

// The zigzag scan transposed (0, 8, 1, 2, 9, 16, ...), and how many of its positions cover
// the first count zigzag positions transposed: the end of the anti-diagonal holding position
// count - 1.
const uint8_t* ImageonTransposedZigzag();
int ImageonTransposedCount(int count);
// The raster positions of a scan kind (0 zigzag, 1 alternate horizontal, 2 vertical).
const uint8_t* ImageonScanOrder(int kind);

// --- The output object (AHI_) with its embedded decoder node (AHII) ---

inline constexpr int IMAGEON_PRIORITY = 200;
inline constexpr int IMAGEON_IDCT_PRIORITY = 50;
inline constexpr int IMAGEON_SLOTS = 8;        // 0-5 frames, 6 and 7 stretch targets
inline constexpr int IMAGEON_FRAME_SLOTS = 6;
inline constexpr int IMAGEON_VERSION_CHARS = 128;
inline constexpr int IMAGEON_GROUP_ROOM = IMAGEON_MOST_GROUPS * IMAGEON_GROUP_BYTES;

// Parameters of AHI_.
enum : int {
    IMAGEON_NAME = 0x100,
    IMAGEON_VERSION = 0x101,
    IMAGEON_REVISION = 0x102,
    IMAGEON_CHIP_ID = 0x103,
    IMAGEON_REVISION_ID = 0x104,
    IMAGEON_TOTAL_MEM = 0x105,
    IMAGEON_INT_TOTAL = 0x106,
    IMAGEON_EXT_TOTAL = 0x107,
    IMAGEON_CAPS1 = 0x108,
    IMAGEON_CAPS4 = 0x10b,
    IMAGEON_UNMAP = 0x10c,
    IMAGEON_INT_FREE = 0x10e,
    IMAGEON_EXT_FREE = 0x10f,
    IMAGEON_IDCT_BUG = 0x110,
    IMAGEON_DEV_BMP = 0x111,
    IMAGEON_PRIMARY_REUSE = 0x113,
    IMAGEON_LOW_BIT_DEPTH = 0x114,
    IMAGEON_STRETCH_FLIP = 0x115,
    IMAGEON_NO_RELEASE = 0x116,
};
// Messages.
enum : int {
    IMAGEON_MSG_OUT_OF_MEMORY = 0x200,
    IMAGEON_MSG_OPEN_ERROR = 0x201,
    IMAGEON_MSG_TOO_OLD = 0x202,
};

struct ImageonSlot {
    uintptr_t Surface;  // 0 empty
    uintptr_t Alias;    // frames: the same memory, width and height exchanged
    int Kind;           // 64 internal, 32 external, -4 the display's own surface
    Tick Time;
};

struct ImageonNode {
    OverlayNode Overlay;
    IdctNode Idct;                  // AHII, built in place when the chip can decode
    int IdctBuilt;
    ImageonLibrary Lib;
    uint32_t DeviceId;
    uintptr_t Device;               // 0 closed
    uint8_t DeviceRecord[IMAGEON_DEVICE_RECORD_BYTES];
    ImageonDisplayMode DisplayMode;
    WChar VersionText[IMAGEON_VERSION_CHARS];
    const void* UnMap;
    int TermDeferred;
    int IDCTBug, PrimaryReUse, LowBitDepth, StretchFlip, NoRelease;
    uintptr_t IdctHandle;
    int IdctFormatPending;
    int RotateCapable;
    int OutOfMemoryReported;
    int RotationHooked;
    // Frames.
    ImageonSlot Slots[IMAGEON_SLOTS];
    int FrameCount, DecoderFrames, ExtraFrames, MaxFrames;
    int DisplayIndex, ShowIndex, PrevDisplayIndex, ShowDecoded;
    VideoFormat FrameFormat;
    int AliasPitch;
    uint32_t SurfaceFormat;
    int ChromaShiftX, ChromaShiftY;
    uint32_t PlaneY, PlaneU, PlaneV;
    uint8_t OverlayRecord[IMAGEON_OVERLAY_RECORD_BYTES];
    uintptr_t DisplaySurface;
    // Decoder.
    int BufWidth, BufHeight;
    Pin OutputPin;
    BlitFx FramesFx;                // of the software blit into frames
    Rect BlitRect;                  // the part of a frame that is shown
    int Stretching, StretchMode2, Shrinking, HalfSize;
    int StretchWidth, StretchHeight, StretchIndex;
    int FullScreen, PrimaryInUse, LowBitDepthOn, InternalFirst;
    int Transposed;                 // frames are written with rows and columns exchanged
    int MbStride;
    uint32_t MbPosition;
    int BlockCount;
    int DcOffset;                   // 8 x the brightness baked into the frames
    uint32_t FwdVectors[IDCT_MACROBLOCK_BLOCKS], BwdVectors[IDCT_MACROBLOCK_BLOCKS];
    const uint32_t* FwdCursor;
    const uint32_t* BwdCursor;
    uint8_t CoefGroups[IMAGEON_GROUP_ROOM];
    uint8_t HeldGroups[IMAGEON_GROUP_ROOM];  // the held-back block of a transposed macroblock
    int HeldCount;
    uint32_t HeldFlag;
    int HeldInter;
    uint32_t FrameCounter;
    uint32_t RoundingProp;
    uint32_t ZeroVector;
};

inline ImageonNode* AsImageon(Node* node) { return reinterpret_cast<ImageonNode*>(node); }
inline ImageonNode* ImageonOfIdct(IdctNode* idct) {
    return reinterpret_cast<ImageonNode*>(reinterpret_cast<uint8_t*>(idct) -
                                          offsetof(ImageonNode, Idct));
}

// The device record's words after its two texts.
inline constexpr int IMAGEON_RECORD_WORDS = 160;
enum : int { IMAGEON_WORD_CHIP_ID = 1, IMAGEON_WORD_EXTERNAL = 6 };
uint32_t ImageonRecordWord(const ImageonNode* a, int word);

// The classes: AHII, then AHI_ (registered by the AHI_ table's creation as it finds a chip
// that decodes).
extern const NodeMeta ImageonClassTable[];
extern const NodeMeta ImageonIdctClassTable[];

// The Direction of a display mode's rotation code (0-3) and mirror bits (2 x, 1 y).
uint32_t ImageonDirection(uint32_t rotation, uint32_t mirror);

// Surfaces (imageon_surfaces.cpp): the slot of the stretch surface, the kind of a slot that
// reuses the display's surface, and the placement policies (internal memory first, external
// first, alternating by slot; else a memory kind of the library's).
inline constexpr int AHIF_STRETCH_SLOT = 6;
inline constexpr int AHIF_KIND_DISPLAY = -4;
inline constexpr int AHIF_POLICY_INTERNAL_FIRST = -1;
inline constexpr int AHIF_POLICY_EXTERNAL_FIRST = -2;
inline constexpr int AHIF_POLICY_ALTERNATE = -3;
// A cleared surface of the size in the slot by the policy, else the display's surface reused
// where allowed; a frame slot's also with its turned alias. 1, or 0 when none fits.
int ImageonAllocSurface(ImageonNode* a, int slot, int width, int height, int policy);
void ImageonFreeFrame(ImageonNode* a, int slot);
void ImageonFreeStretch(ImageonNode* a);
void ImageonClearDisplay(ImageonNode* a);
// Whether the surfaces hold YUV; the overlay hidden (the low bit depth off first).
bool ImageonYuv(const ImageonNode* a);
void ImageonHideOverlay(ImageonNode* a);

// Frames (imageon_frames.cpp).
void ImageonInstallYuvMode(ImageonNode* a);
void ImageonInstallRgbMode(ImageonNode* a);
void ImageonFreeAll(ImageonNode* a);
void ImageonLowBitDepthOff(ImageonNode* a);
void ImageonUpdateLowBitDepth(ImageonNode* a);
// 1 when d decoder and e extra frames are held.
int ImageonReinit(ImageonNode* a, int d, int e);
// The planes of frame index, after the engine is idle: 0, ERR_INVALIDPARAM outside the
// decoder frames, ERR_DEVICEERROR when a plane cannot be locked.
int ImageonLockFrame(ImageonNode* a, int index, PlaneSet* planes);
void ImageonUnlockFrame(ImageonNode* a, int index);
void ImageonShowSurface(ImageonNode* a, int wait);
// The engine copies frame from's picture into frame to's memory, then is waited for.
void ImageonCopyFrame(ImageonNode* a, int from, int to);
// Frames i and j exchange their memory; each index keeps its picture's time.
void ImageonExchangeMemory(ImageonNode* a, int i, int j);
// The frames turned to t (0 or DIR_SWAPXY) by the 2D engine, each keeping its picture.
void ImageonSetTranspose(ImageonNode* a, uint32_t t);
// The frame on display stretched into the stretch surface (the other one when flip is set).
void ImageonStretchCopyShown(ImageonNode* a, int flip);

// The decoder node (imageon_idct.cpp): its operations installed into the embedded node, and
// the brightness baked into decoded frames.
void ImageonIdctInstall(ImageonNode* a);
void ImageonSetBrightness(ImageonNode* a, int brightness);

// AHII's block operations for the frames' orientation and the colour-shift compensation.
void ImageonSelectBlockOps(ImageonNode* a);
// AHII's frame end: the library's, then the counter moves on.
void ImageonIdctFrameEnd(IdctNode* idct);
// Gives the chip model the 8x8 inverse transform its decoder interface runs: the software
// IDCT's, so that pictures decoded on the chip can be checked against it.
void ImageonInstallChipTransform();
