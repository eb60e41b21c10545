// Opening files that must be regular files: every CreateFileW, and the files the program
// reads whole (registry, device profile). The open never waits, so a FIFO, device or folder
// in a file's place is refused instead of hanging the caller or being read without end.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace host {

// The files the program reads at start (registry, settings, device profile, language texts)
// are refused above this size: none comes near it, and a larger one is a mistake or an attack.
constexpr size_t START_FILE_MAX_BYTES = size_t{16} << 20;

// open(2) with flags for a regular file only: close-on-exec, and the descriptor blocks as
// usual once open. -1 with errno; EACCES when something other than a regular file has the name.
int OpenRegularFile(const std::string& path, int flags, mode_t mode);

// Reads a file just opened whole, when it holds at most maxBytes. False with errno: EFBIG for
// a larger file, else the read's error.
bool ReadToEnd(int fd, size_t maxBytes, std::string* bytes);

}  // namespace host
