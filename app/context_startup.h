// Creating, starting and ending the program's Context.
#pragma once

#include "framework/context.h"

// Registers further class tables after the built-in ones; returns 0.
using ContextRegistrarFn = int (*)(Context* ctx);

// The context with its node layer, platform fields and stream classes, or null without
// memory. The new context is also the global one.
Context* ContextCreate(void* argument);
// Start of the application: the marker file, the root of "config.xml", the language texts,
// every built-in class in its fixed order, the extra registrar, then the saved settings.
int ContextInit(Context* ctx, ContextRegistrarFn registrar);
// ERR_INCOMPATIBLEPLUGIN for a context of another version, else registers the built-in
// tables and returns 0.
int ClassRegisterBuiltins(Context* ctx);
// The main window came (window) or went (null).
void ContextSetWindow(Context* ctx, void* window);
// Saves the settings, ends the node layer and frees the context, then removes the marker
// file "player.lock". Null is ignored.
void ContextDestroy(Context* ctx);

// The network's start-up (before the network classes register) and shut-down.
void ContextNetworkInit(Context* ctx);
void ContextNetworkDone(Context* ctx);
