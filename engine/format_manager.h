// FMNG, the media graph manager base of the player and the metadata reader: the contract that
// readers and codecs call through. The class itself and its subclasses live higher up; a node
// of it is the owner a reader asks for stored tags (the cover picture's place, for one).
#pragma once

#include <cstddef>

#include "framework/node.h"
#include "runtime/str.h"

inline constexpr FourCC CLASS_FMNG = FCC("FMNG");

// Parameter ids.
enum : int {
    FMNG_URL = 0x201,          // "URL"
    FMNG_PROCESSLOOP = 0x202,  // "ProcessLoop"
    FMNG_LOADED = 0x203,       // "Loaded"
};

// Parameters the managers ask of the nodes of their graphs, by id only.
enum : int {
    GRAPH_KEY = 0x0b,          // a node's key in the graph, when it answers one
    GRAPH_BACKGROUND = 0x19,   // non-zero: in the background (a video output that can go
                               // there answers it); cleared when a node leaves the graph
};

// The FMNG class table: abstract, with "URL" and the notifications "ProcessLoop" and "Loaded".
extern const NodeMeta FormatManagerTable[];

// Runs the manager's processing; for the player the body of its processing thread.
using FormatManagerProcessFn = int (*)(Node* manager);
// Copies the stored value of (tag, index; -1 the first) into text; 1 when found, else 0.
using FormatManagerGetTagFn = int (*)(Node* manager, FourCC tag, int index, WChar* text,
                                      size_t capacity);

// The FMNG vtable: the node slots, then slots 6 and 7.
struct FormatManagerVtable {
    NodeVtable Node;
    FormatManagerProcessFn Process;
    FormatManagerGetTagFn GetTag;
};

inline int FormatManagerProcess(Node* manager) {
    return reinterpret_cast<const FormatManagerVtable*>(manager->Vtable)->Process(manager);
}
inline int FormatManagerGetTag(Node* manager, FourCC tag, int index, WChar* text,
                               size_t capacity) {
    return reinterpret_cast<const FormatManagerVtable*>(manager->Vtable)
        ->GetTag(manager, tag, index, text, capacity);
}
