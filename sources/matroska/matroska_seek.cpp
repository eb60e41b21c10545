// The seek index (Cues, or a cluster scan at the first seek), seeking, and the scan of the
// file's tail for the last video time.
#include <cstring>

#include "sources/matroska/matroska_internal.h"

namespace {

// The cluster scan aims for one cue every 10 MiB. Smaller files use a tenth of their cluster range
// instead, so they still get up to about ten cues.
constexpr uint64_t MKV_INDEX_STEP = 0xA00000;
// At exactly 100 MiB a tenth of the range is 10 MiB, so the two ways of choosing the step meet
// here without a jump.
constexpr uint64_t MKV_INDEX_WHOLE_STEPS = 0x6400000;
constexpr uint64_t MKV_INDEX_DIVISIONS = 10;
// After this many candidates in a row without a usable cluster, the scan gives up on the area and
// moves one whole step ahead.
constexpr int MKV_INDEX_MAX_PROBES = 50;
constexpr uint64_t MKV_PROBE_HEAD = 1024;
// A candidate whose size lies outside 1024 bytes to just under 64 MiB is taken for a chance match
// of the ID bytes, or is of no use as a seek point.
constexpr uint64_t MKV_PROBE_MIN_SIZE = 1024;
constexpr uint64_t MKV_PROBE_MAX_SIZE = 0x3FFFFFF;
constexpr uint64_t MKV_TAIL_BYTES = 13000000;
constexpr uint32_t MKV_MAX_CUE_TRACK = 255;

enum : uint32_t {
    MKV_ID_CUE_POINT = 0xBB,
    MKV_ID_CUE_TIME = 0xB3,
    MKV_ID_CUE_TRACK_POSITIONS = 0xB7,
    MKV_ID_CUE_TRACK = 0xF7,
    MKV_ID_CUE_CLUSTER_POSITION = 0xF1,
    MKV_ID_CUE_BLOCK_NUMBER = 0x5378,
};

// The values of the CuePoint being read; a field a CuePoint lacks keeps the previous value.
struct MkvCueState {
    uint64_t time;
    uint64_t position;
    uint64_t block;
    uint64_t track;
};

// Position is relative to the segment start, and time is still a raw timecode here;
// MatroskaCuesToTime converts the whole array later.
int MkvCueAdd(MatroskaParser* parser, uint64_t position, int64_t time, uint64_t block,
              uint8_t track) {
    MatroskaCue* cue;
    int r = MatroskaArrayAppend(parser, &parser->Cues, &cue);
    if (r < 0)
        return r;
    *cue = {time, position, block, track};
    return 0;
}

int MkvParseCueTrackPositions(MatroskaParser* parser, uint64_t size, MkvCueState* state) {
    return EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        int r = 0;
        switch (id) {
            case MKV_ID_CUE_TRACK:
                r = EbmlReadUInt(parser, childSize, &state->track);
                // The limit is what lets MkvParseCuePoint narrow the track to uint8_t without
                // losing bits.
                if (r == 0 && state->track > MKV_MAX_CUE_TRACK)
                    r = MatroskaError(parser, "CueTrack points to an invalid track: %d",
                                      static_cast<int>(state->track));
                break;
            case MKV_ID_CUE_CLUSTER_POSITION: r = EbmlReadUInt(parser, childSize, &state->position); break;
            case MKV_ID_CUE_BLOCK_NUMBER: r = EbmlReadUInt(parser, childSize, &state->block); break;
            default: EbmlSkip(parser, childSize); break;
        }
        return r;
    });
}

// Adds one cue for the whole CuePoint, after its children are read. With several CueTrackPositions
// inside, the values read last are the ones kept.
int MkvParseCuePoint(MatroskaParser* parser, uint64_t size, MkvCueState* state) {
    int r = EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        if (id == MKV_ID_CUE_TIME)
            return EbmlReadUInt(parser, childSize, &state->time);
        if (id == MKV_ID_CUE_TRACK_POSITIONS)
            return MkvParseCueTrackPositions(parser, childSize, state);
        EbmlSkip(parser, childSize);
        return 0;
    });
    if (r < 0)
        return r;
    return MkvCueAdd(parser, state->position, static_cast<int64_t>(state->time), state->block,
                     static_cast<uint8_t>(state->track));
}

