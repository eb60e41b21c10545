// PLS_ and M3U_: playlists of one fact per line.
#include "sources/playlists/line_playlists.h"

#include "framework/class_registry.h"
#include "framework/node_params.h"
#include "runtime/errors.h"

namespace {

// The value a PLS key line sets.
enum PlsKey { PLS_KEY_FILE, PLS_KEY_TITLE, PLS_KEY_LENGTH };

// The cast holds only for nodes built from PlsClassTable, whose NM_SIZE reserves a whole PlsNode,
// and it needs the PlaylistNode to sit at the start of that struct.
PlsNode* AsPls(PlaylistNode* playlist) { return reinterpret_cast<PlsNode*>(playlist); }

// Which key the line holds, its number, and the cursor left on its value; -1 for other lines.
int PlsMatchKey(const WChar** cursor, int* number) {
    if (ScanPattern(cursor, u"FILE% =", number))
        return PLS_KEY_FILE;
    if (ScanPattern(cursor, u"TITLE% =", number))
        return PLS_KEY_TITLE;
    if (ScanPattern(cursor, u"LENGTH% = ", number))
        return PLS_KEY_LENGTH;
    return -1;
}

// An empty File means no entry is waiting, and a Length of -1 means no duration is known; the
// reader tests for both values.
void PlsClearPending(PlsNode* pls) {
    pls->File[0] = 0;
    pls->Title[0] = 0;
    pls->Length = -1;
}

// Hands out the gathered entry and starts gathering anew.
void PlsFinishEntry(PlsNode* pls, WChar* url, size_t urlCapacity, WChar* title,
                    size_t titleCapacity, Tick* duration) {
    StrCopy(url, urlCapacity, pls->File);
    if (title)
        StrCopy(title, titleCapacity, pls->Title);
    // Zero is a real length and goes out as 0 ticks; a negative one, as streams often carry,
    // becomes -1 for unknown.
    if (duration)
        *duration = pls->Length >= 0 ? PlaylistSecondsToTicks(pls->Length) : -1;
    // Clearing comes after the copies and before the caller stores its new line, so a title or
    // length can't leak into the next entry.
    PlsClearPending(pls);
}

int PlsInit(PlaylistNode* playlist) {
    PlsClearPending(AsPls(playlist));
    return 0;
}

// The keys of one number gather into one entry, which is handed out when a line with another
// number comes: entries go out in file order, whatever their numbers.
int PlsReadEntry(PlaylistNode* playlist, WChar* url, size_t urlCapacity, WChar* title,
                 size_t titleCapacity, Tick* duration) {
    PlsNode* pls = AsPls(playlist);
    WChar line[PLAYLIST_LINE_CHARS];
    while (TextReaderReadLine(&playlist->Text, line, PLAYLIST_LINE_CHARS)) {
        const WChar* value = line;
        int number = 0;
        const int key = PlsMatchKey(&value, &number);
        if (key < 0)
            continue;
        // Entry holds the number of the last key line, negative before the first. With File1=a,
        // Title1=A, File2=b, the third line finds 2 against 1 and a File waiting, so "a" goes out
        // with title "A".
        const bool finished = number != playlist->Entry && playlist->Entry >= 0 && pls->File[0];
        if (finished)
            PlsFinishEntry(pls, url, urlCapacity, title, titleCapacity, duration);
        playlist->Entry = number;
        // The line that ended the old entry already belongs to the next one and can't be read
        // again, so its value is stored before returning. A length that doesn't parse counts as
        // unknown.
        if (key == PLS_KEY_FILE)
            StrCopy(pls->File, PLAYLIST_LINE_CHARS, value);
        else if (key == PLS_KEY_TITLE)
            StrCopy(pls->Title, PLAYLIST_LINE_CHARS, value);
        else if (!ScanInt(&value, &pls->Length))
            pls->Length = -1;
        if (finished)
            return 0;
    }
    // No further number comes to push out the last entry, so the end of the text does it. That
    // empties File, and the following call ends here.
    if (!pls->File[0])
        return ERR_ENDOFFILE;
    PlsFinishEntry(pls, url, urlCapacity, title, titleCapacity, duration);
    return 0;
}

int PlsWriteEntry(PlaylistNode* playlist, const WChar* url, const WChar* title, Tick duration) {
    // The heading is written before the null url test, so a list closed without entries still gets
    // its heading and a count of 0.
    if (playlist->Entry < 0) {
        playlist->Entry = 0;
        PlaylistWrite(playlist, u"[playlist]\n");
    }
    if (!url) {
        PlaylistWritef(playlist, u"NumberOfEntries=%d\nVersion=2\n", playlist->Entry);
        return 0;
    }
    // Numbers start at 1, and Entry is left at the count that the closing call writes as
    // NumberOfEntries.
    const int number = ++playlist->Entry;
    PlaylistWritef(playlist, u"File%d=", number);
    PlaylistWrite(playlist, url);
    PlaylistWrite(playlist, u"\n");
    if (title && title[0]) {
        PlaylistWritef(playlist, u"Title%d=", number);
        PlaylistWriteTitle(playlist, title);
        PlaylistWrite(playlist, u"\n");
    }
    // The division drops part seconds: 3.9 s is written as 3.
    if (duration >= 0)
        PlaylistWritef(playlist, u"Length%d=%d\n", number, duration / TICKS_PER_SECOND);
    return 0;
}

// A line of blanks counts as empty: it names no file.
bool M3uBlankLine(const WChar* line) {
    while (CharIsSpace(*line))
        ++line;
    return *line == 0;
}

int M3uReadEntry(PlaylistNode* playlist, WChar* url, size_t urlCapacity, WChar* title,
                 size_t titleCapacity, Tick* duration) {
    // Both are reset on each call, so a url line without its own #EXTINF doesn't show the previous
    // entry's facts.
    if (title && titleCapacity)
        title[0] = 0;
    if (duration)
        *duration = -1;
    WChar line[PLAYLIST_LINE_CHARS];
    while (TextReaderReadLine(&playlist->Text, line, PLAYLIST_LINE_CHARS)) {
        if (line[0] == u'#') {
            // "#EXTINF:seconds,title" describes the url line that follows it.
            const WChar* rest = line;
            int seconds = 0;
            // Other # lines, the #EXTM3U heading among them, are passed over. "#EXTINF:215,Song"
            // gives 215 seconds and leaves rest at "Song"; both wait in the outputs until a url
            // line returns them.
            if (!ScanPattern(&rest, u"#EXTINF: % , ", &seconds))
                continue;
            if (title)
                StrCopy(title, titleCapacity, rest);
            if (duration && seconds >= 0)
                *duration = PlaylistSecondsToTicks(seconds);
            continue;
        }
        if (M3uBlankLine(line))
            continue;
        StrCopy(url, urlCapacity, line);
        return 0;
    }
    return ERR_ENDOFFILE;
}

// A null url closes the list, and this format has no closing lines; an empty list writes nothing
// at all, not even the heading.
int M3uWriteEntry(PlaylistNode* playlist, const WChar* url, const WChar* title, Tick duration) {
    if (!url)
        return 0;
    if (playlist->Entry < 0) {
        playlist->Entry = 0;
        PlaylistWrite(playlist, u"#EXTM3U\n");
    }
    ++playlist->Entry;
    // Either fact alone is enough for the line. An unknown duration is written as -1, which
    // M3uReadEntry takes as unknown again.
    if (duration >= 0 || (title && title[0])) {
        PlaylistWritef(playlist, u"#EXTINF:%d,", duration >= 0 ? duration / TICKS_PER_SECOND : -1);
        PlaylistWriteTitle(playlist, title);
        PlaylistWrite(playlist, u"\n");
    }
    PlaylistWrite(playlist, url);
    PlaylistWrite(playlist, u"\n");
    return 0;
}

}  // namespace

