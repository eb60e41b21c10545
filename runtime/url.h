// URLs and paths: a scheme, "://" and the rest, or a plain path (scheme "file"). A URL's
// separators are "/" and "\"; a plain path is a POSIX path, "/" its only separator and "\" a
// character of its names, unless it is in the backslash form (host::IsBackslashPath: "\"
// first and no "/"), as earlier versions stored paths, whose separator is "\". Writers take
// the buffer and its capacity in characters; a null buffer means that part is not wanted.
#pragma once

#include <cstddef>

#include "runtime/str.h"

// Copies the scheme ("file" for a plain path) and sets *network to 1 for a network URL;
// returns the rest after "://" (the path itself when there is no scheme).
const WChar* UrlSplitScheme(const WChar* url, WChar* scheme, size_t capacity, int* network);
// Cuts the authority at its first "@": a gets the URL up to it, b the scheme, "://" and
// the text between the "@" and the host end.
void UrlSplitAtSign(const WChar* url, WChar* a, size_t capacityA, WChar* b,
                    size_t capacityB);
void UrlSplit(const WChar* url, WChar* scheme, size_t schemeCapacity, WChar* host,
              size_t hostCapacity, int* port, WChar* path, size_t pathCapacity);
// The extension comes without its dot ("." when the dot ends the name); when name and
// extension are one buffer it receives the whole last component.
void PathSplit(const WChar* url, WChar* dir, size_t dirCapacity, WChar* name,
               size_t nameCapacity, WChar* ext, size_t extCapacity);
int PathSplitParent(WChar* path, WChar* name, size_t capacity);
int PathSetExtension(WChar* path, size_t capacity, const WChar* ext);
// 1 when "\" separates names in the path as "/" does: a URL, or a plain path in the backslash
// form; 0 for a POSIX path.
int PathBackslashSeparates(const WChar* path);
// Appends the path's separator ("/", or "\" to a path in the backslash form) unless it ends
// with it; an empty path becomes "/".
void PathAddSeparator(WChar* path, size_t capacity);
void PathRemoveSeparator(WChar* path);
// A local path in the backslash form (but no share's "\\server\...") becomes its POSIX
// path, every "\" a "/"; 1 when it changed.
int PathFromBackslashForm(WChar* path);
// A URL's "\" become "/"; a plain path leaves the backslash form (PathFromBackslashForm) and
// gets a leading "/" when it has none (cut at the end to fit); a share's path stays as it is.
void PathNormalize(WChar* url, size_t capacity);
// The path relative to the base folder when it lies inside it (a plain POSIX path compared
// byte for byte, others without case), else the path itself.
void PathMakeRelative(WChar* out, size_t capacity, const WChar* path, const WChar* base);
// No "." or ".." segment is collapsed.
void UrlResolve(WChar* out, size_t capacity, const WChar* ref, const WChar* base);
// The kind letter of the first entry of "ext:K;ext:K" that the URL's extension begins
// with (ignoring case and any query); 0 when none does.
WChar UrlMatchExtension(const WChar* url, const WChar* list);
// In place: "%" and two hex digits within the first count characters become the byte they
// give; the rest of the terminated text moves up.
void UrlDecode(char* text, size_t count);
// In place: spaces become "%20" while the capacity leaves room.
void UrlEncodeSpaces(WChar* text, size_t capacity);
