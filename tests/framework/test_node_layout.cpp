/*
 * Pins the memory layout of the node records and the sizes of parameter values. Record sizes are
 * expressed in pointers, so the same expectations hold on 32-bit and 64-bit hosts.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "framework/module_node.h"
#include "framework/node.h"
#include "framework/node_tree.h"

namespace {

TEST(NodeLayout, RecordsFollowTheHostPointerSize) {
    EXPECT_EQ(sizeof(Node), 3 * sizeof(void*));
    EXPECT_EQ(sizeof(NodeVtable), 6 * sizeof(void*));
    EXPECT_EQ(sizeof(NodeData), 2 * sizeof(void*));
    EXPECT_EQ(sizeof(NodeMeta), 2 * sizeof(void*));
    // This gives 5 * 4 + 4 = 24 with 4-byte pointers and 5 * 8 = 40 with 8-byte ones.
    EXPECT_EQ(offsetof(NodeClass, Vtable), 5 * sizeof(void*) + (sizeof(void*) == 4 ? 4 : 0));
    EXPECT_EQ(sizeof(TreeVtable), 9 * sizeof(void*));
    EXPECT_EQ(offsetof(TreeNode, Parent), sizeof(Node));
}

// The value sizes of the classic 32-bit layout; on 32-bit targets the table equals it
// except for file positions, which are 64-bit everywhere.
TEST(NodeLayout, TypeSizesMatchTheClassicTableOn32BitTargets) {
    // Indexed by type number. A type added without a size here silently gets 0 from the
    // initializer.
    const uint16_t classic[TYPE_COUNT] = {0, 4, 4, 8, 520, 16, 8, 4, 4, 4, 4, 12, 8, 4, 40, 4, 520, 8,
                                          1, 2, 4, 8, 4, 80, 4, 8, 0, 520, 4, 8, 12, 520, 520, 4, 0, 0};
    for (int type = 0; type < TYPE_COUNT; ++type) {
        if (type == TYPE_FILEPOS) {
            EXPECT_EQ(ParamTypeSizes[type], 8u);
            continue;
        }
        // These types must grow on 64-bit hosts, while the others must keep their classic size. A
        // new type that contains a pointer has to be added here, or the equality check fails
        // there.
        bool holdsPointers = type == TYPE_NODE || type == TYPE_POINTER || type == TYPE_FUNCTION ||
                             type == TYPE_NOTIFY || type == TYPE_METADATA || type == TYPE_PIN ||
                             type == TYPE_PARAMREF || type == TYPE_ARRAY ||
                             type == TYPE_PACKETFORMAT;
        if (sizeof(void*) == 4 || !holdsPointers)
            EXPECT_EQ(ParamTypeSizes[type], classic[type]) << "type " << type;
        else
            EXPECT_GT(ParamTypeSizes[type], classic[type]) << "type " << type;
    }
}

}  // namespace
