// G.711 expansion by table: nothing is buffered, each packet comes out at once with its time.
#include "audio/speech/g711_codec.h"

#include "framework/class_registry.h"
#include "runtime/array.h"
#include "runtime/errors.h"

namespace {

// Expands 8-bit G.711 codes to 16-bit samples by looking each one up in a table of 256 entries
// held in the node. The two laws differ only in the function that fills the table at creation;
// format setup and processing are shared. Process writes into an array owned by the node, which
// the output packet then points at.
constexpr size_t kG711OutputGrowth = 1024;
constexpr int kG711Codes = 256;
constexpr int kULawBias = 132;

struct G711Codec {
    CodecNode Codec;
    // Backs the packet in Codec.Output, so its samples last only until the next Process or
    // UpdateInput call.
    Array Output;
    int16_t Table[kG711Codes];
};

G711Codec* AsG711(Node* node) { return reinterpret_cast<G711Codec*>(node); }

int G711BuildALaw(Node* node) {
    for (int i = 0; i < kG711Codes; ++i)
        AsG711(node)->Table[i] = G711ALawSample(uint8_t(i));
    return 0;
}

int G711BuildULaw(Node* node) {
    for (int i = 0; i < kG711Codes; ++i)
        AsG711(node)->Table[i] = G711ULawSample(uint8_t(i));
    return 0;
}

int G711UpdateInput(CodecNode* codec) {
    ArrayFree(&AsG711(&codec->Base)->Output);
    if (codec->InFormat.Type == PACKET_AUDIO)
        PacketFormatSetPcm(&codec->OutFormat, &codec->InFormat, 16);
    return 0;
}

int G711Process(CodecNode* codec, const Packet* packet, const FlowState*) {
    if (!packet)
        return ERR_NEEDMOREDATA;
    G711Codec* g = AsG711(&codec->Base);
    // A packet without data or with no positive length counts as zero codes and still yields an
    // output with its time.
    const size_t n = packet->Length > 0 && packet->Data[0] ? size_t(packet->Length) : 0;
    if (!ArraySetSize(&g->Output, n * 2, kG711OutputGrowth))
        return ERR_OUTOFMEMORY;
    int16_t* out = ArrayBegin<int16_t>(&g->Output);
    for (size_t i = 0; i < n; ++i)
        out[i] = g->Table[packet->Data[0][i]];
    codec->Output.Data[0] = g->Output.Begin;
    codec->Output.Length = int32_t(n * 2);
    codec->Output.RefTime = packet->RefTime;
    return 0;
}

}  // namespace

// The XOR undoes the inversion of alternate bits and leaves the sign bit alone; a set sign bit
// means positive. Code 0x80 becomes 0xD5: low bits 5 give 0x50, segment 5 gives (0x50 + 0x108) <<
// 4 = 5504.
int16_t G711ALawSample(uint8_t code) {
    const int v = code ^ 0x55;
    int t = (v & 15) << 4;
    const int segment = (v >> 4) & 7;
    if (segment == 0)
        t += 8;
    else if (segment == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (segment - 1);
    return int16_t(code & 0x80 ? t : -t);
}

// All bits are sent inverted, and the bias is added before the shift and taken off after it. Code
// 0xFF gives 132 - 132 = 0; code 0x00 gives (120 + 132) << 7 = 32256, so -32124.
int16_t G711ULawSample(uint8_t code) {
    const int u = uint8_t(~code);
    const int t = (((u & 15) << 3) + kULawBias) << ((u >> 4) & 7);
    return int16_t(u & 0x80 ? kULawBias - t : t - kULawBias);
}

const NodeMeta G711ClassTable[] = {
    NM_CLASS(CLASS_LAW_),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_SIZE(sizeof(G711Codec)),
    NM_DEFAULT_FN(CodecNode, UpdateInput, G711UpdateInput),
    NM_DEFAULT_FN(CodecNode, Process, G711Process),
    NM_END_NEXT(CLASS_CODC),
    NM_CLASS(CLASS_ALAW),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x0006"),
    NM_CREATE(G711BuildALaw),
    NM_END_NEXT(CLASS_LAW_),
    NM_CLASS(CLASS_ULAW),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x0007"),
    NM_CREATE(G711BuildULaw),
    NM_END(CLASS_LAW_),
};
