// The shell-menu registration node with the stub library beside this program: what it asks
// the library, when it registers, and that the library goes with the node.
#include <memory>
#include <string>

#include "host/device/registry.h"
#include "host/os/library.h"
#include "platform/advanced.h"
#include "platform/menulink_node.h"
#include "tests/framework/node_test_context.h"
#include "tests/host/config_home_fixture.h"

namespace {

// Drives the node's registered parameter and checks the outcome from two sides: the call log the
// stub keeps and the registry value under kModules. The fixture sets the product name, creates the
// node, then finds the log functions in the library that is loaded by then. Reading the log also
// empties it, so each expected string covers only the calls since the previous look.
constexpr char16_t kModules[] =
    u"Software\\Menulink Software House\\Shared\\Menulink Menu\\Modules";

class ShellMenuWithStub : public host::ConfigHome {
protected:
    void SetUp() override {
        ConfigHome::SetUp();
#ifndef NUVO_MENULINK_STUB
        // The skip returns from SetUp, but TearDown still runs, with shell and node still null.
        GTEST_SKIP() << "static programs (the armel build) cannot load the stub library";
#endif
        node = std::make_unique<NodeTestContext>();
        ASSERT_EQ(node->Result, 0);
        const std::u16string product = u"NuvoPlayer";
        // The size is in bytes and counts the terminator: (10 + 1) * 2 = 22.
        ASSERT_EQ(
            NodeSet(node->Self(), PLAT_PROJNAME, product.c_str(), (product.size() + 1) * 2), 0);
        node->Register(MNLRClassTable);
        shell = NodeCreate(CLASS_MNLR);
        ASSERT_NE(shell, nullptr);
        host::HMODULE library = host::GetModuleHandleW(MENULINK_LIBRARY);
        ASSERT_NE(library, nullptr) << "menulink.so is missing beside the test program";
        calls = reinterpret_cast<const char* (*)()>(
            host::GetProcAddressW(library, u"MenulinkStubCalls"));
        clearCalls = reinterpret_cast<void (*)()>(
            host::GetProcAddressW(library, u"MenulinkStubClearCalls"));
        ASSERT_NE(calls, nullptr);
        ASSERT_NE(clearCalls, nullptr);
        // Drops whatever was logged during setup, so each test starts from an empty log.
        clearCalls();
    }
    void TearDown() override {
        if (shell)
            NodeDelete(shell);
        node.reset();
        ConfigHome::TearDown();
    }

    // The calls the stub logged since the last look.
    std::string Calls() {
        // Copied before clearing, because the pointer leads into the stub's own string, which
        // clearCalls empties.
        std::string logged = calls();
        clearCalls();
        return logged;
    }
    int Registered() {
        // -1 is neither state, so a get that writes nothing cannot pass for an answer.
        int value = -1;
        EXPECT_EQ(NodeGet(shell, MNLR_REGISTERED, &value, sizeof(value)), 0);
        return value;
    }
    int Set(int value) { return NodeSet(shell, MNLR_REGISTERED, &value, sizeof(value)); }
    // Reads the registry directly, so the check adds nothing to the stub's log. A missing key
    // counts as not registered.
    static bool ModulesValueExists() {
        host::HKEY key = nullptr;
        if (host::RegOpenKeyExW(host::HKEY_LOCAL_MACHINE, kModules, 0, host::KEY_READ, &key) != 0)
            return false;
        bool found = host::RegQueryValueExW(key, u"NuvoPlayer", nullptr, nullptr, nullptr) == 0;
        host::RegCloseKey(key);
        return found;
    }

    std::unique_ptr<NodeTestContext> node;
    Node* shell = nullptr;
    const char* (*calls)() = nullptr;
    void (*clearCalls)() = nullptr;
};

TEST_F(ShellMenuWithStub, RegistersOnlyWhenTheStateChanges) {
    EXPECT_EQ(Registered(), 0);
    EXPECT_EQ(Calls(), "IsRegistered(NuvoPlayer);");

    // The order matters, as each step starts from the registration the one before it left: 7
    // follows 1, so the node asks, finds it registered and makes no Register call.
    struct Step {
        int Value;
        const char* Calls;
        bool Registered;
    } steps[] = {
        {1, "IsRegistered(NuvoPlayer);Register(NuvoPlayer,1);", true},
        {1, "IsRegistered(NuvoPlayer);", true},   // already registered: nothing to do
        {7, "IsRegistered(NuvoPlayer);", true},   // any nonzero value is "on"
        {0, "IsRegistered(NuvoPlayer);Register(NuvoPlayer,0);", false},
        {0, "IsRegistered(NuvoPlayer);", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Calls);
        EXPECT_EQ(Set(step.Value), 0);
        EXPECT_EQ(Calls(), step.Calls);
        EXPECT_EQ(ModulesValueExists(), step.Registered);
        EXPECT_EQ(Registered(), step.Registered ? 1 : 0);
        // Registered() above logged a query of its own, which would otherwise lead the next step's
        // expected calls.
        Calls();
    }
}

TEST_F(ShellMenuWithStub, LibraryIsUnloadedWithTheNode) {
    ASSERT_NE(host::GetModuleHandleW(MENULINK_LIBRARY), nullptr);
    NodeDelete(shell);
    // Keeps TearDown from deleting the node a second time.
    shell = nullptr;
    // The singleton lives until its class is withdrawn with the context.
    node.reset();
    EXPECT_EQ(host::GetModuleHandleW(MENULINK_LIBRARY), nullptr);
}

// The Advanced page's switch forwards to the node.
TEST_F(ShellMenuWithStub, AdvancedSwitchReadsTheRegistration) {
    node->Register(ADVPClassTable);
    Node* advanced = NodeCreate(CLASS_ADVP);
    ASSERT_NE(advanced, nullptr);
    int value = -1;
    EXPECT_EQ(NodeGet(advanced, ADVP_SHELLMENU, &value, sizeof(value)), 0);
    EXPECT_EQ(value, 0);
    value = 1;
    EXPECT_EQ(NodeSet(advanced, ADVP_SHELLMENU, &value, sizeof(value)), 0);
    EXPECT_TRUE(ModulesValueExists());
    // Overwrites the 1 just set, so the 1 expected below has to come from the get.
    value = -1;
    EXPECT_EQ(NodeGet(advanced, ADVP_SHELLMENU, &value, sizeof(value)), 0);
    EXPECT_EQ(value, 1);
    // TearDown deletes only shell, so this node goes here, while the context still exists.
    NodeDelete(advanced);
}

}  // namespace
