// A playlist format for the playlist base's tests and fuzzer ("TPLS"): one entry per line,
// "url|title|duration" with title and duration optional; "#list TEXT" names the playlist and
// "#end" ends a written file. Init refuses a stream that starts with "!". "TPLN" declares
// nothing of its own.
#pragma once

#include <vector>

#include "framework/node_params.h"
#include "runtime/errors.h"
#include "engine/tags.h"
#include "runtime/value_text.h"
#include "sources/playlists/playlist.h"

inline constexpr FourCC CLASS_TPLS = FCC("TPLS");
inline constexpr FourCC CLASS_TPLN = FCC("TPLN");

inline int LinePlaylistInit(PlaylistNode* playlist) {
    const uint8_t* first = TextReaderPeek(&playlist->Text, 1);
    return first && first[0] == '!' ? ERR_INVALIDDATA : 0;
}

// The text up to the next "|" (or the end) into dst; the cursor goes past the "|".
inline void LinePlaylistField(const WChar** cursor, WChar* dst, size_t capacity) {
    const WChar* end = *cursor;
    while (*end && *end != u'|')
        ++end;
    if (dst)
        StrCopyN(dst, capacity, *cursor, size_t(end - *cursor));
    *cursor = *end ? end + 1 : end;
}

inline int LinePlaylistRead(PlaylistNode* playlist, WChar* url, size_t urlCapacity, WChar* title,
                            size_t titleCapacity, Tick* duration) {
    std::vector<WChar> line(urlCapacity + titleCapacity + 32);
    for (;;) {
        if (!TextReaderReadLine(&playlist->Text, line.data(), line.size()))
            return ERR_ENDOFFILE;
        const WChar* cursor = line.data();
        if (StrCompareN(cursor, u"#list ", 6) == 0) {
            PlaylistReportTag(playlist, TAG_TITLE, PLAYLIST_WHOLE, cursor + 6);
            continue;
        }
        if (cursor[0] == u'#' || cursor[0] == 0)
            continue;
        ++playlist->Entry;
        LinePlaylistField(&cursor, url, urlCapacity);
        WChar text[64];
        LinePlaylistField(&cursor, text, 64);
        if (title)
            StrCopy(title, titleCapacity, text);
        if (text[0])
            PlaylistReportTag(playlist, TAG_TITLE, playlist->Entry, text);
        if (duration)
            *duration = *cursor ? Tick(StrToInt(cursor, 0)) : -1;
        return 0;
    }
}

inline int LinePlaylistWrite(PlaylistNode* playlist, const WChar* url, const WChar* title,
                             Tick duration) {
    if (!url) {
        PlaylistWrite(playlist, u"#end\n");
        return 0;
    }
    ++playlist->Entry;
    PlaylistWrite(playlist, url);
    PlaylistWrite(playlist, u"|");
    PlaylistWrite(playlist, title ? title : u"");
    PlaylistWritef(playlist, u"|%d\n", duration);
    return 0;
}

inline const NodeMeta LinePlaylistTable[] = {
    NM_CLASS(CLASS_TPLS),
    NM_DEFAULT_FN(PlaylistNode, ReadEntry, LinePlaylistRead),
    NM_DEFAULT_FN(PlaylistNode, WriteEntry, LinePlaylistWrite),
    NM_DEFAULT_FN(PlaylistNode, Init, LinePlaylistInit),
    NM_PARAM(PLAYLIST_ENTRY_SOURCE, TYPE_INT),
    NM_GET(PLAYLIST_ENTRY_SOURCE, PlaylistFlagTrue),
    NM_END_NEXT(CLASS_FMTL),
    NM_CLASS(CLASS_TPLN),
    NM_END(CLASS_FMTL),
};
