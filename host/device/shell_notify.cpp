// The registrations for card notifications, the notifications handed out, and the watch of
// the mount table that runs while any window is registered.
#include "host/device/shell_notify.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "host/device/flash_card.h"

namespace host {

namespace {

// Tracks which windows want card events and tells them what changed by comparing the present cards
// with the set seen last. The first registration takes that set as its baseline and starts a
// thread on the mount table; each change there leads to ShellNotifyCardsChanged, which posts one
// notice per window and card. A posted notice stays owned here until the receiver returns it
// through SHChangeNotifyFree. Registrations, baseline, notices and thread handle share one state
// under one mutex.
struct CardNotice {
    // Record.fci.dwItem1 points into Path, so the two live and die together.
    FILECHANGENOTIFY Record{};
    std::u16string Path;
};

struct CardNotifyState {
    std::mutex Mutex;
    std::map<HWND, DWORD> Windows;  // the event masks
    // The baseline that the next comparison is made against.
    std::set<std::u16string> Known;  // the cards at the last look
    // Keyed by the address of the Record inside the value, which stays put because the notice is
    // on the heap.
    std::map<FILECHANGENOTIFY*, std::unique_ptr<CardNotice>> Outstanding;
    // The watch of the mount table: a thread that waits for it to change or for Stop.
    std::thread Watch;
    // An eventfd that wakes the watch, -1 while there is none.
    int Stop = -1;
};

// The state is never destroyed: at exit, destroying a std::thread that is still joinable would end
// the process through std::terminate.
CardNotifyState& CardNotify()
{
    static CardNotifyState* const state = new CardNotifyState;
    return *state;
}

std::set<std::u16string> CardCurrentCards()
{
    std::set<std::u16string> cards;
    FIND_DATAW data{};
    HANDLE search = FindFirstFlashCard(&data);
    if (!search)
        return cards;
    do {
        cards.insert(u"/" + std::u16string(data.cFileName));
    } while (FindNextFlashCard(search, &data));
    FindClose(search);
    return cards;
}

// The kernel reports a mount change on mountinfo as POLLPRI and nothing has to be read to clear
// it. If the table cannot be opened, only stop is polled and the thread just waits to be ended.
void CardWatchMounts(int stop)
{
    const int table = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    for (;;) {
        pollfd fds[2] = {{stop, POLLIN, 0}, {table, POLLPRI, 0}};
        if (poll(fds, table >= 0 ? 2 : 1, -1) < 0)
            continue;
        if (fds[0].revents)
            break;
        if (fds[1].revents)
            ShellNotifyCardsChanged();
    }
    if (table >= 0)
        close(table);
}

// Ends the watch; the caller holds the lock, which it gives up while the thread ends.
void CardStopWatchLocked(CardNotifyState& s, std::unique_lock<std::mutex>& lock)
{
    if (!s.Watch.joinable())
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(s.Stop, &one, sizeof(one));
    // Moved out before the lock is given up, so that a registration arriving meanwhile finds no
    // watch and starts its own.
    std::thread watch = std::move(s.Watch);
    const int stop = s.Stop;
    s.Stop = -1;
    // The watch may be waiting for this mutex in ShellNotifyCardsChanged; joining it with the lock
    // held would deadlock.
    lock.unlock();
    watch.join();
    // Closed only after the join, as the thread polls this descriptor until it ends.
    close(stop);
    lock.lock();
}

void CardPostNotice(CardNotifyState& s, HWND window, DWORD event, const std::u16string& path)
{
    auto notice = std::make_unique<CardNotice>();
    notice->Path = path;
    notice->Record.dwRefCount = 1;
    notice->Record.fci.cbSize = sizeof(FILECHANGEINFO);
    notice->Record.fci.wEventId = LONG(event);
    notice->Record.fci.uFlags = SHCNF_PATH;
    notice->Record.fci.dwItem1 = notice->Path.c_str();
    FILECHANGENOTIFY* record = &notice->Record;
    // The caller holds the lock, so a receiver that frees the notice at once waits until it is in
    // Outstanding. If posting fails, the notice is destroyed on return.
    if (PostMessageW(window, WM_FILECHANGEINFO, 0, reinterpret_cast<LPARAM>(record)))
        s.Outstanding[record] = std::move(notice);
}

}  // namespace

BOOL SHChangeNotifyRegister(HWND window, const SHCHANGENOTIFYENTRY* entry)
{
    if (!entry)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (!IsWindow(window))
        return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    CardNotifyState& s = CardNotify();
    std::lock_guard<std::mutex> lock(s.Mutex);
    if (s.Windows.empty()) {
        s.Known = CardCurrentCards();
        // A watch can still be running with no windows left, since ShellNotifyCardsChanged drops
        // dead windows without stopping it; assigning over a joinable thread would terminate the
        // process.
        if (!s.Watch.joinable()) {
            s.Stop = eventfd(0, EFD_CLOEXEC);
            if (s.Stop >= 0)
                s.Watch = std::thread(CardWatchMounts, s.Stop);
        }
    }
    s.Windows[window] = entry->dwEventMask;
    return TRUE;
}

BOOL SHChangeNotifyDeregister(HWND window)
{
    CardNotifyState& s = CardNotify();
    std::unique_lock<std::mutex> lock(s.Mutex);
    if (!s.Windows.erase(window))
        return FALSE;
    if (s.Windows.empty())
        CardStopWatchLocked(s, lock);
    return TRUE;
}

void SHChangeNotifyFree(FILECHANGENOTIFY* notify)
{
    CardNotifyState& s = CardNotify();
    std::lock_guard<std::mutex> lock(s.Mutex);
    // The pointer serves only as a key and is not followed, so null or an already freed notice
    // does nothing.
    s.Outstanding.erase(notify);
}

void ShellNotifyCardsChanged()
{
    CardNotifyState& s = CardNotify();
    std::unique_lock<std::mutex> lock(s.Mutex);
    if (s.Windows.empty())
        return;
    lock.unlock();
    std::set<std::u16string> now = CardCurrentCards();
    lock.lock();
    // Windows that went are forgotten.
    for (auto it = s.Windows.begin(); it != s.Windows.end();)
        it = IsWindow(it->first) ? std::next(it) : s.Windows.erase(it);
    // With /A known and /A and /B present now, each window whose mask has SHCNE_DRIVEADD gets one
    // notice for /B and none for /A.
    for (const auto& [window, mask] : s.Windows) {
        for (const std::u16string& card : now)
            if (!s.Known.count(card) && (mask & SHCNE_DRIVEADD))
                CardPostNotice(s, window, SHCNE_DRIVEADD, card);
        for (const std::u16string& card : s.Known)
            if (!now.count(card) && (mask & SHCNE_DRIVEREMOVED))
                CardPostNotice(s, window, SHCNE_DRIVEREMOVED, card);
    }
    s.Known = std::move(now);
}

size_t ShellNotifyOutstanding()
{
    CardNotifyState& s = CardNotify();
    std::lock_guard<std::mutex> lock(s.Mutex);
    return s.Outstanding.size();
}

}  // namespace host
