/*
 * Drives FaultGuardRun with bodies that fault on purpose and checks what it reports: 0 when a
 * fault was caught, 1 when the body returned. Small noinline functions raise the faults, and the
 * tests compare the FaultRecord each run fills in with the code, addresses and registers expected.
 * Later tests put guards inside guards, inside a filter and on a thread with a small stack,
 * passing results out through state structs because a faulting body never returns normally. One
 * test forks, since its subject is the death of the process.
 */
#include "host/os/fault_guard.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using host::FaultGuardRun;
using host::FaultRecord;

// The faults are made on purpose, so the sanitizers must not stop them first.
#define RAW_FAULT __attribute__((noinline, no_sanitize("address", "undefined")))

// Volatile keeps the compiler from seeing the constant zero and folding or dropping the faulting
// access or division.
volatile uintptr_t NullAddress = 0;
volatile int Zero = 0;
volatile int Sink;

RAW_FAULT void ReadNull(void*) { Sink = *reinterpret_cast<volatile int*>(NullAddress); }

// The offset of 8 gives an access address that cannot be confused with a field left at zero.
RAW_FAULT void WriteNull(void*) { *reinterpret_cast<volatile int*>(NullAddress + 8) = 1; }

RAW_FAULT void DivideByZero(void*) { Sink = 100 / Zero; }

RAW_FAULT void RunIllegal(void*)
{
#if defined(__x86_64__)
    asm volatile("ud2");
#else
    asm volatile(".inst 0xe7f000f0");  // permanently undefined
#endif
}

void Abort(void*) { abort(); }

void Nothing(void* arg) { *static_cast<int*>(arg) = 7; }

struct FaultCase {
    const char* Name;
    host::FaultBody Body;
    uint32_t Code;
};

TEST(FaultGuard, CatchesEachFaultAndContinues)
{
    const FaultCase cases[] = {
        {"null read", ReadNull, host::EXCEPTION_ACCESS_VIOLATION},
        {"illegal instruction", RunIllegal, host::EXCEPTION_ILLEGAL_INSTRUCTION},
        {"divide by zero", DivideByZero, host::EXCEPTION_INT_DIVIDE_BY_ZERO},
        {"abort", Abort, host::EXCEPTION_ABORT},
    };
    // The second round shows that catching a fault leaves the guard able to catch the same kind
    // again.
    for (int round = 0; round < 2; round++) {
        for (const FaultCase& c : cases) {
            FaultRecord record;
            // The fill pattern means a matching Code must have been written by this run, not left
            // in the stack slot by an earlier one.
            memset(&record, 0xA5, sizeof(record));
            EXPECT_EQ(FaultGuardRun(c.Body, nullptr, &record), 0) << c.Name;
            EXPECT_EQ(record.Code, c.Code) << c.Name;
            EXPECT_NE(record.Address, 0u) << c.Name;
            EXPECT_NE(record.StackPointer, 0u) << c.Name;
        }
    }
}

// Outside every guard an abort does what it did before the guards: it ends the process.
TEST(FaultGuard, AbortOutsideEveryGuardStillEndsTheProcess)
{
    // The abort has to kill a child, or it would take the whole test run down with it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // This guarded abort is caught and execution goes on, so the plain abort below runs after
        // a guard has come and gone.
        FaultGuardRun(Abort, nullptr, nullptr);
        abort();
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
}

TEST(FaultGuard, NullReadRecordsReadOfAddressZero)
{
    FaultRecord record;
    ASSERT_EQ(FaultGuardRun(ReadNull, nullptr, &record), 0);
    EXPECT_EQ(record.AccessAddress, 0u);
    EXPECT_EQ(record.Write, 0);
    EXPECT_EQ(record.Signal, SIGSEGV);
}

