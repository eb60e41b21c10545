// CUES, the audio tracks of the file beside a cue sheet.
#include "sources/playlists/cue_reader.h"

#include <cstdint>

#include "engine/format_manager.h"
#include "engine/meta_facts.h"
#include "engine/meta_reader.h"
#include "engine/tags.h"
#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "platform/file_stream.h"
#include "platform/folders.h"
#include "platform/stream.h"
#include "runtime/array.h"
#include "runtime/errors.h"
#include "runtime/url.h"
#include "runtime/value_text.h"

namespace {

constexpr size_t CUE_LINE_CHARS = 1024;
constexpr size_t CUE_PATH_CHARS = 4096;
constexpr size_t CUE_FIELD_CHARS = 260;
constexpr size_t CUE_NUMBER_CHARS = 20;
constexpr size_t CUE_YEAR_DIGITS = 4;
// Bounds on what a sheet may make us keep.
constexpr size_t CUE_MAX_TRACKS = 10000;
constexpr size_t CUE_MAX_TEXT_CHARS = 1 << 20;
// Starts are kept in 1/1024 s and leave as ticks (x 16): the largest that converts.
constexpr int64_t CUE_TICKS_PER_UNIT = TICKS_PER_SECOND / 1024;
constexpr int64_t CUE_MAX_START = INT32_MAX / CUE_TICKS_PER_UNIT;
constexpr int CUE_FRAMES_PER_SECOND = 75;
// Steps the metadata reader gets to find the media file's duration.
constexpr int CUE_MAX_META_STEPS = 100000;
constexpr size_t CUE_NO_TEXT = SIZE_MAX;
constexpr FourCC CUE_TAG_SHEET_DATE = FCC("DTAD");

enum CueState : int {
    CUE_UNREAD = 0,
    CUE_READY,
    CUE_ENDED,
};

struct CueTrack {
    int Number;
    int Start;           // 1/1024 s, -1 none
    size_t Performer;    // offsets into the text pool, CUE_NO_TEXT none
    size_t Title;
    size_t Songwriter;
};

struct CuePlaylist {
    PlaylistNode Base;
    int State;
    Tick Total;          // the media file's duration, 0 unknown
    Array Tracks;        // CueTrack, sorted by number once the sheet was read
    Array Texts;         // WChar: the tracks' texts, each ended by 0
    WChar MediaPath[CUE_PATH_CHARS];
    WChar AlbumTitle[CUE_FIELD_CHARS];
    WChar Genre[CUE_FIELD_CHARS];
    WChar Year[CUE_YEAR_DIGITS + 1];
    WChar MediaDate[CUE_NUMBER_CHARS];
};

CuePlaylist* AsCue(PlaylistNode* playlist) { return reinterpret_cast<CuePlaylist*>(playlist); }

int CueInit(PlaylistNode* playlist) {
    CuePlaylist* cue = AsCue(playlist);
    cue->State = CUE_UNREAD;
    cue->Total = 0;
    ArrayFree(&cue->Tracks);
    ArrayFree(&cue->Texts);
    cue->MediaPath[0] = 0;
    cue->AlbumTitle[0] = 0;
    cue->Genre[0] = 0;
    cue->Year[0] = 0;
    cue->MediaDate[0] = 0;
    return 0;
}

void CueDelete(Node* node) {
    CuePlaylist* cue = AsCue(AsPlaylist(node));
    ArrayFree(&cue->Tracks);
    ArrayFree(&cue->Texts);
}

int CueTrackCompare(void*, const void* a, const void* b) {
    const int x = static_cast<const CueTrack*>(a)->Number;
    const int y = static_cast<const CueTrack*>(b)->Number;
    return (x > y) - (x < y);
}

// A quoted value (the opening quote already passed) up to the closing quote or the line end;
// the text after the closing quote.
const WChar* CueQuoted(const WChar* cursor, WChar* dst, size_t capacity) {
    const WChar* end = cursor;
    while (*end && *end != u'"')
        ++end;
    StrCopyN(dst, capacity, cursor, size_t(end - cursor));
    return *end ? end + 1 : end;
}

// The FILE line's type: absent, or one the readers of this system take as a whole file.
bool CueFileTypeSupported(const WChar* cursor) {
    ScanSkipBlanks(&cursor);
    return !*cursor || ScanKeyword(&cursor, u"AIFF") || ScanKeyword(&cursor, u"WAVE") ||
           ScanKeyword(&cursor, u"MP3");
}

// The header up to the FILE line; 1 with a FILE line of a supported type, its name in name.
int CueReadHeader(CuePlaylist* cue, WChar* performer, WChar* name) {
    WChar line[CUE_LINE_CHARS];
    while (TextReaderReadLine(&cue->Base.Text, line, CUE_LINE_CHARS)) {
        const WChar* c = line;
        if (ScanKeyword(&c, u"PERFORMER \""))
            CueQuoted(c, performer, CUE_FIELD_CHARS);
        else if (ScanKeyword(&c, u"TITLE \""))
            CueQuoted(c, cue->AlbumTitle, CUE_FIELD_CHARS);
        else if (ScanKeyword(&c, u"REM DATE "))
            StrCopyN(cue->Year, CUE_YEAR_DIGITS + 1, c, CUE_YEAR_DIGITS);
        else if (ScanKeyword(&c, u"REM GENRE "))
            StrCopy(cue->Genre, CUE_FIELD_CHARS, c);
        else if (ScanKeyword(&c, u"FILE \""))
            return CueFileTypeSupported(CueQuoted(c, name, CUE_PATH_CHARS)) ? 1 : 0;
    }
    return 0;
}

// The sheet's folder joined with the FILE name as written (a name written with "\\" between
// its folders, where those are, as FolderResolveEntry takes it); 0 when it does not fit or
// names no file.
int CueFindMedia(CuePlaylist* cue, const WChar* name) {
    WChar sheet[CUE_PATH_CHARS] = {};
    if (Node* stream = cue->Base.Text.Stream)
        NodeGet(stream, STREAM_URL, sheet, sizeof(sheet));
    WChar folder[CUE_PATH_CHARS];
    PathSplit(sheet, folder, CUE_PATH_CHARS, nullptr, 0, nullptr, 0);
    StrCopy(cue->MediaPath, CUE_PATH_CHARS, folder);
    PathAddSeparator(cue->MediaPath, CUE_PATH_CHARS);
    if (StrLen(cue->MediaPath) + StrLen(name) >= CUE_PATH_CHARS - 1)
        return 0;
    StrConcat(cue->MediaPath, CUE_PATH_CHARS, name);
    if (FileExists(cue->MediaPath))
        return 1;
    WChar other[CUE_PATH_CHARS];
    FolderResolveEntry(other, CUE_PATH_CHARS, name, folder);
    if (!FileExists(other))
        return 0;
    StrCopy(cue->MediaPath, CUE_PATH_CHARS, other);
    return 1;
}

// The media file's duration in ticks as the metadata reader finds it; 0 unknown.
Tick CueMediaDuration(const WChar* path) {
    Node* reader = NodeCreate(CLASS_MTRD);
    if (!reader)
        return 0;
    int result = NodeSet(reader, FMNG_URL, path, (StrLen(path) + 1) * sizeof(WChar));
    for (int step = 0; result == 0 && step < CUE_MAX_META_STEPS; ++step)
        result = FormatManagerProcess(reader);
    Tick total = 0;
    WChar text[CUE_NUMBER_CHARS];
    if ((result == ERR_SYNCHRONIZED || result == ERR_ENDOFFILE) &&
        FormatManagerGetTag(reader, FACT_DURATION, -1, text, CUE_NUMBER_CHARS))
        total = StrToInt(text, 0);
    NodeDelete(reader);
    return total > 0 ? total : 0;
}

void CueReportNumber(PlaylistNode* playlist, FourCC tag, int entry, int value) {
    WChar text[CUE_NUMBER_CHARS];
    IntToStr(text, CUE_NUMBER_CHARS, value, 0);
    PlaylistReportTag(playlist, tag, entry, text);
}

// A track text kept in the pool; CUE_NO_TEXT once the pool is full.
size_t CueKeepText(CuePlaylist* cue, const WChar* cursor) {
    WChar value[CUE_LINE_CHARS];
    CueQuoted(cursor, value, CUE_LINE_CHARS);
    const size_t used = ArrayCount<WChar>(&cue->Texts);
    const size_t length = StrLen(value) + 1;
    if (used + length > CUE_MAX_TEXT_CHARS ||
        !ArrayAppend(&cue->Texts, value, length * sizeof(WChar), 0))
        return CUE_NO_TEXT;
    return used;
}

// "INDEX n mm:ss:ff" as 1/1024 s; -1 for a time out of range.
int CueIndexTime(int minutes, int seconds, int frames) {
    if (minutes < 0 || seconds < 0 || frames < 0 || minutes > CUE_MAX_START)
        return -1;
    const int64_t start = (int64_t(minutes) * 60 + seconds) * 1024 +
                          int64_t(frames) * 1024 / CUE_FRAMES_PER_SECOND;
    return start <= CUE_MAX_START ? int(start) : -1;
}

// One line inside a track's lines.
void CueTrackLine(CuePlaylist* cue, size_t at, const WChar* c) {
    int index = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    if (ScanPattern(&c, u"INDEX % %:%:%", &index, &minutes, &seconds, &frames)) {
        CueTrack* track = ArrayBegin<CueTrack>(&cue->Tracks) + at;
        if (track->Start < 0)
            track->Start = CueIndexTime(minutes, seconds, frames);
        return;
    }
    size_t CueTrack::*field = nullptr;
    if (ScanKeyword(&c, u"PERFORMER \""))
        field = &CueTrack::Performer;
    else if (ScanKeyword(&c, u"TITLE \""))
        field = &CueTrack::Title;
    else if (ScanKeyword(&c, u"SONGWRITER \""))
        field = &CueTrack::Songwriter;
    if (field) {
        const size_t text = CueKeepText(cue, c);
        ArrayBegin<CueTrack>(&cue->Tracks)[at].*field = text;
    }
}

// The track lines after FILE: AUDIO tracks only, sorted by number, one per number.
void CueReadTracks(CuePlaylist* cue) {
    WChar line[CUE_LINE_CHARS];
    size_t current = SIZE_MAX;   // the audio track the lines belong to, SIZE_MAX none
    while (TextReaderReadLine(&cue->Base.Text, line, CUE_LINE_CHARS)) {
        const WChar* c = line;
        int number = 0;
        if (ScanPattern(&c, u"TRACK % ", &number)) {
            current = SIZE_MAX;
            const CueTrack track{number, -1, CUE_NO_TEXT, CUE_NO_TEXT, CUE_NO_TEXT};
            const size_t count = ArrayCount<CueTrack>(&cue->Tracks);
            if (ScanKeyword(&c, u"AUDIO") && count < CUE_MAX_TRACKS &&
                ArrayAppend(&cue->Tracks, &track, sizeof(track), 0))
                current = count;
        } else if (current != SIZE_MAX) {
            CueTrackLine(cue, current, c);
        }
    }
    ArraySort(&cue->Tracks, -1, sizeof(CueTrack), CueTrackCompare, nullptr, 1);
}

// The first call's work: the header, the media file and its facts, the tracks. 0 when the
// sheet names no media file that can be played.
int CueReadSheet(CuePlaylist* cue) {
    PlaylistNode* playlist = &cue->Base;
    WChar performer[CUE_FIELD_CHARS] = {};
    WChar name[CUE_PATH_CHARS] = {};
    if (!CueReadHeader(cue, performer, name) || !CueFindMedia(cue, name))
        return 0;
    cue->Total = CueMediaDuration(cue->MediaPath);
    if (playlist->Meta.Fn) {
        if (cue->AlbumTitle[0])
            PlaylistReportTag(playlist, TAG_TITLE, PLAYLIST_WHOLE, cue->AlbumTitle);
        if (performer[0])
            PlaylistReportTag(playlist, TAG_ARTIST, PLAYLIST_WHOLE, performer);
        WChar sheet[CUE_PATH_CHARS] = {};
        if (playlist->Text.Stream)
            NodeGet(playlist->Text.Stream, STREAM_URL, sheet, sizeof(sheet));
        if (const DateTime written = FileGetTime(sheet))
            CueReportNumber(playlist, CUE_TAG_SHEET_DATE, PLAYLIST_WHOLE, written);
    }
    if (const DateTime written = FileGetTime(cue->MediaPath))
        IntToStr(cue->MediaDate, CUE_NUMBER_CHARS, written, 0);
    CueReadTracks(cue);
    return 1;
}

const WChar* CueText(const CuePlaylist* cue, size_t at) {
    return at == CUE_NO_TEXT ? nullptr : ArrayBegin<WChar>(&cue->Texts) + at;
}

void CueReportText(PlaylistNode* playlist, FourCC tag, int entry, const WChar* text) {
    if (text && text[0])
        PlaylistReportTag(playlist, tag, entry, text);
}

// The track's tags; its duration in ticks (-1 unknown).
Tick CueReportTrack(CuePlaylist* cue, size_t at) {
    PlaylistNode* playlist = &cue->Base;
    const int entry = playlist->Entry;
    const CueTrack* tracks = ArrayBegin<CueTrack>(&cue->Tracks);
    const CueTrack& track = tracks[at];
    WChar number[CUE_NUMBER_CHARS];
    IntToStr(number, CUE_NUMBER_CHARS, track.Number, 0);
    PlaylistReportTag(playlist, TAG_TRACK, entry, number);
    CueReportText(playlist, TAG_ARTIST, entry, CueText(cue, track.Performer));
    CueReportText(playlist, TAG_COMPOSER, entry, CueText(cue, track.Songwriter));
    CueReportText(playlist, TAG_ALBUM, entry, cue->AlbumTitle);
    CueReportText(playlist, TAG_YEAR, entry, cue->Year);
    CueReportText(playlist, TAG_GENRE, entry, cue->Genre);
    CueReportText(playlist, TAG_DATE, entry, cue->MediaDate);
    if (track.Start < 0)
        return -1;
    CueReportNumber(playlist, TAG_TRACK_START, entry, track.Start);
    const size_t next = at + 1;
    if (next < ArrayCount<CueTrack>(&cue->Tracks) && tracks[next].Start >= 0) {
        CueReportNumber(playlist, TAG_TRACK_STOP, entry, tracks[next].Start);
        return Tick((int64_t(tracks[next].Start) - track.Start) * CUE_TICKS_PER_UNIT);
    }
    return cue->Total ? Tick(cue->Total - int64_t(track.Start) * CUE_TICKS_PER_UNIT) : -1;
}

int CueReadEntry(PlaylistNode* playlist, WChar* url, size_t urlCapacity, WChar* title,
                 size_t titleCapacity, Tick* duration) {
    CuePlaylist* cue = AsCue(playlist);
    if (urlCapacity)
        url[0] = 0;
    if (cue->State == CUE_UNREAD)
        cue->State = CueReadSheet(cue) ? CUE_READY : CUE_ENDED;
    if (cue->State != CUE_READY)
        return ERR_ENDOFFILE;
    const size_t count = ArrayCount<CueTrack>(&cue->Tracks);
    const size_t at = size_t(playlist->Entry + 1);
    if (at >= count) {
        if (count)
            CueReportNumber(playlist, TAG_TRACK_TOTAL, PLAYLIST_WHOLE, int(count));
        cue->State = CUE_ENDED;
        return ERR_ENDOFFILE;
    }
    ++playlist->Entry;
    if (urlCapacity)
        StrCopy(url, urlCapacity, cue->MediaPath);
    if (title) {
        const WChar* text = CueText(cue, ArrayBegin<CueTrack>(&cue->Tracks)[at].Title);
        StrCopy(title, titleCapacity, text ? text : u"");
    }
    const Tick length = playlist->Meta.Fn ? CueReportTrack(cue, at) : -1;
    if (duration)
        *duration = length;
    return 0;
}

}  // namespace

const NodeMeta CuePlaylistClassTable[] = {
    NM_CLASS(CLASS_CUES),
    NM_SIZE(sizeof(CuePlaylist)),
    NM_DELETE(CueDelete),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"cue:P"),
    NM_DEFAULT_FN(PlaylistNode, ReadEntry, CueReadEntry),
    NM_DEFAULT_FN(PlaylistNode, Init, CueInit),
    NM_PARAM(PLAYLIST_ENTRY_SOURCE, TYPE_INT),
    NM_GET(PLAYLIST_ENTRY_SOURCE, PlaylistFlagTrue),
    NM_PARAM(PLAYLIST_NO_STORED_LIST, TYPE_INT),
    NM_GET(PLAYLIST_NO_STORED_LIST, PlaylistFlagTrue),
    NM_END(CLASS_FMTL),
};
