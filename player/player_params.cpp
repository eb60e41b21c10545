// The player's get and set: which lock each parameter takes, the playlist entries, the
// computed values and the commands.
#include "player/player.h"

#include <cstring>
#include <string>

#include "engine/format_reader.h"
#include "engine/tags.h"
#include "framework/node_params.h"
#include "library/library_view.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "runtime/value_text.h"
#include "runtime/url.h"

namespace {

// Plain opens pass 0 and podcast opens 10800, which is 3 * 60 * 60 seconds. OpenSet only hands the
// number on to PlayerOpenPath.
constexpr int REFRESH_NONE = 0;
// A podcast feed is refreshed every three hours by the library.
constexpr int REFRESH_PODCAST = 10800;

// Ids that neither GetLocked nor SetLocked answers go to the parent class through this table.
NodeVtable* Super(Node* node) { return NodeGetSuper(node, CLASS_PLAY); }

// Blocks of 32 KB for a size in kilobytes, at least the minimum; and back.
int BlocksOfKb(int kb) {
    // The product is formed in 64 bits because kb * 1024 leaves the int range from 2097152 KB on.
    // The division rounds down: 100 KB is 102400 bytes, which gives 3 blocks.
    int blocks = int(int64_t(kb) * 1024 / PLAY_BLOCK_BYTES);
    return blocks < PLAY_MIN_BLOCKS ? PLAY_MIN_BLOCKS : blocks;
}
// Dividing first keeps the result exact, at 32 KB a block. A size set as 100 KB therefore reads
// back as 96, unless the minimum raised it.
int KbOfBlocks(int blocks) { return blocks * (PLAY_BLOCK_BYTES / 1024); }

// Text into a caller's buffer of `size` bytes.
int CopyText(void* out, size_t size, const WChar* text) {
    // Not even the terminator would fit, so nothing is written.
    if (size < sizeof(WChar))
        return ERR_INVALIDDATA;
    StrCopy(static_cast<WChar*>(out), size / sizeof(WChar), text);
    return 0;
}

// A text value of `size` bytes, null as the empty text, bounded by its buffer.
void TakeText(WChar* dst, size_t capacity, const void* value, size_t size) {
    if (!value || size < sizeof(WChar)) {
        dst[0] = 0;
        return;
    }
    // Both limits are passed, in characters: the capacity of the destination and the length of the
    // value, which need not end in a terminator.
    StrCopyN(dst, capacity, static_cast<const WChar*>(value), size / sizeof(WChar));
}

// The characters of a text value: up to its end, or all the value's size holds.
size_t TextLength(const void* value, size_t size) {
    const auto* text = static_cast<const WChar*>(value);
    size_t length = 0;
    // The length is tested before the character is read, so an unterminated value is never read
    // past its size. A null value counts as length 0.
    while (text && length < size / sizeof(WChar) && text[length])
        ++length;
    return length;
}

// Locks of a set, by id: none for the reserved messages and the sets that take their own,
// MainLock and ProcessLock for the rest, and ReadLock too for buffer, media and play state.
enum class SetLocks { None, MainProcess, All };

// PlayerSet asks this before any lock is held, so the choice can rest on the id alone. An id not
// listed gets MainLock and ProcessLock, which covers the entry ids, for example. A new set that
// also needs ReadLock must be added to the second group.
SetLocks LocksForSet(int id) {
    switch (id) {
    case NODE_SETTINGS_CHANGED:
    case NODE_CRASHED:
    case NODE_RELEASE_MEMORY:
    case PLAY_PERCENT:
    case PLAY_POSITION:
    case PLAY_POSITION_FAST:
    case PLAY_BACKGROUND:
    case PLAY_VIDEO_RELEASE:
    case PLAY_FINDFILES:
    case PLAY_DUMP:
    case PLAY_VIDEO_CMD_DA:
    case PLAY_RECONNECT:
        // The handlers of these ids run with no lock taken by PlayerSet, so they must not count on
        // one being held.
        return SetLocks::None;
    case PLAY_BUFSIZE:
    case PLAY_MDMODE:
    case PLAY_MDSIZE:
    case PLAY_MDSTART:
    case PLAY_VUNDERRUN:
    case PLAY_AUNDERRUN:
    case PLAY_BENCHMARK:
    case PLAY_LISTCOUNT:
    case PLAY_LISTCURR:
    case PLAY_LISTIDX:
    case PLAY_PLAY:
    case PLAY_BENCHTIME:
    case PLAY_FFWD:
    case PLAY_NEXT:
    case PLAY_PREV:
    case PLAY_STOP:
    case PLAY_RESYNC:
    case PLAY_NEXTFILE:
    case PLAY_PREVFILE:
    case PLAY_CLEARRESUME:
    case PLAY_CLOSEMEDIA:
    case PLAY_NEXT_AT_END:
    case PLAY_SELECT_SILENT:
        return SetLocks::All;
    default:
        return SetLocks::MainProcess;
    }
}

// Holds the chosen locks for the lifetime of one set, so that every return path in SetLocked
// releases them.
class SetLockHolder {
public:
    SetLockHolder(PlayerNode* p, SetLocks locks) : Player(p), Locks(locks) {
        if (Locks != SetLocks::None)
            PlayerLockAll(Player, Locks == SetLocks::All);
    }
    ~SetLockHolder() {
        if (Locks != SetLocks::None)
            PlayerUnlockAll(Player, Locks == SetLocks::All);
    }
    // A copy would release the same locks a second time.
    SetLockHolder(const SetLockHolder&) = delete;
    SetLockHolder& operator=(const SetLockHolder&) = delete;

private:
    PlayerNode* Player;
    // Kept so that the destructor releases exactly the set that the constructor took.
    SetLocks Locks;
};

// --- playlist entries ---

int EntryGet(PlayerNode* p, int id, void* out, size_t size) {
    // An entry id is a family plus an index in its low bits: PLAY_ENTRY_TITLE + 5 splits into
    // PLAY_ENTRY_TITLE and 5. The mask works only while PLAY_ENTRY_SPAN is a power of two and each
    // family starts at a multiple of it.
    const int family = id & ~(PLAY_ENTRY_SPAN - 1);
    const int i = id - family;
    // The index comes from the low bits and cannot be negative, so the upper bound is the only one
    // to test.
    if (i >= p->EntryCount)
        return ERR_INVALIDPARAM;
    const PlaylistEntry* entry = PlayerEntry(p, i);
    switch (family) {
    case PLAY_ENTRY_PATH:
        return CopyText(out, size, entry->Path);
    case PLAY_ENTRY_TITLE:
        return CopyText(out, size, entry->Title);
    case PLAY_ENTRY_DURATION:
        // The cast makes the value handed out a Tick, the same type that EntrySet reads for this
        // family.
        return ParamCopyOut(out, size, Tick(entry->Duration));
    case PLAY_ENTRY_NAME: {
        // A stored title wins. Without one, the name is made from the path, where "My_Song" reads
        // as "My Song".
        if (entry->Title[0])
            return CopyText(out, size, entry->Title);
        // PlayerEntryDisplayName writes a terminator without looking at the capacity, so a buffer
        // too small for one character must be refused here.
        if (size < sizeof(WChar))
            return ERR_INVALIDDATA;
        PlayerEntryDisplayName(static_cast<WChar*>(out), size / sizeof(WChar), entry->Path);
        return 0;
    }
    // IsEntryId lets five families through, so what remains here is PLAY_ENTRY_USER.
    default:
        return ParamCopyOut(out, size, entry->UserValue);
    }
}

// Writes one field of an entry, and appends an entry when the index equals the count. All checks
// of the value come before the list grows, so a refused value leaves no empty entry behind. A
// playlist reader can thus set path, title and duration at the same index: the path appends, the
// other two find the entry there.
int EntrySet(PlayerNode* p, int id, const void* value, size_t size) {
    const int family = id & ~(PLAY_ENTRY_SPAN - 1);
    const int i = id - family;
    // The user value never appends an entry and does not announce a list change, unlike the
    // families below.
    if (family == PLAY_ENTRY_USER) {
        if (i >= p->EntryCount)
            return ERR_INVALIDPARAM;
        return ParamCopyIn(&PlayerEntry(p, i)->UserValue, value, size);
    }
    // The name is derived from title and path and cannot be set. An index equal to the count is
    // let through, because it means append.
    if (family == PLAY_ENTRY_NAME || i > p->EntryCount)
        return ERR_INVALIDPARAM;
    // Cut, the path would name another file, or none.
    if (family == PLAY_ENTRY_PATH && TextLength(value, size) >= size_t(PLAY_PATH_CHARS))
        return ERR_INVALIDPARAM;
    // Read before the resize below, so that a duration of the wrong size fails while the list is
    // still unchanged.
    Tick duration = 0;
    if (family == PLAY_ENTRY_DURATION) {
        if (int result = ParamCopyIn(&duration, value, size))
            return result;
    }
    if (i == p->EntryCount) {
        if (int result = PlayerResizeList(p, i + 1))
            return result;
    }
    // Fetched only after the resize, since an appended entry does not exist before it.
    PlaylistEntry* entry = PlayerEntry(p, i);
    switch (family) {
    case PLAY_ENTRY_PATH:
        // A fresh entry keeps PlayerOpen from reusing the reader that is already open, and keeps
        // PlayerUpdateTitle from storing the title of the old media in it.
        entry->Fresh = 1;
        TakeText(entry->Path, PLAY_PATH_CHARS, value, size);
        // An entry an earlier version saved in the backslash form plays as its POSIX path.
        PathFromBackslashForm(entry->Path);
        // The lookup has to follow the conversion, so that the library is searched for the path
        // the entry really keeps.
        PlayerLookupRow(p, i, entry->Path, entry->Start);
        break;
    case PLAY_ENTRY_TITLE:
        TakeText(entry->Title, PLAY_TITLE_CHARS, value, size);
        break;
    default:
        entry->Duration = duration;
        break;
    }
    PlayerListChanged(p);
    return 0;
}

// Both GetLocked and SetLocked ask this first. A family added here also needs its own case in
// EntryGet and EntrySet, or their default branches will treat it as a user value or a duration.
bool IsEntryId(int id) {
    switch (id & ~(PLAY_ENTRY_SPAN - 1)) {
    case PLAY_ENTRY_PATH:
    case PLAY_ENTRY_TITLE:
    case PLAY_ENTRY_DURATION:
    case PLAY_ENTRY_NAME:
    case PLAY_ENTRY_USER:
        return true;
    default:
        return false;
    }
}

// --- gets ---

int TagGet(PlayerNode* p, FourCC tag, bool emptyWhenAbsent, void* out, size_t size) {
    if (size < sizeof(WChar))
        return ERR_INVALIDDATA;
    WChar* text = static_cast<WChar*>(out);
    if (FormatManagerGetTag(&p->Base, tag, -1, text, size / sizeof(WChar)))
        return 0;
    // Title, artist and album ask for the empty text. Genre, year, author and comment report an
    // absent tag as ERR_NOTSUPPORTED.
    if (!emptyWhenAbsent)
        return ERR_NOTSUPPORTED;
    // An absent tag reads as an empty text, not as what the caller's buffer held.
    text[0] = 0;
    return 0;
}

int ListPosGet(PlayerNode* p, void* out, size_t size) {
    if (size < sizeof(WChar))
        return ERR_INVALIDDATA;
    // Current counts from 0 and the text from 1, capped at the count: entry 2 of 10 shows "3 /
    // 10", and an empty list shows "0 / 0".
    const int shown = p->Current + 1 < p->EntryCount ? p->Current + 1 : p->EntryCount;
    StrPrintfChecked(static_cast<WChar*>(out), size / sizeof(WChar), u"%d / %d", shown,
                     p->EntryCount);
    return 0;
}

int UrlGet(PlayerNode* p, void* out, size_t size) {
    if (size < sizeof(WChar))
        return ERR_INVALIDDATA;
    // PlayerGetUrl prefers the path of the current entry. The input's own URL is seen only when
    // there is no current entry.
    return PlayerGetUrl(p, static_cast<WChar*>(out), size / sizeof(WChar));
}

int DurationGet(PlayerNode* p, void* out, size_t size) {
    Tick duration;
    if (!p->Reader || NodeGet(p->Reader, READER_DURATION, &duration, sizeof(duration)) != 0)
        return ERR_INVALIDPARAM;
    // This get has a side effect: each duration read from the reader is also passed to
    // PlayerNoteDuration, even if the copy to the caller then fails.
    PlayerNoteDuration(p, duration);
    return ParamCopyOut(out, size, duration);
}

int PositionGet(PlayerNode* p, void* out, size_t size) {
    // PlayerClose sets MediaTime to -1 and OpenAnnounce sets it to 0, so a negative value means
    // that there is no position to give.
    if (p->MediaTime < 0)
        return ERR_INVALIDPARAM;
    return ParamCopyOut(out, size, PlayerPosition(p, nullptr));
}

int TimerGet(PlayerNode* p, int mode, void* out, size_t size) {
    if (size < sizeof(WChar))
        return ERR_INVALIDDATA;
    return PlayerTimerText(p, static_cast<WChar*>(out), size / sizeof(WChar), mode);
}

int PercentGet(PlayerNode* p, void* out, size_t size) {
    Fraction percent;
    if (int result = PlayerPercent(p, &percent))
        return result;
    return ParamCopyOut(out, size, percent);
}

// The stream choice behind "AStrm", "VStrm" and "SStrm".
int* StreamChoiceOf(PlayerNode* p, int id) {
    // Get and set share this mapping through the returned pointer. Null doubles as the answer that
    // an id is no stream choice.
    switch (id) {
    case PLAY_VSTRM: return &p->StreamChoice[PLAY_STREAM_VIDEO];
    case PLAY_ASTRM: return &p->StreamChoice[PLAY_STREAM_AUDIO];
    case PLAY_SSTRM: return &p->StreamChoice[PLAY_STREAM_SUBTITLE];
    default: return nullptr;
    }
}

int CallbackGet(const PlayerCallback& callback, void* out, size_t size) {
    return ParamCopyOut(out, size, callback);
}

// The library rows of the entries, without those the library no longer holds.
int LibraryRowsGet(PlayerNode* p, void* out, size_t size) {
    // The whole Array record is copied out below, so the size must match exactly.
    if (size != sizeof(Array))
        return ERR_INVALIDDATA;
    Array rows{};
    const int* all = ArrayBegin<int>(&p->LibraryRows);
    for (size_t i = 0; i < ArrayCount<int>(&p->LibraryRows); ++i) {
        // The append is tried only for a row that is still valid. If it fails, the partial list is
        // freed and the caller's buffer stays untouched.
        if (LibraryViewIsItemValid(p->LibraryView, all[i]) &&
            !ArrayAppend(&rows, &all[i], sizeof(int), 0)) {
            ArrayFree(&rows);
            return ERR_OUTOFMEMORY;
        }
    }
    // Only the record is copied, not the rows behind it. The caller now owns them and must call
    // ArrayFree, as OpenImportPlaylist does.
    memcpy(out, &rows, sizeof(rows));
    return 0;
}

// The resume position kept in the library for the current entry.
bool ResumeCells(PlayerNode* p, int* num, int* den) {
    const int row = PlayerCurrentRow(p);
    // The row test comes first, so the library view is never asked about a negative row.
    return row >= 0 &&
           LibraryViewGetItemInt(p->LibraryView, row, LIBRARY_COL_RESUME_NUM, num) == 0 &&
           LibraryViewGetItemInt(p->LibraryView, row, LIBRARY_COL_RESUME_DEN, den) == 0;
}

int CanResumeGet(PlayerNode* p) {
    int num = 0, den = 0;
    // A position of 0 does not count as resumable, and neither does the 0/0 of a pause whose
    // position could not be read.
    return ResumeCells(p, &num, &den) && num > 0 && den > 0;
}

int ResumeTimeGet(PlayerNode* p, void* out, size_t size) {
    int num = 0, den = 0, duration = 0;
    // ResumeCells has just succeeded, so there is a current row by the time its duration is asked
    // for.
    if (!ResumeCells(p, &num, &den) ||
        LibraryViewGetItemInt(p->LibraryView, PlayerCurrentRow(p), FACT_DURATION, &duration) != 0)
        return ERR_INVALIDPARAM;
    // A pause whose position could not be read keeps 0/0: there is no time to show.
    if (den <= 0)
        return ERR_INVALIDPARAM;
    if (size < sizeof(WChar))
        return ERR_INVALIDDATA;
    // The position is a fraction of the duration: 1/4 of 600000 gives 150000. The product is
    // formed in 64 bits because duration times num can exceed an int.
    TimeToStr(static_cast<WChar*>(out), size / sizeof(WChar), Tick(int64_t(duration) * num / den),
              0, 0, 1);
    return 0;
}

int CurrentRowGet(PlayerNode* p, void* out, size_t size) {
    return ParamCopyOut(out, size, PlayerCurrentRow(p));
}

// A value that is given with an answer of -5 when the output cannot use it.
int FlagWithSupport(int value, bool supported, void* out, size_t size) {
    // The value is written before support is judged, so a caller that gets ERR_NOTSUPPORTED still
    // learns the setting.
    if (int result = ParamCopyOut(out, size, value))
        return result;
    return supported ? 0 : ERR_NOTSUPPORTED;
}

// Runs under the main lock that PlayerGet holds. Entry ids and stream choices are sorted out first
// because they are matched by pattern or table; the switch takes single ids, and the rest goes to
// the parent class.
int GetLocked(PlayerNode* p, int id, void* out, size_t size) {
    if (IsEntryId(id))
        return EntryGet(p, id, out, size);
    if (int* choice = StreamChoiceOf(p, id))
        return ParamCopyOut(out, size, *choice);
    // Plain stream ids have returned above, so a match after removing the flag means that the list
    // of choices is wanted.
    if (StreamChoiceOf(p, id & ~PARAM_CHOICES))
        return PlayerStreamChoices(p, id, out, size);
    // The read-back must come before the switch: PLAY_PANNING answers from the field, while volume
    // and mute have no case here and are answered by the parent class.
    if (id == PLAY_VOLUME || id == PLAY_MUTE || id == PLAY_PANNING)
        PlayerReadBackVolume(p);
    switch (id) {
    case PLAY_BUFSIZE: return ParamCopyOut(out, size, KbOfBlocks(p->BufBlocks));
    case PLAY_MDSIZE: return ParamCopyOut(out, size, KbOfBlocks(p->MdBlocks));
    case PLAY_MDSTART: return ParamCopyOut(out, size, KbOfBlocks(p->MdStartBlocks));
    case PLAY_AOUT: return ParamCopyOut(out, size, p->AOut);
    case PLAY_AOUTMAX: return ParamCopyOut(out, size, p->AOutMax);
    case PLAY_VOUT: return ParamCopyOut(out, size, p->VOut);
    case PLAY_VOUTMAX: return ParamCopyOut(out, size, p->VOutMax);
    case PLAY_DITHER:
        return FlagWithSupport(p->Dither, (p->VideoCaps & VOUT_CAPS_DITHER) != 0, out, size);
    case PLAY_VOUTACCEL:
        return FlagWithSupport(p->VOutAccel, PlayerHardwareIdct(NodeGetContext(&p->Base), p->VOut) != 0,
                               out, size);
    case PLAY_LISTIDX: return ParamCopyOut(out, size, PlayerOrderPosition(p));
    case PLAY_LISTPOS: return ListPosGet(p, out, size);
    case FMNG_URL: return UrlGet(p, out, size);
    case PLAY_DURATION: return DurationGet(p, out, size);
    // Both ids read the same position; they differ only when set.
    case PLAY_POSITION:
    case PLAY_POSITION_FAST: return PositionGet(p, out, size);
    case PLAY_PERCENT: return PercentGet(p, out, size);
    case PLAY_TIMER: return TimerGet(p, PLAY_TIMER_POSITION, out, size);
    case PLAY_TIMERANDTOTAL: return TimerGet(p, PLAY_TIMER_BOTH, out, size);
    case PLAY_TIMERTOTAL: return TimerGet(p, PLAY_TIMER_TOTAL, out, size);
    case PLAY_CHAPTER: return ParamCopyOut(out, size, PlayerChapter(p));
    case PLAY_CHAPTER | PARAM_CHOICES: return PlayerChapterChoices(p, out, size);
    case PLAY_TITLE: return TagGet(p, TAG_TITLE, true, out, size);
    case PLAY_ARTIST: return TagGet(p, TAG_ARTIST, true, out, size);
    case PLAY_ALBUM: return TagGet(p, TAG_ALBUM, true, out, size);
    case PLAY_GENRE: return TagGet(p, TAG_GENRE, false, out, size);
    case PLAY_YEAR: return TagGet(p, TAG_YEAR, false, out, size);
    case PLAY_AUTHOR: return TagGet(p, TAG_COMPOSER, false, out, size);
    case PLAY_COMMENT: return TagGet(p, TAG_COMMENT, false, out, size);
    case PLAY_FULLSCREEN_PLAY: return ParamCopyOut(out, size, p->Fullscreen);
    // There are two zooms, one for fullscreen and one for the skin, and the get answers with the
    // one in use. ZoomSet writes both.
    case PLAY_ZOOM: return ParamCopyOut(out, size, p->Fullscreen ? p->FullZoom : p->SkinZoom);
    case PLAY_ISVIEWPORT: return ParamCopyOut(out, size, int(p->VideoOutput && p->Primary));
    case PLAY_CANRESUME: return ParamCopyOut(out, size, CanResumeGet(p));
    case PLAY_RESUMETIME: return ResumeTimeGet(p, out, size);
    case PLAY_LIBRARY_ROWS: return LibraryRowsGet(p, out, size);
    case PLAY_CURRENT_ROW: return CurrentRowGet(p, out, size);
    case PLAY_LISTCHANGED_CB: return CallbackGet(p->ListChanged, out, size);
    case PLAY_HOST_CB: return CallbackGet(p->Host, out, size);
    case PLAY_DIRECTION: return ParamCopyOut(out, size, p->DirectionInEffect);
    // Without a reader this is 1 as well, although PlayerClose clears Syncing.
    case PLAY_NOTSYNCED: return ParamCopyOut(out, size, int(!p->Reader || p->Syncing));
    case PLAY_DRAGBITS: return ParamCopyOut(out, size, p->DragBits);
    case PLAY_PANNING: return ParamCopyOut(out, size, p->Panning);
    case PLAY_BENCH_SRCSIZE: return ParamCopyOut(out, size, p->BenchSourceSize);
    case PLAY_BENCH_OUTSIZE: return ParamCopyOut(out, size, p->BenchOutputSize);
    case PLAY_LIVE: return ParamCopyOut(out, size, p->Live);
    case PLAY_DROPLIST: return ParamCopyOut(out, size, p->DropList);
    case PLAY_OVERLAY: return ParamCopyOut(out, size, p->Overlay);
    case PLAY_MOVINGVIDEO: return ParamCopyOut(out, size, PlayerMovingVideo(p));
    default: return Super(&p->Base)->Get(&p->Base, id, out, size);
    }
}

// --- sets ---

int BufferSizeSet(PlayerNode* p, int* blocks, const void* value, size_t size) {
    int kb;
    if (int result = ParamCopyIn(&kb, value, size))
        return result;
    // The comparison is made in blocks: going from 100 to 110 KB stays at 3 blocks, so nothing is
    // recomputed.
    const int wanted = BlocksOfKb(kb);
    if (wanted == *blocks)
        return 0;
    *blocks = wanted;
    // A new size starts with a clean warning state, as a close does.
    p->BufferWarned = 0;
    PlayerUpdateBlockTarget(p);
    PlayerUpdateReaderGate(p);
    return 0;
}

int CallbackSet(PlayerCallback* callback, const void* value, size_t size) {
    // A null value removes the callback instead of failing as a missing value.
    if (!value) {
        *callback = PlayerCallback{};
        return 0;
    }
    return ParamCopyIn(callback, value, size);
}

int FourCCSet(PlayerNode* p, int id, const void* value, size_t size,
              int (*apply)(PlayerNode*, int, FourCC)) {
    FourCC classId;
    if (int result = ParamCopyIn(&classId, value, size))
        return result;
    // The id goes along so that one apply function can tell the audio setting from the video one.
    return apply(p, id, classId);
}

int StreamChoiceSet(PlayerNode* p, int* choice, const void* value, size_t size) {
    int stream;
    if (int result = ParamCopyIn(&stream, value, size))
        return result;
    // Choosing the same stream again must not trigger the work of PlayerStreamChoiceChanged.
    if (stream == *choice)
        return 0;
    *choice = stream;
    return PlayerStreamChoiceChanged(p);
}

int ZoomSet(PlayerNode* p, const void* value, size_t size) {
    Fraction zoom;
    if (int result = ParamCopyIn(&zoom, value, size))
        return result;
    // Compared before the assignment overwrites both. If either zoom differs, the video has to be
    // updated.
    const bool same = FractionEqual(&zoom, &p->FullZoom) && FractionEqual(&zoom, &p->SkinZoom);
    p->FullZoom = p->SkinZoom = zoom;
    return same ? 0 : PlayerUpdateVideo(p, p->VideoOutput, 0, 1);
}

int OpenSet(PlayerNode* p, const void* value, size_t size, int refresh) {
    // Whole, so that a path too long for an entry is refused as such.
    const std::u16string path(static_cast<const WChar*>(value), value ? TextLength(value, size) : 0);
    // The copy also ends in a terminator, which the caller's value may lack.
    return PlayerOpenPath(p, path.c_str(), refresh);
}

// An entry made from a library item shows the item's title and duration, as the entry it
// replaces showed its own.
void EntryFromItem(PlayerNode* p, PlaylistEntry* entry, int row) {
    WChar title[PLAY_TITLE_CHARS], artist[PLAY_TITLE_CHARS];
    LibraryViewGetItemText(p->LibraryView, row, TAG_TITLE, title, PLAY_TITLE_CHARS);
    LibraryViewGetItemText(p->LibraryView, row, TAG_ARTIST, artist, PLAY_TITLE_CHARS);
    // With both texts the title becomes "artist - title", otherwise whichever one there is.
    PlayerComposeTitle(entry->Title, PLAY_TITLE_CHARS, title, artist);
    int duration = 0;
    // A duration that is missing, zero or negative is stored as -1.
    entry->Duration = LibraryViewGetItemInt(p->LibraryView, row, FACT_DURATION, &duration) == 0 && duration > 0
                          ? duration
                          : -1;
}

// The playlist from library rows (at most 4096); the entry of the current row stays current.
void SetFromRows(PlayerNode* p, const Array* rows) {
    int count = int(ArrayCount<int>(rows));
    if (count > PLAY_MAX_ENTRIES_FROM_ROWS)
        count = PLAY_MAX_ENTRIES_FROM_ROWS;
    // Read before the resize and the loop, which replace the entries that the current row is found
    // from.
    const int currentRow = PlayerCurrentRow(p);
    if (PlayerResizeList(p, count) != 0)
        return;
    for (int i = 0; i < count; ++i) {
        const int row = ArrayBegin<int>(rows)[i];
        PlaylistEntry* entry = PlayerEntry(p, i);
        entry->Fresh = 1;
        LibraryViewGetItemPath(p->LibraryView, row, entry->Path, PLAY_PATH_CHARS);
        // Cleared first because the answer of the lookup on the next line is not checked.
        entry->Start = 0;
        LibraryViewGetItemInt(p->LibraryView, row, TAG_TRACK_START, &entry->Start);
        EntryFromItem(p, entry, row);
        // Path and start are both part of the lookup, so it comes after both are filled in.
        PlayerLookupRow(p, i, entry->Path, entry->Start);
        // The second test keeps "no current row" from matching a negative row in the list. If the
        // row occurs more than once, its last entry becomes current.
        if (row == currentRow && currentRow >= 0)
            p->Current = i;
    }
    PlayerNotify(p, PLAY_CANRESUME, 0);
    PlayerNotify(p, PLAY_RESUMETIME, 0);
}

int LibraryRowsSet(PlayerNode* p, const void* value, size_t size) {
    if (value && size != sizeof(Array))
        return ERR_INVALIDPARAM;
    if (value) {
        // The rows are only read here; the array still belongs to the caller, who frees it.
        SetFromRows(p, static_cast<const Array*>(value));
    } else {
        // A null value empties the playlist: the stored rows go along with the entries.
        ArrayFree(&p->LibraryRows);
        PlayerResizeList(p, 0);
    }
    PlayerListChanged(p);
    return ERR_INVALIDPARAM;
}

int AddEntriesSet(PlayerNode* p, const void* value, size_t size) {
    PlayerEntriesRecord record;
    if (ParamCopyIn(&record, value, size) != 0)
        return ERR_INVALIDPARAM;
    return PlayerAddEntries(p, &record);
}

int ReservedSet(PlayerNode* p, int id) {
    switch (id) {
    case NODE_SETTINGS_CHANGED: return PlayerSettingsChanged(p);
    case NODE_CRASHED: return PlayerCrashed(p);
    default: return ERR_INVALIDPARAM;
    }
}

// Each id is tried in a fixed order: entries, stream choices, the switch, the two command
// functions, then the parent class. PlayerSet has already taken the locks that LocksForSet names,
// which for some ids are none.
int SetLocked(PlayerNode* p, int id, const void* value, size_t size) {
    if (IsEntryId(id))
        return EntrySet(p, id, value, size);
    if (int* choice = StreamChoiceOf(p, id))
        return StreamChoiceSet(p, choice, value, size);
    switch (id) {
    case NODE_SETTINGS_CHANGED:
    case NODE_CRASHED:
    case NODE_RELEASE_MEMORY: return ReservedSet(p, id);
    case PLAY_BUFSIZE: return BufferSizeSet(p, &p->BufBlocks, value, size);
    case PLAY_MDSIZE: return BufferSizeSet(p, &p->MdBlocks, value, size);
    case PLAY_MDSTART: return BufferSizeSet(p, &p->MdStartBlocks, value, size);
    case PLAY_AOUT:
    case PLAY_VOUT: return FourCCSet(p, id, value, size, PlayerSetOutputClass);
    case PLAY_AOUTMAX:
    case PLAY_VOUTMAX: return FourCCSet(p, id, value, size, PlayerSetOutputMax);
    case PLAY_VOUTACCEL: {
        int on;
        if (int result = ParamCopyIn(&on, value, size))
            return result;
        return PlayerSetVideoAccel(p, on);
    }
    case PLAY_ZOOM: return ZoomSet(p, value, size);
    case PLAY_LISTCHANGED_CB: return CallbackSet(&p->ListChanged, value, size);
    case PLAY_HOST_CB: return CallbackSet(&p->Host, value, size);
    case PLAY_LIBRARY_ROWS: return LibraryRowsSet(p, value, size);
    case PLAY_ADDENTRIES: return AddEntriesSet(p, value, size);
    case PLAY_OPEN: return OpenSet(p, value, size, REFRESH_NONE);
    case PLAY_OPENPOD: return OpenSet(p, value, size, REFRESH_PODCAST);
    case PLAY_OPENMORE: return 0;
    case PLAY_FINDFILES: return PlayerFindFiles(p);
    case PLAY_INVALIDATE:
        PlayerNotify(p, PLAY_INVALIDATE, 0);
        return ERR_INVALIDPARAM;
    case PLAY_EQUALIZER: return PlayerPlaceEqualizer(p);
    case PLAY_DROPLIST: return ParamCopyIn(&p->DropList, value, size);
    case PLAY_PERCENT: {
        Fraction percent;
        if (int result = ParamCopyIn(&percent, value, size))
            return result;
        // A time of -1 goes with a seek by fraction; the position ids below pass a time and no
        // fraction.
        return PlayerSeekRequest(p, -1, &percent, 1);
    }
    case PLAY_POSITION:
    case PLAY_POSITION_FAST: {
        Tick time;
        if (int result = ParamCopyIn(&time, value, size))
            return result;
        // Negative times become 0, so that -1 cannot be mixed up with the value passed for a seek
        // by fraction. The last argument is 1 for PLAY_POSITION and 0 for PLAY_POSITION_FAST, the
        // one difference between the two.
        return PlayerSeekRequest(p, time < 0 ? 0 : time, nullptr, id == PLAY_POSITION);
    }
    case PLAY_RECONNECT: {
        ParamRef request;
        if (int result = ParamCopyIn(&request, value, size))
            return result;
        return PlayerReconnectRequest(p, &request);
    }
    default: break;
    }
    // Only ERR_UNHANDLED passes the id on. Any other answer, success or error, is final.
    if (int result = PlayerCommand(p, id, value, size); result != ERR_UNHANDLED)
        return result;
    if (int result = PlayerPresentationCommand(p, id, value, size); result != ERR_UNHANDLED)
        return result;
    return Super(&p->Base)->Set(&p->Base, id, value, size);
}

}  // namespace

int PlayerGet(Node* node, int id, void* out, size_t size) {
    PlayerNode* p = PlayerFromNode(node);
    // The lock is held until the value has been copied out, so the helpers read the player's
    // fields under it and take no main lock themselves.
    PlayerMainLockHolder hold(p);
    return GetLocked(p, id, out, size);
}

int PlayerSet(Node* node, int id, const void* value, size_t size) {
    PlayerNode* p = PlayerFromNode(node);
    // Declared before the call, so the locks are released only after SetLocked has finished and
    // its result is ready.
    SetLockHolder hold(p, LocksForSet(id));
    return SetLocked(p, id, value, size);
}
