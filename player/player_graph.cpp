// The playback graph: each chosen reader stream is carried through codecs found by content type
// to the chosen output; node parameters get the node of their class (the video output's IDCT);
// nodes are counted by use and go when the last use goes. The same code takes paths out again
// when a stream goes, an output changes, a codec asks to be replaced or the equalizer moves.
#include <cstring>

#include "engine/audio_output.h"
#include "engine/clock.h"
#include "engine/codec.h"
#include "engine/flow.h"
#include "engine/format_reader.h"
#include "engine/tags.h"
#include "engine/video_output.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/error_report.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "player/player.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"

namespace {

// One past the last stream pin. Stream numbers are pin ids minus READER_PIN, so keeping ids below
// this end keeps them inside StreamRefused and the other per-stream data, 0 to PLAY_MAX_STREAMS -
// 1.
constexpr int kGraphStreamPinEnd = READER_PIN + PLAY_MAX_STREAMS;
constexpr size_t kGraphTagChars = 250;
// Holds the longest joined name: 249 characters of title and 249 of language, a space, two
// brackets and the terminator make 502.
constexpr size_t kGraphStreamNameChars = 512;
constexpr size_t kGraphCodecNameChars = 64;
// PlayerTryClass's answers in the status word.
constexpr int kGraphStatusConnected = 1;
// Set when a class was found but turned the format down with ERR_NOTSUPPORTED;
// PlayerConnectStreams uses it to tell that case from a format that no class knows.
constexpr int kGraphStatusFormatRefused = 2;

// A parameter list from NodeListParams, freed on every way out.
struct GraphParamList {
    Array Descs{};
    explicit GraphParamList(Node* node) { NodeListParams(node, &Descs); }
    // Copying is barred because two holders of the same array would both free it.
    GraphParamList(const GraphParamList&) = delete;
    GraphParamList& operator=(const GraphParamList&) = delete;
    ~GraphParamList() { ArrayFree(&Descs); }
    size_t Count() const { return ArrayCount<ParamDesc>(&Descs); }
    // The index is not checked; callers stay below Count().
    const ParamDesc& At(size_t i) const { return ArrayBegin<ParamDesc>(&Descs)[i]; }
};

int GraphTypeOf(const ParamDesc& desc) { return int(desc.Type & TYPE_MASK); }
int GraphIsReadOnly(const ParamDesc& desc) { return (desc.Type & PFLAG_READONLY) != 0; }
// Picks the parameters that lead onwards in the graph. Node parameters count as well as pins, so a
// decoder's IDCT parameter is connected and released by the same walk as its output pin.
int GraphIsOutput(const ParamDesc& desc) {
    const int type = GraphTypeOf(desc);
    return (desc.Type & PFLAG_OUTPUT) && (type == TYPE_PIN || type == TYPE_NODE);
}
int GraphIsStreamPin(const ParamDesc& desc) {
    return desc.Id >= READER_PIN && desc.Id < kGraphStreamPinEnd && GraphTypeOf(desc) == TYPE_PIN;
}

Context* GraphContext(PlayerNode* p) { return NodeGetContext(&p->Base); }

Node* GraphSystemClock(PlayerNode* p) { return ContextFindNode(GraphContext(p), CLASS_SYST); }

// A node may name its own key through GRAPH_KEY; otherwise its address is the key. Nodes that give
// the same key share one graph entry and one use count.
uintptr_t GraphKey(Node* node) {
    uintptr_t key = 0;
    if (NodeGet(node, GRAPH_KEY, &key, sizeof(key)) == 0)
        return key;
    return reinterpret_cast<uintptr_t>(node);
}

// Compares instead of subtracting, since the difference of two pointer-sized values need not fit
// an int. GraphNodes must stay sorted by this order, because lookups and insertions both rely on
// it.
int GraphCompareKey(void*, const void* element, const void* key) {
    const uintptr_t a = GraphKey(static_cast<const PlayerGraphEntry*>(element)->Target);
    const uintptr_t b = *static_cast<const uintptr_t*>(key);
    return a < b ? -1 : a > b ? 1 : 0;
}

// The pointer returned is into the array, so it is good only until the next insertion or removal.
PlayerGraphEntry* GraphFindEntry(PlayerNode* p, Node* node) {
    uintptr_t key = GraphKey(node);
    int found = 0;
    const int i = ArrayFind(&p->GraphNodes, -1, sizeof(PlayerGraphEntry), &key, GraphCompareKey,
                            nullptr, &found);
    return found ? ArrayBegin<PlayerGraphEntry>(&p->GraphNodes) + i : nullptr;
}

// A linear search, as the entries are sorted by key and not by class. It compares the entry's
// Target, the node first added under that key.
Node* GraphNodeOfClass(PlayerNode* p, FourCC classId) {
    for (PlayerGraphEntry* e = ArrayBegin<PlayerGraphEntry>(&p->GraphNodes);
         e != ArrayEnd<PlayerGraphEntry>(&p->GraphNodes); ++e) {
        if (NodeGetClassId(e->Target) == classId)
            return e->Target;
    }
    return nullptr;
}

Node* GraphGetNode(Node* node, int id) {
    Node* value = nullptr;
    if (NodeGet(node, id, &value, sizeof(value)) != 0)
        return nullptr;
    return value;
}

void GraphSetNode(Node* node, int id, Node* value) { NodeSet(node, id, &value, sizeof(value)); }

Pin GraphGetPin(Node* node, int id) {
    Pin pin{};
    // A failed read gives an empty pin whatever the call left in the buffer, so callers need to
    // test Target alone.
    if (NodeGet(node, id, &pin, sizeof(pin)) != 0)
        return Pin{};
    return pin;
}

int GraphGetFormat(Node* node, int pin, PacketFormat* format) {
    // Cleared first so that a caller that ignores the result, such as GraphReportRefused, still
    // has a defined format to work with.
    memset(format, 0, sizeof(*format));
    return NodeGet(node, pin | PIN_FORMAT, format, sizeof(*format));
}

// The type of a stream as an index into StreamChoice. A read that fails and a type outside video
// to subtitle both give PACKET_NONE, which callers skip.
int GraphStreamType(PlayerNode* p, int pin) {
    PacketFormat format;
    if (GraphGetFormat(p->Reader, pin, &format) != 0)
        return PACKET_NONE;
    const int type = format.Type;
    return type >= PACKET_VIDEO && type <= PACKET_SUBTITLE ? type : PACKET_NONE;
}

// Every reader stream pin, in id order.
template <class Fn> void GraphForEachStreamPin(PlayerNode* p, Fn fn) {
    // The list is taken before the first call, so connecting or disconnecting inside fn does not
    // disturb the loop.
    GraphParamList params(p->Reader);
    for (size_t i = 0; i < params.Count(); ++i) {
        if (GraphIsStreamPin(params.At(i)))
            fn(params.At(i));
    }
}

// Only video and audio have a text here; a subtitle stream that nothing takes is dropped without a
// message.
void GraphReportRefused(PlayerNode* p, int pin, int type) {
    PacketFormat format;
    GraphGetFormat(p->Reader, pin, &format);
    WChar name[kGraphCodecNameChars];
    PacketFormatDisplayName(&format, name, kGraphCodecNameChars);
    if (type == PACKET_VIDEO)
        ErrorReport(&p->Base, CLASS_PLAY, PLAY_TEXT_VIDEO_CODEC, name);
    else if (type == PACKET_AUDIO)
        ErrorReport(&p->Base, CLASS_PLAY, PLAY_TEXT_AUDIO_CODEC, name);
}

// A node placed on a node parameter; 1 when it connected, else the parameter is empty again.
int GraphOfferNode(PlayerNode* p, Node* node, int id, FourCC classId, int* status) {
    // This takes a use of the node. Each failure below has to give it back, while success leaves
    // it with the parameter until PlayerDisconnectParam releases it.
    Node* value = PlayerGraphNode(p, classId);
    if (!value)
        return 0;
    if (NodeSet(node, id, &value, sizeof(value)) != 0) {
        PlayerGraphRelease(p, value);
        return 0;
    }
    // Set before the rest of the path is tried: the node itself was accepted, even if something
    // after it then fails.
    if (status)
        *status = kGraphStatusConnected;
    if (PlayerConnectNode(p, value))
        return 1;
    // The parameter is emptied before the release, because the release may delete the node that
    // the parameter still names.
    GraphSetNode(node, id, nullptr);
    PlayerGraphRelease(p, value);
    return 0;
}

// Settles which class the parameter should hold, keeps the present node if it fits and still
// connects, and otherwise tries the wanted class and then the other classes derived from the
// filter. A read-only parameter can only have its present node connected, never replaced.
int GraphConnectNodeParam(PlayerNode* p, Node* node, const ParamDesc& desc, int* status) {
    const FourCC filter = FourCC(NodeGetMeta(node, desc.Id, META_CLASSFILTER));
    FourCC wanted = 0;
    FourCC unwanted = 0;
    if (!GraphIsReadOnly(desc)) {
        if (filter == CLASS_IDCT) {
            // The hardware IDCT is wanted only with acceleration on, Timed set and a codec class
            // other than the one in IdctCodecClass. In all other cases it is unwanted, which both
            // removes one already in place and skips it in the search below.
            const FourCC hardware = PlayerHardwareIdct(GraphContext(p), p->VOut);
            if (p->VOutAccel && p->Timed && NodeGetClassId(node) != p->IdctCodecClass)
                wanted = hardware;
            else
                unwanted = hardware;
        } else if (filter == CLASS_AOUT) {
            wanted = p->AOut;
        } else if (filter == CLASS_VOUT) {
            wanted = p->VOut;
        }
    }
    Node* current = GraphGetNode(node, desc.Id);
    // The class is remembered here because the node may be gone after PlayerDisconnectParam, and
    // the search below must not try it again.
    const FourCC tried = current ? NodeGetClassId(current) : 0;
    if (current) {
        // With nothing wanted or unwanted, any present node passes unless its class is refused.
        if ((!wanted || tried == wanted) && (!unwanted || tried != unwanted) &&
            !PlayerIsRefused(p, tried)) {
            if (status)
                *status = kGraphStatusConnected;
            if (PlayerConnectNode(p, current))
                return 1;
        }
        PlayerDisconnectParam(p, node, &desc);
    }
    if (GraphIsReadOnly(desc))
        return 0;
    if (wanted) {
        if (GraphOfferNode(p, node, desc.Id, wanted, status)) {
            if (filter == CLASS_IDCT)
                p->IdctCodecClass = NodeGetClassId(node);
            return 1;
        }
    }
    // Output filters are left out of the search: an output parameter takes the chosen output class
    // or stays empty, not just any output that exists.
    if (filter && filter != CLASS_AOUT && filter != CLASS_VOUT) {
        ClassIdList classes;
        ClassListDerived(&p->Base, &classes.Ids, filter);
        for (size_t i = 0; i < classes.Count(); ++i) {
            const FourCC cls = classes.At(i);
            if (cls == tried || cls == wanted || cls == unwanted || PlayerIsRefused(p, cls))
                continue;
            if (GraphOfferNode(p, node, desc.Id, cls, status))
                return 1;
        }
    }
    GraphSetNode(node, desc.Id, nullptr);
    return 0;
}

// The output class tried first for a type: an output that refuses a coded format is no codec
// refusing it, so only a connection counts in the status.
int GraphTryOutput(PlayerNode* p, Node* node, int id, FourCC output, int* status) {
    int tried = 0;
    // Tries into a local status, so a refusal by the output does not reach the caller as
    // kGraphStatusFormatRefused.
    const int connected = PlayerTryClass(p, node, id, output, &tried, 0);
    if (tried == kGraphStatusConnected && status)
        *status = kGraphStatusConnected;
    return connected;
}

// Keeps the present link if it still fits, otherwise rebuilds it: the chosen output is tried
// first, then the codec classes that match the format. When the equalizer is to be added, the
// audio output is tried last instead, so that a codec class can get in between.
int GraphConnectOutputPin(PlayerNode* p, Node* node, const ParamDesc& desc, int* status) {
    // True only while the equalizer is on but not yet in the graph. Once it is placed, its own
    // output pin sees 0 here and goes straight to the audio output, which ends the recursion.
    const int equalizerWanted = p->EqualizerOn && p->Equa && !PlayerInGraph(p, p->Equa);
    const Pin current = GraphGetPin(node, desc.Id);
    if (Node* next = current.Target) {
        const FourCC cls = NodeGetClassId(next);
        // A codec stays unless refused, an output only while it is still the chosen class. A
        // decoder linked directly to the audio output is therefore unlinked when the equalizer is
        // wanted, and the path is built anew.
        const int keep = (!PlayerIsRefused(p, cls) && !NodeIsA(next, CLASS_OUTP)) ||
                         (p->VOut && cls == p->VOut) ||
                         (p->AOut && cls == p->AOut && !equalizerWanted);
        if (keep) {
            if (status)
                *status = kGraphStatusConnected;
            if (PlayerConnectNode(p, next))
                return 1;
        }
        // The old path goes before a new one is tried, so its uses are released and the pin is
        // free.
        PlayerDisconnectParam(p, node, &desc);
    }
    if (GraphIsReadOnly(desc))
        return 0;
    PacketFormat format;
    if (GraphGetFormat(node, desc.Id, &format) != 0)
        return 0;
    // An IDCT node has no output format until its codec knows the picture size; when that is
    // learnt from the pictures, the codec asks for the output then (PlayerReconnectRequest).
    if (format.Type == PACKET_NONE && NodeIsA(node, CLASS_IDCT)) {
        if (status)
            *status = kGraphStatusConnected;
        return 1;
    }
    FourCC output = 0;
    if (format.Type == PACKET_VIDEO || (format.Type == PACKET_AUDIO && !equalizerWanted)) {
        output = format.Type == PACKET_VIDEO ? p->VOut : p->AOut;
        // No output is chosen for this type. The path is not built, but the status says connected
        // so that PlayerConnectStreams does not refuse the stream; it can then be connected when
        // an output is chosen.
        if (!output) {
            if (status)
                *status = kGraphStatusConnected;
            return 0;
        }
        if (GraphTryOutput(p, node, desc.Id, output, status))
            return 1;
    }
    ClassIdList classes;
    PacketFormatFindClasses(GraphContext(p), &classes.Ids, &format);
    for (size_t i = 0; i < classes.Count(); ++i) {
        const FourCC cls = classes.At(i);
        // The output already tried is passed as the class to skip, so that it is not tried twice
        // if it is also in the list.
        if (!PlayerIsRefused(p, cls) && PlayerTryClass(p, node, desc.Id, cls, status, output))
            return 1;
    }
    if (format.Type == PACKET_AUDIO && equalizerWanted) {
        if (!p->AOut) {
            if (status)
                *status = kGraphStatusConnected;
            return 0;
        }
        return GraphTryOutput(p, node, desc.Id, p->AOut, status);
    }
    return 0;
}

// The input pins of a node that nothing feeds yet.
int GraphIsFreeInput(Node* node, const ParamDesc& desc) {
    if (GraphTypeOf(desc) != TYPE_PIN || !(desc.Type & PFLAG_INPUT) || GraphIsReadOnly(desc))
        return 0;
    PacketFormat format;
    return GraphGetFormat(node, desc.Id, &format) != 0 || format.Type == PACKET_NONE;
}

// The caller must have checked RefusedCount against PLAY_MAX_REFUSED, as nothing is checked here.
// The replacement is not made now; it is left to a later connecting pass, which passes over
// refused classes.
void GraphRefuseClass(PlayerNode* p, FourCC cls) {
    p->RefusedCodecs[p->RefusedCount++] = cls;
    p->ReconnectRequested = 1;
}

// A reconnect asked through an output pin: another class must take the pin's format.
int GraphReconnectPin(PlayerNode* p, Node* node, const PacketFormat& format) {
    const FourCC own = NodeGetClassId(node);
    ClassIdList classes;
    PacketFormatFindClasses(GraphContext(p), &classes.Ids, &format);
    for (size_t i = 0; i < classes.Count(); ++i) {
        const FourCC cls = classes.At(i);
        if (cls != own && !PlayerIsRefused(p, cls)) {
            GraphRefuseClass(p, own);
            return 0;
        }
    }
    return ERR_NOTSUPPORTED;
}

// A reconnect asked through a node parameter: the IDCT goes back to software, or another class
// derived from the filter replaces the current value.
int GraphReconnectNodeParam(PlayerNode* p, Node* node, int id) {
    const FourCC filter = FourCC(NodeGetMeta(node, id, META_CLASSFILTER));
    const FourCC cls = NodeGetClassId(node);
    if (filter == CLASS_IDCT && p->VOutAccel && PlayerHardwareIdct(GraphContext(p), p->VOut) &&
        cls != p->IdctCodecClass) {
        // Recording the codec's class makes GraphConnectNodeParam treat the hardware IDCT as
        // unwanted for it, so the next pass swaps it without spending a place in RefusedCodecs.
        p->IdctCodecClass = cls;
        p->ReconnectRequested = 1;
        return 0;
    }
    Node* current = GraphGetNode(node, id);
    // A full refusal list ends the replacing, which also bounds how often codecs can be exchanged.
    if (p->RefusedCount >= PLAY_MAX_REFUSED || !current || !filter)
        return ERR_NOTSUPPORTED;
    const FourCC currentClass = NodeGetClassId(current);
    ClassIdList classes;
    ClassListDerived(&p->Base, &classes.Ids, filter);
    for (size_t i = 0; i < classes.Count(); ++i) {
        if (classes.At(i) != currentClass && !PlayerIsRefused(p, classes.At(i))) {
            GraphRefuseClass(p, currentClass);
            return 0;
        }
    }
    return ERR_NOTSUPPORTED;
}

// The PARAM_CHOICES flag is stripped so that a parameter and the query for its choices give the
// same type. The results are compared with packet types in PlayerStreamChoices, so both sets of
// constants must share their numbering.
int GraphChoiceType(int id) {
    switch (id & ~PARAM_CHOICES) {
    case PLAY_VSTRM:
        return PLAY_STREAM_VIDEO;
    case PLAY_ASTRM:
        return PLAY_STREAM_AUDIO;
    case PLAY_SSTRM:
        return PLAY_STREAM_SUBTITLE;
    }
    return PACKET_NONE;
}

// "Title [language]", either alone, or the type's name and its running number.
void GraphStreamName(PlayerNode* p, int stream, int type, int number, WChar* name) {
    WChar title[kGraphTagChars];
    WChar language[kGraphTagChars];
    const int hasTitle =
        TextTableCopy(&p->Tags, TAG_TITLE, stream + 1, title, kGraphTagChars) && title[0];
    const int hasLanguage =
        TextTableCopy(&p->Tags, TAG_LANGUAGE, stream + 1, language, kGraphTagChars) && language[0];
    if (hasTitle && hasLanguage)
        StrPrintfChecked(name, kGraphStreamNameChars, u"%s [%s]", title, language);
    else if (hasTitle)
        StrCopy(name, kGraphStreamNameChars, title);
    else if (hasLanguage)
        StrPrintfChecked(name, kGraphStreamNameChars, u"[%s]", language);
    else
        StrPrintfChecked(name, kGraphStreamNameChars, u"%s %d",
                         LangGetText(CLASS_PLAY, PLAY_TEXT_STREAM_TYPE + type), number);
}

// The output goes first: a node whose input format is cleared hands its (empty) output format
// to whatever its output pin still names.
void GraphClearPins(Node* node, int input, int output) {
    const Pin none{};
    NodeSet(node, output, &none, sizeof(none));
    PinConnect(nullptr, 0, node, input);
}

}  // namespace