int MkvParseCuePoints(MatroskaParser* parser, uint64_t size) {
    // One state serves every CuePoint of the element, which is how a missing field takes the
    // previous value. It starts at zero for the first one.
    MkvCueState state{};
    int r = EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        if (id == MKV_ID_CUE_POINT)
            return MkvParseCuePoint(parser, childSize, &state);
        EbmlSkip(parser, childSize);
        return 0;
    });
    if (r < 0)
        return r;
    MatroskaArrayFit(parser, &parser->Cues);
    // MatroskaSeek searches the cues by halving, so they must be in time order whatever order the
    // file stores them in.
    return MatroskaSortCues(parser, parser->Cues.Items, parser->Cues.Count);
}

// UNUSABLE lets the scan try the next candidate, while END stops it because no further ID could be
// read.
enum MkvProbe { MKV_PROBE_USABLE, MKV_PROBE_UNUSABLE, MKV_PROBE_END };

// Looks at a candidate cluster at c: its Timecode within its first bytes, and a Cluster
// right after it.
int MkvProbeCluster(MatroskaParser* parser, uint64_t c, MkvProbe* probe, uint64_t* timecode,
                    uint64_t* clusterEnd) {
    *probe = MKV_PROBE_UNUSABLE;
    // Moves the read position and does not put it back; callers must seek before they read
    // anything else.
    MatroskaSeekTo(parser, c);
    int32_t id;
    int r = EbmlReadId(parser, &id);
    if (r < 0)
        return r;
    if (id < 0) {
        *probe = MKV_PROBE_END;
        return 0;
    }
    if (id != static_cast<int32_t>(MKV_ID_CLUSTER))
        return 0;
    uint64_t size;
    r = EbmlReadSize(parser, &size);
    if (r < 0)
        return r;
    if (size < MKV_PROBE_MIN_SIZE || size > MKV_PROBE_MAX_SIZE)
        return 0;
    *clusterEnd = MatroskaTell(parser) + size;
    // Timecode must begin within 1024 bytes of the candidate's start, header included. A cluster
    // that holds it later stays UNUSABLE, which bounds the reading spent on each candidate.
    while (MatroskaTell(parser) < c + MKV_PROBE_HEAD) {
        bool more;
        uint32_t child;
        uint64_t childSize;
        r = EbmlNextChild(parser, *clusterEnd, &more, &child, &childSize);
        if (r < 0 || !more)
            return r;
        if (child != MKV_ID_TIMECODE) {
            EbmlSkip(parser, childSize);
            continue;
        }
        r = EbmlReadUInt(parser, childSize, timecode);
        if (r < 0)
            return r;
        // The size is believed only if another Cluster starts exactly where this one ends. If
        // nothing can be read there, the result is END, so the last cluster of a file gets no cue
        // of its own.
        MatroskaSeekTo(parser, *clusterEnd);
        r = EbmlReadId(parser, &id);
        if (r < 0)
            return r;
        if (id < 0)
            *probe = MKV_PROBE_END;
        else if (id == static_cast<int32_t>(MKV_ID_CLUSTER))
            *probe = MKV_PROBE_USABLE;
        return 0;
    }
    return 0;
}

// The queue must not be empty. Tail is cleared with the last frame so that it never points at a
// freed one, and the data reference is released first because it is read from the frame.
void MkvDropFrame(MatroskaParser* parser, uint32_t track) {
    MatroskaQueue* queue = &parser->Queues[track];
    MatroskaFrame* frame = queue->Head;
    queue->Head = frame->Next;
    if (!queue->Head)
        queue->Tail = nullptr;
    parser->Io->ReleaseRefs(parser->Io, frame->Data);
    MatroskaFrameFree(parser, frame);
}

