// Windows seen from other processes: each class of windows without an owner listens on a Unix
// socket "<class>.sock" in this user's run-time folder while the window system runs, and
// FindWindowW of a class this process lacks connects to it.
//
// One request per connection, framed as FrameHeader plus Size bytes; the answer is the
// 8-byte result, or the connection closes without one when the request was refused. Both
// sides accept only peers of the expected user id (SO_PEERCRED). A listening thread accepts
// and reads the requests; the window's own thread carries them out and answers, so the
// listening thread never waits for a window.
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/os/runtime_folder.h"
#include "host/os/unique_fd.h"
#include "host/window/window_internal.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kHandOverTimeout = std::chrono::seconds(10);
// A client sends its request as soon as it is connected; one that does not is dropped.
constexpr auto kRequestTimeout = std::chrono::seconds(2);
// Requests still being read at a time; a further connection takes the place of the oldest.
constexpr size_t kMaxPendingConnections = 16;

enum : uint32_t {
    REQUEST_FOREGROUND = 1,  // no data
    REQUEST_COPYDATA = 2,    // Size bytes of WM_COPYDATA data, Tag = dwData
};

struct FrameHeader {
    uint32_t Size;
    uint32_t Kind;
    uint64_t Tag;
};
static_assert(sizeof(FrameHeader) == 16);

std::atomic<DWORD> g_peerUser{DWORD(-1)};

// SetRemoteTakeLimit: the time by which another process must have taken this thread's
// requests (connected and read them), when there is one.
thread_local bool t_takeLimited = false;
thread_local Clock::time_point t_takeBy;

// A request made just before the limit still gets a moment to be read: a listener that runs
// takes its requests at once.
constexpr auto kTakeAtLeast = std::chrono::milliseconds(100);

Clock::time_point TakeBy(Clock::time_point deadline)
{
    if (!t_takeLimited)
        return deadline;
    return std::min(deadline, std::max(t_takeBy, Clock::now() + kTakeAtLeast));
}

// Whether the other process has read everything sent on the connection: nothing sent lies
// unread in the socket any more. Where the count cannot be had the request counts as read.
bool RequestTaken(int fd)
{
    int unread = 0;
    return ioctl(fd, SIOCOUTQ, &unread) != 0 || unread == 0;
}

uid_t ExpectedUser()
{
    const DWORD user = g_peerUser.load();
    return user == DWORD(-1) ? geteuid() : uid_t(user);
}

// The peer's process id when the peer runs as the expected user.
bool PeerIsExpectedUser(int fd, pid_t* pid)
{
    struct ucred cred {};
    socklen_t size = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
        return false;
    if (pid)
        *pid = cred.pid;
    return cred.uid == ExpectedUser();
}

// Classes compare ignoring ASCII case, so their sockets are named in lower case.
std::u16string FoldedClass(const char16_t* className)
{
    std::u16string folded(className);
    for (char16_t& c : folded)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
    return folded;
}

bool ClassSocketAddress(const std::u16string& folded, sockaddr_un* address)
{
    std::string path;
    if (!RuntimeFolder(path))
        return false;
    path += "/" + RuntimeFileName(folded.c_str()) + ".sock";
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path)
        return false;
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

