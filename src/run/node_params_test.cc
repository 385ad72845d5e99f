// The address list of the parameter file, from its bytes.
#include "run/node_params.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zarn {

namespace {

// Builds small parameter files byte by byte and checks the address list that parse_node_params
// makes of them, then the same table filled from the settings. The helpers write the two record
// layouts, and each 16-bit value goes out low byte first, so -2 becomes FE FF. The table test runs
// every row through one parse over a table that already holds other values.
void put16(std::vector<uint8_t>& b, int v) {
  b.push_back(uint8_t(v & 0xff));
  b.push_back(uint8_t((v >> 8) & 0xff));
}

// Version 16 and later: a skipped byte, then (zone, net, node, point) records.
std::vector<uint8_t> zoned(int version, const std::vector<std::vector<int>>& records) {
  // The second byte is a non-zero filler, so a parser that took it for part of a record would get
  // wrong numbers. Records start at offset 2, 8 bytes each.
  std::vector<uint8_t> b{uint8_t(version), 0xAA};
  for (const auto& r : records)
    for (int v : r) put16(b, v);
  return b;
}

// Versions 14 and 15: (node, net) records from offset 301.
std::vector<uint8_t> zoneless(int version, const std::vector<std::vector<int>>& records) {
  // The filler between the version byte and offset 301 is non-zero, so records read from too early
  // an offset show up as odd addresses instead of as an end of the list.
  std::vector<uint8_t> b(301, 0xEE);
  b[0] = uint8_t(version);
  for (const auto& r : records)
    for (int v : r) put16(b, v);
  return b;
}

}  // namespace

TEST(ParseNodeParams, Table) {
  struct row {
    const char* name;
    std::vector<uint8_t> bytes;
    int result;
    int count;
    std::vector<net_address> entries;  // the leading entries expected
  };
  std::vector<std::vector<int>> fifteen, sixteen;
  // Rounds 0 to 14 fill the first list; only round 15, {1, 115, 15, 0}, goes to the other, which
  // then gets the first fifteen put before it.
  for (int i = 0; i < 16; ++i) (i < 15 ? fifteen : sixteen).push_back({1, 100 + i, i, 0});
  sixteen.insert(sixteen.begin(), fifteen.begin(), fifteen.end());
  std::vector<uint8_t> cut = zoned(16, {{1, 2, 3, 0}, {1, 5, 7, 0}});
  // Two records make 2 + 16 = 18 bytes; at 17 the second has 7 of its 8 bytes and must not count.
  cut.resize(cut.size() - 1);  // the second record is cut short

  const row rows[] = {
      {"empty", {}, NODE_PARAMS_EMPTY, 0, {}},
      {"version 13",
       zoned(13, {{1, 2, 3, 0}, {0, 0, 0, 0}}),
       NODE_PARAMS_OLD_VERSION,
       0,
       {}},
      {"version 0", {0}, NODE_PARAMS_OLD_VERSION, 0, {}},
      {"version 16",
       zoned(16, {{1, 2, 3, 0}, {0, 0, 0, 0}}),
       0,
       1,
       {{1, 2, 3}, {0, 0, 0}}},
      {"zone and point kept from the file",
       zoned(16, {{2, 2, 3, 9}, {4, 5, 6, 0}, {0, 0, 7, 0}}),
       0,
       2,
       {{2, 2, 3, 9}, {4, 5, 6}, {0, 0, 7}}},
      {"a point up to 65535", zoned(16, {{1, 2, 3, 0xFFFF}}), 0, 1, {{1, 2, 3, 65535}}},
      {"version 200", zoned(200, {{1, 2, 3, 0}, {0, 0, 0, 0}}), 0, 1, {{1, 2, 3}}},
      {"first record net 0", zoned(16, {{1, 0, 5, 0}}), 0, 0, {{1, 0, 5}}},
      {"negative values",
       zoned(16, {{-1, -2, 0xFFFF, 0}, {0, 0, 0, 0}}),
       0,
       1,
       {{-1, -2, -1}}},
      {"version 15",
       zoneless(15, {{3, 2}, {7, 5}, {0, 0}}),
       0,
       2,
       {{9, 2, 3}, {9, 5, 7}}},
      {"version 14", zoneless(14, {{3, 2}, {0, 0}}), 0, 1, {{9, 2, 3}, {9, 0, 0}}},
      {"fifteen, no terminator", zoned(16, fifteen), 0, 15, {{1, 100, 0}, {1, 101, 1}}},
      {"a sixteenth is never read", zoned(16, sixteen), 0, 15, {}},
      {"ends after a whole record", zoned(16, {{1, 2, 3, 0}}), 0, 1, {{1, 2, 3}}},
      {"ends within a record", cut, 0, 1, {{1, 2, 3}, {0, 0, 0}}},
      {"version byte only", {16}, 0, 0, {{0, 0, 0}}},
      {"version 15 too short for records",
       std::vector<uint8_t>(300, 15),
       0,
       0,
       {{0, 0, 0}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    own_addresses own;
    // Stale values show that the parse itself sets the count and clears the entries: the row with
    // only a version byte expects {0, 0, 0} here, not 42s.
    own.entries[0] = {42, 42, 42};
    own.count = 7;
    // Zone 9 may appear only in the rows of versions 14 and 15, where the pair (3, 2) is node 3 of
    // net 2 and becomes {9, 2, 3}.
    EXPECT_EQ(parse_node_params(r.bytes.data(), r.bytes.size(), 9, own), r.result);
    // After a refused file only the result is checked, not what the table holds.
    if (r.result != 0) continue;
    EXPECT_EQ(own.count, r.count);
    for (size_t i = 0; i < r.entries.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(own.entries[i], r.entries[i]);
    }
  }
}

TEST(ParseNodeParams, FifteenRecordsFillTheTable) {
  std::vector<uint8_t> b{16, 0};
  for (int i = 0; i < 15; ++i) {
    put16(b, 1);
    put16(b, 10 + i);
    put16(b, 20 + i);
    put16(b, 0);
  }
  own_addresses own;
  ASSERT_EQ(parse_node_params(b.data(), b.size(), 1, own), 0);
  EXPECT_EQ(own.count, 15);
  // The last round has i = 14, hence net 10 + 14 and node 20 + 14.
  EXPECT_EQ(own.entries[14], (net_address{1, 24, 34}));
}

TEST(UseConfigAddresses, TakesTheListAndTheZone) {
  run_context ctx;
  ctx.settings.addresses = {{2, 5020, 1}, {2, 5020, 2}, {1, 100, 7}};
  use_config_addresses(ctx);
  EXPECT_EQ(ctx.own.count, 3);
  EXPECT_EQ(ctx.own.primary(), (net_address{2, 5020, 1}));
  EXPECT_EQ(ctx.own.entries[2], (net_address{1, 100, 7}));
  EXPECT_EQ(ctx.own.entries[3].net, 0);  // ends the list as the file's terminator does
  // The zone comes from the first address, not from the last, whose zone is 1.
  EXPECT_EQ(ctx.settings.zone, 2);

  // A zone that is set stays ours.
  run_context zoned;
  zoned.settings.zone = 1;
  zoned.settings.addresses = {{2, 5020, 1}};
  use_config_addresses(zoned);
  EXPECT_EQ(zoned.settings.zone, 1);
  EXPECT_EQ(zoned.own.count, 1);
}

}  // namespace zarn
