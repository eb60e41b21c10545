// The wait set: one thread (the player's reader thread) waits on several network streams at
// once. Each round: StreamWaitClear with the round's time-out, StreamWait of each stream
// (it adds its socket for reading or writing), then StreamWaitRun; StreamWaitReady is the
// stream that became ready. A set belongs to the thread that runs it.
#pragma once

#include <cstddef>

#include "host/net/net.h"
#include "platform/stream.h"
#include "runtime/tick.h"

inline constexpr size_t STREAM_WAIT_SLOTS = 64;

// What runs a set: chosen by the first stream that joins it; streams that need another one
// cannot join (ERR_NOTSUPPORTED).
using StreamWaitRunFn = int (*)(StreamWaitSet* set);

struct StreamWaitSet {
    StreamWaitRunFn Run;   // null while no stream joined
    Tick Timeout;          // -1: no limit; 0 or less: a short look (5 ms)
    size_t Count;
    Node* Streams[STREAM_WAIT_SLOTS];
    host::SocketWaitEntry Sockets[STREAM_WAIT_SLOTS];
    Node* Ready;           // after a run: the first stream found ready, else null
};

void StreamWaitClear(StreamWaitSet* set, Tick timeout);
// Puts the stream and its socket into the next slot: 0, or ERR_BUFFERFULL when every slot
// is taken.
int StreamWaitAdd(StreamWaitSet* set, Node* stream, host::SOCKET socket, int read);
// Waits: 0 with StreamWaitReady set, ERR_TIMEOUT when the time ran out, ERR_INVALIDDATA
// when the wait failed, ERR_NOTSUPPORTED when no stream joined. The set is empty afterwards.
int StreamWaitRun(StreamWaitSet* set);
inline Node* StreamWaitReady(const StreamWaitSet* set) { return set->Ready; }

// The run function of socket streams.
int StreamWaitRunSockets(StreamWaitSet* set);
// The poll time-out of a tick time-out, in milliseconds (-1: no limit).
int StreamWaitTimeoutMs(Tick timeout);
// Asks a format reader's inputs into a short-look wait set and runs it: the input waiting
// of owners that read on their own thread. The run's result, 0 when no input joined.
int StreamWaitForReader(Node* reader);
