// Virtual keys to key events: the remap table, Enter and Tab actions, application keys, the
// repeat bit, characters; delivery to the focus path and hot-key messages.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "framework/node_lifecycle.h"
#include "host/window/input.h"
#include "nuvoui/keys.h"
#include "window_test_classes.h"

using namespace uitest;

TEST(KeyEventMakeTest, Table) {
    const struct {
        const char* What;
        int Event;
        uint32_t Code;
        uint32_t Key;
        uint32_t Action;
    } rows[] = {
        {"Enter", WEVENT_KEYDOWN, 0x0D, 0x9020, 0x9010},
        {"Enter held", WEVENT_KEYDOWN, 0x0D | KEYMOD_REPEAT, 0x9020 | KEYMOD_REPEAT, 0x9010},
        {"Ctrl+Enter: no action", WEVENT_KEYDOWN, 0x0D | KEYMOD_CTRL, 0x9020 | KEYMOD_CTRL, 0},
        {"Tab", WEVENT_KEYDOWN, 0x09, 0x09, 0x9023},
        {"Shift+Tab", WEVENT_KEYDOWN, 0x09 | KEYMOD_SHIFT, 0x10009, 0x9024},
        {"Shift+Tab held", WEVENT_KEYDOWN, 0x09 | KEYMOD_SHIFT | KEYMOD_REPEAT,
         0x10009 | KEYMOD_REPEAT, 0x9024},
        {"Alt+Tab: no action", WEVENT_KEYDOWN, 0x09 | KEYMOD_ALT, 0x09 | KEYMOD_ALT, 0},
        {"Tab released", WEVENT_KEYUP, 0x09, 0x09, 0x9023},
        {"application key with a Windows key down", WEVENT_KEYDOWN, 0xC1 | KEYMOD_WIN, 0x9040, 0},
        {"application key alone", WEVENT_KEYDOWN, 0xC5, 0x9044 | KEYMOD_WIN, 0},
        {"character: unmapped", WEVENT_CHAR, 0x0D, 0x0D, 0},
        {"character a", WEVENT_CHAR, 'a', 'a', 0},
        {"letter key: unmapped", WEVENT_KEYDOWN, 'A' | KEYMOD_SHIFT, 'A' | KEYMOD_SHIFT, 0},
        {"hot key Left with Ctrl", WEVENT_HOTKEY, 0x25 | KEYMOD_CTRL, 0x9011 | KEYMOD_CTRL, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.What);
        const KeyEvent key = KeyEventMake(row.Event, row.Code);
        EXPECT_EQ(key.Key, row.Key);
        EXPECT_EQ(key.Action, row.Action);
    }
}