TEST(FaultGuard, NullWriteRecordsItsAddress)
{
    FaultRecord record;
    ASSERT_EQ(FaultGuardRun(WriteNull, nullptr, &record), 0);
    EXPECT_EQ(record.Code, host::EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(record.AccessAddress, 8u);
#if defined(__x86_64__)
    EXPECT_EQ(record.Write, 1);
#endif
}

TEST(FaultGuard, RegistersHoldProgramCounterAndStackPointer)
{
    FaultRecord record;
    ASSERT_EQ(FaultGuardRun(RunIllegal, nullptr, &record), 0);
    size_t pc = 0;
    size_t sp = 0;
    for (size_t i = 0; i < host::FAULT_REGISTER_COUNT; i++) {
        // Register names differ by architecture, so the slots are looked up by name, not by a
        // fixed index.
        if (!strcmp(host::FaultRegisterNames[i], "Rip") || !strcmp(host::FaultRegisterNames[i], "Pc"))
            pc = i;
        if (!strcmp(host::FaultRegisterNames[i], "Rsp") || !strcmp(host::FaultRegisterNames[i], "Sp"))
            sp = i;
    }
    EXPECT_EQ(record.Registers[pc], record.Address);
    EXPECT_EQ(record.Registers[sp], record.StackPointer);
    // RunIllegal is noinline and only a few instructions long, so the faulting address must lie
    // within 256 bytes of its start.
    uintptr_t start = reinterpret_cast<uintptr_t>(&RunIllegal);
    EXPECT_GE(record.Address, start);
    EXPECT_LT(record.Address, start + 256);
}

TEST(FaultGuard, BodyWithoutFaultReturnsOne)
{
    int value = 0;
    EXPECT_EQ(FaultGuardRun(Nothing, &value, nullptr), 1);
    EXPECT_EQ(value, 7);
}

// InnerResult starts at -1, which is neither of the results the tests expect from FaultGuardRun.
// AfterInner ends at 1 if the outer fault cut the body short; 2 would mean ReadNull returned.
struct NestState {
    int InnerResult = -1;
    uint32_t InnerCode = 0;
    int AfterInner = 0;
};

void InnerFaultThenOuterFault(void* arg)
{
    NestState* state = static_cast<NestState*>(arg);
    FaultRecord inner;
    state->InnerResult = FaultGuardRun(RunIllegal, nullptr, &inner);
    state->InnerCode = inner.Code;
    state->AfterInner = 1;
    ReadNull(nullptr);
    state->AfterInner = 2;
}

TEST(FaultGuard, NestedGuardsCatchInnermostFirst)
{
    NestState state;
    FaultRecord outer;
    EXPECT_EQ(FaultGuardRun(InnerFaultThenOuterFault, &state, &outer), 0);
    EXPECT_EQ(state.InnerResult, 0);
    EXPECT_EQ(state.InnerCode, host::EXCEPTION_ILLEGAL_INSTRUCTION);
    EXPECT_EQ(state.AfterInner, 1);
    EXPECT_EQ(outer.Code, host::EXCEPTION_ACCESS_VIOLATION);
    // After both guards are gone a fresh one still works.
    EXPECT_EQ(FaultGuardRun(DivideByZero, nullptr, &outer), 0);
}

struct FilterState {
    uint32_t SeenCode = 0;
    int StepResult = -1;
    uint32_t StepCode = 0;
    unsigned char Filled = 0;
};

// A report-like filter: a large buffer on the alternate stack, and a step that faults
// under a guard of its own.
void ReportLikeFilter(const FaultRecord* record, void* user)
{
    FilterState* state = static_cast<FilterState*>(user);
    state->SeenCode = record->Code;
    // Volatile forces the stores, one every 4096 bytes, so the buffer's whole span is really
    // touched. The last index is 126976, and 126976 >> 12 = 31 is the value the test expects in
    // Filled.
    volatile unsigned char buffer[128 * 1024];
    for (size_t i = 0; i < sizeof(buffer); i += 4096)
        buffer[i] = static_cast<unsigned char>(i >> 12);
    state->Filled = buffer[sizeof(buffer) - 4096];
    // The step gets its own record; the test then checks that the outer one still holds the access
    // violation.
    FaultRecord step;
    state->StepResult = FaultGuardRun(DivideByZero, nullptr, &step);
    state->StepCode = step.Code;
}

TEST(FaultGuard, FilterSeesFaultAndMayGuardItsOwnSteps)
{
    FilterState state;
    FaultRecord record;
    EXPECT_EQ(FaultGuardRun(ReadNull, nullptr, &record, ReportLikeFilter, &state), 0);
    EXPECT_EQ(state.SeenCode, host::EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(state.Filled, (128 * 1024 - 4096) >> 12);
    EXPECT_EQ(state.StepResult, 0);
    EXPECT_EQ(state.StepCode, host::EXCEPTION_INT_DIVIDE_BY_ZERO);
    EXPECT_EQ(record.Code, host::EXCEPTION_ACCESS_VIOLATION);
}

// Volatile hides the limit from the optimizer, and 1 << 30 levels are far more than the stack can
// hold.
volatile int DepthLimit = 1 << 30;

// The volatile frame and the addition after the call prevent a tail call, so each level uses at
// least 512 bytes and a 256 KiB stack is gone within 512 levels.
RAW_FAULT int Recurse(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth >= DepthLimit)
        return 0;
    return Recurse(depth + 1) + frame[0];
}

void Overflow(void*) { Sink = Recurse(0); }

void* GuardedOverflow(void* arg)
{
    FaultRecord* record = static_cast<FaultRecord*>(arg);
    // Code is forced to 0 if the recursion returns, so the test cannot pass without a caught
    // fault.
    record->Code = FaultGuardRun(Overflow, nullptr, record) ? 0 : record->Code;
    return nullptr;
}

TEST(FaultGuard, ExhaustedThreadStackIsCaughtOnTheAlternateStack)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A small stack of known size makes the overflow quick and keeps it off the main thread. An
    // alternate signal stack belongs to one thread, so this also covers a guard on a newly created
    // thread.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    FaultRecord record{};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, GuardedOverflow, &record), 0);
    // The thread writes into this frame's record, so it must be joined before the record is read
    // or goes out of scope.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(record.Code, host::EXCEPTION_ACCESS_VIOLATION);
}

}  // namespace
