/*
 * Four threads allocate, fill, check and free blocks at once, to show that no two live blocks
 * share memory. Each round takes two slot-sized blocks and a 50000-byte one, and marks all three
 * before checking any. Failures are counted per thread and read after the joins, and
 * LargeBlockDone comes last, when no thread uses a block.
 */
#include "platform/large_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// Reader, processing and user-interface threads take and return blocks at the same time.
TEST(LargeBlockThreads, FourThreadsAllocateWriteAndFree)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 100; round++) {
                LargeBlock blocks[3];
                const size_t sizes[3] = {LARGE_BLOCK_SLOT, LARGE_BLOCK_SLOT, 50000};
                for (int i = 0; i < 3; i++) {
                    if (LargeBlockAlloc(sizes[i], &blocks[i], i == 0)) {
                        // Unique among the live blocks: thread 2 marks its block 1 with 2 * 16 + 1
                        // = 33, so a foreign mark reveals an overlap.
                        unsigned char mark = static_cast<unsigned char>(t * 16 + i);
                        memset(blocks[i].Ptr, mark, sizes[i]);
                    } else {
                        failures[t]++;
                    }
                }
                for (int i = 0; i < 3; i++) {
                    unsigned char mark = static_cast<unsigned char>(t * 16 + i);
                    const unsigned char* p = static_cast<const unsigned char*>(blocks[i].Ptr);
                    if (p && (p[0] != mark || p[sizes[i] - 1] != mark))
                        failures[t]++;
                    LargeBlockFree(&blocks[i]);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 4; t++)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    LargeBlockDone();
}

}  // namespace