FourCC PlayerHardwareIdct(Context* ctx, FourCC videoOutput) {
    return IdctFindForOutput(ctx, videoOutput);
}

// Brings the graph in line with the stream choices and can be called again at any time, since
// links that still fit are kept. A choice of -1 means that the first stream of the type that
// connects is taken.
int PlayerConnectStreams(PlayerNode* p, int updateArg, int quiet) {
    // Cleared before the work and not after it, so a request raised by a codec while it is being
    // connected survives for the next pass.
    p->ReconnectRequested = 0;
    if (!p->Reader)
        return ERR_INVALIDPARAM;
    // Streams no longer chosen are taken out in a pass of their own. Were this done together with
    // the connecting, a newly chosen stream with a lower number would find the output's input
    // still occupied by the old one.
    GraphForEachStreamPin(p, [p](const ParamDesc& desc) {
        const int stream = desc.Id - READER_PIN;
        const int type = GraphStreamType(p, desc.Id);
        const int choice = p->StreamChoice[type];
        if (!p->StreamRefused[stream] && type && choice != -1 && choice != stream)
            PlayerDisconnectParam(p, p->Reader, &desc);
    });
    GraphForEachStreamPin(p, [p, quiet](const ParamDesc& desc) {
        const int stream = desc.Id - READER_PIN;
        const int type = GraphStreamType(p, desc.Id);
        if (p->StreamRefused[stream] || !type)
            return;
        // The choice is made before connecting and undone on failure. With audio streams 1 and 2
        // and no choice, 1 is tried; if it fails, the choice returns to -1 and stream 2 gets its
        // turn in the same pass.
        if (p->StreamChoice[type] == -1)
            p->StreamChoice[type] = stream;
        if (p->StreamChoice[type] != stream)
            return;
        int status = 0;
        // PlayerConnectNode passes this number on with the tag callback, so it has to be set
        // before the path is built.
        p->ConnectingStream = stream;
        const unsigned reports = ErrorReportsMade();
        // A status of connected is enough to keep the stream, even if the path beyond the first
        // node is not complete, as when no output is chosen.
        if (PlayerConnectPin(p, p->Reader, &desc, &status) || status == kGraphStatusConnected)
            return;
        // Decoders that refused the format pass silently while another may take it; when none
        // did, nothing will play the stream, which is said as for a format no class knows,
        // unless a decoder said why itself.
        if (!quiet && (status != kGraphStatusFormatRefused || ErrorReportsMade() == reports))
            GraphReportRefused(p, desc.Id, type);
        p->StreamChoice[type] = -1;
        // A refused stream is skipped by later passes, so the same failure is not tried and
        // reported again.
        p->StreamRefused[stream] = 1;
    });
    PlayerUpdateVideo(p, p->VideoOutput, updateArg, 1);
    PlayerUpdateKeepAwake(p);
    return 0;
}

