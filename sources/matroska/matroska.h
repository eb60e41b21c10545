// The Matroska parser: a self-contained library that reads MKV/MKA files through a table of
// I/O and memory callbacks supplied by its user. It lists tracks, attachments, chapters and
// tags, hands out frames in time order without copying their data, and seeks by Cues or by a
// cluster scan. It knows nothing of nodes or streams; one thread at a time per parser.
#pragma once

#include <cstdint>

// The user's reference to frame bytes taken through ReadRefs; opaque to the parser.
using MatroskaRef = void*;

// The callback table. Every entry receives the table itself, so the user can embed it in its
// own object. The parser never calls Read nor LastError; FileSize may be NULL.
struct MatroskaIo {
    int (*Read)(MatroskaIo* io, uint64_t position, void* buffer, int count);
    // Absolute position of the first occurrence at or after position of the 4 signature
    // bytes (big-endian); negative when none before the end.
    int64_t (*Scan)(MatroskaIo* io, uint64_t position, uint32_t signature);
    // Bytes buffered ahead of the reading position; bounds one cluster-reading step.
    uint32_t (*CacheSize)(MatroskaIo* io);
    const char* (*LastError)(MatroskaIo* io);
    void* (*Alloc)(MatroskaIo* io, uint32_t size);
    // NULL on failure with the old block untouched.
    void* (*Realloc)(MatroskaIo* io, void* block, uint32_t size);
    void (*Free)(MatroskaIo* io, void* block);
    // Called during a cluster-index scan (0 stops it) and with zeros at open and scan end.
    int (*Progress)(MatroskaIo* io, uint64_t done, uint64_t total);
    // 0 or negative when unknown.
    int64_t (*FileSize)(MatroskaIo* io);
    // The next byte, -1 at the end of data.
    int (*ReadByte)(MatroskaIo* io);
    // Copies count bytes from the current position and advances; returns the bytes copied.
    int (*ReadBuffer)(MatroskaIo* io, void* buffer, int count);
    void (*Seek)(MatroskaIo* io, int64_t offset, int origin);
    uint64_t (*Tell)(MatroskaIo* io);
    // Takes count bytes at the current position without copying and advances; NULL when
    // the bytes are not there.
    MatroskaRef (*ReadRefs)(MatroskaIo* io, int count);
    void (*ReleaseRefs)(MatroskaIo* io, MatroskaRef ref);
};

inline constexpr int MATROSKA_SEEK_SET = 0;
inline constexpr int MATROSKA_SEEK_CUR = 1;

struct MatroskaParser;

// Open flags.
inline constexpr uint32_t MATROSKA_OPEN_NO_SEEK = 0x1;
// Seek flags.
inline constexpr uint32_t MATROSKA_SEEK_KEY_FRAME = 0x1;

// Frame flags.
inline constexpr uint32_t MATROSKA_FRAME_NO_START = 0x1;  // a later lace or a block addition
inline constexpr uint32_t MATROSKA_FRAME_NO_END = 0x2;
inline constexpr uint32_t MATROSKA_FRAME_KEY = 0x4;
inline constexpr uint32_t MATROSKA_FRAME_DISCARDABLE = 0x800000;  // last frame of such a block
inline constexpr int MATROSKA_FRAME_ADD_ID_SHIFT = 24;             // BlockAddID of an addition

// Track types and flags.
inline constexpr uint8_t MATROSKA_TRACK_VIDEO = 1;
inline constexpr uint8_t MATROSKA_TRACK_AUDIO = 2;
inline constexpr uint32_t MATROSKA_TRACK_ENABLED = 0x1;
inline constexpr uint32_t MATROSKA_TRACK_DEFAULT = 0x2;
inline constexpr uint32_t MATROSKA_TRACK_LACING = 0x4;
inline constexpr uint32_t MATROSKA_TRACK_DECODE_ALL = 0x8;
inline constexpr uint32_t MATROSKA_TRACK_COMPRESSED = 0x10;
inline constexpr uint32_t MATROSKA_COMP_ZLIB = 0;
inline constexpr uint32_t MATROSKA_COMP_HEADER_STRIP = 3;
inline constexpr uint32_t MATROSKA_VIDEO_INTERLACED = 0x1;
inline constexpr uint32_t MATROSKA_MAX_TRACKS = 32;

// Chapter flags.
inline constexpr uint32_t MATROSKA_CHAPTER_HIDDEN = 0x1;
inline constexpr uint32_t MATROSKA_CHAPTER_ENABLED = 0x2;
inline constexpr uint32_t MATROSKA_CHAPTER_DEFAULT = 0x4;
inline constexpr uint32_t MATROSKA_CHAPTER_ORDERED = 0x8;

// Tag target kinds and simple-tag flags.
inline constexpr uint32_t MATROSKA_TARGET_TRACK = 0;
inline constexpr uint32_t MATROSKA_TARGET_CHAPTER = 1;
inline constexpr uint32_t MATROSKA_TARGET_ATTACHMENT = 2;
inline constexpr uint32_t MATROSKA_TARGET_EDITION = 3;
inline constexpr uint32_t MATROSKA_TAG_DEFAULT = 0x1;

// A growable array: {count, capacity, items}.
template <typename T>
struct MatroskaArray {
    uint32_t Count;
    uint32_t Capacity;
    T* Items;
};

struct MatroskaFileInfo {
    uint8_t SegmentUID[16];
    uint8_t PrevUID[16];
    uint8_t NextUID[16];
    char* SegmentFilename;  // NULL when absent; texts are UTF-8, at most 1023 bytes
    char* PrevFilename;
    char* NextFilename;
    char* Title;
    char* MuxingApp;
    char* WritingApp;
    uint64_t TimecodeScale;  // ns per timecode unit
    uint64_t Duration;       // ns
    int64_t DateUTC;
};

