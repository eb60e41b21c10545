// The checker itself: which families run under which flags, its options, and that a
// failure shows its inputs and fails the run.
#include "checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "runtime/cpu.h"

namespace {

// Entries are added in call order, so comparing the vector checks the order of the families as
// well as the choice.
std::vector<std::pair<std::string, uint32_t>> g_runs;  // family, the flags it saw
// The first number drawn stands for the whole input sequence: two runs from the same seed must
// agree on it.
uint32_t g_firstRandom;

void Record(RoutineCheck* check) {
    g_runs.push_back({check->Family, CpuGetFlags()});
    g_firstRandom = check->Random();
}

void FailsWithInputs(RoutineCheck* check) {
    RoutineFail(check, "a=%d b=%d: got %d, want %d", 3, 4, 8, 7);
}

// Each entry gives a name, the CPU flag it needs (0 for none) and the function to call.
const RoutineFamily FAMILIES[] = {
    {"portable", 0, Record},
    {"edsp", CPU_FLAG_EDSP, Record},
    {"armv6", CPU_FLAG_ARMV6, Record},
    {"iwmmxt", CPU_FLAG_IWMMXT, Record},
};

using Runs = std::vector<std::pair<std::string, uint32_t>>;

class RoutinesRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pretended core has EDSP and IWMMXT but not ARMV6, so the armv6 family must stay out
        // of every expected list.
        CpuSetFlags(CPU_FLAG_EDSP | CPU_FLAG_IWMMXT);
        g_runs.clear();
        // The run's own seed variable stays out of these runs; each test sets what it needs.
        if (const char* seed = std::getenv(kSeedVariable))
            SavedSeed = seed;
        unsetenv(kSeedVariable);
    }
    // Flags, mask and environment belong to the whole process, so they are put back for the tests
    // that follow.
    void TearDown() override {
        CpuSetFlags(0);
        CpuSetFlagsMask(CPU_FLAG_ALL);
        if (SavedSeed.empty())
            unsetenv(kSeedVariable);
        else
            setenv(kSeedVariable, SavedSeed.c_str(), 1);
    }

    // Calls the checker as a command line would, with the program name as argument 0. The strings
    // are held by value in args, and argv points into them, so args must not change once argv is
    // filled. Output holds the text of the latest run alone.
    int Run(const RoutineFamily* families, size_t count, std::vector<std::string> args) {
        args.insert(args.begin(), "routines");
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        ::testing::internal::CaptureStdout();
        int status = RoutinesRun(families, count, static_cast<int>(argv.size()), argv.data());
        Output = ::testing::internal::GetCapturedStdout();
        return status;
    }

    // The seed the run printed, or -1.
    int64_t PrintedSeed() const {
        // The number starts 7 characters on, after "--seed=", and strtoll stops at the first
        // character that is no digit.
        const size_t at = Output.find("--seed=");
        return at == std::string::npos ? -1 : std::strtoll(Output.c_str() + at + 7, nullptr, 10);
    }

    static constexpr const char* kSeedVariable = "NUVO_ROUTINES_SEED";
    std::string Output;
    std::string SavedSeed;
};

TEST_F(RoutinesRunTest, EachSetOfTheCoreRunsWithTheFlagsUpToIt) {
    EXPECT_EQ(Run(FAMILIES, std::size(FAMILIES), {}), 0);
    // Flags build up in the order of the sets: iwmmxt also sees EDSP, while portable sees none.
    EXPECT_EQ(g_runs, (Runs{{"portable", 0},
                            {"edsp", CPU_FLAG_EDSP},
                            {"iwmmxt", CPU_FLAG_EDSP | CPU_FLAG_IWMMXT}}));
    // The run narrows the flags for each family and must leave them as it found them.
    EXPECT_EQ(CpuGetFlags(), CPU_FLAG_EDSP | CPU_FLAG_IWMMXT);
}

TEST_F(RoutinesRunTest, CpuOptionNarrowsTheSets) {
    struct Case {
        const char* Option;
        Runs Expected;
    };
    // A set's name admits everything up to that set, whereas a number is taken as the flag bits
    // themselves: 0x4 leaves out EDSP, so iwmmxt sees its own flag alone.
    const Case cases[] = {
        {"--cpu=portable", {{"portable", 0}}},
        {"--cpu=edsp", {{"portable", 0}, {"edsp", CPU_FLAG_EDSP}}},
        {"--cpu=0x4", {{"portable", 0}, {"iwmmxt", CPU_FLAG_IWMMXT}}},
        {"--cpu=all", {{"portable", 0}, {"edsp", CPU_FLAG_EDSP},
                       {"iwmmxt", CPU_FLAG_EDSP | CPU_FLAG_IWMMXT}}},
    };
    for (const Case& c : cases) {
        // SetUp clears the record once per test, so each pass of the loop has to clear it again.
        g_runs.clear();
        EXPECT_EQ(Run(FAMILIES, std::size(FAMILIES), {c.Option}), 0) << c.Option;
        EXPECT_EQ(g_runs, c.Expected) << c.Option;
    }
}

