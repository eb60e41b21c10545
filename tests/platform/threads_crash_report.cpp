// The crash report: the file's content and form, the notice, the release of physical memory
// and the end of the process, for faults in this process and in child processes, with dumps
// that fault or block.
#include "platform/crash_report.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/node_lifecycle.h"
#include "host/device/phys_mem.h"
#include "host/window/message_box.h"
#include "platform/phys_memory.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "tests/host/display_test_support.h"
#include "tests/platform/bound_functions.h"
#include "tests/framework/node_test_context.h"
#include "tests/host/config_home_fixture.h"

namespace {

// These codes double as element names in the report, so the tests look for "<CRGD Addr=" to find a
// kGood node and for "<CRBC Addr=" to find a kFaultyCrashed one.
constexpr FourCC kGood = FCC("CRGD");
constexpr FourCC kFaultyDump = FCC("CRBD");
constexpr FourCC kBlockingDump = FCC("CRBL");
constexpr FourCC kFaultyCrashed = FCC("CRBC");

// Base has to stay the first member, because Create casts the Node pointer it gets to a Probe. The
// classes below pass sizeof(Probe) as their size so that Value has room behind the node.
struct Probe {
    Node Base;
    int Value;
};

// Counts in this process only: a forked child raises its own copy, so the count is checked just in
// the test that faults without a fork.
int CrashedCalls;
// Ties BlockingGet to HoldTheLockForever: once the latter's thread owns it, a dump of a
// kBlockingDump node cannot go on.
std::mutex Held;

// The faults are meant: the sanitizers must let them reach the guard.
#define REAL_FAULT __attribute__((no_sanitize("address", "undefined")))

// The pointer itself is volatile, so the compiler cannot work with its known null value and must
// emit the load. The read at address zero is what the tests expect as ReadFrom="00000000".
REAL_FAULT int NullRead(void*)
{
    int* volatile pointer = nullptr;
    return *pointer;
}

REAL_FAULT int IllegalInstruction(void*)
{
    __builtin_trap();
}

REAL_FAULT int DivideByZero(void*)
{
    // Both operands from memory: a constant dividend lets the compiler avoid the division.
    volatile int dividend = 7;
    // The divisor is volatile too, or the compiler could see the zero and treat the division as
    // undefined instead of carrying it out.
    volatile int zero = 0;
    return dividend / zero;
}

// Ends by SIGABRT and not by a memory fault; the report is expected to give it code 0x40000015
// with the name "Unknown".
int Abort(void*) { abort(); }

// What an allocation that operator new cannot satisfy does when nobody catches it.
int ThrowBadAlloc(void*) { throw std::bad_alloc(); }

int RecordCrashed(Node*, int, const void*, size_t)
{
    CrashedCalls++;
    return 0;
}
// Faults while the crash is being announced to the nodes, which makes it a second fault inside the
// handling of the first.
int FaultingCrashed(Node*, int, const void*, size_t) { return NullRead(nullptr); }
int FaultingGet(Node*, int, void*, size_t) { return NullRead(nullptr); }
// Waits in the middle of the dump for as long as another thread owns Held. With the lock free it
// returns at once and leaves the output value unwritten.
int BlockingGet(Node*, int, void*, size_t)
{
    std::lock_guard<std::mutex> wait(Held);
    return 0;
}

// The one parameter of the probe classes: "Value", "Boom" or "Wait".
constexpr int PROBE_PARAM = 0x40;

// One array holds four classes: NM_END_NEXT closes a class that another follows, NM_END closes the
// last. The getters of kFaultyDump and kBlockingDump misbehave only when a dump asks for the
// parameter, while kFaultyCrashed has no parameter of its own and misbehaves only on NODE_CRASHED.
const NodeMeta kCrashClasses[] = {
    NM_CLASS(kGood), NM_SIZE(sizeof(Probe)), NM_PARAM(PROBE_PARAM, TYPE_INT),
    NM_NAME(PROBE_PARAM, u"Value"), NM_STORE(PROBE_PARAM, TYPE_INT, Probe, Value),
    NM_SET(NODE_CRASHED, RecordCrashed),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(kFaultyDump), NM_SIZE(sizeof(Probe)), NM_PARAM(PROBE_PARAM, TYPE_INT),
    NM_NAME(PROBE_PARAM, u"Boom"), NM_GET(PROBE_PARAM, FaultingGet), NM_END_NEXT(CLASS_NODE),
    NM_CLASS(kBlockingDump), NM_SIZE(sizeof(Probe)), NM_PARAM(PROBE_PARAM, TYPE_INT),
    NM_NAME(PROBE_PARAM, u"Wait"), NM_GET(PROBE_PARAM, BlockingGet), NM_END_NEXT(CLASS_NODE),
    NM_CLASS(kFaultyCrashed), NM_SIZE(sizeof(Probe)), NM_SET(NODE_CRASHED, FaultingCrashed),
    NM_END(CLASS_NODE),
};

// Stays -1 until the terminate hook runs. The hook records the code and returns, so the test
// process survives a report and can check what it left behind.
int TerminatedWith = -1;
void RecordExit(int code) { TerminatedWith = code; }

// Moves on by one character after each match, so overlapping matches count: "aa" is found twice in
// "aaa". The parts searched for here cannot overlap themselves, which makes the result a plain
// count.
int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// Gives each test a HOME of its own, in which the report appears as crash.txt, along with the
// probe classes and the notice texts. Tests either fault in this process with RecordExit as the
// hook or let RunChild take the fault in a fork.
class CrashReportTest : public host::ConfigHome {
protected:
    void SetUp() override
    {
        ConfigHome::SetUp();
        const char* home = getenv("HOME");
        // An unset HOME and an empty one both leave OldHome empty, so this flag tells TearDown
        // whether to set the variable again or remove it.
        HadHome = home != nullptr;
        OldHome = home ? home : "";
        Documents = Root + "/documents";
        ASSERT_EQ(mkdir(Documents.c_str(), 0700), 0);
        setenv("HOME", Documents.c_str(), 1);
        platform_test::BindPlatformFunctions();
        Context.Register(kCrashClasses);
        TextTableInit(&Texts, 4096, 1);
        TextTableSet(&Texts, 1, CLASS_PLAT, CRASH_TEXT_NOTICE, u"Unexpected program failure.");
        TextTableSet(&Texts, 1, CLASS_PLAT, CRASH_TEXT_CAPTION, u"Crash");
        LangSetTable(&Texts);
        // Without a screen the notice is a line on stderr.
        CrashReportPrepareNotice();
        host::MessageBoxClearLog();
        CrashedCalls = 0;
        TerminatedWith = -1;
    }
    // The nodes go first, while their classes are still registered, since Context is destroyed
    // only with the fixture. The language table pointer is cleared before the table it points to
    // is released, and the hook and watchdog are reset so that no later test inherits them.
    void TearDown() override
    {
        for (Node* node : Nodes)
            NodeDelete(node);
        LangSetTable(nullptr);
        TextTableDone(&Texts);
        CrashReportSetTerminate(nullptr);
        CrashReportSetWatchdogMs(0);
        platform_test::UnbindPlatformFunctions();
        if (HadHome)
            setenv("HOME", OldHome.c_str(), 1);
        else
            unsetenv("HOME");
        ConfigHome::TearDown();
    }

