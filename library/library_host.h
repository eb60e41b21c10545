// The library host's side of the database: opening "library.db" into the database node at
// first use, the version check, the default live lists, and writing the file back when the
// database node is deleted.
//
// The user's library is never lost to a bad read or a bad write: a file that exists but does
// not load whole, or that a newer major version wrote, switches the library off for this run
// (the context's database flag is cleared, one message says so) and is left exactly as it is;
// the file is written back only when it was opened here, through a temporary file that is
// renamed over it once whole on the disk. User-interface thread only.
#pragma once

#include "framework/node.h"
#include "library/db.h"

// The file the library lives in, in the user's data folder.
inline constexpr const WChar* LIBRARY_FILE_NAME = u"library.db";

// The version this program writes into the state row (DBVH.DBVL).
inline constexpr uint32_t LIBRARY_VERSION_MAJOR = 1;
inline constexpr uint32_t LIBRARY_VERSION_MINOR = 1;

// Reads "library.db" when it exists, applies the six schemas, checks the version and, when
// there was no file, makes the default live lists. 0 (also when already open); -5 with the
// library switched off; the load's error, or -5 for a newer major version, when the file is
// refused (the library is then off for this run); -2 when a table cannot be made.
int DatabaseOpen(Node* database);
// The database node's destructor: writes the file back when it was opened and the library
// is still on (compacted first). Failures leave the old file and are written to stderr.
void DatabaseDelete(Node* database);

// Creates the state row at the current version, or brings an older library up to it (1.0
// paths are normalised); a newer major version is refused with -5 and nothing is changed.
int LibraryCheckVersion(Node* database);
// Rewrites the column's text of every live row through PathNormalize.
void LibraryNormalizePaths(DbTable* table, FourCC column);
// The four live lists of a new library: never played, top 50, not rated, 100 last played.
void LibraryCreateDefaultLists(Node* database);
