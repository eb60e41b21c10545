// The ATI Imageon driver library "ACE_DDI.DLL" as a software model: devices with a 332-byte
// description record, surfaces of chip memory in an internal and an external budget (RGB
// 5:6:5 or planar I420) with aliases over the same memory, a 2D engine (block copies,
// stretches with a nearest or bilinear filter, transposing copies), the overlay record, and
// a decoder interface that reconstructs pictures from coefficient groups and motion vectors.
//
// Engine operations are queued: they complete at AhiDrawIdle or, when a script sets a delay,
// that many milliseconds of GetTickCount after they were queued. A surface locked while an
// operation that writes it is still queued reads as garbage where the operation writes until
// it completes; locked while an operation still reads it, the operation's result is lost
// (the CPU raced the engine) and the garbage stays.
//
// The display's surface is the screen's frame buffer when the screen is 5:6:5 of the mode's
// size (otherwise memory of the chip's own that nobody sees): the engine reaches it under the
// screen's lock, and a CPU lock of it hands out the frame pointer. The overlay is one of the
// screen's planes: the surface shown, its rectangles, colour key and key mask, and mirror
// flags as the last AhiDispOverlaySurf gave them, while AhiDispOverlayState has it on; I420
// through the standard converter.
//
// The model keeps a log of every call with its arguments, so that tests judge a caller by what
// it asked of the library. Without a script the device is the current profile's chip when the
// profile names one (imageon=), else the default below. Scripts fail an opening, allocations, or the decoder's opening;
// a flag reproduces the chip's colour shift of inter blocks with half-pel forward vectors.
// The decoder's 8x8 inverse transform is installed from above (host/ knows no decoder).
//
// The device handle points to a structure whose eighth pointer-sized word is the address of
// the display controller's registers, served through the register bus.
//
// Calls come from the player's processing thread and the user-interface thread; one lock keeps
// the model consistent. A surface's memory stays valid while it or an alias of it exists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Records of the library.
constexpr int AHI_DEVICE_RECORD_BYTES = 332;
constexpr int AHI_OVERLAY_RECORD_BYTES = 52;
constexpr int AHI_GROUP_BYTES = 12;
// Offsets in the device record: two texts of 80 bytes, then 32-bit words.
constexpr int AHI_RECORD_NAME = 0;
constexpr int AHI_RECORD_VERSION = 80;
constexpr int AHI_RECORD_TEXT_BYTES = 80;
constexpr int AHI_RECORD_REVISION = 160;
constexpr int AHI_RECORD_CHIP_ID = 164;
constexpr int AHI_RECORD_REVISION_ID = 168;
constexpr int AHI_RECORD_TOTAL = 172;
constexpr int AHI_RECORD_INTERNAL = 180;
constexpr int AHI_RECORD_EXTERNAL = 184;
constexpr int AHI_RECORD_CAPS = 188;  // four words

// Results.
constexpr int AHI_OK = 0;
constexpr int AHI_FAILED = 1;
constexpr int AHI_NO_MORE = 5;
// Memory kinds and plane ids.
constexpr uint32_t AHI_MEMORY_INTERNAL = 64;
constexpr uint32_t AHI_MEMORY_EXTERNAL = 32;
constexpr uint32_t AHI_PLANE_Y = 0x10000000;
constexpr uint32_t AHI_PLANE_U = 0x20000000;
constexpr uint32_t AHI_PLANE_V = 0x40000000;
// Surface format codes the model stores (others are refused).
constexpr uint32_t AHI_FORMAT_RGB565 = 5;
constexpr uint32_t AHI_FORMAT_I420 = 9;
// Stretch filters.
constexpr uint32_t AHI_FILTER_NEAREST = 1;
constexpr uint32_t AHI_FILTER_BILINEAR = 5;
// Register offsets in the display controller's block.
constexpr uint32_t AHI_REG_DEPTH = 0x414;
constexpr uint32_t AHI_REG_STATUS = 0x54C;
constexpr uint32_t AHI_STATUS_TOGGLE = 0x400;

struct AhiSize {
    uint32_t Width;
    uint32_t Height;
};
struct AhiRect {
    int32_t Left, Top, Right, Bottom;
};
struct AhiPoint {
    int32_t X, Y;
};
// AhiDispModeGet's record: rotation code 0-3, mirror bits 2 (x) and 1 (y).
struct AhiDisplayMode {
    uint32_t Width;
    uint32_t Height;
    uint32_t Format;
    uint32_t Reserved;
    uint32_t Rotation;
    uint32_t Mirror;
};
// AhiSurfInfo's and AhiSurfPlaneInfo's record.
struct AhiSurfaceInfo {
    uint32_t Width;
    uint32_t Height;
    uint32_t Format;
    uint32_t Pitch;
    uint32_t Bytes;
    uint32_t Kind;
};

