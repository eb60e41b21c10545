// Keys typed through the device script reach the focused widget of a native window as key
// events: remapped codes, action codes, modifier and repeat bits, characters as they are; a
// released key keeps a blanked display off, a tap switches it on.
#include "native_test_fixture.h"

#include "host/window/input.h"
#include "nuvoui/keys.h"
#include "platform/display_power.h"

using namespace nativetest;

namespace {

struct KeyRow {
    const char* Name;
    const char* Script;
    int Event;
    uint32_t Low;   // the event whose key code has these low 16 bits
    uint32_t Key;
    uint32_t Action;
};

struct NativeKeysTest : NativeTest {
    void SetUp() override {
        NativeTest::SetUp();
        window = MakeWindow();
        ASSERT_NE(window, nullptr);
        leaf = FocusedLeaf(window);
    }
    // The events of that kind whose key code has these low bits.
    static std::vector<EventRecord> KeyEvents(int event, uint32_t low) {
        std::vector<EventRecord> out;
        for (const EventRecord& r : Events(event))
            if ((r.Key & 0xFFFF) == low)
                out.push_back(r);
        return out;
    }
    Node* window = nullptr;
    Node* leaf = nullptr;
};

TEST_F(NativeKeysTest, ScriptedKeysBecomeKeyEvents) {
    const KeyRow rows[] = {
        {"Enter", "key Enter", WEVENT_KEYDOWN, 0x9020, 0x9020, 0x9010},
        {"Enter up", "key Enter", WEVENT_KEYUP, 0x9020, 0x9020, 0x9010},
        {"Enter's character", "key Enter", WEVENT_CHAR, 0x0D, 0x0D, 0},
        {"Shift+Tab", "key Shift down\nkey Tab\nkey Shift up", WEVENT_KEYDOWN, 0x09, 0x10009, 0x9024},
        {"Tab", "key Tab", WEVENT_KEYDOWN, 0x09, 0x09, 0x9023},
        {"Ctrl+Left", "key Ctrl down\nkey Left\nkey Ctrl up", WEVENT_KEYDOWN, 0x9011, 0x29011, 0},
        {"Alt+F1", "key Alt down\nkey F1\nkey Alt up", WEVENT_KEYDOWN, 0x9030, 0x49030, 0},
        {"application key with its Windows key", "key App1", WEVENT_KEYDOWN, 0x9040, 0x9040, 0},
        {"media play", "key MediaPlay", WEVENT_KEYDOWN, 0x9001, 0x9001, 0},
        {"a character as it is", "text %", WEVENT_CHAR, 0x25, 0x25, 0},
        {"a letter", "text q", WEVENT_CHAR, 'q', 'q', 0},
    };
    for (const KeyRow& row : rows) {
        SCOPED_TRACE(row.Name);
        EventLog().clear();
        Script(row.Script);
        Pump();
        const auto got = KeyEvents(row.Event, row.Low);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].Who, "leaf");
        EXPECT_EQ(got[0].Key, row.Key) << std::hex << got[0].Key;
        // The dispatch hands a zero action on as the key code.
        EXPECT_EQ(got[0].Action, row.Action ? row.Action : row.Key) << std::hex << got[0].Action;
    }
}

TEST_F(NativeKeysTest, OnlyRepeatedKeyDownsCarryTheRepeatBit) {
    Script("key A down\nkey A down\nkey A down\nkey A up");
    Pump();
    const auto downs = KeyEvents(WEVENT_KEYDOWN, 'A');
    ASSERT_EQ(downs.size(), 3u);
    EXPECT_EQ(downs[0].Key, uint32_t('A'));
    EXPECT_EQ(downs[1].Key, uint32_t('A') | KEYMOD_REPEAT);
    EXPECT_EQ(downs[2].Key, uint32_t('A') | KEYMOD_REPEAT);
    const auto ups = KeyEvents(WEVENT_KEYUP, 'A');
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Key, uint32_t('A'));
    // The characters of the repeats come without the bit too.
    for (const EventRecord& c : KeyEvents(WEVENT_CHAR, 'a'))
        EXPECT_EQ(c.Key & KEYMOD_REPEAT, 0u);
}

TEST_F(NativeKeysTest, EveryRemapRowReachesTheWidgetAsItsCode) {
    host::HWND handle = WindowHandle(window);
    for (const KeyRemapEntry* e = KeyRemapTable; e->VirtualKey; ++e) {
        SCOPED_TRACE(e->VirtualKey);
        EventLog().clear();
        host::PostMessageW(handle, host::WM_KEYDOWN, e->VirtualKey, 1);
        Pump();
        const auto got = KeyEvents(WEVENT_KEYDOWN, e->Code);
        ASSERT_EQ(got.size(), 1u);
        // An application key read without a Windows key down carries the Windows bit.
        const bool application = e->VirtualKey >= 0xC1 && e->VirtualKey <= 0xCF;
        EXPECT_EQ(got[0].Key & KEYMOD_WIN, application ? KEYMOD_WIN : 0u);
        EXPECT_EQ(got[0].Action, e->VirtualKey == 0x0D ? KEY_ACTION : got[0].Key);
    }
}

TEST_F(NativeKeysTest, AKeyNobodyTakesIsOfferedOnce) {
    Script("key B\nkey Enter");
    Pump();
    EXPECT_EQ(KeyEvents(WEVENT_KEYDOWN, 'B').size(), 1u);
    EXPECT_EQ(KeyEvents(WEVENT_KEYUP, 'B').size(), 1u);
    EXPECT_EQ(KeyEvents(WEVENT_KEYDOWN, KEY_ENTER).size(), 1u);
    EXPECT_EQ(KeyEvents(WEVENT_CHAR, 0x0D).size(), 1u);
}

TEST_F(NativeKeysTest, AConsumedKeyMakesNoCharacter) {
    reinterpret_cast<EventLeaf*>(leaf)->Answer = 0;
    Script("key Enter");
    Pump();
    EXPECT_EQ(KeyEvents(WEVENT_KEYDOWN, KEY_ENTER).size(), 1u);
    EXPECT_TRUE(KeyEvents(WEVENT_CHAR, 0x0D).empty());
}

TEST_F(NativeKeysTest, AReleasedKeyKeepsABlankedDisplayOffAndATapWakesIt) {
    DisplaySetPower(0, 0);
    ASSERT_EQ(DisplayGetPower(), 0);
    const int escapes = host::DisplayModelPowerEscapes();
    Script("key D");
    Pump();
    EXPECT_EQ(DisplayGetPower(), 0);
    EXPECT_EQ(host::DisplayModelPowerState(), host::VideoPowerOff);
    EXPECT_GT(host::DisplayModelPowerEscapes(), escapes);   // switched off again, with force
    const host::RECT r = WindowRect(window);
    Script("click left " + std::to_string(r.left + 5) + " " + std::to_string(r.top + 5));
    Pump();
    EXPECT_EQ(DisplayGetPower(), 1);
    EXPECT_EQ(host::DisplayModelPowerState(), host::VideoPowerOn);
}

}  // namespace
