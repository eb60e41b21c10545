// The desktop's side of the skin: the skin setting with its choices, reloading, the blank
// screen and exit (UDSK's parameters), and loading the configured skin into the desktop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/node.h"
#include "nuvoui/desktop.h"

enum : int {
    UDSK_SKIN = 0x100,
    UDSK_BLANK = 0x102,
    UDSK_SKINFOLDER = 0x103,
    UDSK_EXIT = 0x106,
    UDSK_INTERNAL_TEXT = 0x105,   // language text "Internal": the built-in skin's choice
};
// Skin paths and choice values keep up to this many characters.
inline constexpr size_t SKIN_PATH_CHARS = 1024;

// Clears the desktop and loads the Skin setting (read-only, silently), else the program file
// "skin.vsk" (beside the program, else the built-in resource); without either the desktop
// stays empty. 1 when a skin was read.
int SkinDesktopLoad(Node* desktop);
// The choices of Skin: "Internal" (the empty path) when "skin.vsk" opens, then the skin files
// (extension kind K) of SkinFolder, else of the program folder; folders left out.
int SkinListChoices(Node* desktop, ChoiceList* list);
// With an application window running: the request set, its rectangle saved as four kind-1
// values and every window closed; without one the request is cleared.
void DesktopRequestReload(Node* desktop);
// WindowClose on every native window among the desktop's children.
void DesktopCloseAll(Node* desktop);

// Hooks of UDSK's parameters.
int SkinChoicesGet(Node* desktop, int id, void* out, size_t size);
int SkinSettingChanged(Node* desktop);
int DesktopBlankGet(Node* desktop, int id, void* out, size_t size);
int DesktopBlankSet(Node* desktop, int id, const void* value, size_t size);
int DesktopExitAction(Node* desktop);

// UDSK's parameters, for its class table.
#define SKIN_DESKTOP_PARAMS                                                                  \
    NM_PARAM(UDSK_SKIN, TYPE_STRING | PFLAG_SAVE | PFLAG_OMITZERO), NM_NAME(UDSK_SKIN, u"Skin"), \
        NM_MAXSIZE(UDSK_SKIN, SKIN_PATH_CHARS * sizeof(WChar)),                              \
        NM_STORE_DATA(UDSK_SKIN, TYPE_STRING), NM_ONCHANGE(UDSK_SKIN, SkinSettingChanged),   \
        NM_GET(UDSK_SKIN | PARAM_CHOICES, SkinChoicesGet),                                   \
        NM_PARAM(UDSK_SKINFOLDER, TYPE_STRING | PFLAG_SAVE | PFLAG_SETTINGS | PFLAG_OMITZERO), \
        NM_NAME(UDSK_SKINFOLDER, u"SkinFolder"),                                             \
        NM_MAXSIZE(UDSK_SKINFOLDER, SKIN_PATH_CHARS * sizeof(WChar)),                        \
        NM_STORE_DATA(UDSK_SKINFOLDER, TYPE_STRING),                                         \
        NM_PARAM(UDSK_RELOAD, TYPE_BOOL), NM_STORE(UDSK_RELOAD, TYPE_BOOL, DesktopNode, ReloadRequest), \
        NM_ONCHANGE(UDSK_RELOAD, SkinSettingChanged),                                        \
        NM_PARAM(UDSK_BLANK, TYPE_BOOL | PFLAG_COMMAND), NM_NAME(UDSK_BLANK, u"Blank"),      \
        NM_GET(UDSK_BLANK, DesktopBlankGet), NM_SET(UDSK_BLANK, DesktopBlankSet),            \
        NM_PARAM(UDSK_EXIT, TYPE_EVENT | PFLAG_COMMAND), NM_NAME(UDSK_EXIT, u"Exit"),        \
        NM_ACTION(UDSK_EXIT, DesktopExitAction)
