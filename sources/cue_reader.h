// CUES, cue sheets read as playlists whose entries are the audio tracks of one media file
// beside the sheet: every entry has that file's url and carries its start and stop as tags,
// from which the player and the media library play a part of the file. Sheet and track texts
// (performer, title, songwriter, genre, date) go to the tag callback. There is no writer.
#pragma once

#include "sources/playlist.h"

inline constexpr FourCC CLASS_CUES = FCC("CUES");

// Entry tags: where the track starts and where the next one starts, in 1/1024 s.
inline constexpr FourCC TAG_TRACK_START = FCC("STRT");
inline constexpr FourCC TAG_TRACK_STOP = FCC("STPT");

extern const NodeMeta CuePlaylistClassTable[];
