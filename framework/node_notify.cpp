// Subscriptions and their delivery.
//
// Subscriptions are TYPE_NOTIFY entries of the watched node's data list. Delivery copies the
// matching entries under the data lock and calls them without any lock, checking before each
// call that the entry is still in the list: callbacks may subscribe and unsubscribe on the
// same node (also their neighbours) while the delivery runs.
#include "framework/node_notify.h"

#include <cstring>

#include "framework/node_params.h"
#include "runtime/array.h"
#include "runtime/sync.h"

namespace {

uint32_t NotifyKey(int id) { return uint32_t(id) << 8 | uint32_t(TYPE_NOTIFY); }

struct Pending {
    NodeData* Entry;
    Subscription Sub;
};

Subscription EntrySubscription(NodeData* entry) {
    Subscription sub;
    memcpy(&sub, NodeDataValue(entry), sizeof(sub));
    return sub;
}

bool SameSubscription(const Subscription& a, const Subscription& b) {
    return a.Fn == b.Fn && a.User == b.User;
}

// Copies up to `room` matching entries into `out`, newest first; answers how many match.
size_t Collect(Context* ctx, Node* node, uint32_t key, Pending* out, size_t room) {
    size_t found = 0;
    LockEnter(ctx->DataLock);
    for (NodeData* entry = node->Data; entry; entry = entry->Next) {
        if (entry->Key != key)
            continue;
        if (found < room)
            out[found] = Pending{entry, EntrySubscription(entry)};
        ++found;
    }
    LockLeave(ctx->DataLock);
    return found;
}

bool StillSubscribed(Context* ctx, Node* node, uint32_t key, const Pending& pending) {
    LockHolder hold(ctx->DataLock);
    for (NodeData* entry = node->Data; entry; entry = entry->Next)
        if (entry == pending.Entry)
            return entry->Key == key && SameSubscription(EntrySubscription(entry), pending.Sub);
    return false;
}

bool HasSubscribers(Context* ctx, Node* node, uint32_t key) {
    LockHolder hold(ctx->DataLock);
    for (NodeData* entry = node->Data; entry; entry = entry->Next)
        if (entry->Key == key)
            return true;
    return false;
}

}  // namespace

Subscription* NodeSubscribe(Node* node, int id, SubscriptionFn fn, void* user) {
    Subscription sub{fn, user};
    return static_cast<Subscription*>(NodeDataAdd(node, id, TYPE_NOTIFY, &sub));
}

int NodeSubscribeAndCall(Node* node, int id, SubscriptionFn fn, void* user) {
    NodeSubscribe(node, id, fn, user);
    return fn ? fn(user) : 0;
}

void NodeUnsubscribe(Node* node, int id, SubscriptionFn fn, void* user) {
    if (!node)
        return;
    Context* ctx = NodeGetContext(node);
    const uint32_t key = NotifyKey(id);
    const Subscription wanted{fn, user};
    LockEnter(ctx->RegistryLock);
    NodeData* before = nullptr;
    for (NodeData* entry = node->Data; entry; before = entry, entry = entry->Next) {
        if (entry->Key == key && SameSubscription(EntrySubscription(entry), wanted)) {
            NodeDataUnlink(ctx, node, before);
            break;
        }
    }
    LockLeave(ctx->RegistryLock);
}

int NodeNotify(Node* node, int id) {
    if (!node)
        return 0;
    Context* ctx = NodeGetContext(node);
    const uint32_t key = NotifyKey(id);
    Pending local[8];
    Pending* list = local;
    size_t room = sizeof(local) / sizeof(local[0]);
    Array spill{};
    size_t count = Collect(ctx, node, key, list, room);
    // More subscribers than fit: grow outside the lock and collect again. Without memory
    // the newest ones that fit are delivered.
    while (count > room) {
        if (!ArraySetSize(&spill, count * sizeof(Pending), 0)) {
            count = room;
            break;
        }
        list = reinterpret_cast<Pending*>(spill.Begin);
        room = count;
        count = Collect(ctx, node, key, list, room);
    }
    int result = 0;
    for (size_t i = 0; i < count; ++i) {
        const Pending& pending = list[i];
        if (pending.Sub.Fn && StillSubscribed(ctx, node, key, pending))
            result = pending.Sub.Fn(pending.Sub.User);
    }
    ArrayFree(&spill);
    return result;
}

int NodeNotifyOnUiThread(Node* node, int id) {
    if (!node)
        return 0;
    Context* ctx = NodeGetContext(node);
    if (!HasSubscribers(ctx, node, NotifyKey(id)))
        return 0;
    if (ctx->NotifyPoster && ThreadGetCurrentId() != ctx->UiThreadId)
        return ctx->NotifyPoster(node, id);
    return NodeNotify(node, id);
}
