// The Matroska parser's context and internal operations, shared by its files and its tests.
// Every internal operation returns 0 or MATROSKA_FAILED; a failure has already been reported
// with MatroskaError (the text in ErrorText, MATROSKA_ERROR_FLAG set) and the caller returns
// at once, up to the operation that consumes the failure.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "sources/matroska/matroska.h"

inline constexpr int MATROSKA_FAILED = -1;

inline constexpr uint32_t MATROSKA_ERROR_FLAG = 0x10000;
inline constexpr int MATROSKA_ERROR_TEXT = 128;
inline constexpr int MATROSKA_MAX_TEXT = 1023;
inline constexpr uint32_t MATROSKA_POOL_CHUNK = 512;
// Caps on what hostile files can make the parser hold: bytes of one growable array, and frame
// records in the pool (a block of a few bytes can lace 256 empty frames).
inline constexpr uint32_t MATROSKA_MAX_ARRAY_BYTES = 1u << 28;
inline constexpr uint32_t MATROSKA_MAX_POOL_CHUNKS = (1u << 20) / MATROSKA_POOL_CHUNK;
inline constexpr uint64_t MATROSKA_UNKNOWN = ~uint64_t{0};

// Element IDs the parser dispatches on.
enum : uint32_t {
    EBML_ID_HEADER = 0x1A45DFA3,
    EBML_ID_READ_VERSION = 0x42F7,
    EBML_ID_MAX_ID_LENGTH = 0x42F2,
    EBML_ID_MAX_SIZE_LENGTH = 0x42F3,
    EBML_ID_DOC_TYPE = 0x4282,
    EBML_ID_DOC_TYPE_READ_VERSION = 0x4285,
    MKV_ID_SEGMENT = 0x18538067,
    MKV_ID_SEEKHEAD = 0x114D9B74,
    MKV_ID_SEEK = 0x4DBB,
    MKV_ID_SEEK_ID = 0x53AB,
    MKV_ID_SEEK_POSITION = 0x53AC,
    MKV_ID_INFO = 0x1549A966,
    MKV_ID_TRACKS = 0x1654AE6B,
    MKV_ID_CUES = 0x1C53BB6B,
    MKV_ID_ATTACHMENTS = 0x1941A469,
    MKV_ID_CHAPTERS = 0x1043A770,
    MKV_ID_TAGS = 0x1254C367,
    MKV_ID_CLUSTER = 0x1F43B675,
    MKV_ID_TIMECODE = 0xE7,
    MKV_ID_BLOCK_GROUP = 0xA0,
    MKV_ID_BLOCK = 0xA1,
    MKV_ID_SIMPLE_BLOCK = 0xA3,
};

// Which element positions are known (index into MatroskaParser::Positions).
enum MatroskaElement {
    MKV_POS_SEEKHEAD2,
    MKV_POS_INFO,
    MKV_POS_CLUSTER,
    MKV_POS_TRACKS,
    MKV_POS_CUES,
    MKV_POS_ATTACHMENTS,
    MKV_POS_CHAPTERS,
    MKV_POS_TAGS,
    MKV_POS_COUNT
};

// Bits of MatroskaParser::Parsed.
inline constexpr uint32_t MKV_PARSED_INFO = 0x1;
inline constexpr uint32_t MKV_PARSED_FIRST_TIMECODE = 0x2;
inline constexpr uint32_t MKV_PARSED_TRACKS = 0x4;
inline constexpr uint32_t MKV_PARSED_CUES = 0x8;
inline constexpr uint32_t MKV_PARSED_ATTACHMENTS = 0x10;
inline constexpr uint32_t MKV_PARSED_CHAPTERS = 0x20;
inline constexpr uint32_t MKV_PARSED_TAGS = 0x40;
// The first cluster's blocks looked at for the earliest, from which times count.
inline constexpr int MKV_FIRST_TIMECODE_BLOCKS = 64;

struct MatroskaFrame {
    MatroskaFrame* Next;
    uint32_t Size;
    int64_t FrameStart;  // ns, signed: a block may precede the first one
    int64_t FrameEnd;
    uint64_t FilePos;
    MatroskaRef Data;
    uint32_t FrameFlags;
};

