// Clusters and frames: a bounded amount of cluster data per call, blocks with their lacing
// into per-track queues of frame records, resynchronisation after damage, and the hand-out
// of the earliest queued frame.
#include "runtime/muldiv.h"
#include "sources/matroska/matroska_internal.h"

namespace {

// Upper bound in bytes for one reading step, 256 KiB; a small cache lowers it further.
constexpr uint32_t MKV_MAX_READ_STEP = 262144;
// Outside the cluster head, a non-cluster element above 4 MiB is treated as damage.
constexpr uint64_t MKV_MAX_CLUSTER_ELEMENT = 0x400000;
// While resynchronising, a cluster must declare less than 64 MiB to be accepted.
constexpr uint64_t MKV_MAX_RESYNC_CLUSTER = 0x4000000;
constexpr int MKV_MAX_RESYNCS = 3;
// The lace count is stored as one byte holding the count minus one, so 256 is the most a block can
// have.
constexpr int MKV_MAX_LACES = 256;
constexpr int MKV_LACE_XIPH = 1;
constexpr int MKV_LACE_FIXED = 2;
constexpr int MKV_LACE_EBML = 3;
constexpr int MKV_XIPH_CONTINUES = 255;
// Used when a BlockMore carries no ID of its own.
constexpr uint64_t MKV_DEFAULT_ADD_ID = 1;
constexpr int MKV_END_OF_DATA = 1;  // a cluster-reading step met the end of the data

constexpr uint8_t MKV_BLOCK_KEY = 0x80;
constexpr uint8_t MKV_BLOCK_DISCARDABLE = 0x01;

// These values include the length marker bits, because EbmlReadId leaves them in.
enum : uint32_t {
    MKV_ID_REFERENCE_BLOCK = 0xFB,
    MKV_ID_BLOCK_DURATION = 0x9B,
    MKV_ID_BLOCK_ADDITIONS = 0x75A1,
    MKV_ID_BLOCK_MORE = 0xA6,
    MKV_ID_BLOCK_ADD_ID = 0xEE,
    MKV_ID_BLOCK_ADDITIONAL = 0xA5,
};

// Adds with wrap-around. The operands come from the file, and overflow of a signed addition would
// be undefined behaviour.
int64_t MkvAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// The frames one block produced: the first record and their count.
struct MkvBlockFrames {
    // The block's other frames follow through Next, since they are appended to the same queue one
    // after another.
    MatroskaFrame* first;
    int count;
    // Stays -1 when the block's track is unknown or masked out, which tells callers that nothing
    // was queued.
    int track;
    int64_t time;
    // Set by a simple block without the key bit, or by a ReferenceBlock in a group.
    bool notKey;
};

// Head and Tail are null together when the queue is empty, so a null Tail means this frame becomes
// the head as well.
void MkvQueueAppend(MatroskaParser* parser, int track, MatroskaFrame* frame) {
    MatroskaQueue* queue = &parser->Queues[track];
    frame->Next = nullptr;
    if (queue->Tail)
        queue->Tail->Next = frame;
    else
        queue->Head = frame;
    queue->Tail = frame;
}

// Queues a frame of size bytes at the current position, taking its data by reference.
int MkvQueueFrame(MatroskaParser* parser, int track, uint32_t size, int64_t time, uint32_t flags,
                  MatroskaFrame** queued) {
    MatroskaFrame* frame;
    int r = MatroskaFrameAlloc(parser, &frame);
    if (r < 0)
        return r;
    frame->Size = size;
    // Start and end are equal for now; MkvFinishBlock spreads them once the durations are known.
    frame->FrameStart = frame->FrameEnd = time;
    // The position must be taken before ReadRefs moves past the data.
    frame->FilePos = MatroskaTell(parser);
    frame->Data = parser->Io->ReadRefs(parser->Io, static_cast<int>(size));
    frame->FrameFlags = flags;
    // Null data is accepted for an empty frame. Otherwise the record goes back to the pool, as it
    // is not yet in a queue.
    if (!frame->Data && size > 0) {
        MatroskaFrameFree(parser, frame);
        return MatroskaError(parser, "Unexpected EOF while reading frame data");
    }
    MkvQueueAppend(parser, track, frame);
    *queued = frame;
    return 0;
}

// Compares in eight bits, so the caller must first refuse numbers above 255; otherwise 257 would
// match track 1. Returns -1 if no track has the number.
int MkvTrackIndex(const MatroskaParser* parser, uint64_t number) {
    for (uint32_t i = 0; i < parser->Tracks.Count; ++i)
        if (parser->Tracks.Items[i]->Number == static_cast<uint8_t>(number))
            return static_cast<int>(i);
    return -1;
}

// The block time in ns from a timecode in TimecodeScale units, through the track's 32.32 scale.
int64_t MkvBlockTime(const MatroskaParser* parser, int track, int64_t timecode) {
    // With a TimecodeScale of 1000000, timecode 40 becomes 40000000 ns; a track scale of 1.0
    // leaves that unchanged.
    int64_t ns = MulDiv128(timecode, static_cast<int64_t>(parser->Info.TimecodeScale), 1);
    return MatroskaScale(ns, parser->Tracks.Items[track]->TimecodeScale);
}

// Reads the lace sizes; the last frame takes what the others leave of the block. Every size
// is checked against the bytes the block holds, so no frame reaches beyond it.
int MkvLaceSizes(MatroskaParser* parser, int lacing, int count, uint64_t blockEnd,
                 uint32_t* sizes) {
    const char* eof = "Unexpected EOF while reading lacing data";
    // At most 256 sizes of up to INT32_MAX are added, which a 64-bit sum holds easily.
    int64_t used = 0;
    // The number of sizes stored in the block. Xiph and EBML lacing omit the last one, while fixed
    // lacing and no lacing store none.
    int measured = lacing == MKV_LACE_XIPH || lacing == MKV_LACE_EBML ? count - 1 : 0;
    // A single EBML-laced frame still has its size read here, and the remainder rule at the end
    // then does not apply.
    if (lacing == MKV_LACE_EBML && count == 1)
        measured = 1;
    // Lives outside the loop because EBML lacing stores each size after the first as a difference
    // from the previous one.
    int64_t size = 0;
    for (int i = 0; i < measured; ++i) {
        if (lacing == MKV_LACE_XIPH) {
            size = 0;
            int b;
            // Xiph sizes are sums of bytes that go on while a byte is 255: 255, 45 means 300. The
            // size test in the loop condition ends an endless run of 255s.
            do {
                b = MatroskaTell(parser) < blockEnd ? parser->Io->ReadByte(parser->Io) : -1;
                if (b < 0)
                    return MatroskaError(parser, eof);
                size += b;
            } while (b == MKV_XIPH_CONTINUES && size <= INT32_MAX);
        } else {
            uint64_t value;
            int length = 0;
            int r = EbmlReadVInt(parser, &value, &length);
            if (r < 0)
                return r;
            // Checked before the cast, so that the sum below cannot overflow.
            if (value > INT32_MAX)
                return MatroskaError(parser, eof);
            // Differences are stored with an offset to make them non-negative. For a one-byte
            // value it is (1 << 6) - 1 = 63, so after a size of 800 a stored 60 means 60 - 63 = -3
            // and gives 797.
            int64_t bias = i == 0 ? 0 : (int64_t{1} << (7 * (length + 1) - 1)) - 1;
            size = (i == 0 ? 0 : size) + static_cast<int64_t>(value) - bias;
        }
        // A negative difference can push the size below zero, which must be caught before the cast
        // to unsigned.
        if (size < 0 || size > INT32_MAX)
            return MatroskaError(parser, eof);
        used += size;
        sizes[i] = static_cast<uint32_t>(size);
    }
    // The sizes have been read by now, so what remains up to blockEnd is frame data.
    int64_t rest = static_cast<int64_t>(blockEnd) - static_cast<int64_t>(MatroskaTell(parser));
    if (rest < 0 || rest > INT32_MAX || used > rest)
        return MatroskaError(parser, eof);
    // Fixed lacing divides the data evenly: 1000 bytes in 4 frames give 250 each. Bytes left over
    // by the division belong to no frame and are passed by the seek in MkvParseBlockBody.
    if (lacing == MKV_LACE_FIXED) {
        for (int i = 0; i < count; ++i)
            sizes[i] = static_cast<uint32_t>(rest / count);
    } else if (measured < count) {
        // With 1000 bytes left and sizes of 300 and 450, the last frame gets 250. Without lacing
        // the only frame gets the whole rest.
        sizes[count - 1] = static_cast<uint32_t>(rest - used);
    }
    return 0;
}

// Reads a block in its stored order: track number, 16-bit timecode, flags, optional lace count and
// sizes, then the data. On success the position is at the block's end, except for a skipped track,
// where the caller must seek.
int MkvParseBlockBody(MatroskaParser* parser, uint64_t size, int64_t clusterTimecode,
                      bool simple, MkvBlockFrames* block) {
    uint64_t start = MatroskaTell(parser);
    uint64_t number;
    int r = EbmlReadVInt(parser, &number, nullptr);
    if (r < 0)
        return r;
    // MkvTrackIndex compares only the low eight bits, so larger numbers have to stop here.
    if (number > UINT8_MAX)
        return MatroskaError(parser, "Invalid track number in Block: %d", static_cast<int>(number));
    block->track = MkvTrackIndex(parser, number);
    // A set mask bit means the track is not wanted. Returning before the data is read avoids
    // taking references for it.
    if (block->track < 0 || (parser->TrackMask >> block->track & 1)) {
        block->track = -1;
        return 0;
    }
    uint64_t relative;
    r = EbmlReadUInt(parser, 2, &relative);
    if (r < 0)
        return r;
    // The block's timecode is a signed offset from its cluster: 0xFFFF means -1. With cluster 5000
    // and first timecode 4990 the result is 5000 - 1 - 4990 = 9.
    int64_t timecode = MkvAdd(MkvAdd(clusterTimecode, static_cast<int16_t>(relative)),
                              -parser->FirstTimecode);
    block->time = MkvBlockTime(parser, block->track, timecode);
    int flags = parser->Io->ReadByte(parser->Io);
    if (flags < 0)
        return MatroskaError(parser, "Unexpected EOF while reading Block flags");
    // The key bit counts only in simple blocks; in a group, a ReferenceBlock marks the block as
    // not key.
    if (simple && !(flags & MKV_BLOCK_KEY))
        block->notKey = true;
    // Bits 1 and 2 hold the lacing type: flags 0x86 give 0x43 & 3 = 3, EBML lacing.
    int lacing = (flags >> 1) & 3;
    int count = 1;
    if (lacing) {
        int b = parser->Io->ReadByte(parser->Io);
        if (b < 0)
            return MatroskaError(parser, "Unexpected EOF while reading lacing data");
        // The byte stores the count minus one, so the range is 1 to 256 and fits the sizes array.
        count = b + 1;
    }
    uint32_t sizes[MKV_MAX_LACES];
    r = MkvLaceSizes(parser, lacing, count, start + size, sizes);
    if (r < 0)
        return r;
    for (int i = 0; i < count; ++i) {
        // Frames begin as key frames without a known end; MkvFinishBlock takes these marks away
        // where they do not hold.
        uint32_t frameFlags = MATROSKA_FRAME_NO_END | MATROSKA_FRAME_KEY;
        // The block's time belongs to its first frame, so the others have no start of their own
        // yet.
        if (i > 0)
            frameFlags |= MATROSKA_FRAME_NO_START;
        // The discardable mark is put on the last frame of the block alone.
        if (i == count - 1 && (flags & MKV_BLOCK_DISCARDABLE))
            frameFlags |= MATROSKA_FRAME_DISCARDABLE;
        MatroskaFrame* frame = nullptr;
        r = MkvQueueFrame(parser, block->track, sizes[i], block->time, frameFlags, &frame);
        if (r < 0)
            return r;
        if (i == 0)
            block->first = frame;
        // Updated after each queued frame. If a later one fails, the earlier frames stay in the
        // queue.
        block->count = i + 1;
    }
    // Steps over bytes no frame has claimed, so the surrounding walk continues exactly behind the
    // block.
    MatroskaSeekTo(parser, start + size);
    return 0;
}

// Spreads the block's frames over their durations and clears the key mark when needed.
void MkvFinishBlock(MatroskaParser* parser, MkvBlockFrames* block, bool hasDuration,
                    uint64_t duration) {
    if (block->track < 0 || block->count == 0)
        return;
    const MatroskaTrackInfo* track = parser->Tracks.Items[block->track];
    int64_t dd = static_cast<int64_t>(track->DefaultDuration);
    // The duration goes through the same scaling as the block times, so the two can be added.
    int64_t total = hasDuration ? MkvBlockTime(parser, block->track, static_cast<int64_t>(duration)) : 0;
    MatroskaFrame* f = block->first;
    // Frames before the last take the default duration and the last takes what is left. With a
    // total of 100, a default of 30 and three frames from 0, they span 0-30, 30-60 and 60-100.
    // Only the last frame loses its no-end mark.
    if (block->count >= 2 && hasDuration) {
        int64_t s = block->time;
        for (int i = 0; i < block->count - 1; ++i, f = f->Next) {
            f->FrameStart = s;
            s = MkvAdd(s, dd);
            f->FrameEnd = s;
            total = MkvAdd(total, -dd);
        }
        f->FrameStart = s;
        f->FrameEnd = MkvAdd(s, total);
        f->FrameFlags &= ~MATROSKA_FRAME_NO_END;
    } else if (block->count >= 2 && dd != 0) {
        // Without a block duration each frame gets the default one. Starts and ends are then both
        // derived for the whole lace, so both marks are cleared.
        int64_t s = block->time;
        for (int i = 0; i < block->count; ++i, f = f->Next) {
            f->FrameStart = s;
            s = MkvAdd(s, dd);
            f->FrameEnd = s;
            f->FrameFlags &= ~(MATROSKA_FRAME_NO_START | MATROSKA_FRAME_NO_END);
        }
    } else if (block->count == 1 && (hasDuration || dd != 0)) {
        // A single frame prefers the block's own duration over the track's default.
        f->FrameEnd = MkvAdd(f->FrameStart, hasDuration ? total : dd);
        f->FrameFlags &= ~MATROSKA_FRAME_NO_END;
    }
    if (block->notKey) {
        f = block->first;
        // Bounded by the count, not by the end of the list, because frames from BlockAdditions may
        // already follow in the same queue.
        for (int i = 0; i < block->count; ++i, f = f->Next)
            f->FrameFlags &= ~MATROSKA_FRAME_KEY;
    }
}

// Queues the additional data of one BlockMore as a separate frame on the block's track.
int MkvParseBlockMore(MatroskaParser* parser, uint64_t size, const MkvBlockFrames* block) {
    uint64_t end = MatroskaTell(parser) + size;
    uint64_t addId = MKV_DEFAULT_ADD_ID;
    MatroskaRef data = nullptr;
    uint64_t position = 0, dataSize = 0;
    int additionals = 0;
    int r = EbmlWalk(parser, end, [&](uint32_t id, uint64_t childSize) {
        if (id == MKV_ID_BLOCK_ADD_ID)
            return EbmlReadUInt(parser, childSize, &addId);
        // The counter also runs for repeated elements, which are skipped here and make the check
        // after the walk drop the whole BlockMore.
        if (id == MKV_ID_BLOCK_ADDITIONAL && additionals++ == 0) {
            // Never take more than the enclosing element holds.
            position = MatroskaTell(parser);
            if (position > end || childSize > end - position || childSize > INT32_MAX)
                return MatroskaError(parser, "Unexpected EOF while reading EBML container");
            dataSize = childSize;
            data = parser->Io->ReadRefs(parser->Io, static_cast<int>(childSize));
            return 0;
        }
        EbmlSkip(parser, childSize);
        return 0;
    });
    // Without exactly one BlockAdditional nothing is queued. That alone is no error: r is then 0,
    // and the data reference already taken is given back.
    if (r < 0 || additionals != 1) {
        if (data)
            parser->Io->ReleaseRefs(parser->Io, data);
        return r;
    }
    MatroskaFrame* frame;
    r = MatroskaFrameAlloc(parser, &frame);
    // No frame holds the reference yet, so it must be released here or it would be lost.
    if (r < 0) {
        if (data)
            parser->Io->ReleaseRefs(parser->Io, data);
        return r;
    }
    frame->Size = static_cast<uint32_t>(dataSize);
    // Additional data shares its block's time and gets no duration.
    frame->FrameStart = frame->FrameEnd = block->time;
    frame->FilePos = position;
    frame->Data = data;
    // The ID travels in the flag bits from MATROSKA_FRAME_ADD_ID_SHIFT upward.
    frame->FrameFlags = static_cast<uint32_t>(addId << MATROSKA_FRAME_ADD_ID_SHIFT) |
                        MATROSKA_FRAME_NO_START | MATROSKA_FRAME_NO_END;
    // Appending behind the block's own frames keeps the chain from block->first intact for
    // MkvFinishBlock.
    MkvQueueAppend(parser, block->track, frame);
    return 0;
}

int MkvParseBlockAdditions(MatroskaParser* parser, uint64_t size, const MkvBlockFrames* block) {
    return EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        if (id == MKV_ID_BLOCK_MORE)
            return MkvParseBlockMore(parser, childSize, block);
        EbmlSkip(parser, childSize);
        return 0;
    });
}