// Frames already queued belong to the old position and would mix with the new ones, so they go
// before the read position moves.
void MkvStartAt(MatroskaParser* parser, const MatroskaCue* cue) {
    MatroskaQueuesFlushAll(parser);
    parser->ReadPos = parser->SegmentStart + cue->Position;
    parser->ClusterTimecode = cue->Time;
}

// A frame without a start time of its own cannot serve as a target, even when it is a key frame.
bool MkvLaterKeyFrame(const MatroskaFrame* frame) {
    return (frame->FrameFlags & MATROSKA_FRAME_KEY) && !(frame->FrameFlags & MATROSKA_FRAME_NO_START);
}

// Per track: whether a target frame was found, its start time, and whether a frame was seen that
// cannot start playback.
struct MkvSeekTargets {
    bool has[MATROSKA_MAX_TRACKS];
    int64_t time[MATROSKA_MAX_TRACKS];
    bool nonKey[MATROSKA_MAX_TRACKS];
};

// One key-frame attempt from cue i: false when the seek ends inside it.
bool MkvKeyFrameAttempt(MatroskaParser* parser, uint32_t i, int64_t time, MkvSeekTargets* t) {
    memset(t, 0, sizeof(*t));
    MkvStartAt(parser, &parser->Cues.Items[i]);
    for (;;) {
        // A result other than 0 means the queues could not be filled. The caller then abandons the
        // seek and does not try an earlier cue.
        int r = MatroskaFillQueues(parser, 0);
        if (r != 0)
            return false;
        bool reached = false;
        for (uint32_t k = 0; k < parser->Tracks.Count; ++k) {
            MatroskaQueue* queue = &parser->Queues[k];
            // The first frame of a track is examined even if it starts after time, so a track that
            // begins late still gets a target.
            bool examineHead = !t->has[k] && !t->nonKey[k];
            // Drops frames before time while remembering the last key frame among them. With time
            // 1000 and key frames at 0 and 960, the target becomes 960; the frame at or after 1000
            // stays queued.
            while (queue->Head && (queue->Head->FrameStart < time || examineHead)) {
                examineHead = false;
                if (MkvLaterKeyFrame(queue->Head)) {
                    t->has[k] = true;
                    t->time[k] = queue->Head->FrameStart;
                } else {
                    t->nonKey[k] = true;
                }
                if (queue->Head->FrameStart >= time)
                    break;
                MkvDropFrame(parser, k);
            }
            const MatroskaFrame* head = queue->Head;
            if (!head)
                continue;
            reached = true;
            // A video key frame at or after time replaces the earlier target: for time 1000 with
            // key frames at 960 and 1020, and 1020 the first frame past time, the target is 1020.
            // Audio moves forward only on an exact match, so otherwise it keeps the earlier frame.
            if ((parser->Tracks.Items[k]->Type != MATROSKA_TRACK_AUDIO || head->FrameStart == time) &&
                MkvLaterKeyFrame(head)) {
                t->has[k] = true;
                t->time[k] = head->FrameStart;
            }
        }
        if (reached)
            return true;
    }
}

// Reads from cue i until a track holds a frame at or after its target.
void MkvFinalPass(MatroskaParser* parser, uint32_t i, const MkvSeekTargets* t) {
    MkvStartAt(parser, &parser->Cues.Items[i]);
    uint32_t done = 0;
    // Shifting a 32-bit one by 32 is undefined, so a full set of 32 tracks gets its mask directly.
    // Three tracks give binary 111.
    uint32_t all = parser->Tracks.Count >= 32 ? UINT32_MAX : (1u << parser->Tracks.Count) - 1;
    for (;;) {
        int r = MatroskaFillQueues(parser, done);
        if (r != 0)
            return;
        for (uint32_t k = 0; k < parser->Tracks.Count; ++k)
            while (parser->Queues[k].Head &&
                   (!t->has[k] || parser->Queues[k].Head->FrameStart < t->time[k]))
                MkvDropFrame(parser, k);
        // One track with a frame at its target is enough to finish; the others are trimmed only as
        // far as their frames were queued. Tracks without a target are marked done, so if no track
        // has one the loop still ends.
        for (uint32_t k = 0; k < parser->Tracks.Count; ++k) {
            if (!t->has[k])
                done |= 1u << k;
            else if (parser->Queues[k].Head)
                return;
        }
        if (done == all)
            return;
    }
}

