// The command line: the one text format through which the program is driven from outside.
// The program's own command line, a text another start of the program hands over, and the
// "--batch" lines of the shell-menu module all go through CmdLineExecute: options first
// ("--install", "--uninstall", "--batch NAME"), every other token a media item (file,
// folder, playlist or URL) for the player.
#pragma once

#include <cstddef>
#include <string>

#include "framework/context.h"
#include "platform/folder_module.h"
#include "runtime/str.h"

// A token keeps up to this many characters less one (a real path is never cut); the rest of
// a longer token is consumed and dropped.
inline constexpr size_t CMDLINE_TOKEN_CHARS = FOLDER_PATH_CHARS;

// Events every singleton is told of by the options of the same names.
enum : int {
    CMDLINE_EVENT_INSTALL = 16,
    CMDLINE_EVENT_UNINSTALL = 17,
};

// Reads the token at *cursor into buffer (terminated whenever capacity is nonzero): blanks
// (space, tab, CR, LF) before it skipped, double quotes switching the quoted state anywhere
// and left out, at most capacity - 1 characters kept. 1 when a token was read, 0 at the end;
// *cursor is left at the blank after the token or at the end.
int CmdLineNextToken(const WChar** cursor, WChar* buffer, size_t capacity);
// 1 when a token of text is "--batch" (ASCII letters in any case), else 0.
int CmdLineHasBatch(Node* app, const WChar* text);
// Sets the event, without data, on every live singleton node that does not keep a value under
// that id; the answers are ignored.
void AppBroadcastEvent(Context* ctx, int event);
// Executes a command line for the application window (app): 1 when "--install" or
// "--uninstall" was among its tokens, else 0 (also without a player or a text).
int CmdLineExecute(Node* app, const WChar* text);
// The same, telling in *added how many playlist entries the text's media items made.
int CmdLineExecute(Node* app, const WChar* text, int* added);

// The program's arguments (argv[1] on) as one command line that CmdLineNextToken splits back
// into them: relative paths made absolute (options, URLs and the name after "--batch" kept),
// an argument holding a blank, or empty, in double quotes, double quotes dropped (no escape
// exists).
std::u16string JoinArguments(int argc, char** argv);