// Times and key marks are settled after the walk, because a duration or reference may come after
// the Block, when its frames are already queued.
int MkvParseBlockGroup(MatroskaParser* parser, uint64_t size, int64_t clusterTimecode) {
    uint64_t end = MatroskaTell(parser) + size;
    MkvBlockFrames block{nullptr, 0, -1, 0, false};
    bool hasBlock = false, hasDuration = false;
    uint64_t duration = 0, value;
    int r = EbmlWalk(parser, end, [&](uint32_t id, uint64_t childSize) {
        if (id == MKV_ID_REFERENCE_BLOCK) {
            // The presence of the element is what matters; its value is read just to move past it.
            block.notKey = true;
            return EbmlReadUInt(parser, childSize, &value);
        }
        if (id == MKV_ID_BLOCK_DURATION) {
            hasDuration = true;
            return EbmlReadUInt(parser, childSize, &duration);
        }
        // Only the first Block of a group is read; a further one is skipped like an unknown
        // element.
        if (id == MKV_ID_BLOCK && !hasBlock) {
            hasBlock = true;
            // The frames must lie within the group.
            uint64_t at = MatroskaTell(parser);
            if (at > end || childSize > end - at)
                return MatroskaError(parser, "Unexpected EOF while reading EBML container");
            int read = MkvParseBlockBody(parser, childSize, clusterTimecode, false, &block);
            if (read < 0 || block.track >= 0)
                return read;
            MatroskaSeekTo(parser, end);  // a skipped track: the whole group goes
            return EBML_WALK_STOP;
        }
        // Additions need the track and time of queued frames, so those that come before the Block
        // are skipped.
        if (id == MKV_ID_BLOCK_ADDITIONS && block.count > 0)
            return MkvParseBlockAdditions(parser, childSize, &block);
        EbmlSkip(parser, childSize);
        return 0;
    });
    if (r < 0)
        return r;
    // Distinguishes a missing Block, which is an error, from a Block on a skipped track, which is
    // fine.
    if (!hasBlock)
        return MatroskaError(parser, "Found a BlockGroup without Block");
    if (block.track < 0)
        return 0;
    MkvFinishBlock(parser, &block, hasDuration, duration);
    return 0;
}

