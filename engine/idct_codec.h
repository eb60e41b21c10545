// CCID: the base of the block-based video decoders (MPEG-4, MPEG-1, motion JPEG) that drive an
// IDCT node instead of producing pictures themselves.
//
// The base owns the input pin and format, the IDCT node and its configuration (size, buffers,
// mode), the moving of pictures when the node is replaced, and the input function: the frame
// and send times, the late flag, the pending picture and, for byte streams, the assembly of
// whole frames. A decoder supplies eight hooks, set by its META_DEFAULT entries
// (NM_DEFAULT_FN) in this order; all but DecodeFrame may stay null. It calls IdctCodecSetSize
// when it learns the picture size and sets PendingSend when a picture waits for IdctSend.
// Runs on the processing thread (packets) and under the player's locks (connections, modes).
//
// The base decodes, at the end of data, the last frame of a byte stream and every picture its
// decoder still holds back (the EndOfData hook) before it passes the end on. A waiting picture
// goes out with the time its decoder chose for it (SendTime) when there is one, also on inputs
// that ask for the second time. In a byte stream a packet's time belongs to the first frame
// beginning in that packet, as a program stream's timestamps do; frames beginning in untimed
// packets follow by the frame duration. While its owner replaces an IDCT node that refused a mode,
// the codec decodes and shows nothing (the owner plays the stream again from where it seeks once
// the new node is there). When its decoder learns the picture size only from a picture (a JPEG
// file, a cover picture), after the graph was built, it asks its owner to connect the IDCT node's
// output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/codec.h"
#include "engine/flow.h"
#include "engine/idct.h"
#include "runtime/byte_buffer.h"
#include "runtime/packet_format.h"

inline constexpr FourCC CLASS_CCID = FCC("CCID");

// Parameter ids.
enum : int {
    IDCT_CODEC_INPUT = CODEC_INPUT,   // "Input": pin; its format and the function IdctCodecProcess
    IDCT_CODEC_IDCT = 0x101,          // "IDCT": the IDCT node driven
    IDCT_CODEC_FLUSH = CODEC_FLUSH,   // action
    IDCT_CODEC_OWNER = CODEC_OWNER,   // the graph owner's reconnect parameter, not listed
};

// Input format bits carried into the decoded format.
inline constexpr uint32_t IDCT_CODEC_CARRIED_FLAGS = PF_NOROTATE | PF_SECONDINPUT | PF_COVER;

// A byte stream assembly without a whole frame is given up beyond this size.
inline constexpr size_t IDCT_CODEC_ASSEMBLY_LIMIT = size_t(16) << 20;
inline constexpr size_t IDCT_CODEC_ASSEMBLY_GROWTH = 32768;
// Byte streams: packet times kept until the frame they belong to is taken.
inline constexpr int IDCT_CODEC_PACKET_TIMES = 8;

struct IdctCodecNode;
// Sets up for the current input format (type none: frees everything). 0 or an error.
using IdctCodecUpdateInputFn = int (*)(IdctCodecNode* codec);
// BufCount now holds what the IDCT node granted.
using IdctCodecBuffersGrantedFn = void (*)(IdctCodecNode* codec);
// The size in Format changed. 0 or an error.
using IdctCodecSizeChangedFn = int (*)(IdctCodecNode* codec);
using IdctCodecFlushFn = void (*)(IdctCodecNode* codec);
// The assembled bytes were thrown away: forget any scanning state.
using IdctCodecDiscardFn = void (*)(IdctCodecNode* codec);
// Decodes one frame (a whole packet, or an assembled frame of a byte stream). 0 or an error.
using IdctCodecDecodeFrameFn = int (*)(IdctCodecNode* codec, const uint8_t* data, int length,
                                       Tick time);
// Byte streams: 1 when a whole frame lies between Assembly.Read and the offset it stores in
// FrameEnd, else 0 (it may keep FrameEnd as where to search on).
using IdctCodecFindFrameFn = int (*)(IdctCodecNode* codec);
// End of data: 1 when it set PendingSend for a picture the decoder still held back (it is
// called again once that picture was sent), 0 when nothing is left to show.
using IdctCodecEndOfDataFn = int (*)(IdctCodecNode* codec);

