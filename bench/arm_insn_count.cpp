// Calls one audio routine of one routine set a given number of times, for an instruction count
// under qemu-arm (bench/arm_insn_count.sh). Prints the address of the entry it calls; the
// calls all go through ArmInsnCountCalls, so a trace shows where each call returns.
//   arm_insn_count mp3_imdct|mp3_imdct_short|mp3_synth|aac_long
//                  portable|portable_v6|armv4|armv6 CALLS
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/aac/aac_filterbank.h"
#include "audio/mp3/mp3_routines.h"
#include "platform/cpu_identify.h"
#include "runtime/cpu.h"

// Runs one decoder routine a chosen number of times on repeatable made-up input, so that its
// instructions can be counted from a trace. main turns the set name into an index and the index
// into a routine table, fills the input buffers, prints the entry's address and only then makes
// the calls. The table travels as an untyped pointer, and the routine name decides, in main and
// again in ArmInsnCountCalls, whether it is read as the AAC or the MP3 table; the two decisions
// must agree. One set of buffers serves all the calls of a run.
struct ArmInsnCountBuffers {
    std::vector<int32_t> Spectrum = std::vector<int32_t>(MP3_GRANULE_VALUES);
    std::vector<int32_t> Overlap = std::vector<int32_t>(MP3_GRANULE_VALUES);
    std::vector<int32_t> Slots = std::vector<int32_t>(MP3_GRANULE_SLOTS * MP3_SUBBANDS);
    std::vector<int32_t> History = std::vector<int32_t>(MP3_HISTORY_VALUES);
    std::vector<int32_t> Pcm = std::vector<int32_t>(MP3_GRANULE_SLOTS * MP3_SUBBANDS);
    std::vector<int32_t> AacBuffer = std::vector<int32_t>(2 * AAC_FB_SAMPLES);
    std::vector<int32_t> AacScratch = std::vector<int32_t>(AAC_FB_SCRATCH_WORDS);
};

namespace {

constexpr int kInsnCountMaxCalls = 100;

// The values double as indexes into kNames in InsnCountParseSet, so both lists must keep the same
// order: "armv4" is found at 2, which is INSN_SET_ARMV4.
enum InsnCountSet : int {
    INSN_SET_PORTABLE,     // the C++ routines: MPEG audio's one set, AAC's ARMv4 rounding
    INSN_SET_PORTABLE_V6,  // AAC's C++ model of the ARMv6 rounding
    INSN_SET_ARMV4,
    INSN_SET_ARMV6,
};

// Spectra and slots of decoder-like size; a fixed generator keeps runs repeatable.
uint32_t InsnCountRandom(uint32_t* state)
{
    *state ^= *state << 13;
    *state ^= *state >> 17;
    *state ^= *state << 5;
    // A state of zero would stay zero through all three steps, so the seed must not be zero.
    return *state;
}

// The shift keeps the sign and sets the size: 5 leaves values from -2^26 to 2^26 - 1, and 9 leaves
// -2^22 to 2^22 - 1. The state runs on from one buffer to the next, so changing the order or
// length of the fills changes the later data.
void InsnCountFill(std::vector<int32_t>* values, int shift, uint32_t* state)
{
    for (int32_t& v : *values)
        v = int32_t(InsnCountRandom(state)) >> shift;
}


// Gives null for INSN_SET_PORTABLE_V6, which exists for AAC only; main answers that with the usage
// text.
const Mp3Routines* InsnCountMp3Set(int set)
{
    if (set == INSN_SET_PORTABLE)
        return Mp3RoutinesPortable();
    if (set == INSN_SET_ARMV4)
        return Mp3RoutinesSelect(0);
    if (set == INSN_SET_ARMV6)
        return Mp3RoutinesSelect(CPUCAPS_ARMV6);
    return nullptr;
}

const AacFilterbank* InsnCountAacSet(int set)
{
    switch (set) {
    case INSN_SET_PORTABLE:
        return AacFilterbankPortableArmv4();
    case INSN_SET_PORTABLE_V6:
        return AacFilterbankPortableArmv6();
    case INSN_SET_ARMV4:
        return AacFilterbankSelect(0);
    case INSN_SET_ARMV6:
        return AacFilterbankSelect(CPU_FLAG_ARMV6);
    default:
        return nullptr;
    }
}

int InsnCountParseSet(const char* name)
{
    static const char* const kNames[] = {"portable", "portable_v6", "armv4", "armv6"};
    for (int i = 0; i < int(sizeof kNames / sizeof kNames[0]); ++i) {
        if (std::strcmp(name, kNames[i]) == 0)
            return i;
    }
    return -1;
}

int InsnCountUsage()
{
    std::fprintf(stderr, "usage: arm_insn_count mp3_imdct|mp3_imdct_short|mp3_synth|aac_long "
                         "portable|portable_v6|armv4|armv6 CALLS\n");
    return 2;
}

}  // namespace

