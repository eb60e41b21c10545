// FMTB, the base of every container reader: the input and its two ByteReaders, the table of
// streams with their output pins and packet queues, the delivery of packets against the
// clock, seeking by byte position, the duration scan and cover pictures. Demuxers (sources/)
// derive from it: they fill the class hooks with META_DEFAULT entries in slot order, allocate
// their larger stream records through ReaderStreamAdd and read the fields marked "demuxer".
//
// Threads: the reader thread calls Read and Wait; the processing thread calls Process; seeks
// and parameter changes come from the player with the reader thread held off. The input lock
// guards every use of the input streams, the buffer lock the blocks and queue links
// (reader_buffer.h); the input lock is taken first. A stream's packet queue is touched by the
// processing thread only. Other threads (the user interface) read the streams only through the
// pin, format and count gets, which hold the format lock: the table, the cover picture, the
// published count and each stream's consumer change under it, and a format get answers the
// copy of the stream's format that the reader published (when the stream was made ready or
// connected, after the open and after each processing step; completed then from its consumer's
// input format when the stream was made ready or connected, and when a seek settled). A get
// never writes the reader's own format.
//
// A video packet more than half a second early waits in the format-reader base, which tells its
// consumer so with a null packet and `FLOW_HINT_WAIT`: the codec bases offer what is pending and
// end nothing (the end of data is a null packet without a drop level or that hint). The
// format-reader base keeps the packet that announced a stream found while reading (program
// streams, NSV) in that stream's queue until the player has connected it, through the graph's
// trials of classes that refuse it; a seek's flush frees it when nothing takes the stream. The
// cover picture is found and shown when the first seek settles; a consumer connected to it only
// after that (the player connects the streams a step made ready after the step) gets the picture
// at the reader's next step. A packet is read whole whatever the buffer's block limit: the blocks
// the rest of a packet needs beyond the limit are taken (nothing queued is dropped for them) and
// freed once it has gone; a packet whose bytes cannot be had at all is passed over, never
// delivered cut short (only the end of the data cuts one).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/flow.h"
#include "engine/reader_buffer.h"
#include "framework/node.h"
#include "platform/large_block.h"
#include "runtime/byte_buffer.h"
#include "runtime/packet_format.h"
#include "runtime/sync.h"
#include "runtime/tick.h"

inline constexpr FourCC CLASS_FMTB = FCC("FMTB");
// The picture readers whose classes match cover pictures.
inline constexpr FourCC CLASS_RAWI = FCC("RAWI");
// META_CONST id of a picture reader class: the FourCC of the codec its pictures need.
inline constexpr int RAWI_CODEC_CONST = 0x200;

// Parameter ids.
enum : int {
    READER_INPUT = 0x32,            // "Input": the input stream; a set opens or closes all
    READER_DURATION = 0x33,         // "Duration" (Tick); fails while unknown
    READER_FILEPOS = 0x36,          // "FilePos": the main ByteReader's position
    READER_FILESIZE = 0x44,         // "FileSize"; fails while unknown
    READER_AUTOREADSIZE = 0x4b,     // "AutoReadSize": low-rate media read in smaller pieces
    READER_META = 0x47,             // "Meta": the tag callback (MetadataRecord)
    READER_FINDSUBTITLES = 0x45,    // "FindSubTitles"
    READER_STREAMCOUNT = 0x48,      // "StreamCount": published streams
    // Not declared:
    READER_BLOCKLIMIT = 0x3a,       // the player's buffer size in 32 KiB blocks
    READER_STREAMREADY = 0x41,      // set: ReaderCallback called for every stream made ready
    READER_PRELOAD = 0x42,          // set: bytes already read from the input (probe bytes);
                                    // given before the input, they are queued when it opens
    READER_COVERPIN = 0x46,         // get: pin index of the cover picture stream
    READER_ALIGNMENT = 0x49,        // alignment of real input seeks, a power of two
    READER_RESET = 0x4c,            // set: ReaderCallback called when the input changes
    READER_TIMELINE = 0x4e,         // get: 1, 0 for readers of still pictures
    READER_READAHEADBLOCKS = 0x4f,  // get: read-ahead in 32 KiB blocks
    READER_RESTART_TIME = 0x50,     // set: network readers restart their streams at this time
    READER_PIN = 0x1000,            // + i: output pin of stream i
    READER_FORMAT = READER_PIN | PIN_FORMAT,    // + i: PacketFormat of stream i
    READER_PROCESS = READER_PIN | PIN_PROCESS,  // + i: consumer function of stream i
    READER_STREAMWORD = 0x3000,     // + i: the stream's demuxer word
};

