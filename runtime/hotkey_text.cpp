// Hot keys as text and back: key names in English (as settings files store them) or in the
// language of the interface.
#include "runtime/value_text.h"

#include <iterator>

#include "runtime/lang_text.h"

namespace {

struct HotKeyName {
    uint32_t Code;
    const WChar* English;  // the fixed name settings files store
    int TextId;            // its PLAT language text
    const WChar* Display;  // the English language text of that id, when none is loaded
};

// Modifiers first; HotKeyFromText relies on this order.
const HotKeyName HOTKEY_NAMES[] = {
    {HOTKEY_SHIFT, u"Shift", 0x76, u"Shift"},
    {HOTKEY_CTRL, u"Ctrl", 0x75, u"Ctrl"},
    {HOTKEY_ALT, u"Alt", 0x77, u"Alt"},
    {HOTKEY_WIN, u"Win", 0x78, u"Win"},
    {HOTKEY_HOLD, u"Hold", 0x89, u"Hold"},
    {0x9000, u"Stop", 0x87, u"Stop"},
    {0x9001, u"Play", 0x86, u"Play"},
    {0x9002, u"Prev", 0x84, u"Prev"},
    {0x9003, u"Next", 0x85, u"Next"},
    {0x9004, u"VolUp", 0x8A, u"Vol. Up"},
    {0x9005, u"VolDown", 0x8B, u"Vol. Down"},
    {0x9006, u"Mute", 0x99, u"Mute"},
    {0x9007, u"MoveFwd", 0x9A, u"Move Fwd."},
    {0x9008, u"MoveBack", 0x9B, u"Move Back."},
    {0x9010, u"Action", 0x7B, u"Action"},
    {0x9011, u"Left", 0x71, u"Left"},
    {0x9012, u"Right", 0x72, u"Right"},
    {0x9013, u"Up", 0x6F, u"Up"},
    {0x9014, u"Down", 0x70, u"Down"},
    {0x9020, u"Enter", 0x6E, u"Enter"},
    {0x9021, u"Space", 0x73, u"Space"},
    {0x9022, u"Escape", 0x83, u"Escape"},
    {0x9023, u"TabNext", 0x8C, u"Tab. Next"},
    {0x9024, u"TabPrev", 0x8D, u"Tab. Prev"},
};
// The number of rows at the head of HOTKEY_NAMES that are modifiers. Rows before it are tested as
// single bits, rows from it on are compared as whole key codes, so a new modifier row must go
// among the first ones and raise this count.
constexpr int MODIFIER_COUNT = 5;

// The application buttons' language text and the fixed form.
constexpr int APP_KEY_TEXT_ID = 0x74;
const WChar* const APP_KEY_TEXT = u"App %d";

// The current language's text of an id, else the English one built in.
const WChar* DisplayText(int id, const WChar* fallback) {
    // An empty text counts as missing, so a key never shows up without a name.
    const WChar* text = LangGetText(CLASS_PLAT, id);
    return *text ? text : fallback;
}

const WChar* NameOf(const HotKeyName& k, int english) {
    return english ? k.English : DisplayText(k.TextId, k.Display);
}

}  // namespace

// Writes the modifiers in table order, each followed by "+", and then the key. HotKeyFromText
// reads the result back when given the same value of english.
void HotKeyToText(WChar* dst, size_t capacity, uint32_t code, int english) {
    // Everything below appends, so the buffer has to start as an empty string.
    if (capacity > 0)
        dst[0] = 0;
    for (int i = 0; i < MODIFIER_COUNT; ++i)
        if (code & HOTKEY_NAMES[i].Code) {
            StrConcat(dst, capacity, NameOf(HOTKEY_NAMES[i], english));
            StrConcat(dst, capacity, u"+");
        }
    uint32_t key = code & HOTKEY_KEY_MASK;
    for (int i = MODIFIER_COUNT; i < int(std::size(HOTKEY_NAMES)); ++i)
        if (HOTKEY_NAMES[i].Code == key) {
            StrConcat(dst, capacity, NameOf(HOTKEY_NAMES[i], english));
            return;
        }
    // Digits and capital letters are their own character codes and need no table row.
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) {
        StrCatPrintf(dst, capacity, u"%c", int(key));
    } else if (key >= 0x9030 && key <= 0x903F) {
        // 0x9030 gives F1 and 0x903F gives F16.
        StrCatPrintf(dst, capacity, u"F%d", int(key - 0x902F));
    } else if (key >= 0x9040 && key <= 0x904F) {
        // The display form is a language text, so it may not trust its directives.
        size_t length = StrLen(dst);
        if (length < capacity)
            StrPrintfChecked(dst + length, capacity - length,
                             english ? APP_KEY_TEXT : DisplayText(APP_KEY_TEXT_ID, APP_KEY_TEXT),
                             int(key - 0x903F));
    } else {
        // Codes without a name are written in hex after "#", a form HotKeyFromText has its own
        // branch for.
        StrCatPrintf(dst, capacity, u"#%02X", int(key));
    }
}

// Each part ended by "+" is looked up as a modifier, and what follows the last "+" is the key. A
// part that matches no modifier is skipped without an error.
uint32_t HotKeyFromText(const WChar* text, int english) {
    ScanSkipBlanks(&text);
    uint32_t bits = 0;
    for (;;) {
        const WChar* plus = text;
        while (*plus && *plus != '+')
            ++plus;
        if (!*plus)
            break;
        // Blanks before the "+" don't belong to the name, so "Ctrl +A" reads like "Ctrl+A".
        const WChar* end = plus;
        while (end > text && CharIsSpace(end[-1]))
            --end;
        WChar part[64];
        StrCopyN(part, std::size(part), text, size_t(end - text));
        size_t length = size_t(end - text);
        for (int i = 0; i < MODIFIER_COUNT; ++i)
            if (StrCompareNoCaseN(part, NameOf(HOTKEY_NAMES[i], english), length) == 0) {
                bits |= HOTKEY_NAMES[i].Code;
                break;
            }
        text = plus + 1;
    }
    // Modifiers with no key after them, as in "Ctrl+", or an empty text give 0.
    if (!*text)
        return 0;
    // The whole table is searched, modifiers included, so "Shift" alone yields the Shift code.
    // Names come before the looser rules below, which look only at the first or last characters.
    for (const HotKeyName& k : HOTKEY_NAMES) {
        int diff = english ? StrCompareNoCaseAscii(text, k.English)
                           : StrCompareNoCase(text, NameOf(k, english));
        if (diff == 0)
            return bits | k.Code;
    }
    // "F5" gives 5 + 0x902F = 0x9034. The digit test lets a plain "F" fall through to the letter
    // case at the end.
    if ((text[0] == 'f' || text[0] == 'F') && CharIsDigit(text[1]))
        return bits | uint32_t(StrToInt(text + 1, 0) + 0x902F);
    if (text[0] == '#')
        return bits | uint32_t(StrToInt(text + 1, 1));
    size_t length = StrLen(text);
    // Only the trailing number counts, whatever word precedes it, so translated button names work
    // too: "App 3" gives 3 + 0x903F = 0x9042. The length test keeps a single digit such as "7" as
    // a character key.
    if (length > 1 && CharIsDigit(text[length - 1])) {
        const WChar* digits = text + length;
        while (digits > text && CharIsDigit(digits[-1]))
            --digits;
        return bits | uint32_t(StrToInt(digits, 0) + 0x903F);
    }
    // Anything else is taken by its first character alone, so "A" gives 0x41.
    return bits | text[0];
}
