// The AVI reader's state, shared by its chunk parser (avi_reader.cpp) and its index and seek
// code (avi_index.cpp).
#pragma once

#include <cstdint>

#include "runtime/array.h"
#include "runtime/byte_order.h"
#include "sources/avi_reader.h"

inline constexpr int AVI_TAIL_STREAMS = 8;
inline constexpr int32_t AVI_WINDOW_ENTRIES = 512;
inline constexpr int32_t AVI_IDX1_ENTRY_BYTES = 16;
inline constexpr int32_t AVI_WINDOW_BYTES = AVI_WINDOW_ENTRIES * AVI_IDX1_ENTRY_BYTES;
// The empty-chunk list's end marker.
inline constexpr int64_t AVI_LIST_END = INT64_MAX;
// Later times are unknown: the delivery adds offsets to packet times and must not overflow.
inline constexpr int64_t AVI_LAST_TIME = INT32_MAX / 2;
// An every-chunk-counts-one span.
inline constexpr int32_t AVI_SPAN_ANY = INT32_MAX;
inline constexpr uint32_t AVI_IDX1_KEY = 0x10;
inline constexpr uint32_t AVI_ODML_NONKEY = 0x80000000u;
// OpenDML index chunk: header after the chunk header, then entries.
inline constexpr int32_t AVI_ODML_HEADER_BYTES = 24;
inline constexpr int32_t AVI_SUPER_ENTRY_BYTES = 16;
inline constexpr int32_t AVI_STD_ENTRY_BYTES = 8;
inline constexpr int AVI_ODML_INDEX_OF_INDEXES = 0;
inline constexpr int AVI_ODML_INDEX_OF_CHUNKS = 1;

// One standard index chunk of a stream's OpenDML super index.
struct AviSuperEntry {
    FilePos Position;    // of the index chunk's header
    int32_t Size;        // of the index chunk
    int64_t CountBefore; // stream counter before its first entry
    int64_t CountAfter;  // and after its last one
    FilePos Highest;     // highest data chunk position in it, -1 until known
};

// A key frame met while walking an index, for precise seeking.
struct AviKey {
    int Known;
    FilePos Position;
    int64_t Counter;
    int32_t Window;   // idx1: its window and entry there
    int32_t Entry;
};

struct AviStream {
    ReaderStream Base;
    int64_t Counter;      // time units before the next chunk: chunks, or bytes
    int64_t Scratch;      // the counter while an index is walked
    int CountBytes;
    int32_t Unit;         // counter units per index duration unit
    int32_t ChunkSpan;    // most bytes one counted frame holds
    Tick Start;
    int64_t Multiplier;   // time = Counter x Multiplier / Divisor + Start
    int64_t Divisor;
    int32_t HeaderLength;
    Array Super;          // AviSuperEntry
    Array Windows;        // int64_t: the counter at the start of each idx1 window
    Array Empty;          // int64_t: counters of empty chunks, ascending, AVI_LIST_END closes
    size_t EmptyCursor;
    FilePos RangeLow;     // file range of its data, -1 unknown
    FilePos RangeHigh;
    FilePos LastPosition;
    AviKey Key;
};

// The last "strh" of a kind.
struct AviStreamHeader {
    FourCC Handler;
    int32_t Scale;
    int32_t Rate;
    int32_t Start;
    int32_t Length;
    int32_t SampleSize;
};

struct AviReader {
    ReaderNode Base;
    int32_t MicroSecPerFrame;
    int32_t MaxBytesPerSec;
    FourCC HeaderType;          // of the last "strh"
    AviStreamHeader Video;
    AviStreamHeader Audio;
    ReaderStream* LastStream;   // target of "strn"
    FilePos MoviStart;          // -1 until "movi"
    FilePos MoviEnd;
    // idx1: located when Idx1First >= 0.
    int64_t Idx1Count;
    FilePos Idx1First;
    FilePos OffsetBase;
    int32_t WindowsCounted;
    int32_t WindowInBuffer;     // -1 none
    uint8_t* Window;            // AVI_WINDOW_BYTES
    int Idx1AtEnd;
    int FullPass;
    int CorruptShown;
    int32_t WindowReads;        // idx1 windows read from the input, for the benchmark
    int32_t TailEntries;
    int32_t TailRuns[AVI_TAIL_STREAMS];
    uint32_t TailLastOffset[AVI_TAIL_STREAMS];
    uint8_t FourCCChars[256];
};

inline AviReader* AsAvi(ReaderNode* reader) { return reinterpret_cast<AviReader*>(reader); }
inline AviStream* AsAviStream(ReaderStream* stream) { return reinterpret_cast<AviStream*>(stream); }
inline AviStream* AviStreamAt(ReaderNode* reader, int index) {
    return AsAviStream(reader->Streams[index]);
}

// The stream number of a data chunk id (two decimal digits first), -1 when it is none.
int AviChunkStream(FourCC id);
// Counter units a chunk of n bytes takes.
int64_t AviCount(const AviStream* stream, int64_t n);
// Counter <-> time of a stream.
Tick AviCounterTime(const AviStream* stream, int64_t counter);
int64_t AviTimeCounter(const AviStream* stream, Tick time);
// Moves the empty-chunk cursor past counters below the stream's counter.
void AviSkipEmpty(AviStream* stream);
// Reads n bytes at a file position from the main input (the caller holds the input lock and
// has made it blocking); the input's position is put back. Bytes read.
size_t AviReadAt(ReaderNode* reader, FilePos position, void* buffer, size_t n);
// Reports the broken index once per file.
void AviIndexCorrupt(ReaderNode* reader);

// avi_index.cpp
// The first standard index of a super index (at most 1024 entries): 1 when an entry is empty.
int AviFirstIndexHasEmpty(ReaderNode* reader, const AviStream* stream);
// The full index pass: empty-chunk lists and file ranges, then the streams' ByteReaders.
void AviFullIndexPass(ReaderNode* reader);
int AviSeek(ReaderNode* reader, Tick time, FilePos position, int precise);