inline constexpr int READER_MAX_STREAMS = 62;
// Every packet delivered can be read this far past its end.
inline constexpr int32_t READER_PACKET_SLACK = 256;
inline constexpr int32_t READER_READ_AHEAD = 131072;
inline constexpr int32_t READER_READ_AHEAD_AUDIO = 32768;
inline constexpr FilePos READER_SEEK_THRESHOLD = 0x8000;
// Ticks: the tolerances' defaults live in ADVP.
inline constexpr Tick READER_EARLY_HOLD = 8192;     // video more than 0.5 s early waits
inline constexpr Tick READER_IMAGE_HOLD = 81920;    // a still picture stays 5 s at least
inline constexpr Tick READER_SEEK_INPROGRESS = -4;  // process time while a seek settles
inline constexpr Tick READER_NO_TIME = -4;          // a stream's last time before any packet

struct ReaderNode;
struct ReaderStream;

// A packet parsed and queued for its stream.
struct ReaderPacket {
    BlockRef* Data;
    Tick RefTime;         // TIME_UNKNOWN when absent
    Tick EndTime;         // subtitles; TIME_UNKNOWN when none
    ReaderStream* Stream;
    ReaderPacket* Next;
    int32_t Key;
};

// The argument of ReaderProcess, owned by the caller.
struct ReaderProcessState {
    Tick Time;              // in: the clock time; out on ERR_SYNCHRONIZED: the time reached
    int Buffering;          // in: the player refills its buffer
    int32_t BlocksAtStart;  // out
    int32_t BlocksAtEnd;    // out
};

// The value of READER_STREAMREADY and READER_RESET: called as Fn(User, 0, 0).
using ReaderCallbackFn = int (*)(void* user, int, int);
struct ReaderCallback {
    ReaderCallbackFn Fn;
    void* User;
};

enum : int { STREAM_IDLE = 0, STREAM_PACKET_WAITS = 1, STREAM_CHUNK_WAITS = 2 };

struct ReaderStream {
    int Index;
    ByteReader* Reader;
    Pin Consumer;
    PinProcessFn Process;
    PacketFormat Format;     // Type decides: video, audio or subtitle
    int ChunkMode;           // each BlockRef of a packet goes as a packet of its own
    int AlwaysCopy;          // packet data is always gathered into one buffer
    int NoDrop;              // delivered without lateness checks
    int PacketsPerCall;
    ByteBuffer Assembly;     // gathers a packet that spans blocks
    LargeBlock OwnBuffer;    // for demuxers that build whole packets (ReaderStreamAllocBuffer)
    int32_t OwnBufferSize;
    int State;               // STREAM_*
    Tick LastTime;           // newest packet time seen, READER_NO_TIME before any
    Packet Offer;            // the delivery being offered
    FlowState Flow;
    ReaderPacket* QueueHead;
    ReaderPacket* QueueTail;
    int32_t Word;            // the demuxer's word, READER_STREAMWORD
    int Announcing;          // the queue holds the packet that announced the stream, not yet
                             // offered: the graph's trial connections leave it there
    PacketFormat Published;  // what READER_FORMAT answers: Format as last published, under the
                             // format lock (its extra data is Format's, never freed through it)
    // A demuxer's larger record continues here.
};

