// RSS_, podcast feeds read as playlists: every item with an enclosure is an entry whose url is
// the enclosure's; the channel title, the refresh interval and the item facts (author, date,
// category) go to the tag callback so that the media library can keep the feed as a list it
// refreshes. There is no writer.
#pragma once

#include "sources/playlists/playlist.h"

inline constexpr FourCC CLASS_RSS_ = FCC("RSS_");

extern const NodeMeta RssPlaylistClassTable[];
