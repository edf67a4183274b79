// The flat store behind a query's rows: every kind of value comes back as it
// went in, through appends, inserts, edits and removals.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "platform/data/ResultRows.h"

using namespace kimset;
using kimset::data::ResultRows;

namespace {

// One value of each kind a cell can hold, with the edge cases of its encoding.
const std::vector<dbf::Value> kValues = {
    dbf::Null{},
    std::string(),
    std::string("praxis@praxis-beispiel.kim.telematik"),
    std::string("Grüße\0aus der Praxis", 22),
    std::string(70'000, 'x'),  // longer than a text block
    dbf::Bytes{},
    dbf::Bytes{0, 1, 0xff},
    std::int64_t{-1},
    std::numeric_limits<std::int64_t>::min(),
    0.5,
    -0.0,
    true,
    false,
    dbf::Currency{123'4567},
    dbf::Date{2024, 2, 29},
    dbf::DateTime{{1999, 12, 31}, 86'399'999},
};

}  // namespace

TEST(ResultRows, EveryKindOfValueComesBackAsItWentIn) {
    ResultRows rows;
    rows.reset({"a", "b"}, "t", {"a", "b"});
    for (std::size_t i = 0; i < kValues.size(); ++i)
        rows.append({kValues[i], kValues[kValues.size() - 1 - i]},
                    static_cast<std::int64_t>(i + 1));
    ASSERT_EQ(rows.rowCount(), static_cast<int>(kValues.size()));
    for (std::size_t i = 0; i < kValues.size(); ++i) {
        const int r = static_cast<int>(i);
        EXPECT_EQ(rows.value(r, 0), kValues[i]) << i;
        EXPECT_EQ(rows.value(r, 0).index(), kValues[i].index()) << i;
        EXPECT_EQ(rows.row(r),
                  (std::vector<dbf::Value>{kValues[i], kValues[kValues.size() - 1 - i]}));
        EXPECT_EQ(rows.record(r), r + 1);
    }
    EXPECT_THROW(rows.value(rows.rowCount(), 0), std::out_of_range);
    EXPECT_THROW(rows.value(0, 2), std::out_of_range);
}

TEST(ResultRows, EditsInsertsAndRemovalsKeepTheOtherRows) {
    ResultRows rows;
    rows.reset({"mail", "cmid"}, "kom_acc", {"acc_mail", "acc_cmid"});
    for (int i = 0; i < 100; ++i)
        rows.append({std::string("konto") + std::to_string(i), std::int64_t{i}}, i + 1);
    rows.setValue(5, 0, std::string("geändert"));
    rows.setValue(6, 1, dbf::Null{});
    rows.setRow(7, {dbf::Date{2020, 1, 1}, std::string("sieben")});
    rows.insert(0, {dbf::Null{}, dbf::Null{}}, 0);
    rows.insert(rows.rowCount(), {std::string("ende"), std::int64_t{-5}}, 500);
    rows.erase(51);
    ASSERT_EQ(rows.rowCount(), 101);
    EXPECT_EQ(rows.row(0), (std::vector<dbf::Value>{dbf::Null{}, dbf::Null{}}));
    EXPECT_EQ(rows.value(1, 0), dbf::Value(std::string("konto0")));
    EXPECT_EQ(rows.value(6, 0), dbf::Value(std::string("geändert")));
    EXPECT_EQ(rows.value(6, 1), dbf::Value(std::int64_t{5}));
    EXPECT_EQ(rows.value(7, 1), dbf::Value(dbf::Null{}));
    EXPECT_EQ(rows.row(8), (std::vector<dbf::Value>{dbf::Date{2020, 1, 1}, std::string("sieben")}));
    EXPECT_EQ(rows.value(50, 0), dbf::Value(std::string("konto49")));
    EXPECT_EQ(rows.value(51, 0), dbf::Value(std::string("konto51")));
    EXPECT_EQ(rows.record(51), 52);
    EXPECT_EQ(rows.row(100), (std::vector<dbf::Value>{std::string("ende"), std::int64_t{-5}}));
    EXPECT_EQ(rows.record(100), 500);
    // Texts that fill one block after another.
    for (int i = 0; i < 9; ++i)
        rows.append({std::string(16'000, static_cast<char>('a' + i)), std::int64_t{i}}, 600 + i);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(rows.value(101 + i, 0),
                  dbf::Value(std::string(16'000, static_cast<char>('a' + i))));
    rows.reset({"x"});
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_FALSE(rows.updatable());
}

// Records read in order are kept as the first one alone; every change that
// breaks the order leaves each row with its own record all the same.
TEST(ResultRows, RecordsInOrderAndOutOfOrder) {
    const auto records = [](const ResultRows& rows) {
        std::vector<std::int64_t> out;
        for (int r = 0; r < rows.rowCount(); ++r) out.push_back(rows.record(r));
        return out;
    };
    const auto made = [](std::int64_t first, int count) {
        ResultRows rows;
        rows.reset({"a"}, "t", {"a"});
        for (int i = 0; i < count; ++i) rows.append({std::int64_t{i}}, first + i);
        return rows;
    };
    using Records = std::vector<std::int64_t>;
    const std::vector<std::pair<std::function<void(ResultRows&)>, Records>> cases = {
        {[](ResultRows&) {}, {5, 6, 7, 8}},
        {[](ResultRows& r) { r.erase(0); }, {6, 7, 8}},
        {[](ResultRows& r) { r.erase(3); }, {5, 6, 7}},
        {[](ResultRows& r) { r.erase(1); }, {5, 7, 8}},
        {[](ResultRows& r) { r.insert(4, {dbf::Null{}}, 9); }, {5, 6, 7, 8, 9}},
        {[](ResultRows& r) { r.insert(4, {dbf::Null{}}, 0); }, {5, 6, 7, 8, 0}},
        {[](ResultRows& r) { r.insert(0, {dbf::Null{}}, 4); }, {4, 5, 6, 7, 8}},
        {[](ResultRows& r) { r.append({dbf::Null{}}, 20); }, {5, 6, 7, 8, 20}},
        {[](ResultRows& r) { r.setRecord(2, 7); }, {5, 6, 7, 8}},
        {[](ResultRows& r) { r.setRecord(2, 70); }, {5, 6, 70, 8}},
        {[](ResultRows& r) {
             r.erase(0);
             r.erase(0);
             r.append({dbf::Null{}}, 9);
             r.erase(1);
         },
         {7, 9}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        ResultRows rows = made(5, 4);
        cases[i].first(rows);
        EXPECT_EQ(records(rows), cases[i].second);
        EXPECT_THROW(rows.record(rows.rowCount()), std::out_of_range);
    }
    // Emptied and filled again, the first record is the new first row's.
    ResultRows rows = made(5, 1);
    rows.erase(0);
    rows.append({dbf::Null{}}, 42);
    rows.append({dbf::Null{}}, 43);
    EXPECT_EQ(records(rows), (Records{42, 43}));
    // Rows that are no records have none.
    rows.forgetRecords();
    EXPECT_THROW(rows.record(0), std::out_of_range);
}

// A result whose text fills more than a small result's blocks: its later
// blocks come ready from a thread of their own, and every text comes back.
TEST(ResultRows, ALargeResultKeepsAllItsText) {
    ResultRows rows;
    rows.reset({"text"});
    const auto text = [](int i) {
        return std::to_string(i) + std::string(90, static_cast<char>('a' + i % 26));
    };
    constexpr int kRows = 40'000;  // about 3.7 MiB of text
    for (int i = 0; i < kRows; ++i) rows.append({text(i)}, 0);
    rows.appendsDone();
    rows.append({std::string("danach")}, 0);
    ASSERT_EQ(rows.rowCount(), kRows + 1);
    for (int i = 0; i < kRows; ++i) ASSERT_EQ(rows.text(i, 0), text(i)) << i;
    EXPECT_EQ(rows.text(kRows, 0), "danach");
}
