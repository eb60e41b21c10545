// IDCT: the abstract node that owns the frame buffers of a block-based video decoder and runs
// its inverse transforms and motion compensation, in software or in display hardware.
//
// Implementations answer the parameters below themselves and fill the sixteen operations with
// META_DEFAULT entries (NM_DEFAULT_FN) in slot order; the base fills SetGmc, MCompGmc and
// InterGmc. Decoders call the operations on the processing thread; every access to a frame
// buffer is bracketed by Lock/Unlock because a display path may read the same buffers.
//
// The saved state moves an IDCT node's pictures to another node (a video output that replaces
// its IDCT node): IdctSaveState copies them out and frees the node's buffers, IdctRestoreState
// copies them into a node and frees the copies.
#pragma once

#include <cstdint>

#include "engine/flow.h"
#include "engine/frame_services.h"
#include "runtime/pixel_format.h"
#include "runtime/tick.h"

inline constexpr FourCC CLASS_IDCT = FCC("IDCT");

// Parameter ids.
enum : int {
    IDCT_ROUNDING = 0x50,    // "Rounding": rounding control of motion compensation
    IDCT_FORMAT = 0x51,      // "Format" (VideoFormat): a write (re)allocates the buffers,
                             // a write without a value frees them
    IDCT_OUTPUT = 0x52,      // "Output": the pin IdctSend delivers to
    IDCT_BUFCOUNT = 0x53,    // "BufCount": buffers asked for; a read gives those granted
    IDCT_SHOW = 0x56,        // the buffer to show
    IDCT_BUFWIDTH = 0x57,    // "BufWidth": may exceed the picture (edges, alignment)
    IDCT_BUFHEIGHT = 0x58,   // "BufHeight"
    IDCT_STATE = 0x59,       // IdctState: a read saves the node's state, a write restores it
    IDCT_SHIFT = 0x5a,       // "Shift": buffer scale, 0 full, 1 half, 2 quarter size
    IDCT_MODE = 0x5b,        // "Mode": decoding mode bits; a node refuses bits it cannot serve
    IDCT_BUFFERTIME = 0x1000,  // + i: time of the picture in buffer i, TIME_UNKNOWN for none
};

// A motion vector in half-pixel units.
struct IdctVector {
    int16_t X;
    int16_t Y;
};

// The blocks of a 4:2:0 macroblock: four luma blocks, then U and V.
inline constexpr int IDCT_MACROBLOCK_BLOCKS = 6;

// The buffers one frame uses: where it is decoded and its references (-1 for none); the
// buffer the decoder will show once this frame is decoded (IDCT_SHOW, -1 none), and whether
// the frame is late (it may never be shown).
struct IdctFrame {
    Tick Time;
    int Current;
    int Backward;
    int Forward;
    int Show = -1;
    int Late = 0;
};

// Global motion (sprite warping) of a picture, as the decoder derives it from the sprite
// trajectory: a reference position (16.16 pixels of the plane) for every pixel (x, y) of
// a plane is offset + (A x + B y, C x + D y).
struct IdctGmc {
    int32_t Points;    // warping points in use: 1 (translation), 2 or 3
    int32_t Accuracy;  // warping accuracy code + 1: 1/2 to 1/16 pixel
    int32_t LumaX;
    int32_t LumaY;
    int32_t ChromaX;
    int32_t ChromaY;
    int32_t A;         // identity: 0x10000, 0, 0, 0x10000
    int32_t B;
    int32_t C;
    int32_t D;
};

struct IdctNode;
// IdctSend: 0, ERR_BUFFERFULL (not yet) or ERR_NEEDMOREDATA (no picture ready).
using IdctSendFn = int (*)(IdctNode* idct, Tick time, const FlowState* state, uint32_t flags);
using IdctNullFn = int (*)(IdctNode* idct, const FlowState* state, int flag);
using IdctDropFn = void (*)(IdctNode* idct);
using IdctLockFn = int (*)(IdctNode* idct, int index, PlaneSet* planes, int* brightness,
                           VideoFormat* format);