// The library's exports (0 = success).
int AhiInit(uint32_t flags);
int AhiTerm();
int AhiDevEnum(uint32_t* id, uint8_t* record, uint32_t index);
int AhiDevOpen(uintptr_t* device, uint32_t id, const char* client, uint32_t flags);
int AhiDevClose(uintptr_t device);
int AhiDevClientVersion(uintptr_t device, const char* version);
int AhiDispModeGet(uintptr_t device, AhiDisplayMode* mode);
int AhiDispModeEnum(uintptr_t device, AhiDisplayMode* mode, uint32_t index);
int AhiDispSurfGet(uintptr_t device, uintptr_t* surface);
int AhiSurfGetLargestFreeBlockSize(uintptr_t device, uint32_t format, uint32_t* size,
                                   uint32_t* alignment, uint32_t kind);
int AhiSurfAlloc(uintptr_t device, uintptr_t* surface, const AhiSize* size, uint32_t format,
                 uint32_t kind);
int AhiSurfReuse(uintptr_t device, uintptr_t* surface, uintptr_t existing, const AhiSize* size,
                 uint32_t format, uint32_t flags);
int AhiSurfFree(uintptr_t device, uintptr_t surface);
int AhiSurfLock(uintptr_t device, uintptr_t surface, uint8_t** pointer, uint32_t plane);
int AhiSurfUnlock(uintptr_t device, uintptr_t surface, uint32_t plane);
int AhiSurfInfo(uintptr_t device, uintptr_t surface, AhiSurfaceInfo* info);
int AhiSurfPlaneInfo(uintptr_t device, uintptr_t surface, AhiSurfaceInfo* info, uint32_t plane);
int AhiDrawRopSet(uintptr_t device, uint32_t rop, uint32_t mask);
int AhiDrawSurfSrcSet(uintptr_t device, uintptr_t surface, uint32_t plane);
int AhiDrawSurfDstSet(uintptr_t device, uintptr_t surface, uint32_t plane);
int AhiDrawIdle(uintptr_t device, uint32_t flags);
int AhiDispWaitVBlank(uintptr_t device, uint32_t flags);
int AhiDrawBitBlt(uintptr_t device, const AhiRect* destination, const AhiRect* source);
int AhiDrawStretchBlt(uintptr_t device, const AhiRect* destination, const AhiRect* source,
                      uint32_t filter);
int AhiDrawRotateBlt(uintptr_t device, const AhiRect* destination, const AhiPoint* source,
                     uint32_t rotation, uint32_t a, uint32_t b);
int AhiDispOverlayCaps(uintptr_t device, uint32_t* caps);
int AhiDispOverlayState(uintptr_t device, uint32_t on, uint32_t flags);
int AhiDispOverlayPos(uintptr_t device, const AhiPoint* position, uint32_t flags);
int AhiDispOverlaySurf(uintptr_t device, uintptr_t surface, const uint8_t* record,
                       uint32_t flags);
int AhiIDCTOpen(uintptr_t device, uintptr_t* handle, uint32_t flags);
int AhiIDCTClose(uintptr_t handle);
int AhiIDCTPropGet(uintptr_t handle, uint32_t property, void* value, uint32_t size);
int AhiIDCTPropSet(uintptr_t handle, uint32_t property, const void* value, uint32_t size);
int AhiIDCTFrameStart(uintptr_t handle, uintptr_t destination, uintptr_t forward,
                      uintptr_t backward, uint32_t counter, uint32_t flags);
int AhiIDCTFrameEnd(uintptr_t handle, uint32_t counter);
int AhiIDCTMComp8x8(uintptr_t handle, const uint8_t* groups, uint32_t count,
                    const uint32_t* forward, const uint32_t* backward, uint32_t position,
                    uint32_t flag);
int AhiIDCTMComp(uintptr_t handle, const uint8_t* groups, uint32_t count,
                 const uint32_t* forward, const uint32_t* backward, uint32_t position,
                 uint32_t flag);
int AhiIDCT8x8(uintptr_t handle, const uint8_t* groups, uint32_t count, uint32_t position,
               uint32_t flag);

