// The MP4 reader's tracks and compact sample tables.
#include "sources/mp4_tables.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "runtime/errors.h"
#include "runtime/muldiv.h"

namespace {

constexpr size_t kMp4SeqBlock = 1024;
constexpr int64_t kMp4FullHeader = 4;  // version byte and 3 flag bytes

// Entries a table atom announces, bounded by what its payload holds.
int64_t Mp4BoundedCount(uint32_t announced, int64_t payload, int64_t entryBytes) {
    // The payload bounds the count, so a table of 20 bytes with 8-byte entries yields 2 however
    // many it announces. A negative payload counts as empty.
    return std::min<int64_t>(announced, std::max<int64_t>(0, payload) / entryBytes);
}

// The entry count after the full-atom header; -1 when the payload has none.
int64_t Mp4ReadCount(ByteReader* br, int64_t size, int64_t* payload) {
    if (size < kMp4FullHeader + 4)
        return -1;
    // Version and flags are passed over unread, so the readers that come through here treat every
    // version of their table alike.
    br->Skip(br, kMp4FullHeader);
    *payload = size - kMp4FullHeader - 4;
    return br->ReadBE32(br);
}

int32_t Mp4ClampInt32(uint32_t value) { return int32_t(std::min<uint32_t>(value, INT32_MAX)); }

int64_t Mp4SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    // A sum overflows only when both terms have the same sign, so the sign of b tells which end to
    // saturate at.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// Sizes go in as size(k) - size(k-2): sizes that repeat in a pattern of one or two cost a
// byte each.
struct Mp4SizeCoder {
    Array* Seq;
    int64_t Size1 = 0, Size2 = 0;
    int Add(int64_t size) {
        // Sizes 700, 20, 700, 20 are stored as 700, 20, 0, 0. Mp4NextSize undoes this with the
        // same two-value history, which must also start at 0 there.
        const int ok = Mp4SeqAppend(Seq, size - Size2);
        Size2 = Size1;
        Size1 = size;
        return ok;
    }
};

// Drops sizes of either kind read earlier; ConstSize 0 makes Mp4NextSize decode the sequence.
// SizeCount stays 0 until the caller has stored every size, so a failed read leaves a track
// without samples. Returns 0 when the reserve fails.
int Mp4StartSizes(Mp4Track* track, int64_t count) {
    ArrayClear(&track->Sizes);
    // Only an estimate: a difference of two 32-bit sizes can take up to five bytes.
    const int64_t room = count * (track->Base.Format.Type == PACKET_VIDEO ? 2 : 1) + 1024;
    track->Base.ChunkMode = 0;
    track->ConstSize = 0;
    track->SizeCount = 0;
    return ArrayReserve(&track->Sizes, size_t(room), kMp4SeqBlock);
}

// The next composition entry with samples, or an offset of 0 past the table's end.
void Mp4NextComposition(const Mp4Track* track, Mp4Cursor* c) {
    c->Composition = 0;
    c->CompositionLeft = 0;
    // Entries for zero samples are passed over. After (0, 5), (3, 10) the cursor holds 3 samples
    // with offset 10.
    while (c->CompositionsRead < track->CompositionCount && c->CompositionLeft <= 0) {
        c->CompositionLeft = Mp4SeqRead(&track->Compositions, &c->CompositionPos);
        c->Composition = Mp4SeqRead(&track->Compositions, &c->CompositionPos);
        ++c->CompositionsRead;
    }
    // An empty entry at the table's end must not lend its offset to the samples after it.
    if (c->CompositionLeft <= 0)
        c->Composition = 0;
}

void Mp4AdvanceComposition(const Mp4Track* track, Mp4Cursor* c, int64_t n) {
    while (n > 0 && c->CompositionLeft > 0) {
        // One step can span entries: with (2, 10), (3, 20) and n = 3 from the start, two samples
        // use up the first entry and one comes from the second, leaving offset 20 with 2 samples
        // to go.
        const int64_t take = std::min(n, c->CompositionLeft);
        c->CompositionLeft -= take;
        n -= take;
        if (c->CompositionLeft == 0)
            Mp4NextComposition(track, c);
    }
}

void Mp4AdvanceTime(const Mp4Track* track, Mp4Cursor* c, int64_t n) {
    const auto* pairs = ArrayBegin<const Mp4Pair>(&track->Times);
    const size_t pairCount = ArrayCount<Mp4Pair>(&track->Times);
    while (n > 0) {
        // The next pair is loaded only when another sample needs it, and the loop then tests
        // again, so pairs with a count of 0 are skipped. Pairs {2, 10}, {3, 20} and n = 3 add 2 *
        // 10 + 1 * 20 = 40.
        if (c->TimeLeft == 0) {
            // Past the last pair the time stands still. Adding 1 to the index rather than
            // subtracting from the count keeps the test right for an empty table.
            if (c->TimePair + 1 >= pairCount)
                return;
            c->TimeLeft = pairs[++c->TimePair].Count;
            continue;
        }
        const int64_t take = std::min(n, c->TimeLeft);
        // The product cannot overflow: a count has at most 32 bits and a delta at most 31. Only
        // the running sum needs saturating.
        c->Time = Mp4SaturatingAdd(c->Time, take * pairs[c->TimePair].Value);
        c->TimeLeft -= take;
        n -= take;
    }
}

// Constant sizes leave SizesRead alone, which is why Mp4CursorNextChunk counts such a track's
// remaining samples by Index instead.
int64_t Mp4NextSize(const Mp4Track* track, Mp4Cursor* c) {
    if (track->ConstSize)
        return track->ConstSize;
    if (c->SizesRead >= track->SizeCount)
        return 0;
    ++c->SizesRead;
    const int64_t size = Mp4SeqRead(&track->Sizes, &c->SizePos) + c->Size2;
    // The history takes the sum before clamping, as the stored differences were formed from
    // unclamped sizes.
    c->Size2 = c->Size1;
    c->Size1 = size;
    return std::max<int64_t>(0, size);
}

}  // namespace

