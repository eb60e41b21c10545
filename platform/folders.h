// Where things are: the documents and Windows folders, the per-user data path of the
// program's files, files by pattern, the storage cards; and the current date.
//
// Folder texts are POSIX paths, or paths in the backslash form (runtime/url.h) as earlier
// versions stored them and the device names its own folders. Paths built here join their
// parts with the separator the folder already uses ("\" when it has none), so that host paths
// stay plain POSIX paths.
#pragma once

#include <cstddef>

#include "runtime/date.h"
#include "runtime/str.h"

// The documents folder of the main volume as the shell reports it; an empty text when the
// shell cannot tell (or the folder does not fit). Its length.
size_t FolderGetDocuments(WChar* out, size_t capacity);
// The system folder (the shell's Windows folder, else "\Windows") joined with name; an empty
// text when it does not fit.
void FolderMakeWindowsPath(WChar* out, size_t capacity, const WChar* name);
// The per-user path of one of the program's files: the shell's application-data folder plus
// a folder named after the product (both created when missing), else the program's folder,
// joined with name. 0; ERR_NOTSUPPORTED when PLAT "ProjName" is empty, ERR_BUFFERFULL when the
// path does not fit (out is then left untouched).
int FolderMakeUserPath(WChar* out, size_t capacity, const WChar* name);

// Calls callback with the full path of every entry of folder (which ends with a separator)
// whose name matches pattern ("*" any run, "?" any one character, case ignored as on the
// device's file systems); nothing when none matches.
using FolderEnumFn = void (*)(const WChar* path, void* user);
void FolderEnumFiles(const WChar* folder, const WChar* pattern, FolderEnumFn callback,
                     void* user);

// 1 with the path of the index-th storage location in out, else 0. Without cardsOnly, index
// 0 is the main volume's documents folder and index n the card n - 1.
int StorageCardGetPath(int index, WChar* out, size_t capacity, int cardsOnly);

// A playlist's entry resolved against the playlist's folder (UrlResolve). An entry written
// with "\" between its names (by an earlier version, or on a system whose separator that is)
// that names nothing as it stands, where the same names with "/" between them are there, is
// taken with "/"; a name that really holds a "\" is kept whenever it is there.
void FolderResolveEntry(WChar* out, size_t capacity, const WChar* ref, const WChar* folder);

// The current date (UTC); 0 when the clock cannot be read.
DateTime DateNow();
