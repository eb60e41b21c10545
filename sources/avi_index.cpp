// The AVI reader's indexes: OpenDML standard indexes read entry by entry, the idx1 read in
// windows of 512 entries with each stream's counter kept per window, the full index pass
// that finds empty chunks and far streams, and seeking over either index.
#include <algorithm>
#include <cstring>

#include "platform/stream.h"
#include "runtime/errors.h"
#include "sources/avi_internal.h"

namespace {

// Precise video seeks look this many frames back for a key frame.
constexpr int64_t kAviPreciseMargin = 300;
// Fewer idx1 entries than this left: the rest is walked rather than counted.
constexpr int64_t kAviWalkRest = 1024;
// Cap for AviFirstIndexHasEmpty, so that check reads at most two buffers of 512 entries instead of
// a whole index.
constexpr int64_t kAviFirstIndexEntries = 1024;
// AviLocateIdx1 gives up after this many chunk headers past the end of "movi".
constexpr int kAviLocateChunks = 64;
constexpr int32_t kAviStdBufferEntries = 512;

// The input held for reads at file positions: locked and blocking.
class AviInputHold {
public:
    // Members initialise in declaration order, so the lock is held before the input is switched to
    // blocking. The destructor's body runs before Hold is destroyed, so the input stops blocking
    // while the lock is still held.
    explicit AviInputHold(ReaderNode* reader) : Reader(reader), Hold(reader->Buffer.InputLock) {
        StreamBlocking(Reader->Input, 1);
    }
    ~AviInputHold() { StreamBlocking(Reader->Input, 0); }
    AviInputHold(const AviInputHold&) = delete;
    AviInputHold& operator=(const AviInputHold&) = delete;

private:
    ReaderNode* Reader;
    LockHolder Hold;
};

// A standard index chunk read entry by entry.
struct AviStdIndex {
    ReaderNode* Reader;
    FilePos Next;      // file position of the next entry not buffered
    int64_t Left;      // entries not buffered
    // Added to the 32-bit offset of an entry to give a file position.
    uint64_t Base;
    uint8_t Buffer[kAviStdBufferEntries * AVI_STD_ENTRY_BYTES];
    // Entries in Buffer. At is the next one to hand out, and At == Have triggers a refill.
    int32_t Have;
    int32_t At;
};

// One entry decoded by AviNextStdEntry, with the key flag split off from the size.
struct AviStdEntry {
    FilePos Position;  // of the data chunk's header
    uint32_t Size;
    bool Key;
};

// 0, or ERR_INVALIDDATA when the chunk is not a standard index.
int AviOpenStdIndex(ReaderNode* reader, const AviSuperEntry& super, int64_t most, AviStdIndex* index) {
    uint8_t head[8 + AVI_ODML_HEADER_BYTES];
    if (AviReadAt(reader, super.Position, head, sizeof(head)) < sizeof(head))
        return ERR_INVALIDDATA;
    const uint32_t size = LoadLe32(head + 4);
    const uint8_t* p = head + 8;
    // The size test has to come before the subtraction below: the arithmetic is unsigned, and a
    // chunk smaller than its header would wrap to a huge entry count.
    if (LoadLe16(p) != 2 || p[3] != AVI_ODML_INDEX_OF_CHUNKS || size < uint32_t(AVI_ODML_HEADER_BYTES))
        return ERR_INVALIDDATA;
    index->Reader = reader;
    index->Next = super.Position + FilePos(sizeof(head));
    // The smallest of three limits wins: the count the header claims, the entries the chunk has
    // room for, and the caller's cap. A header claiming 5000 entries in a chunk with room for 4000
    // gives 4000.
    index->Left = std::min<int64_t>({LoadLe32(p + 4), (size - AVI_ODML_HEADER_BYTES) / AVI_STD_ENTRY_BYTES, most});
    index->Base = LoadLe64(p + 12);
    index->Have = 0;
    index->At = 0;
    return 0;
}

// 1 with the next entry, 0 at the end, ERR_INVALIDDATA when the input ends first.
int AviNextStdEntry(AviStdIndex* index, AviStdEntry* entry) {
    // Reads the input only once the buffer is used up. Next and Left already describe what follows
    // the buffer, so a refill needs no other state.
    if (index->At == index->Have) {
        if (index->Left == 0)
            return 0;
        const auto n = int32_t(std::min<int64_t>(index->Left, kAviStdBufferEntries));
        const size_t bytes = size_t(n) * AVI_STD_ENTRY_BYTES;
        if (AviReadAt(index->Reader, index->Next, index->Buffer, bytes) < bytes)
            return ERR_INVALIDDATA;
        index->Next += FilePos(bytes);
        index->Left -= n;
        index->Have = n;
        index->At = 0;
    }
    const uint8_t* e = index->Buffer + size_t(index->At++) * AVI_STD_ENTRY_BYTES;
    const uint32_t size = LoadLe32(e + 4);
    // The base is capped at half the 64-bit range so that adding a 32-bit offset cannot overflow.
    // The offset points at the chunk's data, and the 8 taken off lead back to its header: base
    // 1000 and offset 508 give 1500.
    entry->Position = FilePos(std::min<uint64_t>(index->Base, INT64_MAX / 2)) + LoadLe32(e) - 8;
    // The size field carries a flag bit for "not a key frame". It is masked out here, so byte
    // counts made from Size are not inflated by it.
    entry->Size = size & ~AVI_ODML_NONKEY;
    entry->Key = (size & AVI_ODML_NONKEY) == 0;
    return 1;
}

AviSuperEntry* AviSupers(const AviStream* stream) { return ArrayBegin<AviSuperEntry>(&stream->Super); }
size_t AviSuperCount(const AviStream* stream) { return ArrayCount<AviSuperEntry>(&stream->Super); }

// Records the counter at which a dropped frame sits. AviFullIndexPass closes a non-empty list with
// AVI_LIST_END.
void AviAppendEmpty(AviStream* stream, int64_t counter) {
    ArrayAppend(&stream->Empty, &counter, sizeof(counter), 64 * sizeof(counter));
}

// An index entry with data at `position` widens the stream's range; one without a chunk of
// its own (size 0 where the previous entry was, or the stream's last position again) is a
// dropped frame.
void AviIndexEntry(AviStream* stream, FilePos position, uint32_t size, FilePos previous) {
    // Relies on LastPosition still holding the stream's preceding entry, so it must be tested
    // before the update below. An entry of size 0 at a new position matches neither branch: it is
    // not listed as dropped and does not widen the range.
    if ((size == 0 && position == previous) || position == stream->LastPosition) {
        AviAppendEmpty(stream, stream->Scratch);
    } else if (size > 0) {
        // A negative RangeLow means no data has been seen yet, so the first position is taken as
        // it is instead of going through min.
        stream->RangeLow = stream->RangeLow < 0 ? position : std::min(stream->RangeLow, position);
        stream->RangeHigh = std::max(stream->RangeHigh, position);
    }
    stream->LastPosition = position;
    // Runs for dropped frames too and after they are recorded, so the list holds the counter
    // before the entry is counted.
    stream->Scratch += AviCount(stream, size);
}

// Walks all standard indexes of a stream: 0 or ERR_INVALIDDATA.
int AviWalkSuper(ReaderNode* reader, AviStream* stream) {
    stream->Scratch = 0;
    for (size_t i = 0; i < AviSuperCount(stream); ++i) {
        AviSuperEntry& super = AviSupers(stream)[i];
        AviStdIndex index;
        if (AviOpenStdIndex(reader, super, INT64_MAX, &index) != 0)
            return ERR_INVALIDDATA;
        // Restarts from the counter stored with the super index entry, so the count does not
        // depend on what the previous standard index added up to.
        stream->Scratch = super.CountBefore;
        AviStdEntry entry;
        int more = 0;
        // Reset for each standard index: the first entry has no predecessor, and an empty one is
        // not compared with the end of the index before.
        FilePos previous = -1;
        while ((more = AviNextStdEntry(&index, &entry)) == 1) {
            AviIndexEntry(stream, entry.Position, entry.Size, previous);
            // Remembering the highest position lets AviOdmlCounterAt pass over this index without
            // reading it, and gives AviSeekOdml a landing place at the end.
            super.Highest = std::max(super.Highest, entry.Position);
            previous = entry.Position;
        }
        if (more < 0)
            return more;
    }
    return 0;
}

// The table has one slot more than there are windows. Slot w is the stream's counter at the start
// of window w and slot w + 1 the counter at its end, so neighbouring windows share a slot.
int64_t* AviWindowCounters(const AviStream* stream) { return ArrayBegin<int64_t>(&stream->Windows); }

// Rounds up, so a partly filled last window counts: 1300 entries make 3 windows of 512, 512 and
// 276.
int32_t AviWindowCount(const AviReader* avi) {
    return int32_t((avi->Idx1Count + AVI_WINDOW_ENTRIES - 1) / AVI_WINDOW_ENTRIES);
}

int32_t AviEntriesIn(const AviReader* avi, int32_t window) {
    return int32_t(std::min<int64_t>(AVI_WINDOW_ENTRIES, avi->Idx1Count - int64_t(window) * AVI_WINDOW_ENTRIES));
}

// Window i of the idx1 in the buffer: 0 or ERR_INVALIDDATA.
int AviLoadWindow(ReaderNode* reader, int32_t window) {
    AviReader* avi = AsAvi(reader);
    if (avi->WindowInBuffer == window)
        return 0;
    const size_t bytes = size_t(AviEntriesIn(avi, window)) * AVI_IDX1_ENTRY_BYTES;
    // Cleared before the read, because a short read may leave the buffer partly overwritten. The
    // next call then reads again instead of trusting the old window number.
    avi->WindowInBuffer = -1;
    ++avi->WindowReads;
    if (AviReadAt(reader, avi->Idx1First + FilePos(window) * AVI_WINDOW_BYTES, avi->Window, bytes) < bytes)
        return ERR_INVALIDDATA;
    avi->WindowInBuffer = window;
    // Offsets in an idx1 are either file positions or relative to the "movi" list, and the first
    // entry decides which. With MoviStart 2000, a first offset of 2000 gives base 2000 and a first
    // offset of 4 gives base 4; AviEntryAt maps both to 2000.
    if (window == 0 && bytes > 0)
        avi->OffsetBase = FilePos(LoadLe32(avi->Window + 8)) == avi->MoviStart ? avi->MoviStart : 4;
    return 0;
}

struct AviIdx1Entry {
    int Stream;         // -1: no stream of this file
    uint32_t Flags;
    FilePos Position;
    uint32_t Size;
};

// Decodes entry k of whichever window is in the buffer, so the caller must have loaded the right
// one and keep k below AviEntriesIn.
AviIdx1Entry AviEntryAt(ReaderNode* reader, int32_t k) {
    const AviReader* avi = AsAvi(reader);
    const uint8_t* e = avi->Window + size_t(k) * AVI_IDX1_ENTRY_BYTES;
    int s = AviChunkStream(LoadLe32(e));
    // Stream numbers the file did not declare become -1, which callers test before using the
    // number as an index.
    if (s >= reader->StreamCount)
        s = -1;
    return AviIdx1Entry{s, LoadLe32(e + 4), FilePos(LoadLe32(e + 8)) - avi->OffsetBase + avi->MoviStart,
                        LoadLe32(e + 12)};
}

// Finds the idx1 after the first "movi" and sizes the window tables: 0 or ERR_INVALIDDATA.
int AviLocateIdx1(ReaderNode* reader) {
    AviReader* avi = AsAvi(reader);
    // Already located by an earlier call; the tables and the counted windows are kept.
    if (avi->Idx1First >= 0)
        return 0;
    if (avi->MoviEnd < 0)
        return ERR_INVALIDDATA;
    FilePos at = avi->MoviEnd;
    for (int i = 0; i < kAviLocateChunks; ++i) {
        // One byte more than a chunk header, so the header can also be checked one byte further on
        // without a second read.
        uint8_t head[9];
        const size_t got = AviReadAt(reader, at, head, sizeof(head));
        // A chunk of odd size may have lost its pad byte: the header is there or one byte on.
        int shift = 0;
        if ((at & 1) && got == sizeof(head) && LoadLe32(head) != FCC("idx1") && LoadLe32(head + 1) == FCC("idx1"))
            shift = 1;
        // Stops at the end of the input, or where the bytes cannot begin a chunk name, rather than
        // following a random size.
        if (got < 8u + shift || !avi->FourCCChars[head[shift]])
            return ERR_INVALIDDATA;
        const uint32_t size = LoadLe32(head + shift + 4);
        if (LoadLe32(head + shift) == FCC("idx1")) {
            avi->Idx1First = at + shift + 8;
            int64_t count = size / AVI_IDX1_ENTRY_BYTES;
            FilePos length = -1;
            // In a truncated file the chunk may claim more than is there. A claim of 1000 entries
            // with only 600 before the end of the input gives 600. An input that does not tell its
            // length leaves the claim as it is.
            if (NodeGet(reader->Input, STREAM_LENGTH, &length, sizeof(length)) == 0 && length >= 0)
                count = std::min<int64_t>(count, std::max<FilePos>(0, length - avi->Idx1First) / AVI_IDX1_ENTRY_BYTES);
            avi->Idx1Count = count;
            const size_t windows = size_t(AviWindowCount(avi)) + 1;
            for (int s = 0; s < reader->StreamCount; ++s) {
                Array* table = &AviStreamAt(reader, s)->Windows;
                if (!ArraySetSize(table, windows * sizeof(int64_t), sizeof(int64_t)))
                    return ERR_OUTOFMEMORY;
                // Slot 0 must be zero, as it is the starting counter from which AviCountWindow
                // builds the others.
                memset(table->Begin, 0, windows * sizeof(int64_t));
            }
            // Window 0 is loaded at once because that sets OffsetBase, without which entries of
            // other windows cannot be turned into positions. An empty idx1 succeeds without a
            // read.
            return count > 0 ? AviLoadWindow(reader, 0) : 0;
        }
        at += shift + 8 + FilePos(size);
    }
    return ERR_INVALIDDATA;
}

// Each stream's counter at the end of window i, from its counter at the start.
int AviCountWindow(ReaderNode* reader, int32_t window) {
    AviReader* avi = AsAvi(reader);
    // Windows have to be counted in ascending order from 0, since each starts from the end counter
    // of the one before. Those already counted return without loading anything.
    if (window < avi->WindowsCounted)
        return 0;
    if (const int loaded = AviLoadWindow(reader, window); loaded != 0)
        return loaded;
    for (int s = 0; s < reader->StreamCount; ++s) {
        int64_t* counters = AviWindowCounters(AviStreamAt(reader, s));
        // Starts the end counter at the start counter, so a stream with no entries here ends up
        // with equal slots. AviSeekIdx1 uses that to skip the window.
        counters[window + 1] = counters[window];
    }
    for (int32_t k = 0; k < AviEntriesIn(avi, window); ++k) {
        const AviIdx1Entry e = AviEntryAt(reader, k);
        if (e.Stream >= 0) {
            AviStream* stream = AviStreamAt(reader, e.Stream);
            AviWindowCounters(stream)[window + 1] += AviCount(stream, e.Size);
        }
    }
    // Moved on only when the whole window is summed, so a failed load leaves the window to be
    // counted again.
    avi->WindowsCounted = window + 1;
    return 0;
}

// Passes the whole idx1 through AviIndexEntry and fills the window counters on the way, which
// later seeks reuse.
int AviWalkIdx1(ReaderNode* reader) {
    AviReader* avi = AsAvi(reader);
    if (const int located = AviLocateIdx1(reader); located != 0)
        return located;
    FilePos previous = -1;
    for (int32_t w = 0; w < AviWindowCount(avi); ++w) {
        if (const int counted = AviCountWindow(reader, w); counted != 0)
            return counted;
        // Not redundant: AviCountWindow returns early for a window counted before, and the buffer
        // may then hold a different one.
        if (const int loaded = AviLoadWindow(reader, w); loaded != 0)
            return loaded;
        for (int32_t k = 0; k < AviEntriesIn(avi, w); ++k) {
            const AviIdx1Entry e = AviEntryAt(reader, k);
            if (e.Stream >= 0)
                AviIndexEntry(AviStreamAt(reader, e.Stream), e.Position, e.Size, previous);
            // Updated for entries of unknown streams too and carried across windows, so it is the
            // neighbour in the index, not the last entry of the same stream.
            previous = e.Position;
        }
    }
    return 0;
}

// Hands the ranges found by the index pass to the base, then moves the ByteReaders to where their
// streams begin. Streams without data keep their assignment, and if no stream has a range nothing
// moves.
void AviPlaceByteReaders(ReaderNode* reader, FilePos before) {
    bool any = false;
    for (int i = 0; i < reader->StreamCount; ++i) {
        AviStream* stream = AviStreamAt(reader, i);
        if (stream->RangeLow >= 0) {
            ReaderStreamAssignInput(reader, i, stream->RangeLow, stream->RangeHigh);
            any = true;
        }
    }
    if (!any)
        return;
    ByteReader* second = &reader->Buffer.Readers[1];
    if (second->Input && second->RangeEnd > second->RangeStart)
        ByteReaderSeek(second, second->RangeStart, SEEK_FROM_START);
    ByteReader* main = ReaderMain(reader);
    // Without a range of its own, the main ByteReader goes back to where it stood before the index
    // pass.
    const FilePos target = main->RangeEnd > main->RangeStart ? main->RangeStart : before;
    if (target != main->Position)
        ByteReaderSeek(main, target, SEEK_FROM_START);
}

// The streams of the ByteReader start over from the counters at the start of a window.
void AviWindowStart(ReaderNode* reader, const ByteReader* br, int32_t window) {
    for (int s = 0; s < reader->StreamCount; ++s) {
        AviStream* stream = AviStreamAt(reader, s);
        // Streams on the other ByteReader keep their scratch counters, because they are positioned
        // separately.
        if (stream->Base.Reader == br)
            stream->Scratch = AviWindowCounters(stream)[window];
    }
}

// Restores the scratch counters at a remembered key frame of the idx1.
int AviIdx1Restore(ReaderNode* reader, const ByteReader* br, const AviKey& key, FilePos* position) {
    // By now the walk has counted past the key frame, so the counters are rebuilt: from the start
    // of its window, plus the entries before it. A key at entry 40 of window 3 adds entries 0 to
    // 39 to the slot for window 3.
    if (const int loaded = AviLoadWindow(reader, key.Window); loaded != 0)
        return loaded;
    AviWindowStart(reader, br, key.Window);
    for (int32_t k = 0; k < key.Entry; ++k) {
        const AviIdx1Entry e = AviEntryAt(reader, k);
        AviStream* stream = e.Stream >= 0 ? AviStreamAt(reader, e.Stream) : nullptr;
        if (stream && stream->Base.Reader == br)
            stream->Scratch += AviCount(stream, e.Size);
    }
    *position = key.Position;
    return 0;
}

// Walks window w for the main stream's first key frame at or after the target: 1 found
// (position set, scratch counters at it), 0 not in this window, or an error.
int AviWalkWindow(ReaderNode* reader, const ByteReader* br, AviStream* main, int64_t target,
                  int32_t window, FilePos* position) {
    AviReader* avi = AsAvi(reader);
    if (const int loaded = AviLoadWindow(reader, window); loaded != 0)
        return loaded;
    AviWindowStart(reader, br, window);
    const bool audio = main->Base.Format.Type == PACKET_AUDIO;
    for (int32_t k = 0; k < AviEntriesIn(avi, window); ++k) {
        const AviIdx1Entry e = AviEntryAt(reader, k);
        AviStream* stream = e.Stream >= 0 ? AviStreamAt(reader, e.Stream) : nullptr;
        if (!stream || stream->Base.Reader != br)
            continue;
        // A key frame whose position lies outside "movi" is no landing place, but its entry is
        // still counted below.
        const bool inMovi = e.Position >= avi->MoviStart && e.Position < avi->MoviEnd;
        if (stream == main && inMovi && (audio || (e.Flags & AVI_IDX1_KEY))) {
            // Tested before this entry is counted, so on success the counters of all the
            // ByteReader's streams stand just before the chunk found.
            if (stream->Scratch >= target) {
                *position = e.Position;
                return 1;
            }
            // Overwritten by later key frames, also from one window to the next, so it ends up as
            // the last one before the target.
            main->Key = AviKey{1, e.Position, stream->Scratch, window, k};
        }
        stream->Scratch += AviCount(stream, e.Size);
    }
    return 0;
}

int AviSeekIdx1(ReaderNode* reader, const ByteReader* br, AviStream* main, int64_t target, int precise,
                FilePos* position) {
    AviReader* avi = AsAvi(reader);
    if (const int located = AviLocateIdx1(reader); located != 0)
        return located;
    const int64_t margin = precise ? kAviPreciseMargin : 0;
    const int32_t windows = AviWindowCount(avi);
    // A key frame remembered from an earlier seek must not be used as the fallback for this one.
    main->Key.Known = 0;
    for (int32_t w = 0; w < windows; ++w) {
        if (const int counted = AviCountWindow(reader, w); counted != 0)
            return counted;
        const int64_t start = AviWindowCounters(main)[w];
        const int64_t end = AviWindowCounters(main)[w + 1];
        const int64_t left = avi->Idx1Count - int64_t(w) * AVI_WINDOW_ENTRIES;
        // Skips windows without main stream entries and those ending well before the target. For
        // target 800, a window ending at counter 600 is skipped normally but walked in a precise
        // seek, as 800 is below 600 + 300. Near the end of the index windows are walked
        // regardless, so a target past the end still finds a last key frame.
        if (end == start || (target >= end + margin && left >= kAviWalkRest))
            continue;
        const int found = AviWalkWindow(reader, br, main, target, w, position);
        if (found < 0)
            return found;
        if (found == 1) {
            // The key frame found lies past the target, so a precise seek goes back to the one
            // before it, if any. One exactly on the target is kept.
            if (precise && main->Scratch != target && main->Key.Known)
                return AviIdx1Restore(reader, br, main->Key, position);
            return 0;
        }
    }
    if (main->Key.Known)
        return AviIdx1Restore(reader, br, main->Key, position);
    // No usable key frame at all: land at the end of "movi" with the end counters. The loop has
    // counted every window by now, so the last slot is filled.
    AviWindowStart(reader, br, windows);
    *position = avi->MoviEnd;
    return 0;
}

// The first key frame at or after the target in the main stream's standard indexes.
int AviSeekOdml(ReaderNode* reader, AviStream* main, int64_t target, int precise, FilePos* position) {
    // Needs at least one super index entry, as the last one is read unconditionally;
    // AviSeekByteReader checks this.
    const size_t count = AviSuperCount(main);
    const AviSuperEntry* supers = AviSupers(main);
    const int64_t margin = precise ? kAviPreciseMargin : 0;
    // A target past the end becomes the last counter: with CountAfter 1000, a target of 5000 turns
    // into 999.
    target = std::min(target, supers[count - 1].CountAfter - 1);
    const bool audio = main->Base.Format.Type == PACKET_AUDIO;
    main->Key.Known = 0;
    for (size_t i = 0; i < count; ++i) {
        // Skips a whole standard index without reading it. A precise seek also opens indexes
        // ending up to 300 before the target, to have an earlier key frame to fall back on.
        if (target >= supers[i].CountAfter + margin)
            continue;
        AviStdIndex index;
        if (AviOpenStdIndex(reader, supers[i], INT64_MAX, &index) != 0)
            return ERR_INVALIDDATA;
        int64_t counter = supers[i].CountBefore;
        AviStdEntry entry;
        int more = 0;
        while ((more = AviNextStdEntry(&index, &entry)) == 1) {
            if (entry.Key || audio) {
                if (counter >= target) {
                    // Leaves the loop with more still 1, which the check after it takes as the
                    // sign to stop and use the remembered key frame.
                    if (precise && counter != target && main->Key.Known)
                        break;
                    main->Scratch = counter;
                    *position = entry.Position;
                    return 0;
                }
                // Window and entry belong to the idx1 search and are not used here, so they are 0.
                main->Key = AviKey{1, entry.Position, counter, 0, 0};
            }
            counter += AviCount(main, entry.Size);
        }
        if (more < 0)
            return more;
        if (more == 1)
            break;
    }
    if (precise && main->Key.Known) {
        main->Scratch = main->Key.Counter;
        *position = main->Key.Position;
        return 0;
    }
    // No landing place among the entries: use the end counter with the last index's highest
    // position. That position is negative while unknown, and the seek then fails.
    main->Scratch = supers[count - 1].CountAfter;
    *position = supers[count - 1].Highest;
    return *position < 0 ? ERR_INVALIDDATA : 0;
}

// Another stream of the ByteReader with a super index: the counter of its first chunk at or
// after the position.
int AviOdmlCounterAt(ReaderNode* reader, AviStream* stream, FilePos position) {
    const size_t count = AviSuperCount(stream);
    for (size_t i = 0; i < count; ++i) {
        AviSuperEntry& super = AviSupers(stream)[i];
        // A negative Highest means the index's extent is unknown, so it has to be read.
        if (super.Highest >= 0 && super.Highest < position)
            continue;
        AviStdIndex index;
        if (AviOpenStdIndex(reader, super, INT64_MAX, &index) != 0)
            return ERR_INVALIDDATA;
        int64_t counter = super.CountBefore;
        AviStdEntry entry;
        int more = 0;
        while ((more = AviNextStdEntry(&index, &entry)) == 1) {
            super.Highest = std::max(super.Highest, entry.Position);
            if (entry.Position >= position) {
                stream->Scratch = counter;
                return 0;
            }
            counter += AviCount(stream, entry.Size);
        }
        if (more < 0)
            return more;
    }
    // The stream has no chunk at or after the position, so it resumes at its end counter.
    stream->Scratch = AviSupers(stream)[count - 1].CountAfter;
    return 0;
}

// Finds where the ByteReader's streams resume for the time: 0, 1 when none of its streams is
// connected, or an error.
int AviSeekByteReader(ReaderNode* reader, ByteReader* br, Tick* reached, int precise, FilePos* position) {
    AviStream* main = AsAviStream(ReaderFindMainStream(reader, br));
    if (!main)
        return 1;
    const bool video = main->Base.Format.Type == PACKET_VIDEO;
    // Going back to an earlier key frame applies only to video; for audio any chunk can be a
    // landing place.
    const int exact = precise && video;
    const int64_t target = AviTimeCounter(main, *reached);
    const bool odml = AviSuperCount(main) > 0;
    const int found = odml ? AviSeekOdml(reader, main, target, exact, position)
                           : AviSeekIdx1(reader, br, main, target, exact, position);
    if (found != 0)
        return found;
    // Replaces the requested time with that of the frame landed on. The streams below, and the
    // second ByteReader in AviSeek, then line up with the picture and not with the request.
    if (video)
        *reached = AviCounterTime(main, main->Scratch);
    // Only needed with super indexes: the idx1 search has already set the counters of all streams
    // on this ByteReader.
    for (int s = 0; odml && s < reader->StreamCount; ++s) {
        AviStream* stream = AviStreamAt(reader, s);
        if (stream == main || stream->Base.Reader != br)
            continue;
        // Without an index of its own, the stream's counter is derived from the time reached.
        if (AviSuperCount(stream) == 0)
            stream->Scratch = AviTimeCounter(stream, *reached);
        else if (const int other = AviOdmlCounterAt(reader, stream, *position); other != 0)
            return other;
    }
    return 0;
}

}  // namespace

