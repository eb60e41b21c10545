// The x86-64 AAC filter bank at SSE4.1 (built with -msse4.1; chosen only where the core has it).
#if defined(__x86_64__)
#define AACX86_NS aac_x86_sse41
#define AACX86_SSE41 1
#include "audio/aac/aac_filterbank_x86.inc"

namespace {

constexpr AacFilterbank kAacFbX86Sse41 = {{aac_x86_sse41::AacX86Long, aac_x86_sse41::AacX86LongStart,
                                           aac_x86_sse41::AacX86Short, aac_x86_sse41::AacX86LongStop}};

}  // namespace

const AacFilterbank* AacFilterbankX86Sse41()
{
    AacFilterbankInitTables();
    return &kAacFbX86Sse41;
}
#endif
