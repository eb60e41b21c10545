// CUES, cue sheets read as playlists whose entries are the audio tracks of one media file
// beside the sheet: every entry has that file's url and carries its start and stop as tags
// (TAG_TRACK_START, TAG_TRACK_STOP), from which the player and the media library play a part
// of the file. Sheet and track texts (performer, title, songwriter, genre, date) go to the tag
// callback. There is no writer.
#pragma once

#include "engine/tags.h"
#include "sources/playlists/playlist.h"

inline constexpr FourCC CLASS_CUES = FCC("CUES");

extern const NodeMeta CuePlaylistClassTable[];
