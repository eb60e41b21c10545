// The playlist: entries and their play order, selection and stepping through the list.
#include "player/player.h"

#include <cstring>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/error_report.h"
#include "platform/stream.h"
#include "sources/playlists/playlist.h"
#include "runtime/errors.h"

namespace {

// The generator of the shuffle order.
constexpr uint32_t SHUFFLE_MULTIPLIER = 134775813;
// PlayerShuffleSwap advances the seed by one multiply and add per swap, so a given starting seed
// and sequence of calls gives the same order.
constexpr uint32_t SHUFFLE_INCREMENT = 2428929;
constexpr int SHUFFLE_PASSES = 4;

void NotifyEntryChanged(PlayerNode* p) {
    p->DurationNotified = 0;
    PlayerNotify(p, PLAY_DURATIONSET, 0);
    PlayerNotify(p, PLAY_CANRESUME, 0);
    PlayerNotify(p, PLAY_RESUMETIME, 0);
}

// Only marks the entry; the caller opens it. An unchanged index returns early and leaves
// ReopenNeeded as it was.
void MakeCurrent(PlayerNode* p, int index) {
    if (index == p->Current)
        return;
    p->Current = index;
    p->ReopenNeeded = 1;
    NotifyEntryChanged(p);
}

// Keeps, in order, the play-order positions that name an entry below n.
void CompactOrder(PlayerNode* p, int n) {
    // Works in place, since kept never passes pos. With n = 2, the order 3, 0, 2, 1 becomes 0, 1
    // in its first two places. EntryCount must still be the old count here.
    int* order = PlayerOrder(p);
    int kept = 0;
    for (int pos = 0; pos < p->EntryCount; ++pos)
        if (order[pos] < n)
            order[kept++] = order[pos];
}

// Rows added by growth start at -1. Returns 1 on success, and a size of zero counts as success
// whatever ArraySetSize returns.
int ResizeRows(PlayerNode* p, int n) {
    const int old = int(ArrayCount<int>(&p->LibraryRows));
    if (!ArraySetSize(&p->LibraryRows, size_t(n) * sizeof(int), 0) && n > 0)
        return 0;
    for (int i = old; i < n; ++i)
        ArrayBegin<int>(&p->LibraryRows)[i] = -1;
    return 1;
}

// Stops after the list ran out: the play state and the position texts follow.
int StopAtEnd(PlayerNode* p, int result) {
    PlayerApplyPlayState(p, 1);
    PlayerNotify(p, PLAY_PERCENT, 0);
    PlayerNotify(p, PLAY_TIMER, 0);
    PlayerNotify(p, PLAY_TIMERTOTAL, 0);
    PlayerNotify(p, PLAY_TIMERANDTOTAL, 0);
    PlayerNotify(p, PLAY_ISVIEWPORT, 1);
    return result;
}

int SetText(PlayerNode* p, int id, const WChar* text) {
    return NodeSet(&p->Base, id, text, text ? StrByteSize(text) : 0);
}

}  // namespace

// Falls back to position 0 when no position names the current entry, which includes an empty list,
// so the result alone does not prove a match.
int PlayerOrderPosition(PlayerNode* p) {
    const int* order = PlayerOrder(p);
    for (int pos = 0; pos < p->EntryCount; ++pos)
        if (order[pos] == p->Current)
            return pos;
    return 0;
}

