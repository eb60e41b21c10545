// 270G: the output for devices with the Intel 2700G accelerator. Video shows in the chip's
// overlay plane from a pool of two to six chip frames (IMC4). In software mode the blitter
// converts each decoded frame into the next chip frame; in IDCT mode the embedded 270I node
// has an IDCT-driven decoder reconstruct its pictures straight into the chip frames through
// the chip's macroblock command stream, and showing a picture is a flip. All chip access goes
// through the driver library "PVRVADD.DLL", bound by name at creation.
//
// The 270I node lives inside the 270G object and uses its fields. Both run on the player's
// processing thread; parameters and geometry come from the user-interface thread. Nothing
// here locks: InInit only keeps a recovery from starting inside another initialisation.
#pragma once

#include <cstdint>

#include "engine/idct.h"
#include "video_out/overlay.h"

inline constexpr FourCC CLASS_270G = FCC("270G");
inline constexpr FourCC CLASS_270I = FCC("270I");
inline constexpr int INTEL2700_PRIORITY = 210;
inline constexpr int INTEL2700_IDCT_PRIORITY = 50;
inline constexpr int INTEL2700_MOST_FRAMES = 6;
inline constexpr int INTEL2700_LIST_ENTRIES = 64;
inline constexpr int INTEL2700_ATTRIBUTE_BYTES = 40;
// Result of a library call when another client took the chip.
inline constexpr int INTEL2700_CHIP_LOST = 5;
inline constexpr FourCC INTEL2700_FOURCC_IMC4 = FCC("IMC4");

// Parameters of 270G.
enum : int {
    INTEL2700_VSYNC = 0x200,
    INTEL2700_IDCT_ROTATE = 0x201,
    INTEL2700_CLOSE_WMP = 0x202,
};
// Messages.
enum : int { INTEL2700_MSG_CHIP_BUSY = 0x400 };

// The driver library's exports, in the order they are bound.
struct Intel2700Library {
    int (*FrameDimensions)(uint32_t height, uint32_t width);
    int (*FrameAllocate)(uint32_t* handle, uint32_t count);
    int (*FrameFree)(const uint32_t* handles, uint32_t count);
    int (*BeginFrame)(uint32_t handle, uint32_t flag);
    int (*EndFrame)(uint32_t flag);
    int (*SetReferenceFrameAddress)(uint32_t which, uint32_t handle);
    int (*FCFrameAllocate)(uint32_t* handle, uint32_t count);
    int (*FrameConvert)(uint32_t source, uint32_t destination);
    int (*FrameBeginAccess)(uint32_t handle, uint8_t** pointer, uint32_t* pitch, uint32_t flag);
    int (*FrameEndAccess)(uint32_t handle);
    int (*WriteIZZBlock)(const uint32_t* list, uint32_t count);
    int (*WriteIZZData)(const uint32_t* data, uint32_t count);
    int (*SetIZZMode)(uint32_t mode);
    int (*WriteResidualDifferenceData)(const uint32_t* data, uint32_t count);
    int (*WriteMCCmdData)(uint32_t word);
    int (*Initialise)(uint32_t flags);
    int (*Deinitialise)();
    int (*Reset)();
    int (*VdispInitialise)(uint32_t flags);
    int (*VdispDeinitialise)();
    int (*OverlaySetAttributes)(const uint8_t* record, uint32_t handle);
    int (*OverlayFlipSurface)(uint32_t handle, uint32_t flags);
    int (*OverlayContrast)(uint32_t value);
    int (*OverlayGamma)(uint32_t value);
    int (*OverlayBrightness)(uint32_t value);
    int (*OverlaySetColorspaceConversion)(int ry, int ru, int rv, int gy, int gu, int gv, int by,
                                          int bu, int bv);
};
inline constexpr int INTEL2700_LIBRARY_FUNCTIONS = 26;
static_assert(sizeof(Intel2700Library) == INTEL2700_LIBRARY_FUNCTIONS * sizeof(void (*)()));

// Binds the 26 exports of the library into the slot; 0, or ERR_NOTSUPPORTED (the library
// is unloaded) when one is missing.
int Intel2700Bind(host::HMODULE* module, Intel2700Library* library);

