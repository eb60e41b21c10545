// Subscriptions to a node's parameters, notifications (also handed over from worker threads
// to the user-interface thread through a window message) and the user-interface hooks of
// the context that this hand-over needs. Subscribers are called newest first; a removed
// subscription is never called again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/context.h"
#include "framework/node.h"

// The window message a poster sends to the context's main window: wParam = param id,
// lParam = the node.
inline constexpr uint32_t MSG_NODE_NOTIFY = 0x49B;

// Adds a subscription of (fn, user) to `id` of the node, ahead of the older ones; the same
// pair may be subscribed more than once. The stored record, or null (null node, no memory).
Subscription* NodeSubscribe(Node* node, int id, SubscriptionFn fn, void* user);
// NodeSubscribe, then fn(user) once at once when fn is not null; answers fn's result (else 0).
int NodeSubscribeAndCall(Node* node, int id, SubscriptionFn fn, void* user);
// Removes the newest subscription of exactly (id, fn, user); nothing when there is none.
void NodeUnsubscribe(Node* node, int id, SubscriptionFn fn, void* user);

// Calls every subscriber of `id` on the calling thread, newest first; answers the last
// call's result (0 when none ran). A subscription removed while the delivery runs (also by
// one of the callbacks) is not called any more.
int NodeNotify(Node* node, int id);
// As NodeNotify on the user-interface thread or while no poster is installed; otherwise
// hands the notification to the poster and answers its result. Nothing is posted for an
// id without subscribers.
int NodeNotifyOnUiThread(Node* node, int id);

// NodeSet(node, id, value, size) on every live node of the global context, results ignored.
// The registry lock is held only while a slot is read, never across a call. Answers 0.
int NodeBroadcastSet(int id, const void* value, size_t size);
// Tells every node that the settings changed (NODE_SETTINGS_CHANGED).
int NodeBroadcastSettings();

// Installs the user-interface hooks: the calling thread becomes the user-interface thread,
// notifications from other threads go to the main window through NotifyPostToMainWindow,
// error reports go to `handler` (null: the message box) with `data`.
void ContextInstallUiHooks(Context* ctx, ErrorHandlerFn handler, void* data);
// The poster: posts MSG_NODE_NOTIFY for (node, id) to the main window of the node's context,
// the node named by its NodeHandle, which carries no reference. The post's result (0 without
// a main window, or for a node outside the instance list).
int NotifyPostToMainWindow(Node* node, int id);
// What the main window's procedure calls for MSG_NODE_NOTIFY (wParam the id, lParam the
// node's NodeHandle): notifies the node the handle names while it lives, else drops the
// message. Answers 0.
intptr_t ContextHandleNotifyMessage(Context* ctx, uintptr_t wParam, intptr_t lParam);
