// The chunked array behind a result's cells, against a vector doing the same,
// with chunks of four so that every step crosses chunk boundaries.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/data/ChunkedArray.h"

using kimset::data::ChunkedArray;

// The steps build on each other, so their order matters. Sizes run 11, 14, 16, 21, 15, 13 and 2,
// and after each step the whole content is compared.
TEST(ChunkedArray, GrowsInsertsAndErasesAsAVectorDoes) {
    using Step = std::function<void(ChunkedArray<int, 4>&, std::vector<int>&)>;
    const std::vector<std::pair<const char*, Step>> steps = {
        {"push 11",
         [](auto& a, auto& v) {
             // Eleven values fill two chunks of four and leave three in a third.
             for (int i = 0; i < 11; ++i) {
                 a.push_back(i);
                 v.push_back(i);
             }
         }},
        {"insert 3 at 2",
         [](auto& a, auto& v) {
             a.insert(2, {100, 101, 102});
             v.insert(v.begin() + 2, {100, 101, 102});
         }},
        {"insert 2 at the end",
         [](auto& a, auto& v) {
             // The position may equal the size; the values are then added behind the last one.
             a.insert(a.size(), {200, 201});
             v.insert(v.end(), {200, 201});
         }},
        {"insert 5 at 0",
         [](auto& a, auto& v) {
             a.insert(0, {1, 2, 3, 4, 5});
             v.insert(v.begin(), {1, 2, 3, 4, 5});
         }},
        {"erase 6 from 3",
         [](auto& a, auto& v) {
             // erase() takes a position and a count, the vector a range: six from 3 end before
             // index 9.
             a.erase(3, 6);
             v.erase(v.begin() + 3, v.begin() + 9);
         }},
        {"erase the last 2",
         [](auto& a, auto& v) {
             a.erase(a.size() - 2, 2);
             v.resize(v.size() - 2);
         }},
        {"erase all but one, push again",
         [](auto& a, auto& v) {
             a.erase(1, a.size() - 1);
             v.resize(1);
             // Twelve of thirteen values are gone, so this one must land at index 1, not where the
             // old end was.
             a.push_back(7);
             v.push_back(7);
         }},
    };
    ChunkedArray<int, 4> array;
    std::vector<int> expected;
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step(array, expected);
        // Stops the test on a wrong size, as the loop below would otherwise read past the array's
        // end.
        ASSERT_EQ(array.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(array[i], expected[i]) << i;
    }
    array.clear();
    EXPECT_EQ(array.size(), 0u);
    array.push_back(9);
    EXPECT_EQ(array[0], 9);
}
