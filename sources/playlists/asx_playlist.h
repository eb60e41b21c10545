// RASX: Windows media metafiles (ASX, WMX, WVX, WAX) on the playlist base (playlist.h), and the
// "[Reference]" files that stand in for them. Reading walks the elements ENTRY, REF, TITLE,
// AUTHOR, COPYRIGHT and DURATION in the system code page unless the document names its
// encoding; writing makes a version 3.0 document in UTF-8.
#pragma once

#include "sources/playlists/playlist.h"

inline constexpr FourCC CLASS_RASX = FCC("RASX");

extern const NodeMeta AsxClassTable[];   // RASX
