// The program's own loaded image.
#pragma once

namespace host {

// Start address of the executable image the program runs from (its ELF header).
const void* ImageBase();

}  // namespace host