TEST(KeyEventMakeTest, EveryRemapRow) {
    // The keys each virtual key means, by name; the runs (application keys, function keys,
    // the number pad) key by key.
    std::vector<std::pair<uint32_t, uint32_t>> meant = {
        {host::VK_MEDIA_NEXT_TRACK, KEY_NEXT}, {host::VK_MEDIA_PREV_TRACK, KEY_PREV},
        {host::VK_MEDIA_STOP, KEY_STOP},       {host::VK_MEDIA_PLAY_PAUSE, KEY_PLAY},
        {host::VK_LEFT, KEY_LEFT},             {host::VK_RIGHT, KEY_RIGHT},
        {host::VK_UP, KEY_UP},                 {host::VK_DOWN, KEY_DOWN},
        {host::VK_RETURN, KEY_ENTER},          {host::VK_ESCAPE, KEY_ESCAPE},
        {host::VK_SPACE, KEY_SPACE},           {host::VK_CONTROL, KEY_CTRLKEY},
        {host::VK_SHIFT, KEY_SHIFTKEY},        {host::VK_MENU, KEY_ALTKEY},
        {host::VK_LWIN, KEY_WINKEY},           {host::VK_RWIN, KEY_WINKEY},
    };
    for (uint32_t i = 0; i <= host::VK_APP15 - host::VK_APP1; ++i)
        meant.emplace_back(host::VK_APP1 + i, KEY_APP1 + i);
    for (uint32_t i = 0; i <= host::VK_F16 - host::VK_F1; ++i)
        meant.emplace_back(host::VK_F1 + i, KEY_F1 + i);
    for (uint32_t i = 0; i < 10; ++i)
        meant.emplace_back(host::VK_NUMPAD0 + i, KEY_NUMPAD0 + i);
    ASSERT_EQ(meant.size(), size_t(KEY_REMAP_COUNT));
    for (const auto& [virtualKey, key] : meant) {
        SCOPED_TRACE(virtualKey);
        EXPECT_EQ(KeyRemap(virtualKey), key);
        // The reverse names the first virtual key of the pair: the left Windows key for both.
        EXPECT_EQ(KeyRemapReverse(key), virtualKey == host::VK_RWIN ? host::VK_LWIN : virtualKey);
    }
    int rows = 0;
    for (const KeyRemapEntry* e = KeyRemapTable; e->VirtualKey; ++e, ++rows) {
        SCOPED_TRACE(e->VirtualKey);
        uint32_t code = e->VirtualKey;
        // An application key keeps its plain code only with the Windows bit given.
        if (code >= host::VK_APP1 && code <= host::VK_APP15)
            code |= KEYMOD_WIN;
        EXPECT_EQ(KeyEventMake(WEVENT_KEYDOWN, code | KEYMOD_ALT).Key, e->Code | KEYMOD_ALT);
    }
    EXPECT_EQ(rows, KEY_REMAP_COUNT);
    EXPECT_EQ(KeyRemap(host::VK_TAB), 0u);   // Tab has no entry
}

TEST(KeyEventSendTest, DeliveredToTheFocusPathAndHotKeysCarryTheirModifiers) {
    WindowContext ctx;
    Node* window = WidgetCreate(NodeFind(CLASS_DESK), nullptr, kTestWnd, nullptr);
    SetName(window, "window");
    const WidgetRect rect{0, 0, 100, 100};
    WidgetSetRect(window, &rect);
    Node* field = WidgetCreateChild(window, nullptr, kEventLeaf);
    SetName(field, "field");
    SetInt(field, UIGD_TABSTOP, 1);
    ASSERT_EQ(WindowRun(window, nullptr), 0);
    reinterpret_cast<EventLeaf*>(field)->Answer = 0;
    EventLog().clear();
    EXPECT_EQ(KeyEventSend(window, WEVENT_KEYDOWN, 0x0D), 1);
    ASSERT_EQ(EventLog().size(), 1u);
    EXPECT_EQ(EventLog()[0].Who, "field");
    EXPECT_EQ(EventLog()[0].Key, 0x9020u);
    EXPECT_EQ(EventLog()[0].Action, 0x9010u);
    EventLog().clear();
    // Release of Shift+Ctrl+F1 as the hot-key message gives it: modifiers low, key high.
    const intptr_t lParam = intptr_t(0x70) << 16 | HOTKEY_MOD_SHIFT | HOTKEY_MOD_CONTROL |
                            HOTKEY_MOD_KEYUP;
    EXPECT_EQ(KeyEventSendHotKey(window, lParam), 1);
    ASSERT_EQ(EventLog().size(), 1u);
    EXPECT_EQ(EventLog()[0].Event, WEVENT_HOTKEY);
    EXPECT_EQ(EventLog()[0].Key, 0x9030u | KEYMOD_SHIFT | KEYMOD_CTRL);
    EXPECT_EQ(EventLog()[0].Action, EventLog()[0].Key);   // no action: the key stands in
    // Not consumed: 0.
    reinterpret_cast<EventLeaf*>(field)->Answer = ERR_INVALIDPARAM;
    EXPECT_EQ(KeyEventSend(window, WEVENT_KEYDOWN, 'X'), 0);
    NodeDelete(window);
}
