// Temporary, until the application window takes the command line over: the placeholder user
// interface plays the files a command line names, with "ExitAtEnd" on for the run and, when no
// skin has set "SkinViewport", the video on the main window's whole client area; it closes
// its main window when the playlist has ended.
#pragma once

#include "framework/context.h"
#include "runtime/str.h"

// Splits a command line into its arguments: blanks separate them, double quotes group, and a
// backslash before a double quote makes it part of the argument. The arguments are written
// one after another, each terminated, with an empty one at the end; the count is returned,
// or -1 when out does not hold them all.
int CommandLineSplit(const WChar* line, WChar* out, size_t capacity);

// Starts playing the files of the line (arguments that are not options) in the context's
// player, for the main window given. The program's own command line (ownRun) makes the run:
// "ExitAtEnd" on and an empty "SkinViewport" set to the window's client area until the main
// window goes, and the window closed when the first file does not open. A second start's line only plays its files. Answers 0 when nothing was to be
// played or the first file opened, else the open error.
int CommandLinePlay(Context* ctx, void* mainWindow, const WChar* line, bool ownRun);
// The main window goes: the saved "ExitAtEnd" and "SkinViewport" come back before the
// settings are saved (the viewport only when the run's own is still set).
void CommandLinePlayEnd(Context* ctx);
