// Critical sections, semaphores, events (named ones shared in the process) and interlocked
// operations.
#include "host/os/sync.h"

#include <map>
#include <new>
#include <string>

#include "host/os/handle_object.h"

namespace host {

// Builds locks and waitable objects on pthread mutexes and condition variables. A critical section
// is a recursive pthread mutex and must be initialised here before it is entered. Semaphores and
// events keep their state under their own mutex: the release and set functions change it and then
// notify, and Wait sleeps until its condition holds or the time is up. Named events also sit in a
// process-wide table, whose mutex is held by create, open and release so that lookup and reference
// count agree.
void InitializeCriticalSection(CRITICAL_SECTION* section)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->Mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

void DeleteCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_destroy(&section->Mutex); }

void EnterCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_lock(&section->Mutex); }

BOOL TryEnterCriticalSection(CRITICAL_SECTION* section)
{
    // The owner's own call succeeds too, as the mutex is recursive, and then needs one more leave.
    return pthread_mutex_trylock(&section->Mutex) == 0;
}

void LeaveCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_unlock(&section->Mutex); }

namespace {

struct SemaphoreObject final : HandleObject {
    DWORD Wait(DWORD timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(Mutex);
        if (!WaitFor(lock, Available, timeoutMs, [this] { return Count > 0; }))
            return WAIT_TIMEOUT;
        // Taken under the same lock as the test, so two waiters cannot use up one count.
        --Count;
        return WAIT_OBJECT_0;
    }

    std::mutex Mutex;
    std::condition_variable Available;
    LONG Count = 0;
    LONG Maximum = 0;
};

struct EventObject final : HandleObject {
    DWORD Wait(DWORD timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(Mutex);
        if (!WaitFor(lock, Set, timeoutMs, [this] { return Signalled; }))
            return WAIT_TIMEOUT;
        // Cleared before the lock is dropped, so one set of an auto-reset event lets a single
        // waiter through.
        if (!ManualReset)
            Signalled = false;
        return WAIT_OBJECT_0;
    }

    void Release() override;

    std::mutex Mutex;
    std::condition_variable Set;
    bool ManualReset = false;
    bool Signalled = false;
    std::u16string Name;  // empty: not named
};

// The named events of the process. A name leaves the table with the last handle to its
// event; the count drops under the table's lock so that no lookup revives a dying event.
struct EventNames {
    std::mutex Mutex;
    std::map<std::u16string, EventObject*> Events;
};

EventNames& Names()
{
    static EventNames* names = new EventNames;  // never destroyed: handles may outlive main
    return *names;
}

void EventObject::Release()
{
    // No lookup can reach an unnamed event, so its count needs no table lock.
    if (Name.empty()) {
        HandleObject::Release();
        return;
    }
    EventNames& names = Names();
    {
        std::lock_guard<std::mutex> lock(names.Mutex);
        // fetch_sub gives the count before, so 1 means this was the last handle.
        if (Refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        names.Events.erase(Name);
    }
    // Out of the table by now, so no lookup can reach it; deleted last because the erase still
    // reads Name.
    delete this;
}

EventObject* AsEvent(HANDLE handle)
{
    // The cast gives null for a null handle as well as for another kind of object.
    auto* event = dynamic_cast<EventObject*>(handle);
    if (!event)
        SetLastError(ERROR_INVALID_HANDLE);
    return event;
}

}  // namespace

HANDLE CreateSemaphore(LONG initial, LONG maximum)
{
    if (maximum <= 0 || initial < 0 || initial > maximum) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* sem = new (std::nothrow) SemaphoreObject;
    if (!sem) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    sem->Count = initial;
    sem->Maximum = maximum;
    return sem;
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG count, LONG* previous)
{
    auto* sem = dynamic_cast<SemaphoreObject*>(semaphore);
    if (!sem || count <= 0) {
        SetLastError(sem ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(sem->Mutex);
        // Subtracting keeps the test from overflowing, as Count stays within 0 to Maximum: with 3
        // of 5 in use, a count of 3 exceeds the 2 left and is refused.
        if (count > sem->Maximum - sem->Count) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            return FALSE;
        }
        if (previous)
            *previous = sem->Count;
        sem->Count += count;
    }
    // Several new counts can satisfy several waiters; waking one would leave the others asleep
    // with counts to take.
    if (count == 1)
        sem->Available.notify_one();
    else
        sem->Available.notify_all();
    return TRUE;
}

HANDLE CreateEvent(BOOL manualReset, BOOL initialState, const char16_t* name)
{
    const std::u16string key = name ? name : u"";
    EventNames& names = Names();
    // Locked only for a named event, and then held to the end, so two creators of one name cannot
    // both miss it and insert.
    std::unique_lock<std::mutex> lock(names.Mutex, std::defer_lock);
    if (!key.empty()) {
        lock.lock();
        const auto found = names.Events.find(key);
        if (found != names.Events.end()) {
            found->second->AddRef();
            SetLastError(ERROR_ALREADY_EXISTS);
            return found->second;
        }
    }
    auto* event = new (std::nothrow) EventObject;
    if (!event) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    event->ManualReset = manualReset != FALSE;
    event->Signalled = initialState != FALSE;
    if (!key.empty()) {
        event->Name = key;
        names.Events.emplace(key, event);
    }
    SetLastError(ERROR_SUCCESS);
    return event;
}

HANDLE OpenEvent(const char16_t* name)
{
    EventNames& names = Names();
    std::lock_guard<std::mutex> lock(names.Mutex);
    const auto found = name && *name ? names.Events.find(name) : names.Events.end();
    if (found == names.Events.end()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    found->second->AddRef();
    return found->second;
}

BOOL SetEvent(HANDLE handle)
{
    EventObject* event = AsEvent(handle);
    if (!event)
        return FALSE;
    {
        std::lock_guard<std::mutex> lock(event->Mutex);
        event->Signalled = true;
    }
    // ManualReset is fixed at creation, so it is read here without the lock.
    if (event->ManualReset)
        event->Set.notify_all();
    else
        event->Set.notify_one();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle)
{
    EventObject* event = AsEvent(handle);
    if (!event)
        return FALSE;
    std::lock_guard<std::mutex> lock(event->Mutex);
    event->Signalled = false;
    return TRUE;
}

}  // namespace host
