// The wait set over the player's network streams.
#include "sources/net/stream_wait.h"

#include "engine/format_reader.h"
#include "runtime/errors.h"

namespace {

// Collects sockets into a set, waits on them together and leads the ready one back to its stream.
// Streams[i] and Sockets[i] describe the same slot, so both are filled together. A run empties the
// set, and streams must join again before the next.
constexpr int SHORT_LOOK_MS = 5;
constexpr Tick NO_LIMIT = -1;

void Empty(StreamWaitSet* set) {
    set->Run = nullptr;
    set->Count = 0;
}

}  // namespace

void StreamWaitClear(StreamWaitSet* set, Tick timeout) {
    Empty(set);
    set->Timeout = timeout;
    set->Ready = nullptr;
}

int StreamWaitAdd(StreamWaitSet* set, Node* stream, host::SOCKET socket, int read) {
    if (set->Count >= STREAM_WAIT_SLOTS)
        return ERR_BUFFERFULL;
    set->Streams[set->Count] = stream;
    set->Sockets[set->Count] = {socket, read ? host::SOCKET_READABLE : host::SOCKET_WRITABLE, 0};
    ++set->Count;
    return 0;
}

int StreamWaitRun(StreamWaitSet* set) {
    set->Ready = nullptr;
    if (!set->Run) {
        Empty(set);
        return ERR_NOTSUPPORTED;
    }
    return set->Run(set);
}

int StreamWaitTimeoutMs(Tick timeout) {
    // Tested first, since -1 would otherwise fall into the case below and become a 5 ms look.
    if (timeout == NO_LIMIT)
        return -1;
    if (timeout <= 0)
        return SHORT_LOOK_MS;
    // Rounded up: a wait asked for never becomes a mere look.
    return int((int64_t(timeout) * 1000 + TICKS_PER_SECOND - 1) / TICKS_PER_SECOND);
}

int StreamWaitRunSockets(StreamWaitSet* set) {
    const int ready = host::SocketWait(set->Sockets, set->Count, StreamWaitTimeoutMs(set->Timeout));
    int result = ready < 0 ? ERR_INVALIDDATA : ready == 0 ? ERR_TIMEOUT : 0;
    // The lowest ready slot wins; other ready streams wait for a later round.
    for (size_t i = 0; i < set->Count && ready > 0; ++i)
        if (set->Sockets[i].Ready) {
            set->Ready = set->Streams[i];
            break;
        }
    // Empty leaves Ready alone, so StreamWaitReady still answers after the run.
    Empty(set);
    return result;
}

int StreamWaitForReader(Node* reader) {
    StreamWaitSet set{};
    StreamWaitClear(&set, 0);
    ReaderWait(AsReader(reader), &set);
    // Run is called directly because StreamWaitRun would answer ERR_NOTSUPPORTED for an empty set,
    // which is no error here.
    return set.Run ? set.Run(&set) : 0;
}