struct MatroskaQueue {
    MatroskaFrame* Head;
    MatroskaFrame* Tail;
};

struct MatroskaCue {
    int64_t Time;       // ns relative to the first block once converted
    uint64_t Position;  // relative to SegmentStart
    uint64_t Block;
    uint8_t Track;
};

struct MatroskaParser {
    uint32_t ParserFlags;
    MatroskaIo* Io;
    char ErrorText[MATROSKA_ERROR_TEXT];
    uint64_t SegmentStart;
    uint64_t Positions[MKV_POS_COUNT];
    uint32_t Parsed;
    int64_t FirstTimecode;
    MatroskaFileInfo Info;
    MatroskaArray<MatroskaTrackInfo*> Tracks;
    MatroskaFrame* FreeFrames;
    MatroskaArray<MatroskaFrame*> FrameChunks;
    MatroskaQueue* Queues;
    uint64_t ReadPos;
    uint32_t TrackMask;
    uint64_t SegmentEnd;
    int64_t ClusterTimecode;
    MatroskaArray<MatroskaCue> Cues;
    MatroskaArray<MatroskaAttachment> Attachments;
    MatroskaArray<MatroskaChapter> Chapters;
    MatroskaArray<MatroskaTag> Tags;
};

// Frees a block through the parser's table when it goes out of scope, unless released: what
// an aborted operation allocated and had not linked into the context.
class MatroskaOwned {
public:
    MatroskaOwned(MatroskaParser* parser, void* block) : io_(parser->Io), block_(block) {}
    ~MatroskaOwned() { io_->Free(io_, block_); }
    MatroskaOwned(const MatroskaOwned&) = delete;
    MatroskaOwned& operator=(const MatroskaOwned&) = delete;
    void* Get() const { return block_; }
    void* Release() {
        void* block = block_;
        block_ = nullptr;
        return block;
    }

private:
    MatroskaIo* io_;
    void* block_;
};

// Core (error model, readers, arrays, pool).
int MatroskaError(MatroskaParser* parser, const char* format, ...);
void MatroskaFormat(char* buffer, int capacity, const char* format, va_list args);
void MatroskaFormatText(char* buffer, int capacity, const char* format, ...);
void MatroskaCopyText(char* destination, const char* source, uint32_t capacity);
// True while the error flag is set; clearing it is the recovery point's business.
inline bool MatroskaFailed(const MatroskaParser* parser) {
    return (parser->ParserFlags & MATROSKA_ERROR_FLAG) != 0;
}
inline void MatroskaClearError(MatroskaParser* parser) {
    parser->ParserFlags &= ~MATROSKA_ERROR_FLAG;
}

uint64_t MatroskaTell(MatroskaParser* parser);
void MatroskaSeekTo(MatroskaParser* parser, uint64_t position);
void EbmlSkip(MatroskaParser* parser, uint64_t size);
// *id = -1 when the data ends before the ID's first byte.
int EbmlReadId(MatroskaParser* parser, int32_t* id);
// At the end of data before the first byte: *value = 0 and *length untouched.
int EbmlReadVInt(MatroskaParser* parser, uint64_t* value, int* length);
// A variable integer that must not be the unknown size.
int EbmlReadSize(MatroskaParser* parser, uint64_t* size);
bool EbmlIsUnknownSize(uint64_t size, int length);
int EbmlReadUInt(MatroskaParser* parser, uint64_t size, uint64_t* value);
int EbmlReadFloat(MatroskaParser* parser, uint64_t size, int64_t* value);
int EbmlReadString(MatroskaParser* parser, uint64_t size, char* buffer, int capacity);
int EbmlReadCode(MatroskaParser* parser, uint64_t size, char code[4]);
// Reads a text element into a new allocation of min(size, 1023) + 1 bytes that replaces
// *text (the old one is freed).
int EbmlReadText(MatroskaParser* parser, uint64_t size, char** text);
// The container walk: the next child of a container ending at end, or *more = false.
int EbmlNextChild(MatroskaParser* parser, uint64_t end, bool* more, uint32_t* id,
                  uint64_t* size);

