// The base address of the program's own image.
#include "runtime/program_image.h"

#include "host/os/image.h"

const void* ProgramGetImageBase() { return host::ImageBase(); }
