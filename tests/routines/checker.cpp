/*
 * Drives a run of routine families from the command line to the exit status. RoutinesRun parses
 * the options, settles the seed and then walks the routine sets, narrowing the CPU flags mask for
 * each one and handing its families to RunFamily. RunFamily gives a family a fresh RoutineCheck,
 * and the family reports back through it: RoutineFail counts and prints, RoutineBench times. The
 * failure counts are summed over the sets and decide the exit status. The flags mask outlives
 * these calls, so it has to be set before the flags are read and opened again once the sets are
 * done.
 */
#include "checker.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/cpu.h"

namespace {

// Failures shown per family; the rest are only counted.
constexpr int SHOWN_FAILURES = 8;

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// The seed of a run that names none, so that every such run (CTest's) draws the same inputs.
constexpr uint32_t FIXED_SEED = 1;
// Where a run without --seed takes one from: a number, or "random" for a new seed each run.
constexpr char SEED_VARIABLE[] = "NUVO_ROUTINES_SEED";

struct RoutineSet {
    const char* Name;
    uint32_t Flag;
};

// In the order they are checked; each set's routines may rely on the sets before it.
constexpr RoutineSet SETS[] = {
    {"portable", 0},
    {"edsp", CPU_FLAG_EDSP},
    {"armv6", CPU_FLAG_ARMV6},
    {"iwmmxt", CPU_FLAG_IWMMXT},
};

struct Options {
    uint32_t Mask = CPU_FLAG_ALL;
    uint32_t Seed = 0;
    bool SeedGiven = false;
    bool Bench = false;
    const char* Family = nullptr;
};

const char USAGE[] =
    "usage: routines [--cpu=MASK|all|portable|edsp|armv6|iwmmxt] [--seed=N] [--bench]\n"
    "                [--family=NAME]\n";

// Base 0 lets strtoull read "31", "0x1F" and "037" as the same number. Empty text needs its own
// test, because strtoull then stops at once and leaves *end zero. "-1" wraps to a huge value and
// fails the range test. *value is written only on success.
bool ParseNumber(const char* text, uint32_t* value) {
    char* end = nullptr;
    unsigned long long number = std::strtoull(text, &end, 0);
    if (!*text || *end || number > UINT32_MAX)
        return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

// A set name keeps that set alone; "all" or a number is the mask itself.
bool ParseCpu(const char* text, uint32_t* mask) {
    if (std::strcmp(text, "all") == 0) {
        *mask = CPU_FLAG_ALL;
        return true;
    }
    // Names are tried before numbers. "armv6" yields that one bit, so the edsp set is then
    // skipped, while "portable" yields a mask of 0.
    for (const RoutineSet& set : SETS) {
        if (std::strcmp(text, set.Name) == 0) {
            *mask = set.Flag;
            return true;
        }
    }
    return ParseNumber(text, mask);
}

// Returns the text right after the prefix, pointing into arg: "--seed=7" gives "7". "--seed="
// gives an empty string rather than null, so it still counts as that option and ParseNumber
// refuses it.
const char* OptionValue(const char* arg, const char* name) {
    size_t length = std::strlen(name);
    return std::strncmp(arg, name, length) == 0 ? arg + length : nullptr;
}

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value;
        if (std::strcmp(arg, "--bench") == 0) {
            options->Bench = true;
        } else if ((value = OptionValue(arg, "--cpu="))) {
            if (!ParseCpu(value, &options->Mask))
                return false;
        } else if ((value = OptionValue(arg, "--seed="))) {
            if (!ParseNumber(value, &options->Seed))
                return false;
            // 0 is a seed like any other, so this flag, not the value, tells whether one was
            // given.
            options->SeedGiven = true;
        } else if ((value = OptionValue(arg, "--family="))) {
            options->Family = value;
        } else {
            return false;
        }
    }
    return true;
}

