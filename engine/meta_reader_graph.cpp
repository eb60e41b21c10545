// MTRD's graph: every reader stream is carried through codecs found by content type into the
// null outputs, so that codecs report what they find in the data. Nodes are counted by use
// and go with their last use; a codec that asks to be replaced is excluded for the file.
#include <cstring>

#include "engine/codec.h"
#include "engine/flow.h"
#include "engine/format_manager.h"
#include "engine/format_reader.h"
#include "engine/idct.h"
#include "engine/meta_reader.h"
#include "engine/video_output.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "runtime/errors.h"

namespace {

// The graph's array grows by 64 entries at a time.
constexpr size_t kMtrdGraphGrowth = 64 * sizeof(MetaGraphEntry);
// Exclusive end of the stream pins. With 64 streams the last pin accepted is READER_PIN + 63,
// which keeps desc.Id - READER_PIN a valid index into StreamFailed.
constexpr int kMtrdStreamPinEnd = READER_PIN + MTRD_MAX_STREAMS;
// The status word of a connection attempt.
constexpr int kMtrdStatusNone = 0;
// Also set when a node took the connection but its own outputs then found no consumer. A stream
// that ends with this status is not marked failed, so the next pass tries it again.
constexpr int kMtrdStatusConnected = 1;
// PinConnect answered ERR_NOTSUPPORTED. A later attempt may overwrite it, since the word holds the
// last outcome written and not the best one.
constexpr int kMtrdStatusFormatRefused = 2;

// A parameter list from NodeListParams, freed on every way out.
struct MtrdParamList {
    Array Descs{};
    // The list is taken once, before the caller connects or disconnects anything, so the loops
    // over it do not follow parameters that appear meanwhile.
    explicit MtrdParamList(Node* node) { NodeListParams(node, &Descs); }
    MtrdParamList(const MtrdParamList&) = delete;
    MtrdParamList& operator=(const MtrdParamList&) = delete;
    ~MtrdParamList() { ArrayFree(&Descs); }
    size_t Count() const { return ArrayCount<ParamDesc>(&Descs); }
    const ParamDesc& At(size_t i) const { return ArrayBegin<ParamDesc>(&Descs)[i]; }
};

int MtrdTypeOf(const ParamDesc& desc) { return int(desc.Type & TYPE_MASK); }
int MtrdIsReadOnly(const ParamDesc& desc) { return (desc.Type & PFLAG_READONLY) != 0; }
// Parameters that lead further into the graph: a pin feeding another node's pin, or a node
// parameter holding a helper node outright. Both kinds are walked by setup and by tear-down.
int MtrdIsOutput(const ParamDesc& desc) {
    const int type = MtrdTypeOf(desc);
    return (desc.Type & PFLAG_OUTPUT) && (type == TYPE_PIN || type == TYPE_NODE);
}
int MtrdIsStreamPin(const ParamDesc& desc) {
    return desc.Id >= READER_PIN && desc.Id < kMtrdStreamPinEnd && MtrdTypeOf(desc) == TYPE_PIN;
}

Context* MtrdContext(MetaReaderNode* m) { return NodeGetContext(&m->Base); }

// A failed read and an empty parameter both give null, so callers need a single test.
Node* MtrdGetNode(Node* node, int id) {
    Node* value = nullptr;
    return NodeGet(node, id, &value, sizeof(value)) == 0 ? value : nullptr;
}

void MtrdPutNode(Node* node, int id, Node* value) { NodeSet(node, id, &value, sizeof(value)); }

Pin MtrdGetPin(Node* node, int id) {
    Pin pin{};
    return NodeGet(node, id, &pin, sizeof(pin)) == 0 ? pin : Pin{};
}

// Returns 0 on success, like NodeGet. The format is zeroed first, so it never holds stack
// leftovers when the node has no format to give.
int MtrdGetFormat(Node* node, int pin, PacketFormat* format) {
    memset(format, 0, sizeof(*format));
    return NodeGet(node, pin | PIN_FORMAT, format, sizeof(*format));
}

// The identity under which a node is counted: its own GRAPH_KEY when it answers one, else its
// address. Nodes answering the same key share one entry. The key must not change while the node is
// held, or the ordered search would miss its entry.
uintptr_t MtrdKey(Node* node) {
    uintptr_t key = 0;
    if (NodeGet(node, GRAPH_KEY, &key, sizeof(key)) == 0)
        return key;
    return reinterpret_cast<uintptr_t>(node);
}

// Compares instead of subtracting, because the difference of two uintptr_t values need not fit an
// int.
int MtrdCompareKey(void*, const void* element, const void* key) {
    const uintptr_t a = MtrdKey(static_cast<const MetaGraphEntry*>(element)->Target);
    const uintptr_t b = *static_cast<const uintptr_t*>(key);
    return a < b ? -1 : a > b ? 1 : 0;
}

// Gives the entry's index when found is set, else the index at which MtrdHold must insert to keep
// the array in key order.
int MtrdEntryIndex(MetaReaderNode* m, Node* node, int* found) {
    uintptr_t key = MtrdKey(node);
    return ArrayFind(&m->GraphNodes, -1, sizeof(MetaGraphEntry), &key, MtrdCompareKey, nullptr,
                     found);
}

// Adds one use. Each call needs one matching MtrdReleaseNode, whichever parameter or pin the use
// stands for.
void MtrdHold(MetaReaderNode* m, Node* node) {
    int found = 0;
    const int at = MtrdEntryIndex(m, node, &found);
    if (found) {
        ++ArrayBegin<MetaGraphEntry>(&m->GraphNodes)[at].Uses;
        return;
    }
    const MetaGraphEntry entry{node, 1};
    ArrayInsert(&m->GraphNodes, size_t(at) * sizeof(entry), &entry, sizeof(entry),
                kMtrdGraphGrowth);
}

// Drops one use and deletes the node with the last one: an output feeding from two places goes 2,
// 1, then 0 and is deleted. A node without an entry is left alone, so the graph deletes just what
// it holds.
void MtrdReleaseNode(MetaReaderNode* m, Node* node) {
    int found = 0;
    const int at = MtrdEntryIndex(m, node, &found);
    if (!found)
        return;
    MetaGraphEntry* entry = ArrayBegin<MetaGraphEntry>(&m->GraphNodes) + at;
    if (--entry->Uses > 0)
        return;
    // Taken out before ArrayRemove, since entry points into the array and no longer names this
    // node afterwards.
    Node* target = entry->Target;
    ArrayRemove(&m->GraphNodes, size_t(at) * sizeof(MetaGraphEntry), sizeof(MetaGraphEntry));
    NodeDelete(target);
}

Node* MtrdHeldOfClass(MetaReaderNode* m, FourCC cls) {
    for (const MetaGraphEntry* e = ArrayBegin<MetaGraphEntry>(&m->GraphNodes);
         e != ArrayEnd<MetaGraphEntry>(&m->GraphNodes); ++e)
        if (NodeGetClassId(e->Target) == cls)
            return e->Target;
    return nullptr;
}

// Exclusions last until MtrdClose frees the list, so they hold through every rebuild for the same
// file.
int MtrdIsExcluded(MetaReaderNode* m, FourCC cls) {
    for (const FourCC* c = ArrayBegin<FourCC>(&m->ExcludedCodecs);
         c != ArrayEnd<FourCC>(&m->ExcludedCodecs); ++c)
        if (*c == cls)
            return 1;
    return 0;
}

// The node that serves a class in this graph: the video output's own IDCT for its IDCT class,
// the outputs once per graph, anything else new. Held once more; null when none.
Node* MtrdNodeForClass(MetaReaderNode* m, FourCC cls) {
    Node* node = nullptr;
    // This test comes first because such an IDCT belongs to the video output and must not be
    // created separately. If the output is not in the graph yet, or has no IDCT, the class cannot
    // be served and the caller tries something else.
    if (cls == IdctFindForOutput(MtrdContext(m), m->VideoOutClass)) {
        Node* output = MtrdHeldOfClass(m, m->VideoOutClass);
        node = output ? MtrdGetNode(output, VOUT_IDCT) : nullptr;
        if (!node)
            return nullptr;
    } else if (cls == m->AudioOutClass || cls == m->VideoOutClass) {
        node = MtrdHeldOfClass(m, cls);
    }
    if (!node && !(node = NodeCreate(cls)))
        return nullptr;
    // Tells the node where to send a request to be replaced; MetaReaderReplaceCodec handles it.
    // Set before the node is connected, so it can already ask while formats are being negotiated.
    const ParamRef owner{&m->Base, MTRD_GRAPH_REQUEST};
    NodeSet(node, CODEC_OWNER, &owner, sizeof(owner));
    MtrdHold(m, node);
    return node;
}

// Declared ahead because building is recursive: MtrdSetupNode connects each output, connecting
// picks a node through MtrdTryClass or MtrdOfferNode, and that node is set up in turn. The
// recursion ends at an output class or at a node without output parameters. Tear-down follows the
// same links.
int MtrdConnectOutput(MetaReaderNode* m, Node* owner, const ParamDesc& desc, int* status);
void MtrdTearDown(MetaReaderNode* m, Node* node);

// 1 when the node reports into the facts and every output of it found a consumer.
int MtrdSetupNode(MetaReaderNode* m, Node* node) {
    // Outputs end the chain, so their parameters are neither searched for metadata nor followed.
    // Nodes already in place come through here again on each pass.
    if (!NodeIsA(node, CLASS_OUTP)) {
        MtrdParamList params(node);
        for (size_t i = 0; i < params.Count(); ++i) {
            const ParamDesc& desc = params.At(i);
            if (MtrdTypeOf(desc) == TYPE_METADATA) {
                // The record carries the stream number plus one: stream 0 gives 1, which keeps it
                // apart from the 0 that MtrdFactCallback uses for the input and the reader.
                const MetadataRecord meta{MetaReaderAddFact, m, uintptr_t(m->CurrentStream + 1)};
                NodeSet(node, desc.Id, &meta, sizeof(meta));
            } else if (MtrdIsOutput(desc)) {
                // A status of its own: a failure deeper in the chain reaches the caller through
                // the return value and does not change the caller's status word.
                int status = kMtrdStatusNone;
                if (!MtrdConnectOutput(m, node, desc, &status)) {
                    // One unconnected output fails the whole node. Outputs connected earlier in
                    // this loop are taken down here, so the caller has only its own link to the
                    // node left to undo.
                    MtrdTearDown(m, node);
                    return 0;
                }
            }
        }
    }
    const FourCC cls = NodeGetClassId(node);
    if (cls == m->VideoOutClass)
        m->VideoOut = node;
    if (cls == m->AudioOutClass)
        m->AudioOut = node;
    return 1;
}

// Takes down what the output parameter leads to, then empties it.
void MtrdDisconnectParam(MetaReaderNode* m, Node* node, const ParamDesc& desc) {
    if (MtrdTypeOf(desc) == TYPE_NODE) {
        Node* value = MtrdGetNode(node, desc.Id);
        if (!value)
            return;
        // Tear-down runs while the link still stands and before the release, which may delete the
        // node.
        MtrdTearDown(m, value);
        // A read-only parameter cannot be emptied, so its node stays where it is and no use is
        // given back.
        if (MtrdIsReadOnly(desc))
            return;
        MtrdPutNode(node, desc.Id, nullptr);
        MtrdReleaseNode(m, value);
        return;
    }
    const Pin pin = MtrdGetPin(node, desc.Id);
    if (!pin.Target)
        return;
    MtrdTearDown(m, pin.Target);
    if (MtrdIsReadOnly(desc))
        return;
    PinDisconnect(node, desc.Id, pin.Target, pin.Id);
    MtrdReleaseNode(m, pin.Target);
}

void MtrdTearDown(MetaReaderNode* m, Node* node) {
    // Cleared first, because the release that follows may delete the output these pointers name.
    if (node == m->AudioOut)
        m->AudioOut = nullptr;
    if (node == m->VideoOut)
        m->VideoOut = nullptr;
    const int off = 0;
    NodeSet(node, GRAPH_BACKGROUND, &off, sizeof(off));
    MtrdParamList params(node);
    for (size_t i = 0; i < params.Count(); ++i) {
        const ParamDesc& desc = params.At(i);
        if (MtrdTypeOf(desc) == TYPE_METADATA) {
            // An empty record stops the node from reporting into Facts once it is out of the
            // graph.
            const MetadataRecord none{};
            NodeSet(node, desc.Id, &none, sizeof(none));
        } else if (MtrdIsOutput(desc)) {
            MtrdDisconnectParam(m, node, desc);
        }
    }
}

// Puts a node of the class into the node parameter in place of the one held before.
int MtrdOfferNode(MetaReaderNode* m, Node* owner, int id, FourCC cls, Node** held, int* status) {
    Node* node = MtrdNodeForClass(m, cls);
    if (!node)
        return 0;
    // The new node goes in before the old one is released, so the parameter never names a deleted
    // node. If the owner refuses it, the old node and held stay as they were.
    if (NodeSet(owner, id, &node, sizeof(node)) != 0) {
        MtrdReleaseNode(m, node);
        return 0;
    }
    if (*held)
        MtrdReleaseNode(m, *held);
    *held = node;
    *status = kMtrdStatusConnected;
    // On failure the new node remains in the parameter and in held. The caller must offer another
    // or empty the parameter, as MtrdConnectNodeParam does at its end.
    return MtrdSetupNode(m, node);
}

int MtrdConnectNodeParam(MetaReaderNode* m, Node* owner, const ParamDesc& desc, int* status) {
    // Tries in turn the node already held, the class this graph wants for the filter, then the
    // other classes derived from the filter. If none can be set up, the parameter is left empty.
    const FourCC filter = FourCC(NodeGetMeta(owner, desc.Id, META_CLASSFILTER));
    FourCC wanted = 0;
    if (!MtrdIsReadOnly(desc)) {
        if (filter == CLASS_AOUT)
            wanted = m->AudioOutClass;
        else if (filter == CLASS_VOUT)
            wanted = m->VideoOutClass;
        else if (filter == CLASS_IDCT)
            wanted = IdctFindForOutput(MtrdContext(m), m->VideoOutClass);
    }
    FourCC remembered = 0;
    Node* held = MtrdGetNode(owner, desc.Id);
    if (held) {
        *status = kMtrdStatusConnected;
        const FourCC cls = NodeGetClassId(held);
        // Without a wanted class, whatever node is held is good enough. A held node of another
        // class is taken down but stays in the parameter until an offer replaces it.
        if (!wanted || cls == wanted) {
            if (MtrdSetupNode(m, held))
                return 1;
            remembered = cls;
        } else {
            MtrdTearDown(m, held);
        }
    }
    if (MtrdIsReadOnly(desc))
        return 0;
    if (wanted) {
        if (MtrdOfferNode(m, owner, desc.Id, wanted, &held, status))
            return 1;
        // The offer may have been refused, leaving the earlier node in place but torn down, so it
        // is set up again. A remembered class means the held node has already failed and is not
        // retried here.
        Node* now = MtrdGetNode(owner, desc.Id);
        if (!remembered && now && MtrdSetupNode(m, now))
            return 1;
    }
    // Output filters stop here: another audio or video output class must not stand in for the
    // chosen null output.
    if (filter && filter != CLASS_AOUT && filter != CLASS_VOUT) {
        ClassIdList classes;
        ClassListDerived(&m->Base, &classes.Ids, filter);
        for (size_t i = 0; i < classes.Count(); ++i) {
            if (classes.At(i) != remembered &&
                MtrdOfferNode(m, owner, desc.Id, classes.At(i), &held, status))
                return 1;
        }
    }
    // Emptied before the release, for the same reason as in MtrdOfferNode: the owner must not keep
    // a pointer to a deleted node.
    MtrdPutNode(owner, desc.Id, nullptr);
    if (held)
        MtrdReleaseNode(m, held);
    return 0;
}

// The input pins of a node that nothing feeds yet.
int MtrdIsFreeInput(Node* node, const ParamDesc& desc) {
    if (MtrdTypeOf(desc) != TYPE_PIN || !(desc.Type & PFLAG_INPUT) || MtrdIsReadOnly(desc))
        return 0;
    PacketFormat format;
    // A pin that cannot tell its format counts as free. One that already carries a format is
    // taken, which matters for outputs shared by several streams.
    return MtrdGetFormat(node, desc.Id, &format) != 0 || format.Type == PACKET_NONE;
}

int MtrdTryClass(MetaReaderNode* m, Node* owner, int pin, FourCC cls, int* status,
                 FourCC remembered) {
    // The caller passes the class that has just failed in this place; 0 means there was none.
    if (cls == remembered)
        return 0;
    Node* node = MtrdNodeForClass(m, cls);
    if (!node)
        return 0;
    MtrdParamList params(node);
    for (size_t i = 0; i < params.Count(); ++i) {
        const ParamDesc& desc = params.At(i);
        if (!MtrdIsFreeInput(node, desc))
            continue;
        const int result = PinConnect(owner, pin, node, desc.Id);
        if (result == ERR_NOTSUPPORTED)
            *status = kMtrdStatusFormatRefused;
        if (result == 0) {
            *status = kMtrdStatusConnected;
            if (MtrdSetupNode(m, node))
                return 1;
        }
        // Runs after a refused connection as well as after a failed setup, so the next free input
        // starts with the owner's pin unconnected.
        PinDisconnect(owner, pin, node, desc.Id);
    }
    // Gives back the use taken by MtrdNodeForClass. A node made for this attempt is deleted, while
    // an output held elsewhere in the graph survives.
    MtrdReleaseNode(m, node);
    return 0;
}

// The output class for a stream type; no class set counts as connected to nothing.
int MtrdTryOutput(MetaReaderNode* m, Node* owner, int pin, FourCC output, int* status,
                  FourCC remembered) {
    // Returning 0 lets MtrdConnectPin go on to the codec classes. If none of them changes the
    // status, the stream is not marked failed.
    if (!output) {
        *status = kMtrdStatusConnected;
        return 0;
    }
    return MtrdTryClass(m, owner, pin, output, status, remembered);
}

int MtrdConnectPin(MetaReaderNode* m, Node* owner, const ParamDesc& desc, int* status) {
    FourCC remembered = 0;
    const Pin current = MtrdGetPin(owner, desc.Id);
    if (Node* next = current.Target) {
        *status = kMtrdStatusConnected;
        const FourCC cls = NodeGetClassId(next);
        const int isOutput = NodeIsA(next, CLASS_OUTP);
        // A codec stays unless it has been excluded; an output stays only if it is of one of the
        // two classes set for this graph. This is how a rebuild drops an excluded codec and keeps
        // the rest of the chain.
        const int keep = (!MtrdIsExcluded(m, cls) && !isOutput) ||
                         (isOutput && (cls == m->VideoOutClass || cls == m->AudioOutClass));
        if (keep) {
            if (MtrdSetupNode(m, next))
                return 1;
            remembered = cls;
        }
        MtrdTearDown(m, next);
        if (!MtrdIsReadOnly(desc)) {
            PinDisconnect(owner, desc.Id, next, current.Id);
            MtrdReleaseNode(m, next);
        }
    }
    PacketFormat format;
    if (MtrdIsReadOnly(desc) || MtrdGetFormat(owner, desc.Id, &format) != 0)
        return 0;
    // An output that takes the format directly ends the chain without a codec. Otherwise the
    // classes are tried in the order PacketFormatFindClasses lists them, and the first whose whole
    // chain connects wins.
    if (format.Type == PACKET_VIDEO &&
        MtrdTryOutput(m, owner, desc.Id, m->VideoOutClass, status, remembered))
        return 1;
    if (format.Type == PACKET_AUDIO &&
        MtrdTryOutput(m, owner, desc.Id, m->AudioOutClass, status, remembered))
        return 1;
    ClassIdList classes;
    PacketFormatFindClasses(MtrdContext(m), &classes.Ids, &format);
    for (size_t i = 0; i < classes.Count(); ++i) {
        const FourCC cls = classes.At(i);
        if (!MtrdIsExcluded(m, cls) && MtrdTryClass(m, owner, desc.Id, cls, status, remembered))
            return 1;
    }
    return 0;
}

int MtrdConnectOutput(MetaReaderNode* m, Node* owner, const ParamDesc& desc, int* status) {
    if (MtrdTypeOf(desc) == TYPE_NODE)
        return MtrdConnectNodeParam(m, owner, desc, status);
    return MtrdConnectPin(m, owner, desc, status);
}

// Every stream pin of the reader, in id order.
template <class Fn> void MtrdForEachStreamPin(Node* reader, Fn fn) {
    MtrdParamList params(reader);
    for (size_t i = 0; i < params.Count(); ++i)
        if (MtrdIsStreamPin(params.At(i)))
            fn(params.At(i));
}

}  // namespace