// Out of line and with C linkage, so the counting script finds it by name and every call
// returns into it.
extern "C" __attribute__((noinline)) void ArmInsnCountCalls(const char* routine, const void* set,
                                                            ArmInsnCountBuffers* b, int calls)
{
    if (std::strcmp(routine, "aac_long") == 0) {
        const AacFbEntry entry = static_cast<const AacFilterbank*>(set)->Entry[AAC_ONLY_LONG];
        for (int i = 0; i < calls; ++i)
            entry(AAC_SHAPE_SINE, AAC_SHAPE_KBD, b->AacBuffer.data() + AAC_FB_SAMPLES,
                  b->AacScratch.data());
        return;
    }
    const Mp3Routines* mp3 = static_cast<const Mp3Routines*>(set);
    if (std::strcmp(routine, "mp3_synth") == 0) {
        // Each call hands back the phase that the next one takes, so the calls run on as
        // consecutive granules over the same history.
        int phase = 0;
        for (int i = 0; i < calls; ++i)
            phase = mp3->Synth(b->Slots.data(), b->Pcm.data(), b->Pcm.data() + b->Pcm.size(),
                               b->History.data(), phase);
        return;
    }
    // Any other name would count as a normal block here; main has already turned unknown names
    // away.
    const int blockType = std::strcmp(routine, "mp3_imdct_short") == 0 ? MP3_BLOCK_SHORT
                                                                       : MP3_BLOCK_NORMAL;
    for (int i = 0; i < calls; ++i)
        mp3->Imdct(b->Spectrum.data(), b->Slots.data(), b->Overlap.data(), blockType, 0);
}

int main(int argc, char** argv)
{
    if (argc != 4)
        return InsnCountUsage();
    const char* routine = argv[1];
    const int setIndex = InsnCountParseSet(argv[2]);
    // Text that is not a number gives 0, which the range check below rejects.
    const int calls = std::atoi(argv[3]);
    if (setIndex < 0 || calls < 1 || calls > kInsnCountMaxCalls)
        return InsnCountUsage();
    const bool aac = std::strcmp(routine, "aac_long") == 0;
    const bool imdct = std::strcmp(routine, "mp3_imdct") == 0 ||
                       std::strcmp(routine, "mp3_imdct_short") == 0;
    if (!aac && !imdct && std::strcmp(routine, "mp3_synth") != 0)
        return InsnCountUsage();
    const void* set = aac ? static_cast<const void*>(InsnCountAacSet(setIndex))
                          : static_cast<const void*>(InsnCountMp3Set(setIndex));
    if (set == nullptr)
        return InsnCountUsage();

    ArmInsnCountBuffers buffers;
    uint32_t state = 0x2545F491u;
    InsnCountFill(&buffers.Spectrum, 5, &state);
    InsnCountFill(&buffers.Slots, 5, &state);
    InsnCountFill(&buffers.AacBuffer, 9, &state);
    const void* entry;
    if (aac)
        entry = reinterpret_cast<const void*>(
            static_cast<const AacFilterbank*>(set)->Entry[AAC_ONLY_LONG]);
    else if (imdct)
        entry = reinterpret_cast<const void*>(static_cast<const Mp3Routines*>(set)->Imdct);
    else
        entry = reinterpret_cast<const void*>(static_cast<const Mp3Routines*>(set)->Synth);
    std::printf("entry %08lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(entry)));
    // Flushed so that the address is out before the calls start, even when stdout is a buffered
    // pipe or a routine crashes.
    std::fflush(stdout);
    ArmInsnCountCalls(routine, set, &buffers, calls);
    return 0;
}
