// ADVP ("Advanced"): the singleton of the tuning switches read by the player, the outputs,
// the decoders and the user interface, shown as a settings page of its own.
//
// Every change that matters to playback tells all nodes to re-read their settings and
// notifies the subscribers of ADVP_CHANGED on the node; readers take a switch with
// AdvancedGet. The node is used from the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/node.h"
#include "platform/menulink_node.h"
#include "runtime/fraction.h"

inline constexpr FourCC CLASS_ADVP = FCC("ADVP");

// Parameter ids.
enum : int {
    ADVP_SEPARATOR = 0x0c,
    ADVP_OLDSHELL = 0x1f,   // "OldShell"
    ADVP_NOLIGHT = 0x20,    // "NoLight"
    ADVP_SLOWVID = 0x25,    // "SlowVid"
    ADVP_LOOKUP = 0x26,     // "Lookup"
    ADVP_IDCTSWAP = 0x29,   // "IDCTSwap"
    ADVP_DROPTOL = 0x2a,    // "DropTol" (ticks)
    ADVP_SKIPTOL = 0x2b,    // "SkipTol" (ticks)
    ADVP_AVOFS = 0x2c,      // "AVOfs" (ticks)
    ADVP_HOMESCR = 0x2d,    // "HomeScr"
    ADVP_CHANGED = 0x2e,    // notified after every change that playback reads
    ADVP_BENCHPOS = 0x30,   // "BenchPos"
    ADVP_SYSVOL = 0x34,     // "SysVol"
    ADVP_AVIFPS = 0x35,     // "AviFps"
    ADVP_PRI = 0x36,        // "Pri"
    ADVP_KEYDIR = 0x38,     // "KeyDir"
    ADVP_ALWAYSZERO = 0x39, // undeclared: reads 0, writes are ignored
    ADVP_WIDAUD = 0x3a,     // "WidAud"
    ADVP_WIDDLL = 0x3b,     // "WidDLL"
    ADVP_PLAININT = 0x3d,   // undeclared plain int
    ADVP_NODEBLK = 0x41,    // "NoDeblk"
    ADVP_ALLKEYS = 0x43,    // "AllKeys"
    ADVP_WMPUI = 0x44,      // "WMPUI"
    ADVP_CALLPAUSE = 0x45,  // pause playback during a phone call
    ADVP_CALLRESUME = 0x46, // resume playback after the call
    ADVP_SHELLMENU = 0x47,  // forwarded to the shell-menu node MNLR
    ADVP_SKINZOOM = 0x48,   // "SkinZoom"
};

// Defaults of the tolerances.
inline constexpr int ADVP_DROPTOL_DEFAULT = 901;     // about 55 ms
inline constexpr int ADVP_SKIPTOL_DEFAULT = 11468;   // about 0.7 s

// The Bluetooth stereo-headset library whose presence in the Windows folder turns on the
// Widcomm audio-button support.
inline constexpr const WChar* ADVP_WIDCOMM_LIBRARY = u"BtCeAvIf.dll";

struct AdvancedNode {
    Node Base;
    // Fields served by the class's own get/set.
    int SlowVid;
    int Lookup;
    int IdctSwap;
    int SysVol;
    int AviFps;
    int Pri;
    int WidDll;
    int Plain3d;
    int NoDeblk;
    int AllKeys;
    // Values stored through the meta table.
    int OldShell;
    int NoLight;
    int DropTol;
    int SkipTol;
    int AvOfs;
    int HomeScr;
    int BenchPos;
    int KeyDir;
    int WidAud;
    int WmpUi;
    int CallPause;
    int CallResume;
    Fraction SkinZoom;
    Node* ShellMenu;   // the shell-menu node MNLR, looked up when used
};

extern const NodeMeta ADVPClassTable[];

// The 4-byte value of an ADVP parameter, or 0 while there is no ADVP node.
int AdvancedGet(int id);

// Class hooks.
int AdvancedCreate(Node* node);
void AdvancedDelete(Node* node);
uintptr_t AdvancedMeta(Node* node, int id, int kind);
int AdvancedGetParam(Node* node, int id, void* out, size_t size);
int AdvancedSetParam(Node* node, int id, const void* value, size_t size);
int AdvancedOnChange(Node* node);
int AdvancedOnRestartChange(Node* node);
int AdvancedOnAvOffsetChange(Node* node);
int AdvancedOnSkinZoomChange(Node* node);
int AdvancedSetShellMenu(Node* node, int id, const void* value, size_t size);
int AdvancedGetShellMenu(Node* node, int id, void* out, size_t size);

// The Lookup default for a CPUCaps word: 1 unless the core has the XScale accumulator or
// either of the bits 0x10 and 0x20.
int AdvancedLookupDefault(uint32_t cpuCaps);
// Whether the Widcomm library is in the Windows folder.
int AdvancedWidcommPresent();