int Connect(const sockaddr_un& address, std::chrono::milliseconds timeout)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A blocking connect waits at most the send time-out when the listener's backlog is full.
    const timeval tv{time_t(timeout.count() / 1000), suseconds_t(timeout.count() % 1000 * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int result;
    while ((result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) != 0 &&
           errno == EINTR) {
    }
    if (result != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// ---- The listening side ----

struct Listener {
    std::u16string Folded;
    int Fd;
    int Count;        // windows of the class
    bool Closed;      // the listening thread closes it
    dev_t Device;     // the socket file this listener made
    ino_t Inode;
    std::string Path;
};

struct Connection {
    int Fd;
    std::u16string Folded;
    Clock::time_point Deadline;
    std::vector<uint8_t> Bytes;
};

// The accepted connection of one request; closing it without an answer refuses it.
struct Reply {
    explicit Reply(int fd) : Socket(fd) {}
    void Send(LRESULT result)
    {
        const int64_t value = result;
        // The answer fits the empty socket buffer; a peer that gave up just misses it.
        (void)send(Socket.Value, &value, sizeof value, MSG_NOSIGNAL);
    }
    UniqueFd Socket;
};

// Lock order: Life before Mutex; neither is held while calling into the window registry.
struct Server {
    std::mutex Life;   // starting and stopping the thread, binding and removing sockets
    std::mutex Mutex;  // Listeners and Stop
    std::vector<Listener> Listeners;
    bool Stop = false;
    std::thread Thread;
    int Wake[2] = {-1, -1};
};

Server& TheServer()
{
    static Server* const server = new Server;
    return *server;
}

void WakeServer(Server& server)
{
    const char byte = 0;
    (void)write(server.Wake[1], &byte, 1);
}

// On the window's thread: what another process asked of it.
void CarryOut(HWND window, const FrameHeader& header, const std::vector<uint8_t>& data, Reply& reply)
{
    if (!IsWindow(window))
        return;
    SetForegroundWindow(FollowDisabledWindow(window));
    LRESULT result = TRUE;
    if (header.Kind == REQUEST_COPYDATA) {
        const COPYDATASTRUCT copy{uintptr_t(header.Tag), header.Size,
                                  header.Size ? data.data() : nullptr};
        result = SendMessageW(window, WM_COPYDATA, reinterpret_cast<WPARAM>(window),
                              reinterpret_cast<LPARAM>(&copy));
    }
    reply.Send(result);
}

// Hands a complete request to the window's thread, which then owns the connection; without
// a window the caller closes it.
void Dispatch(Connection& c)
{
    FrameHeader header;
    memcpy(&header, c.Bytes.data(), sizeof header);
    // The class's window without owner: while a dialog of the same class is on top, the
    // request still reaches the main window (the foreground then follows the dialog).
    HWND window = LocalInstanceTarget(c.Folded.c_str());
    if (!window)
        return;
    // Two zero bytes beyond the data, so that a receiver reading it as text stops there.
    std::vector<uint8_t> data(c.Bytes.begin() + sizeof header, c.Bytes.end());
    data.resize(data.size() + 2, 0);
    auto reply = std::make_shared<Reply>(c.Fd);
    c.Fd = -1;
    RunOnWindowThread(window, [window, header, data = std::move(data), reply] {
        CarryOut(window, header, data, *reply);
    });
}

// Reads what arrived; false when the connection is finished (dispatched or dropped).
bool ReadSome(Connection& c)
{
    uint8_t chunk[4096];
    const ssize_t got = recv(c.Fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (got == 0)
        return false;
    c.Bytes.insert(c.Bytes.end(), chunk, chunk + got);
    if (c.Bytes.size() < sizeof(FrameHeader))
        return true;
    FrameHeader header;
    memcpy(&header, c.Bytes.data(), sizeof header);
    const bool valid = header.Size <= kMaxCopyDataBytes && header.Size % 2 == 0 &&
                       (header.Kind == REQUEST_COPYDATA ||
                        (header.Kind == REQUEST_FOREGROUND && header.Size == 0));
    const size_t whole = sizeof header + header.Size;
    if (!valid || c.Bytes.size() > whole)
        return false;
    if (c.Bytes.size() < whole)
        return true;
    Dispatch(c);
    return false;
}

void Accept(const Listener& listener, std::vector<Connection>& connections)
{
    const int fd = accept4(listener.Fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    if (!PeerIsExpectedUser(fd, nullptr)) {
        close(fd);
        return;
    }
    // Clients that connect and send nothing must not lock the others out.
    if (connections.size() >= kMaxPendingConnections) {
        close(connections.front().Fd);
        connections.erase(connections.begin());
    }
    connections.push_back(Connection{fd, listener.Folded, Clock::now() + kRequestTimeout, {}});
}

void Serve(Server& server)
{
    std::vector<Connection> connections;
    for (;;) {
        std::vector<pollfd> fds{{server.Wake[0], POLLIN, 0}};
        std::vector<Listener> listening;
        {
            std::lock_guard<std::mutex> lock(server.Mutex);
            if (server.Stop)
                break;
            std::erase_if(server.Listeners, [](const Listener& l) {
                if (l.Closed && l.Fd >= 0)
                    close(l.Fd);
                return l.Closed;
            });
            for (const Listener& l : server.Listeners)
                if (l.Fd >= 0)
                    listening.push_back(l);
        }
        for (const Listener& l : listening)
            fds.push_back({l.Fd, POLLIN, 0});
        const Clock::time_point now = Clock::now();
        int timeout = -1;
        for (const Connection& c : connections) {
            fds.push_back({c.Fd, POLLIN, 0});
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.Deadline - now);
            const int ms = std::max(0, int(left.count()));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;
        if (fds[0].revents) {
            char drain[64];
            while (read(server.Wake[0], drain, sizeof drain) > 0) {
            }
        }
        // Connections first: the accepted ones below are not in fds yet.
        const size_t firstConnection = 1 + listening.size();
        std::vector<Connection> still;
        const Clock::time_point after = Clock::now();
        for (size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            const bool keep =
                (fds[firstConnection + i].revents ? ReadSome(c) : true) && after < c.Deadline;
            if (keep) {
                still.push_back(std::move(c));
            } else if (c.Fd >= 0) {
                close(c.Fd);
            }
        }
        connections.swap(still);
        for (size_t i = 0; i < listening.size(); ++i)
            if (fds[1 + i].revents & POLLIN)
                Accept(listening[i], connections);
    }
    for (const Connection& c : connections)
        close(c.Fd);
    std::lock_guard<std::mutex> lock(server.Mutex);
    for (const Listener& l : server.Listeners)
        if (l.Fd >= 0)
            close(l.Fd);
    server.Listeners.clear();
}

// Removes the socket file when it is still the one this listener made.
void RemoveSocketFile(const Listener& l)
{
    struct stat st;
    if (lstat(l.Path.c_str(), &st) == 0 && st.st_dev == l.Device && st.st_ino == l.Inode)
        unlink(l.Path.c_str());
}

// Binds and listens on the class's socket. A socket file left by an instance that ended
// (nothing accepts on it) is replaced; one that a live process listens on is left alone
// and the class stays unreachable from outside this process.
bool Bind(const std::u16string& folded, Listener* listener)
{
    sockaddr_un address;
    if (!ClassSocketAddress(folded, &address))
        return false;
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.Value < 0)
        return false;
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);
    if (bind(fd.Value, raw, sizeof address) != 0) {
        if (errno != EADDRINUSE)
            return false;
        struct stat st;
        if (lstat(address.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode))
            return false;
        const int probe = Connect(address, std::chrono::milliseconds(1000));
        if (probe >= 0) {
            close(probe);
            return false;
        }
        if (errno != ECONNREFUSED || unlink(address.sun_path) != 0 ||
            bind(fd.Value, raw, sizeof address) != 0)
            return false;
    }
    struct stat st;
    if (chmod(address.sun_path, 0600) != 0 || lstat(address.sun_path, &st) != 0 ||
        listen(fd.Value, 16) != 0) {
        unlink(address.sun_path);
        return false;
    }
    *listener = Listener{folded, fd.Value, 1, false, st.st_dev, st.st_ino, address.sun_path};
    fd.Value = -1;
    return true;
}

// ---- The connecting side ----

struct Remote {
    HWND Handle;
    std::u16string Folded;
    pid_t Process;
};

struct Remotes {
    std::mutex Mutex;
    std::vector<Remote> List;
};

Remotes& TheRemotes()
{
    static Remotes* const remotes = new Remotes;
    return *remotes;
}

bool FindRemote(HWND window, Remote* remote)
{
    Remotes& r = TheRemotes();
    std::lock_guard<std::mutex> lock(r.Mutex);
    for (const Remote& entry : r.List) {
        if (entry.Handle == window) {
            *remote = entry;
            return true;
        }
    }
    return false;
}

// Connects to the class's instance socket and checks who listens. -1 with the last error set.
int ConnectToInstance(const std::u16string& folded, Clock::time_point deadline, pid_t* pid)
{
    sockaddr_un address;
    if (!ClassSocketAddress(folded, &address)) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int fd = Connect(address, std::max(left, std::chrono::milliseconds(1)));
    if (fd < 0) {
        SetLastError(errno == EAGAIN || errno == EINPROGRESS ? ERROR_TIMEOUT
                                                              : ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    if (!PeerIsExpectedUser(fd, pid)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    return fd;
}

bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1, int(left.count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// Moves size bytes through the non-blocking socket, step(bytes done so far) sending or
// receiving the rest, and waits for events while it cannot go on. False with the last error:
// ERROR_TIMEOUT at the deadline, else ERROR_INVALID_WINDOW_HANDLE (closed without an answer:
// refused, or the window went meanwhile).
template <class Step>
bool Transfer(int fd, short events, size_t size, Clock::time_point deadline, Step step)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = step(done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(fd, events, deadline)) {
                SetLastError(ERROR_TIMEOUT);
                return false;
            }
        } else {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
    }
    return true;
}

// Receives the 8-byte answer until the deadline; a request the other process has not read
// by takeBy is given up on then (ERROR_TIMEOUT), one it has read may take its time.
bool ReceiveAnswer(int fd, Clock::time_point deadline, Clock::time_point takeBy, int64_t* answer)
{
    char* const into = reinterpret_cast<char*>(answer);
    size_t done = 0;
    bool taken = false;
    while (done < sizeof *answer) {
        const ssize_t n = recv(fd, into + done, sizeof *answer - done, 0);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        if (WaitFor(fd, POLLIN, taken ? deadline : takeBy))
            continue;
        if (!taken && Clock::now() < deadline && RequestTaken(fd)) {
            taken = true;
            continue;
        }
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    return true;
}

// Sends one request and waits for its answer until the hand-over time-out, or only until the
// thread's take limit while the other process has not read it.
bool Request(HWND window, uint32_t kind, uint64_t tag, const void* data, uint32_t size,
             LRESULT* result)
{
    Remote remote;
    if (!FindRemote(window, &remote)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    const Clock::time_point deadline = Clock::now() + kHandOverTimeout;
    const Clock::time_point takeBy = TakeBy(deadline);
    // Connecting waits only while the listener's backlog is full, and a request that does not
    // fit the socket is not being read: both wait at most until the take limit.
    UniqueFd fd(ConnectToInstance(remote.Folded, takeBy, nullptr));
    if (fd.Value < 0)
        return false;
    fcntl(fd.Value, F_SETFL, fcntl(fd.Value, F_GETFL) | O_NONBLOCK);

    std::vector<uint8_t> frame(sizeof(FrameHeader) + size);
    const FrameHeader header{size, kind, tag};
    memcpy(frame.data(), &header, sizeof header);
    if (size)
        memcpy(frame.data() + sizeof header, data, size);
    const auto sendRest = [&](size_t done) {
        return send(fd.Value, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    };
    int64_t answer = 0;
    if (!Transfer(fd.Value, POLLOUT, frame.size(), takeBy, sendRest) ||
        !ReceiveAnswer(fd.Value, deadline, takeBy, &answer))
        return false;
    *result = LRESULT(answer);
    return true;
}

}  // namespace

void InstanceSocketRetain(const std::u16string& className)
{
    Server& server = TheServer();
    const std::u16string folded = FoldedClass(className.c_str());
    std::lock_guard<std::mutex> life(server.Life);
    {
        std::lock_guard<std::mutex> lock(server.Mutex);
        for (Listener& l : server.Listeners) {
            if (!l.Closed && l.Folded == folded) {
                ++l.Count;
                return;
            }
        }
    }
    Listener listener;
    if (!Bind(folded, &listener)) {
        // Counted without a socket, so that the releases of the class's windows balance.
        listener = Listener{folded, -1, 1, false, 0, 0, {}};
    }
    if (!server.Thread.joinable()) {
        if (pipe2(server.Wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            if (listener.Fd >= 0) {
                RemoveSocketFile(listener);
                close(listener.Fd);
            }
            return;
        }
        server.Stop = false;
        server.Thread = std::thread(Serve, std::ref(server));
    }
    {
        std::lock_guard<std::mutex> lock(server.Mutex);
        server.Listeners.push_back(std::move(listener));
    }
    WakeServer(server);
}

void InstanceSocketRelease(const std::u16string& className)
{
    Server& server = TheServer();
    const std::u16string folded = FoldedClass(className.c_str());
    std::lock_guard<std::mutex> life(server.Life);
    bool anyOpen = false;
    {
        std::lock_guard<std::mutex> lock(server.Mutex);
        for (Listener& l : server.Listeners) {
            if (!l.Closed && l.Folded == folded && --l.Count == 0) {
                l.Closed = true;
                if (l.Fd >= 0)
                    RemoveSocketFile(l);
            }
            anyOpen = anyOpen || !l.Closed;
        }
        if (!anyOpen)
            server.Stop = true;
    }
    if (!server.Thread.joinable())
        return;
    WakeServer(server);
    if (anyOpen)
        return;
    server.Thread.join();
    close(server.Wake[0]);
    close(server.Wake[1]);
    server.Wake[0] = server.Wake[1] = -1;
}

HWND RemoteFindWindow(const char16_t* className)
{
    const std::u16string folded = FoldedClass(className);
    pid_t pid = 0;
    const int fd = ConnectToInstance(folded, TakeBy(Clock::now() + kHandOverTimeout), &pid);
    if (fd < 0)
        return nullptr;
    close(fd);
    // This process listens: the window was registered before its socket was bound, so it
    // appeared after the caller's own lookup missed it (or has gone since). A handle standing
    // for it as another process's window would take no posted message.
    if (pid == getpid())
        return LocalFindWindow(className);
    Remotes& r = TheRemotes();
    std::lock_guard<std::mutex> lock(r.Mutex);
    for (Remote& entry : r.List) {
        if (entry.Folded == folded) {
            entry.Process = pid;
            return entry.Handle;
        }
    }
    r.List.push_back(Remote{AllocateWindowHandle(), folded, pid});
    return r.List.back().Handle;
}

bool RemoteIsWindow(HWND window)
{
    Remote remote;
    return window && FindRemote(window, &remote);
}

bool RemoteProcessId(HWND window, DWORD* processId)
{
    Remote remote;
    if (!window || !FindRemote(window, &remote))
        return false;
    *processId = DWORD(remote.Process);
    return true;
}

BOOL RemoteSetForeground(HWND window)
{
    LRESULT result = 0;
    return Request(window, REQUEST_FOREGROUND, 0, nullptr, 0, &result) ? TRUE : FALSE;
}

LRESULT RemoteSendCopyData(HWND window, const COPYDATASTRUCT* data)
{
    if (!data || data->cbData > kMaxCopyDataBytes || data->cbData % 2 != 0 ||
        (data->cbData && !data->lpData)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    LRESULT result = 0;
    return Request(window, REQUEST_COPYDATA, data->dwData, data->lpData, data->cbData, &result)
               ? result
               : 0;
}

void SetRemoteTakeLimit(DWORD ms)
{
    t_takeLimited = ms != 0;
    t_takeBy = Clock::now() + std::chrono::milliseconds(ms);
}

DWORD HandOverWaitFromEnvironment(DWORD fallback)
{
    const char* text = getenv("NUVO_HANDOVER_WAIT_MS");
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    return *end == 0 && value >= 1 && value <= 600000 ? DWORD(value) : fallback;
}

void WindowInstanceSetUserForTest(DWORD userId) { g_peerUser.store(userId); }

}  // namespace host