int Mp4SeqAppend(Array* seq, int64_t value) {
    uint8_t bytes[10];
    int n = 1;
    // Finds the fewest 7-bit groups that hold the value in two's complement. 100 is outside
    // -64..63 but inside -8192..8191, so n = 2. Testing n < 10 first keeps the shift below 64
    // bits.
    while (n < 10 && (value < -(int64_t(1) << (7 * n - 1)) || value >= int64_t(1) << (7 * n - 1)))
        ++n;
    for (int i = 0; i < n; ++i) {
        // 100 splits into groups 0 and 100 and becomes the bytes 0x00, 0xC9; -1 is the single byte
        // 0xFF.
        const auto group = uint8_t((uint64_t(value) >> (7 * (n - 1 - i))) & 0x7F);
        bytes[i] = uint8_t(group << 1 | (i == n - 1 ? 1 : 0));
    }
    return ArrayAppend(seq, bytes, size_t(n), kMp4SeqBlock);
}

int64_t Mp4SeqRead(const Array* seq, size_t* pos) {
    const size_t size = ArraySize(seq);
    // A 0 here looks like a stored 0, so callers keep their own entry counts to know where a
    // sequence ends.
    if (*pos >= size)
        return 0;
    uint8_t byte = seq->Begin[(*pos)++];
    // The signed shift drops the end mark and extends the sign in one step; later groups are plain
    // bits.
    auto value = int64_t(int8_t(byte) >> 1);
    while (!(byte & 1) && *pos < size) {
        byte = seq->Begin[(*pos)++];
        // Shifting as unsigned keeps negative values well defined. The bytes 0x00, 0xC9 give 0 <<
        // 7 | 100 = 100.
        value = int64_t(uint64_t(value) << 7 | uint64_t(byte >> 1));
    }
    return value;
}

