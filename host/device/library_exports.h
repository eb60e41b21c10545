// Private to host/: the functions behind the exports of the device libraries' models.
#pragma once

#include <string>

#include "host/os/library.h"

namespace host {

// The host's implementation of an export ("#" and a number for an ordinal) of a device
// library, or null when the host has none.
FARPROC ModelExportFind(const std::string& library, const std::string& exportName);

}  // namespace host