// Connects whatever lies behind one output parameter. Together with PlayerConnectNode it forms the
// recursion that builds a path from the reader to an output.
int PlayerConnectPin(PlayerNode* p, Node* node, const ParamDesc* param, int* status) {
    if (GraphTypeOf(*param) == TYPE_NODE)
        return GraphConnectNodeParam(p, node, *param, status);
    return GraphConnectOutputPin(p, node, *param, status);
}

// Offers the source pin to each free input of a node of the class in turn and, once one accepts,
// connects the rest of the path from there. Returns 1 only if the whole path stands; otherwise the
// links and the use taken here are given back.
int PlayerTryClass(PlayerNode* p, Node* source, int sourcePin, FourCC classId, int* status,
                   FourCC skip) {
    // A class of 0 with nothing to skip also ends here.
    if (classId == skip)
        return 0;
    Node* node = PlayerGraphNode(p, classId);
    if (!node)
        return 0;
    GraphParamList params(node);
    for (size_t i = 0; i < params.Count(); ++i) {
        const ParamDesc& desc = params.At(i);
        if (!GraphIsFreeInput(node, desc))
            continue;
        const int result = PinConnect(source, sourcePin, node, desc.Id);
        // Other errors leave the status alone; only this one means that the class was there but
        // would not take the format.
        if (result == ERR_NOTSUPPORTED && status)
            *status = kGraphStatusFormatRefused;
        if (result == 0) {
            if (status)
                *status = kGraphStatusConnected;
            if (PlayerConnectNode(p, node))
                return 1;
        }
        // Reached both when the input refused and when it accepted but the path behind it failed,
        // so that the next input starts with an unlinked source pin.
        PinDisconnect(source, sourcePin, node, desc.Id);
    }
    PlayerGraphRelease(p, node);
    return 0;
}