int Mp4ReadTimes(Mp4Track* track, ByteReader* br, int64_t size) {
    int64_t payload = 0;
    const int64_t announced = Mp4ReadCount(br, size, &payload);
    if (announced < 0)
        return ERR_INVALIDDATA;
    const int64_t count = Mp4BoundedCount(uint32_t(announced), payload, 8);
    ArrayClear(&track->Times);
    if (!ArrayReserve(&track->Times, size_t(count + 1) * sizeof(Mp4Pair), 0))
        return ERR_OUTOFMEMORY;
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t samples = br->ReadBE32(br);
        // Clamping keeps the delta from turning negative in 32 bits, so decode times never run
        // backwards.
        const Mp4Pair pair{samples, Mp4ClampInt32(br->ReadBE32(br))};
        ArrayAppend(&track->Times, &pair, sizeof(pair), 0);
    }
    return 0;
}

int Mp4ReadChunks(Mp4Track* track, ByteReader* br, int64_t size) {
    int64_t payload = 0;
    const int64_t announced = Mp4ReadCount(br, size, &payload);
    if (announced < 0)
        return ERR_INVALIDDATA;
    const int64_t count = Mp4BoundedCount(uint32_t(announced), payload, 12);
    ArrayClear(&track->Chunks);
    if (!ArrayReserve(&track->Chunks, size_t(count + 1) * sizeof(Mp4Pair), 0))
        return ERR_OUTOFMEMORY;
    for (int64_t i = 0; i < count; ++i) {
        // The file numbers chunks from 1, the cursor from 0.
        const int64_t first = int64_t(br->ReadBE32(br)) - 1;
        const Mp4Pair pair{first, Mp4ClampInt32(br->ReadBE32(br))};
        // The sample description index is not kept, but must be read to reach the next entry.
        br->ReadBE32(br);
        ArrayAppend(&track->Chunks, &pair, sizeof(pair), 0);
    }
    // The end pair starts at a chunk number no cursor reaches. It stops the pair search in
    // Mp4CursorNextChunk and closes the last run in Mp4SampleCount, so neither needs a special
    // case for the last entry.
    const Mp4Pair end{INT64_MAX, 0};
    ArrayAppend(&track->Chunks, &end, sizeof(end), 0);
    return 0;
}

int Mp4ReadOffsets(Mp4Track* track, ByteReader* br, int64_t size, int wide) {
    int64_t payload = 0;
    const int64_t announced = Mp4ReadCount(br, size, &payload);
    if (announced < 0)
        return ERR_INVALIDDATA;
    const int64_t count = Mp4BoundedCount(uint32_t(announced), payload, wide ? 8 : 4);
    ArrayClear(&track->Offsets);
    if (!ArrayReserve(&track->Offsets, size_t(count) * 2 + 16, kMp4SeqBlock))
        return ERR_OUTOFMEMORY;
    FilePos previous = 0;
    track->RangeLow = INT64_MAX;
    track->RangeHigh = 0;
    for (int64_t i = 0; i < count; ++i) {
        const uint64_t raw = wide ? br->ReadBE64(br) : br->ReadBE32(br);
        // The cap stays one below MP4_NO_CHUNK, so no offset from the file can be taken for the
        // end mark.
        const auto offset = FilePos(std::min<uint64_t>(raw, INT64_MAX - 1));
        // Offsets 1000, 5000, 9000 are stored as 1000, 4000, 4000. Chunks need not ascend in the
        // file; a step back is a negative delta.
        if (!Mp4SeqAppend(&track->Offsets, offset - previous))
            return ERR_OUTOFMEMORY;
        previous = offset;
        // The first and last chunk of a long track may lie apart from the rest (a header
        // chunk, a trailer): they do not widen its range.
        if (count < 3 || (i > 0 && i < count - 1)) {
            // Offsets 40, 5000, 9000, 700000 give the range 5000..9000.
            track->RangeLow = std::min(track->RangeLow, offset);
            track->RangeHigh = std::max(track->RangeHigh, offset);
        }
    }
    track->ChunkCount = count;
    return 0;
}

