// The null audio and video outputs.
#include "engine/null_outputs.h"

#include "runtime/errors.h"

namespace {

// Sinks for decoded audio and uncompressed video that keep counts in place of playing. Setting the
// input format runs NullOutputInputChanged, which zeroes the counts and lets Accepts judge the
// format; packets then come through NullOutputProcess, which turns back early ones and adds the
// rest to Total. The audio and the video class share this one struct and the same handlers, so
// choices that depend on the class are made at run time, from the node or the stored format.
struct NullOutput {
    Node Base;
    Pin In;
    PacketFormat InFormat;    // also answered as the Out format
    PinProcessFn InProcess;
    int Total;                // audio: bytes; otherwise packets
    int Dropped;              // deliveries that said nothing comes this time
    int Primary;              // NULV: "Primary", never set
};

// Valid because Base is the first member, so a node and its NullOutput share an address.
NullOutput* AsNull(Node* node) { return reinterpret_cast<NullOutput*>(node); }

// Total counts what a real output would have played; a re-delivery plays nothing new.
int NullOutputProcess(Node* node, const Packet* packet, const FlowState* state) {
    NullOutput* out = AsNull(node);
    if (!packet) {
        if (state && state->DropLevel)
            ++out->Dropped;
        return 0;
    }
    // Refused before anything is counted, so a packet that is offered again later adds to Total
    // once.
    if (PacketTooEarly(packet, state))
        return ERR_BUFFERFULL;
    if (!state || state->CurrTime != FLOW_TIME_REDELIVERY)
        out->Total += out->InFormat.Type == PACKET_AUDIO ? packet->Length : 1;
    return 0;
}

bool Accepts(Node* node, const PacketFormat& format) {
    switch (format.Type) {
    // Clearing the input is no error; the counts have been zeroed by then.
    case PACKET_NONE:
        return true;
    case PACKET_AUDIO:
        return NodeIsA(node, CLASS_NULA) && format.Audio.FormatTag == WAVE_FORMAT_PCM;
    case PACKET_VIDEO:
        return NodeIsA(node, CLASS_NULV) && !PixelFormatIsCompressed(&format.Video.PixelFormat);
    default:
        return false;
    }
}

// A refused format tells the graph builder to put a decoder in front.
int NullOutputInputChanged(Node* node) {
    NullOutput* out = AsNull(node);
    out->Total = 0;
    out->Dropped = 0;
    if (Accepts(node, out->InFormat))
        return 0;
    // InFormat is already stored when this runs, so a refusal has to clear it, or the input and
    // the Out format would go on showing a format that was turned down.
    PacketFormatClear(&out->InFormat);
    return ERR_INVALIDDATA;
}

}  // namespace

#define NULL_OUTPUT_STORES                                                               \
    NM_STORE(OUTP_IN, TYPE_PIN, NullOutput, In),                                         \
    NM_STORE(OUTP_IN | PIN_FORMAT, TYPE_PACKETFORMAT, NullOutput, InFormat),             \
    NM_AFTERSET(OUTP_IN | PIN_FORMAT, NullOutputInputChanged),                           \
    NM_STORE(OUTP_IN | PIN_PROCESS, TYPE_FUNCTION, NullOutput, InProcess),               \
    NM_READONLY(OUTP_IN | PIN_PROCESS),                                                  \
    NM_STORE(OUTP_OUT | PIN_FORMAT, TYPE_PACKETFORMAT, NullOutput, InFormat),            \
    NM_READONLY(OUTP_OUT | PIN_FORMAT),                                                  \
    NM_STORE(OUTP_TOTAL, TYPE_INT, NullOutput, Total),                                   \
    NM_STORE(OUTP_DROPPED, TYPE_INT, NullOutput, Dropped),                               \
    NM_DEFAULT_FN(NullOutput, InProcess, NullOutputProcess)

// Both entries need the size of NullOutput, since the shared stores and handlers reach into it.
const NodeMeta NullOutputClassTable[] = {
    NM_CLASS(CLASS_NULA),
    NM_SIZE(sizeof(NullOutput)),
    NM_PRIORITY(1),
    NULL_OUTPUT_STORES,
    NM_END_NEXT(CLASS_AOUT),

    NM_CLASS(CLASS_NULV),
    NM_SIZE(sizeof(NullOutput)),
    NM_PRIORITY(1),
    NULL_OUTPUT_STORES,
    NM_STORE(VOUT_PRIMARY, TYPE_BOOL, NullOutput, Primary),
    NM_READONLY(VOUT_PRIMARY),
    NM_END(CLASS_VOUT),
};
