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
    auto window =
        static_cast<host::HWND>(std::atomic_ref<void*>(NodeGetContext(node)->MainWindow).load());
    // A null window would post to the calling thread's own queue.
    if (!window)
        return 0;
    return host::PostMessageW(window, MSG_NODE_NOTIFY, host::WPARAM(id),
                              reinterpret_cast<host::LPARAM>(node));
}

intptr_t ContextHandleNotifyMessage(Context* ctx, uintptr_t wParam, intptr_t lParam) {
    Node* target = reinterpret_cast<Node*>(lParam);
    bool live = false;
    LockEnter(ctx->RegistryLock);
    Node* node = nullptr;
    for (size_t i = 0; !live && ContextGetNode(ctx, i, &node); ++i)
        live = node && node == target;
    LockLeave(ctx->RegistryLock);
    if (live)
        NodeNotify(target, int(wParam));
    return 0;
}