// Keeps Entries, PlayOrder and LibraryRows at the same length and the order a permutation of 0 to
// n - 1. Returns 0 or an error code.
int PlayerResizeList(PlayerNode* p, int n) {
    if (n < 0 || n > PLAY_MAX_ENTRIES)
        return ERR_INVALIDPARAM;
    const int old = p->EntryCount;
    if (!ArraySetSize(&p->Entries, size_t(n) * sizeof(PlaylistEntry), 0) && n > 0)
        return ERR_OUTOFMEMORY;
    // Must run before PlayOrder shrinks: surviving entries may sit in the positions about to be
    // cut off.
    if (n < old)
        CompactOrder(p, n);
    if ((!ArraySetSize(&p->PlayOrder, size_t(n) * sizeof(int), 0) || !ResizeRows(p, n)) && n > 0) {
        // The smaller count keeps the nested call within what the arrays hold. That call passes 0,
        // for which this branch cannot be taken, so the recursion ends after one level.
        p->EntryCount = n < old ? n : old;
        PlayerResizeList(p, 0);
        return ERR_OUTOFMEMORY;
    }
    p->EntryCount = n;
    for (int j = old; j < n; ++j) {
        PlaylistEntry* entry = PlayerEntry(p, j);
        memset(entry, 0, sizeof(*entry));
        entry->Duration = -1;
        entry->Fresh = 1;
        PlayerOrder(p)[j] = j;
        // Puts the new entry at a random place among the first j + 1 and moves the one there to
        // the end. For j = 3 the place is 0 to 3, and the rest of the order stays put.
        if (p->Shuffle)
            PlayerShuffleSwap(p, j, j + 1);
    }
    // An emptied list also lands here and leaves Current at 0, an index with no entry behind it,
    // so code using Current has to check EntryCount too.
    if (p->Current >= n) {
        p->Current = 0;
        p->ReopenNeeded = 1;
        NotifyEntryChanged(p);
    }
    PlayerListChanged(p);
    PlayerNotify(p, PLAY_LISTPOS, 0);
    return 0;
}

// Swaps position i with a random one below n. n must be above zero, as it is the divisor, and both
// positions must lie inside the order; drawing i itself changes nothing.
void PlayerShuffleSwap(PlayerNode* p, int i, int n) {
    p->ShuffleSeed = p->ShuffleSeed * SHUFFLE_MULTIPLIER + SHUFFLE_INCREMENT;
    const int j = int(p->ShuffleSeed % uint32_t(n));
    int* order = PlayerOrder(p);
    const int kept = order[i];
    order[i] = order[j];
    order[j] = kept;
}

int PlayerReshuffle(PlayerNode* p, int keepCurrentFirst) {
    int* order = PlayerOrder(p);
    const int n = p->EntryCount;
    // Starting again from list order makes the result a valid permutation whatever was there
    // before, and it is the final order when shuffle is off.
    for (int i = 0; i < n; ++i)
        order[i] = i;
    if (!p->Shuffle)
        return 0;
    for (int pass = 0; pass < SHUFFLE_PASSES; ++pass)
        for (int i = 0; i < n; ++i)
            PlayerShuffleSwap(p, i, n);
    // With the current entry in front, stepping forward passes all the others before the end. For
    // the order 2, 0, 3, 1 and current entry 3, pos is 2 and the result is 3, 0, 2, 1.
    if (keepCurrentFirst && n > 0) {
        const int pos = PlayerOrderPosition(p);
        order[pos] = order[0];
        order[0] = p->Current;
    }
    return 0;
}

// An index outside the list closes the player and returns 0. Selecting the current entry again
// skips the reshuffle but still goes on to the open.
int PlayerSelect(PlayerNode* p, int index, int reshuffle, int silent) {
    if (index < 0 || index >= p->EntryCount) {
        PlayerClose(p, 0, 0, 1);
        return 0;
    }
    if (index != p->Current) {
        p->Current = index;
        p->ReopenNeeded = 1;
        if (reshuffle)
            PlayerReshuffle(p, 1);
        PlayerNotify(p, PLAY_CANRESUME, 0);
        PlayerNotify(p, PLAY_RESUMETIME, 0);
    }
    p->DurationNotified = 0;
    PlayerNotify(p, PLAY_DURATIONSET, 0);
    // While the player is not running the choice is only recorded, with ReopenNeeded set if it
    // changed.
    if (!p->Running)
        return 0;
    int result = PlayerOpen(p, silent, silent, 0);
    if (silent)
        return result;
    // The missing entry has just been tried, so skipFirst leaves it out of the count of attempts.
    if (result == ERR_FILENOTFOUND)
        result = PlayerNext(p, 1, 1, 1);
    // A zero result is not enough: PlayerNext also returns 0 when it stops at the end of the list
    // with repeat off, hence the check of Reader.
    if (result == 0 && p->Reader && (p->Live || p->PlayAtOpen || p->PlayAtOpenFull)) {
        p->FullscreenStart = p->PlayAtOpenFull;
        if (p->PlayAtOpenFull && PlayerMovingVideo(p) && !p->Fullscreen) {
            p->Fullscreen = 1;
            PlayerNotify(p, PLAY_FULLSCREEN, 1);
        }
        p->Playing = 1;
        p->FastForward = 0;
        PlayerApplyPlayState(p, 0);
    }
    return result;
}

