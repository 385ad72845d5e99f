// The destination queue: newest destination first, numbers ascending.
#include "netmail/scan.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarn {
namespace {

// The queue as the packer walks it: newest destination first.
std::vector<dest_entry> walk(const dest_queue& q) {
  // Entries are stored in order of arrival, so copying them through reverse iterators puts the
  // last added destination at index 0.
  return std::vector<dest_entry>(q.entries.rbegin(), q.entries.rend());
}

TEST(QueueMessage, NumbersOfOneDestinationAscend) {
  struct row {
    std::vector<int16_t> found;
    std::vector<int16_t> queued;
  };
  const row rows[] = {
      {{7, 3, 5}, {3, 5, 7}},
      {{3, 7, 5}, {3, 5, 7}},
      {{1, 2, 3}, {1, 2, 3}},
      // a number that stands twice (5.MSG and 05.MSG) is queued once
      {{9, 9, 1}, {1, 9}},
      {{32767, 1, 300}, {1, 300, 32767}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.found));
    dest_queue q;
    // For 7, 3, 5 the list grows as 7, then 3 7, then 3 5 7: each number goes in at its lower
    // bound, and one already there is dropped.
    for (int16_t n : r.found) ASSERT_EQ(queue_message(q, {1, 2, 3}, n), 0);
    // Must stop the test on failure, since the next line indexes the first entry.
    ASSERT_EQ(q.entries.size(), 1u);
    EXPECT_EQ(q.entries[0].message_numbers, r.queued);
  }
}

TEST(QueueMessage, NewestDestinationFirstAndEachOnce) {
  dest_queue q;
  const net_address a{1, 2, 3}, b{1, 2, 4}, c{2, 2, 3};
  queue_message(q, a, 10);
  queue_message(q, b, 11);
  // A second number for a known destination joins its entry without moving it, so a still comes
  // last in the walk.
  queue_message(q, a, 5);
  queue_message(q, c, 12);
  queue_message(q, b, 1);
  auto order = walk(q);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0].address, c);
  EXPECT_EQ(order[1].address, b);
  EXPECT_EQ(order[2].address, a);
  EXPECT_EQ(order[0].message_numbers, (std::vector<int16_t>{12}));
  EXPECT_EQ(order[1].message_numbers, (std::vector<int16_t>{1, 11}));
  EXPECT_EQ(order[2].message_numbers, (std::vector<int16_t>{5, 10}));
}

TEST(QueueMessage, AddressesDifferingInOneFieldAreSeparate) {
  dest_queue q;
  queue_message(q, {1, 2, 3}, 1);
  // This and the next two addresses differ from the first in zone, net and node in turn; a key
  // that ignored one field would merge two entries.
  queue_message(q, {2, 2, 3}, 2);
  queue_message(q, {1, 3, 3}, 3);
  queue_message(q, {1, 2, 4}, 4);
  // Repeats the first address, so it must extend entry 0 and leave the count at four.
  queue_message(q, {1, 2, 3}, 5);
  EXPECT_EQ(q.entries.size(), 4u);
  EXPECT_EQ(q.entries[0].message_numbers, (std::vector<int16_t>{1, 5}));
}

}  // namespace
}  // namespace zarn
