// The settings pages of the program's own context: the singletons that are settings pages and
// have settings, highest priority first, as the settings page offers them for Page (the media
// library's settings among them).
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/context_startup.h"
#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "nuvoui/properties.h"
#include "player/player.h"
#include "tests/host/config_home_fixture.h"

namespace {

class SettingsPagesTest : public host::ConfigHome {
protected:
    void SetUp() override {
        host::ConfigHome::SetUp();
        Ctx = ContextCreate(nullptr);
        ASSERT_NE(Ctx, nullptr);
        const WChar name[] = u"NuvoPlayer";
        NodeSet(ContextNode(Ctx), PLAT_PROJNAME, name, sizeof(name));
        ASSERT_EQ(ContextInit(Ctx, nullptr), 0);
    }
    void TearDown() override {
        ContextDestroy(Ctx);
        host::ConfigHome::TearDown();
    }
    Context* Ctx = nullptr;
};

TEST_F(SettingsPagesTest, ThePageChoicesAreTodaysSettingsPagesByPriority) {
    Node* page = NodeCreate(CLASS_UIST);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(FourCC(NodeGetInt(page, UIST_PAGE, 0)), CLASS_PLAY);
    EXPECT_EQ(AsProperties(page)->Src, ContextFindNode(Ctx, CLASS_PLAY));
    ChoiceList pages{};
    ASSERT_EQ(NodeGet(page, UIST_PAGE | PARAM_CHOICES, &pages, sizeof(pages)), 0);
    ASSERT_EQ(pages.ElementSize, 4);
    std::vector<FourCC> ids(ArrayBegin<FourCC>(&pages.Values), ArrayEnd<FourCC>(&pages.Values));
    ArrayFree(&pages.Names);
    ArrayFree(&pages.Values);
    // PLAB and ASSO share one priority: either may come first.
    std::string listed;
    for (FourCC id : ids)
        listed += std::string{char(id), char(id >> 8), char(id >> 16), char(id >> 24)} + " ";
    ASSERT_EQ(ids.size(), 9u) << listed;
    const std::vector<FourCC> first{FCC("PLAY"), FCC("PLAT"), FCC("UDSB"), FCC("NETW"), FCC("VIDE"), FCC("AUDI")};
    EXPECT_EQ(std::vector<FourCC>(ids.begin(), ids.begin() + 6), first) << listed;
    std::vector<FourCC> shared(ids.begin() + 6, ids.begin() + 8);
    std::sort(shared.begin(), shared.end());
    std::vector<FourCC> expectedShared{FCC("PLAB"), FCC("ASSO")};
    std::sort(expectedShared.begin(), expectedShared.end());
    EXPECT_EQ(shared, expectedShared);
    EXPECT_EQ(ids[8], FCC("ADVP"));
    NodeDelete(page);
}

}  // namespace