// Without --seed: the environment's seed, else the fixed one; false for a value that is
// neither a number nor "random".
bool SeedFromEnvironment(Options* options) {
    const char* text = std::getenv(SEED_VARIABLE);
    if (!text || !*text) {
        options->Seed = FIXED_SEED;
        return true;
    }
    if (std::strcmp(text, "random") == 0) {
        // Drawn once. RoutinesRun prints the seed, so a failing random run can be repeated with
        // --seed.
        options->Seed = std::random_device{}();
        return true;
    }
    return ParseNumber(text, &options->Seed);
}

bool Chosen(const RoutineFamily& family, const Options& options) {
    return !options.Family || std::strcmp(options.Family, family.Name) == 0;
}

bool AnyChosen(const RoutineFamily* families, size_t count, const Options& options) {
    for (size_t i = 0; i < count; ++i) {
        if (Chosen(families[i], options))
            return true;
    }
    return false;
}

int RunFamily(const RoutineFamily& family, const RoutineSet& set, const Options& options) {
    RoutineCheck check{family.Name, std::mt19937(options.Seed), options.Bench, 0};
    family.Check(&check);
    // RoutineFail goes quiet after the eighth failure, so with 11 failures this line follows eight
    // printed ones and gives the 11.
    if (check.Failures > SHOWN_FAILURES)
        std::printf("  ... %d failures in all\n", check.Failures);
    std::printf("%-9s %-26s %s\n", set.Name, family.Name, check.Failures ? "FAILED" : "ok");
    return check.Failures;
}

}  // namespace

// Counts before it compares, so failures 1 to 8 are printed and the ninth only adds to the count.
// It returns normally: the caller decides whether to go on.
void RoutineFail(RoutineCheck* check, const char* format, ...) {
    if (++check->Failures > SHOWN_FAILURES)
        return;
    std::printf("FAIL %s: ", check->Family);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
}

// Without --bench the body doesn't run at all, so no check may depend on its effects. The printed
// time is the total divided by rounds: 200 rounds in 5000 us print 25.00, and rounds must be
// positive.
void RoutineBench(RoutineCheck* check, const char* what, int rounds,
                  const std::function<void()>& body) {
    if (!check->Bench)
        return;
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round)
        body();
    std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    std::printf("bench %s %s: %.2f us\n", check->Family, what, spent.count() / rounds);
}

int RoutinesRun(const RoutineFamily* families, size_t count, int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    // Tested before anything runs, so that a misspelt --family ends as a usage error and not as a
    // run that checks nothing and passes.
    if (!AnyChosen(families, count, options)) {
        std::fprintf(stderr, "routines: no family %s\n", options.Family);
        return EXIT_USAGE;
    }
    if (!options.SeedGiven && !SeedFromEnvironment(&options)) {
        std::fprintf(stderr, "routines: %s is neither a number nor \"random\"\n", SEED_VARIABLE);
        return EXIT_USAGE;
    }
    CpuSetFlagsMask(options.Mask);
    // Read after the mask is set, so that --cpu decides which sets the loop visits.
    uint32_t flags = CpuGetFlags();
    std::printf("routines: --seed=%u, CPU flags 0x%x\n", options.Seed, flags);
    int failures = 0;
    uint32_t checked = 0;
    for (const RoutineSet& set : SETS) {
        // The portable set has no flag and is therefore checked under every mask.
        if (set.Flag && !(flags & set.Flag))
            continue;
        // The mask grows from set to set: with EDSP and ARMv6 present it is 0, then EDSP, then
        // EDSP and ARMv6 together.
        checked |= set.Flag;
        CpuSetFlagsMask(checked);
        for (size_t i = 0; i < count; ++i) {
            if (families[i].Set == set.Flag && Chosen(families[i], options))
                failures += RunFamily(families[i], set, options);
        }
    }
    CpuSetFlagsMask(CPU_FLAG_ALL);
    if (failures) {
        std::printf("routines: %d checks failed\n", failures);
        return EXIT_FAILED;
    }
    std::printf("routines: every check passed\n");
    return 0;
}
