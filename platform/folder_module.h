// The folder of the program file, where program files such as skins may sit beside it.
#pragma once

#include <cstddef>

#include "runtime/str.h"

struct Node;

// Room for any real path: the system limits paths to 4096 bytes.
inline constexpr size_t FOLDER_PATH_CHARS = 4096;

// The folder of the module that registered the node's class (the program itself for every
// class of this program), with its trailing separator. Its length; 0 with an empty text
// when the path cannot be read or does not fit.
size_t FolderGetModule(Node* node, WChar* out, size_t capacity);