const NodeMeta PlsClassTable[] = {
    NM_CLASS(CLASS_PLS_),
    NM_SIZE(sizeof(PlsNode)),
    NM_PRIORITY(1001),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"pls:P"),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"audio/x-scpls,audio/scpls"),
    NM_STRING(CLASS_STRING_PROBE, u"and(text,scan(64,stri('[playlist]'),0,fwd))"),
    NM_DEFAULT_FN(PlaylistNode, ReadEntry, PlsReadEntry),
    NM_DEFAULT_FN(PlaylistNode, WriteEntry, PlsWriteEntry),
    NM_DEFAULT_FN(PlaylistNode, Init, PlsInit),
    // Bytes fed before any Stream is set are read without the init.
    NM_DEFAULT(TYPE_INT, PlsNode, Length, -1),
    NM_END(CLASS_FMTL),
};

// M3U gathers nothing between calls, so unlike PLS it needs no node size or init of its own.
const NodeMeta M3uClassTable[] = {
    NM_CLASS(CLASS_M3U_),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"m3u:P"),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"audio/x-mpegurl,audio/mpegurl"),
    NM_STRING(CLASS_STRING_PROBE, u"and(text,gt(512,length),or(eq(lines,1),eq(lines,0)))"),
    NM_DEFAULT_FN(PlaylistNode, ReadEntry, M3uReadEntry),
    NM_DEFAULT_FN(PlaylistNode, WriteEntry, M3uWriteEntry),
    NM_END(CLASS_FMTL),
};