// A quick look at the first standard index only. An index that is missing or unreadable, or that
// ends early, counts as having no empty chunks, so 0 is no proof that there are none.
int AviFirstIndexHasEmpty(ReaderNode* reader, const AviStream* stream) {
    if (AviSuperCount(stream) == 0)
        return 0;
    AviInputHold hold(reader);
    AviStdIndex index;
    if (AviOpenStdIndex(reader, AviSupers(stream)[0], kAviFirstIndexEntries, &index) != 0)
        return 0;
    AviStdEntry entry;
    while (AviNextStdEntry(&index, &entry) == 1)
        if (entry.Size == 0)
            return 1;
    return 0;
}

// Ranges and empty chunks are collected under the input lock; the ByteReaders are moved only after
// it is released, and only if the whole pass succeeded.
void AviFullIndexPass(ReaderNode* reader) {
    ByteReader* main = ReaderMain(reader);
    const FilePos before = main->Position;
    int result = 0;
    {
        AviInputHold hold(reader);
        bool super = false;
        // One stream with a super index is enough to choose the OpenDML indexes for the file; the
        // idx1 is then not walked.
        for (int s = 0; s < reader->StreamCount; ++s)
            super |= AviSuperCount(AviStreamAt(reader, s)) > 0;
        for (int s = 0; s < reader->StreamCount && super && result == 0; ++s)
            result = AviWalkSuper(reader, AviStreamAt(reader, s));
        if (!super)
            result = AviWalkIdx1(reader);
    }
    for (int s = 0; s < reader->StreamCount; ++s) {
        AviStream* stream = AviStreamAt(reader, s);
        // Done before the result is checked, so lists from a pass that broke off are closed as
        // well. Empty lists get no end mark.
        if (ArraySize(&stream->Empty) > 0)
            AviAppendEmpty(stream, AVI_LIST_END);
    }
    if (result != 0) {
        AviIndexCorrupt(reader);
        return;
    }
    AviPlaceByteReaders(reader, before);
}

