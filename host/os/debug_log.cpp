// The debug log: lines for the developer, appended to the file NUVO_DEBUG_LOG names, else
// dropped.
#include "host/os/debug_log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace host {
namespace {

std::mutex gDebugLogLock;

}  // namespace

void OutputDebugLine(const char* text) {
    const char* path = getenv("NUVO_DEBUG_LOG");
    if (!path || !*path)
        return;
    std::lock_guard<std::mutex> hold(gDebugLogLock);
    if (FILE* log = fopen(path, "a")) {
        fprintf(log, "%s\n", text);
        fclose(log);
    }
}

}  // namespace host