// Gives a node of the class and takes one use of it, which the caller must give back with
// PlayerGraphRelease. The chosen outputs are shared, so a node already in the graph is returned
// again; other codecs get a node from NodeCreate at each call.
Node* PlayerGraphNode(PlayerNode* p, FourCC classId) {
    Context* ctx = GraphContext(p);
    const int idct = classId && classId == PlayerHardwareIdct(ctx, p->VOut);
    // A request for the hardware IDCT is turned into one for the video output, since that node
    // owns the unit and gives it out through VOUT_IDCT.
    const FourCC cls = idct ? p->VOut : classId;
    Node* node = nullptr;
    if (cls && (cls == p->AOut || cls == p->VOut))
        node = GraphNodeOfClass(p, cls);
    // The hardware IDCT belongs to the video output, which joins the graph with it when the
    // decoder asks for its IDCT before its pictures have an output; its graph key is the
    // output's, so the output lives while either is used.
    if (idct) {
        if (!node && cls)
            node = PlayerGraphNode(p, cls);
        Node* unit = node ? GraphGetNode(node, VOUT_IDCT) : nullptr;
        if (!unit)
            return nullptr;
        node = unit;
    } else if (!node) {
        node = NodeCreate(cls);
        if (!node)
            return nullptr;
        if (NodeIsA(node, CLASS_VOUT))
            PlayerUpdateVideo(p, node, 0, 0);
        if (NodeIsA(node, CLASS_AOUT))
            PlayerPushAudio(p, node);
        // The shift falls as the quality rises: a VQual of 2 gives 0 and a VQual of 0 gives 2.
        if (NodeIsA(node, CLASS_IDCT))
            NodeSetInt(node, IDCT_SHIFT, 2 - p->VQual);
    }
    // Tells the node whom to ask, and through which parameter, when it wants to be reconnected.
    // The result is ignored, as a node without an owner parameter can still be used.
    const ParamRef owner{&p->Base, PLAY_RECONNECT};
    NodeSet(node, CODEC_OWNER, &owner, sizeof(owner));
    PlayerGraphAdd(p, node);
    return node;
}

