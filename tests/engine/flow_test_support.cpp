/*
 * Drives a single codec node between a test source and a capturing sink. The driver connects the
 * codec's output to the sink on construction, and its input when a test supplies a format. Packets
 * then go from the source's stored process function into the codec, and whatever the codec passes
 * on lands in the sink's log. The log also steers the sink: it can script the answers to packets
 * and refuse formats.
 */
#include "tests/engine/flow_test_support.h"

#include <cstring>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "runtime/errors.h"

namespace {

// Base must stay the first field, because a Node pointer is cast straight to this struct; the same
// holds for the capture node.
struct SourceNode {
    Node Base;
    Pin Out;
    PacketFormat Format;
    PinProcessFn Downstream;
};

struct CaptureNode {
    Node Base;
    Pin In;
    PacketFormat Format;
    PinProcessFn Process;
    CaptureLog* Log;
};

CaptureNode* AsCapture(Node* node) { return reinterpret_cast<CaptureNode*>(node); }

// Records each call, refused ones included, and returns the scripted answer. Without a log,
// packets are accepted and dropped.
int CaptureProcess(Node* node, const Packet* packet, const FlowState* state) {
    CaptureLog* log = AsCapture(node)->Log;
    if (!log)
        return 0;
    Delivery d{};
    // A call without a packet is logged too, with empty data. The format is copied for each call,
    // so a change between two packets stays visible.
    d.HasPacket = packet != nullptr;
    d.Format = AsCapture(node)->Format;
    if (packet) {
        // An Unwrap function replaces the plain copy of plane 0 only; plane 1 is still copied raw,
        // using the same Length.
        if (log->Unwrap)
            d.Data = log->Unwrap(packet);
        else if (packet->Data[0] && packet->Length > 0)
            d.Data.assign(packet->Data[0], packet->Data[0] + packet->Length);
        if (packet->Data[1] && packet->Length > 0)
            d.Plane1.assign(packet->Data[1], packet->Data[1] + packet->Length);
        d.RefTime = packet->RefTime;
        d.Key = packet->Key;
    }
    d.State = state ? *state : FlowState{};
    // Answers are used up one per call, in order. Once the queue is empty, the delivery keeps its
    // initial answer.
    if (!log->Answers.empty()) {
        d.Answer = log->Answers.front();
        log->Answers.pop_front();
    }
    log->Calls.push_back(d);
    return d.Answer;
}

int CapturePinWritten(Node* node) {
    if (CaptureLog* log = AsCapture(node)->Log)
        ++log->PinWrites;
    return 0;
}

// Refusing clears the format already stored in the node before the error is returned, so the sink
// does not keep a format it rejected.
int CaptureFormatChanged(Node* node) {
    CaptureNode* sink = AsCapture(node);
    if (!sink->Log || !sink->Log->RefuseFormats)
        return 0;
    PacketFormatClear(&sink->Format);
    return ERR_INVALIDDATA;
}

}  // namespace

std::vector<Delivery> CaptureLog::Taken() const {
    std::vector<Delivery> taken;
    // A packet that was refused and then sent again is in Calls twice but here once: answers 1
    // then 0 leave only the second delivery.
    for (const Delivery& d : Calls)
        if (d.Answer == 0)
            taken.push_back(d);
    return taken;
}

std::vector<uint8_t> CaptureLog::TakenBytes() const {
    std::vector<uint8_t> bytes;
    for (const Delivery& d : Taken())
        bytes.insert(bytes.end(), d.Data.begin(), d.Data.end());
    return bytes;
}