int MkvParseBlock(MatroskaParser* parser, uint32_t id, uint64_t size, int64_t clusterTimecode) {
    if (id == MKV_ID_BLOCK_GROUP)
        return MkvParseBlockGroup(parser, size, clusterTimecode);
    // Remembered before reading, since a skipped track leaves the position in the middle of the
    // block.
    uint64_t end = MatroskaTell(parser) + size;
    MkvBlockFrames block{nullptr, 0, -1, 0, false};
    int r = MkvParseBlockBody(parser, size, clusterTimecode, true, &block);
    if (r < 0)
        return r;
    if (block.track < 0) {
        MatroskaSeekTo(parser, end);
        return 0;
    }
    // A simple block carries no duration, so its frames depend on the track's default.
    MkvFinishBlock(parser, &block, false, 0);
    return 0;
}

// The children of a cluster up to and including its first block; the rest of the cluster is
// then read as if it were top level.
int MkvReadClusterHead(MatroskaParser* parser, uint64_t size) {
    uint64_t end = MatroskaTell(parser) + size;
    bool timecodeSeen = false;
    return EbmlWalk(parser, end, [&](uint32_t id, uint64_t childSize) {
        uint64_t value;
        int r;
        switch (id) {
            case MKV_ID_TIMECODE:
                r = EbmlReadUInt(parser, childSize, &value);
                // Kept in the parser because the cluster's later blocks are read by
                // MkvReadClusterStep, possibly in another call.
                parser->ClusterTimecode = static_cast<int64_t>(value);
                timecodeSeen = true;
                return r;
            case MKV_ID_BLOCK_GROUP:
            case MKV_ID_SIMPLE_BLOCK:
                // Block times are relative to the cluster's timecode, so a block ahead of it
                // cannot be placed; the timecode still stored belongs to an earlier cluster.
                if (!timecodeSeen)
                    return MatroskaError(parser, "Found BlockGroup before cluster TimeCode");
                r = MkvParseBlock(parser, id, childSize, parser->ClusterTimecode);
                // Stopping after one block keeps a large cluster from being read in one go.
                return r < 0 ? r : EBML_WALK_STOP;
            default: EbmlSkip(parser, childSize); return 0;
        }
    });
}

