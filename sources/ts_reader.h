// TSFM's object and hooks, for the class table beside TSST's.
#pragma once

#include "sources/ts_stream.h"

struct TsReader {
    ReaderNode Base;
    FilePos LastRecord;   // input position of the last record read, -1 unknown
    FilePos SeekPosition; // where the last seek went: the records' positions follow from it
    FilePos Gate;         // PES records before this position are passed over
    Tick GateOffset;      // the base's time offset when the gate was set
    Tick Start;           // the file's first PES time, -1 unknown
    int SpanAsked;        // the filter was asked for the file's time span
};

int TsReaderCreate(Node* node);
int TsReaderGet(Node* node, int id, void* out, size_t size);
int TsReaderInit(ReaderNode* reader);
int TsReaderSeek(ReaderNode* reader, Tick time, FilePos position, int precise);
int TsReaderReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet);