int MetaReaderConnectStreams(MetaReaderNode* m) {
    // Cleared before connecting, not after: a codec may ask to be replaced during the pass, and
    // that request must survive for the next MtrdStep.
    m->Rebuild = 0;
    if (!m->Reader)
        return ERR_INVALIDPARAM;
    MtrdForEachStreamPin(m->Reader, [m](const ParamDesc& desc) {
        const int stream = desc.Id - READER_PIN;
        if (m->StreamFailed[stream])
            return;
        m->CurrentStream = stream;
        PacketFormat format;
        // A pin without a format yet is skipped and not marked failed, so a later call can still
        // connect it.
        if (MtrdGetFormat(m->Reader, desc.Id, &format) != 0 || format.Type == PACKET_NONE)
            return;
        int status = kMtrdStatusNone;
        // A stream is given up only when the last status is not connected. MtrdOpenUrl clears the
        // marks for the next file.
        if (!MtrdConnectOutput(m, m->Reader, desc, &status) && status != kMtrdStatusConnected)
            m->StreamFailed[stream] = 1;
    });
    return 0;
}

void MetaReaderFlushAll(MetaReaderNode* m) {
    // Count and array start are read afresh at each step, so no pointer into the array is kept
    // across a NodeSet.
    for (size_t i = 0; i < ArrayCount<MetaGraphEntry>(&m->GraphNodes); ++i)
        NodeSet(ArrayBegin<MetaGraphEntry>(&m->GraphNodes)[i].Target, CODEC_FLUSH, nullptr, 0);
}

