// Messages sent to every live node of the global context.
#include "framework/node_broadcast.h"

#include <atomic>

#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"

namespace {

// Sends the message to every live node, reading each slot under the registry lock only;
// a node created meanwhile is reached when its slot lies after the current one. Answers
// whether some node answered 0.
bool SendToAll(Context* ctx, int id, const void* value, size_t size) {
    bool someAnsweredZero = false;
    Node* node = nullptr;
    for (size_t i = 0; ContextGetNode(ctx, i, &node); ++i)
        if (node && NodeSet(node, id, value, size) == 0)
            someAnsweredZero = true;
    return someAnsweredZero;
}

}  // namespace

int NodeBroadcastSet(int id, const void* value, size_t size) {
    if (Context* ctx = ContextGetGlobal())
        SendToAll(ctx, id, value, size);
    return 0;
}

int NodeBroadcastSettings() { return NodeBroadcastSet(NODE_SETTINGS_CHANGED, nullptr, 0); }

int NodeReleaseMemory() {
    Context* ctx = ContextGetGlobal();
    if (!ctx)
        return 0;
    // Allocations fail on any thread: the flag keeps one broadcast running at a time.
    std::atomic_ref<int> busy(ctx->LowMemoryBusy);
    if (busy.exchange(1))
        return 0;
    int freed = 0;
    for (int level = 0; level <= 2 && !freed; ++level)
        freed = SendToAll(ctx, NODE_RELEASE_MEMORY, &level, sizeof(level));
    busy.store(0);
    return freed;
}