// One cluster-reading step from ReadPos: 0, MKV_END_OF_DATA or MATROSKA_FAILED.
int MkvReadClusterStep(MatroskaParser* parser) {
    MatroskaIo* io = parser->Io;
    // Half the cache is the budget for a step, with a fixed maximum on top.
    uint32_t limit = io->CacheSize(io) / 2;
    if (limit > MKV_MAX_READ_STEP)
        limit = MKV_MAX_READ_STEP;
    // A soft limit: it is tested after each complete element, so a step may run past it by part of
    // an element.
    uint64_t stop = parser->ReadPos + limit;
    MatroskaSeekTo(parser, parser->ReadPos);
    while (MatroskaTell(parser) < parser->SegmentEnd) {
        int32_t id;
        int r = EbmlReadId(parser, &id);
        if (r < 0)
            return r;
        if (id < 0)
            return MKV_END_OF_DATA;
        uint64_t size;
        r = EbmlReadSize(parser, &size);
        if (r < 0)
            return r;
        uint32_t element = static_cast<uint32_t>(id);
        // Only the head is read here. The loop then meets the cluster's remaining blocks as
        // elements of their own, which is why block IDs are also handled below.
        if (element == MKV_ID_CLUSTER) {
            r = MkvReadClusterHead(parser, size);
        } else if (size > MKV_MAX_CLUSTER_ELEMENT) {
            r = MatroskaError(parser, "Element in a cluster is too large around %llu, %X [%u]",
                              static_cast<unsigned long long>(MatroskaTell(parser)), element,
                              static_cast<unsigned>(size));
        } else if (element == MKV_ID_BLOCK_GROUP || element == MKV_ID_SIMPLE_BLOCK) {
            // Uses the timecode of the cluster entered last.
            r = MkvParseBlock(parser, element, size, parser->ClusterTimecode);
        } else {
            EbmlSkip(parser, size);
        }
        if (r < 0)
            return r;
        // Advanced only after an element was read completely, so the next step starts at an
        // element boundary.
        parser->ReadPos = MatroskaTell(parser);
        if (parser->ReadPos > stop)
            break;
    }
    return 0;
}