void MetaReaderFreeGraph(MetaReaderNode* m) {
    ArrayFree(&m->GraphNodes);
    m->AudioOut = nullptr;
    m->VideoOut = nullptr;
}

int MetaReaderOnStreamAdded(void* user, int, int) {
    // Goes over every stream pin, not just the new one: connected chains are set up again and
    // streams marked failed are skipped.
    return MetaReaderConnectStreams(static_cast<MetaReaderNode*>(user));
}

int MetaReaderOnReset(void* user, int, int) {
    auto* m = static_cast<MetaReaderNode*>(user);
    if (!m->Reader)
        return 0;
    // Takes down each stream's chain and releases it, while the reader itself stays. The chains
    // come back when streams are announced again.
    MtrdForEachStreamPin(m->Reader, [m](const ParamDesc& desc) {
        MtrdDisconnectParam(m, m->Reader, desc);
    });
    return 0;
}

int MetaReaderReplaceCodec(Node* node, int, const void* value, size_t size) {
    MetaReaderNode* m = AsMetaReader(node);
    ParamRef request{};
    if (const int result = ParamCopyIn(&request, value, size))
        return result;
    PacketFormat format;
    if (!request.Target || MtrdGetFormat(request.Target, request.Id, &format) != 0)
        return ERR_NOTSUPPORTED;
    // The codec is excluded only if another class that is not excluded takes the format. With
    // classes A and B, A's request excludes A and asks for a rebuild; a later request from B finds
    // only A, already excluded, and is refused, so B stays.
    const FourCC own = NodeGetClassId(request.Target);
    ClassIdList classes;
    PacketFormatFindClasses(MtrdContext(m), &classes.Ids, &format);
    for (size_t i = 0; i < classes.Count(); ++i) {
        const FourCC cls = classes.At(i);
        if (cls != own && !MtrdIsExcluded(m, cls)) {
            ArrayAppend(&m->ExcludedCodecs, &own, sizeof(own), 0);
            // Only a flag is set, because the asking node may still be running. MtrdStep rebuilds
            // after the reader's Process has returned, when that node can be deleted.
            m->Rebuild = 1;
            return 0;
        }
    }
    return ERR_NOTSUPPORTED;
}