// Steps through the play order until an entry opens. atEnd tells an entry that ran out from a step
// asked for otherwise: only then do track repeat, the exit notice and the stop with repeat off
// apply.
int PlayerNext(PlayerNode* p, int step, int atEnd, int skipFirst) {
    if (p->EntryCount == 0) {
        PlayerClose(p, 0, 0, 1);
        return ERR_NEEDMOREDATA;
    }
    if (p->Repeat == PLAY_REPEAT_TRACK && atEnd) {
        if (!skipFirst && PlayerOpen(p, 1, 0, 0) == 0)
            return 0;
        return StopAtEnd(p, ERR_NEEDMOREDATA);
    }
    int pos = PlayerOrderPosition(p);
    // One full round at most, so a list where nothing opens still ends. With 5 entries there are 5
    // attempts, the last coming back to the starting entry if the order is unchanged; skipFirst
    // makes it 4.
    const int tries = step == 0 ? 1 : p->EntryCount - (skipFirst ? 1 : 0);
    if (tries == 0) {
        // The only entry is not played again: the list has ended as surely as past its last
        // entry, and the host that waits for that end is told.
        if (atEnd && p->ExitAtEnd)
            PlayerNotify(p, PLAY_EXITATEND, 0);
        return StopAtEnd(p, ERR_NEEDMOREDATA);
    }
    for (int attempt = 0; attempt < tries; ++attempt) {
        pos += step;
        if (pos < 0 || pos >= p->EntryCount) {
            if (atEnd && p->ExitAtEnd)
                PlayerNotify(p, PLAY_EXITATEND, 0);
            if (atEnd && p->Repeat == PLAY_REPEAT_OFF)
                return StopAtEnd(p, 0);
            // Going round draws a new order when shuffle is on, without holding the current entry
            // in front.
            PlayerReshuffle(p, 0);
            // Wraps a step of one place: with 5 entries, 5 becomes 0 going forward and -1 becomes
            // 4 going back.
            pos -= step * p->EntryCount;
        }
        // The entry becomes current before it is opened, so after a round of failures the last one
        // tried stays current.
        MakeCurrent(p, PlayerOrder(p)[pos]);
        if (PlayerOpen(p, 1, 0, 0) == 0)
            return 0;
    }
    return StopAtEnd(p, ERR_NEEDMOREDATA);
}

