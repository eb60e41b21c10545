// Opening a file: the EBML header, the segment walk with SeekHead chains, the elements reached
// through their positions, SegmentInfo; and the close and the accessors.
#include <cstring>
#include <initializer_list>

#include "sources/matroska/matroska_internal.h"

namespace {

// Nanoseconds per timecode unit where SegmentInfo states none: timecodes then count milliseconds.
constexpr uint64_t MKV_DEFAULT_TIMECODE_SCALE = 1000000;
constexpr int MKV_UID_SIZE = 16;
constexpr int MKV_DOC_TYPE_CHARS = 32;
// Bounds the visited list in MkvFollowSeekHeads, the first SeekHead included.
constexpr int MKV_MAX_SEEKHEAD_CHAIN = 64;

// IDs are written with their EBML length marker still in place, as they stand in the file: 0x73A4
// begins with bits 01 and takes two bytes, 0x2AD7B1 begins with 001 and takes three.
enum : uint32_t {
    MKV_ID_SEGMENT_UID = 0x73A4,
    MKV_ID_PREV_UID = 0x3CB923,
    MKV_ID_NEXT_UID = 0x3EB923,
    MKV_ID_SEGMENT_FILENAME = 0x7384,
    MKV_ID_PREV_FILENAME = 0x3C83AB,
    MKV_ID_NEXT_FILENAME = 0x3E83BB,
    MKV_ID_TITLE = 0x7BA9,
    MKV_ID_MUXING_APP = 0x4D80,
    MKV_ID_WRITING_APP = 0x5741,
    MKV_ID_TIMECODE_SCALE = 0x2AD7B1,
    MKV_ID_DURATION = 0x4489,
    MKV_ID_DATE_UTC = 0x4461,
};

// Zero means unknown, which is the state the memset in MatroskaOpenAt leaves. No real element can
// claim it, since the Segment's own header comes before its children.
bool MkvKnown(const MatroskaParser* parser, MatroskaElement element) {
    return parser->Positions[element] != 0;
}

// Refuses files that ask for more than this parser handles. The checks run on the children met in
// the walk, so a header that leaves one out is not refused for that.
int MkvParseEbmlHeader(MatroskaParser* parser, uint64_t size) {
    struct Limit {
        uint32_t id;
        uint64_t max;
        const char* message;
    };
    // The highest value accepted for each ID. A DocTypeReadVersion of 2 passes; 3 fails the open,
    // and the file's value fills the %d of the message.
    static const Limit limits[] = {
        {EBML_ID_READ_VERSION, 1, "File requires version %d EBML parser"},
        {EBML_ID_MAX_ID_LENGTH, 4, "File has identifiers longer than %d"},
        {EBML_ID_MAX_SIZE_LENGTH, 8, "File has integers longer than %d"},
        {EBML_ID_DOC_TYPE_READ_VERSION, 2, "File requires version %d Matroska parser"},
    };
    // The walk takes an absolute end, so it is worked out here while the parser still stands at
    // the first byte of the payload.
    return EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        if (id == EBML_ID_DOC_TYPE) {
            char docType[MKV_DOC_TYPE_CHARS];
            int r = EbmlReadString(parser, childSize, docType, MKV_DOC_TYPE_CHARS);
            if (r < 0)
                return r;
            if (strcmp(docType, "matroska") != 0)
                return MatroskaError(parser, "Unsupported DocType: %s", docType);
            return 0;
        }
        const Limit* limit = nullptr;
        for (const Limit& l : limits)
            if (l.id == id)
                limit = &l;
        if (!limit) {
            EbmlSkip(parser, childSize);
            return 0;
        }
        uint64_t value;
        int r = EbmlReadUInt(parser, childSize, &value);
        if (r < 0)
            return r;
        if (value > limit->max)
            return MatroskaError(parser, limit->message, static_cast<int>(value));
        return 0;
    });
}