// One call: the export's name and its arguments in order (rectangles and points as their
// coordinates, texts and records not logged: see the accessors below).
struct AhiCall {
    std::string Name;
    std::vector<int64_t> Args;
};

// One device the library enumerates.
struct AhiDeviceConfig {
    std::string Name = "ATI Imageon 3200";
    std::string Version = "1.27";
    uint32_t ChipId = 0x57441002;
    uint32_t Revision = 1;
    uint32_t RevisionId = 0;
    uint32_t Internal = 192 * 1024;
    uint32_t External = 8 * 1024 * 1024;
    uint32_t Caps[4] = {0x1, 0x0, 0x0, 0x0};
    AhiDisplayMode Mode{240, 320, AHI_FORMAT_RGB565, 0, 0, 0};
};

struct AhiScript {
    std::vector<AhiDeviceConfig> Devices{AhiDeviceConfig{}};
    int OpenFault = 0;          // 1: AhiDevOpen answers 1; 2: it faults (reads address 0)
    int AllocFailAfter = -1;    // allocations fail once so many surfaces exist
    bool ZeroSurface = false;   // AhiSurfAlloc answers 0 with a null surface
    bool IdctZeroHandle = false;  // AhiIDCTOpen answers 0 with a null handle
    int EngineDelayMs = -1;     // >= 0: engine operations complete after so many ms
    bool RegisterToggles = true;  // bit 0x400 of the status register toggles per read
    bool ColourShift = false;   // the chip's shift of inter blocks with half-pel vectors
    bool IdleIgnored = false;   // AhiDrawIdle returns at once (a caller without its waits)
    // AhiSurfInfo and AhiSurfPlaneInfo answer records of another size than the surface's:
    // 1 twice its width, height and pitch (more rows than its memory holds), 2 a pitch of
    // half its width.
    int InfoFault = 0;
};
// A device open stays open (as the new script's device of its index, when there is one).
void AhiModelScript(const AhiScript& script);

// The decoder's 8x8 inverse transform: coefficients in raster order (the array holds 128
// values), result plus prediction (rows of 8 bytes, null: none) clipped into dst.
using AhiTransformFn = void (*)(int16_t* block, uint8_t* dst, int stride,
                                const uint8_t* prediction);
void AhiModelSetTransform(AhiTransformFn transform);

struct AhiModelState {
    int Initialised;            // AhiInit calls not yet ended by AhiTerm
    int DevicesOpen;
    int SurfacesHeld;           // handles, aliases included
    uint32_t InternalUsed;
    uint32_t ExternalUsed;
    int OverlayOn;
    uintptr_t OverlaySurface;
    uint8_t OverlayRecord[AHI_OVERLAY_RECORD_BYTES];
    int PendingOperations;
    int IdctOpen;
    uint32_t Properties[4];     // decoder properties 0-3
    uint32_t DepthRegister;     // last value written at 0x414
    int GroupErrors;            // groups that ran past the block's end
    int PlaneId;                // the overlay's plane of the screen, 0 none
    std::string ClientVersion;
};
AhiModelState AhiModelGetState();
std::vector<AhiCall> AhiModelCalls();
void AhiModelClearCalls();
// The coefficient groups of every decoder block call since the log was cleared, in order:
// the raw bytes of the groups counted, one entry per call.
std::vector<std::vector<uint8_t>> AhiModelGroupLists();
// The vector words of every AhiIDCTMComp8x8 call (forward, backward; -1 for none).
std::vector<std::pair<int64_t, int64_t>> AhiModelVectorWords();

// A planar picture of a surface: Y then U then V rows, each plane packed without padding.
struct AhiPicture {
    int Width = 0;
    int Height = 0;
    uint32_t Format = 0;
    std::vector<uint8_t> Data;
};
bool AhiModelReadSurface(uintptr_t surface, AhiPicture* picture);
// Copies of the destinations of AhiIDCTFrameEnd, and of the surfaces AhiDispOverlaySurf
// shows (with their handles), are kept while capturing.
void AhiModelCaptureDecoded(bool capture);
std::vector<AhiPicture> AhiModelTakeDecoded();
struct AhiShownPicture {
    uintptr_t Surface;
    AhiPicture Picture;
};
std::vector<AhiShownPicture> AhiModelTakeShown();

// Back to no devices open, no surfaces, an empty log and the default script.
void AhiModelReset();

}  // namespace host