void PlayerGraphAdd(PlayerNode* p, Node* node) {
    if (PlayerGraphEntry* entry = GraphFindEntry(p, node)) {
        ++entry->Uses;
        return;
    }
    const PlayerGraphEntry entry{node, 1};
    uintptr_t key = GraphKey(node);
    int found = 0;
    // Nothing was found, so the position returned is where the key belongs. Inserting there keeps
    // the array sorted for GraphFindEntry.
    const int at = ArrayFind(&p->GraphNodes, -1, sizeof(PlayerGraphEntry), &key, GraphCompareKey,
                             nullptr, &found);
    ArrayInsert(&p->GraphNodes, size_t(at) * sizeof(entry), &entry, sizeof(entry), 0);
}

// Gives back one use. The node deleted at the last one is the entry's Target, which can differ
// from the node passed in when both have the same key.
void PlayerGraphRelease(PlayerNode* p, Node* node) {
    PlayerGraphEntry* entry = GraphFindEntry(p, node);
    if (!entry || --entry->Uses > 0)
        return;
    // Copied out first, because after the removal the entry's place holds other data. The entry
    // also has to leave the array before the node is deleted, since searches ask each Target they
    // meet for its key.
    Node* target = entry->Target;
    ArrayRemove(&p->GraphNodes, size_t(reinterpret_cast<uint8_t*>(entry) - p->GraphNodes.Begin),
                sizeof(*entry));
    NodeDelete(target);
}