// Turns one Seek entry into an absolute position in Positions. Both values are gathered first and
// used after the walk, so the ID and the position may come in either order.
int MkvParseSeekEntry(MatroskaParser* parser, uint64_t size) {
    uint64_t seekId = 0, position = 0;
    bool hasPosition = false;
    int r = EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        if (id == MKV_ID_SEEK_ID) {
            // An EBML ID has at most four bytes in these files, the same bound the header check
            // sets.
            if (childSize > 4)
                return MatroskaError(parser, "Invalid ID size in parseSeekEntry: %d\n",
                                     static_cast<int>(childSize));
            return EbmlReadUInt(parser, childSize, &seekId);
        }
        if (id == MKV_ID_SEEK_POSITION) {
            // Tracked apart from the value because 0 is a proper position: the first child of the
            // Segment.
            hasPosition = true;
            return EbmlReadUInt(parser, childSize, &position);
        }
        EbmlSkip(parser, childSize);
        return 0;
    });
    if (r < 0)
        return r;
    if (!hasPosition)
        return MatroskaError(parser, "Invalid element position in parseSeekEntry");
    // Seek positions count from the Segment's payload, not from the file's start: 161 with a
    // SegmentStart of 47 gives 208. MkvParseFile therefore sets SegmentStart before the segment is
    // walked.
    uint64_t absolute = position + parser->SegmentStart;
    // An entry without an ID leaves seekId at 0 and falls through to the default, as do IDs that
    // have no slot.
    switch (seekId) {
        case MKV_ID_CHAPTERS: parser->Positions[MKV_POS_CHAPTERS] = absolute; break;
        case MKV_ID_TAGS: parser->Positions[MKV_POS_TAGS] = absolute; break;
        case MKV_ID_INFO: parser->Positions[MKV_POS_INFO] = absolute; break;
        case MKV_ID_TRACKS: parser->Positions[MKV_POS_TRACKS] = absolute; break;
        case MKV_ID_ATTACHMENTS: parser->Positions[MKV_POS_ATTACHMENTS] = absolute; break;
        case MKV_ID_CUES: parser->Positions[MKV_POS_CUES] = absolute; break;
        // The first cluster position learned stays, whether it came from an entry or from the
        // walk; later entries would move the start of playback forward. The other slots take the
        // latest entry.
        case MKV_ID_CLUSTER:
            if (!MkvKnown(parser, MKV_POS_CLUSTER))
                parser->Positions[MKV_POS_CLUSTER] = absolute;
            break;
        // This slot is the link to the next SeekHead. MkvFollowSeekHeads clears it before it
        // parses one, so finding it filled means that two pointers stand in the same SeekHead.
        case MKV_ID_SEEKHEAD:
            if (MkvKnown(parser, MKV_POS_SEEKHEAD2))
                return MatroskaError(parser, "SeekHead contains more than one SeekHead pointer");
            parser->Positions[MKV_POS_SEEKHEAD2] = absolute;
            break;
        default: break;
    }
    return 0;
}

int MkvParseSeekHead(MatroskaParser* parser, uint64_t size) {
    return EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        if (id == MKV_ID_SEEK)
            return MkvParseSeekEntry(parser, childSize);
        EbmlSkip(parser, childSize);
        return 0;
    });
}

// Parses a top-level element whose header was read at position; other IDs are skipped.
int MkvParseTopLevel(MatroskaParser* parser, uint32_t id, uint64_t size, uint64_t position) {
    // The position noted here is where the header was really read, so it replaces what a SeekHead
    // claimed for the same element.
    switch (id) {
        case MKV_ID_CHAPTERS:
            parser->Positions[MKV_POS_CHAPTERS] = position;
            return MatroskaParseChapters(parser, size);
        case MKV_ID_TAGS:
            parser->Positions[MKV_POS_TAGS] = position;
            return MatroskaParseTags(parser, size);
        case MKV_ID_INFO:
            parser->Positions[MKV_POS_INFO] = position;
            return MatroskaParseInfo(parser, size);
        case MKV_ID_TRACKS:
            parser->Positions[MKV_POS_TRACKS] = position;
            return MatroskaParseTracks(parser, size);
        case MKV_ID_ATTACHMENTS:
            parser->Positions[MKV_POS_ATTACHMENTS] = position;
            return MatroskaParseAttachments(parser, size);
        case MKV_ID_CUES:
            parser->Positions[MKV_POS_CUES] = position;
            return MatroskaParseCues(parser, size);
        // Clusters are entered just to learn the first timecode; once that is parsed, further ones
        // are skipped whole.
        case MKV_ID_CLUSTER:
            if (!MkvKnown(parser, MKV_POS_CLUSTER))
                parser->Positions[MKV_POS_CLUSTER] = position;
            if (parser->Parsed & MKV_PARSED_FIRST_TIMECODE) {
                EbmlSkip(parser, size);
                return 0;
            }
            return MatroskaReadFirstTimecode(parser, size);
        default:
            EbmlSkip(parser, size);
            return 0;
    }
}

