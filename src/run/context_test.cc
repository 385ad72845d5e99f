// The run context's queue key tells destinations apart.
#include "run/context.h"

#include <gtest/gtest.h>

namespace zarn {

TEST(DestQueueKey, DiffersByEachField) {
  net_address a{1, 2, 3};
  EXPECT_NE(dest_queue::key(a), dest_queue::key({2, 2, 3}));
  EXPECT_NE(dest_queue::key(a), dest_queue::key({1, 3, 3}));
  EXPECT_NE(dest_queue::key(a), dest_queue::key({1, 2, 4}));
  EXPECT_EQ(dest_queue::key(a), dest_queue::key({1, 2, 3}));
  EXPECT_NE(dest_queue::key({0, -1, 0}), dest_queue::key({0, 0, -1}));
}

}  // namespace zarn
