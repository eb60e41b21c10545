// Guards that turn POSIX signals into structured exceptions around outside code, and the
// filter of faults outside every guard.
#include "host/os/fault_guard.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>

namespace host {

#if defined(__x86_64__)
const char* const FaultRegisterNames[FAULT_REGISTER_COUNT] = {
    "Rax", "Rbx", "Rcx", "Rdx", "Rsi", "Rdi", "Rbp", "R8",  "R9",
    "R10", "R11", "R12", "R13", "R14", "R15", "Rsp", "Rip", "Eflags"};
#else
const char* const FaultRegisterNames[FAULT_REGISTER_COUNT] = {
    "R0", "R1", "R2",  "R3",  "R4", "R5", "R6", "R7", "R8",
    "R9", "R10", "R11", "R12", "Sp", "Lr", "Pc", "Psr"};
#endif

namespace {

constexpr int GUARDED_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t SIGNAL_COUNT = sizeof(GUARDED_SIGNALS) / sizeof(GUARDED_SIGNALS[0]);

struct Guard {
    sigjmp_buf Jump;
    Guard* Outer;
    FaultFilter Filter;
    void* FilterUser;
    FaultRecord Record;
};

// The actions found at installation: faults outside every guard are passed on to them.
struct sigaction PreviousActions[SIGNAL_COUNT];
pthread_once_t InstallOnce = PTHREAD_ONCE_INIT;

thread_local Guard* Innermost = nullptr;
// Filters of this thread running: a guard inside one (a report step) makes no alternate
// stack, whose first making on a thread allocates (the thread's exit must free it), which a
// signal handler may not.
thread_local int FiltersRunning = 0;

// FaultSetUnguardedFilter.
std::atomic<FaultFilter> UnguardedFilter{nullptr};
std::atomic<void*> UnguardedUser{nullptr};

// The thread's alternate signal stack, so that a fault on an exhausted stack and the report
// written from the handler have room.
struct AltStack {
    void* Base = nullptr;
    ~AltStack()
    {
        if (!Base)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(Base, FAULT_STACK_SIZE);
    }
};
thread_local AltStack ThreadAltStack;

void EnsureAltStack()
{
    AltStack& stack = ThreadAltStack;
    if (stack.Base)
        return;
    void* base = mmap(nullptr, FAULT_STACK_SIZE, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base == MAP_FAILED)
        return;  // the handler then runs on the thread's own stack
    stack_t alt{};
    alt.ss_sp = base;
    alt.ss_size = FAULT_STACK_SIZE;
    if (sigaltstack(&alt, nullptr) != 0) {
        munmap(base, FAULT_STACK_SIZE);
        return;
    }
    stack.Base = base;
}

uint32_t CodeOf(int signal, int code)
{
    switch (signal) {
    case SIGSEGV:
        return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
        return code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_ACCESS_VIOLATION;
    case SIGILL:
        return code == ILL_PRVOPC || code == ILL_PRVREG ? EXCEPTION_PRIV_INSTRUCTION
                                                         : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGABRT:
        return EXCEPTION_ABORT;
    default:
        break;
    }
    switch (code) {
    case FPE_INTOVF:
        return EXCEPTION_INT_OVERFLOW;
    case FPE_FLTDIV:
        return EXCEPTION_FLT_DIVIDE_BY_ZERO;
    case FPE_FLTOVF:
        return EXCEPTION_FLT_OVERFLOW;
    case FPE_FLTUND:
        return EXCEPTION_FLT_UNDERFLOW;
    case FPE_FLTRES:
        return EXCEPTION_FLT_INEXACT_RESULT;
    case FPE_FLTINV:
        return EXCEPTION_FLT_INVALID_OPERATION;
    default:
        // FPE_INTDIV, and the ARM run-time library's division helpers, which raise SIGFPE
        // themselves for a zero divisor.
        return EXCEPTION_INT_DIVIDE_BY_ZERO;
    }
}

void Describe(int signal, const siginfo_t* info, const ucontext_t* context, FaultRecord* record)
{
    *record = FaultRecord{};
    record->Signal = signal;
    record->Code = CodeOf(signal, info->si_code);
    if (signal == SIGSEGV || signal == SIGBUS)
        record->AccessAddress = reinterpret_cast<uintptr_t>(info->si_addr);
#if defined(__x86_64__)
    static constexpr int ORDER[FAULT_REGISTER_COUNT] = {
        REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_RBP, REG_R8, REG_R9,
        REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RSP, REG_RIP, REG_EFL};
    const greg_t* regs = context->uc_mcontext.gregs;
    for (size_t i = 0; i < FAULT_REGISTER_COUNT; i++)
        record->Registers[i] = static_cast<uintptr_t>(regs[ORDER[i]]);
    record->Address = static_cast<uintptr_t>(regs[REG_RIP]);
    record->StackPointer = static_cast<uintptr_t>(regs[REG_RSP]);
    // Page faults (trap 14) carry the write bit in the error code.
    record->Write = signal == SIGSEGV && regs[REG_TRAPNO] == 14 && (regs[REG_ERR] & 2) ? 1 : 0;
#else
    const mcontext_t& m = context->uc_mcontext;
    const unsigned long values[FAULT_REGISTER_COUNT] = {
        m.arm_r0, m.arm_r1, m.arm_r2, m.arm_r3, m.arm_r4,  m.arm_r5, m.arm_r6, m.arm_r7, m.arm_r8,
        m.arm_r9, m.arm_r10, m.arm_fp, m.arm_ip, m.arm_sp, m.arm_lr, m.arm_pc, m.arm_cpsr};
    for (size_t i = 0; i < FAULT_REGISTER_COUNT; i++)
        record->Registers[i] = values[i];
    record->Address = m.arm_pc;
    record->StackPointer = m.arm_sp;
    // Data aborts carry the fault status, whose bit 11 marks a write.
    record->Write = signal == SIGSEGV && (m.error_code & (1u << 11)) ? 1 : 0;
#endif
}

void PassOn(int signal, siginfo_t* info, void* context)
{
    size_t index = 0;
    while (GUARDED_SIGNALS[index] != signal)
        index++;
    const struct sigaction& previous = PreviousActions[index];
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // Back to the default action: a faulting instruction faults again on return, a signal
    // that was sent is sent again.
    sigaction(signal, &previous, nullptr);
    if (info->si_code <= 0)
        raise(signal);
}

// A report step may fault again inside a filter and needs its own guard, so the fault signals
// must not stay blocked while it runs.
void UnblockFaults()
{
    sigset_t faults;
    sigemptyset(&faults);
    for (int fault : GUARDED_SIGNALS)
        sigaddset(&faults, fault);
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
}

void OnFault(int signal, siginfo_t* info, void* context)
{
    Guard* guard = Innermost;
    if (!guard) {
        if (const FaultFilter filter = UnguardedFilter.load()) {
            FaultRecord record;
            Describe(signal, info, static_cast<const ucontext_t*>(context), &record);
            UnblockFaults();
            FiltersRunning++;
            filter(&record, UnguardedUser.load());
            FiltersRunning--;
        }
        PassOn(signal, info, context);
        return;
    }
    Innermost = guard->Outer;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    Describe(signal, info, static_cast<const ucontext_t*>(context), &guard->Record);
    if (guard->Filter) {
        UnblockFaults();
        FiltersRunning++;
        guard->Filter(&guard->Record, guard->FilterUser);
        FiltersRunning--;
    }
    siglongjmp(guard->Jump, 1);
}

void InstallHandlers()
{
    struct sigaction action{};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < SIGNAL_COUNT; i++)
        sigaction(GUARDED_SIGNALS[i], &action, &PreviousActions[i]);
}

volatile sig_atomic_t WatchdogExitCode = 1;
struct sigaction AlarmBefore;

void WatchdogFired(int) { _exit(WatchdogExitCode); }

}  // namespace

