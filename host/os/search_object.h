// Private to host/: the base of every search handle that FindClose ends (folder listings and
// storage-card searches).
#pragma once

#include "host/os/handle_object.h"

namespace host {

struct SearchObject : HandleObject {};

}  // namespace host
