/*
 * Exercises a node's subscriptions, the handles that name nodes, and the settings and
 * memory-release messages broadcast to live nodes. Fixture registers a node class whose Set
 * handler counts or answers those messages, while the listeners append letters to a shared log, so
 * the order of calls can be read as a string. Subscriptions hold raw pointers to objects on the
 * test's stack, which must outlive the notifications that reach them. Tests set a node's fields
 * directly to choose its behaviour, then read its counters after the broadcast.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/node_broadcast.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "host/window/window.h"
#include "runtime/errors.h"
#include "runtime/sync.h"
#include "node_test_context.h"

namespace {

constexpr FourCC kWatched = FCC("WTCH");
constexpr int kVolume = 0x20;
constexpr int kTitle = 0x21;
constexpr int kUnwatched = 0x22;   // nobody subscribes to it
constexpr int kNever = -1;

// Base must stay the first member: the tests and WatchedSet cast between Node* and Watched*, and
// with another layout those casts would reach the wrong fields.
struct Watched {
    Node Base;
    int FreesAtLevel;     // kNever: answers ERR_INVALIDPARAM to every release request
    unsigned LevelsSeen;  // bit per release level received
    int Reenter;          // calls NodeReleaseMemory from its handler
    int InnerRelease;     // what that nested call answered
    int Settings;         // NODE_SETTINGS_CHANGED messages received
    int SpawnOnSettings;  // creates one more node on the next settings message
};

// Carries the node created inside WatchedSet out to the test, which resets the pointer before the
// broadcast and deletes the node afterwards.
Node* g_spawned = nullptr;

// Answers the two broadcast messages itself and hands other ids to the superclass. For a release
// request, 0 means that memory was freed; ERR_INVALIDPARAM means that nothing was, so
// NodeReleaseMemory goes on to the next level.
int WatchedSet(Node* node, int id, const void* value, size_t size) {
    auto* self = reinterpret_cast<Watched*>(node);
    if (id == NODE_RELEASE_MEMORY) {
        int level = *static_cast<const int*>(value);
        // Levels 0, 1 and 2 set 0b001, 0b010 and 0b100, so a node asked at levels 0 and 1 ends
        // with 0b011.
        self->LevelsSeen |= 1u << level;
        if (self->Reenter)
            self->InnerRelease = NodeReleaseMemory();
        return level == self->FreesAtLevel ? 0 : ERR_INVALIDPARAM;
    }
    if (id == NODE_SETTINGS_CHANGED) {
        self->Settings++;
        if (self->SpawnOnSettings) {
            // Cleared before NodeCreate so that one request yields one node and a later settings
            // message does not create another.
            self->SpawnOnSettings = 0;
            g_spawned = NodeCreate(kWatched);
        }
        return 0;
    }
    return NodeGetSuper(node, kWatched)->Set(node, id, value, size);
}

// FreesAtLevel needs the default kNever because a zero there would mean that the node frees memory
// at level 0.
const NodeMeta kWatchedClass[] = {
    NM_CLASS(kWatched), NM_SIZE(sizeof(Watched)), NM_DEFAULT(TYPE_INT, Watched, FreesAtLevel, kNever),
    NM_SLOT(NodeVtable, Set, WatchedSet), NM_END(CLASS_NODE),
};

// A subscriber that appends its name to a shared log and answers a fixed value.
struct Listener {
    std::string Name;
    std::string* Log;
    int Answer;
};

// The user pointer must be a Listener. Its own answer is returned so that a test can tell whose
// result NodeNotify passed on.
int Record(void* user) {
    auto* self = static_cast<Listener*>(user);
    *self->Log += self->Name;
    return self->Answer;
}

// Differs from Record, so an unsubscribe with the right id and user still finds no match.
int Other(void*) { return 0; }

struct Fixture {
    // The member t is constructed before this body runs, so the context exists when the class is
    // registered.
    Fixture() { t.Register(kWatchedClass); }
    Node* Create() {
        Node* node = NodeCreate(kWatched);
        EXPECT_NE(node, nullptr);
        return node;
    }
    NodeTestContext t;
};

// For kVolume, b was added last and runs first with 2, then a answers 1: the log is "ba" and the
// result 1. An id without subscribers gives 0.
TEST(NodeNotify, NewestSubscriberFirstAndTheLastResultIsReturned) {
    Fixture f;
    Node* node = f.Create();
    std::string log;
    Listener a{"a", &log, 1}, b{"b", &log, 2}, other{"x", &log, 3};
    EXPECT_NE(NodeSubscribe(node, kVolume, Record, &a), nullptr);
    EXPECT_NE(NodeSubscribe(node, kVolume, Record, &b), nullptr);
    EXPECT_NE(NodeSubscribe(node, kTitle, Record, &other), nullptr);
    EXPECT_EQ(NodeNotify(node, kVolume), 1);
    EXPECT_EQ(log, "ba");
    log.clear();
    EXPECT_EQ(NodeNotify(node, kTitle), 3);
    EXPECT_EQ(log, "x");
    log.clear();
    EXPECT_EQ(NodeNotify(node, kUnwatched), 0);
    EXPECT_EQ(log, "");
    NodeDelete(node);
}

// The immediate call hands back the callback's answer, 7, and the subscription stays, so two
// notifications take the log from "a" to "aaa". A null callback gives 0.
TEST(NodeNotify, SubscribeAndCallCallsAtOnceAndOnEachNotification) {
    Fixture f;
    Node* node = f.Create();
    std::string log;
    Listener a{"a", &log, 7};
    EXPECT_EQ(NodeSubscribeAndCall(node, kVolume, Record, &a), 7);
    EXPECT_EQ(log, "a");
    NodeNotify(node, kVolume);
    NodeNotify(node, kVolume);
    EXPECT_EQ(log, "aaa");
    EXPECT_EQ(NodeSubscribeAndCall(node, kTitle, nullptr, nullptr), 0);
    NodeDelete(node);
}

// Subscribed as a, b, a, the delivery would be "aba". One removal leaves "ba", which shows that
// the newest match went; dropping the oldest would leave "ab".
TEST(NodeNotify, UnsubscribeRemovesExactlyOneMatchingSubscription) {
    Fixture f;
    Node* node = f.Create();
    std::string log;
    Listener a{"a", &log, 0}, b{"b", &log, 0};
    NodeSubscribe(node, kVolume, Record, &a);
    NodeSubscribe(node, kVolume, Record, &b);
    NodeSubscribe(node, kVolume, Record, &a);
    NodeUnsubscribe(node, kVolume, Record, &a);
    NodeNotify(node, kVolume);
    EXPECT_EQ(log, "ba");
    // Neither a different id, function nor user matches; a null node is ignored.
    NodeUnsubscribe(node, kTitle, Record, &a);
    NodeUnsubscribe(node, kVolume, Other, &a);
    NodeUnsubscribe(node, kVolume, Record, &log);
    NodeUnsubscribe(nullptr, kVolume, Record, &a);
    log.clear();
    NodeNotify(node, kVolume);
    EXPECT_EQ(log, "ba");
    NodeUnsubscribe(node, kVolume, Record, &a);
    NodeUnsubscribe(node, kVolume, Record, &b);
    log.clear();
    NodeNotify(node, kVolume);
    EXPECT_EQ(log, "");
    NodeDelete(node);
}

TEST(NodeNotify, ManySubscribersAreAllCalledNewestFirst) {
    Fixture f;
    Node* node = f.Create();
    std::string log, expected;
    std::vector<Listener> listeners;
    for (char c = 'a'; c <= 'z'; ++c)
        listeners.push_back(Listener{std::string(1, c), &log, 0});
    // Subscribing waits until the vector is full: a push_back that reallocates would move the
    // listeners and leave the subscribed pointers dangling.
    for (Listener& l : listeners) {
        NodeSubscribe(node, kVolume, Record, &l);
        expected.insert(expected.begin(), l.Name[0]);
    }
    NodeNotify(node, kVolume);
    EXPECT_EQ(log, expected);
    NodeDelete(node);
}

// A callback that unsubscribes some of the node's subscriptions while the delivery runs.
struct Remover {
    // Besides naming this callback in the log, its address in Victims stands for the remover's own
    // subscription.
    Listener Self;
    Node* Target;
    std::vector<Listener*> Victims;
};

int RecordAndRemove(void* user) {
    auto* self = static_cast<Remover*>(user);
    *self->Self.Log += self->Self.Name;
    // Unsubscribing matches function and user pointer, so the remover's own entry is named by
    // RecordAndRemove and the Remover, the other victims by Record and their Listener.
    for (Listener* victim : self->Victims)
        NodeUnsubscribe(self->Target, kVolume, victim == &self->Self ? RecordAndRemove : Record,
                        victim == &self->Self ? static_cast<void*>(self) : victim);
    return 0;
}

// A removal takes effect at once for subscribers whose turn has not come. With victims "a", c and
// b run and a is skipped: "cb". With "bc", c has already run and b is running, so the first log is
// still "cba" and the next is "a".
TEST(NodeNotify, SubscriptionsRemovedDuringDeliveryAreNotCalled) {
    // Subscribed a, b (the remover), c: delivered c, b, a.
    struct Case {
        std::string Victims;    // of a, b, c
        std::string First;      // calls of the first notification
        std::string Second;     // calls of the next one
    } cases[] = {
        {"", "cba", "cba"},
        {"a", "cb", "cb"},
        {"b", "cba", "ca"},
        {"ba", "cb", "c"},
        {"bc", "cba", "a"},
        {"cba", "cb", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Victims);
        Fixture f;
        Node* node = f.Create();
        std::string log;
        Listener a{"a", &log, 0}, cl{"c", &log, 0};
        Remover b{{"b", &log, 0}, node, {}};
        for (char v : c.Victims)
            b.Victims.push_back(v == 'a' ? &a : v == 'b' ? &b.Self : &cl);
        NodeSubscribe(node, kVolume, Record, &a);
        NodeSubscribe(node, kVolume, RecordAndRemove, &b);
        NodeSubscribe(node, kVolume, Record, &cl);
        NodeNotify(node, kVolume);
        EXPECT_EQ(log, c.First);
        log.clear();
        // Emptied so that the second log shows the effect of the first delivery's removals alone.
        b.Victims.clear();
        NodeNotify(node, kVolume);
        EXPECT_EQ(log, c.Second);
        NodeDelete(node);
    }
}

// Here Victims holds the listeners to add. It is emptied afterwards, or the next delivery would
// subscribe them again.
int SubscribeAnother(void* user) {
    auto* self = static_cast<Remover*>(user);
    *self->Self.Log += self->Self.Name;
    for (Listener* l : self->Victims)
        NodeSubscribe(self->Target, kVolume, Record, l);
    self->Victims.clear();
    return 0;
}

// The new listener n is not called in the delivery that adds it, so the first log is "s". Next
// time n is the newest and goes first: "ns".
TEST(NodeNotify, SubscriptionAddedDuringDeliveryWaitsForTheNextNotification) {
    Fixture f;
    Node* node = f.Create();
    std::string log;
    Listener late{"n", &log, 0};
    Remover adder{{"s", &log, 0}, node, {&late}};
    NodeSubscribe(node, kVolume, SubscribeAnother, &adder);
    NodeNotify(node, kVolume);
    EXPECT_EQ(log, "s");
    log.clear();
    NodeNotify(node, kVolume);
    EXPECT_EQ(log, "ns");
    NodeDelete(node);
}

TEST(NodeNotify, OnUiThreadWithoutPosterOrOnTheUiThreadCallsDirectly) {
    Fixture f;
    Node* node = f.Create();
    std::string log;
    Listener a{"a", &log, 5};
    NodeSubscribe(node, kVolume, Record, &a);
    EXPECT_EQ(NodeNotifyOnUiThread(node, kVolume), 5);
    EXPECT_EQ(log, "a");
    // Makes the calling thread the UI thread and installs the poster, so the next call covers the
    // second case: a poster exists, but the caller is already on its thread. The empty queue below
    // shows that nothing was posted.
    ContextInstallUiHooks(f.t.Ctx, nullptr, nullptr);
    EXPECT_EQ(f.t.Ctx->UiThreadId, ThreadGetCurrentId());
    EXPECT_EQ(f.t.Ctx->NotifyPoster, NotifyPostToMainWindow);
    EXPECT_EQ(NodeNotifyOnUiThread(node, kVolume), 5);
    EXPECT_EQ(log, "aa");
    host::MSG msg;
    EXPECT_FALSE(host::PeekMessageW(&msg, host::PM_REMOVE));
    NodeDelete(node);
}

TEST(NodeNotify, PosterWithoutMainWindowPostsNothing) {
    Fixture f;
    Node* node = f.Create();
    EXPECT_EQ(NotifyPostToMainWindow(node, kVolume), 0);
    host::MSG msg;
    EXPECT_FALSE(host::PeekMessageW(&msg, host::PM_REMOVE));
    NodeDelete(node);
}

TEST(NodeNotify, NotifyMessageReachesOnlyLiveNodes) {
    Fixture f;
    Node* live = f.Create();
    Node* gone = f.Create();
    std::string log;
    Listener a{"a", &log, 0}, b{"b", &log, 0};
    NodeSubscribe(live, kVolume, Record, &a);
    NodeSubscribe(gone, kVolume, Record, &b);
    // Read before the delete, because the node can no longer be asked for its handle afterwards.
    const NodeHandle goneHandle = NodeGetHandle(gone);
    ASSERT_NE(goneHandle, 0u);
    NodeDelete(gone);
    EXPECT_EQ(ContextHandleNotifyMessage(f.t.Ctx, kVolume, intptr_t(NodeGetHandle(live))), 0);
    EXPECT_EQ(log, "a");
    // A notification can outlive its node. A stale handle and 0 both lead to no callback and the
    // answer 0, so the log stays "a".
    EXPECT_EQ(ContextHandleNotifyMessage(f.t.Ctx, kVolume, intptr_t(goneHandle)), 0);
    EXPECT_EQ(ContextHandleNotifyMessage(f.t.Ctx, kVolume, 0), 0);
    EXPECT_EQ(log, "a");
    NodeDelete(live);
}

// Handles are never reused by a node made later, also at the same address, and never fall
// among the small numbers kept for fixed timer ids.
TEST(NodeNotify, HandlesNameOneNodeEach) {
    Fixture f;
    Node* first = f.Create();
    const NodeHandle firstHandle = NodeGetHandle(first);
    EXPECT_GE(firstHandle, NODE_HANDLE_FIRST);
    EXPECT_EQ(NodeFromHandle(f.t.Ctx, firstHandle), first);
    NodeDelete(first);
    EXPECT_EQ(NodeFromHandle(f.t.Ctx, firstHandle), nullptr);
    // This node may get the address of the deleted one, so the checks compare handles rather than
    // pointers.
    Node* second = f.Create();
    EXPECT_NE(NodeGetHandle(second), firstHandle);
    EXPECT_EQ(NodeFromHandle(f.t.Ctx, firstHandle), nullptr);
    EXPECT_EQ(NodeFromHandle(f.t.Ctx, NodeGetHandle(second)), second);
    EXPECT_EQ(NodeGetHandle(nullptr), 0u);
    NodeDelete(second);
}

// The expected count is 2: creation sends one settings message and the broadcast adds one.
// Deleting the middle node checks that the broadcast still gets past it to the third.
TEST(NodeBroadcast, SetReachesEveryLiveNode) {
    Fixture f;
    Node* nodes[3] = {f.Create(), f.Create(), f.Create()};
    NodeDelete(nodes[1]);
    EXPECT_EQ(NodeBroadcastSettings(), 0);
    EXPECT_EQ(reinterpret_cast<Watched*>(nodes[0])->Settings, 2);
    EXPECT_EQ(reinterpret_cast<Watched*>(nodes[2])->Settings, 2);
    NodeDelete(nodes[0]);
    NodeDelete(nodes[2]);
}

// The broadcast visits slots in order. With the filler deleted, the new node takes a slot already
// passed and keeps the single message from its creation. With the filler alive, it gets a later
// slot and is reached as well, making 2.
TEST(NodeBroadcast, NodeCreatedDuringTheBroadcastIsReachedOnlyAfterTheCurrentSlot) {
    // The new node also gets its own settings message at creation.
    struct Case {
        bool FreeSlotBefore;
        int SpawnedSettings;
    } cases[] = {{true, 1}, {false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.FreeSlotBefore);
        Fixture f;
        Node* filler = f.Create();
        Node* spawner = f.Create();
        if (c.FreeSlotBefore)
            NodeDelete(filler);
        // Set after creation, since the settings message sent while the spawner is created would
        // otherwise trigger the spawn too early.
        reinterpret_cast<Watched*>(spawner)->SpawnOnSettings = 1;
        // Without this reset, the pointer left by the previous case would satisfy the ASSERT
        // below.
        g_spawned = nullptr;
        NodeBroadcastSettings();
        ASSERT_NE(g_spawned, nullptr);
        EXPECT_EQ(reinterpret_cast<Watched*>(g_spawned)->Settings, c.SpawnedSettings);
        NodeDelete(g_spawned);
        NodeDelete(spawner);
        if (!c.FreeSlotBefore)
            NodeDelete(filler);
    }
}

// A level goes to both nodes before the search stops: with {0, kNever} the second node still sees
// level 0. With {1, 2}, level 0 frees nothing, the first node frees at level 1 and level 2 is not
// sent, giving 0b011 and the result 1.
TEST(NodeReleaseMemory, StopsAtTheFirstLevelWhereSomeNodeFreedMemory) {
    struct Case {
        int FreesAt[2];
        int Result;
        unsigned LevelsSeen;   // by every node
    } cases[] = {
        {{kNever, kNever}, 0, 0b111},
        {{0, kNever}, 1, 0b001},
        {{kNever, 0}, 1, 0b001},
        {{1, 2}, 1, 0b011},
        {{2, kNever}, 1, 0b111},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.FreesAt[0] << "," << c.FreesAt[1]);
        Fixture f;
        Watched* nodes[2];
        for (int i = 0; i < 2; ++i) {
            nodes[i] = reinterpret_cast<Watched*>(f.Create());
            nodes[i]->FreesAtLevel = c.FreesAt[i];
        }
        EXPECT_EQ(NodeReleaseMemory(), c.Result);
        for (Watched* node : nodes)
            EXPECT_EQ(node->LevelsSeen, c.LevelsSeen);
        // The flag must be back at 0 whether or not memory was freed, or later requests would be
        // taken for nested ones.
        EXPECT_EQ(f.t.Ctx->LowMemoryBusy, 0);
        for (Watched* node : nodes)
            NodeDelete(&node->Base);
    }
}

// The handler calls NodeReleaseMemory while a broadcast is running. The inner call must answer 0
// at once, as starting another broadcast would enter the same handler again.
TEST(NodeReleaseMemory, NestedCallAnswersZeroAndTheHookRunsTheBroadcast) {
    Fixture f;
    auto* node = reinterpret_cast<Watched*>(f.Create());
    node->Reenter = 1;
    // Preset to a value other than the expected 0, so the check below also proves that the nested
    // call took place.
    node->InnerRelease = -1;
    node->FreesAtLevel = 0;
    EXPECT_EQ(ContextLowMemoryHook(&f.t.Ctx->Allocator), 1);
    EXPECT_EQ(node->InnerRelease, 0);
    EXPECT_EQ(node->LevelsSeen, 0b001u);
    // The flag is cleared again: the next request runs.
    node->LevelsSeen = 0;
    node->FreesAtLevel = kNever;
    EXPECT_EQ(NodeReleaseMemory(), 0);
    EXPECT_EQ(node->LevelsSeen, 0b111u);
    NodeDelete(&node->Base);
}

TEST(NodeReleaseMemory, WithoutGlobalContextAnswersZero) {
    // Kept and put back at the end, so tests that run later in the process find the same global
    // context.
    Context* saved = ContextGetGlobal();
    ContextSetGlobal(nullptr);
    EXPECT_EQ(NodeReleaseMemory(), 0);
    EXPECT_EQ(NodeBroadcastSettings(), 0);
    ContextSetGlobal(saved);
}

}  // namespace
