// The x86-64 MPEG audio routine set at SSE2, the level every x86-64 core has. Its synthesis
// is the portable one: without signed products and low-word multiplies the SSE2 synthesis
// measured slower than the portable code, while its IMDCT pays.
#if defined(__x86_64__)
#define MP3X86_NS mp3_x86_sse2
#define MP3X86_SSE41 0
#define MP3X86_AVX2 0
#include "audio/mp3/mp3_routines_x86.inc"

namespace {

int Mp3X86Sse2Synth(const int32_t* slots, int32_t* pcm, int32_t* pcmEnd, int32_t* history, int phase)
{
    return Mp3RoutinesPortable()->Synth(slots, pcm, pcmEnd, history, phase);
}

constexpr Mp3Routines kMp3X86Sse2 = {mp3_x86_sse2::Mp3X86ImdctEntry, Mp3X86Sse2Synth};

}  // namespace

const Mp3Routines* Mp3RoutinesX86Sse2()
{
    return &kMp3X86Sse2;
}
#endif
