// The folder of this user's run-time files (the named mutex's lock files, the instance
// sockets) and the file names made from object names. Private to the host layer.
#pragma once

#include <string>

namespace host {

// $XDG_RUNTIME_DIR; without it a private folder of the user in the system temporary folder
// ($TMPDIR, else /tmp): "nuvoplayer-<uid>", created with mode 0700, or, when it exists,
// accepted only as a real directory owned by us that no one else may enter. False when that
// folder cannot be used.
bool RuntimeFolder(std::string& folder);

// A file name for an object name: letters, digits, '.', '-' and '_' stand for themselves
// (a leading '.' excepted); every other UTF-16 unit becomes "%XXXX", so distinct names give
// distinct files and none leaves the folder.
std::string RuntimeFileName(const char16_t* name);

}  // namespace host