// Connects everything behind a node, depth first, and then notes the part the node plays for the
// player. It returns 1 only if every output parameter connected. Outputs end the recursion, so
// their parameters are not walked.
int PlayerConnectNode(PlayerNode* p, Node* node) {
    if (!NodeIsA(node, CLASS_OUTP)) {
        GraphParamList params(node);
        for (size_t i = 0; i < params.Count(); ++i) {
            const ParamDesc& desc = params.At(i);
            if (GraphTypeOf(desc) == TYPE_METADATA) {
                const MetadataRecord meta{PlayerTagReport, p, uintptr_t(p->ConnectingStream + 1)};
                // No status is passed on, so the status of a reader pin tells about the first link
                // only and not about codecs further down.
                NodeSet(node, desc.Id, &meta, sizeof(meta));
            } else if (GraphIsOutput(desc) && !PlayerConnectPin(p, node, &desc, nullptr)) {
                // Outputs connected earlier in this loop are taken out again, so a failed node
                // leaves nothing behind it. The use of the node itself stays with the caller.
                PlayerReleaseNode(p, node);
                return 0;
            }
        }
    }
    const FourCC cls = NodeGetClassId(node);
    if (p->VOut && cls == p->VOut) {
        p->VideoOutput = node;
        NodeSetInt(node, VOUT_PLAY, p->ClockRunning);
        p->VideoIdct = GraphGetNode(node, VOUT_IDCT);
        if (p->FullscreenStart) {
            // Cleared before the set, so that a connection made as a result of going full screen
            // does not ask for it again.
            p->FullscreenStart = 0;
            const int on = 1;
            NodeSet(&p->Base, PLAY_FULLSCREEN, &on, sizeof(on));
        }
    }
    if (p->AOut && cls == p->AOut) {
        p->AudioOutput = node;
        // An audio output with a timer becomes the clock; PlayerReleaseNode goes back to the
        // system clock when that output leaves.
        if (Node* timer = GraphGetNode(node, AOUT_TIMER))
            PlayerSetClock(p, timer, 1);
    }
    // Runs on the way back from the recursion, so of several buffered nodes on a path the one
    // nearest the reader is noted last and stays.
    int buffered = 0;
    if (NodeGet(node, FLOW_BUFFERED, &buffered, sizeof(buffered)) == 0 && buffered)
        p->ResendNode = node;
    return 1;
}

// Undoes PlayerConnectNode: the player's pointers to the node are dropped first, then everything
// behind it is disconnected. The use count is not touched; callers release the node afterwards
// where a use was taken.
void PlayerReleaseNode(PlayerNode* p, Node* node) {
    if (node == p->VideoOutput) {
        p->VideoOutput = nullptr;
        p->VideoIdct = nullptr;
    }
    if (node == p->VideoIdct)
        p->VideoIdct = nullptr;
    if (node == p->AudioOutput) {
        p->AudioOutput = nullptr;
        PlayerSetClock(p, GraphSystemClock(p), 1);
    }
    if (node == p->ResendNode)
        p->ResendNode = nullptr;
    NodeSetInt(node, GRAPH_BACKGROUND, 0);
    GraphParamList params(node);
    for (size_t i = 0; i < params.Count(); ++i) {
        const ParamDesc& desc = params.At(i);
        if (GraphTypeOf(desc) == TYPE_METADATA) {
            const MetadataRecord none{};
            NodeSet(node, desc.Id, &none, sizeof(none));
        } else if (GraphIsOutput(desc)) {
            PlayerDisconnectParam(p, node, &desc);
        }
    }
}

// Releases what lies behind the parameter before cutting the link itself, so the far end of the
// path goes first.
void PlayerDisconnectParam(PlayerNode* p, Node* node, const ParamDesc* param) {
    if (GraphTypeOf(*param) == TYPE_NODE) {
        Node* value = GraphGetNode(node, param->Id);
        if (!value)
            return;
        PlayerReleaseNode(p, value);
        // A read-only link was not made here and no use was taken for it, so the path behind it is
        // released but the link and the count stay.
        if (GraphIsReadOnly(*param))
            return;
        GraphSetNode(node, param->Id, nullptr);
        PlayerGraphRelease(p, value);
        return;
    }
    const Pin pin = GraphGetPin(node, param->Id);
    if (!pin.Target)
        return;
    PlayerReleaseNode(p, pin.Target);
    if (GraphIsReadOnly(*param))
        return;
    PinDisconnect(node, param->Id, pin.Target, pin.Id);
    PlayerGraphRelease(p, pin.Target);
}

