// CODC: the base of every filter that turns packets of one format into packets of another
// (audio decoders, the non-IDCT video decoders, wrappers and the equalizer).
//
// The base owns both pins, their formats and functions; it runs the loop that pulls each
// output packet out of the subclass and hands it downstream, keeps a packet the next node
// refused until it is taken, applies the deepest drop level and reacts to format changes. A
// subclass supplies three object functions, set by its META_DEFAULT entries (NM_DEFAULT_FN)
// in this order: UpdateInput, Flush (may stay null) and Process. The base has no lock: it runs
// on the thread that calls its pins.
#pragma once

#include "engine/flow.h"

inline constexpr FourCC CLASS_CODC = FCC("CODC");

// Parameter ids. The resend and the flush are asked of other nodes of the graph too: the
// reader asks the first node that says FLOW_BUFFERED to resend (an IDCT node may be that
// node), the player and the metadata reader flush every node of their graph (the outputs and
// the IDCT node among them).
enum : int {
    CODEC_INPUT = 0x100,    // "Input": the upstream output pin feeding the codec
    CODEC_OUTPUT = 0x101,   // "Output": the downstream input pin
    CODEC_META = 0x102,     // "Meta": tag callback for codecs that find tags in the stream
    CODEC_RESEND = 0x16,    // action of codecs that can deliver their last picture again
    CODEC_FLUSH = 0x17,     // action: forget buffered input and decoder state
    CODEC_OWNER = 0x18,     // the graph owner's pin, kept for subclasses; not listed
};

// A Process answer: the output is ready and goes downstream with drop level 0 whatever the
// sender's drop level.
inline constexpr int CODEC_DELIVER_UNDROPPED = 512;

struct CodecNode;
// Sets up for the current input format, or frees everything when it is type none; fills the
// output format. 0 or an error.
using CodecUpdateInputFn = int (*)(CodecNode* codec);
using CodecFlushFn = void (*)(CodecNode* codec);
// With a packet: consumes it; 0 when the output packet is filled, ERR_NEEDMOREDATA when it
// gave none, CODEC_DELIVER_UNDROPPED, or an error. With packet and state null: fills the next
// output packet from what is buffered (0), or answers non-zero when nothing is left. A null
// packet with a state is the end of data.
using CodecProcessFn = int (*)(CodecNode* codec, const Packet* packet, const FlowState* state);

struct CodecNode {
    Node Base;
    CodecUpdateInputFn UpdateInput;
    CodecFlushFn Flush;
    CodecProcessFn Process;
    Pin In;
    PinProcessFn InProcess;   // CodecProcessInput while a format is accepted
    PacketFormat InFormat;
    Pin Out;
    PinProcessFn OutProcess;  // the downstream function
    PacketFormat OutFormat;   // filled by UpdateInput
    Packet Output;            // filled by Process; its RefTime is the frame time
    int Pending;              // the output packet was refused and is offered again first
    int SkipsItself;          // the subclass handles drop level 2 itself
    MetadataRecord Meta;
    Pin Owner;
};

inline CodecNode* AsCodec(Node* node) { return reinterpret_cast<CodecNode*>(node); }

// The input pin's function while a format is accepted.
int CodecProcessInput(Node* node, const Packet* packet, const FlowState* state);

// Offers downstream the packet it refused before, and what the codec still has buffered
// behind it: 0 once the codec holds no output, ERR_BUFFERFULL while downstream refuses.
int CodecOfferPending(Node* node);

// CODC.
extern const NodeMeta CodecClassTable[];
