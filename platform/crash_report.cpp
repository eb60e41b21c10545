// The crash report: "crash.txt", exit code 1, and a 10 s watchdog.
#include "platform/crash_report.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "framework/context.h"
#include "framework/node_notify.h"
#include "host/os/file.h"
#include "host/os/text.h"
#include "host/os/time.h"
#include "host/window/crash_notice.h"
#include "platform/config.h"
#include "platform/folders.h"
#include "platform/memory_info.h"
#include "platform/phys_memory.h"
#include "platform/stream.h"
#include "platform/xml_params.h"
#include "runtime/context_global.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/url.h"

namespace {

constexpr int STACK_WORDS = 256;
constexpr uint32_t CODE_TYPE = TYPE_UINT | ParamUnit(1);        // hexadecimal
constexpr uint32_t CODE_POINTER = TYPE_POINTER | ParamUnit(10);  // with module and offset
constexpr uint32_t PLAIN_POINTER = TYPE_POINTER;
constexpr size_t PATH_CHARS = 1024;

// The report's file stream. The bytes are held in a buffer set aside beforehand and reach
// the file at points where every element below the root is closed, so that a node dump cut
// short by a fault can be taken back to its last whole element and the document still ends
// well-formed. The tracker follows the writer's output, in which quotes and angle brackets
// inside values are always escaped.
constexpr size_t STREAM_BUFFER = 256 * 1024;

enum class Scan : uint8_t { Text, TagOpen, StartTag, Slash, Value, EndTag, Declaration };

struct CrashStream {
    Node Base;                 // first: the writer's stream node
    int File;                  // descriptor
    size_t Used;               // bytes in Buffer
    size_t Committed;          // bytes of Buffer up to the last closing point
    int Depth;                 // open elements
    int CommittedDepth;
    Scan State;
    char Buffer[STREAM_BUFFER];
};

CrashStream Stream;
StreamVtable StreamTable;

void StreamNoEnum(Node*, Array*) {}
int StreamNoGet(Node*, int, void*, size_t) { return ERR_INVALIDPARAM; }
int StreamNoSet(Node*, int, const void*, size_t) { return ERR_INVALIDPARAM; }
uintptr_t StreamNoMeta(Node*, int, int) { return 0; }

void Track(CrashStream& s, char c)
{
    switch (s.State) {
    case Scan::Text:
        if (c == '<')
            s.State = Scan::TagOpen;
        return;
    case Scan::TagOpen:
        if (c == '?' || c == '!') {
            s.State = Scan::Declaration;
        } else if (c == '/') {
            s.State = Scan::EndTag;
        } else {
            s.Depth++;
            s.State = Scan::StartTag;
        }
        return;
    case Scan::Declaration:
        if (c == '>')
            s.State = Scan::Text;
        return;
    case Scan::Value:
        if (c == '"')
            s.State = Scan::StartTag;
        return;
    case Scan::Slash:
        if (c == '>') {
            s.Depth--;
            s.State = Scan::Text;
            break;
        }
        s.State = Scan::StartTag;
        [[fallthrough]];
    case Scan::StartTag:
        if (c == '"')
            s.State = Scan::Value;
        else if (c == '/')
            s.State = Scan::Slash;
        else if (c == '>')
            s.State = Scan::Text;
        if (s.State != Scan::Text)
            return;
        break;
    case Scan::EndTag:
        if (c != '>')
            return;
        s.Depth--;
        s.State = Scan::Text;
        break;
    }
    // A tag just closed: with nothing open below the root, what was written stands.
    if (s.Depth <= 1) {
        s.Committed = s.Used;
        s.CommittedDepth = s.Depth;
    }
}

bool WriteOut(CrashStream& s, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t wrote = write(s.File, s.Buffer + done, count - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += size_t(wrote);
    }
    return true;
}

// Writes the committed bytes (all of them when nothing is committed yet and the buffer is
// full) and keeps the rest.
bool Flush(CrashStream& s, bool everything)
{
    size_t count = everything || !s.Committed ? s.Used : s.Committed;
    const bool ok = WriteOut(s, count);
    memmove(s.Buffer, s.Buffer + count, s.Used - count);
    s.Used -= count;
    s.Committed = s.Committed > count ? s.Committed - count : 0;
    return ok;
}

// Takes back what was written after the last closing point.
void Rollback(CrashStream& s)
{
    s.Used = s.Committed;
    s.Depth = s.CommittedDepth;
    s.State = Scan::Text;
}

void StreamOpenFile(int file, Context* ctx)
{
    StreamTable = StreamVtable{};
    StreamTable.Node.Ctx = ctx;
    StreamTable.Node.Class = CLASS_STRM;
    StreamTable.Node.Enum = StreamNoEnum;
    StreamTable.Node.Get = StreamNoGet;
    StreamTable.Node.Set = StreamNoSet;
    StreamTable.Node.GetMeta = StreamNoMeta;
    StreamTable.Open = StreamBaseOpen;
    StreamTable.Read = StreamBaseRead;
    StreamTable.ReadBlock = StreamBaseReadBlock;
    StreamTable.Write = CrashWriteFile;
    StreamTable.Seek = StreamBaseSeek;
    StreamTable.OpenDir = StreamBaseOpenDir;
    StreamTable.EnumDir = StreamBaseEnumDir;
    StreamTable.Blocking = StreamBaseBlocking;
    StreamTable.Wait = StreamBaseWait;
    Stream.Base = Node{&StreamTable.Node, nullptr, 1};
    Stream.File = file;
    Stream.Used = 0;
    Stream.Committed = 0;
    Stream.Depth = 0;
    Stream.CommittedDepth = 0;
    Stream.State = Scan::Text;
}

struct CodeName {
    uint32_t Code;
    const WChar* Name;
};

const CodeName CODE_NAMES[] = {
    {host::EXCEPTION_DATATYPE_MISALIGNMENT, u"Datatype misalignment"},
    {host::EXCEPTION_BREAKPOINT, u"Breakpoint"},
    {host::EXCEPTION_ACCESS_VIOLATION, u"Access violation"},
    {host::EXCEPTION_ILLEGAL_INSTRUCTION, u"Illegal instruction"},
    {host::EXCEPTION_INT_DIVIDE_BY_ZERO, u"Int divide by zero"},
    {host::EXCEPTION_INT_OVERFLOW, u"Int overflow"},
    {host::EXCEPTION_PRIV_INSTRUCTION, u"Priv instruction"},
    {0xC00000FD, u"Stack overflow"},
};

// Test knobs and the state of a running report.
std::atomic<unsigned> WatchdogMs{0};
std::atomic<void (*)(int)> Terminate{nullptr};
std::atomic<int> Reporting{0};

// Ends the process with the crash's exit code unless disarmed in time.
void WatchdogArm()
{
    const unsigned ms = WatchdogMs.load();
    host::FaultWatchdogArm(ms ? ms : CRASH_WATCHDOG_MS, CRASH_EXIT_CODE);
}

void WriteException(XmlWriter* root, const host::FaultRecord* record)
{
    XmlWriter element{};
    XmlWriteChild(&element, root, u"Exception");
    const uint32_t code = record->Code;
    XmlWriteAttr(&element, u"Code", &code, CODE_TYPE);
    const WChar* name = CrashCodeName(code);
    XmlWriteAttrValue(&element, u"CodeName", name, (StrLen(name) + 1) * sizeof(WChar),
                      TYPE_STRING);
    const uintptr_t address = record->Address;
    XmlWriteAttr(&element, u"Addr", &address, CODE_POINTER);
    if (code == host::EXCEPTION_ACCESS_VIOLATION) {
        const uintptr_t target = record->AccessAddress;
        XmlWriteAttr(&element, record->Write ? u"WriteTo" : u"ReadFrom", &target, CODE_POINTER);
    }
    XmlWriteEnd(&element);
}

void WriteCpu(XmlWriter* root, const host::FaultRecord* record)
{
    XmlWriter element{};
    XmlWriteChild(&element, root, u"Cpu");
    for (size_t i = 0; i < host::FAULT_REGISTER_COUNT; i++) {
        WChar name[16];
        StrCopyAscii(name, 16, host::FaultRegisterNames[i]);
        const uintptr_t value = record->Registers[i];
        XmlWriteAttr(&element, name, &value, CODE_POINTER);
    }
    XmlWriteEnd(&element);
}

// A word of the crashed thread's stack, which a sanitizer build keeps partly poisoned.
__attribute__((no_sanitize("address", "undefined"))) uintptr_t ReadStackWord(const void* place)
{
    return *static_cast<const volatile uintptr_t*>(place);
}

// The words from the saved stack pointer up; those that cannot be read have their address
// only.
void WriteStack(XmlWriter* root, const host::FaultRecord* record)
{
    XmlWriter element{};
    XmlWriteChild(&element, root, u"Stack");
    for (int i = 0; i < STACK_WORDS; i++) {
        const uintptr_t address = record->StackPointer + uintptr_t(i) * sizeof(uintptr_t);
        XmlWriter word{};
        XmlWriteChild(&word, &element, u"S");
        XmlWriteAttr(&word, u"Addr", &address, PLAIN_POINTER);
        const void* place = reinterpret_cast<const void*>(address);
        if (MemoryIsReadable(place, sizeof(uintptr_t))) {
            const uintptr_t data = ReadStackWord(place);
            XmlWriteAttr(&word, u"Data", &data, CODE_POINTER);
        }
        XmlWriteEnd(&word);
    }
    XmlWriteEnd(&element);
}

void BroadcastCrashed(void*) { NodeBroadcastSet(NODE_CRASHED, nullptr, 0); }

void DumpNodes(void* root) { NodeDumpAll(static_cast<XmlWriter*>(root)); }

// The report's file as the system names it, found before any crash: a crash only opens it
// (the documents folder's lookup and the conversion of its name allocate). Two places, so
// that a crash reads a whole name while a new one is made.
struct ReportPath {
    std::mutex Making;
    std::atomic<int> Current{-1};
    char Path[2][PATH_MAX];
};

ReportPath& ThePath()
{
    // Never destroyed: a crash may come while static objects are being destroyed.
    static ReportPath* const path = new ReportPath;
    return *path;
}

void PreparePath()
{
    WChar path[PATH_CHARS];
    FolderGetDocuments(path, PATH_CHARS);
    PathAddSeparator(path, PATH_CHARS);
    StrConcat(path, PATH_CHARS, CRASH_FILE_NAME);
    std::string name = host::Utf16ToUtf8(path);
    if (host::IsBackslashPath(path)) {
        for (char& c : name)
            c = c == '\\' ? '/' : c;
    }
    ReportPath& p = ThePath();
    std::lock_guard<std::mutex> hold(p.Making);
    if (name.size() >= PATH_MAX) {
        p.Current.store(-1);
        return;
    }
    const int next = p.Current.load() == 0 ? 1 : 0;
    memcpy(p.Path[next], name.c_str(), name.size() + 1);
    p.Current.store(next);
}

// Opens (makes or empties) the report's file, a regular file only: a pipe or a device of
// that name would stop or receive the report. -1 when it cannot be had.
int OpenReportFile()
{
    const int current = ThePath().Current.load();
    if (current < 0)
        return -1;
    int fd;
    do
        fd = open(ThePath().Path[current],
                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Steps 1 to 5: the file, when it can be made.
void WriteReport(const host::FaultRecord* record)
{
    Context* ctx = ContextGetGlobal();
    if (!ctx)
        return;
    const int file = OpenReportFile();
    if (file < 0)
        return;
    StreamOpenFile(file, ctx);
    XmlWriter root{};
    root.Stream = &Stream.Base;
    XmlWriteBegin(&root, u"CRASH");
    WriteException(&root, record);
    WriteCpu(&root, record);
    WriteStack(&root, record);
    // What is known about the fault reaches the file before any node is asked.
    Flush(Stream, false);
    // Each step under its own guard: a fault ends that step only. A dump cut short is taken
    // back to its last whole element.
    host::FaultGuardRun(BroadcastCrashed, nullptr, nullptr);
    if (!host::FaultGuardRun(DumpNodes, &root, nullptr))
        Rollback(Stream);
    XmlWriteEnd(&root);
    Flush(Stream, true);
    close(file);
}

}  // namespace

int CrashWriteFile(Node* stream, const void* data, size_t length, size_t* written)
{
    CrashStream& s = *reinterpret_cast<CrashStream*>(stream);
    const char* bytes = static_cast<const char*>(data);
    size_t taken = 0;
    int result = 0;
    while (taken < length) {
        if (s.Used == STREAM_BUFFER && !Flush(s, false)) {
            result = ERR_WRITE;
            break;
        }
        const char c = bytes[taken++];
        s.Buffer[s.Used++] = c;
        Track(s, c);
    }
    if (written)
        *written = taken;
    return result;
}

const WChar* CrashCodeName(uint32_t code)
{
    for (const CodeName& row : CODE_NAMES) {
        if (row.Code == code)
            return row.Name;
    }
    return u"Unknown";
}

namespace {

// The report's end: the file, the notice (a process of its own or a line on stderr, which
// this one does not wait for: nothing here forks, waits for the user or takes the screen's
// locks), the release of the mappings, and the end of the process. The signal watchdog, when
// armed, is disarmed before the end.
void ReportAndEnd(const host::FaultRecord* record, bool watchdogArmed)
{
    WriteReport(record);
    host::CrashNoticeShow();
    PhysMemDone();
    if (watchdogArmed)
        host::FaultWatchdogDisarm();
    if (void (*terminate)(int) = Terminate.load())
        terminate(CRASH_EXIT_CODE);
    else
        host::FaultTerminateProcess(CRASH_EXIT_CODE);
}

// The report is written by a thread of its own, started before any crash, that waits for
// one: the node dump asks every node, which may allocate, read files or take locks, none of
// which a signal handler may do. The crashed thread's handler hands it the fault and waits,
// with write(2) and poll(2) only; its wait, bounded by the watchdog's time, ends the process
// when the report stops on a lock or a heap that the faulting code held. A process made by
// fork starts a thread of its own. Without one, the handler writes the report itself, under
// the signal watchdog.
struct Reporter {
    std::mutex Starting;
    std::atomic<pid_t> Process{0};   // the process whose thread waits
    pthread_t Thread{};
    int Ask[2] = {-1, -1};            // the crashed thread to the reporter
    int Done[2] = {-1, -1};           // the reporter back, when the end has returned
    std::atomic<const host::FaultRecord*> Record{nullptr};
};

Reporter TheReporter;

void* ReporterMain(void*)
{
    // Started with every signal blocked, so that signals go to the program's other threads;
    // faults are let through, so that they reach the guards of the report's steps.
    sigset_t faults;
    sigemptyset(&faults);
    for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
        sigaddset(&faults, fault);
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    Reporter& r = TheReporter;
    const int ask = r.Ask[0];
    const int done = r.Done[1];
    for (;;) {
        char go = 0;
        const ssize_t got = read(ask, &go, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1)
            return nullptr;   // CrashReportStopThread
        ReportAndEnd(r.Record.load(), false);
        // Only a test's stand-in for the end returns.
        (void)!write(done, &go, 1);
    }
}

void CloseBoth(int (&fds)[2])
{
    for (int& fd : fds) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

// Starts this process's reporter unless it runs; a failure leaves the handler to write.
void StartReporter()
{
    Reporter& r = TheReporter;
    const pid_t self = getpid();
    if (r.Process.load() == self)
        return;
    std::lock_guard<std::mutex> hold(r.Starting);
    if (r.Process.load() == self)
        return;
    r.Process.store(0);
    // After a fork these are the copies of the parent's pipes, which only its reporter reads.
    CloseBoth(r.Ask);
    CloseBoth(r.Done);
    if (pipe2(r.Ask, O_CLOEXEC) != 0)
        return;
    if (pipe2(r.Done, O_CLOEXEC) != 0) {
        CloseBoth(r.Ask);
        return;
    }
    // Joinable, for CrashReportStopThread only: a process never waits for it.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const int made = pthread_create(&r.Thread, nullptr, ReporterMain, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (made != 0) {
        CloseBoth(r.Ask);
        CloseBoth(r.Done);
        return;
    }
    pthread_setname_np(r.Thread, "crash report");
    r.Process.store(self);
}

long long NowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Hands the fault to this process's reporter and waits for it: false when there is none.
// Async-signal-safe. Returns only when a test's stand-in for the end has returned.
bool ReportOnItsThread(const host::FaultRecord* record)
{
    Reporter& r = TheReporter;
    if (r.Process.load() != getpid())
        return false;
    r.Record.store(record);
    const char go = 1;
    ssize_t put;
    do
        put = write(r.Ask[1], &go, 1);
    while (put < 0 && errno == EINTR);
    if (put != 1)
        return false;
    const unsigned ms = WatchdogMs.load();
    const long long end = NowMs() + (ms ? ms : CRASH_WATCHDOG_MS);
    for (;;) {
        const long long left = end - NowMs();
        if (left <= 0)
            host::FaultTerminateProcess(CRASH_EXIT_CODE);
        pollfd done{r.Done[0], POLLIN, 0};
        if (poll(&done, 1, int(left)) == 1) {
            char back = 0;
            if (read(r.Done[0], &back, 1) == 1)
                return true;
        }
    }
}

}  // namespace

int CrashReport(const host::FaultRecord* record)
{
    // A second thread failing meanwhile waits for the first report to end the process.
    if (Reporting.exchange(1))
        host::Sleep(host::INFINITE);
    if (!ReportOnItsThread(record)) {
        // The watchdog bounds the whole end: the file, the notice and the release of the
        // mappings (which takes a lock the faulting code may hold).
        WatchdogArm();
        ReportAndEnd(record, true);
    }
    Reporting.store(0);
    return 1;
}

namespace {

struct GuardedCall {
    CrashThreadFn Function;
    void* Arg;
    int Result;
};

// An exception that would leave the thread function ends here, inside the guard: the
// terminate handler's abort is reported as a crash.
void RunGuarded(void* arg) noexcept
{
    GuardedCall* call = static_cast<GuardedCall*>(arg);
    call->Result = call->Function(call->Arg);
}

void ReportFault(const host::FaultRecord* record, void*) { CrashReport(record); }

}  // namespace

int CrashGuardRun(CrashThreadFn function, void* arg)
{
    StartReporter();
    GuardedCall call{function, arg, 0};
    host::FaultGuardRun(RunGuarded, &call, nullptr, ReportFault);
    return call.Result;
}

void CrashReportPrepareFile() { PreparePath(); }

void CrashReportPrepareNotice()
{
    PreparePath();
    host::CrashNoticePrepare(LangGetText(CLASS_PLAT, CRASH_TEXT_CAPTION),
                             LangGetText(CLASS_PLAT, CRASH_TEXT_NOTICE), CRASH_BOX_FLAGS);
}

void CrashReportForEveryThread()
{
    StartReporter();
    host::FaultSetUnguardedFilter(ReportFault);
}

void CrashReportStopThread()
{
    Reporter& r = TheReporter;
    std::lock_guard<std::mutex> hold(r.Starting);
    if (r.Process.load() != getpid())
        return;
    r.Process.store(0);
    close(r.Ask[1]);
    r.Ask[1] = -1;
    pthread_join(r.Thread, nullptr);
    CloseBoth(r.Ask);
    CloseBoth(r.Done);
}

void CrashReportSetWatchdogMs(unsigned ms) { WatchdogMs.store(ms); }

void CrashReportSetTerminate(void (*terminate)(int exitCode)) { Terminate.store(terminate); }