// Bottom-up merge sort by Time into a scratch array from the table; equal times keep order.
int MkvMergeSort(MatroskaParser* parser, MatroskaCue* cues, uint32_t count) {
    // The scratch block frees itself on return, whichever of the two arrays holds the result.
    MatroskaOwned scratch(parser, parser->Io->Alloc(parser->Io, count * sizeof(MatroskaCue)));
    if (!scratch.Get())
        return MatroskaError(parser, "Out of memory");
    auto* from = cues;
    auto* to = static_cast<MatroskaCue*>(scratch.Get());
    for (uint32_t width = 1; width < count; width *= 2) {
        for (uint32_t left = 0; left < count; left += 2 * width) {
            // Both bounds are clipped to count. With 5 cues and width 2, the last run has left 4
            // and mid and right both 5, so the single cue is just copied across.
            uint32_t mid = left + width < count ? left + width : count;
            uint32_t right = mid + width < count ? mid + width : count;
            uint32_t a = left, b = mid, out = left;
            while (a < mid && b < right) {
                // The right side wins only when strictly smaller, which is what keeps equal times
                // in order.
                bool takeRight = static_cast<uint64_t>(from[b].Time) < static_cast<uint64_t>(from[a].Time);
                to[out++] = takeRight ? from[b++] : from[a++];
            }
            while (a < mid)
                to[out++] = from[a++];
            while (b < right)
                to[out++] = from[b++];
        }
        MatroskaCue* swap = from;
        from = to;
        to = swap;
    }
    // The arrays swap roles after each pass. Three cues take two passes and end up back in cues;
    // five take three and end up in scratch, so they must be copied.
    if (from != cues)
        memcpy(cues, from, count * sizeof(MatroskaCue));
    return 0;
}

}  // namespace

// Cues that are already in order need no scratch memory. The comparison is unsigned, as in the
// merge, so both agree on what sorted means.
int MatroskaSortCues(MatroskaParser* parser, MatroskaCue* cues, uint32_t count) {
    bool sorted = true;
    for (uint32_t i = 1; i < count && sorted; ++i)
        sorted = static_cast<uint64_t>(cues[i - 1].Time) <= static_cast<uint64_t>(cues[i].Time);
    return sorted ? 0 : MkvMergeSort(parser, cues, count);
}

int MatroskaParseCues(MatroskaParser* parser, uint64_t size) {
    parser->Parsed |= MKV_PARSED_CUES;
    parser->Cues.Count = 0;
    // Taken before the walk, since after a failure the read position may be anywhere inside the
    // element.
    uint64_t end = MatroskaTell(parser) + size;
    if (MkvParseCuePoints(parser, size) < 0) {
        // A damaged Cues leaves the file without an index; the open goes on after it.
        parser->Cues.Count = 0;
        parser->Parsed &= ~MKV_PARSED_CUES;
        MatroskaClearError(parser);
        MatroskaSeekTo(parser, end);
    }
    return 0;
}

// Puts a cue for the first cluster in front when the file's own cues start later, so a seek before
// their first time has a place to start. Must run before MatroskaCuesToTime, because the added
// time is a raw timecode.
void MatroskaAddFirstCue(MatroskaParser* parser) {
    if (parser->Cues.Count == 0)
        return;
    uint64_t first = parser->Positions[MKV_POS_CLUSTER] - parser->SegmentStart;
    if (parser->Cues.Items[0].Position == first)
        return;
    MatroskaCue* added;
    if (MatroskaArrayAppend(parser, &parser->Cues, &added) < 0) {
        parser->Cues.Count = 0;  // as a damaged Cues: the index is built by scanning
        MatroskaClearError(parser);
        return;
    }
    // Count already includes the appended slot, so Count - 1 old cues move up by one.
    memmove(parser->Cues.Items + 1, parser->Cues.Items, (parser->Cues.Count - 1) * sizeof(MatroskaCue));
    parser->Cues.Items[0] = {parser->FirstTimecode, first, 0, 0};
}