// Searches for the next cluster after damage: 0 found (ReadPos there), MKV_END_OF_DATA, or
// MATROSKA_FAILED when the candidate's size cannot be read.
int MkvResynchronise(MatroskaParser* parser) {
    while (MatroskaTell(parser) < parser->SegmentEnd) {
        uint64_t from = MatroskaTell(parser);
        int64_t found = parser->Io->Scan(parser->Io, from, MKV_ID_CLUSTER);
        // A hit outside the segment or before the starting point ends the search, which also
        // guarantees that it moves forward.
        if (found < 0 || static_cast<uint64_t>(found) >= parser->SegmentEnd ||
            static_cast<uint64_t>(found) < from)
            return MKV_END_OF_DATA;
        MatroskaSeekTo(parser, static_cast<uint64_t>(found));
        int32_t id;
        int r = EbmlReadId(parser, &id);
        if (r < 0)
            return r;
        if (id < 0)
            return MKV_END_OF_DATA;
        // The position is already behind the bytes just read, so the next scan starts further on.
        if (id != static_cast<int32_t>(MKV_ID_CLUSTER))
            continue;
        uint64_t size;
        r = EbmlReadSize(parser, &size);
        if (r < 0)
            return r;
        // A larger size is taken for a false match, and the search continues behind this header.
        if (size < MKV_MAX_RESYNC_CLUSTER) {
            // Clearing the error matters to MatroskaReadFrame, which stops reading while one is
            // set.
            MatroskaClearError(parser);
            // Points at the cluster's ID, not behind its header, so the next step reads the
            // cluster from the start.
            parser->ReadPos = static_cast<uint64_t>(found);
            return 0;
        }
    }
    return MKV_END_OF_DATA;
}

}  // namespace

