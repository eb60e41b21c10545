// The folder of this user's run-time files (the named mutex's lock files, the instance
// sockets) and the file names made from object names. Private to the host layer.
#pragma once

#include <cstddef>
#include <string>

namespace host {

// Run-time file names of up to this many characters always fit a socket address.
constexpr size_t RUNTIME_NAME_CHARS = 40;

// The record in the data folder of the private folder in use when the usual one is not ours.
constexpr char RUNTIME_FOLDER_RECORD[] = "runtime-folder";

// The first of these that is usable:
// - $XDG_RUNTIME_DIR, when it is a folder and a socket of a RUNTIME_NAME_CHARS name in it
//   fits an address;
// - "nuvoplayer-<uid>" in the system temporary folder ($TMPDIR when its folders fit an
//   address, else /tmp), created with mode 0700, or, when it exists, accepted only as a real
//   directory owned by us that no one else may enter;
// - when that name is taken by something else (another user's folder, a file, a link, a
//   folder open to others), the private folder named in the data folder's
//   RUNTIME_FOLDER_RECORD, else a new "nuvoplayer-<uid>-XXXXXX" made with mkdtemp there and
//   recorded. The record is locked meanwhile, so that starts at the same time agree.
// False when none can be had: never a folder that others could enter.
bool RuntimeFolder(std::string& folder);

// A file name for an object name: letters, digits, '.', '-' and '_' stand for themselves
// (a leading '.' excepted); every other UTF-16 unit becomes "%XXXX", so distinct names give
// distinct files and none leaves the folder.
std::string RuntimeFileName(const char16_t* name);

}  // namespace host
