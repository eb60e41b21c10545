// The program's own module handle.
#pragma once

// The image base of the running program.
const void* ProgramGetImageBase();
