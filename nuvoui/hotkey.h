// UIHK, the hot key: a button pushed by a key. Hot keys are grouped in hot-key lists (a UIHK
// node used as a container) that a window or mode makes current. While the window is active
// its hot keys are registered with the system (but navigation keys, and none in all-keys
// mode); while another program is in front only those marked Keep stay registered.
//
// A hot key's command (Cmd) is its target and value in text form, "audio.volume+=10",
// "player.repeat", "main.mode=browser": the user edits it, and it is saved with the desktop's
// hot-key lists, which survive skin reloads and runs of the program.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nuvoui/control.h"
#include "nuvoui/window_base.h"

enum : int {
    UIHK_KEY = 0x200,
    UIHK_KEEP = 0x201,
    UIHK_CMD = 0x202,
};
inline constexpr uint32_t WFLAG_KEEP = 0x10000000;
inline constexpr uint32_t WFLAG_HOLDFIRED = 0x20000000;
inline constexpr uint32_t WFLAG_REGISTERED = 0x40000000;
// The repeat bit of key codes: an auto-repeat in an event, a hold binding in a hot key.
inline constexpr uint32_t HOTKEY_REPEAT = 0x100000;
// Cmd texts are kept to this many characters.
inline constexpr size_t HOTKEY_CMD_CHARS = 256;

struct HotKeyNode {
    ControlNode Control;
    int Id;          // the registration id, 1000 + the position in its list
    uint32_t Key;    // KeyEvent code with modifier bits
    Node* Window;    // the window it is registered with, or null
};

extern const NodeMeta HotKeyClassTable[];

// A real hot key (not a node that merely carries the class id).
bool IsHotKey(Node* node);

// The list's first hot key in document order, visible and not skipped, with that Key; code 0
// finds nothing.
Node* HotKeyFind(Node* list, uint32_t code);
// A key event offered to the window's hot-key list with code, the other code being the
// event's second code. True when consumed.
bool HotKeyMatch(Node* window, int event, const KeyEvent* key, uint32_t code, uint32_t other);
// Registers the hot key with the window under the id for the window's hot-key state (1
// active, 0 inactive, -1 another program in front), or leaves it unregistered.
void HotKeyRegister(Node* hotkey, Node* window, int id, int state);
// The window's whole list, for that state; HotKeysUnregister takes every one back.
void HotKeysRegister(Node* window, int state);
void HotKeysUnregister(Node* window);

// For the native window: the registration id and key code (KeyEvent code with modifier bits)
// of a hot key, false for any other node; and the registration of a window's hot-key list
// with the system (state 1 registered, 0 not, -1 for background use). Until the hot-key class
// has made its first node, neither reads nor registers anything.
struct HotKeyFields {
    int Id;
    uint32_t Key;
};
bool HotKeyReadFields(Node* hotkey, HotKeyFields* out);
void HotKeysRegisterWhenReady(Node* window, int state);

// At skin load: Cmd into Action and Value or Delta (Cycle for an enumeration), resolved from
// the window; an empty Cmd is written from them.
void HotKeyBindCommand(Node* hotkey, Node* window);
// The command text of a target with an optional value or delta (size bytes each, null when
// not given); empty when the target has no node.
void CommandText(WChar* out, size_t capacity, const ParamRef& target, uint32_t type,
                 const void* value, const void* delta, size_t size);
// The label of a command: "Change" for an enumeration, else the delta ("+" for a positive
// one) or the value, then the parameter's display text.
void CommandLabel(WChar* out, size_t capacity, Node* node, int id, uint32_t type,
                  const void* value, const void* delta, size_t size);
// The choices of Cmd: values are command texts (HOTKEY_CHOICE_BYTES each), names labels.
inline constexpr size_t HOTKEY_CHOICE_BYTES = 512;
int HotKeyCommandChoices(Node* hotkey, ChoiceList* out);
// The commands of one node: each command parameter, with +2, -2, +10 and -10 before a ranged
// int's plain one.
void CommandParams(Node* node, ChoiceList* out);
