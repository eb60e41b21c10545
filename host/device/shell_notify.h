// aygshell's file-change notifications for storage cards: windows registered with
// SHChangeNotifyRegister receive WM_FILECHANGEINFO when a card (a removable volume mounted
// here, or a folder a test injects through flash_card.h) comes or goes.
#pragma once

#include "host/os/file.h"
#include "host/os/types.h"
#include "host/window/window.h"

namespace host {

// Posted to a registered window: lParam a FILECHANGENOTIFY that the window hands to
// SHChangeNotifyFree when done with it.
constexpr UINT WM_FILECHANGEINFO = WM_APP + 0x0101;

// Events.
constexpr DWORD SHCNE_MEDIAINSERTED = 0x0020;
constexpr DWORD SHCNE_MEDIAREMOVED = 0x0040;
constexpr DWORD SHCNE_DRIVEREMOVED = 0x0080;
constexpr DWORD SHCNE_DRIVEADD = 0x0100;
// uFlags: the items are paths.
constexpr DWORD SHCNF_PATH = 0x0001;

struct SHCHANGENOTIFYENTRY {
    DWORD dwEventMask;  // SHCNE_* the window wants
    const char16_t* pszWatchDir;  // not used: cards are watched wherever they are
    BOOL fRecursive;
};

struct FILECHANGEINFO {
    DWORD cbSize;  // sizeof(FILECHANGEINFO)
    LONG wEventId;  // SHCNE_*
    DWORD uFlags;   // SHCNF_PATH
    const char16_t* dwItem1;  // the card's path ("\" and its name)
    const char16_t* dwItem2;  // null
    DWORD dwAttributes;
    FILETIME ftModified;
    DWORD nFileSize;
};
struct FILECHANGENOTIFY {
    DWORD dwRefCount;
    FILECHANGEINFO fci;
};

// Registers (or re-registers) the window for the events of the mask: a card that is added
// gives SHCNE_DRIVEADD, one that goes SHCNE_DRIVEREMOVED. FALSE for a bad window or entry.
BOOL SHChangeNotifyRegister(HWND window, const SHCHANGENOTIFYENTRY* entry);
// FALSE when the window was not registered.
BOOL SHChangeNotifyDeregister(HWND window);
// Frees a notification that was posted; anything else is ignored.
void SHChangeNotifyFree(FILECHANGENOTIFY* notify);

// The cards may have changed (flash_card.cpp after an injection, the mount watch): the
// registered windows are told what came and went since the last look.
void ShellNotifyCardsChanged();
// For tests: the notifications posted and not yet freed.
size_t ShellNotifyOutstanding();

}  // namespace host
