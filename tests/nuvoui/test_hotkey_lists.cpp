// The desktop's hot-key lists outlive skins and runs: a skin reload and a new start through
// config.xml keep the user's hot keys (edited commands included) and add no second copy of
// the skin's.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control_test_classes.h"
#include "framework/node_lifecycle.h"
#include "host/device/shell_folders.h"
#include "nuvoui/skin_loader.h"
#include "platform/config.h"
#include "platform/platform_init.h"
#include "platform/stream.h"
#include "tests/framework/node_test_context.h"
#include "tests/host/config_home_fixture.h"

namespace ctltest {
namespace {

// The desktop, saved with its hot-key lists as config.xml keeps it.
inline const NodeMeta kSavedDesktop[] = {
    NM_CLASS(CLASS_UDSK),
    NM_SIZE(sizeof(DeskNode)),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_END_NEXT(CLASS_UIGD),
    NM_CLASS(CLASS_DESK),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SAVE),
    NM_STRING(CLASS_STRING_SECTION, u"desktop"),
    NM_END(CLASS_UDSK),
};

constexpr char kSkin[] = R"(<skin>
  <hotkey name="keys">
    <hotkey key="U" action="audio.Volume" delta="1"/>
    <hotkey key="N" action="player.Next"/>
  </hotkey>
  <mode name="main" hotkey="keys"/>
</skin>)";

struct HotKeyListTest : host::ConfigHome {
    void SetUp() override {
        host::ConfigHome::SetUp();
        g_Platform.SHGetSpecialFolderPath = host::SHGetSpecialFolderPath;
        Start();
    }
    void TearDown() override {
        Stop();
        g_Platform.SHGetSpecialFolderPath = nullptr;
        host::ConfigHome::TearDown();
    }
    // A run of the program: the settings read, then the skin loaded.
    void Start() {
        t = std::make_unique<NodeTestContext>();
        StreamRegisterTables(t->Self());
        NodeSet(t->Self(), PLAT_PROJNAME, u"NuvoPlayer", sizeof(u"NuvoPlayer"));
        for (const NodeMeta* table : {TreeClassTable, WidgetClassTable, WindowBaseClassTable,
                                      static_cast<const NodeMeta*>(kSavedDesktop), SkinDataClassTable,
                                      ControlClassTable, ButtonClassTable, HotKeyClassTable,
                                      static_cast<const NodeMeta*>(kControlTestClasses)})
            t->Register(table);
        desktop = NodeCreate(CLASS_DESK);
        audio = NodeCreate(kAudio);
        player = NodeCreate(kPlayer);
        XmlReader reader{};
        ConfigOpen(t->Ctx, &reader);
        ConfigApply(t->Ctx, &reader);
        Load();
    }
    void Stop() {
        ASSERT_EQ(ConfigSave(t->Ctx), 0);
        DesktopClear(desktop);
        for (Node* n : {player, audio})
            NodeDelete(n);
        while (Node* c = WidgetFirstChild(desktop))
            NodeDelete(c);
        NodeDelete(desktop);
        t.reset();
    }
    void Load() {
        Node* stream = NodeCreate(CLASS_MEMS);
        NodeSet(stream, STREAM_ATTACH, kSkin, sizeof(kSkin) - 1);
        ASSERT_EQ(SkinParse(desktop, stream), 1);
        StreamRelease(stream);
        SkinFinish(desktop);
    }
    Node* List() { return WidgetFindChild(desktop, u"keys", CLASS_UIHK, 0); }
    // The list's hot keys as "key: command" in document order.
    std::vector<std::string> Keys() {
        std::vector<std::string> out;
        Node* list = List();
        for (Node* c = list ? WidgetFirstChild(list) : nullptr; c; c = WidgetNext(c)) {
            WChar cmd[HOTKEY_CMD_CHARS] = {};
            NodeGet(c, UIHK_CMD, cmd, sizeof(cmd));
            std::string line(1, char(NodeGetInt(c, UIHK_KEY, 0)));
            line += ": ";
            for (const WChar* p = cmd; *p; ++p)
                line += char(*p);
            out.insert(out.begin(), line);
        }
        return out;
    }
    Node* Key(char key) {
        for (Node* c = List() ? WidgetFirstChild(List()) : nullptr; c; c = WidgetNext(c))
            if (NodeGetInt(c, UIHK_KEY, 0) == key)
                return c;
        return nullptr;
    }
    std::unique_ptr<NodeTestContext> t;
    Node* desktop = nullptr;
    Node* audio = nullptr;
    Node* player = nullptr;
};

TEST_F(HotKeyListTest, TheSkinsHotKeysComeOnceAndTheirCommandsAreWrittenFromThem) {
    EXPECT_EQ(Keys(), (std::vector<std::string>{"U: TAUD.Volume+=1", "N: TPLR.Next"}));
    ButtonPush(Key('U'));
    EXPECT_EQ(Target(kAudio)->Volume, 1);
    // Two more starts: still exactly the skin's hot keys.
    Stop();
    Start();
    Stop();
    Start();
    EXPECT_EQ(Keys(), (std::vector<std::string>{"U: TAUD.Volume+=1", "N: TPLR.Next"}));
}

TEST_F(HotKeyListTest, AnEditedCommandSurvivesAReloadAndARestart) {
    const char16_t edited[] = u"audio.Volume=30";
    ASSERT_EQ(NodeSet(Key('U'), UIHK_CMD, edited, sizeof(edited)), 0);
    // A reload: the desktop is cleared but for its hot-key lists, and the skin read again.
    DesktopClear(desktop);
    Load();
    EXPECT_EQ(Keys(), (std::vector<std::string>{"U: audio.Volume=30", "N: TPLR.Next"}));
    ButtonPush(Key('U'));
    EXPECT_EQ(Target(kAudio)->Volume, 30);
    // A new run of the program.
    Stop();
    Start();
    EXPECT_EQ(Keys(), (std::vector<std::string>{"U: audio.Volume=30", "N: TPLR.Next"}));
    Target(kAudio)->Volume = 0;
    ButtonPush(Key('U'));
    EXPECT_EQ(Target(kAudio)->Volume, 30);   // set, not stepped: the old Delta is gone
}

}  // namespace
}  // namespace ctltest
