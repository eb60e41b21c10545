// The program's entry: one instance, the context and the user interface.
#pragma once

#include "runtime/str.h"

// Hands the command line to a running instance, or runs the application. Returns 0.
int WinMain(void* instance, void* previous, const WChar* commandLine, int show);
// Creates and starts the context, runs the user interface until it ends and destroys the
// context.
void AppMain(const WChar* commandLine);

// Receives a command line that another start handed over (files, URLs, options); the user
// interface installs it. Without one the command line is ignored.
using AppCommandLineFn = void (*)(const WChar* commandLine);
void AppSetCommandLineHook(AppCommandLineFn hook);

// Whether AppMain opens the device screen (SDL) or runs headless; headless by default.
void AppSetScreenWanted(bool wanted);