// Parses the element whose header starts at position, and leaves the parser wherever that ends:
// callers that want to go on elsewhere must seek. The element found there decides what is parsed,
// not the slot the position came from.
int MkvParseElementAt(MatroskaParser* parser, uint64_t position) {
    MatroskaSeekTo(parser, position);
    int32_t id;
    int r = EbmlReadId(parser, &id);
    if (r < 0)
        return r;
    if (id < 0)
        return MatroskaError(parser, "Unexpected EOF in parseContainer");
    uint64_t size;
    r = EbmlReadSize(parser, &size);
    if (r < 0)
        return r;
    switch (static_cast<uint32_t>(id)) {
        case MKV_ID_CHAPTERS:
        case MKV_ID_TAGS:
        case MKV_ID_INFO:
        case MKV_ID_TRACKS:
        case MKV_ID_ATTACHMENTS:
        case MKV_ID_CUES:
        case MKV_ID_CLUSTER:
            return MkvParseTopLevel(parser, static_cast<uint32_t>(id), size, position);
        // A position that leads to some other ID is passed over without an error, so a wrong index
        // entry does not by itself fail the open.
        default:
            return 0;
    }
}

// An unknown position counts as success, and the Parsed bit keeps an element the walk has already
// read from being read again.
int MkvParseIndexedOne(MatroskaParser* parser, MatroskaElement element, uint32_t parsed) {
    if (!MkvKnown(parser, element) || (parser->Parsed & parsed))
        return 0;
    return MkvParseElementAt(parser, parser->Positions[element]);
}

// Fetches what is known by position but was not reached by the walk. The essential elements go
// first and their errors fail the open, so trouble in an optional one cannot cost them. An
// essential element that is merely unknown passes here; MkvParseFile checks for SegmentInfo
// afterwards.
int MkvParseIndexed(MatroskaParser* parser) {
    static const struct {
        MatroskaElement element;
        uint32_t parsed;
    } essential[] = {{MKV_POS_INFO, MKV_PARSED_INFO},
                     {MKV_POS_CLUSTER, MKV_PARSED_FIRST_TIMECODE},
                     {MKV_POS_TRACKS, MKV_PARSED_TRACKS}},
      optional[] = {{MKV_POS_CUES, MKV_PARSED_CUES},
                    {MKV_POS_ATTACHMENTS, MKV_PARSED_ATTACHMENTS},
                    {MKV_POS_CHAPTERS, MKV_PARSED_CHAPTERS},
                    {MKV_POS_TAGS, MKV_PARSED_TAGS}};
    for (const auto& e : essential) {
        int r = MkvParseIndexedOne(parser, e.element, e.parsed);
        if (r < 0)
            return r;
    }
    // A damaged optional element gives up the rest of them; the open goes on.
    for (const auto& e : optional) {
        if (MkvParseIndexedOne(parser, e.element, e.parsed) < 0) {
            // The open still succeeds, so the error of the element given up is dropped.
            MatroskaClearError(parser);
            break;
        }
    }
    return 0;
}

// What MkvFollowSeekHeads tells the loop in MkvParseSegment, which owns it for one segment.
struct MkvWalk {
    bool linear;  // walk on to the segment end instead of stopping early
    bool done;    // the SeekHeads told enough: the walk ends
};