// Finds the origin that MkvParseBlockBody subtracts from block timecodes. With a cluster timecode
// of 1000 and blocks at 0, -20 and 40 the origin is 980.
int MatroskaReadFirstTimecode(MatroskaParser* parser, uint64_t size) {
    parser->Parsed |= MKV_PARSED_FIRST_TIMECODE;
    parser->FirstTimecode = 0;
    uint64_t end = MatroskaTell(parser) + size;
    // Times count from the earliest of the cluster's first blocks: a muxer interleaves its
    // tracks by decoding time, so a track's first block may follow a later block of another
    // (video ahead of the sound that starts before it).
    int64_t earliest = 0;
    int blocks = 0;
    // Reads just the track number and timecode of a block, then seeks to its end. The number is
    // needed only to get past it.
    auto readBlock = [&](uint64_t blockEnd) {
        uint64_t number, value = 0;
        int r = EbmlReadVInt(parser, &number, nullptr);
        if (r == 0)
            r = EbmlReadUInt(parser, 2, &value);
        if (r < 0)
            return r;
        const int16_t relative = static_cast<int16_t>(value);
        // The first block is taken whatever its value, so the earliest offset may also be above
        // zero.
        if (blocks++ == 0 || relative < earliest)
            earliest = relative;
        // Enough blocks seen: the position goes to the cluster's end, as if the walk had run to
        // completion.
        if (blocks == MKV_FIRST_TIMECODE_BLOCKS) {
            MatroskaSeekTo(parser, end);
            return EBML_WALK_STOP;
        }
        MatroskaSeekTo(parser, blockEnd);
        return 0;
    };
    // Inside a BlockGroup the walk looks for its Block; after it, the cluster goes on.
    auto visitGroup = [&](uint32_t id, uint64_t childSize) {
        if (id == MKV_ID_BLOCK)
            return readBlock(MatroskaTell(parser) + childSize);
        EbmlSkip(parser, childSize);
        return 0;
    };
    const int result = EbmlWalk(parser, end, [&](uint32_t id, uint64_t childSize) {
        uint64_t value;
        int r;
        switch (id) {
            case MKV_ID_TIMECODE:
                r = EbmlReadUInt(parser, childSize, &value);
                parser->FirstTimecode = MkvAdd(parser->FirstTimecode, static_cast<int64_t>(value));
                return r;
            case MKV_ID_BLOCK_GROUP:
                r = EbmlWalk(parser, MatroskaTell(parser) + childSize, visitGroup);
                // Ending the group's inner walk does not end the outer one, so the stop is passed
                // on once the block limit is reached.
                return r < 0 || blocks < MKV_FIRST_TIMECODE_BLOCKS ? r : EBML_WALK_STOP;
            case MKV_ID_SIMPLE_BLOCK: return readBlock(MatroskaTell(parser) + childSize);
            default: EbmlSkip(parser, childSize); return 0;
        }
    });
    // Added after the walk, when the smallest offset is known.
    parser->FirstTimecode = MkvAdd(parser->FirstTimecode, earliest);
    if (result < 0 && blocks > 0) {
        // Damage after the first block is the cluster reader's to meet; opening goes on.
        MatroskaClearError(parser);
        MatroskaSeekTo(parser, end);
        return 0;
    }
    return result;
}

