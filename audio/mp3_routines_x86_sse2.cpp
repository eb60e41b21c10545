// The x86-64 MPEG audio routine set at SSE2, the level every x86-64 core has.
#if defined(__x86_64__)
#define MP3X86_NS mp3_x86_sse2
#define MP3X86_SSE41 0
#include "audio/mp3_routines_x86.inc"

namespace {

constexpr Mp3Routines kMp3X86Sse2 = {mp3_x86_sse2::Mp3X86ImdctEntry, mp3_x86_sse2::Mp3X86SynthEntry};

}  // namespace

const Mp3Routines* Mp3RoutinesX86Sse2()
{
    return &kMp3X86Sse2;
}
#endif