// Follows a SeekHead and the chain of SeekHeads it points to. A SeekHead position already
// read in this chain ends it, so a cycle cannot loop.
int MkvFollowSeekHeads(MatroskaParser* parser, uint64_t position, uint64_t size, MkvWalk* walk) {
    // Where the walk resumes: the end of the first SeekHead. It has to be taken now, because the
    // chain moves the parser away and size is overwritten with that of each later SeekHead.
    uint64_t after = MatroskaTell(parser) + size;
    uint64_t visited[MKV_MAX_SEEKHEAD_CHAIN];
    int count = 0;
    visited[count++] = position;
    for (;;) {
        // Cleared so that a pointer found after the parse is known to come from this SeekHead.
        parser->Positions[MKV_POS_SEEKHEAD2] = 0;
        int r = MkvParseSeekHead(parser, size);
        if (r < 0)
            return r;
        uint64_t next = parser->Positions[MKV_POS_SEEKHEAD2];
        if (next) {
            // A full list is treated as a repeat. With 64 positions stored the loop ends here,
            // before visited[64] could be written.
            bool seen = count == MKV_MAX_SEEKHEAD_CHAIN;
            for (int i = 0; i < count && !seen; ++i)
                seen = visited[i] == next;
            if (seen)
                break;
            MatroskaSeekTo(parser, next);
            int32_t id;
            r = EbmlReadId(parser, &id);
            if (r < 0)
                return r;
            // The pointer led to something else: the chain ends quietly and the walk resumes after
            // the first SeekHead.
            if (id != static_cast<int32_t>(MKV_ID_SEEKHEAD))
                break;
            r = EbmlReadSize(parser, &size);
            if (r < 0)
                return r;
            visited[count++] = next;
            continue;
        }
        // The chain ended by itself, so it can be judged by whether the four elements playback and
        // seeking rest on are all known.
        bool core = MkvKnown(parser, MKV_POS_INFO) && MkvKnown(parser, MKV_POS_TRACKS) &&
                    MkvKnown(parser, MKV_POS_CUES) && MkvKnown(parser, MKV_POS_CLUSTER);
        // Nothing more need be searched for when Tags are known too, or when a single SeekHead was
        // all there was; MkvParseIndexed then fetches the elements by position.
        if (core && (MkvKnown(parser, MKV_POS_TAGS) || count == 1)) {
            walk->done = true;
        } else if (core) {
            // Several SeekHeads and still no Tags: whatever they left out may lie behind the last
            // of them. With the parser at 900 and the segment ending at 1000, the walk resumes at
            // 900 and runs on linearly; at 1000 there is nothing left to walk.
            if (MatroskaTell(parser) >= parser->SegmentEnd) {
                walk->done = true;
            } else {
                after = MatroskaTell(parser);
                walk->linear = true;
            }
        }
        break;
    }
    // Errors aside, all ways out of the loop come here, so the caller finds the parser at an
    // element boundary again.
    MatroskaSeekTo(parser, after);
    return 0;
}

// Walks the Segment's children until enough is known, then reads by position what the walk left
// out. With MATROSKA_OPEN_NO_SEEK the SeekHeads are skipped, so the positions are those of
// elements the walk met itself.
int MkvParseSegment(MatroskaParser* parser, uint64_t end) {
    MkvWalk walk{false, false};
    while (MatroskaTell(parser) != end && !walk.done) {
        // Taken before the ID is read: Positions hold the start of the header, which is where
        // MkvParseElementAt begins.
        uint64_t position = MatroskaTell(parser);
        int32_t id;
        int r = EbmlReadId(parser, &id);
        if (r < 0)
            return r;
        if (id < 0)
            return MatroskaError(parser, "Unexpected EOF while reading EBML container");
        uint64_t size;
        r = EbmlReadSize(parser, &size);
        if (r < 0)
            return r;
        if (static_cast<uint32_t>(id) == MKV_ID_SEEKHEAD) {
            if (parser->ParserFlags & MATROSKA_OPEN_NO_SEEK)
                EbmlSkip(parser, size);
            else
                r = MkvFollowSeekHeads(parser, position, size, &walk);
        } else {
            r = MkvParseTopLevel(parser, static_cast<uint32_t>(id), size, position);
        }
        if (r < 0)
            return r;
        // Known is enough here, parsed is not needed. A SeekHead naming Info, Tracks and a Cluster
        // therefore stops the walk at once, without passing through the clusters, unless the chain
        // asked for a linear walk.
        if (!walk.linear && MkvKnown(parser, MKV_POS_INFO) && MkvKnown(parser, MKV_POS_TRACKS) &&
            MkvKnown(parser, MKV_POS_CLUSTER))
            break;
    }
    return MkvParseIndexed(parser);
}

