// The command line: its tokens, the batch option, the broadcast to a running program, its
// execution, and the program's arguments joined into one line.
#include "app/command_line.h"

#include <strings.h>

#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "app/app_window.h"
#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "host/os/command_line.h"
#include "host/os/text.h"
#include "nuvoui/batch.h"
#include "platform/file_stream.h"
#include "player/player.h"
#include "runtime/array.h"
#include "runtime/url.h"

namespace {

bool ClIsOption(const WChar* token, const WChar* option) {
    return StrCompareNoCaseAscii(token, option) == 0;
}

// Network URLs and shares are never asked whether they are folders: asking could wait on the
// network, and a URL's path is not a local folder anyway.
bool ClIsFolder(const WChar* token) {
    if (token[0] == u'\\' && token[1] == u'\\')
        return false;
    int network = 0;
    UrlSplitScheme(token, nullptr, 0, &network);
    return !network && FileIsDirectory(token) == 1;
}

// A node whose parameter of that id holds a value (the platform's Lang is 16) is not told the
// event: the set would clear the value. Event parameters and ids the node handles without
// declaring them (the file associations) are.
bool ClTakesEvent(Node* node, int event) {
    const uintptr_t type = NodeGetMeta(node, event, META_PARAM);
    return (type & TYPE_MASK) == TYPE_NONE || (type & TYPE_MASK) == TYPE_EVENT;
}

// The live node of every class derived from base, in priority order (highest first).
template <typename Visit>
void ClForEachLive(Context* ctx, FourCC base, Visit visit) {
    ClassIdList classes;
    ClassListDerived(ContextNode(ctx), &classes.Ids, base);
    for (size_t i = 0; i < classes.Count(); ++i)
        if (Node* node = ContextFindNode(ctx, classes.At(i)))
            if (!visit(node))
                return;
}

void ClUpdateNow(Node* app) {
    if (!app || !NodeIsA(app, CLASS_UIWB))
        return;
    if (WindowOpFn update = WindowGetVtable(app)->UpdateNow)
        update(app);
}

// A relative path names a file below the folder the program was started in, which the player
// does not know (a playlist's entries resolve against the playlist's folder, and a second start
// hands its line to an instance started elsewhere): it becomes absolute here. URLs, options and
// the batch name after "--batch" stay as they are.
std::string ClAbsoluteArgument(const std::string& arg) {
    if (arg.empty() || arg[0] == '/' || arg[0] == '\\' || arg[0] == '-' ||
        arg.find("://") != std::string::npos)
        return arg;
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(arg, error);
    return error ? arg : path.string();
}

}  // namespace

int CmdLineNextToken(const WChar** cursor, WChar* buffer, size_t capacity) {
    return host::CommandLineNextToken(cursor, buffer, capacity) ? 1 : 0;
}

int CmdLineHasBatch(Node*, const WChar* text) {
    if (!text)
        return 0;
    std::unique_ptr<WChar[]> token(new (std::nothrow) WChar[CMDLINE_TOKEN_CHARS]);
    if (!token)
        return 0;
    while (CmdLineNextToken(&text, token.get(), CMDLINE_TOKEN_CHARS))
        if (ClIsOption(token.get(), u"--batch"))
            return 1;
    return 0;
}

void AppBroadcastEvent(Context* ctx, int event) {
    ClForEachLive(ctx, CLASS_NODE, [event](Node* node) {
        if ((NodeGetClassFlags(node) & CFLAG_SINGLETON) && ClTakesEvent(node, event))
            NodeSet(node, event, nullptr, 0);
        return true;
    });
}

int CmdLineExecute(Node* app, const WChar* text) { return CmdLineExecute(app, text, nullptr); }

int CmdLineExecute(Node* app, const WChar* text, int* added) {
    if (added)
        *added = 0;
    Context* ctx = app ? NodeGetContext(app) : nullptr;
    Node* player = ctx ? ctx->Player : nullptr;
    if (!player || !text)
        return 0;

    // A handler that answers 0 has taken the whole text.
    bool taken = false;
    ClForEachLive(ctx, CLASS_CMDL, [&](Node* handler) {
        taken = NodeSet(handler, 0x100, text, StrByteSize(text)) == 0;
        return !taken;
    });
    if (taken)
        return 0;

    // Tokens are read whole: one cut to the buffer would name another file, or none.
    std::u16string token;
    PlayerNode* p = PlayerFromNode(player);
    int count = 0;
    int result = 0;
    const WChar* cursor = text;
    while (host::CommandLineNextToken(&cursor, &token)) {
        const WChar* item = token.c_str();
        if (ClIsOption(item, u"--install")) {
            AppBroadcastEvent(ctx, CMDLINE_EVENT_INSTALL);
            result = 1;
        } else if (ClIsOption(item, u"--uninstall")) {
            AppBroadcastEvent(ctx, CMDLINE_EVENT_UNINSTALL);
            result = 1;
        } else if (ClIsOption(item, u"--batch")) {
            if (host::CommandLineNextToken(&cursor, &token))
                BatchRunByName(token.c_str());
        } else if (*item) {
            const bool folder = ClIsFolder(item);
            if (count == 0) {
                NodeSetInt(player, PLAY_LISTCOUNT, 0);
                if (folder) {
                    NodeSet(player, PLAY_CURRENTDIR, item, StrByteSize(item));
                    NodeSet(app, UIAP_OPENMEDIA, nullptr, 0);
                } else if (NodeGetInt(player, PLAY_PLAYATOPENFULL, 0) == 0) {
                    ClUpdateNow(app);
                }
            }
            if (!folder)
                count = PlayerAddEntry(p, count, item, nullptr, 0);
        }
    }
    if (count >= 1 && NodeSetInt(player, PLAY_LISTCURR, 0) == 0)
        NodeSetInt(player, PLAY_PLAY, 1);
    if (added)
        *added = count;
    return result;
}

// Each argument becomes one token of the command-line reader: one holding a blank (space,
// tab, CR, LF), or empty, is wrapped in double quotes. The reader knows no escape, so a double
// quote cannot be part of a token: it is dropped (kept, it would switch the quoting and take
// the following arguments into this one).
std::u16string JoinArguments(int argc, char** argv) {
    std::u16string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += u' ';
        const bool batchName = i > 1 && strcasecmp(argv[i - 1], "--batch") == 0;
        std::u16string arg =
            host::Utf8ToUtf16(batchName ? std::string(argv[i]) : ClAbsoluteArgument(argv[i]));
        std::erase(arg, u'"');
        const bool quote = arg.empty() || arg.find_first_of(u" \t\r\n") != std::u16string::npos;
        if (quote)
            line += u'"';
        line += arg;
        if (quote)
            line += u'"';
    }
    return line;
}
