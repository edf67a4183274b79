// Blocks made ready on a thread of their own: each as large as asked, each
// a block of its own, taken faster than they are made or not taken at all.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/data/BlockSupply.h"

using kimset::data::BlockSupply;

TEST(BlockSupply, EveryBlockIsWholeAndItsOwn) {
    std::vector<std::unique_ptr<char[]>> taken;
    {
        BlockSupply supply(64 * 1024);
        EXPECT_EQ(supply.blockSize(), 64u * 1024);
        for (int i = 0; i < 50; ++i) {
            taken.push_back(supply.take());
            std::memset(taken.back().get(), i, supply.blockSize());
        }
    }  // the blocks it still held ready are freed, the thread stopped
    std::set<const char*> distinct;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        distinct.insert(taken[i].get());
        EXPECT_EQ(taken[i][0], static_cast<char>(i));
        EXPECT_EQ(taken[i][64 * 1024 - 1], static_cast<char>(i));
    }
    EXPECT_EQ(distinct.size(), taken.size());
    // A supply never asked for a block ends as well.
    BlockSupply unused(1024 * 1024);
}
