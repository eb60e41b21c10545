/*
 * Tells by mnemonic whether qemu's result for an instruction may be compared with a reference. A
 * linear search checks the name against each table entry: a hit gives false, and a name found
 * nowhere gives true. The Wrong text plays no part in the answer.
 */
#include "qemu_iwmmxt.h"

#include <cstring>

namespace {

struct Fault {
    const char* Name;
    const char* Wrong;  // what qemu does
};

constexpr const char* WRAPS = "saturating add or subtract wraps";
constexpr const char* SAD = "sum of absolute differences is wrong";
constexpr const char* MAC = "the sum is cut to 32 bits without sign extension";
constexpr const char* PACK = "truncates instead of saturating (WPACKHSS of 0x8000 gives 0)";

const Fault FAULTS[] = {
    {"waddbss", WRAPS}, {"waddbus", WRAPS}, {"waddhss", WRAPS},
    {"waddhus", WRAPS}, {"waddwss", WRAPS}, {"waddwus", WRAPS},
    {"wsubbss", WRAPS}, {"wsubbus", WRAPS}, {"wsubhss", WRAPS},
    {"wsubhus", WRAPS}, {"wsubwss", WRAPS}, {"wsubwus", WRAPS},
    {"wsadb", SAD}, {"wsadbz", SAD}, {"wsadh", SAD}, {"wsadhz", SAD},
    {"wmacs", MAC}, {"wmacsz", MAC}, {"wmacu", MAC}, {"wmacuz", MAC},
    {"wpackhss", PACK}, {"wpackhus", PACK}, {"wpackwss", PACK},
    {"wpackwus", PACK}, {"wpackdss", PACK}, {"wpackdus", PACK},
    {"wandn", "n = ~0, m = 0 gives 0"},
    {"waligni", "#4-#7 act as #0-#3, #0 is wrong"},
    {"walignr", "wrong when wCGR holds 0; right for 1-7"},
};

}  // namespace

bool QemuComputesRight(const char* name) {
    for (const Fault& fault : FAULTS) {
        // The whole mnemonic must match, case included: the entry wsadb does not cover wsadbz, so
        // each variant needs its own.
        if (std::strcmp(fault.Name, name) == 0)
            return false;
    }
    return true;
}
