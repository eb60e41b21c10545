// A worker reads a data-list parameter while the owner sets, clears and subscribes on the
// same node: entries are freed on one thread while the other walks the list.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "node_test_context.h"

namespace {

constexpr FourCC kShared = FCC("SHRD");
constexpr int kTitle = 0x20;
constexpr int kWatched = 0x21;

const NodeMeta kSharedClass[] = {
    NM_CLASS(kShared), NM_PARAM(kTitle, TYPE_STRING), NM_STORE_DATA(kTitle, TYPE_STRING),
    NM_PARAM(kWatched, TYPE_INT), NM_STORE_DATA(kWatched, TYPE_INT), NM_END(CLASS_NODE),
};

int Ignore(void*) { return 0; }

TEST(NodeDataThreads, ReaderSeesWholeValuesWhileTheOwnerChangesTheList) {
    NodeTestContext t;
    t.Register(kSharedClass);
    Node* node = NodeCreate(kShared);
    ASSERT_NE(node, nullptr);
    const std::u16string first = u"first title", second = u"the second, longer title";
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        WChar text[64];
        while (!done.load()) {
            // The size passed is in bytes, 128 for the 64 characters of the buffer, and a result
            // other than 0 counts as a failed read just as a mixed string does.
            if (NodeGet(node, kTitle, text, sizeof(text)) != 0)
                torn++;
            std::u16string got = text;
            // Empty is a legal value here: the reader may run before the first set, and every
            // third round stores an empty string.
            if (!got.empty() && got != first && got != second)
                torn++;
            int value = 0;
            NodeGet(node, kWatched, &value, sizeof(value));
        }
    });
    Subscription sub{Ignore, nullptr};
    for (int i = 0; i < 20000; ++i) {
        // Rounds 0, 1 and 2 give first, second and empty. The conditional makes a temporary, which
        // the reference keeps alive until the end of the round, so c_str() stays valid for the
        // set.
        const std::u16string& text = i % 3 == 0 ? first : i % 3 == 1 ? second : std::u16string();
        // The length is in bytes and includes the terminator: "first title" has 11 characters, so
        // 24 bytes.
        NodeSet(node, kTitle, text.c_str(), (text.size() + 1) * 2);
        // Odd rounds add and even ones remove, so round 0 removes a subscription that was never
        // added.
        if (i % 2)
            NodeDataAdd(node, kWatched, TYPE_NOTIFY, &sub);
        else
            NodeDataRemove(node, kWatched, TYPE_NOTIFY);
        int value = i;
        NodeSet(node, kWatched, &value, sizeof(value));
    }
    done = true;
    // The reader uses the node until it sees done, so it must be joined before the node is
    // deleted.
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    NodeDelete(node);
}

}  // namespace