int PlayerIsRefused(PlayerNode* p, FourCC classId) {
    for (int i = 0; i < p->RefusedCount; ++i) {
        if (p->RefusedCodecs[i] == classId)
            return 1;
    }
    return 0;
}

int PlayerInGraph(PlayerNode* p, Node* node) { return GraphFindEntry(p, node) != nullptr; }

// Flushes all nodes of the graph except, when a cover picture is the chosen video, the node that
// holds that picture for resending.
void PlayerFlushGraph(PlayerNode* p) {
    const int keepPicture = PlayerCoverChosen(p);
    int resendFlushed = 0;
    for (size_t i = 0; i < ArrayCount<PlayerGraphEntry>(&p->GraphNodes); ++i) {
        Node* node = ArrayBegin<PlayerGraphEntry>(&p->GraphNodes)[i].Target;
        if (node == p->ResendNode && keepPicture)
            continue;
        resendFlushed |= node == p->ResendNode;
        NodeSet(node, CODEC_FLUSH, nullptr, 0);
    }
    // ResendNode may be a node without an entry of its own, for example one reached through a
    // read-only parameter, so it is flushed here if the loop did not meet it.
    if (p->ResendNode && !resendFlushed && !keepPicture)
        NodeSet(p->ResendNode, CODEC_FLUSH, nullptr, 0);
}

// Brings the equalizer's place in the graph in line with its EQ_USE value.
int PlayerPlaceEqualizer(PlayerNode* p) {
    if (!p->Equa)
        return 0;
    p->EqualizerOn = 0;
    NodeGet(p->Equa, EQ_USE, &p->EqualizerOn, sizeof(p->EqualizerOn));
    const int inGraph = PlayerInGraph(p, p->Equa);
    // Reset on each call, so switching the equalizer on again cancels a removal that was put off.
    p->EqualizerLeaving.store(0);
    if (p->EqualizerOn && !inGraph && p->AudioOutput)
        PlayerInsertNode(p, p->Equa, CODEC_INPUT, CODEC_OUTPUT, p->AudioOutput, OUTP_IN);
    else if (!p->EqualizerOn && inGraph && AsCodec(p->Equa)->Pending)
        p->EqualizerLeaving.store(1);
    else if (!p->EqualizerOn && inGraph)
        PlayerRemoveNode(p, p->Equa, CODEC_INPUT, CODEC_OUTPUT);
    return 0;
}

// Puts a node into an existing link. The source is read from the downstream input before anything
// is relinked, because the first connection changes what that input names.
int PlayerInsertNode(PlayerNode* p, Node* node, int input, int output, Node* downstream,
                     int downstreamInput) {
    const Pin source = GraphGetPin(downstream, downstreamInput);
    if (!source.Target)
        return ERR_INVALIDPARAM;
    // The input is linked first, so that the node knows its format when its output is offered
    // downstream. The use is taken only after both links stand, so the failure path has none to
    // give back.
    if (PinConnect(source.Target, source.Id, node, input) == 0 &&
        PinConnect(node, output, downstream, downstreamInput) == 0) {
        PlayerGraphNode(p, NodeGetClassId(node));
        return 0;
    }
    // Restores the direct link before clearing the node's pins, leaving the path as it was found.
    PinConnect(source.Target, source.Id, downstream, downstreamInput);
    GraphClearPins(node, input, output);
    return ERR_NOTSUPPORTED;
}

// The reverse of PlayerInsertNode: the neighbours are linked directly before the node is let go.
// Both pins are read beforehand, as relinking changes them.
int PlayerRemoveNode(PlayerNode* p, Node* node, int input, int output) {
    const Pin source = GraphGetPin(node, input);
    const Pin downstream = GraphGetPin(node, output);
    if (!source.Target || !downstream.Target)
        return ERR_INVALIDPARAM;
    if (const int result = PinConnect(source.Target, source.Id, downstream.Target, downstream.Id)) {
        // The neighbours do not fit together without the node, so both old links are put back and
        // the node stays in the graph with its use.
        PinConnect(source.Target, source.Id, node, input);
        PinConnect(node, output, downstream.Target, downstream.Id);
        return result;
    }
    GraphClearPins(node, input, output);
    PlayerGraphRelease(p, node);
    return 0;
}

// Decides on a codec's request for another connection. A result of 0 means that a later pass will
// act on it; the graph is not changed here, so the asking codec is not deleted in the middle of
// its own call.
int PlayerReconnectRequest(PlayerNode* p, const ParamRef* request) {
    if (!request || !request->Target)
        return ERR_NOTSUPPORTED;
    ParamDesc desc{};
    if (!NodeParamInfo(request->Target, request->Id, &desc))
        return ERR_NOTSUPPORTED;
    PacketFormat format;
    // An output pin that got its format only now (an IDCT node whose codec learnt the picture
    // size from the first picture) is connected by the next pass; nothing is refused.
    if (GraphTypeOf(desc) == TYPE_PIN && !(desc.Type & PFLAG_INPUT) &&
        !GraphGetPin(request->Target, request->Id).Target &&
        GraphGetFormat(request->Target, request->Id, &format) == 0 &&
        format.Type != PACKET_NONE) {
        p->ReconnectRequested = 1;
        return 0;
    }
    // The count is checked here because GraphReconnectPin may add a class to RefusedCodecs without
    // looking at its size.
    if (GraphTypeOf(desc) == TYPE_PIN && p->RefusedCount < PLAY_MAX_REFUSED &&
        GraphGetFormat(request->Target, request->Id, &format) == 0)
        return GraphReconnectPin(p, request->Target, format);
    if (GraphTypeOf(desc) == TYPE_NODE)
        return GraphReconnectNodeParam(p, request->Target, request->Id);
    return ERR_NOTSUPPORTED;
}