// Turns raw timecodes into times counted from the first cluster. With a scale of 1000000 and a
// first timecode of 10, a cue at 510 becomes 500000000. It must run once per index, as a second
// run would scale the times again.
void MatroskaCuesToTime(MatroskaParser* parser) {
    uint64_t scale = parser->Info.TimecodeScale;
    uint64_t first = static_cast<uint64_t>(parser->FirstTimecode) * scale;
    for (uint32_t i = 0; i < parser->Cues.Count; ++i) {
        MatroskaCue* cue = &parser->Cues.Items[i];
        cue->Time = static_cast<int64_t>(static_cast<uint64_t>(cue->Time) * scale - first);
    }
}

void MatroskaBuildClusterIndex(MatroskaParser* parser) {
    uint64_t first = parser->Positions[MKV_POS_CLUSTER];
    uint64_t end = parser->SegmentEnd;
    if (first >= end)
        return;
    MatroskaIo* io = parser->Io;
    uint64_t step = MKV_INDEX_STEP;
    // The second test catches a sum that wraps past 64 bits.
    if (first + MKV_INDEX_WHOLE_STEPS > end || first + MKV_INDEX_WHOLE_STEPS < first)
        step = (end - first) / MKV_INDEX_DIVISIONS;
    // A range under ten bytes divides to 0, and the step must move the scan forward.
    if (step == 0)
        step = 1;
    uint64_t pos = first;
    int probes = 0;
    parser->Cues.Count = 0;
    // The scan also stops when Progress returns false; the cues found so far are kept and used.
    while (pos < end && io->Progress(io, pos, end)) {
        if (++probes > MKV_INDEX_MAX_PROBES) {
            pos += step;
            probes = 0;
            continue;
        }
        int64_t c = io->Scan(io, pos, MKV_ID_CLUSTER);
        if (c < 0 || static_cast<uint64_t>(c) >= end || static_cast<uint64_t>(c) < pos)
            break;
        uint64_t candidate = static_cast<uint64_t>(c);
        // Steps over the four-byte Cluster ID, so that a rejected candidate is not found again.
        pos = candidate + 4;
        MkvProbe probe;
        uint64_t timecode = 0, clusterEnd = 0;
        // A damaged candidate is only not usable; the scan goes on after it.
        if (MkvProbeCluster(parser, candidate, &probe, &timecode, &clusterEnd) < 0) {
            MatroskaClearError(parser);
            continue;
        }
        if (probe == MKV_PROBE_END)
            break;
        if (probe != MKV_PROBE_USABLE)
            continue;
        if (MkvCueAdd(parser, candidate - parser->SegmentStart, static_cast<int64_t>(timecode), 0, 0) < 0) {
            MatroskaClearError(parser);
            break;
        }
        // Goes on one step past this cluster's start, or at its end if that is further, so the
        // scan never restarts inside a cluster it has accepted.
        pos = candidate + step > clusterEnd ? candidate + step : clusterEnd;
        probes = 0;
    }
    // With no usable cluster found, the first one alone becomes the index. Its time converts to 0,
    // and every seek then reads from there.
    if (parser->Cues.Count == 0 &&
        MkvCueAdd(parser, first - parser->SegmentStart, parser->FirstTimecode, 0, 0) < 0)
        MatroskaClearError(parser);
    MatroskaCuesToTime(parser);
    io->Progress(io, 0, 0);
}