// Finds the Segment (after the EBML header unless the data starts elsewhere than 0).
int MkvFindSegment(MatroskaParser* parser, uint64_t* size) {
    uint64_t start = MatroskaTell(parser);
    int32_t id;
    int r = EbmlReadId(parser, &id);
    if (r < 0)
        return r;
    if (id < 0)
        return MatroskaError(parser, "Unexpected EOF at start of file");
    // At position 0 the EBML header is required, even if a Segment ID stands there. Data opened at
    // another position may begin with the Segment itself, or with a header of its own.
    if (start == 0 || id != static_cast<int32_t>(MKV_ID_SEGMENT)) {
        if (id != static_cast<int32_t>(EBML_ID_HEADER))
            return MatroskaError(parser, "First element in file is not EBML");
        uint64_t headerSize;
        r = EbmlReadSize(parser, &headerSize);
        if (r < 0)
            return r;
        r = MkvParseEbmlHeader(parser, headerSize);
        if (r < 0)
            return r;
        r = EbmlReadId(parser, &id);
        if (r < 0)
            return r;
        if (id < 0)
            return MatroskaError(parser, "No segments found in the file");
    }
    for (;;) {
        // The length is needed to recognise an unknown size, which has all value bits set: 0xFF in
        // one byte, but 0x01 and seven bytes of 0xFF in eight.
        int length = 0;
        r = EbmlReadVInt(parser, size, &length);
        if (r < 0)
            return r;
        if (EbmlIsUnknownSize(*size, length))
            *size = MATROSKA_UNKNOWN;
        if (id == static_cast<int32_t>(MKV_ID_SEGMENT))
            return 0;
        // Elements between the header and the Segment are passed over by their size.
        EbmlSkip(parser, *size);
        r = EbmlReadId(parser, &id);
        if (r < 0)
            return r;
        if (id < 0)
            return MatroskaError(parser, "No segments found in the file");
    }
}

// Runs the open in the order its steps depend on: the segment's bounds, its elements, then what is
// derived from them, and last the return to the first cluster.
int MkvParseFile(MatroskaParser* parser) {
    uint64_t size;
    int r = MkvFindSegment(parser, &size);
    if (r < 0)
        return r;
    parser->SegmentStart = MatroskaTell(parser);
    // The comparison keeps the sum from passing MATROSKA_UNKNOWN. A size that is unknown or too
    // large falls back to the file's size, if the Io can tell a positive one; FileSize may be
    // null.
    if (size != MATROSKA_UNKNOWN && size <= MATROSKA_UNKNOWN - parser->SegmentStart) {
        parser->SegmentEnd = parser->SegmentStart + size;
    } else {
        parser->SegmentEnd = MATROSKA_UNKNOWN;
        MatroskaIo* io = parser->Io;
        int64_t fileSize = io->FileSize ? io->FileSize(io) : 0;
        if (fileSize > 0)
            parser->SegmentEnd = static_cast<uint64_t>(fileSize);
    }
    r = MkvParseSegment(parser, parser->SegmentEnd);
    if (r < 0)
        return r;
    if (!(parser->Parsed & MKV_PARSED_INFO))
        return MatroskaError(parser, "Couldn't find SegmentInfo");
    // No timecode was read from a cluster, so reading starts at the segment's end and finds no
    // frames.
    if (!(parser->Parsed & MKV_PARSED_FIRST_TIMECODE))
        parser->Positions[MKV_POS_CLUSTER] = parser->SegmentEnd;

    // Timecode units times nanoseconds per unit: a first timecode of 40 at the default scale gives
    // a shift of 40000000 ns. SegmentInfo must be parsed by now, or the scale would be 0.
    uint64_t shift = static_cast<uint64_t>(parser->FirstTimecode) * parser->Info.TimecodeScale;
    for (uint32_t i = 0; i < parser->Chapters.Count; ++i)
        MatroskaShiftChapter(&parser->Chapters.Items[i], shift, 0);
    MatroskaAddFirstCue(parser);
    MatroskaCuesToTime(parser);
    MatroskaArrayFit(parser, &parser->Tracks);
    // One queue per track. A file without tracks still gets one, so the allocation is never of
    // zero bytes and a null result means failure.
    uint32_t queueBytes = (parser->Tracks.Count ? parser->Tracks.Count : 1) * sizeof(MatroskaQueue);
    parser->Queues = static_cast<MatroskaQueue*>(parser->Io->Alloc(parser->Io, queueBytes));
    if (!parser->Queues)
        return MatroskaError(parser, "Ouf of memory");
    memset(parser->Queues, 0, queueBytes);

    // The last video time, where one is found, replaces the duration the file states. Finding it
    // means seeking, hence the flag.
    if (!(parser->ParserFlags & MATROSKA_OPEN_NO_SEEK)) {
        int64_t last = MatroskaFindLastVideoTime(parser);
        if (last > 0)
            parser->Info.Duration = static_cast<uint64_t>(last);
    }
    // The steps before may have left the Io anywhere, so the seek to the first cluster comes last.
    parser->ReadPos = parser->Positions[MKV_POS_CLUSTER];
    parser->ClusterTimecode = parser->FirstTimecode;
    MatroskaSeekTo(parser, parser->ReadPos);
    return 0;
}

