// The MPEG audio routine set chosen for the running set of CPU flags (the ARMv4 or ARMv6 set
// on ARM; on x86-64 the AVX2, SSE4.1 or SSE2 set, and the lower levels besides)
// against the portable set, bit for bit: IMDCT granules carried through their overlap, and
// synthesis runs over random slots, histories and phases. Inputs span the whole int32 range
// too, where the sums wrap, and its extremes. --bench times each entry.
#include <cstring>
#include <string>
#include <vector>

#include "audio/mp3/mp3_routines.h"
#include "families.h"
#include "platform/cpu_identify.h"
#include "runtime/cpu.h"

namespace {

constexpr int kMp3ImdctCases = 200;
// More than one granule per case, so the overlap a set writes in one granule is read back in the
// next.
constexpr int kMp3GranulesPerCase = 3;
constexpr int kMp3SynthCases = 150;
// Fills the values past the end of each output buffer. Whole vectors are compared, so a stray
// write there shows up as a difference from the portable run.
constexpr int32_t kMp3Guard = 0x5EADBEEF;
constexpr int kMp3GuardValues = 16;

// Reads the CPU flags at each call, so the answer follows the flags in force. Only the ARMv6
// capability is ever passed on; without that flag the selection gets 0.
const Mp3Routines* Mp3UnderTest()
{
    return Mp3RoutinesSelect(CpuGetFlags() & CPU_FLAG_ARMV6 ? uint32_t(CPUCAPS_ARMV6) : 0u);
}

// The chosen set, and on x86-64 every other level this core can run.
std::vector<const Mp3Routines*> Mp3SetsUnderTest()
{
    // The chosen set goes first because the loop below compares against sets[0] to avoid listing
    // it twice.
    std::vector<const Mp3Routines*> sets = {Mp3UnderTest()};
#if defined(__x86_64__)
    for (const Mp3Routines* set :
         {Mp3RoutinesX86Sse2(), Mp3RoutinesX86Sse41(), Mp3RoutinesX86Avx2()}) {
        // SSE2 needs no probe, being part of every x86-64 core; the other two would hit illegal
        // instructions on a core without them.
        if ((set == Mp3RoutinesX86Sse41() && !Mp3X86HasSse41()) ||
            (set == Mp3RoutinesX86Avx2() && !Mp3X86HasAvx2()))
            continue;
        if (set != sets[0])
            sets.push_back(set);
    }
#endif
    return sets;
}

// Gives 0 to n - 1. n must not be 0, as the remainder would be undefined.
uint32_t Mp3Pick(RoutineCheck* check, uint32_t n)
{
    return check->Random() % n;
}

// A value of one of three kinds: full-range (sums wrap), decoder-like (a few times 2^27), or
// an extreme.
int32_t Mp3RandomValue(RoutineCheck* check, uint32_t kind)
{
    switch (kind) {
    case 0:
        return int32_t(check->Random());
    case 1:
        // The shift leaves -2^28 to 2^28 - 1, with the sign kept.
        return int32_t(check->Random()) >> 3;
    default: {
        static const int32_t kEdges[] = {INT32_MIN, INT32_MAX, -1, 1, 0, 1 << 27, -(1 << 27)};
        // The 7 is the length of kEdges and has to change with it, or an added value is never
        // drawn.
        return kEdges[Mp3Pick(check, 7)];
    }
    }
}

// One kind is drawn for the whole vector. With the extremes (kind 2), about half of the values
// turn into kind 1, so edges sit among ordinary values instead of filling the block.
std::vector<int32_t> Mp3RandomValues(RoutineCheck* check, size_t n)
{
    const uint32_t kind = Mp3Pick(check, 3);
    std::vector<int32_t> values(n);
    for (int32_t& v : values)
        v = Mp3RandomValue(check, kind == 2 && Mp3Pick(check, 2) ? 1 : kind);
    return values;
}

struct Mp3ImdctRun {
    // The granule's output followed by the guard values. It is not refilled between granules, so
    // old output stays wherever a routine does not write.
    std::vector<int32_t> Slots = std::vector<int32_t>(MP3_GRANULE_VALUES + kMp3GuardValues, kMp3Guard);
    std::vector<int32_t> Overlap;
    int Result = 0;
};

// Both runs start from the same random overlap, then each carries its own through the granules.
// The spectrum, block type and mixed value are shared, so any difference comes from the routines.
void Mp3CompareImdctCase(RoutineCheck* check, const Mp3Routines* tested)
{
    Mp3ImdctRun got, want;
    got.Overlap = Mp3RandomValues(check, MP3_GRANULE_VALUES);
    want.Overlap = got.Overlap;
    for (int granule = 0; granule < kMp3GranulesPerCase; ++granule) {
        std::vector<int32_t> spectrum = Mp3RandomValues(check, MP3_GRANULE_VALUES);
        // Silent high subbands, sometimes all: the transform skips them.
        const int active = int(Mp3Pick(check, MP3_SUBBANDS + 1));
        // With active at 0 the whole spectrum is cleared.
        for (int i = MP3_SUBBAND_LINES * active; i < MP3_GRANULE_VALUES; ++i)
            spectrum[i] = 0;
        const int blockType = int(Mp3Pick(check, 4));
        // Mixed is 0 in two cases of three (1/2 + 1/2 * 1/3), and 1 or 2 in one of six each.
        const int mixed = Mp3Pick(check, 2) ? int(Mp3Pick(check, 3)) : 0;
        got.Result = tested->Imdct(spectrum.data(), got.Slots.data(), got.Overlap.data(),
                                   blockType, mixed);
        want.Result = Mp3RoutinesPortable()->Imdct(spectrum.data(), want.Slots.data(),
                                                   want.Overlap.data(), blockType, mixed);
        if (got.Slots != want.Slots || got.Overlap != want.Overlap || got.Result != want.Result) {
            // An index that reaches the vector's size means that part matched. One from
            // MP3_GRANULE_VALUES up lies in the guard.
            size_t at = 0;
            while (at < got.Slots.size() && got.Slots[at] == want.Slots[at])
                ++at;
            size_t overlapAt = 0;
            while (overlapAt < got.Overlap.size() && got.Overlap[overlapAt] == want.Overlap[overlapAt])
                ++overlapAt;
            // Stops the case here, since later granules would start from overlaps that may already
            // differ.
            return RoutineFail(check,
                               "imdct granule %d, block type %d mixed %d, %d active subbands: "
                               "result %d/%d, first slot difference at %zu (slot %zu subband "
                               "%zu), first overlap difference at %zu",
                               granule, blockType, mixed, active, got.Result, want.Result, at,
                               at / MP3_SUBBANDS, at % MP3_SUBBANDS, overlapAt);
        }
    }
}

struct Mp3SynthRun {
    std::vector<int32_t> Pcm;
    std::vector<int32_t> History;
    int Phase = 0;
};

// Makes a single call per set on equal slots, history and phase, then compares the PCM with its
// guard, the updated history and the returned phase.
void Mp3CompareSynthCase(RoutineCheck* check, const Mp3Routines* tested)
{
    const size_t slotCount = 1 + Mp3Pick(check, 36);
    const std::vector<int32_t> slots = Mp3RandomValues(check, slotCount * MP3_SUBBANDS);
    // Room for the slots, sometimes cut short or not a whole number of slots.
    const size_t room = Mp3Pick(check, 4) ? slotCount * MP3_SUBBANDS
                                          : Mp3Pick(check, uint32_t(slotCount * MP3_SUBBANDS + 1));
    // Draws -8 to 31, so negative starting phases are covered and both sets must treat them alike.
    const int phase = int(Mp3Pick(check, 40)) - 8;
    Mp3SynthRun got, want;
    // The end pointer handed to the routines is at room, not at the vector's end, so the guard
    // begins exactly where output must stop. The guard also keeps the buffer non-empty when room
    // is 0.
    got.Pcm.assign(room + kMp3GuardValues, kMp3Guard);
    got.History = Mp3RandomValues(check, MP3_HISTORY_VALUES);
    // Copied only after the random history is filled in, so both runs begin identical.
    want = got;
    got.Phase = tested->Synth(slots.data(), got.Pcm.data(), got.Pcm.data() + room,
                               got.History.data(), phase);
    want.Phase = Mp3RoutinesPortable()->Synth(slots.data(), want.Pcm.data(),
                                              want.Pcm.data() + room, want.History.data(), phase);
    if (got.Pcm != want.Pcm || got.History != want.History || got.Phase != want.Phase) {
        size_t at = 0;
        while (at < got.Pcm.size() && got.Pcm[at] == want.Pcm[at])
            ++at;
        size_t historyAt = 0;
        while (historyAt < got.History.size() && got.History[historyAt] == want.History[historyAt])
            ++historyAt;
        RoutineFail(check,
                    "synth of %zu slots into room for %zu samples from phase %d: phase %d/%d, "
                    "first PCM difference at %zu (%d/%d), first history difference at %zu",
                    slotCount, room, phase, got.Phase, want.Phase, at,
                    at < got.Pcm.size() ? got.Pcm[at] : 0, at < want.Pcm.size() ? want.Pcm[at] : 0,
                    historyAt);
    }
}

// The name a set's timings carry: the chosen set has none.
std::string Mp3SetName(const Mp3Routines* set)
{
    // Tested before the chosen set, so a portable set that is also the chosen one is still
    // labelled "portable ".
    if (set == Mp3RoutinesPortable())
        return "portable ";
    if (set == Mp3UnderTest())
        return "";
#if defined(__x86_64__)
    if (set == Mp3RoutinesX86Sse2())
        return "sse2 ";
    if (set == Mp3RoutinesX86Sse41())
        return "sse4.1 ";
    if (set == Mp3RoutinesX86Avx2())
        return "avx2 ";
#endif
    return "other ";
}

// The buffers are shared by all sets in turn: the slots the IMDCT timings write are the input of
// the synthesis timing, and overlap and history carry on from one set to the next.
void Mp3Bench(RoutineCheck* check)
{
    std::vector<int32_t> spectrum(MP3_GRANULE_VALUES), overlap(MP3_GRANULE_VALUES);
    std::vector<int32_t> slots(MP3_GRANULE_SLOTS * MP3_SUBBANDS), history(MP3_HISTORY_VALUES);
    std::vector<int32_t> pcm(slots.size());
    for (int32_t& v : spectrum)
        v = int32_t(check->Random()) >> 5;
    std::vector<const Mp3Routines*> sets = Mp3SetsUnderTest();
    sets.push_back(Mp3RoutinesPortable());
    for (const Mp3Routines* set : sets) {
        const std::string name = Mp3SetName(set);
        RoutineBench(check, (name + "imdct, long blocks").c_str(), 200,
                     [&] { set->Imdct(spectrum.data(), slots.data(), overlap.data(), 0, 0); });
        RoutineBench(check, (name + "imdct, short blocks").c_str(), 200,
                     [&] { set->Imdct(spectrum.data(), slots.data(), overlap.data(), 2, 0); });
        // Lives outside the lambda so that each call continues from the phase the previous one
        // returned.
        int phase = 0;
        RoutineBench(check, (name + "synth, 18 slots").c_str(), 200, [&] {
            phase = set->Synth(slots.data(), pcm.data(), pcm.data() + pcm.size(), history.data(),
                               phase);
        });
    }
}

}  // namespace

// Each set gets freshly drawn cases, and the first failure ends the loops for the remaining sets
// too. The timings started here cover the synthesis as well, which is why CheckMp3Synth starts
// none.
void CheckMp3Imdct(RoutineCheck* check)
{
    for (const Mp3Routines* tested : Mp3SetsUnderTest())
        for (int i = 0; i < kMp3ImdctCases && check->Failures == 0; ++i)
            Mp3CompareImdctCase(check, tested);
    if (check->Bench)
        Mp3Bench(check);
}

void CheckMp3Synth(RoutineCheck* check)
{
    for (const Mp3Routines* tested : Mp3SetsUnderTest())
        for (int i = 0; i < kMp3SynthCases && check->Failures == 0; ++i)
            Mp3CompareSynthCase(check, tested);
}
