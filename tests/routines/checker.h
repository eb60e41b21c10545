// The routine checker, in the manner of a checkasm: a registry of routine families, each
// checking the routines of one routine set against their portable references on random
// inputs. Every set the core runs is checked in turn, with the CPU flags narrowed to the
// sets up to it, so routine tables are chosen as a core with just those sets would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>

// One family's run.
struct RoutineCheck {
    const char* Family;
    std::mt19937 Random;  // seeded alike for every family: --family repeats its inputs
    bool Bench;
    int Failures;
};

struct RoutineFamily {
    const char* Name;
    uint32_t Set;  // the CPU_FLAG_* of the routine set it checks; 0 the portable set
    void (*Check)(RoutineCheck* check);
};

// Records a failure of the running family; the text names the inputs and what differs.
void RoutineFail(RoutineCheck* check, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// With --bench: runs body rounds times and prints the time of one run.
void RoutineBench(RoutineCheck* check, const char* what, int rounds,
                  const std::function<void()>& body);

// Reads the options (--cpu=<mask or set name>, --seed=N, --bench, --family=name), runs the
// families and returns the exit status: 0 when every check passed, 1 when one failed, 2
// for a bad command line. The seed is printed first; without --seed it comes from
// NUVO_ROUTINES_SEED (a number, or "random" for a new one each run), else it is fixed.
int RoutinesRun(const RoutineFamily* families, size_t count, int argc, char** argv);
