// The MP4 reader's tracks and their sample tables, shared by its atom walk, its packet and
// seek code, its benchmark and its tests. Long movies have millions of samples, so sizes,
// sync samples and chunk offsets are kept as compact number sequences (one or two bytes per
// typical entry) and walked with a cursor; only a seek walks them from the start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/format_reader.h"
#include "runtime/array.h"

// Compact number sequence: 7-bit groups, most significant first, bit 0 set in the last byte
// of a number, the first byte sign-extended; -64..63 take one byte.
int Mp4SeqAppend(Array* seq, int64_t value);
// The number at *pos (moved on); 0 at the end of the data.
int64_t Mp4SeqRead(const Array* seq, size_t* pos);

// A {count, value} pair of the time-to-sample and sample-to-chunk tables.
struct Mp4Pair {
    int64_t Count;  // samples of a time pair; first chunk (0-based) of a chunk pair
    int32_t Value;  // sample delta; samples per chunk
};

inline constexpr FilePos MP4_NO_CHUNK = INT64_MAX;

struct Mp4Cursor {
    int64_t Time;          // decode time in track units, the composition shift included
    int64_t Index;         // sample index
    int64_t ChunkLeft;     // samples left in the current chunk
    int64_t TimeLeft;      // samples left in the current time pair
    size_t TimePair;
    int64_t NextSync;      // index of the next key sample; -1 without key-frame information
    int64_t SyncsRead;
    size_t SyncPos;
    int64_t SyncGap;
    size_t SizePos;
    int64_t SizesRead;
    int64_t Size1, Size2;  // the last two sizes decoded
    size_t ChunkPair;
    int64_t Chunk;         // number of the current chunk, -1 before the first
    size_t OffsetPos;
    FilePos ChunkOffset;   // of the current chunk
    FilePos NextOffset;    // of the next chunk, MP4_NO_CHUNK after the last
    size_t CompositionPos;
    int64_t CompositionsRead;
    int64_t CompositionLeft;  // samples left in the current composition entry
    int64_t Composition;      // the sample's composition offset in track units
};

struct Mp4Track {
    ReaderStream Base;
    FourCC Format;         // the sample description's FourCC, "AVDJ" read as "jpeg"
    int32_t TimeScale;     // units per second
    Tick Duration;         // ticks, -1 unknown
    int AllKey;            // every sample is a key frame
    int WholeChunk;        // a packet is a whole chunk
    FilePos RangeLow, RangeHigh;
    int32_t Shift;         // composition shift in track units
    int PictureTimes;      // packets carry their composition times (H.264, whose decoder keeps
                           // them with the pictures), else their decode times
    int32_t ConstSize;     // 0: sizes in Sizes
    int32_t SamplesPerPacket, BytesPerPacket;
    Array Times;           // Mp4Pair
    Array Chunks;          // Mp4Pair
    Array Offsets;         // compact: chunk offset deltas
    int64_t ChunkCount;
    Array Sizes;           // compact: size(k) - size(k-2)
    int64_t SizeCount;
    Array Syncs;           // compact: differences of the gaps between key samples
    int64_t SyncCount;
    Array Compositions;    // compact: sample count, composition offset per entry
    int64_t CompositionCount;
    int HasSync;
    Mp4Cursor Cursor;
};

inline Mp4Track* AsMp4Track(ReaderStream* stream) { return reinterpret_cast<Mp4Track*>(stream); }

// Table atoms: the payload (after the 8-byte header) of `size` bytes at the ByteReader. 0, or
// ERR_INVALIDDATA when the entries do not fit the payload (nothing is kept then).
int Mp4ReadTimes(Mp4Track* track, ByteReader* br, int64_t size);
int Mp4ReadChunks(Mp4Track* track, ByteReader* br, int64_t size);
int Mp4ReadOffsets(Mp4Track* track, ByteReader* br, int64_t size, int wide);
int Mp4ReadSizes(Mp4Track* track, ByteReader* br, int64_t size);
int Mp4ReadCompactSizes(Mp4Track* track, ByteReader* br, int64_t size);
int Mp4ReadSyncs(Mp4Track* track, ByteReader* br, int64_t size);
int Mp4ReadShift(Mp4Track* track, ByteReader* br, int64_t size);
// The shift of composition offsets in table order (0 when none applies).
int32_t Mp4CompositionShift(const int32_t* offsets, size_t count, int32_t timeScale);
void Mp4TrackFree(Mp4Track* track);

// Cursors.
void Mp4CursorReset(const Mp4Track* track, Mp4Cursor* cursor);
// Moves to the next chunk with samples; 0, or ERR_ENDOFFILE after the last.
int Mp4CursorNextChunk(const Mp4Track* track, Mp4Cursor* cursor);
// Takes the next sample (or the rest of the chunk for whole-chunk tracks); its byte size.
int64_t Mp4CursorNextSample(const Mp4Track* track, Mp4Cursor* cursor);
// Key mark of the sample at the cursor; a key sample moves the next sync index on.
int Mp4CursorTakeKey(const Mp4Track* track, Mp4Cursor* cursor);
// Samples the sample-to-chunk table gives the chunks, at most the sizes counted.
int64_t Mp4SampleCount(const Mp4Track* track);
// Ticks of a decode time (at least 0, saturating).
Tick Mp4Ticks(const Mp4Track* track, int64_t time);
// The time of the sample at the cursor as its packet carries it, in track units: its
// composition time for tracks with PictureTimes, else its decode time (with the shift).
int64_t Mp4PacketTime(const Mp4Track* track, const Mp4Cursor* cursor);

// Where a seek of one track lands: the cursor on the chosen sample and its byte position.
struct Mp4SeekPoint {
    Mp4Cursor Cursor;
    FilePos Position;
};
// time < 0: none; position < 0: none. 0, or ERR_NOTSUPPORTED when no sample qualifies.
int Mp4FindSeekPoint(const Mp4Track* track, Tick time, FilePos position, int precise,
                     Mp4SeekPoint* out);

// The reader hooks of packets and seeking.
int Mp4ReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet);
int Mp4Seek(ReaderNode* reader, Tick time, FilePos position, int precise);
void Mp4ReleaseStream(ReaderNode* reader, ReaderStream* stream);
// Puts each ByteReader at the first chunk of its tracks (after the atom walk).
void Mp4PositionReaders(ReaderNode* reader);
