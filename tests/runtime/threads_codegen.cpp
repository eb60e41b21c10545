// Two threads building programs at the same time: the lock keeps each program whole.
#include <atomic>

#include "tests/runtime/codegen_test_util.h"
#include "runtime/sync.h"

namespace {

// Filled in before its thread starts and then used by that thread alone until the join, so Bad can
// be a plain int.
struct Builder {
    CodeBuffer Buffer{};
    uint32_t Tag = 0;
    int Rounds = 0;
    int Bad = 0;
};

constexpr int kWords = 200;

int BuildLoop(void* arg) {
    auto* b = static_cast<Builder*>(arg);
    for (int round = 0; round < b->Rounds; ++round) {
        CodeGenBegin(&b->Buffer);
        for (int i = 0; i < kWords; ++i) {
            if (i % 50 == 0)
                CodeGenAllowReorder();
            // Tag, round and index take separate bits: tag 0x10000000, round 39 and i 199 give
            // 0x100027C7. With 200 words the index stays below 256 and cannot spill into the
            // round.
            CodeGenAppend(CodeGenNewWordItem(b->Tag | static_cast<uint32_t>(round << 8 | i % 256),
                                             i % 13, i % 7, CODEGEN_REG_NONE, 0, 0));
            // Yields after words 0, 64, 128 and 192, in the middle of a program, to give the other
            // thread a chance to cut in.
            if (i % 64 == 0)
                ThreadSleep(0);
        }
        CodeGenBuild(&b->Buffer);
        std::vector<uint32_t> words = BufferWords(b->Buffer);
        bool whole = words.size() == kWords;
        // A word from the other thread fails on its tag, one left from an earlier round on bits 8
        // to 19. The low byte is not compared, so reordered words still pass.
        for (uint32_t w : words)
            whole = whole && (w & 0xFFF00000u) == b->Tag && ((w >> 8) & 0xFFF) == static_cast<uint32_t>(round);
        b->Bad += whole ? 0 : 1;
    }
    return 0;
}

TEST(CodeGenThreads, ConcurrentBuildsNeverInterleave) {
    CodeGenTestSetUp();
    TestAllocator alloc;
    TestAllocatorInit(&alloc);
    Builder builders[2];
    for (int i = 0; i < 2; ++i) {
        CodeBufferInit(&builders[i].Buffer, &alloc.Table);
        builders[i].Tag = (i + 1) << 28;
        builders[i].Rounds = 40;
    }
    Thread threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = ThreadCreate(BuildLoop, &builders[i]);
        ASSERT_NE(threads[i], nullptr);
    }
    for (Thread thread : threads)
        ThreadJoin(thread, nullptr);
    for (Builder& b : builders) {
        EXPECT_EQ(b.Bad, 0);
        CodeBufferFree(&b.Buffer);
    }
    EXPECT_EQ(alloc.Live, 0);
}

}  // namespace