int FaultGuardRun(FaultBody body, void* arg, FaultRecord* record, FaultFilter filter,
                  void* filterUser)
{
    pthread_once(&InstallOnce, InstallHandlers);
    if (!FiltersRunning)
        EnsureAltStack();
    Guard guard;
    guard.Outer = Innermost;
    guard.Filter = filter;
    guard.FilterUser = filterUser;
    if (sigsetjmp(guard.Jump, 1)) {
        if (record)
            *record = guard.Record;
        return 0;
    }
    Innermost = &guard;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    body(arg);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    Innermost = guard.Outer;
    return 1;
}

void FaultSetUnguardedFilter(FaultFilter filter, void* user)
{
    pthread_once(&InstallOnce, InstallHandlers);
    UnguardedUser.store(user);
    UnguardedFilter.store(filter);
}

void FaultWatchdogArm(unsigned ms, int exitCode)
{
    WatchdogExitCode = exitCode;
    struct sigaction action{};
    action.sa_handler = WatchdogFired;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &AlarmBefore);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    itimerval timer{};
    timer.it_value.tv_sec = ms / 1000;
    timer.it_value.tv_usec = suseconds_t(ms % 1000) * 1000;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void FaultWatchdogDisarm()
{
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &AlarmBefore, nullptr);
}

void FaultTerminateProcess(int exitCode) { _exit(exitCode); }

namespace {

constexpr size_t READ_PIECE = 4096;

// Where the call is missing (emulators), writing the bytes into a pipe tells the same: the
// kernel answers EFAULT for memory it cannot read.
bool ReadableThroughPipe(const void* address, size_t size)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    bool readable = write(fds[1], address, size) == static_cast<ssize_t>(size);
    close(fds[0]);
    close(fds[1]);
    return readable;
}

bool ReadablePiece(uintptr_t at, size_t size)
{
    char buffer[READ_PIECE];
    iovec local{buffer, size};
    iovec remote{reinterpret_cast<void*>(at), size};
    ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (got < 0 && errno != EFAULT)
        return ReadableThroughPipe(reinterpret_cast<void*>(at), size);
    return got == static_cast<ssize_t>(size);
}

}  // namespace

BOOL IsBadReadPtr(const void* address, size_t bytes)
{
    // Reading our own memory through the kernel reports a bad address as an error instead
    // of a fault.
    uintptr_t at = reinterpret_cast<uintptr_t>(address);
    while (bytes) {
        size_t piece = bytes < READ_PIECE ? bytes : READ_PIECE;
        if (!ReadablePiece(at, piece))
            return TRUE;
        at += piece;
        bytes -= piece;
    }
    return FALSE;
}

}  // namespace host