// Reads one step of cluster data. Returns 0 normally, 1 if damage was skipped on the way, and -1
// at the end or when no further cluster can be reached. Frames may have been queued even when the
// result is -1.
int MatroskaReadClusters(MatroskaParser* parser) {
    if (parser->ReadPos >= parser->SegmentEnd)
        return -1;
    int resyncs = 0;
    int result = 0;
    for (;;) {
        int r = MkvReadClusterStep(parser);
        if (r != MATROSKA_FAILED) {
            parser->ReadPos = MatroskaTell(parser);
            return r == MKV_END_OF_DATA ? -1 : result;
        }
        // Damage: search for the next cluster, at most MKV_MAX_RESYNCS times per call.
        do {
            // The search goes on from where reading failed, not from the start of the damaged
            // element.
            parser->ReadPos = MatroskaTell(parser);
            // The count covers the whole call, so repeated damage cannot keep it searching without
            // end.
            if (++resyncs > MKV_MAX_RESYNCS)
                return -1;
            r = MkvResynchronise(parser);
            if (r == MKV_END_OF_DATA)
                return -1;
        } while (r != 0);
        // Tells the caller that data was skipped, then the loop retries the step from the cluster
        // found.
        result = 1;
    }
}

// Reads until a track whose mask bit is clear has a frame. One step may bring none, for instance
// when its blocks belong to masked tracks. Returns the last read's 0 or 1, or -1 if nothing more
// can come.
int MatroskaFillQueues(MatroskaParser* parser, uint32_t mask) {
    int result = 0;
    for (;;) {
        bool queued = false;
        for (uint32_t i = 0; i < parser->Tracks.Count && !queued; ++i)
            queued = !(mask >> i & 1) && parser->Queues[i].Head;
        if (queued)
            return result;
        result = MatroskaReadClusters(parser);
        // The last step may have queued frames before it met the end or damage, so the queues are
        // checked once more before giving up.
        if (result < 0) {
            for (uint32_t i = 0; i < parser->Tracks.Count; ++i)
                if (!(mask >> i & 1) && parser->Queues[i].Head)
                    return 0;
            return -1;
        }
    }
}

