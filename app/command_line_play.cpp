// Temporary: the placeholder user interface plays the command line's files; the application
// window replaces this.
#include "app/command_line_play.h"

#include <new>

#include "framework/node_notify.h"
#include "host/window/window.h"
#include "host/window/window_paint.h"
#include "player/player.h"
#include "runtime/errors.h"

namespace {

struct CommandLineRun {
    bool Active;
    int SavedExitAtEnd;
    host::HWND Window;
    // The video was given the main window's client area for the run; the stored viewport
    // comes back at its end.
    bool ScreenViewport;
    Rect SavedViewport;
    Rect RunViewport;
};

CommandLineRun g_run;

// The playlist has ended (the player's "ExitAtEnd" notification): the run is over.
int PlaylistEnded(void* window) {
    host::PostMessageW(static_cast<host::HWND>(window), host::WM_CLOSE, 0, 0);
    return 0;
}

int GetInt(Node* node, int id) {
    int value = 0;
    NodeGet(node, id, &value, sizeof(value));
    return value;
}

int SetPath(Node* node, int id, const WChar* path) {
    return NodeSet(node, id, path, (StrLen(path) + 1) * sizeof(WChar));
}

Rect GetViewport(Node* player) {
    Rect viewport{};
    NodeGet(player, PLAY_SKINVIEWPORT, &viewport, sizeof(viewport));
    return viewport;
}

bool SameRect(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Without a skin nothing gives the video its area: when no viewport is set, the video takes
// the main window's whole client area for the run.
void ShowVideoOnTheScreen(Node* player, host::HWND window) {
    const Rect stored = GetViewport(player);
    host::RECT client{};
    if ((stored.width > 0 && stored.height > 0) || !host::GetClientRect(window, &client))
        return;
    const Rect screen{int(client.left), int(client.top), int(client.right - client.left),
                      int(client.bottom - client.top)};
    if (screen.width <= 0 || screen.height <= 0 ||
        NodeSet(player, PLAY_SKINVIEWPORT, &screen, sizeof(screen)) != 0)
        return;
    g_run.ScreenViewport = true;
    g_run.SavedViewport = stored;
    g_run.RunViewport = screen;
}

void BeginRun(Node* player, host::HWND window) {
    if (g_run.Active)
        return;
    g_run = {true, GetInt(player, PLAY_EXITATEND), window, false, {}, {}};
    NodeSetInt(player, PLAY_EXITATEND, 1);
    NodeSubscribe(player, PLAY_EXITATEND, PlaylistEnded, window);
    ShowVideoOnTheScreen(player, window);
}

// The first file replaces the playlist and plays; the others follow it in the playlist.
int PlayFiles(Node* player, const WChar* args, int count) {
    int result = 0;
    bool first = true;
    for (const WChar* arg = args; count > 0; arg += StrLen(arg) + 1, --count) {
        if (arg[0] == u'-')
            continue;
        if (first) {
            result = SetPath(player, PLAY_OPEN, arg);
            if (result == 0 && !GetInt(player, PLAY_MEDIAOPEN))
                result = ERR_FILENOTFOUND;
            first = false;
        } else {
            SetPath(player, PLAY_ENTRY_PATH + GetInt(player, PLAY_LISTCOUNT), arg);
        }
    }
    return result;
}

bool HasFiles(const WChar* args, int count) {
    for (const WChar* arg = args; count > 0; arg += StrLen(arg) + 1, --count)
        if (arg[0] != u'-')
            return true;
    return false;
}

}  // namespace

int CommandLineSplit(const WChar* line, WChar* out, size_t capacity) {
    size_t at = 0;
    int count = 0;
    const WChar* c = line;
    for (;;) {
        while (*c == u' ' || *c == u'\t')
            ++c;
        if (!*c)
            break;
        bool quoted = false;
        for (; *c && (quoted || (*c != u' ' && *c != u'\t')); ++c) {
            WChar ch = *c;
            if (ch == u'\\' && c[1] == u'"') {
                ch = *++c;
            } else if (ch == u'"') {
                quoted = !quoted;
                continue;
            }
            if (at + 2 > capacity)
                return -1;
            out[at++] = ch;
        }
        if (at + 2 > capacity)
            return -1;
        out[at++] = 0;
        ++count;
    }
    if (at + 1 > capacity)
        return -1;
    out[at] = 0;
    return count;
}

int CommandLinePlay(Context* ctx, void* mainWindow, const WChar* line, bool ownRun) {
    PlayerNode* player = PlayerFromContext(ctx);
    if (!player || !line || !mainWindow)
        return 0;
    const size_t capacity = StrLen(line) + 2;
    WChar* args = new (std::nothrow) WChar[capacity];
    if (!args)
        return ERR_OUTOFMEMORY;
    const int count = CommandLineSplit(line, args, capacity);
    int result = 0;
    if (count > 0 && HasFiles(args, count)) {
        auto* window = static_cast<host::HWND>(mainWindow);
        if (ownRun)
            BeginRun(&player->Base, window);
        else if (!g_run.ScreenViewport)
            ShowVideoOnTheScreen(&player->Base, window);  // files a second start handed over
        result = PlayFiles(&player->Base, args, count);
        if (result != 0 && ownRun)
            PlaylistEnded(window);
    }
    delete[] args;
    return result;
}

void CommandLinePlayEnd(Context* ctx) {
    PlayerNode* player = PlayerFromContext(ctx);
    if (!player)
        return;
    if (g_run.Active) {
        NodeUnsubscribe(&player->Base, PLAY_EXITATEND, PlaylistEnded, g_run.Window);
        NodeSetInt(&player->Base, PLAY_EXITATEND, g_run.SavedExitAtEnd);
    }
    // A viewport someone else set during the run is theirs to keep.
    if (g_run.ScreenViewport && SameRect(GetViewport(&player->Base), g_run.RunViewport))
        NodeSet(&player->Base, PLAY_SKINVIEWPORT, &g_run.SavedViewport, sizeof(Rect));
    g_run = {};
}
