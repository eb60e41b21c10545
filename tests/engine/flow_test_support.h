// Test nodes around a node with pins: a source ("TSRC") whose output pin feeds it, and a sink
// ("TCAP") on its output that records every delivery and answers from a script, so that a
// test can refuse packets. CodecDriver builds source -> codec -> sink for any codec class;
// codec tests send packets through it and read what came out.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "engine/codec.h"
#include "engine/flow.h"

inline constexpr FourCC CLASS_TSRC = FCC("TSRC");
inline constexpr FourCC CLASS_TCAP = FCC("TCAP");

// The source's output pin.
inline constexpr int TSRC_OUTPUT = 0x101;

// One call of the sink's input function.
struct Delivery {
    bool HasPacket;
    std::vector<uint8_t> Data;   // Length bytes at Data[0]
    std::vector<uint8_t> Plane1; // Length bytes at Data[1] when set (planar audio)
    Tick RefTime;
    int32_t Key;
    FlowState State;
    int Answer;                  // what the sink answered
    PacketFormat Format;         // the sink's input format when the call came
};

struct CaptureLog {
    std::vector<Delivery> Calls;   // every call, refused ones included
    std::deque<int> Answers;       // the answers of the next calls; 0 once used up
    int RefuseFormats = 0;         // format writes answer ERR_INVALIDDATA
    int PinWrites = 0;             // writes of the sink's pin parameter
    // When set, the bytes recorded as a packet's Data in place of its Data[0] (packets that
    // are records pointing at bytes valid only during the call are read through it).
    std::vector<uint8_t> (*Unwrap)(const Packet* packet) = nullptr;

    // The deliveries the sink took (answered 0).
    std::vector<Delivery> Taken() const;
    // The bytes of the taken packets, in order.
    std::vector<uint8_t> TakenBytes() const;
};

// TSRC (a FLOW) and TCAP (an OUTP); FLOW and OUTP must be registered first.
extern const NodeMeta FlowTestClassTable[];

// The format a sink was given and the log it writes to.
PacketFormat* SinkFormat(Node* sink);
void SinkAttachLog(Node* sink, CaptureLog* log);
// Writes the source's output format (without reconnecting).
void SourceSetFormat(Node* source, const PacketFormat& format);
// 16-bit PCM of the rate and channel count, not normalized.
PacketFormat PcmFormat(int rate, int channels);

class CodecDriver {
public:
    // Registers the test classes when they are missing and connects a new source -> a new node
    // of codecClass -> a new sink. The global context must hold the engine classes.
    explicit CodecDriver(FourCC codecClass);
    ~CodecDriver();
    CodecDriver(const CodecDriver&) = delete;
    CodecDriver& operator=(const CodecDriver&) = delete;

    // Gives the codec an input format as a reader does: the source's format, then the pin
    // connection anew. The connection's result.
    int Connect(const PacketFormat& format);
    // Calls the function the source was handed for the codec's input.
    int Send(const Packet* packet, const FlowState& state);
    // A packet of the bytes (kept alive until the next call).
    int SendBytes(const std::vector<uint8_t>& bytes, Tick time, int32_t key, const FlowState& state);
    // The end of data.
    int SendEnd(const FlowState& state) { return Send(nullptr, state); }

    CodecNode* Codec() const { return AsCodec(CodecNodePtr); }
    PacketFormat* OutputFormat() const { return SinkFormat(Sink); }

    Node* Source = nullptr;
    Node* CodecNodePtr = nullptr;
    Node* Sink = nullptr;
    CaptureLog Log;

private:
    std::vector<uint8_t> Sent;
};

inline FlowState Flow(int32_t dropLevel, Tick time) { return FlowState{dropLevel, time, 0}; }
