// The run context's queue key tells destinations apart.
#include "core/net_address.h"

#include <gtest/gtest.h>

namespace zarn {

TEST(DestQueueKey, DiffersByEachField) {
  net_address a{1, 2, 3};
  EXPECT_NE(address_key(a), address_key({2, 2, 3}));
  EXPECT_NE(address_key(a), address_key({1, 3, 3}));
  EXPECT_NE(address_key(a), address_key({1, 2, 4}));
  EXPECT_EQ(address_key(a), address_key({1, 2, 3}));
  EXPECT_NE(address_key({0, -1, 0}), address_key({0, 0, -1}));
  EXPECT_NE(address_key(a), address_key({1, 2, 3, 4}));
  EXPECT_NE(address_key({1, 2, 3, 0xffff}), address_key({1, 2, 4, 0}));
}

TEST(AddressText, PointOnlyWhenNotZero) {
  EXPECT_EQ(address_text({1, 100, 1}), "1:100/1");
  EXPECT_EQ(address_text({2, 5047, 999, 1}), "2:5047/999.1");
  EXPECT_EQ(address_text({1, 100, 1, 65535}), "1:100/1.65535");
  EXPECT_EQ((net_address{1, 2, 3, 4}.boss()), (net_address{1, 2, 3}));
}

}  // namespace zarn