void MatroskaQueueFlush(MatroskaParser* parser, uint32_t track) {
    MatroskaQueue* queue = &parser->Queues[track];
    while (MatroskaFrame* frame = queue->Head) {
        // The successor must be read first, because MatroskaFrameFree overwrites Next.
        queue->Head = frame->Next;
        parser->Io->ReleaseRefs(parser->Io, frame->Data);
        MatroskaFrameFree(parser, frame);
    }
    queue->Tail = nullptr;
}

void MatroskaQueuesFlushAll(MatroskaParser* parser) {
    for (uint32_t i = 0; i < parser->Tracks.Count; ++i)
        MatroskaQueueFlush(parser, i);
}

// Hands out the earliest frame among the queue heads of unmasked tracks, reading more data while
// there is none. On equal times the lower track index wins: heads at 80, 40 and 40 give track 1.
int MatroskaReadFrame(MatroskaParser* parser, uint32_t mask, uint32_t* track, int64_t* start,
                      int64_t* end, uint64_t* position, uint32_t* size, MatroskaRef* data,
                      uint32_t* flags) {
    for (;;) {
        int best = -1;
        for (uint32_t i = 0; i < parser->Tracks.Count; ++i) {
            const MatroskaFrame* head = parser->Queues[i].Head;
            // Signed: a block may start before the first one.
            if (!(mask >> i & 1) && head &&
                (best < 0 || head->FrameStart < parser->Queues[best].Head->FrameStart))
                best = static_cast<int>(i);
        }
        if (best >= 0) {
            MatroskaQueue* queue = &parser->Queues[best];
            MatroskaFrame* frame = queue->Head;
            // Tail must be cleared along with Head, or the next append would link to a record
            // already back in the pool.
            queue->Head = frame->Next;
            if (!queue->Head)
                queue->Tail = nullptr;
            *track = static_cast<uint32_t>(best);
            *start = frame->FrameStart;
            *end = frame->FrameEnd;
            *position = frame->FilePos;
            *size = frame->Size;
            *data = frame->Data;
            *flags = frame->FrameFlags;
            // The record is recycled, but its data is not released: the reference now belongs to
            // the caller.
            MatroskaFrameFree(parser, frame);
            return 0;
        }
        // The error is tested only when no suitable frame is queued, so frames read before the
        // damage are still delivered.
        if (MatroskaFailed(parser) || MatroskaFillQueues(parser, mask) < 0)
            return -1;
    }
}

// A set bit switches a track off: its queued frames are dropped here, and MkvParseBlockBody skips
// its later blocks. A track switched on again gets frames only from the current read position
// onward.
void MatroskaSetTrackMask(MatroskaParser* parser, uint32_t mask) {
    if (MatroskaFailed(parser))
        return;
    parser->TrackMask = mask;
    for (uint32_t i = 0; i < parser->Tracks.Count; ++i)
        if (mask >> i & 1)
            MatroskaQueueFlush(parser, i);
}
