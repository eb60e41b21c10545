// The ASF reader's own records, shared by its header parse (asf_header.cpp) and its packet
// parse (asf_packets.cpp).
#pragma once

#include <cstdint>

#include "runtime/array.h"
#include "sources/asf_reader.h"

inline constexpr int ASF_STREAM_NUMBER_MASK = 0x7f;

struct AsfGuid {
    uint8_t Bytes[16];
};

// A media object being put together from payloads.
struct AsfAssembly {
    int32_t Collected;
    int32_t ObjectSize;
    Tick Time;
    BlockRef* Chain;
    BlockRef* Last;     // the chain's last slice, where the next one goes
};

struct AsfStream {
    ReaderStream Base;
    int Number;             // 7 bits
    int64_t TimeOffsetMs;   // the stream's time offset less the file's preroll
    int Span;               // Audio Spread; 0 or 1: not scrambled
    int32_t VirtualPacket;
    int32_t VirtualChunk;
    AsfAssembly Object;
    AsfAssembly SavedObject;
};

// Where the parse stands in the data packets.
struct AsfCursor {
    int Key;                // of the current payload
    int Multiple;           // the packet holds several payloads
    int Compressed;         // the current payload is a run of sub-payloads
    uint32_t Property;      // bits 0-7 the packet's property flags, 8-15 the payload flags
    FilePos PacketEnd;      // end of the packet's payload data, -1 with no packet open
    FilePos NextPacket;     // where the next packet starts
    AsfStream* Stream;      // null for a stream number not declared
    int PayloadsLeft;
    FilePos PayloadEnd;     // -1 until the payload header is read
    int64_t ObjectOffset;
    int64_t ObjectSize;
    int64_t PresentationMs;
    int64_t NextSubMs;
    int32_t SubDelta;
};

struct AsfBitrate {
    int32_t Stream;
    int32_t Bitrate;
};

struct AsfReader {
    ReaderNode Base;
    int32_t MinPacket;
    int32_t MaxPacket;
    int64_t PlayDuration;   // 100 ns
    int32_t PrerollMs;
    FilePos DataEnd;        // end of the Data Object, -1 when it does not tell
    uint32_t FileFlags;
    int Live;
    int RebasePending;
    Array Bitrates;         // AsfBitrate
    Tick RestartTime;
    // Over a chunked network stream: where the current chunk's payload ends in the chunk
    // reader, which closes its packet whatever the packet header says; -1 for files.
    FilePos ChunkEnd;
    AsfCursor Cursor;
    AsfCursor SavedCursor;
};

// The network variants' reader: a second ByteReader (the chunk reader) over the main one
// hands the ASF parser only the payload bytes of the stream's chunks, one piece per block.
struct AsfNetReader {
    AsfReader Asf;
    ByteReader Chunks;
    BlockRef* Piece;        // the chunk reader's current block: a slice of the main one's
    int32_t ToTake;         // bytes of the current chunk not taken yet
    uint32_t Expected;      // RASH: the chunk type read (header chunks, then data chunks)
    int32_t PacketSize;     // RASM: the size of every chunk after the header
    uint32_t ClientId;      // RASH: names this player to the server
};

inline AsfReader* AsAsf(ReaderNode* reader) { return reinterpret_cast<AsfReader*>(reader); }
inline AsfStream* AsAsfStream(ReaderStream* stream) { return reinterpret_cast<AsfStream*>(stream); }

// The header objects up to the first data packet; 0 or ERR_INVALIDDATA.
int AsfReadHeader(ReaderNode* reader, ByteReader* br);
// The stream with that ASF number, or null.
AsfStream* AsfFindStream(ReaderNode* reader, int number);
// Moves to `to`, forward by skipping, back by a seek.
void AsfMoveTo(ByteReader* br, FilePos to);
// Milliseconds as ticks, within 0 and the largest tick.
Tick AsfMsToTicks(int64_t ms);

// A network variant's stream starts again at `time`: the next packet's send time stands for
// it, and a live stream counts again from its next payload's time.
void AsfRestart(ReaderNode* reader, Tick time);

// The packet hooks.
int AsfReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet);
void AsfQueueFlushed(ReaderNode* reader, ReaderStream* stream);
void AsfReset(ReaderNode* reader);
void AsfScanState(ReaderNode* reader, int save);

// The network variants' hooks (asf_network.cpp); the packet, reset and done hooks serve both.
int AsfHttpInit(ReaderNode* reader);
int AsfHttpSeek(ReaderNode* reader, Tick time, FilePos position, int precise);
int AsfHttpSetRestartTime(Node* node, int id, const void* value, size_t size);
int AsfMmsInit(ReaderNode* reader);
int AsfMmsSeek(ReaderNode* reader, Tick time, FilePos position, int precise);
int AsfMmsSetRestartTime(Node* node, int id, const void* value, size_t size);
int AsfNetReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet);
void AsfNetReset(ReaderNode* reader);
void AsfNetDone(ReaderNode* reader);