void MatroskaSeek(MatroskaParser* parser, int64_t time, uint32_t flags) {
    if (parser->ParserFlags & MATROSKA_OPEN_NO_SEEK)
        return;
    // The start needs no index, so rewinding does not trigger a cluster scan.
    if (time == 0) {
        MatroskaQueuesFlushAll(parser);
        MatroskaClearError(parser);
        parser->ReadPos = parser->Positions[MKV_POS_CLUSTER];
        parser->ClusterTimecode = parser->FirstTimecode;
        MatroskaSeekTo(parser, parser->ReadPos);
        return;
    }
    if (parser->Cues.Count == 0)
        MatroskaBuildClusterIndex(parser);
    if (parser->Cues.Count == 0)
        return;
    MatroskaClearError(parser);
    // The last cue at or before time.
    uint32_t low = 0, high = parser->Cues.Count;
    while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        if (parser->Cues.Items[mid].Time <= time)
            low = mid + 1;
        else
            high = mid;
    }
    // Low is the number of cues at or before time. With cues at 0, 5 and 10 and time 7, low ends
    // at 2 and cue 1 is used; a time before the first cue falls back to cue 0.
    uint32_t i = low > 0 ? low - 1 : 0;
    MatroskaSetTrackMask(parser, parser->TrackMask);
    MkvSeekTargets targets;
    if (flags & MATROSKA_SEEK_KEY_FRAME) {
        for (;;) {
            if (!MkvKeyFrameAttempt(parser, i, time, &targets))
                return;
            bool again = false;
            // A set mask bit means the track is left out. A wanted track that showed only frames
            // unfit to start from calls for an earlier cue; one that showed no frames at all does
            // not, or a sparse track would drag the seek back to the start.
            for (uint32_t k = 0; k < parser->Tracks.Count; ++k)
                again |= !(parser->TrackMask >> k & 1) && !targets.has[k] && targets.nonKey[k];
            if (!again || i == 0)
                break;
            --i;
        }
    } else {
        // Without the key frame flag each track simply aims at time itself, whatever kind of frame
        // lies there.
        for (uint32_t k = 0; k < MATROSKA_MAX_TRACKS; ++k) {
            targets.has[k] = true;
            targets.time[k] = time;
        }
    }
    MkvFinalPass(parser, i, &targets);
}

// Returns -1 when there is no video track, or when reading failed before any time above 0 was
// seen. The read position stays near the end and the track mask is cleared, so the caller has to
// seek before normal reading.
int64_t MatroskaFindLastVideoTime(MatroskaParser* parser) {
    int video = -1;
    for (uint32_t i = 0; i < parser->Tracks.Count && video < 0; ++i)
        if (parser->Tracks.Items[i]->Type == MATROSKA_TRACK_VIDEO)
            video = static_cast<int>(i);
    if (video < 0)
        return -1;
    MatroskaQueuesFlushAll(parser);
    if (parser->Cues.Count > 0) {
        const MatroskaCue* last = &parser->Cues.Items[parser->Cues.Count - 1];
        parser->ReadPos = parser->SegmentStart + last->Position;
        parser->ClusterTimecode =
            static_cast<int64_t>(static_cast<uint64_t>(last->Time) / parser->Info.TimecodeScale);
    } else {
        uint64_t first = parser->Positions[MKV_POS_CLUSTER];
        // Without cues only the last 13000000 bytes are read, and never from before the first
        // cluster. A segment ending at 20000000 is read from 7000000.
        uint64_t tail = parser->SegmentEnd > MKV_TAIL_BYTES ? parser->SegmentEnd - MKV_TAIL_BYTES : 0;
        parser->ReadPos = first > tail ? first : tail;
        parser->ClusterTimecode = 0;
    }
    parser->TrackMask = ~(1u << video);
    int64_t largest = 0;
    while (MatroskaFillQueues(parser, 0) != -1) {
        MatroskaQueue* queue = &parser->Queues[video];
        // Takes the largest time rather than the last, because frames may be stored in decoding
        // order, where a later frame can be shown earlier.
        while (const MatroskaFrame* frame = queue->Head) {
            int64_t t = (frame->FrameFlags & MATROSKA_FRAME_NO_END) ? frame->FrameStart : frame->FrameEnd;
            if (t > largest)
                largest = t;
            MkvDropFrame(parser, static_cast<uint32_t>(video));
        }
    }
    parser->TrackMask = 0;
    MatroskaQueuesFlushAll(parser);
    // An error after some frames were read does not spoil the answer; the largest time found so
    // far is returned.
    if (MatroskaFailed(parser)) {
        MatroskaClearError(parser);
        if (largest == 0)
            return -1;
    }
    return largest;
}
