// The x86-64 MPEG audio routine set at AVX2 (built with -mavx2; chosen only where the core
// has it).
#if defined(__x86_64__)
#define MP3X86_NS mp3_x86_avx2
#define MP3X86_SSE41 1
#define MP3X86_AVX2 1
#include "audio/mp3/mp3_routines_x86.inc"

namespace {

constexpr Mp3Routines kMp3X86Avx2 = {mp3_x86_avx2::Mp3X86ImdctEntry,
                                     mp3_x86_avx2::Mp3X86SynthEntry};

}  // namespace

const Mp3Routines* Mp3RoutinesX86Avx2()
{
    return &kMp3X86Avx2;
}
#endif