int AviSeek(ReaderNode* reader, Tick time, FilePos position, int precise) {
    AviReader* avi = AsAvi(reader);
    // Seeks by byte position are refused. Before the start of "movi" is known, only a seek to the
    // very beginning succeeds, and it moves nothing.
    if (avi->MoviStart < 0 || (time <= 0 && position > 0))
        return time <= 0 && position <= 0 ? 0 : ERR_NOTSUPPORTED;
    Tick reached = std::max<Tick>(time, 0);
    // Both ByteReaders share `reached`, so the order matters: a video key frame found for the
    // first one sets the time the second one looks for.
    for (int b = 0; b < 2; ++b) {
        ByteReader* br = &reader->Buffer.Readers[b];
        if (!br->Input)
            continue;
        FilePos landing = br->RangeEnd > br->RangeStart ? br->RangeStart : avi->MoviStart;
        // Stays 1 for time 0, which goes straight to the start of the range without reading an
        // index.
        int found = 1;
        if (reached > 0) {
            // Held only for the index search, so the lock is released before the ByteReader is
            // moved below.
            AviInputHold hold(reader);
            found = AviSeekByteReader(reader, br, &reached, precise, &landing);
        }
        if (found < 0) {
            AviIndexCorrupt(reader);
            return ERR_NOTSUPPORTED;
        }
        // No index search set the counters, so they come from the time, or are 0 at the start.
        if (found == 1) {
            for (int s = 0; s < reader->StreamCount; ++s)
                if (reader->Streams[s]->Reader == br)
                    AviStreamAt(reader, s)->Scratch = reached > 0 ? AviTimeCounter(AviStreamAt(reader, s), reached) : 0;
        }
        const int moved = b == 0 ? ReaderInputSeek(reader, landing, SEEK_FROM_START)
                                 : ByteReaderSeek(br, landing, SEEK_FROM_START);
        if (moved != 0)
            return ERR_NOTSUPPORTED;
        for (int s = 0; s < reader->StreamCount; ++s) {
            AviStream* stream = AviStreamAt(reader, s);
            if (stream->Base.Reader != br)
                continue;
            // Committed only once the move has succeeded. AviSkipEmpty comes after it because it
            // works from the new counter.
            stream->Counter = stream->Scratch;
            AviSkipEmpty(stream);
        }
        br->Resyncing = 0;
    }
    // Packets still queued come from the old position, so they are dropped once both ByteReaders
    // have moved.
    ReaderFlushQueues(reader);
    return 0;
}