TEST_F(RoutinesRunTest, FamilyOptionRunsThatFamilyAlone) {
    EXPECT_EQ(Run(FAMILIES, std::size(FAMILIES), {"--family=edsp"}), 0);
    EXPECT_EQ(g_runs, (Runs{{"edsp", CPU_FLAG_EDSP}}));
}

TEST_F(RoutinesRunTest, SeedIsPrintedAndRepeatsTheInputs) {
    const RoutineFamily one[] = {{"portable", 0, Record}};
    Run(one, 1, {"--seed=1234"});
    EXPECT_NE(Output.find("--seed=1234"), std::string::npos) << Output;
    // The next run overwrites g_firstRandom, so the value is kept aside first.
    uint32_t first = g_firstRandom;
    Run(one, 1, {"--seed=1234"});
    EXPECT_EQ(g_firstRandom, first);
    Run(one, 1, {});
    EXPECT_NE(Output.find("--seed="), std::string::npos) << Output;
}

// A run that names no seed (as CTest runs the checker) draws the inputs of the run before.
TEST_F(RoutinesRunTest, WithoutASeedEveryRunDrawsTheSameInputs) {
    const RoutineFamily one[] = {{"portable", 0, Record}};
    ASSERT_EQ(Run(one, 1, {}), 0);
    const int64_t seed = PrintedSeed();
    const uint32_t first = g_firstRandom;
    // A missing seed reads as -1 and would otherwise compare equal from run to run.
    ASSERT_GE(seed, 0) << Output;
    for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(Run(one, 1, {}), 0);
        EXPECT_EQ(PrintedSeed(), seed) << Output;
        EXPECT_EQ(g_firstRandom, first);
    }
}

TEST_F(RoutinesRunTest, TheEnvironmentsSeedIsTakenAndRandomDrawsANewOne) {
    const RoutineFamily one[] = {{"portable", 0, Record}};
    setenv(kSeedVariable, "1234", 1);
    ASSERT_EQ(Run(one, 1, {}), 0);
    EXPECT_EQ(PrintedSeed(), 1234) << Output;
    const uint32_t fromEnvironment = g_firstRandom;
    // With the variable gone, the second run can get 1234 from the option alone, so equal inputs
    // show that both ways of giving a seed lead to the same sequence.
    unsetenv(kSeedVariable);
    ASSERT_EQ(Run(one, 1, {"--seed=1234"}), 0);
    EXPECT_EQ(g_firstRandom, fromEnvironment);
    // --seed goes before the environment.
    setenv(kSeedVariable, "99", 1);
    ASSERT_EQ(Run(one, 1, {"--seed=1234"}), 0);
    EXPECT_EQ(PrintedSeed(), 1234) << Output;
    // "random": each run its own seed, printed (four alike would be a one in 2^96 chance).
    setenv(kSeedVariable, "random", 1);
    std::vector<int64_t> seeds;
    for (int run = 0; run < 4; ++run) {
        ASSERT_EQ(Run(one, 1, {}), 0);
        seeds.push_back(PrintedSeed());
        ASSERT_GE(seeds.back(), 0) << Output;
    }
    // A count of 4 would mean that every run had the first run's seed; a chance repeat of one or
    // two is allowed.
    EXPECT_NE(std::count(seeds.begin(), seeds.end(), seeds[0]), 4);
    // Not a number, more than 32 bits hold (the limit is 4294967295), and negative: each must end
    // with status 2 before a family runs.
    for (const char* bad : {"x", "99999999999", "-1"}) {
        setenv(kSeedVariable, bad, 1);
        g_runs.clear();
        EXPECT_EQ(Run(one, 1, {}), 2) << bad;
        EXPECT_TRUE(g_runs.empty()) << bad;
    }
}

TEST_F(RoutinesRunTest, AFailureShowsItsInputsAndFailsTheRun) {
    const RoutineFamily families[] = {{"portable", 0, Record}, {"bad", 0, FailsWithInputs}};
    // Status 1 means that a check failed, as against 2 for arguments that were refused.
    EXPECT_EQ(Run(families, std::size(families), {}), 1);
    // The checker puts the family's name before the formatted text, so the report says where the
    // inputs belong.
    EXPECT_NE(Output.find("FAIL bad: a=3 b=4: got 8, want 7"), std::string::npos) << Output;
}

TEST_F(RoutinesRunTest, BadCommandLinesAreRefused) {
    for (const char* option : {"--cpu=fast", "--cpu=", "--seed=x", "--seed=99999999999",
                               "--family=nosuch", "--verbose"}) {
        // No clearing is needed between options, since a refused command line records nothing.
        EXPECT_EQ(Run(FAMILIES, std::size(FAMILIES), {option}), 2) << option;
        EXPECT_TRUE(g_runs.empty()) << option;
    }
}

}  // namespace