struct MatroskaVideoInfo {
    uint8_t StereoMode;
    uint8_t DisplayUnit;
    uint8_t AspectRatioType;
    uint32_t PixelWidth;
    uint32_t PixelHeight;
    uint32_t DisplayWidth;
    uint32_t DisplayHeight;
    uint32_t CropLeft;
    uint32_t CropTop;
    uint32_t CropRight;
    uint32_t CropBottom;
    uint32_t ColourSpace;
    int64_t Gamma;  // 32.32
    uint32_t VideoFlags;
};

struct MatroskaAudioInfo {
    int64_t SamplingFrequency;        // 32.32
    int64_t OutputSamplingFrequency;  // 32.32
    uint8_t Channels;
    uint8_t BitDepth;
};

struct MatroskaTrackInfo {
    uint8_t Number;
    uint8_t Type;
    uint8_t Overlay;
    uint64_t UID;
    uint64_t MinCache;
    uint64_t MaxCache;
    uint64_t DefaultDuration;  // ns per frame, 0 unknown
    int64_t TimecodeScale;     // 32.32
    uint8_t* CodecPrivate;     // decompressed when stored compressed; NULL when absent
    uint32_t CodecPrivateLength;
    uint32_t CompressionAlgo;
    uint8_t* CompressionSettings;
    uint32_t CompressionSettingsLength;
    uint32_t MaxBlockAdditionID;
    uint32_t TrackFlags;
    union {
        MatroskaVideoInfo Video;
        MatroskaAudioInfo Audio;
    };
    char* Name;
    char Language[4];
    char* CodecID;
};

struct MatroskaAttachment {
    uint64_t DataPosition;
    uint64_t DataLength;
    uint64_t UID;
    char* FileName;
    char* FileDescription;
    char* MimeType;
};

struct MatroskaChapterDisplay {
    char* String;
    char Language[4];
    char Country[4];
};

struct MatroskaChapterCommand {
    uint32_t Time;
    uint32_t DataLength;
    uint8_t* Data;  // at most the first 1023 bytes, zero-terminated
};

struct MatroskaChapterProcess {
    uint32_t CodecID;
    uint32_t PrivateLength;
    uint8_t* Private;  // at most the first 1023 bytes, zero-terminated
    MatroskaArray<MatroskaChapterCommand> Commands;
};

// An edition or a chapter; an edition's children are its chapters.
struct MatroskaChapter {
    uint64_t UID;
    uint64_t Start;  // ns relative to the first frame
    uint64_t End;
    MatroskaArray<uint64_t> Tracks;
    MatroskaArray<MatroskaChapterDisplay> Displays;
    MatroskaArray<MatroskaChapter> Children;
    MatroskaArray<MatroskaChapterProcess> Processes;
    uint8_t SegmentUID[16];
    uint32_t ChapterFlags;
};

// ChapterAtoms nested deeper than this are skipped.
inline constexpr int MATROSKA_MAX_CHAPTER_DEPTH = 64;

struct MatroskaTagTarget {
    uint64_t UID;
    uint32_t Kind;
};

struct MatroskaSimpleTag {
    char* Name;
    char* Value;
    char Language[4];
    uint32_t TagFlags;
};

struct MatroskaTag {
    MatroskaArray<MatroskaTagTarget> Targets;
    MatroskaArray<MatroskaSimpleTag> SimpleTags;
};

// Opens a file whose EBML data begins at start. On failure returns NULL and copies the
// error text into error (cut to capacity - 1 characters; NULL with capacity 0 is allowed).
MatroskaParser* MatroskaOpenAt(MatroskaIo* io, uint64_t start, uint32_t flags, char* error,
                               uint32_t capacity);
MatroskaParser* MatroskaOpen(MatroskaIo* io, char* error, uint32_t capacity);
// Releases every queued frame reference and frees everything; NULL does nothing.
void MatroskaClose(MatroskaParser* parser);

// The records below stay valid until the close.
const MatroskaFileInfo* MatroskaGetFileInfo(MatroskaParser* parser);
uint32_t MatroskaGetTrackCount(MatroskaParser* parser);
// NULL when index >= the track count. The index names a track in frames and masks.
const MatroskaTrackInfo* MatroskaGetTrackInfo(MatroskaParser* parser, uint32_t index);
void MatroskaGetAttachments(MatroskaParser* parser, const MatroskaAttachment** items,
                            uint32_t* count);
void MatroskaGetChapters(MatroskaParser* parser, const MatroskaChapter** items,
                         uint32_t* count);
void MatroskaGetTags(MatroskaParser* parser, const MatroskaTag** items, uint32_t* count);

// The queued frame with the lowest start among the tracks whose bit is clear in mask.
// Times are signed ns relative to the first block (a block may start before it). 0 with a
// frame whose data reference passes to the caller; -1 at the end of data or after an error.
int MatroskaReadFrame(MatroskaParser* parser, uint32_t mask, uint32_t* track, int64_t* start,
                      int64_t* end, uint64_t* position, uint32_t* size, MatroskaRef* data,
                      uint32_t* flags);
// Tracks whose bit is set are ignored from now on; their queued frames are released.
void MatroskaSetTrackMask(MatroskaParser* parser, uint32_t mask);
// Positions every track at time (ns), or with MATROSKA_SEEK_KEY_FRAME at the key frame at or
// before it. Does nothing in the no-seek mode.
void MatroskaSeek(MatroskaParser* parser, int64_t time, uint32_t flags);

// The integer part of a 32.32 fixed-point value.
int32_t MatroskaFixedToInt(int64_t value);