using IdctUnlockFn = void (*)(IdctNode* idct, int index);
using IdctFrameStartFn = int (*)(IdctNode* idct, const IdctFrame* frame);
using IdctFrameEndFn = void (*)(IdctNode* idct);
using IdctSetGmcFn = void (*)(IdctNode* idct, const IdctGmc* gmc);
using IdctProcessFn = void (*)(IdctNode* idct, int x, int y);
using IdctCopyFn = void (*)(IdctNode* idct, int x, int y, int flag);
using IdctMComp16x16Fn = void (*)(IdctNode* idct, const IdctVector* forward,
                                  const IdctVector* backward);
// One vector per block of the macroblock (IDCT_MACROBLOCK_BLOCKS), backward may be null.
using IdctMComp8x8Fn = void (*)(IdctNode* idct, const IdctVector* forward,
                                const IdctVector* backward);
using IdctIntra8x8Fn = void (*)(IdctNode* idct, int16_t* block, int length, const uint8_t* scan);
// A null block: no residual.
using IdctInter8x8Fn = void (*)(IdctNode* idct, int16_t* block, int length);
using IdctMCompGmcFn = void (*)(IdctNode* idct);

struct IdctNode {
    Node Base;
    IdctSendFn Send;          // hands the picture chosen for display to the Output pin
    IdctNullFn Null;          // an empty delivery downstream (end of data, a picture not shown)
    IdctDropFn Drop;          // every buffer holds no picture
    IdctLockFn Lock;
    IdctUnlockFn Unlock;
    IdctFrameStartFn FrameStart;
    IdctFrameEndFn FrameEnd;
    IdctSetGmcFn SetGmc;      // base: nothing
    IdctProcessFn Process;    // selects the macroblock (16-pixel units) of the block calls
    IdctCopyFn Copy;          // a skipped macroblock: copied from the reference
    IdctMComp16x16Fn MComp16x16;
    IdctMComp8x8Fn MComp8x8;
    IdctIntra8x8Fn Intra8x8;
    IdctInter8x8Fn Inter8x8;
    IdctMCompGmcFn MCompGmc;  // base: MComp16x16 with a zero vector
    IdctInter8x8Fn InterGmc;  // base: Inter8x8
};

inline IdctNode* AsIdct(Node* node) { return reinterpret_cast<IdctNode*>(node); }

// The buffers an IdctState holds; a node with more keeps only its first ones.
inline constexpr int IDCT_STATE_BUFFERS = 6;

struct IdctSavedBuffer {
    Tick Time;
    PlaneSet Copy;         // the picture, null planes when it was not copied
    int Brightness;        // what IdctLock answered with it
    VideoFormat Format;    // of the copy
};

struct IdctState {
    VideoFormat Format;
    int BufWidth;
    int BufHeight;
    int BufCount;
    int Shown;
    int Shift;
    int Mode;
    IdctSavedBuffer Buffers[IDCT_STATE_BUFFERS];
};

// Saves the node's values and a copy of each buffer, then frees the node's buffers. 0, or
// ERR_INVALIDDATA when a value cannot be read, the node has no format or no frame services
// are installed (nothing saved).
int IdctSaveState(Node* idct, IdctState* state);
// With a node and a saved format: writes the values back and copies each picture into the
// node's buffers. Always frees the copies and zeroes the record. 0.
int IdctRestoreState(Node* idct, IdctState* state);
// The hardware IDCT class of a video output class (its FourCC with "I" as fourth character)
// when it is registered and derives from IDCT, else 0.
FourCC IdctFindForOutput(Context* ctx, FourCC videoOutput);

// Base defaults of the operations, for implementations that build on them.
void IdctSetGmcNone(IdctNode* idct, const IdctGmc* gmc);
void IdctMCompGmcZero(IdctNode* idct);
void IdctInterGmcPlain(IdctNode* idct, int16_t* block, int length);

// A write of the format or of no format.
int IdctSetFormat(Node* idct, const VideoFormat* format);
