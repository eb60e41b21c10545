// Notifications raised on a worker thread and delivered by the thread that pumps the main
// window's messages, while that thread changes the subscriptions.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "host/window/window.h"
#include "runtime/sync.h"
#include "node_test_context.h"

namespace {

constexpr FourCC kSource = FCC("SRCE");
constexpr int kVolume = 0x20;
constexpr int kNotifiedTitle = 0x21;
// Eight notification ids from kVolume on, posted out of order below.
constexpr int kEvents = 8;

const NodeMeta kSourceClass[] = {NM_CLASS(kSource), NM_END(CLASS_NODE)};

host::LRESULT MainWindowProc(host::HWND window, host::UINT message, host::WPARAM wParam,
                             host::LPARAM lParam) {
    if (message == MSG_NODE_NOTIFY)
        return ContextHandleNotifyMessage(ContextGetGlobal(), wParam, lParam);
    return host::DefWindowProcW(window, message, wParam, lParam);
}

// A main window on the calling thread, which becomes the user-interface thread.
struct TestPump {
    explicit TestPump(Context* ctx) : Ctx(ctx) {
        // The static registers the window class once for the process, however many tests build a
        // pump; registering the same name again would fail.
        static const host::ATOM atom = [] {
            host::WNDCLASSW cls{MainWindowProc, u"NotifyTestMain"};
            return host::RegisterClassW(&cls);
        }();
        EXPECT_NE(atom, 0);
        Window = host::CreateWindowW(u"NotifyTestMain", 0, nullptr, nullptr);
        EXPECT_NE(Window, nullptr);
        ctx->MainWindow = Window;
        ContextInstallUiHooks(ctx, nullptr, nullptr);
    }
    ~TestPump() {
        // The context lets go of the window before it is destroyed, so it is not left holding a
        // dead handle.
        Ctx->MainWindow = nullptr;
        host::DestroyWindow(Window);
    }
    TestPump(const TestPump&) = delete;
    TestPump& operator=(const TestPump&) = delete;

    // Peeking returns false on an empty queue instead of waiting, so this ends once nothing is
    // pending. Dispatching runs MainWindowProc, and through it the subscribers, on the calling
    // thread.
    void Drain() {
        host::MSG msg;
        while (host::PeekMessageW(&msg, host::PM_REMOVE))
            host::DispatchMessageW(&msg);
    }