using ReaderSeekFn = int (*)(ReaderNode* reader, Tick time, FilePos position, int precise);
using ReaderReadFn = int (*)(ReaderNode* reader, int32_t target, int32_t* blocksInUse);
using ReaderProcessFn = int (*)(ReaderNode* reader, ReaderProcessState* state);
using ReaderWaitFn = int (*)(ReaderNode* reader, StreamWaitSet* set);
using ReaderInitFn = int (*)(ReaderNode* reader);
using ReaderDoneFn = void (*)(ReaderNode* reader);
using ReaderFillQueueFn = int (*)(ReaderNode* reader, ByteReader* br);
// 0 with the packet's stream, time, key and data set; ERR_DATANOTFOUND for data of no stream;
// ERR_ENDOFFILE at the end; other errors.
using ReaderReadPacketFn = int (*)(ReaderNode* reader, ByteReader* br, ReaderPacket* packet);
using ReaderStreamFn = void (*)(ReaderNode* reader, ReaderStream* stream);
using ReaderResetFn = void (*)(ReaderNode* reader);
using ReaderStreamProcessFn = int (*)(ReaderNode* reader, ReaderStream* stream);
using ReaderScanStateFn = void (*)(ReaderNode* reader, int scanning);

struct ReaderNode {
    Node Base;
    // The four public operations.
    ReaderSeekFn Seek;
    ReaderReadFn Read;
    ReaderProcessFn Process;
    ReaderWaitFn Wait;
    // The hooks, in slot order.
    ReaderInitFn Init;
    ReaderDoneFn Done;
    ReaderSeekFn SeekPos;
    ReaderFillQueueFn FillQueue;
    ReaderReadPacketFn ReadPacket;
    ReaderStreamFn ReleaseStream;
    ReaderStreamFn QueueFlushed;
    ReaderResetFn Reset;
    ReaderStreamProcessFn StreamProcess;
    ReaderStreamFn StreamSent;
    ReaderScanStateFn ScanState;

    ReaderBuffer Buffer;        // blocks, ByteReaders, locks, FileSize, read sizes
    Node* Input;
    ByteBuffer Probe;           // probe bytes handed over before the input: its first data
    int Open;                   // an input is open: the locks exist
    int AutoReadSize;
    int TimesAbsolute;          // demuxer: packet times are real media times
    int FirstSeekPending;
    int FindSubTitles;
    std::atomic<Tick> Duration; // demuxer; -1 unknown; the owner reads it beside the processing
    Tick DropTol, SkipTol, AVOfs;
    Tick TimeOffset;            // demuxer: added to every packet time
    ReaderCallback StreamReady;
    ReaderCallback ResetCallback;
    int Timeline;               // 0 for still pictures
    FilePos SeekThreshold;      // class default: bytes parsed before seeking is allowed
    FilePos DataStart;          // demuxer: limits of the generic seek
    int32_t FixedPacketSize;
    int StreamCount;
    int ConnectedCount;
    int PublishedCount;
    ReaderStream* Streams[READER_MAX_STREAMS];
    ReaderStream* Picture;      // the cover picture stream, published after the table
    Lock FormatLock;            // the published table, count, consumers and formats
    MetadataRecord Meta;        // its user is a node or null: a graph manager owning the reader
    int Seeking;
    ReaderStream* Deciding;
    Tick TimeReached;
    ReaderPacket* FreePackets;
    Tick ProcessTime;
    int NegativeTime;
    int SeekAllowed;            // demuxer
    std::atomic<int> Damaged;   // damaged data was met: a consumer refused a packet as invalid,
                                // or the demuxer found data that failed its check
    int SeekInProgress;
    int32_t ByteRateSum;
};

inline ReaderNode* AsReader(Node* node) { return reinterpret_cast<ReaderNode*>(node); }
inline ByteReader* ReaderMain(ReaderNode* reader) { return &reader->Buffer.Readers[0]; }