int Mp4ReadSizes(Mp4Track* track, ByteReader* br, int64_t size) {
    if (size < kMp4FullHeader + 8)
        return ERR_INVALIDDATA;
    br->Skip(br, kMp4FullHeader);
    const uint32_t constant = br->ReadBE32(br);
    const uint32_t announced = br->ReadBE32(br);
    const int64_t payload = size - kMp4FullHeader - 8;
    if (constant != 0) {
        ArrayClear(&track->Sizes);
        track->ConstSize = Mp4ClampInt32(constant);
        // No entries follow a constant size, so the payload cannot bound this count.
        track->SizeCount = announced;
        if (constant == 1)
            track->Base.ChunkMode = 1;
        return 0;
    }
    const int64_t count = Mp4BoundedCount(announced, payload, 4);
    if (!Mp4StartSizes(track, count))
        return ERR_OUTOFMEMORY;
    Mp4SizeCoder coder{&track->Sizes};
    for (int64_t i = 0; i < count; ++i)
        if (!coder.Add(br->ReadBE32(br)))
            return ERR_OUTOFMEMORY;
    track->SizeCount = count;
    return 0;
}

int Mp4ReadCompactSizes(Mp4Track* track, ByteReader* br, int64_t size) {
    if (size < kMp4FullHeader + 8)
        return ERR_INVALIDDATA;
    br->Skip(br, kMp4FullHeader);
    // The field width is the low byte, after three reserved bytes.
    const uint32_t field = br->ReadBE32(br) & 0xFF;
    const uint32_t announced = br->ReadBE32(br);
    if (field != 4 && field != 8 && field != 16)
        return ERR_INVALIDDATA;
    const int64_t payload = size - kMp4FullHeader - 8;
    // Counted in bits, since two 4-bit sizes share a byte: 3 payload bytes hold up to 6 of them.
    const int64_t count = std::min<int64_t>(announced, payload * 8 / field);
    if (!Mp4StartSizes(track, count))
        return ERR_OUTOFMEMORY;
    Mp4SizeCoder coder{&track->Sizes};
    int byte = 0;
    for (int64_t i = 0; i < count; ++i) {
        uint32_t value;
        if (field == 16) {
            value = br->ReadBE16(br);
        } else if (field == 8) {
            value = uint32_t(br->ReadByte(br)) & 0xFF;
        } else {
            // A byte is read for even entries only and serves the next one too, high half first:
            // 0x5A gives sizes 5 and 10.
            if (i % 2 == 0)
                byte = br->ReadByte(br) & 0xFF;
            value = i % 2 == 0 ? uint32_t(byte) >> 4 : uint32_t(byte) & 0xF;
        }
        if (!coder.Add(value))
            return ERR_OUTOFMEMORY;
    }
    track->SizeCount = count;
    return 0;
}

int Mp4ReadSyncs(Mp4Track* track, ByteReader* br, int64_t size) {
    // ChunkMode is set while reading the sizes, so this test takes effect only when the size atom
    // came first.
    if (track->Base.ChunkMode)
        return 0;
    int64_t payload = 0;
    const int64_t announced = Mp4ReadCount(br, size, &payload);
    if (announced < 0)
        return ERR_INVALIDDATA;
    const int64_t count = Mp4BoundedCount(uint32_t(announced), payload, 4);
    ArrayClear(&track->Syncs);
    track->HasSync = 0;
    // Some H.263 writers mark only the first picture although every one is whole.
    if (track->Format == FCC("s263") && count <= 1) {
        // With HasSync left at 0, Mp4CursorReset starts NextSync at 0 and Mp4CursorTakeKey moves
        // it on by one per sample.
        track->AllKey = 1;
        return 0;
    }
    if (!ArrayReserve(&track->Syncs, size_t(count) + 128, kMp4SeqBlock))
        return ERR_OUTOFMEMORY;
    // Starting at 1 makes the first gap a 0-based sample index. Numbers 1, 31, 61, 91 have gaps 0,
    // 30, 30, 30 and are stored as 0, 30, 0, 0, so evenly spaced key samples cost a byte each.
    int64_t previousNumber = 1;
    int64_t previousGap = 0;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t number = br->ReadBE32(br);
        const int64_t gap = number - previousNumber;
        if (!Mp4SeqAppend(&track->Syncs, gap - previousGap))
            return ERR_OUTOFMEMORY;
        previousNumber = number;
        previousGap = gap;
    }
    track->SyncCount = count;
    // Set for an empty table too, which then means that no sample is a key sample.
    track->HasSync = 1;
    return 0;
}

