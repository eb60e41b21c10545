// The x86-64 MPEG audio routine set at SSE4.1 (built with -msse4.1; chosen only where the
// core has it).
#if defined(__x86_64__)
#define MP3X86_NS mp3_x86_sse41
#define MP3X86_SSE41 1
#define MP3X86_AVX2 0
#include "audio/mp3/mp3_routines_x86.inc"

namespace {

constexpr Mp3Routines kMp3X86Sse41 = {mp3_x86_sse41::Mp3X86ImdctEntry,
                                      mp3_x86_sse41::Mp3X86SynthEntry};

}  // namespace

const Mp3Routines* Mp3RoutinesX86Sse41()
{
    return &kMp3X86Sse41;
}
#endif