// A visit's answer that ends the walk early without a failure.
inline constexpr int EBML_WALK_STOP = 1;

// Walks the children of a container ending at end: visit(id, size) reads or skips each child
// and returns 0 to go on, EBML_WALK_STOP to end the walk, or a failure. Returns 0 or the failure.
template <typename Visit>
int EbmlWalk(MatroskaParser* parser, uint64_t end, Visit&& visit) {
    for (;;) {
        bool more;
        uint32_t id;
        uint64_t size;
        int r = EbmlNextChild(parser, end, &more, &id, &size);
        if (r < 0 || !more)
            return r;
        r = visit(id, size);
        if (r != 0)
            return r < 0 ? r : 0;
    }
}

int MatroskaArrayGrow(MatroskaParser* parser, void** items, uint32_t count, uint32_t* capacity,
                      uint32_t itemSize);
void MatroskaArrayShrink(MatroskaParser* parser, void** items, uint32_t count,
                         uint32_t* capacity, uint32_t itemSize);

template <typename T>
int MatroskaArrayAppend(MatroskaParser* parser, MatroskaArray<T>* array, T** item) {
    void* items = array->Items;
    int r = MatroskaArrayGrow(parser, &items, array->Count, &array->Capacity, sizeof(T));
    array->Items = static_cast<T*>(items);
    if (r < 0)
        return r;
    *item = &array->Items[array->Count++];
    return 0;
}

template <typename T>
void MatroskaArrayFit(MatroskaParser* parser, MatroskaArray<T>* array) {
    void* items = array->Items;
    MatroskaArrayShrink(parser, &items, array->Count, &array->Capacity, sizeof(T));
    array->Items = static_cast<T*>(items);
}

template <typename T>
void MatroskaArrayFree(MatroskaParser* parser, MatroskaArray<T>* array) {
    parser->Io->Free(parser->Io, array->Items);
    *array = {};
}

int MatroskaFrameAlloc(MatroskaParser* parser, MatroskaFrame** frame);
void MatroskaFrameFree(MatroskaParser* parser, MatroskaFrame* frame);

// (a x b) >> 32 for 32.32 products, without overflow.
int64_t MatroskaScale(int64_t a, int64_t fixed);

// Open and structure.
int MatroskaParseInfo(MatroskaParser* parser, uint64_t size);
void MatroskaFreeInfo(MatroskaParser* parser);

// Tracks.
int MatroskaParseTracks(MatroskaParser* parser, uint64_t size);

// Attachments, chapters and tags.
int MatroskaParseAttachments(MatroskaParser* parser, uint64_t size);
int MatroskaParseChapters(MatroskaParser* parser, uint64_t size);
int MatroskaParseTags(MatroskaParser* parser, uint64_t size);
void MatroskaShiftChapter(MatroskaChapter* chapter, uint64_t amount, int depth);
void MatroskaFreeChapter(MatroskaParser* parser, MatroskaChapter* chapter, int depth);
void MatroskaFreeMeta(MatroskaParser* parser);

// Clusters and frames.
int MatroskaReadFirstTimecode(MatroskaParser* parser, uint64_t size);
int MatroskaReadClusters(MatroskaParser* parser);
int MatroskaFillQueues(MatroskaParser* parser, uint32_t mask);
void MatroskaQueueFlush(MatroskaParser* parser, uint32_t track);
void MatroskaQueuesFlushAll(MatroskaParser* parser);

// Cues and seeking.
int MatroskaParseCues(MatroskaParser* parser, uint64_t size);
// Gives the first cluster an entry of its own when the earliest cue lies elsewhere; made at
// the end of the open, when the first cluster is known even if the Cues came before it.
void MatroskaAddFirstCue(MatroskaParser* parser);
void MatroskaCuesToTime(MatroskaParser* parser);
// Sorts by Time ascending; equal times keep their order.
int MatroskaSortCues(MatroskaParser* parser, MatroskaCue* cues, uint32_t count);
void MatroskaBuildClusterIndex(MatroskaParser* parser);
int64_t MatroskaFindLastVideoTime(MatroskaParser* parser);