int32_t Mp4CompositionShift(const int32_t* offsets, size_t count, int32_t timeScale) {
    int64_t m1 = INT32_MAX;
    int64_t m2 = INT32_MAX;
    for (size_t i = 0; i < count; ++i) {
        // m1 is the running minimum and m2 the smallest minimum it replaced, not the second
        // smallest offset. So 1000, -500 leaves m2 at 1000, while -500, 1000 leaves it at
        // INT32_MAX.
        if (offsets[i] <= m1) {
            m2 = std::min(m2, m1);
            m1 = offsets[i];
        }
    }
    const int64_t shift = m1 >= 0 ? m1 : m2;
    // A shift of a second or more is dropped, which also covers an empty table and an m2 that was
    // never set.
    return shift != 0 && shift > -int64_t(timeScale) && shift < timeScale ? int32_t(shift) : 0;
}

int Mp4ReadShift(Mp4Track* track, ByteReader* br, int64_t size) {
    int64_t payload = 0;
    const int64_t announced = Mp4ReadCount(br, size, &payload);
    if (announced < 0)
        return ERR_INVALIDDATA;
    const int64_t count = Mp4BoundedCount(uint32_t(announced), payload, 8);
    std::vector<int32_t> offsets;
    offsets.reserve(size_t(count));
    ArrayClear(&track->Compositions);
    track->CompositionCount = 0;
    // Running out of room here is no error: the shift is worked out from the separate list of
    // offsets either way.
    bool kept = ArrayReserve(&track->Compositions, size_t(count) * 2 + 128, kMp4SeqBlock);
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t samples = br->ReadBE32(br);
        offsets.push_back(int32_t(br->ReadBE32(br)));
        kept = kept && Mp4SeqAppend(&track->Compositions, samples) &&
               Mp4SeqAppend(&track->Compositions, offsets.back());
    }
    // Needs TimeScale to be set already; with 0 no shift would pass the limit.
    track->Shift = Mp4CompositionShift(offsets.data(), offsets.size(), track->TimeScale);
    // Without the whole table the samples keep their decode times.
    if (kept)
        track->CompositionCount = count;
    else
        ArrayClear(&track->Compositions);
    return 0;
}

void Mp4TrackFree(Mp4Track* track) {
    ArrayFree(&track->Times);
    ArrayFree(&track->Chunks);
    ArrayFree(&track->Offsets);
    ArrayFree(&track->Sizes);
    ArrayFree(&track->Syncs);
    ArrayFree(&track->Compositions);
}

// Loads the first entry of each table, so the tables must be complete. A cursor set up before a
// table is read again holds stale positions.
void Mp4CursorReset(const Mp4Track* track, Mp4Cursor* c) {
    *c = Mp4Cursor{};
    c->Time = track->Shift;
    // The first pair is loaded here because Mp4AdvanceTime steps to the following pair before it
    // loads one.
    c->TimeLeft = ArraySize(&track->Times) ? ArrayBegin<const Mp4Pair>(&track->Times)[0].Count : 0;
    c->Chunk = -1;
    c->NextOffset = track->ChunkCount > 0 ? Mp4SeqRead(&track->Offsets, &c->OffsetPos) : MP4_NO_CHUNK;
    if (track->HasSync) {
        // The first stored number is both the index of the first key sample and the gap that later
        // differences build on.
        c->NextSync = track->SyncCount > 0 ? Mp4SeqRead(&track->Syncs, &c->SyncPos) : INT64_MAX;
        c->SyncGap = c->NextSync;
    } else {
        c->NextSync = track->AllKey ? 0 : -1;
    }
    Mp4NextComposition(track, c);
}

