// Addresses as keys and as text, and the journals' number fields.
#include "core/net_address.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text.h"

namespace zarn {

// Checks that address keys keep the four fields apart, and that addresses and numbers turn into
// the exact text expected. The cases share no state and can run in any order.
TEST(DestQueueKey, DiffersByEachField) {
  net_address a{1, 2, 3};
  EXPECT_NE(address_key(a), address_key({2, 2, 3}));
  EXPECT_NE(address_key(a), address_key({1, 3, 3}));
  EXPECT_NE(address_key(a), address_key({1, 2, 4}));
  EXPECT_EQ(address_key(a), address_key({1, 2, 3}));
  // Each -1 must stay 0xffff within its own 16 bits, giving 0x0000ffff00000000 against
  // 0x00000000ffff0000; sign extension would spill into the fields above.
  EXPECT_NE(address_key({0, -1, 0}), address_key({0, 0, -1}));
  EXPECT_NE(address_key(a), address_key({1, 2, 3, 4}));
  // The largest point must not carry into the node: the low halves are 0x0003ffff and 0x00040000.
  EXPECT_NE(address_key({1, 2, 3, 0xffff}), address_key({1, 2, 4, 0}));
}

TEST(AddressText, PointOnlyWhenNotZero) {
  EXPECT_EQ(address_text({1, 100, 1}), "1:100/1");
  EXPECT_EQ(address_text({2, 5047, 999, 1}), "2:5047/999.1");
  EXPECT_EQ(address_text({1, 100, 1, 65535}), "1:100/1.65535");
  EXPECT_EQ((net_address{1, 2, 3, 4}.boss()), (net_address{1, 2, 3}));
  EXPECT_EQ(address_text({-1, -2, 0}), "-1:-2/0");  // the wildcards, as printf gave them
  std::string line = "to ";
  append_address(line, {1, 100, 1, 7});
  EXPECT_EQ(line, "to 1:100/1.7");
}

// The journals' number fields, as printf's %ld and %0Nx wrote them before.
TEST(JournalFields, DecimalAndHexadecimalAsPrintfWroteThem) {
  struct field_case {
    long value;
    int width;  // 0: decimal
    const char* text;
  };
  // The width is a minimum: 0x8a is padded to four digits, while 0x12345 keeps all five.
  const field_case cases[] = {
      {0, 0, "0"},
      {-1, 0, "-1"},
      {65535, 0, "65535"},
      {-2147483648L, 0, "-2147483648"},
      {0x8a, 4, "008a"},
      {0xffff, 4, "ffff"},
      {0x12345, 4, "12345"},
      {0, 16, "0000000000000000"},
      {long(0x7fedcba987654321), 16, "7fedcba987654321"},
  };
  for (const field_case& c : cases) {
    SCOPED_TRACE(c.text);
    // The text already there must survive, since both functions append.
    std::string out = "x";
    if (c.width == 0)
      append_decimal(out, c.value);
    else
      append_hex(out, uint64_t(c.value), c.width);
    EXPECT_EQ(out, std::string("x") + c.text);
  }
  // Tested apart because this value, with its top bit set, exceeds the table's signed long.
  std::string top;
  append_hex(top, 0xfedcba9876543210ull, 16);
  EXPECT_EQ(top, "fedcba9876543210");
}

}  // namespace zarn
