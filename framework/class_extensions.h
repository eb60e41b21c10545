// Extension lists of classes as the file-association page shows them.
#pragma once

#include "runtime/str.h"

// Over class ids first .. last (the one at last is tested): 1 when the extension list of
// the class at last is not empty and equals, ignoring case, none of the lists before it.
int ClassHasNewExtensions(const FourCC* first, const FourCC* last);
