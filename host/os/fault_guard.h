// Structured-exception guards on POSIX signals: a fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE) or
// an abort (SIGABRT: a failed check, an uncaught exception) inside a guarded call ends that
// call and is described by an exception record with the Windows CE exception code. Guards go
// only around probes, outside libraries, drivers and crash-report steps; code under a guard
// must not own objects with destructors across a possible fault, since the stack is unwound
// by siglongjmp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/os/types.h"

namespace host {

// Exception codes of the records.
constexpr uint32_t EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002;
constexpr uint32_t EXCEPTION_BREAKPOINT = 0x80000003;
constexpr uint32_t EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
constexpr uint32_t EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
constexpr uint32_t EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E;
constexpr uint32_t EXCEPTION_FLT_INEXACT_RESULT = 0xC000008F;
constexpr uint32_t EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090;
constexpr uint32_t EXCEPTION_FLT_OVERFLOW = 0xC0000091;
constexpr uint32_t EXCEPTION_FLT_UNDERFLOW = 0xC0000093;
constexpr uint32_t EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
constexpr uint32_t EXCEPTION_INT_OVERFLOW = 0xC0000095;
constexpr uint32_t EXCEPTION_PRIV_INSTRUCTION = 0xC0000096;
// abort(); the code Windows gives a program that ends itself this way.
constexpr uint32_t EXCEPTION_ABORT = 0x40000015;

// The faulting thread's general registers, in the order of FaultRegisterNames: on x86-64
// Rax ... R15, Rsp, Rip, Eflags; on ARM R0 ... R12, Sp, Lr, Pc, Psr.
#if defined(__x86_64__)
constexpr size_t FAULT_REGISTER_COUNT = 18;
#elif defined(__arm__)
constexpr size_t FAULT_REGISTER_COUNT = 17;
#else
#error "fault guards know the registers of x86-64 and ARM only"
#endif
extern const char* const FaultRegisterNames[FAULT_REGISTER_COUNT];

struct FaultRecord {
    uint32_t Code;                // EXCEPTION_*
    int Signal;                   // the signal that carried the fault
    uintptr_t Address;            // the faulting instruction
    uintptr_t AccessAddress;      // access violations and misalignments: the data address
    int Write;                    // access violations: 1 for a write, 0 for a read
    uintptr_t StackPointer;
    uintptr_t Registers[FAULT_REGISTER_COUNT];
};

using FaultBody = void (*)(void* arg);
// Runs inside the signal handler, on the thread's alternate stack, before the guard is
// left; the faulting stack is still intact. It may use guards of its own.
using FaultFilter = void (*)(const FaultRecord* record, void* user);

// Runs body(arg) under a guard. Returns 1 when the body returned, 0 when a fault ended it;
// then record (optional) describes the fault, after filter (optional) has seen it. Guards
// nest: a fault goes to the innermost guard of its thread. A fault outside every guard
// takes the action that was installed before the guards (by default, the process ends).
int FaultGuardRun(FaultBody body, void* arg, FaultRecord* record, FaultFilter filter = nullptr,
                  void* filterUser = nullptr);

// A fault outside every guard of its thread goes to filter (null: none) before it takes the
// action installed before the guards: a filter that ends the process (a crash report) makes
// a fault on any thread end the same way. The record describes the fault; the filter runs in
// the signal handler, on the faulting thread's own stack.
void FaultSetUnguardedFilter(FaultFilter filter, void* user = nullptr);

// The alternate signal stack each guarded thread gets: room for a crash report.
constexpr size_t FAULT_STACK_SIZE = 512 * 1024;

// Work inside a fault's filter (a crash report) can be stopped by a lock the faulting code
// held: armed, the watchdog ends the process with exitCode unless disarmed within ms
// milliseconds. One watchdog per process; both calls are async-signal-safe.
void FaultWatchdogArm(unsigned ms, int exitCode);
void FaultWatchdogDisarm();

// Ends the process at once with exitCode: no exit handlers, no destructors, no flushing of
// streams. Async-signal-safe.
[[noreturn]] void FaultTerminateProcess(int exitCode);

// TRUE when some of the bytes at address cannot be read (FALSE for none). The kernel reads
// them for us, so a bad address answers instead of faulting and needs no guard.
BOOL IsBadReadPtr(const void* address, size_t bytes);

}  // namespace host
