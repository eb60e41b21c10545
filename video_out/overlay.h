// OVLA: the abstract base of every screen driver. It owns what does not depend on the display
// hardware: the input pin and the rule that decides when a frame is shown, the output
// geometry (viewport, aspect, zoom and fit modes, mirrors and turns, the turn asked of the
// decoder), visibility, black borders, the software blitter into the screen's format, and the
// suspend and resume of the output together with its IDCT node's pictures.
//
// A driver derives from OVLA, fills the driver operations in its create function (or with
// NM_DEFAULT_FN entries of its own table) and fills OutFormat's VideoFormat in Init. The class
// writes the defaults BlitFrame = OverlayBlitLocked and Update = OverlayUpdateGeometry; the
// other operations start null and are skipped while null. Frames arrive on the processing
// thread, parameters from the user-interface thread through the player; nothing here locks.
#pragma once

#include <cstdint>

#include "engine/codec.h"
#include "engine/flow.h"
#include "engine/format_manager.h"
#include "engine/idct.h"
#include "engine/video_output.h"
#include "host/os/library.h"
#include "runtime/fraction.h"
#include "runtime/packet_format.h"
#include "runtime/pixel_format.h"
#include "runtime/tick.h"
#include "video_out/blitter.h"

inline constexpr FourCC CLASS_OVLA = FCC("OVLA");

// Ids the output answers besides the VOUT and OUTP parameters: the graph's CODEC_FLUSH (the
// next frame is drawn in full) and GRAPH_BACKGROUND (non-zero suspends, zero resumes;
// SuspendCapable drivers only), and these.
enum : int {
    OVERLAY_SETTINGS = NODE_SETTINGS_CHANGED,
    OVERLAY_IN_FORMAT = OUTP_IN | PIN_FORMAT,
    OVERLAY_OUT_FORMAT = OUTP_OUT | PIN_FORMAT,
    OVERLAY_IN_PROCESS = OUTP_IN | PIN_PROCESS,
};

// The pixel aspect 1:1, and the smallest horizontal scale (2/3, 16.16) at which skipping
// unchanged pixels (BLITFX_SECOND_SOURCE) still pays.
inline constexpr int OVERLAY_ASPECT_ONE = 0x10000;
inline constexpr int OVERLAY_SECOND_SOURCE_MIN_SCALE = 43690;

// Fit modes: a horizontal FX scale of 0 or less. Below OVERLAY_FIT_FILL the negated scale is
// a 16.16 factor applied to the fitting size.
enum : int {
    OVERLAY_FIT = 0,
    OVERLAY_FIT_WIDTH = -1,
    OVERLAY_FIT_HEIGHT = -2,
    OVERLAY_FIT_STRETCH = -3,
    OVERLAY_FIT_FILL = -4,
};

// The colour key of an output without one.
inline constexpr Rgba OVERLAY_NO_COLKEY = 0xFFFFFFFFu;

struct OverlayNode;

// The driver operations; 0 or a negative ERR_* code. Init may answer ERR_DEVICEERROR when the
// device cannot be opened.
using OverlayFn = int (*)(OverlayNode* overlay);
// Draws one decoded frame: Data[0..3] of the packet are its planes; second holds the earlier
// frame's planes, null when a full redraw is due (then redraw is 1).
using OverlayBlitFn = int (*)(OverlayNode* overlay, const Packet* frame, const PlaneSet* second,
                              int redraw);
// Gives direct access to the destination surface: forFrame 1 for a frame blit, 0 for a border
// or colour-key fill (redraw counts only with forFrame 1). 0 when locked.
using OverlayLockFn = int (*)(OverlayNode* overlay, PlaneSet* planes, int forFrame, int redraw);

