// The shell-menu registration node without its library: nothing beside this test program is
// named "menulink", so the switch reads 0 and setting it does nothing. The node with the
// stub library is tested in tests/menulink_stub.
#include <string>

#include "platform/menulink_node.h"
#include "tests/framework/node_test_context.h"

namespace {

TEST(ShellMenuWithoutLibrary, SwitchReadsZeroAndIgnoresSets) {
    NodeTestContext node;
    ASSERT_EQ(node.Result, 0);
    const std::u16string product = u"NuvoPlayer";
    ASSERT_EQ(NodeSet(node.Self(), PLAT_PROJNAME, product.c_str(), (product.size() + 1) * 2), 0);
    node.Register(MNLRClassTable);
    Node* shell = NodeCreate(CLASS_MNLR);
    ASSERT_NE(shell, nullptr);

    int value = -1;
    EXPECT_EQ(NodeGet(shell, MNLR_REGISTERED, &value, sizeof(value)), 0);
    EXPECT_EQ(value, 0);
    for (int wanted : {1, 0, 1}) {
        EXPECT_EQ(NodeSet(shell, MNLR_REGISTERED, &wanted, sizeof(wanted)), 0);
        value = -1;
        EXPECT_EQ(NodeGet(shell, MNLR_REGISTERED, &value, sizeof(value)), 0);
        EXPECT_EQ(value, 0);
    }
    // Not saved and not on a page.
    EXPECT_EQ(NodeGetMeta(shell, MNLR_REGISTERED, META_PARAM), uintptr_t(TYPE_BOOL));
    NodeDelete(shell);
}

}  // namespace
