#include "runtime/program_image.h"

#include "host/image.h"

const void* ProgramGetImageBase() { return host::ImageBase(); }
