// Error reports of the interface: shown at once on the user-interface thread; from another
// thread, or from the user-interface thread while it holds the player's locks, handed to the
// user-interface thread as a heap copy that its window procedure or its message loop shows, so
// that the box (which stops the player, and whose loop may close the window, which stops the
// player's threads) never runs while a thread holds player locks. While no loop runs the text
// goes to stderr.
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "framework/context.h"
#include "framework/error_report.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "host/os/text.h"
#include "host/window/message_box.h"
#include "nuvoui/desktop.h"
#include "nuvoui/native_window.h"
#include "player/player.h"
#include "runtime/lang_text.h"
#include "runtime/sync.h"

namespace {

constexpr FourCC kErrTextTag = CLASS_ERR;   // wParam of a posted error text
constexpr FourCC kErrTextLaterTag = FCC("ERRL");   // the same, posted again behind a window's close

// Every copy posted and not yet shown, with the window it was posted to (null: the thread).
// The message names it by its number, never by its address: a copy shown and freed meanwhile
// may have given its address to the next one, whose own message would then find it gone.
struct PendingErrorText {
    uint32_t Id;
    WChar* Text;
    host::HWND Target;
};
std::mutex g_errTextLock;
std::vector<PendingErrorText> g_errTexts;
uint32_t g_errTextLastId;

WChar* ErrTextCopy(const WChar* text) {
    const size_t length = StrLen(text) + 1;
    WChar* copy = new (std::nothrow) WChar[length];
    if (copy)
        StrCopy(copy, length, text ? text : u"");
    return copy;
}

// The copy's number (never 0).
uint32_t ErrTextRegister(WChar* copy, host::HWND target) {
    std::lock_guard<std::mutex> hold(g_errTextLock);
    if (++g_errTextLastId == 0)
        ++g_errTextLastId;
    g_errTexts.push_back({g_errTextLastId, copy, target});
    return g_errTextLastId;
}

// Takes the copy of that number out of the list; null when none is registered under it.
WChar* ErrTextClaim(uint32_t id) {
    std::lock_guard<std::mutex> hold(g_errTextLock);
    for (size_t i = 0; i < g_errTexts.size(); ++i) {
        if (g_errTexts[i].Id == id) {
            WChar* copy = g_errTexts[i].Text;
            g_errTexts.erase(g_errTexts.begin() + long(i));
            return copy;
        }
    }
    return nullptr;
}

void ErrTextToStderr(const WChar* text) {
    fprintf(stderr, "NuvoPlayer: %s\n", host::Utf16ToUtf8(text ? text : u"").c_str());
}

// Among the desktop's children with a native window: the first on the focus path, else the
// last one in child-list order.
Node* ErrTextWindow(Node* desktop) {
    Node* last = nullptr;
    if (!desktop)
        return nullptr;
    for (Node* c = WidgetFirstChild(desktop); c; c = WidgetNext(c)) {
        if (!WidgetHas(c, WFLAG_WINDOW) || !NodeIsA(c, CLASS_UIWB) || !AsWindow(c)->Handle)
            continue;
        if (WidgetHas(c, WFLAG_FOCUS))
            return c;
        last = c;
    }
    return last;
}

// A window whose run has a result has been told to close, and has not closed yet.
bool ErrTextWindowClosing(Node* window) {
    return AsWindow(window)->Result != 0 && !WidgetHas(window, WFLAG_CLOSED);
}

}  // namespace

