// The user-interface side of notifications: the hooks, the poster and the handling of its
// window message.
#include <atomic>

#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "host/window/window.h"
#include "runtime/sync.h"

void ContextInstallUiHooks(Context* ctx, ErrorHandlerFn handler, void* data) {
    ctx->UiThreadId = ThreadGetCurrentId();
    ctx->NotifyPoster = NotifyPostToMainWindow;
    ctx->ErrorHandler = handler;
    ctx->ErrorHandlerData = data;
}

int NotifyPostToMainWindow(Node* node, int id) {
    // The user-interface thread sets the window while other threads post.
    auto window = static_cast<host::HWND>(ContextGetMainWindow(NodeGetContext(node)));
    // A null window would post to the calling thread's own queue.
    if (!window)
        return 0;
    // The node is named by its handle: by the time the message arrives it may have gone, and
    // another node may live at its address.
    const NodeHandle handle = NodeGetHandle(node);
    if (!handle)
        return 0;
    return host::PostMessageW(window, MSG_NODE_NOTIFY, host::WPARAM(id), host::LPARAM(handle));
}

intptr_t ContextHandleNotifyMessage(Context* ctx, uintptr_t wParam, intptr_t lParam) {
    if (Node* target = NodeFromHandle(ctx, NodeHandle(uintptr_t(lParam))))
        NodeNotify(target, int(wParam));
    return 0;
}
