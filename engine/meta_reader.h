// MTRD, the metadata reader: opens a URL as the player does (stream filters, then format
// readers by probe), ends every stream's codec chain in the null outputs, lets the graph run
// until the reader knows its streams and keeps the facts and tags it learns in a text table.
// The media library uses it to scan files without playing them.
//
// It has no thread: its owner sets "URL" and then calls FormatManagerProcess until it answers
// ERR_UNHANDLED (or subscribes to "Loaded"). Everything runs on the owner's thread, network
// input included. Any number of nodes may exist beside the player's graph.
#pragma once

#include <cstdint>

#include "engine/format_manager.h"
#include "runtime/array.h"
#include "runtime/text_table.h"

inline constexpr FourCC CLASS_MTRD = FCC("MTRD");

// Parameter ids beside FMNG's.
enum : int {
    MTRD_GRAPH_REQUEST = 0x200,   // set {node, pin}: a graph node asks to be replaced there
};

// Reader stream pins MTRD looks at: 0x1000 + i for i below this.
inline constexpr int MTRD_MAX_STREAMS = 64;

// One node of the graph and the uses that hold it.
struct MetaGraphEntry {
    Node* Target;
    int Uses;
};

struct MetaReaderNode {
    Node Base;
    TextTable Facts;          // (fact or tag FourCC, stream index) -> text
    Array GraphNodes;         // MetaGraphEntry in graph-key order
    Array ExcludedCodecs;     // FourCC: codec classes not to be tried again for this file
    FourCC VideoOutClass;
    FourCC AudioOutClass;
    int CurrentStream;
    int ReadErrors;           // consecutive ERR_DEVICEERROR reads
    Node* Input;              // the input stream, or the stream filter wrapping it
    Node* RawInput;           // the wrapped stream when a filter is in place
    Node* AudioOut;
    Node* VideoOut;
    Node* Reader;
    int GraphBuilt;
    int EndOfFile;
    int BufferFull;
    int Rebuild;
    int CanProcess;
    int CanRead;
    int LoopNotified;
    uint8_t StreamFailed[MTRD_MAX_STREAMS];   // 1: no consumer takes that stream
};

inline MetaReaderNode* AsMetaReader(Node* node) { return reinterpret_cast<MetaReaderNode*>(node); }

// The class hooks, named in FMNG's class table.
int MetaReaderCreate(Node* node);
void MetaReaderDelete(Node* node);
int MetaReaderOpen(Node* node);
int MetaReaderProcess(Node* node);
int MetaReaderGetText(Node* node, FourCC tag, int index, WChar* text, size_t capacity);
int MetaReaderReplaceCodec(Node* node, int id, const void* value, size_t size);

// The graph (meta_reader_graph.cpp).
int MetaReaderConnectStreams(MetaReaderNode* m);
void MetaReaderFlushAll(MetaReaderNode* m);
void MetaReaderFreeGraph(MetaReaderNode* m);
// Reader callbacks: a stream became ready; the input changed.
int MetaReaderOnStreamAdded(void* user, int, int);
int MetaReaderOnReset(void* user, int, int);
// Every reporter's Meta callback: the fact lands in Facts.
void MetaReaderAddFact(void* user, FourCC tag, int index, const WChar* text);
