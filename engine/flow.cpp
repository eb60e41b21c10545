// Pins: connecting, disconnecting, the pin of nothing; the classes that take a format; the
// FLOW and OUTP tables.
#include "engine/flow.h"

#include <cstring>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "runtime/errors.h"

namespace {

// The pin is zeroed first, so a failed read does not leave stack contents in it.
int ReadPin(Node* node, int id, Pin* pin) {
    memset(pin, 0, sizeof(*pin));
    return NodeGet(node, id, pin, sizeof(*pin));
}

bool SamePin(const Pin& pin, Node* target, int id) { return pin.Target == target && pin.Id == id; }

int WritePin(Node* node, int pinId, Node* target, int id) {
    Pin peer;
    memset(&peer, 0, sizeof(peer));
    peer.Target = target;
    peer.Id = id;
    return NodeSet(node, pinId, &peer, sizeof(peer));
}

// Writes {target, id} into the pin parameter when it reads and names another peer.
int PointPinAt(Node* node, int pinId, Node* target, int id) {
    Pin current;
    // A parameter that cannot be read as a pin is left alone and counts as success; one that
    // already names the peer is not written again.
    if (ReadPin(node, pinId, &current) != 0 || SamePin(current, target, id))
        return 0;
    return WritePin(node, pinId, target, id);
}

// When the output cannot tell its format, a zeroed one is offered and the input decides. If the
// input refuses, its format is cleared with a null write, and the refusal is returned rather than
// the result of clearing.
int HandOverFormat(Node* out, int outId, Node* in, int inId) {
    PacketFormat format;
    memset(&format, 0, sizeof(format));
    if (NodeGet(out, outId | PIN_FORMAT, &format, sizeof(format)) != 0)
        memset(&format, 0, sizeof(format));
    const int result = NodeSet(in, inId | PIN_FORMAT, &format, sizeof(format));
    if (result)
        NodeSet(in, inId | PIN_FORMAT, nullptr, 0);
    return result;
}

// Runs against the direction of the data: the input's function is stored at the output, which
// calls it to deliver. An input without a function clears the output's.
void HandOverProcess(Node* out, int outId, Node* in, int inId) {
    PinProcessFn process = nullptr;
    if (NodeGet(in, inId | PIN_PROCESS, &process, sizeof(process)) != 0)
        process = nullptr;
    NodeSet(out, outId | PIN_PROCESS, process ? &process : nullptr, process ? sizeof(process) : 0);
}

constexpr uint32_t OUT_PIN_TYPE = TYPE_PIN | PFLAG_OUTPUT | PFLAG_READONLY;
// Stops the build if a change to the flags alters the combined value.
static_assert(OUT_PIN_TYPE == 0x220c);

}  // namespace

// The input is pointed first, so if that write fails the output is still untouched. Format and
// function are exchanged only once both pins name each other.
int PinConnect(Node* out, int outId, Node* in, int inId) {
    if (in) {
        if (int result = PointPinAt(in, inId, out, outId))
            return result;
    }
    if (out) {
        if (int result = PointPinAt(out, outId, in, inId))
            return result;
    }
    if (!in)
        return 0;
    if (!out) {
        NodeSet(in, inId | PIN_FORMAT, nullptr, 0);
        return 0;
    }
    const int result = HandOverFormat(out, outId, in, inId);
    HandOverProcess(out, outId, in, inId);
    return result;
}

int PinDisconnect(Node* out, int outId, Node* in, int inId) {
    // With no output given, this writes an empty peer to the input and clears its format. The
    // result is ignored, so the output is cleared in any case.
    PinConnect(nullptr, 0, in, inId);
    if (!out)
        return 0;
    Pin current;
    if (int result = ReadPin(out, outId, &current))
        return result;
    // A pin that already names nothing is not written again.
    return SamePin(current, nullptr, 0) ? 0 : WritePin(out, outId, nullptr, 0);
}

// The limit itself is still on time: with the clock at 1000, a packet at 1655 is taken and one at
// 1656 is early. Negative clock values, the FLOW_TIME_* codes, never make a packet early, and
// neither does a RefTime of TIME_UNKNOWN.
int PacketTooEarly(const Packet* packet, const FlowState* state) {
    return packet && state && state->CurrTime >= 0 &&
           int64_t(packet->RefTime) - state->CurrTime > FLOW_PACE_TICKS;
}

// A null packet is never too early, so it counts as consumed.
int PinDiscardPacket(Node*, const Packet* packet, const FlowState* state) {
    return PacketTooEarly(packet, state) ? ERR_BUFFERFULL : 0;
}

int PacketFormatMatchClass(Node* node, const PacketFormat* format) {
    const WChar* types = NodeGetClassString(node, CLASS_STRING_CONTENTTYPES);
    WChar type[CONTENT_TYPE_CHARS];
    // StrListFind gives a position in the list, so 0 is a match as well.
    return *types && PacketFormatGetContentType(format, type, CONTENT_TYPE_CHARS) &&
           StrListFind(type, types) >= 0;
}

void PacketFormatFindClasses(Context* ctx, Array* out, const PacketFormat* format) {
    WChar type[CONTENT_TYPE_CHARS];
    if (!PacketFormatGetContentType(format, type, CONTENT_TYPE_CHARS)) {
        // Drops what the caller's array held before, so old classes are not mistaken for matches.
        ArrayFree(out);
        return;
    }
    ClassFindMatch(ContextNode(ctx), out, CLASS_FLOW, type, nullptr, nullptr, nullptr, 0);
}

// One array describes both classes: NM_END_NEXT closes FLOW, naming its base, and lets OUTP
// follow, while NM_END closes the table.
const NodeMeta FlowClassTable[] = {
    NM_CLASS(CLASS_FLOW),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_PARAM(FLOW_BUFFERED, TYPE_BOOL),
    NM_NAME(FLOW_BUFFERED, u"Buffered"),
    NM_END_NEXT(CLASS_NODE),

    NM_CLASS(CLASS_OUTP),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_PARAM(OUTP_IN, TYPE_PIN | PFLAG_INPUT),
    NM_NAME(OUTP_IN, u"In"),
    NM_PARAM(OUTP_OUT, OUT_PIN_TYPE),
    NM_NAME(OUTP_OUT, u"Out"),
    NM_PARAM(OUTP_TOTAL, TYPE_INT),
    NM_NAME(OUTP_TOTAL, u"Total"),
    NM_PARAM(OUTP_DROPPED, TYPE_INT),
    NM_NAME(OUTP_DROPPED, u"Dropped"),
    NM_PARAM(OUTP_KEEPALIVE, TYPE_BOOL),
    NM_NAME(OUTP_KEEPALIVE, u"KeepAlive"),
    NM_END(CLASS_FLOW),
};