void PlayerStreamsChanged(void* player) {
    auto* p = static_cast<PlayerNode*>(player);
    // Inside the processing thread's ReaderProcess only ProcessLock is held: the thread
    // connects the streams once it holds every lock.
    if (p->Opening)
        PlayerConnectStreams(p, -1, 0);
    else
        p->StreamsAdded = 1;
}

// Takes out the paths of all stream pins while the reader can still be asked for them; without a
// reader there is nothing to ask.
void PlayerStreamsRemoved(void* player) {
    auto* p = static_cast<PlayerNode*>(player);
    if (!p->Reader)
        return;
    GraphForEachStreamPin(p, [p](const ParamDesc& desc) {
        PlayerDisconnectParam(p, p->Reader, &desc);
    });
}

// Connects quietly, then gives the reader the clock's present time so that the newly chosen stream
// is taken up from there. If the clock cannot tell the time, the restart is left out and the
// result of connecting is still returned.
int PlayerStreamChoiceChanged(PlayerNode* p) {
    const int result = PlayerConnectStreams(p, 1, 1);
    Tick time = 0;
    if (p->Reader && p->Clock && NodeGet(p->Clock, TIMR_TIME, &time, sizeof(time)) == 0)
        NodeSet(p->Reader, READER_RESTART_TIME, &time, sizeof(time));
    return result;
}

// Values and names grow together, so the two must be appended in the same order: the nth name
// belongs to the nth value. Names vary in length and lie one after another.
void PlayerAppendChoice(ChoiceList* list, int value, const WChar* name) {
    ArrayAppend(&list->Values, &value, sizeof(value), 0);
    ArrayAppend(&list->Names, name, StrByteSize(name), 0);
}

// Fills the list with the streams of one type. Without a reader, or for an id that is no stream
// choice, the list gets its element size but no entries, and the result is still 0.
int PlayerStreamChoices(PlayerNode* p, int id, void* out, size_t size) {
    if (size < sizeof(ChoiceList))
        return ERR_INVALIDDATA;
    auto* list = static_cast<ChoiceList*>(out);
    list->ElementSize = sizeof(int);
    const int type = GraphChoiceType(id);
    if (!type || !p->Reader)
        return 0;
    int number = 0;
    GraphForEachStreamPin(p, [&](const ParamDesc& desc) {
        if (GraphStreamType(p, desc.Id) != type)
            return;
        WChar name[kGraphStreamNameChars];
        // The running number counts streams of this type alone, while the value is the stream's
        // number. With video in stream 0 and untitled audio in 1 and 2, the audio names end in 1
        // and 2 and a video name in 1.
        GraphStreamName(p, desc.Id - READER_PIN, type, ++number, name);
        PlayerAppendChoice(list, desc.Id - READER_PIN, name);
    });
    return 0;
}

int PlayerSetOutputClass(PlayerNode* p, int id, FourCC classId) {
    const int audio = id == PLAY_AOUT;
    FourCC* field = audio ? &p->AOut : &p->VOut;
    // A class that does not exist here or is not an output of the right kind is replaced by the
    // stored maximum. Zero is let through and means no output.
    if (classId && !(ClassFind(GraphContext(p), classId) &&
                     ClassIdIsA(GraphContext(p), classId, audio ? CLASS_AOUT : CLASS_VOUT)))
        classId = audio ? p->AOutMax : p->VOutMax;
    if (classId == *field)
        return 0;
    const FourCC old = *field;
    *field = classId;
    if (!audio) {
        // The recorded codec class concerned the IDCT of the former output, so with a new output
        // the hardware IDCT may be tried again.
        p->IdctCodecClass = 0;
        PlayerNotifyPage(p, CLASS_VIDE, PLAY_VOUTACCEL);
        PlayerNotify(p, PLAY_ISVIEWPORT, 1);
    }
    // The new class is stored by now, so this pass unlinks outputs of the old class and builds
    // paths to the new one. The second argument is 1 when there was no output before.
    if (p->Reader)
        PlayerConnectStreams(p, old == 0, 0);
    return 0;
}

// The class handed on is the one in the maximum field, not the argument; the argument only decides
// whether there is something to do.
int PlayerSetOutputMax(PlayerNode* p, int id, FourCC classId) {
    const int audio = id == PLAY_AOUTMAX;
    const FourCC stored = audio ? p->AOutMax : p->VOutMax;
    const FourCC chosen = audio ? p->AOut : p->VOut;
    if (classId != stored && chosen != stored)
        return PlayerSetOutputClass(p, audio ? PLAY_AOUT : PLAY_VOUT, stored);
    return 0;
}

int PlayerSetVideoAccel(PlayerNode* p, int on) {
    if (on == p->VOutAccel)
        return 0;
    p->VOutAccel = on;
    PlayerNotifyPage(p, CLASS_VIDE, PLAY_VOUTACCEL);
    // A fresh pass lets GraphConnectNodeParam decide again between the hardware IDCT and another
    // one.
    if (p->Reader)
        PlayerConnectStreams(p, 0, 0);
    return 0;
}