// A wrong size fails the parse, since the payload could not be a UID. A short read does not: the
// UID is zeroed, so that no half of one remains.
int MkvReadUid(MatroskaParser* parser, uint64_t size, uint8_t* uid, const char* message) {
    if (size != MKV_UID_SIZE)
        return MatroskaError(parser, message, MKV_UID_SIZE);
    if (parser->Io->ReadBuffer(parser->Io, uid, MKV_UID_SIZE) != MKV_UID_SIZE)
        memset(uid, 0, MKV_UID_SIZE);
    return 0;
}

}  // namespace

// Fills parser->Info from the first SegmentInfo; a second one is skipped, so it cannot change the
// scale that times are already based on.
int MatroskaParseInfo(MatroskaParser* parser, uint64_t size) {
    if (parser->Parsed & MKV_PARSED_INFO) {
        EbmlSkip(parser, size);
        return 0;
    }
    parser->Parsed |= MKV_PARSED_INFO;
    MatroskaFileInfo* info = &parser->Info;
    info->TimecodeScale = MKV_DEFAULT_TIMECODE_SCALE;
    // Held in timecode units until the walk is over, because TimecodeScale may come after
    // Duration.
    int64_t duration = 0;
    int walked = EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        int r = 0;
        uint64_t value;
        switch (id) {
            case MKV_ID_SEGMENT_UID:
                r = MkvReadUid(parser, childSize, info->SegmentUID, "SegmentUID size is not %d bytes");
                break;
            case MKV_ID_PREV_UID:
                r = MkvReadUid(parser, childSize, info->PrevUID, "PrevUID size is not %d bytes");
                break;
            case MKV_ID_NEXT_UID:
                r = MkvReadUid(parser, childSize, info->NextUID, "NextUID size is not %d bytes");
                break;
            case MKV_ID_SEGMENT_FILENAME: r = EbmlReadText(parser, childSize, &info->SegmentFilename); break;
            case MKV_ID_PREV_FILENAME: r = EbmlReadText(parser, childSize, &info->PrevFilename); break;
            case MKV_ID_NEXT_FILENAME: r = EbmlReadText(parser, childSize, &info->NextFilename); break;
            case MKV_ID_TITLE: r = EbmlReadText(parser, childSize, &info->Title); break;
            case MKV_ID_MUXING_APP: r = EbmlReadText(parser, childSize, &info->MuxingApp); break;
            case MKV_ID_WRITING_APP: r = EbmlReadText(parser, childSize, &info->WritingApp); break;
            case MKV_ID_TIMECODE_SCALE:
                r = EbmlReadUInt(parser, childSize, &info->TimecodeScale);
                // A scale of 0 would turn all times into 0, so it is an error instead of falling
                // back to the default.
                if (r == 0 && info->TimecodeScale == 0)
                    r = MatroskaError(parser, "Segment timecode scale is zero");
                break;
            case MKV_ID_DURATION: r = EbmlReadFloat(parser, childSize, &duration); break;
            case MKV_ID_DATE_UTC:
                r = EbmlReadUInt(parser, childSize, &value);
                info->DateUTC = static_cast<int64_t>(value);
                break;
            default: EbmlSkip(parser, childSize); break;
        }
        return r;
    });
    if (walked < 0)
        return walked;
    info->Duration = static_cast<uint64_t>(
        MatroskaScale(static_cast<int64_t>(info->TimecodeScale), duration));
    return 0;
}