struct Intel2700Node {
    OverlayNode Overlay;
    IdctNode Idct;                 // the 270I node, built in place
    int IdctBuilt;
    int MbX, MbY;
    int BlockIndex;
    uint32_t LumaDestWord, CbDestWord, CrDestWord;
    uint32_t RoundingBits;
    uint32_t ChromaSrcWords[4];    // forward Cb, forward Cr, backward Cb, backward Cr
    int LastMbX, LastMbY;
    int VSync;
    int NoFlipWait;
    uintptr_t ScanLineRegister;    // 0 when not found
    int LineTotal, LineTarget, LinesPerMs, FrameTicks;
    Intel2700Library Lib;
    uint32_t CoefList[INTEL2700_LIST_ENTRIES];
    uint8_t Attributes[INTEL2700_ATTRIBUTE_BYTES];
    int AttributesSent;            // a record was sent since the overlay opened
    uintptr_t ChipBase;
    int CloseWMP, IDCTRotate;
    int ChipOpen;
    int OverlayOpen;
    int IdctMode;
    int Mode422;
    int AttrRefresh;
    int IdctFormatPending;
    int InInit;
    int FirstShow;
    int LastAttrTick;
    int RestoreCount;
    int BufWidth, BufHeight;
    int FrameCount, DecoderFrames, ExtraFrames;
    int ShowIndex;
    int DisplayIndex, PrevDisplayIndex;
    int LastFlipTick;
    uint32_t ScreenDirection;
    VideoFormat FrameFormat;
    int DimensionsSet;             // the chip accepted FrameFormat's size for its frames
    Rect FrameSrcRect;
    BlitFx OverlayFx, DecodeFx;
    Pin OutputPin;
    int Rounding;
    int Brightness, Contrast, Saturation, RedOffset, GreenOffset, BlueOffset;
    uint32_t FrameHandle[INTEL2700_MOST_FRAMES];
    PlaneSet FrameBackup[INTEL2700_MOST_FRAMES];
    Tick FrameTime[INTEL2700_MOST_FRAMES];
};

inline Intel2700Node* AsIntel2700(Node* node) { return reinterpret_cast<Intel2700Node*>(node); }
inline Intel2700Node* Intel2700OfIdct(IdctNode* idct) {
    return reinterpret_cast<Intel2700Node*>(reinterpret_cast<uint8_t*>(idct) -
                                            offsetof(Intel2700Node, Idct));
}

// 270I then 270G.
extern const NodeMeta Intel2700ClassTable[];

// The chip's colour matrix from the stored colour values: brightness and contrast, then
// the nine coefficients (rows R, G, B; columns Y, U, V).
void Intel2700ColorMatrix(int saturation, int red, int green, int blue, int out[9]);
int Intel2700SetColorMatrix(Intel2700Node* g);
// Frames: d for the decoder, e extra, the first r restored (not cleared). 0, ERR_INVALIDPARAM
// for more than six, ERR_OUTOFMEMORY when one cannot be had.
int Intel2700SetFrameCount(Intel2700Node* g, int d, int e, int r);
int Intel2700LockFrame(Intel2700Node* g, int index, PlaneSet* planes, int mayRecover);
void Intel2700UnlockFrame(Intel2700Node* g, int index);
void Intel2700Recover(Intel2700Node* g);
// Flip timing of decoded frames: 1 flip now, 0 not yet.
int Intel2700WaitForFlip(Intel2700Node* g, Tick clock, Tick frame);
int Intel2700ReadFrameBuffer(OverlayNode* overlay);
int Intel2700RebuildFrames(Intel2700Node* g);
int Intel2700OverlayUpdate(OverlayNode* overlay);

// The 270I side (intel2700_idct.cpp): its operations installed into the embedded node, and
// its class's parameter functions.
void Intel2700IdctInstall(Intel2700Node* g);
int Intel2700IdctGet(Node* node, int id, void* out, size_t size);
int Intel2700IdctSet(Node* node, int id, const void* value, size_t size);
int Intel2700IdctMetaQuery(Node* node, int id, int kind, uintptr_t* out);
int Intel2700OverlayBlit(OverlayNode* overlay, const Packet* frame, const PlaneSet* second,
                         int redraw);
// Clears a frame of the IMC4 format black.
void Intel2700ClearFrame(const VideoFormat* format, uint8_t* base);

// The block operations of the command stream for a picture: by 4:2:2 mode, the orientation
// variant (from the decode turn) and whether the picture has a backward reference.
void Intel2700SelectBlockOps(Intel2700Node* g, int bidirectional);
// Gives the chip model the 8x8 inverse transform its command interpreter runs: the software
// IDCT's, so that pictures decoded on the chip can be checked against it.
void Intel2700InstallChipTransform();
// The orientation variant of a decode turn: 0 none, 1 quarter, 2 half, 3 three quarters.
int Intel2700Variant(uint32_t direction);
// Builds the coefficient list of a block in CoefList: the first count positions of the scan
// (null: zigzag), transformed by the variant; the number of entries.
int Intel2700BuildList(Intel2700Node* g, const int16_t* block, int count, const uint8_t* scan,
                       int variant);