// The current chunk must be used up first: ChunkLeft is overwritten, and samples still in it would
// not move the index, time, sizes or key marks on.
int Mp4CursorNextChunk(const Mp4Track* track, Mp4Cursor* c) {
    const auto* pairs = ArrayBegin<const Mp4Pair>(&track->Chunks);
    const int64_t samplesLeft = track->ConstSize ? track->SizeCount - c->Index
                                                 : track->SizeCount - c->SizesRead;
    while (c->NextOffset != MP4_NO_CHUNK) {
        ++c->Chunk;
        c->ChunkOffset = c->NextOffset;
        // The offset is read one chunk ahead, so Mp4FirstChunkTrack can compare tracks without
        // moving them.
        c->NextOffset = c->Chunk + 1 < track->ChunkCount
                            ? Mp4SaturatingAdd(c->NextOffset, Mp4SeqRead(&track->Offsets, &c->OffsetPos))
                            : MP4_NO_CHUNK;
        if (ArrayCount<Mp4Pair>(&track->Chunks) < 2)
            continue;
        // With pairs {0, 10}, {4, 7} and the end pair, chunks 0 to 3 hold 10 samples and later
        // ones 7.
        while (pairs[c->ChunkPair + 1].Count <= c->Chunk)
            ++c->ChunkPair;
        // Chunks before the first pair have no sample count and are passed over.
        if (pairs[c->ChunkPair].Count > c->Chunk)
            continue;
        // A track ends with the last sample its sizes count, whatever the chunks announce.
        c->ChunkLeft = std::min<int64_t>(pairs[c->ChunkPair].Value, samplesLeft);
        if (c->ChunkLeft > 0)
            return 0;
        if (samplesLeft <= 0)
            break;
    }
    // Leaves the cursor in a lasting end state: further calls fail again and the track drops out
    // of the file-order choice.
    c->NextOffset = MP4_NO_CHUNK;
    c->ChunkLeft = 0;
    return ERR_ENDOFFILE;
}

// Moves the cursor past what it returns, so time, composition and key mark must be taken before
// this call, as Mp4ReadPacket does.
int64_t Mp4CursorNextSample(const Mp4Track* track, Mp4Cursor* c) {
    if (c->ChunkLeft <= 0)
        return 0;
    if (!track->WholeChunk) {
        Mp4AdvanceTime(track, c, 1);
        Mp4AdvanceComposition(track, c, 1);
        ++c->Index;
        --c->ChunkLeft;
        return Mp4NextSize(track, c);
    }
    const int64_t n = c->ChunkLeft;
    Mp4AdvanceTime(track, c, n);
    Mp4AdvanceComposition(track, c, n);
    c->Index += n;
    c->ChunkLeft = 0;
    // Here the table counts single audio samples while the data lies in packets: 4096 samples at
    // 64 samples and 34 bytes per packet make 2176 bytes. Multiplying first keeps the division
    // from losing a part packet early.
    if (track->ConstSize == 1 && track->SamplesPerPacket > 0 && track->BytesPerPacket > 0)
        return n * track->BytesPerPacket / track->SamplesPerPacket;
    if (track->ConstSize)
        return n * track->ConstSize;
    int64_t size = 0;
    // Each size has to be decoded even for a whole chunk, as the next ones depend on it.
    for (int64_t i = 0; i < n; ++i)
        size += Mp4NextSize(track, c);
    return size;
}

// Call it for each sample before Mp4CursorNextSample. If a key sample is passed without it,
// NextSync stays behind Index and no later sample matches.
int Mp4CursorTakeKey(const Mp4Track* track, Mp4Cursor* c) {
    if (c->NextSync < 0)
        return 1;
    if (c->Index != c->NextSync)
        return 0;
    if (!track->HasSync) {
        ++c->NextSync;
    } else if (++c->SyncsRead < track->SyncCount) {
        c->SyncGap += Mp4SeqRead(&track->Syncs, &c->SyncPos);
        // Sample numbers that do not ascend end the key marks instead of sending the index
        // backwards.
        c->NextSync = c->SyncGap > 0 ? c->NextSync + c->SyncGap : INT64_MAX;
    } else {
        c->NextSync = INT64_MAX;
    }
    return 1;
}

