// The line-based playlist formats on the playlist base (playlist.h), read and written in the
// system code page: PLS_ ("[playlist]" with numbered File, Title and Length keys) and M3U_
// (bare url lines, described by "#EXTINF:seconds,title" lines in the extended form).
#pragma once

#include "sources/playlists/playlist.h"

inline constexpr FourCC CLASS_PLS_ = FCC("PLS_");
inline constexpr FourCC CLASS_M3U_ = FCC("M3U_");

// Characters of one line read, and of a pending PLS file or title.
inline constexpr size_t PLAYLIST_LINE_CHARS = 1024;

// A PLS node: the entry being gathered (its number is the base's entry counter).
struct PlsNode {
    PlaylistNode Base;
    WChar File[PLAYLIST_LINE_CHARS];
    WChar Title[PLAYLIST_LINE_CHARS];
    int Length;   // seconds, -1 when none was given
};

extern const NodeMeta PlsClassTable[];   // PLS_
extern const NodeMeta M3uClassTable[];   // M3U_