// Streams.
ReaderStream* ReaderStreamAdd(ReaderNode* reader, size_t recordSize);
void ReaderStreamRemoveLast(ReaderNode* reader);
void ReaderStreamsPublish(ReaderNode* reader);
// Publishes the formats of the streams that changed since; with `complete` each stream's
// format is first completed from its consumer's input format (decoders learn byte rates and
// sizes). The reader's own threads call it.
void ReaderPublishFormats(ReaderNode* reader, int complete);
void ReaderStreamFree(ReaderNode* reader, ReaderStream* stream);
int ReaderStreamReady(ReaderNode* reader, ReaderStream* stream);
int ReaderStreamAllocBuffer(ReaderNode* reader, ReaderStream* stream, int32_t n);
void ReaderStreamAssignInput(ReaderNode* reader, int index, FilePos start, FilePos end);
ReaderStream* ReaderFindMainStream(ReaderNode* reader, const ByteReader* br);
int ReaderInputSeek(ReaderNode* reader, FilePos position, int origin);
int ReaderInputRestart(ReaderNode* reader, FilePos position, int origin);
int ReaderInputUrl(ReaderNode* reader, WChar* url, size_t capacity, int localOnly);
// The kind letter the extension lists of the media-file classes give the extension (exact
// match), 0 when none.
int FormatExtensionKind(const WChar* extension);

// Format setters: the bytes left after the header.
int32_t ReaderStreamSetBitmapInfo(ReaderStream* stream, const uint8_t* header, int32_t n);
void ReaderStreamReadBitmapInfo(ByteReader* br, ReaderStream* stream, int32_t n);
int32_t ReaderStreamSetWaveFormat(ReaderStream* stream, const uint8_t* bytes, int32_t n);
void ReaderStreamReadWaveFormat(ByteReader* br, ReaderStream* stream, int32_t n);
int PaletteFromBitmapInfo(PacketFormat* format);

// Tags: stream null for the whole file.
int ReaderReportTag(ReaderNode* reader, FourCC tag, const ReaderStream* stream, const WChar* text);
int ReaderReportComment(ReaderNode* reader, FourCC tag, const ReaderStream* stream,
                        const char* comment, size_t length);

// Queues and delivery.
ReaderPacket* ReaderPacketAlloc(ReaderNode* reader);
void ReaderPacketFree(ReaderNode* reader, ReaderPacket* packet);
int ReaderFillQueueDefault(ReaderNode* reader, ByteReader* br);
int ReaderStreamProcessDefault(ReaderNode* reader, ReaderStream* stream);
void ReaderStreamSentDefault(ReaderNode* reader, ReaderStream* stream);
void ReaderFixTimeJump(ReaderNode* reader, ReaderStream* stream, Tick* time);
int ReaderStreamSendPacket(ReaderNode* reader, ReaderStream* stream);
int ReaderStreamSendEnd(ReaderNode* reader, ReaderStream* stream);
int ReaderSeekDone(ReaderNode* reader, ReaderStream* stream);
void ReaderStreamFlush(ReaderNode* reader, ReaderStream* stream);
void ReaderFlushQueues(ReaderNode* reader);
int32_t ReaderByteRateSum(ReaderNode* reader);
int ReaderProcess(ReaderNode* reader, ReaderProcessState* state);
// The earliest time of the timed packets that connected streams hold, queued or offered and
// not taken by their consumers; TIME_UNKNOWN when they hold none (processing thread).
Tick ReaderHeldPacketTime(const ReaderNode* reader);
int ReaderWait(ReaderNode* reader, StreamWaitSet* set);
void GraphRepaintVideo(Node* node);
int GraphResend(Node* node);
void ReaderResendImage(ReaderNode* reader, ReaderStream* stream);

// Seeking, duration and cover pictures.
int ReaderSeek(ReaderNode* reader, Tick time, FilePos position, int precise);
int ReaderSeekGeneric(ReaderNode* reader, Tick time, FilePos position, int precise);
void ReaderScanDuration(ReaderNode* reader);
void ReaderFindCover(ReaderNode* reader);
void ReaderAddImageStream(ReaderNode* reader, Node* stream, FilePos offset, int64_t length,
                          const WChar* contentType, const WChar* url);
int ReaderAddImageFromUrl(ReaderNode* reader, const WChar* folder, const WChar* name);

// FMTB.
extern const NodeMeta ReaderClassTable[];