int64_t Mp4SampleCount(const Mp4Track* track) {
    const auto* pairs = ArrayBegin<const Mp4Pair>(&track->Chunks);
    const size_t n = ArrayCount<Mp4Pair>(&track->Chunks);
    int64_t total = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        const int64_t from = std::max<int64_t>(0, pairs[i].Count);
        // Cuts the last run, which reaches to the end pair, at the real chunk count. Pairs {0,
        // 10}, {4, 7} over 6 chunks give 4 * 10 + 2 * 7 = 54.
        const int64_t to = std::min(pairs[i + 1].Count, track->ChunkCount);
        if (to > from)
            total = Mp4SaturatingAdd(total, (to - from) * pairs[i].Value);
    }
    return std::min(total, track->SizeCount);
}

int64_t Mp4PacketTime(const Mp4Track* track, const Mp4Cursor* c) {
    if (!track->PictureTimes)
        return c->Time;
    // The cursor's time starts at the shift, which must come off before the sample's own offset
    // goes on, or it would count twice.
    return Mp4SaturatingAdd(c->Time - track->Shift, c->Composition);
}

Tick Mp4Ticks(const Mp4Track* track, int64_t time) {
    if (track->TimeScale <= 0)
        return 0;
    return Tick(std::clamp<int64_t>(MulDiv128(time, TICKS_PER_SECOND, track->TimeScale), 0, INT32_MAX));
}

int Mp4FindSeekPoint(const Mp4Track* track, Tick time, FilePos position, int precise,
                     Mp4SeekPoint* out) {
    // Walks a cursor of its own, so the track stays as it was if the seek fails; Mp4SeekReader
    // installs the result.
    Mp4Cursor walker;
    Mp4CursorReset(track, &walker);
    const bool keyInfo = walker.NextSync >= 0;
    // Without key information every sample counts as a key and the precise choice is off; all-key
    // tracks always use it.
    precise = keyInfo && (precise || track->AllKey);
    const bool hasTarget = time >= 0;
    int64_t target = hasTarget ? MulDiv128(time, track->TimeScale, TICKS_PER_SECOND) : 0;
    // A key sample a little after the asked time still counts as at it.
    if (precise)
        target += track->TimeScale / 256 + 1;
    Mp4SeekPoint candidate{};
    bool haveCandidate = false;
    while (Mp4CursorNextChunk(track, &walker) == 0) {
        FilePos d = walker.ChunkOffset;
        while (walker.ChunkLeft > 0) {
            const bool key = !keyInfo || walker.Index == walker.NextSync;
            // Samples are passed until the first key sample at or after the target. With no target
            // all are passed, so only the position or the table's end stops the walk.
            if (!hasTarget || walker.Time < target || !key) {
                // The first sample passed at or beyond the position wins, key or not.
                if (position >= 0 && d >= position) {
                    *out = {walker, d};
                    return 0;
                }
                if (key) {
                    candidate = {walker, d};
                    haveCandidate = true;
                }
                Mp4CursorTakeKey(track, &walker);
                d += Mp4CursorNextSample(track, &walker);
                continue;
            }
            // With key samples at 0, 100 and 200 and a target of 150, a precise seek goes back to
            // 100 and any other lands on 200. Precise seeks still go forward when no earlier key
            // sample exists.
            if (!precise || walker.Time == target || !haveCandidate)
                *out = {walker, d};
            else
                *out = candidate;
            return 0;
        }
    }
    // The tables ended before a key sample at or after the target, so the last one passed is used.
    if (!haveCandidate)
        return ERR_NOTSUPPORTED;
    *out = candidate;
    return 0;
}