struct OverlayNode {
    Node Base;
    OverlayFn Init;           // open the device for InFormat; fill OutFormat.Video
    OverlayFn Done;           // release what Init took
    OverlayBlitFn BlitFrame;  // default OverlayBlitLocked
    OverlayFn Update;         // default OverlayUpdateGeometry
    OverlayFn Show;           // apply a change of Shown (already stored)
    OverlayFn Reset;          // re-open the device after a display change
    OverlayLockFn Lock;
    OverlayFn Unlock;         // ends the access Lock began (presents where needed)
    Node* Idct;               // the driver's hardware IDCT node, or null
    uint32_t FxForceOn;       // BlitFx flags the driver forces on
    uint32_t FxForceOff;      // and off
    int Caps;                 // the compiled program's Caps, -1 before the first
    PacketFormat OutFormat;   // the destination surface
    int SuspendCapable;       // only then is GRAPH_BACKGROUND answered
    int Primary;
    int Overlay;              // shown in a hardware overlay plane
    int BadSize;              // the input had no width or height (replaced by 2 x 2)
    int Initialised;          // Init succeeded and the blitter exists
    int Suspended;
    int GeometryDirty;        // the next output-rectangle computation updates in any case
    int FullScr;
    int RedrawPending;        // the next frame is drawn in full
    int Visible;
    int Clip;
    int SelfClipping;         // the driver clips against overlapping windows itself
    int AutoPreRotate;
    int Shown;                // the result of the visibility rule
    int Play;
    int Restoring;            // a suspend or resume is under way
    Tick LastRefTime;         // of the frame last accepted, -1 forces the next one
    Tick LastClockTime;
    int Total;
    int Dropped;
    Rgba ColKey;              // OVERLAY_NO_COLKEY: none
    Blitter* Blit;
    Rect Viewport;            // screen (logical) coordinates
    Rect SrcRect;             // the frame's stored (physical) coordinates
    Rect OutRect;             // screen coordinates
    Rect DstRect;             // the surface's physical coordinates
    BlitFx EffectiveFx;       // what the blitter is given
    BlitFx Fx;                // what the player set
    Fraction Aspect;          // 0/1 automatic; negative numerator: a display aspect
    uint32_t WantDirection;   // the direction the output wants its frames in
    uint32_t RequestDirection;
    int RequestGuard;         // the request to the decoder is being sent
    host::HMODULE Module;     // a driver library loaded by name, unloaded on delete
    Pin InPin;
    PacketFormat InFormat;
    IdctState SavedState;     // the IDCT node's pictures while suspended
};

inline OverlayNode* AsOverlay(Node* node) { return reinterpret_cast<OverlayNode*>(node); }

extern const NodeMeta OverlayClassTable[];

int OverlayCreate(Node* node);
void OverlayDestroy(Node* node);
int OverlayGet(Node* node, int id, void* out, size_t size);
int OverlaySet(Node* node, int id, const void* value, size_t size);

// The input pin's function: the timing rule, the counters and the blit.
int OverlayProcess(Node* node, const Packet* packet, const FlowState* state);
// The default BlitFrame: Lock, BlitterRun, Unlock; the lock's result.
int OverlayBlitLocked(OverlayNode* overlay, const Packet* frame, const PlaneSet* second,
                      int redraw);
// The default Update: rectangles and blit program, invalidation, borders.
int OverlayUpdateGeometry(OverlayNode* overlay);

// 1 when both are video formats that differ at most in their pitch.
int OverlayFormatCompatible(const PacketFormat* a, const PacketFormat* b);
void OverlayCalcDirection(OverlayNode* overlay);
// Scales and effects from the settings; the update runs when they changed, when forced or
// when GeometryDirty is set. Update's result, else 0.
int OverlayCalcOutRect(OverlayNode* overlay, int force);
// Tells the screen what a blit or fill wrote into the locked surface (its physical rectangle
// r): where the surface is the frame buffer, written through a handed-out pointer, the
// presenter shows just that area.
void OverlayTellWritten(const OverlayNode* overlay, const PlaneSet& planes, const Rect& r);
// Paints what the viewport leaves around DstRect black (RGB surfaces with Lock only).
void OverlayClearBorders(OverlayNode* overlay);
void OverlayFillColorKey(OverlayNode* overlay);
void OverlaySetVisible(OverlayNode* overlay, int quiet);
// Asks the decoder for frames in RequestDirection when that differs from the input's.
void OverlayRequestDirection(OverlayNode* overlay);
// Tears the output down and builds it anew for InFormat. 0; ERR_INVALIDDATA for a format
// that is not uncompressed video; ERR_OUTOFMEMORY without a blitter; Init's error (reported
// to the user when ERR_DEVICEERROR).
int OverlayReinit(OverlayNode* overlay);
// Suspend (Suspended non-zero) or resume, moving the IDCT node's pictures aside and back.
int OverlayReinitKeepBuffers(OverlayNode* overlay);
// The format a hardware IDCT node of the output is given, as the overlay's input format: a
// VideoFormat (told by its size) is wrapped in a video PacketFormat, and the input format is
// cleared first so that the change always re-initialises the output; a refused format leaves
// none. Null clears it. The set's result.
int OverlaySetIdctFormat(OverlayNode* overlay, const void* value, size_t size);