// The process entry of the capture class is read-only and defaults to CaptureProcess, so a
// connection can read it but not replace it. The hooks after the pin and format entries run once
// the new value is stored.
const NodeMeta FlowTestClassTable[] = {
    NM_CLASS(CLASS_TSRC),
    NM_SIZE(sizeof(SourceNode)),
    NM_PARAM(TSRC_OUTPUT, TYPE_PIN | PFLAG_OUTPUT),
    NM_STORE(TSRC_OUTPUT, TYPE_PIN, SourceNode, Out),
    NM_STORE(TSRC_OUTPUT | PIN_FORMAT, TYPE_PACKETFORMAT, SourceNode, Format),
    NM_STORE(TSRC_OUTPUT | PIN_PROCESS, TYPE_FUNCTION, SourceNode, Downstream),
    NM_END_NEXT(CLASS_FLOW),

    NM_CLASS(CLASS_TCAP),
    NM_SIZE(sizeof(CaptureNode)),
    NM_STORE(OUTP_IN, TYPE_PIN, CaptureNode, In),
    NM_AFTERSET(OUTP_IN, CapturePinWritten),
    NM_STORE(OUTP_IN | PIN_FORMAT, TYPE_PACKETFORMAT, CaptureNode, Format),
    NM_AFTERSET(OUTP_IN | PIN_FORMAT, CaptureFormatChanged),
    NM_STORE(OUTP_IN | PIN_PROCESS, TYPE_FUNCTION, CaptureNode, Process),
    NM_READONLY(OUTP_IN | PIN_PROCESS),
    NM_DEFAULT_FN(CaptureNode, Process, CaptureProcess),
    NM_END(CLASS_OUTP),
};

PacketFormat* SinkFormat(Node* sink) { return &AsCapture(sink)->Format; }

void SinkAttachLog(Node* sink, CaptureLog* log) { AsCapture(sink)->Log = log; }

void SourceSetFormat(Node* source, const PacketFormat& format) {
    NodeSet(source, TSRC_OUTPUT | PIN_FORMAT, &format, sizeof(format));
}

CodecDriver::CodecDriver(FourCC codecClass) {
    Context* ctx = ContextGetGlobal();
    // Several drivers may share the global context, so the test classes are registered only if
    // they are not there yet.
    if (!ClassFind(ctx, CLASS_TSRC))
        ClassRegisterTable(ContextNode(ctx), FlowTestClassTable);
    Source = NodeCreate(CLASS_TSRC);
    CodecNodePtr = NodeCreate(codecClass);
    Sink = NodeCreate(CLASS_TCAP);
    // The log is attached before connecting, so that this first pin write is counted and a later
    // format refusal can take effect.
    SinkAttachLog(Sink, &Log);
    PinConnect(CodecNodePtr, CODEC_OUTPUT, Sink, OUTP_IN);
}

// The log is a member and outlives this body, so the sink's pointer to it stays valid while the
// nodes are deleted.
CodecDriver::~CodecDriver() {
    NodeDelete(Source);
    NodeDelete(CodecNodePtr);
    NodeDelete(Sink);
}

int CodecDriver::Connect(const PacketFormat& format) {
    // The format is set on the source before the pins are joined, so it is already in place when
    // the connection is made.
    SourceSetFormat(Source, format);
    return PinConnect(Source, TSRC_OUTPUT, CodecNodePtr, CODEC_INPUT);
}

int CodecDriver::Send(const Packet* packet, const FlowState& state) {
    auto* source = reinterpret_cast<SourceNode*>(Source);
    // With no process function stored, the packet goes to the discard function, so sending before
    // Connect is possible.
    PinProcessFn process = source->Downstream ? source->Downstream : PinDiscardPacket;
    return process(source->Out.Target, packet, &state);
}

int CodecDriver::SendBytes(const std::vector<uint8_t>& bytes, Tick time, int32_t key,
                           const FlowState& state) {
    // The packet only points at its bytes. Keeping them in a member leaves them valid after the
    // call, until the next SendBytes replaces them.
    Sent = bytes;
    Packet packet{};
    packet.Data[0] = Sent.data();
    packet.Length = int32_t(Sent.size());
    packet.RefTime = time;
    packet.Key = key;
    return Send(&packet, state);
}

PacketFormat PcmFormat(int rate, int channels) {
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = WAVE_FORMAT_PCM;
    f.Audio.SampleRate = rate;
    f.Audio.Channels = channels;
    f.Audio.Bits = 16;
    return f;
}
