// The start address of the program's loaded image.
#include "host/os/image.h"

#include <dlfcn.h>

// Provided by the linker for every executable: the first byte of its image. Static
// binaries have no dynamic loader to ask.
extern "C" const char __executable_start[];

namespace host {

const void* ImageBase() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ImageBase), &info) && info.dli_fbase)
        return info.dli_fbase;
    return __executable_start;
}

}  // namespace host