// The strings belong to the parser's allocator. Those the file lacks are still null from the open,
// and the Io's Free is handed these nulls as well.
void MatroskaFreeInfo(MatroskaParser* parser) {
    MatroskaIo* io = parser->Io;
    MatroskaFileInfo* info = &parser->Info;
    for (char* text : {info->SegmentFilename, info->PrevFilename, info->NextFilename, info->Title,
                       info->MuxingApp, info->WritingApp})
        io->Free(io, text);
}

// Returns a parser the caller must give to MatroskaClose, or null with the reason in error. The Io
// is borrowed and must outlive the parser, which reads and frees through it.
MatroskaParser* MatroskaOpenAt(MatroskaIo* io, uint64_t start, uint32_t flags, char* error,
                               uint32_t capacity) {
    auto* parser = static_cast<MatroskaParser*>(io->Alloc(io, sizeof(MatroskaParser)));
    if (!parser) {
        MatroskaCopyText(error, "Out of memory", capacity);
        return nullptr;
    }
    // Zero is the starting state the rest relies on: unknown positions, nothing parsed, empty
    // arrays. It also lets MatroskaClose clean up after an open that failed at any step.
    memset(parser, 0, sizeof(MatroskaParser));
    parser->Io = io;
    parser->ParserFlags = flags & MATROSKA_OPEN_NO_SEEK;
    io->Progress(io, 0, 0);
    MatroskaSeekTo(parser, start);
    if (MkvParseFile(parser) < 0) {
        // The text lives inside the parser, so it is copied out before the close frees it.
        MatroskaCopyText(error, parser->ErrorText, capacity);
        MatroskaClose(parser);
        return nullptr;
    }
    return parser;
}

MatroskaParser* MatroskaOpen(MatroskaIo* io, char* error, uint32_t capacity) {
    return MatroskaOpenAt(io, 0, 0, error, capacity);
}

// Frees what the parser owns, also after a partial open. The Io pointer is copied first and the
// parser itself goes last, since the calls between still work on it.
void MatroskaClose(MatroskaParser* parser) {
    if (!parser)
        return;
    MatroskaIo* io = parser->Io;
    // Queues is null when the open failed before allocating it. Queued frames are let go before
    // the tracks and frame chunks are freed.
    if (parser->Queues)
        MatroskaQueuesFlushAll(parser);
    // Tracks and frame chunks are arrays of pointers: the items are freed one by one, then the
    // array.
    for (uint32_t i = 0; i < parser->Tracks.Count; ++i)
        io->Free(io, parser->Tracks.Items[i]);
    MatroskaArrayFree(parser, &parser->Tracks);
    for (uint32_t i = 0; i < parser->FrameChunks.Count; ++i)
        io->Free(io, parser->FrameChunks.Items[i]);
    MatroskaArrayFree(parser, &parser->FrameChunks);
    io->Free(io, parser->Queues);
    MatroskaFreeInfo(parser);
    MatroskaArrayFree(parser, &parser->Cues);
    MatroskaFreeMeta(parser);
    io->Free(io, parser);
}

const MatroskaFileInfo* MatroskaGetFileInfo(MatroskaParser* parser) { return &parser->Info; }

uint32_t MatroskaGetTrackCount(MatroskaParser* parser) { return parser->Tracks.Count; }

// Null for an index out of range. The track stays the parser's and is gone after MatroskaClose.
const MatroskaTrackInfo* MatroskaGetTrackInfo(MatroskaParser* parser, uint32_t index) {
    return index < parser->Tracks.Count ? parser->Tracks.Items[index] : nullptr;
}