void DesktopErrorHook(void* data, FourCC, const WChar* text) {
    Node* desktop = static_cast<Node*>(data);
    Context* ctx = desktop ? NodeGetContext(desktop) : ContextGetGlobal();
    if (!ctx || (ThreadGetCurrentId() == ctx->UiThreadId && !PlayerLocksHeldHere())) {
        DesktopShowError(ErrTextWindow(desktop), text);
        return;
    }
    // Off the user-interface thread the widget tree is not looked at: the copy goes to the
    // main window, whose procedure picks the window that shows it, else to the thread's loop.
    // Under the player's locks on the user-interface thread the copy takes the same road: its
    // loop shows it once the call that holds them has returned.
    WChar* copy = ErrTextCopy(text);
    if (copy) {
        auto main = static_cast<host::HWND>(ContextGetMainWindow(ctx));
        if (main) {
            const uint32_t id = ErrTextRegister(copy, main);
            if (host::PostMessageW(main, MSG_ERROR_TEXT, kErrTextTag, host::LPARAM(id)))
                return;
            ErrTextClaim(id);
        }
        if (NativeShell().LoopsRunning.load() > 0) {
            const uint32_t id = ErrTextRegister(copy, nullptr);
            if (host::PostThreadMessageW(ctx->UiThreadId, MSG_ERROR_TEXT, kErrTextTag,
                                         host::LPARAM(id)))
                return;
            ErrTextClaim(id);
        }
    }
    ErrTextToStderr(text);
    delete[] copy;
}

void DesktopShowError(Node* window, const WChar* text) {
    if (Node* player = NodeFind(CLASS_PLAY)) {
        NodeSet(player, PLAY_CLEARRESUME, nullptr, 0);
        NodeSetInt(player, PLAY_FULLSCREEN, 0);
    }
    if (window)
        PlayerClipping(window, 1);
    const WChar* caption = LangGetText(CLASS_PLAT, PLAT_TEXT_ERROR);
    host::MessageBoxW(window ? WindowHandle(window) : nullptr, text, caption,
                      host::MB_SETFOREGROUND | host::MB_TOPMOST);
}

void ErrorTextShowPosted(Node*, host::WPARAM wParam, host::LPARAM lParam) {
    // Only a copy this process registered under that number is shown and freed.
    const auto id = uint32_t(uintptr_t(lParam));
    WChar* copy = (wParam == kErrTextTag || wParam == kErrTextLaterTag) &&
                          uintptr_t(id) == uintptr_t(lParam)
                      ? ErrTextClaim(id)
                      : nullptr;
    if (!copy)
        return;
    Node* desktop = NodeFind(CLASS_DESK);
    Node* window = ErrTextWindow(desktop);
    // A dialog that ended (its OK, say, opened what failed) has its close on the way: the box
    // waits behind it once, so that it neither goes down with the dialog's window nor leaves
    // the window beneath without the activation.
    if (wParam == kErrTextTag && window && ErrTextWindowClosing(window)) {
        auto main = static_cast<host::HWND>(NodeGetContext(window)->MainWindow);
        if (main) {
            const uint32_t later = ErrTextRegister(copy, main);
            if (host::PostMessageW(main, MSG_ERROR_TEXT, kErrTextLaterTag, host::LPARAM(later)))
                return;
            ErrTextClaim(later);
        }
    }
    DesktopShowError(window, copy);
    delete[] copy;
}

void ErrorTextRedirect(host::HWND gone) {
    std::vector<uint32_t> moved;
    {
        std::lock_guard<std::mutex> hold(g_errTextLock);
        for (PendingErrorText& p : g_errTexts) {
            if (p.Target == gone) {
                p.Target = nullptr;
                moved.push_back(p.Id);
            }
        }
    }
    Context* ctx = ContextGetGlobal();
    for (const uint32_t id : moved)
        if (ctx && NativeShell().LoopsRunning.load() > 0)
            host::PostThreadMessageW(ctx->UiThreadId, MSG_ERROR_TEXT, kErrTextTag,
                                     host::LPARAM(id));
    // Those not posted stay registered until shown or drained.
}

void ErrorTextDrain() {
    std::vector<PendingErrorText> left;
    {
        std::lock_guard<std::mutex> hold(g_errTextLock);
        left.swap(g_errTexts);
    }
    for (const PendingErrorText& p : left) {
        ErrTextToStderr(p.Text);
        delete[] p.Text;
    }
}