// Returns the index for the next entry: past what was added, unchanged when the path is refused,
// or -1 for an empty path.
int PlayerAddEntry(PlayerNode* p, int index, const WChar* path, const WChar* title, int refresh) {
    if (!path || !*path)
        return -1;
    // Past the last entry id the path would land in another entry's title; a path the entry
    // cannot hold whole would open another file, or none: the user hears why it is left out.
    if (index < 0 || index >= PLAY_ENTRY_SPAN)
        return index;
    if (StrLen(path) >= PLAY_PATH_CHARS) {
        ErrorReport(&p->Base, CLASS_PLAY, PLAY_TEXT_PATH_TOO_LONG, path);
        return index;
    }
    ClassIdList classes;
    ClassFindMatch(&p->Base, &classes.Ids, CLASS_FMTL, nullptr, nullptr, path, nullptr, 0);
    if (classes.Count()) {
        if (Node* stream = StreamOpenUrl(path, STREAM_READ | STREAM_SILENT)) {
            // Expansion advances a copy, so if it adds nothing, index still points at the slot
            // where the path is stored as a plain entry below.
            int next = index;
            const int added =
                PlayerExpandPlaylist(p, ArrayBegin<FourCC>(&classes.Ids), classes.Count(), stream,
                                     &next, path, nullptr, 0, refresh);
            StreamRelease(stream);
            if (added)
                return next;
        }
    }
    SetText(p, PLAY_ENTRY_PATH + index, path);
    SetText(p, PLAY_ENTRY_TITLE + index, title);
    return index + 1;
}

// Empties the list, adds the path from entry 0 and selects that entry; play is set only if the
// selection succeeds.
int PlayerOpenPath(PlayerNode* p, const WChar* path, int refresh) {
    const int zero = 0, one = 1;
    NodeSet(&p->Base, PLAY_LISTCOUNT, &zero, sizeof(zero));
    PlayerAddEntry(p, 0, path, nullptr, refresh);
    const int result = NodeSet(&p->Base, PLAY_LISTIDX, &zero, sizeof(zero));
    if (result == 0)
        NodeSet(&p->Base, PLAY_PLAY, &one, sizeof(one));
    return result;
}

// Replaces everything from First on: the list ends at First + Count, so older entries beyond that
// are dropped.
int PlayerAddEntries(PlayerNode* p, const PlayerEntriesRecord* record) {
    if (record->First < 0 || record->Count < 0 || (record->Count && !record->Paths))
        return ERR_INVALIDPARAM;
    // Summed in 64 bits because two large int values could overflow before the cap is applied.
    int64_t end = int64_t(record->First) + record->Count;
    if (end > PLAY_MAX_ENTRIES_FROM_ROWS)
        end = PLAY_MAX_ENTRIES_FROM_ROWS;
    // The current entry's content may change while its index does not, so an index comparison
    // would miss it and the reopen is requested here.
    if (record->First <= p->Current) {
        p->ReopenNeeded = 1;
        PlayerNotify(p, PLAY_CANRESUME, 0);
    }
    if (int result = PlayerResizeList(p, int(end)))
        return result;
    for (int i = record->First; i < int(end); ++i) {
        PlaylistEntry* entry = PlayerEntry(p, i);
        const WChar* path = record->Paths[i - record->First];
        // The resize marks only the entries it adds, so overwritten ones are marked here.
        entry->Fresh = 1;
        StrCopy(entry->Path, PLAY_PATH_CHARS, path ? path : u"");
        entry->Start = record->Starts ? record->Starts[i - record->First] : 0;
        PlayerLookupRow(p, i, entry->Path, entry->Start);
    }
    PlayerListChanged(p);
    return 0;
}

void PlayerNoteDuration(PlayerNode* p, Tick duration) {
    if (p->Current >= p->EntryCount)
        return;
    PlaylistEntry* entry = PlayerEntry(p, p->Current);
    // An unchanged duration returns here, which spares the list a change notice.
    if (entry->Fresh || entry->Duration == duration)
        return;
    {
        // The processing thread reads the duration under ProcessLock alone; gets hold MainLock.
        LockHolder process(p->ProcessLock);
        entry->Duration = duration;
    }
    if (!p->LibraryView)
        PlayerListChanged(p);
}

// An index outside the list gives 0. One unit of Start is 16 ticks, so a Start of 2048, two
// seconds, gives 32768.
Tick PlayerEntryStartTime(PlayerNode* p, int index) {
    if (index < 0 || index >= p->EntryCount)
        return 0;
    // Starts count 1/1024 s; a tick is 1/16384 s.
    return PlayerEntry(p, index)->Start * (TICKS_PER_SECOND / 1024);
}
