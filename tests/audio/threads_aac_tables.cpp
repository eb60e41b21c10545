// The AAC decoder's shared tables are built once even when decoders start on several
// threads at once (the metadata reader creates codecs beside the player's thread).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "audio/aac_filterbank.h"
#include "audio/aac_spectral.h"

namespace {

TEST(AacTablesThreads, BuiltOnceFromConcurrentDecoders)
{
    std::vector<int32_t> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &seen] {
            AacBuildTables();
            const AacFilterbank* fb = AacFilterbankPortableArmv4();
            seen[t] = AacPow43(2 * 1000, 0x8000000, 0) + (fb != nullptr);
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int t = 1; t < 4; ++t)
        EXPECT_EQ(seen[t], seen[0]);
    EXPECT_NE(seen[0], 1);
}

}  // namespace