    Context* Ctx;
    host::HWND Window;
};

// A context with the source class, its main window pumped on this thread.
struct PumpedContext {
    PumpedContext() { Nodes.Register(kSourceClass); }
    // The order of these two members matters: Pump is built from Nodes.Ctx, and being destroyed
    // first it can still write to the context.
    NodeTestContext Nodes;
    TestPump Pump{Nodes.Ctx};
};

// Records which id it was called for, and whether that happened on the pumping thread.
struct Listener {
    int Id;
    uint32_t PumpThread;
    std::atomic<bool>* WrongThread;
    std::vector<int>* Log;
};

// The log is a plain vector without a lock, so it is touched only after the thread check; a call
// on another thread sets just the atomic flag.
int Record(void* user) {
    auto* self = static_cast<Listener*>(user);
    if (ThreadGetCurrentId() != self->PumpThread)
        *self->WrongThread = true;
    else
        self->Log->push_back(self->Id);
    return 0;
}

TEST(NotifyThreads, WorkerNotificationsRunOnThePumpingThreadInPostingOrder) {
    PumpedContext c;
    TestPump& pump = c.Pump;
    Node* node = NodeCreate(kSource);
    ASSERT_NE(node, nullptr);
    std::atomic<bool> wrongThread{false};
    std::vector<int> log;
    // The ids are out of numeric order and kVolume appears twice, so delivery sorted by id or with
    // duplicates merged would not match. Offsets 4 and 5 have listeners but are not posted.
    const std::vector<int> posted = {kVolume + 3, kVolume,     kVolume + 7, kVolume + 1,
                                     kVolume,     kVolume + 6, kVolume + 2};
    std::vector<Listener> listeners;
    for (int id = kVolume; id < kVolume + kEvents; ++id)
        listeners.push_back(Listener{id, ThreadGetCurrentId(), &wrongThread, &log});
    // Subscribing waits until the vector is full, because push_back may move the elements and
    // leave a subscriber with a dangling pointer.
    for (Listener& l : listeners)
        NodeSubscribe(node, l.Id, Record, &l);
    std::vector<int> results;
    std::thread worker([&] {
        for (int id : posted)
            results.push_back(NodeNotifyOnUiThread(node, id));
    });
    worker.join();
    // The worker has finished, yet no subscriber has run: posting only queues the call until
    // Drain.
    EXPECT_TRUE(log.empty());
    pump.Drain();
    EXPECT_FALSE(wrongThread.load());
    EXPECT_EQ(log, posted);
    // Each of the seven posts returns 1, against the 0 expected below when an id has no
    // subscriber. The join makes it safe to read what the worker wrote.
    EXPECT_EQ(results, std::vector<int>(posted.size(), 1));
    NodeDelete(node);
}

// A worker's notification still queued when its node is deleted reaches no node made later at
// the same address: the message names the node by its handle.
TEST(NotifyThreads, ANotificationForADeletedNodeSkipsTheNodeMadeInItsPlace) {
    PumpedContext c;
    Node* first = NodeCreate(kSource);
    ASSERT_NE(first, nullptr);
    std::atomic<bool> wrongThread{false};
    std::vector<int> log;
    Listener early{kVolume, ThreadGetCurrentId(), &wrongThread, &log};
    NodeSubscribe(first, kVolume, Record, &early);
    std::thread worker([&] { NodeNotifyOnUiThread(first, kVolume); });
    worker.join();
    NodeDelete(first);
    Node* second = NodeCreate(kSource);
    // Without the reused address the test would prove nothing, so it stops here if the pool places
    // the node elsewhere.
    ASSERT_EQ(second, first) << "the pool gives the freed place to the next node";
    // This listener is subscribed to kVolume but logs kVolume + 1, which tells its calls apart
    // from those of the early one.
    Listener late{kVolume + 1, ThreadGetCurrentId(), &wrongThread, &log};
    NodeSubscribe(second, kVolume, Record, &late);
    // Only the message raised for the first node is queued here, so any log entry would mean it
    // reached a listener.
    c.Pump.Drain();
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(wrongThread.load());
    // Its own notifications still arrive.
    std::thread again([&] { NodeNotifyOnUiThread(second, kVolume); });
    again.join();
    c.Pump.Drain();
    EXPECT_EQ(log, std::vector<int>{kVolume + 1});
    NodeDelete(second);
}

TEST(NotifyThreads, NothingIsPostedForANodeWithoutSubscribers) {
    PumpedContext c;
    Node* bare = NodeCreate(kSource);
    Node* watched = NodeCreate(kSource);
    ASSERT_NE(bare, nullptr);
    ASSERT_NE(watched, nullptr);
    std::atomic<bool> wrongThread{false};
    std::vector<int> log;
    Listener other{kNotifiedTitle, ThreadGetCurrentId(), &wrongThread, &log};
    // This node does have a subscriber, but for another id, so the answer must depend on the id
    // and not just on whether the node has subscriptions.
    NodeSubscribe(bare, kNotifiedTitle, Record, &other);
    // Starting at -1 shows that the 0 checked below was written by the worker.
    int result = -1;
    std::thread worker([&] {
        result = NodeNotifyOnUiThread(bare, kVolume) + NodeNotifyOnUiThread(watched, kVolume);
    });
    worker.join();
    EXPECT_EQ(result, 0);
    host::MSG msg;
    EXPECT_FALSE(host::PeekMessageW(&msg, host::PM_REMOVE));
    NodeDelete(watched);
    NodeDelete(bare);
}

TEST(NotifyThreads, MessageForANodeDeletedBeforeThePumpRunsIsDropped) {
    PumpedContext c;
    TestPump& pump = c.Pump;
    Node* node = NodeCreate(kSource);
    ASSERT_NE(node, nullptr);
    std::atomic<bool> wrongThread{false};
    std::vector<int> log;
    Listener l{kVolume, ThreadGetCurrentId(), &wrongThread, &log};
    NodeSubscribe(node, kVolume, Record, &l);
    std::thread worker([&] { NodeNotifyOnUiThread(node, kVolume); });
    worker.join();
    // The worker was joined first, so the message is already queued when its node goes away.
    NodeDelete(node);
    pump.Drain();
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(wrongThread.load());
}

// The pump thread's subscribers: `Neighbour` subscribed first, `Remover` after it (so called
// first), which unsubscribes itself and the neighbour when called.
struct Round {
    Node* Target;
    uint32_t PumpThread;
    // Atomic because a call on the worker would write it; the two plain flags are touched only by
    // the pumping thread.
    std::atomic<bool> WrongThread{false};
    bool NeighbourRemoved = false;
    bool CalledAfterRemoval = false;
};

int Neighbour(void* user) {
    auto* round = static_cast<Round*>(user);
    if (ThreadGetCurrentId() != round->PumpThread)
        round->WrongThread = true;
    else if (round->NeighbourRemoved)
        round->CalledAfterRemoval = true;
    return 0;
}

int Remover(void* user) {
    auto* round = static_cast<Round*>(user);
    if (ThreadGetCurrentId() != round->PumpThread) {
        round->WrongThread = true;
        return 0;
    }
    // Both removals happen while the notification that called this is still being delivered, so
    // the walk over the subscribers must survive losing the current entry and the one due next.
    NodeUnsubscribe(round->Target, kVolume, Remover, round);
    NodeUnsubscribe(round->Target, kVolume, Neighbour, round);
    round->NeighbourRemoved = true;
    return 0;
}

TEST(NotifyThreads, PumpChangesSubscriptionsWhileAWorkerNotifies) {
    PumpedContext c;
    TestPump& pump = c.Pump;
    Node* node = NodeCreate(kSource);
    ASSERT_NE(node, nullptr);
    Round round;
    round.Target = node;
    round.PumpThread = ThreadGetCurrentId();
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop.load()) {
            NodeNotifyOnUiThread(node, kVolume);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Cleared before subscribing again, or a proper call to Neighbour in this round would be
        // counted as one after removal.
        round.NeighbourRemoved = false;
        NodeSubscribe(node, kVolume, Neighbour, &round);
        NodeSubscribe(node, kVolume, Remover, &round);
        pump.Drain();
        // Whether Remover ran in the drain depends on the worker having posted in time. If it did
        // not, these calls end the subscriptions; if it did, they find nothing left to remove.
        NodeUnsubscribe(node, kVolume, Remover, &round);
        NodeUnsubscribe(node, kVolume, Neighbour, &round);
        pump.Drain();
    }
    stop = true;
    // The worker must stop before the last drain and the delete, since it notifies through the
    // node pointer.
    worker.join();
    pump.Drain();
    EXPECT_FALSE(round.WrongThread.load());
    EXPECT_FALSE(round.CalledAfterRemoval);
    NodeDelete(node);
}

}  // namespace
