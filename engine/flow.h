// FLOW, the base of every node that carries media, and OUTP, the base of the outputs: the
// packet handed from pin to pin, the state that goes with each delivery, connecting and
// disconnecting pins, and the classes that take a format.
//
// A pin P of a node owns two companions: P | PIN_FORMAT, its PacketFormat (an input's is
// written by whoever connects it, an output's is read-only and filled by the node), and
// P | PIN_PROCESS, a PinProcessFn (an input's accepts packets; an output's is the downstream
// function the node delivers to). Connecting runs on the graph-building thread, delivering on
// the processing thread; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/node.h"
#include "runtime/array.h"
#include "runtime/packet_format.h"
#include "runtime/tick.h"

inline constexpr FourCC CLASS_FLOW = FCC("FLOW");
inline constexpr FourCC CLASS_OUTP = FCC("OUTP");

// A pin's first companion is its format where other parameters have their choice list.
inline constexpr int PIN_FORMAT = PARAM_CHOICES;
inline constexpr int PIN_PROCESS = PARAM_PROCESS;

// Parameter ids.
enum : int {
    FLOW_BUFFERED = 0x15,   // "Buffered": the node can deliver its last output again
    OUTP_IN = 0x20,         // "In": the feeding pin
    OUTP_OUT = 0x21,        // "Out": the output's own side, read-only
    OUTP_TOTAL = 0x22,      // "Total": items played
    OUTP_DROPPED = 0x23,    // "Dropped": items dropped
    OUTP_KEEPALIVE = 0x24,  // "KeepAlive": the device stays open
};

// One unit of media data.
struct Packet {
    uint8_t* Data[4];       // the data, or a picture's plane pointers
    uint8_t* LastData[4];   // pictures: the planes of the picture delivered before, else null
    int32_t Length;         // bytes at Data[0]
    Tick RefTime;           // presentation time, TIME_UNKNOWN when absent
    int32_t Key;            // 1: key frame or sync point
};

inline constexpr Tick TIME_UNKNOWN = -1;

// What the sender tells with each delivery.
struct FlowState {
    int32_t DropLevel;   // FLOW_DROP_*
    Tick CurrTime;       // the sender's clock time, or one of FLOW_TIME_*
    int32_t SkipHint;    // FLOW_HINT_* with the drop level, 0 after a flush
};

enum : int32_t {
    FLOW_DROP_NONE = 0,
    FLOW_DROP_LATE = 1,      // the receiver may skip work (decode without showing)
    FLOW_DROP_TOKEY = 2,     // skip to the next key frame
    FLOW_HINT_LATE = 1,
    FLOW_HINT_TOKEY = 8,
    FLOW_HINT_WAIT = 0x10,   // with a null packet: the stream's next packet is early and waits
};

enum : Tick {
    FLOW_TIME_NONE = -1,
    FLOW_TIME_REDELIVERY = -2,
    FLOW_TIME_FLUSH = -4,
};

// How far ahead of the clock a receiver takes packets (about 40 ms); later ones wait.
inline constexpr Tick FLOW_PACE_TICKS = 655;

// An input pin's function. 0 consumed; ERR_BUFFERFULL not now (the sender offers the same
// packet again later); other negatives are errors. A null packet is the end of data, or with
// a drop level that nothing comes this time, or with FLOW_HINT_WAIT that the next packet
// waits: nothing ends, and what a receiver holds for downstream is offered.
using PinProcessFn = int (*)(Node* receiver, const Packet* packet, const FlowState* state);

// Connects the output pin to the input pin: both name each other, the output's format is
// written to the input and the input's function to the output. Without an output node only
// the input's pin and format are cleared. 0, or the first write error; a refused format
// leaves the input without one, the functions are still exchanged and its error returned.
int PinConnect(Node* out, int outId, Node* in, int inId);
// Clears the input's pin and format, then the output's pin. 0 or the error of the output.
int PinDisconnect(Node* out, int outId, Node* in, int inId);
// 1 when the clock time is known and the packet lies more than FLOW_PACE_TICKS after it.
int PacketTooEarly(const Packet* packet, const FlowState* state);
// The function of a pin connected to nothing: drops packets, but keeps pace with the clock
// (ERR_BUFFERFULL for a packet too early), so a sender does not race through the file.
int PinDiscardPacket(Node* receiver, const Packet* packet, const FlowState* state);

// 1 when the node's class lists the format's content type.
int PacketFormatMatchClass(Node* node, const PacketFormat* format);
// The live FLOW classes that take the format, highest priority first; an empty (freed) array
// for a format without content type.
void PacketFormatFindClasses(Context* ctx, Array* out, const PacketFormat* format);

// FLOW and OUTP.
extern const NodeMeta FlowClassTable[];
