// The x86-64 AAC filter bank at SSE2, the level every x86-64 core has.
#if defined(__x86_64__)
#define AACX86_NS aac_x86_sse2
#define AACX86_SSE41 0
#include "audio/aac/aac_filterbank_x86.inc"

namespace {

constexpr AacFilterbank kAacFbX86Sse2 = {{aac_x86_sse2::AacX86Long, aac_x86_sse2::AacX86LongStart,
                                           aac_x86_sse2::AacX86Short, aac_x86_sse2::AacX86LongStop}};

}  // namespace

const AacFilterbank* AacFilterbankX86Sse2()
{
    AacFilterbankInitTables();
    return &kAacFbX86Sse2;
}
#endif
