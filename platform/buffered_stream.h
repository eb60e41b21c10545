// BUFS: a 4096-byte buffer in front of another stream, which it owns.
//
// Written bytes stay in the buffer until it fills, the inner stream changes or the node is
// deleted: a writer releases the stream to complete its file. BUFS does not seek.
#pragma once

#include "platform/stream.h"

inline constexpr size_t BUFSTREAM_SIZE = 4096;

// Writes the pending bytes to the inner stream; 0 when nothing was pending. A failure
// keeps them.
int BufStreamFlush(Node* stream);