struct IdctCodecNode {
    Node Base;
    IdctCodecUpdateInputFn UpdateInput;
    IdctCodecBuffersGrantedFn BuffersGranted;
    IdctCodecSizeChangedFn SizeChanged;
    IdctCodecFlushFn Flush;
    IdctCodecDiscardFn Discard;
    IdctCodecDecodeFrameFn DecodeFrame;
    IdctCodecFindFrameFn FindFrame;
    IdctCodecEndOfDataFn EndOfData;
    int MinBuffers;          // frame buffers the decoder needs
    int PreferredBuffers;    // and would like
    Tick DropTol;            // ADVP "DropTol", kept current
    Node* Idct;
    VideoFormat Format;      // the format set on the IDCT node
    int BufWidth;
    int BufHeight;
    int BufCount;            // buffers granted
    int Mode;
    Pin In;
    PacketFormat InFormat;
    int PendingSend;         // -1, or set by DecodeFrame when a picture waits for IdctSend
    Tick SendTime;           // set with PendingSend by decoders that reorder: the time of the
                             // picture shown, sent also when the input has PF_SECONDTIME;
                             // TIME_UNKNOWN: FrameTime (or SecondTime)
    FlowState SendState;     // {late flag, current time} handed to IdctSend
    Tick FrameTime;          // of the frame being assembled or decoded
    Tick SecondTime;         // sent instead when the input has PF_SECONDTIME
    int TimeFromPacket;      // FrameTime came from a packet: whole packets, or a byte stream's
                             // frame that began in a timed packet
    int AfterFlush;
    int IdctAwaited;         // the owner is replacing a node that refused a mode: nothing is
                             // decoded or shown until another node (or a flush) comes
    Pin Owner;
    Tick FrameDuration;      // byte streams: added to FrameTime after each frame
    ByteBuffer Assembly;     // byte streams: the bytes gathered
    size_t FrameEnd;         // offset from Assembly.Begin
    // Byte streams: the times of timed packets not yet given to a frame, with the offset from
    // Assembly.Begin where each packet's bytes begin, oldest first. A packet's time belongs to
    // the first frame that begins in it (or, where none does, after it), as a program stream's
    // timestamps belong to the first picture beginning in their packet.
    Tick PacketTimes[IDCT_CODEC_PACKET_TIMES];
    size_t PacketStarts[IDCT_CODEC_PACKET_TIMES];
    int PacketTimeCount;
};

inline IdctCodecNode* AsIdctCodec(Node* node) { return reinterpret_cast<IdctCodecNode*>(node); }

// The input pin's function.
int IdctCodecProcess(Node* node, const Packet* packet, const FlowState* state);
// Forgets every picture, the frame times and the assembled bytes. 0.
int IdctCodecFlush(IdctCodecNode* codec);
// After a new input format: flush, refusal of a format of another class, the decoder's
// UpdateInput; 0 or an error (the input format is then cleared).
int IdctCodecUpdateInput(IdctCodecNode* codec);
// The decoder learnt the picture size. Unchanged values: 0 and nothing happens; otherwise the
// values are stored (width and height also into the input format when updateInputSize is set),
// SizeChanged runs and the IDCT node is set up anew. 0 or an error.
int IdctCodecSetSize(IdctCodecNode* codec, uint32_t pixelFlags, int width, int height,
                     int bufWidth, int bufHeight, int aspect, int updateInputSize);
// Configures the IDCT node for Format and asks for the buffers. 0 or an error.
int IdctCodecSetupIdct(IdctCodecNode* codec);
// Reads the buffers granted: ERR_OUTOFMEMORY (and the node's format cleared) when fewer than
// MinBuffers came for a non-empty buffer size, else 0.
int IdctCodecCheckBuffers(IdctCodecNode* codec);
int IdctCodecSetBufCount(IdctCodecNode* codec, int count);
// Sets or clears mode bits. 0 when the node serves them (or there is none); otherwise the
// owner is asked to give the codec another IDCT node: ERR_INCOMPATIBLEPLUGIN when it did
// (until the node comes the codec decodes and shows nothing: the owner feeds the stream again
// after the switch), ERR_NOTSUPPORTED when it could not (or there is no owner).
int IdctCodecSetMode(IdctCodecNode* codec, int bits, int on);
// Drives another IDCT node (null: none), moving the pictures over. 0 or an error.
int IdctCodecSwitchIdct(IdctCodecNode* codec, Node* idct);

// IDCT and CCID.
extern const NodeMeta IdctClassTable[];