    // Value is written straight into the probe, not through the parameter. A failed creation is a
    // test failure that does not stop the test, and the null node is kept out of Nodes so that
    // TearDown does not delete it.
    Node* Create(FourCC id, int value = 0)
    {
        Node* node = NodeCreate(id);
        EXPECT_NE(node, nullptr);
        if (node) {
            reinterpret_cast<Probe*>(node)->Value = value;
            Nodes.push_back(node);
        }
        return node;
    }

    // Yields an empty string when there is no file, so a report that was never written fails the
    // searches for its content.
    std::string CrashFile() const
    {
        std::ifstream file(Documents + "/crash.txt", std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Whether the file is well-formed XML by xmllint; true when xmllint is not installed.
    bool WellFormed() const
    {
        if (access("/usr/bin/xmllint", X_OK) != 0)
            return true;
        const std::string command = "/usr/bin/xmllint --noout '" + Documents + "/crash.txt'";
        return system(command.c_str()) == 0;
    }

    // Runs the thread function under the crash guard in a child process and returns its wait
    // status; a child still running after 60 s is killed. The fork is made from this one
    // thread: the child starts its own report thread.
    int RunChild(CrashThreadFn function, unsigned watchdogMs = 0,
                 void (*prepare)() = nullptr)
    {
        CrashReportStopThread();
        const pid_t pid = fork();
        if (pid == 0) {
            // The watchdog time and the preparation are applied after the fork, so this process
            // keeps its own settings and gains no threads from them.
            CrashReportSetWatchdogMs(watchdogMs);
            if (prepare)
                prepare();
            CrashGuardRun(function, nullptr);
            // Reached only if the guard returns, that is, if the process was not ended by the
            // report. The tests expect status 1, so 99 shows up as a failure; _exit keeps the
            // child from running the test program's exit handlers.
            _exit(99);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        // With WNOHANG the call gives 0 while the child runs, so the loop can watch the deadline
        // between its 20 ms sleeps.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                // Collects the killed child. Its status then says it ended by a signal, so the
                // callers' WIFEXITED checks fail as well.
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "the crashed child did not end";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status;
    }

    NodeTestContext Context;
    TextTable Texts{};
    std::vector<Node*> Nodes;
    std::string Documents;
    std::string OldHome;
    bool HadHome = false;
};

TEST(CrashCodeName, NamesTheKnownCodes)
{
    struct Case {
        uint32_t Code;
        const char16_t* Name;
    };
    // The last two rows cover the fallback: a code without a name of its own and zero both give
    // "Unknown".
    const Case cases[] = {
        {0x80000002, u"Datatype misalignment"}, {0x80000003, u"Breakpoint"},
        {0xC0000005, u"Access violation"},      {0xC000001D, u"Illegal instruction"},
        {0xC0000094, u"Int divide by zero"},    {0xC0000095, u"Int overflow"},
        {0xC0000096, u"Priv instruction"},      {0xC00000FD, u"Stack overflow"},
        {0xC000008E, u"Unknown"},               {0, u"Unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::u16string(CrashCodeName(c.Code)), c.Name);
}

TEST_F(CrashReportTest, GuardedFaultIsReportedNoticedAndEnds)
{
    Create(kGood, 5);
    PhysMemInit();
    void* mapped = PhysMemMap(host::PHYS_MEM_BASE, host::PHYS_PAGE, 0);
    ASSERT_NE(mapped, nullptr);
    // Leaves the page mapped with a use count of 0. The report has to release even such an idle
    // mapping, and the count of -1 checked afterwards shows it is gone.
    PhysMemUnmap(mapped);
    ASSERT_EQ(PhysMemUseCount(mapped), 0);
    CrashReportSetTerminate(RecordExit);

    testing::internal::CaptureStderr();
    // The guarded function never returns a value here; since the hook returns, control comes back
    // from the guard with 0.
    EXPECT_EQ(CrashGuardRun(NullRead, nullptr), 0);
    const std::string told = testing::internal::GetCapturedStderr();

    EXPECT_EQ(TerminatedWith, 1);
    EXPECT_EQ(CrashedCalls, 1);
    EXPECT_EQ(PhysMemUseCount(mapped), -1);
    // The notice is told, never shown in this process's own boxes.
    EXPECT_EQ(told, "NuvoPlayer: Crash: Unexpected program failure.\n");
    EXPECT_TRUE(host::MessageBoxLog().empty());

    const std::string text = CrashFile();
    // A search backwards from position 0 can match only at the very start, so this checks the
    // beginning of the file.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<CRASH>\r\n", 0), 0u);
    EXPECT_NE(text.find("<Exception Code=\"0xC0000005\" CodeName=\"Access violation\" Addr=\""),
              std::string::npos);
    EXPECT_NE(text.find("ReadFrom=\"00000000\""), std::string::npos);
    EXPECT_EQ(text.find("WriteTo="), std::string::npos);
    EXPECT_EQ(Count(text, "<S Addr=\""), 256);
    EXPECT_NE(text.find("<CRGD Addr=\""), std::string::npos);
    EXPECT_NE(text.find("Value=\"5\""), std::string::npos);
    EXPECT_NE(text.find("<PLAT Addr=\""), std::string::npos);
    // The closing tag has 8 characters and the line end 2, hence the 10; nothing may follow them.
    EXPECT_EQ(text.substr(text.size() - 10), "</CRASH>\r\n");
    EXPECT_TRUE(WellFormed());

    // Each register under its own name, in order.
#if defined(__x86_64__)
    const char* names[] = {"Rax", "Rbx", "Rcx", "Rdx", "Rsi", "Rdi", "Rbp", "R8",  "R9",
                           "R10", "R11", "R12", "R13", "R14", "R15", "Rsp", "Rip", "Eflags"};
#else
    const char* names[] = {"R0", "R1",  "R2",  "R3",  "R4", "R5", "R6", "R7", "R8",
                           "R9", "R10", "R11", "R12", "Sp", "Lr", "Pc", "Psr"};
#endif
    const size_t cpu = text.find("<Cpu ");
    ASSERT_NE(cpu, std::string::npos);
    const std::string registers = text.substr(cpu, text.find("/>", cpu) - cpu);
    size_t at = 0;
    for (const char* name : names) {
        // The search resumes behind the previous match, so a register out of order is not found.
        // The space and the "=" around the name keep R1 from matching R10.
        const size_t found = registers.find(std::string(" ") + name + "=\"", at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found + 1;
    }
    // Every attribute of the element has one "=" and quote pair, so a register beyond the listed
    // ones, 18 on x86-64 and 17 otherwise, makes the count differ.
    EXPECT_EQ(Count(registers, "=\""), int(std::size(names)));

    // The stack words start at the saved stack pointer.
    auto value = [](const std::string& in, size_t from) {
        // Takes the text between the first two quotes at or after the given position.
        const size_t start = in.find('"', from) + 1;
        return in.substr(start, in.find('"', start) - start);
    };
    const char* spName = std::size(names) == 18 ? " Rsp=" : " Sp=";
    EXPECT_EQ(value(text, text.find("<S Addr=")), value(registers, registers.find(spName)));
}

TEST_F(CrashReportTest, WordsPastTheStackHaveTheirAddressOnly)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    char* memory = static_cast<char*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(memory, MAP_FAILED);
    ASSERT_EQ(mprotect(memory + page, page, PROT_NONE), 0);
    // Two words below the page that cannot be read, so of the 256 words reported from here just
    // two have content and the other 254 would fault when read.
    uintptr_t* top = reinterpret_cast<uintptr_t*>(memory + page) - 2;
    top[0] = 0x1234;
    top[1] = 0x5678;
    // No fault happens in this test: the record is filled in by hand, which lets the stack pointer
    // be placed exactly at the edge.
    host::FaultRecord record{};
    record.Code = host::EXCEPTION_ILLEGAL_INSTRUCTION;
    record.StackPointer = reinterpret_cast<uintptr_t>(top);
    CrashReportSetTerminate(RecordExit);
    EXPECT_EQ(CrashReport(&record), 1);
    munmap(memory, 2 * page);

    const std::string text = CrashFile();
    EXPECT_EQ(Count(text, "<S Addr=\""), 256);
    // All 256 addresses are listed, but only the two readable words carry data, as eight hex
    // digits: 0x1234 becomes 00001234.
    EXPECT_EQ(Count(text, " Data=\""), 2);
    EXPECT_NE(text.find(" Data=\"00001234\""), std::string::npos);
    EXPECT_NE(text.find(" Data=\"00005678\""), std::string::npos);
    EXPECT_NE(text.find("CodeName=\"Illegal instruction\""), std::string::npos);
    EXPECT_EQ(text.find("ReadFrom="), std::string::npos);
    EXPECT_TRUE(WellFormed());
}

TEST_F(CrashReportTest, ChildProcessesReportTheirFaultAndExitWithOne)
{
    Create(kGood, 5);
    struct Case {
        const char* Name;
        CrashThreadFn Fault;
        const char* Code;
        const char* CodeName;
    };
    // The last two share a code because an exception nobody catches ends in std::terminate, whose
    // default is to call abort.
    const Case cases[] = {
        {"null read", NullRead, "0xC0000005", "Access violation"},
        {"illegal instruction", IllegalInstruction, "0xC000001D", "Illegal instruction"},
        {"divide by zero", DivideByZero, "0xC0000094", "Int divide by zero"},
        {"abort", Abort, "0x40000015", "Unknown"},
        {"uncaught bad_alloc", ThrowBadAlloc, "0x40000015", "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Removes the previous case's report, which could otherwise satisfy the checks when a
        // child writes none.
        unlink((Documents + "/crash.txt").c_str());
        const int status = RunChild(c.Fault);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string text = CrashFile();
        EXPECT_NE(text.find(std::string("Code=\"") + c.Code + "\" CodeName=\"" + c.CodeName),
                  std::string::npos);
        // Compares two truth values: the read address must be present for the null read and absent
        // for every other case.
        EXPECT_EQ(text.find("ReadFrom=\"00000000\"") != std::string::npos, c.Fault == NullRead);
        EXPECT_NE(text.find("<CRGD Addr=\""), std::string::npos);
        EXPECT_TRUE(WellFormed());
    }
}

// A fault on a thread that runs outside every guard (a library's thread, a worker) is
// reported and ends the process as one inside a guard does.
TEST_F(CrashReportTest, AFaultOnAThreadOutsideEveryGuardIsReportedToo)
{
    Create(kGood, 5);
    const int status = RunChild(
        [](void*) {
            // The guard covers only the thread that calls join; the worker's fault is caught
            // through the preparation step, which runs in the child before the guard.
            std::thread worker([] { NullRead(nullptr); });
            worker.join();
            return 0;
        },
        0, [] { CrashReportForEveryThread(); });
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string text = CrashFile();
    EXPECT_NE(text.find("CodeName=\"Access violation\""), std::string::npos);
    EXPECT_NE(text.find("ReadFrom=\"00000000\""), std::string::npos);
    EXPECT_TRUE(WellFormed());
}

TEST_F(CrashReportTest, DumpThatFaultsStillClosesTheReport)
{
    Create(kGood, 5);
    Create(kFaultyDump);
    // The order of creation matters: the value 5 must be in the file from before the faulting
    // node, and the value 7 from after it must be missing.
    Create(kGood, 7);
    const int status = RunChild(NullRead);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string text = CrashFile();
    EXPECT_NE(text.find("Value=\"5\""), std::string::npos);
    // The dump ends at the node that faulted, without a trace of it.
    EXPECT_EQ(text.find("<CRBD"), std::string::npos);
    EXPECT_EQ(text.find("Value=\"7\""), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 10), "</CRASH>\r\n");
    EXPECT_TRUE(WellFormed());
}

TEST_F(CrashReportTest, BroadcastThatFaultsStillDumpsTheNodes)
{
    // Created ahead of the good node, yet both must appear in the dump: a fault in the
    // announcement costs neither of them its entry.
    Create(kFaultyCrashed);
    Create(kGood, 5);
    const int status = RunChild(NullRead);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string text = CrashFile();
    EXPECT_NE(text.find("<CRBC Addr=\""), std::string::npos);
    EXPECT_NE(text.find("Value=\"5\""), std::string::npos);
    EXPECT_TRUE(WellFormed());
}

// Runs in the child, because a thread started before the fork would not exist there. The owner
// sleeps in a loop since pause returns after a handled signal.
void HoldTheLockForever()
{
    std::thread([] {
        Held.lock();
        for (;;)
            pause();
    }).detach();
    // Comes back only once the lock is seen taken. Otherwise the dump could find it free and
    // finish, and the watchdog would have nothing to end.
    while (Held.try_lock()) {
        Held.unlock();
        std::this_thread::yield();
    }
}

TEST_F(CrashReportTest, ReportStuckOnAHeldLockEndsByTheWatchdog)
{
    Create(kBlockingDump);
    // Long enough for the report to reach the dump even in a slow build.
    const int status = RunChild(NullRead, 5000, HoldTheLockForever);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The part written before the dump stopped reached the file.
    EXPECT_NE(CrashFile().find("<Stack>"), std::string::npos);
}

}  // namespace
