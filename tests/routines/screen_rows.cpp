// The presenter's screen row routines (host/window/screen_rows.h): every set this core runs
// against the portable set, bit for bit, on random rows of every screen format: plain rows of
// any length and alignment (the vector loops and their remainders), strided and backward rows,
// packed pixels from any position in their byte, and random stored values and palettes. The
// portable set itself is held to the per-pixel read by the host's display tests. --bench times
// a 640-pixel row of each format.
#include <cstdlib>
#include <string>
#include <vector>

#include "families.h"
#include "host/window/screen_rows.h"

namespace {

using host::ScreenRowRoutines;

constexpr int kScreenRowCases = 3000;
constexpr int kScreenRowMost = 70;
constexpr uint32_t kScreenRowGuard = 0xDEADBEEF;

const int kScreenRowBits[host::SCREEN_FORMAT_COUNT] = {16, 16, 16, 8, 24, 32, 4, 2};

std::vector<const ScreenRowRoutines*> ScreenRowSets()
{
    std::vector<const ScreenRowRoutines*> sets;
    if (host::ScreenRowsSelect() != host::ScreenRowsPortable())
        sets.push_back(host::ScreenRowsSelect());
#if defined(__x86_64__)
    if (host::ScreenRowsX86Sse2() != host::ScreenRowsSelect())
        sets.push_back(host::ScreenRowsX86Sse2());
#endif
    return sets;
}

std::string ScreenRowSetName(const ScreenRowRoutines* set)
{
    if (set == host::ScreenRowsPortable())
        return "portable";
#if defined(__x86_64__)
    if (set == host::ScreenRowsX86Sse2())
        return "sse2";
#endif
    return "other";
}

uint32_t ScreenRowPick(RoutineCheck* check, uint32_t n) { return check->Random() % n; }

void ScreenRowCase(RoutineCheck* check, const ScreenRowRoutines* set)
{
    const int format = int(ScreenRowPick(check, host::SCREEN_FORMAT_COUNT));
    const int bits = kScreenRowBits[format];
    const int count = int(ScreenRowPick(check, kScreenRowMost + 1));
    // Mostly plain rows; whole-byte pixels also a row's stride away or backwards.
    ptrdiff_t step = bits;
    if (bits >= 8 && ScreenRowPick(check, 3) == 0) {
        const ptrdiff_t bytes = ptrdiff_t(bits / 8 + ScreenRowPick(check, 9));
        step = (ScreenRowPick(check, 2) ? bytes : -bytes) * 8;
    } else if (bits < 8 && ScreenRowPick(check, 4) == 0) {
        step = -bits;
    }
    const int bit = bits < 8 ? int(ScreenRowPick(check, uint32_t(8 / bits))) * bits : 0;
    // Room for the row either way from the start, and a misaligned start.
    const size_t reach = size_t(std::abs(step) / 8 + 4) * size_t(count + 1) + 16;
    std::vector<uint8_t> memory(2 * reach + 16);
    for (uint8_t& b : memory)
        b = uint8_t(check->Random());
    const uint8_t* from = memory.data() + reach + ScreenRowPick(check, 16);
    std::vector<uint32_t> colours(256);
    for (uint32_t& c : colours)
        c = check->Random() & 0xFFFFFF;
    std::vector<uint32_t> want(size_t(count) + 1, kScreenRowGuard), got = want;
    host::ScreenRowsPortable()->Row[format](from, bit, step, count, colours.data(), want.data());
    set->Row[format](from, bit, step, count, colours.data(), got.data());
    if (got == want)
        return;
    size_t at = 0;
    while (got[at] == want[at])
        ++at;
    RoutineFail(check,
                "%s row of format %d, %d pixels from bit %d stepping %td bits (start %td): pixel "
                "%zu is %06X, the portable set's %06X",
                ScreenRowSetName(set).c_str(), format, count, bit, step, from - memory.data(), at,
                got[at], want[at]);
}

void ScreenRowBench(RoutineCheck* check)
{
    constexpr int kWidth = 640;
    std::vector<uint8_t> row(kWidth * 4 + 16);
    for (uint8_t& b : row)
        b = uint8_t(check->Random());
    std::vector<uint32_t> colours(256), out(kWidth);
    std::vector<const ScreenRowRoutines*> sets = ScreenRowSets();
    sets.push_back(host::ScreenRowsPortable());
    for (const ScreenRowRoutines* set : sets) {
        for (int format = 0; format < host::SCREEN_FORMAT_COUNT; ++format) {
            const std::string what = ScreenRowSetName(set) + " format " + std::to_string(format) +
                                     ", a 640-pixel row";
            RoutineBench(check, what.c_str(), 2000, [&] {
                set->Row[format](row.data(), 0, kScreenRowBits[format], kWidth, colours.data(),
                                 out.data());
            });
        }
    }
}

}  // namespace

void CheckScreenRows(RoutineCheck* check)
{
    for (const ScreenRowRoutines* set : ScreenRowSets())
        for (int i = 0; i < kScreenRowCases && check->Failures == 0; ++i)
            ScreenRowCase(check, set);
    if (check->Bench)
        ScreenRowBench(check);
}
