// The disposal of a batch: only the very file that was packed is deleted or marked.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "netmail/disposal.h"
#include "netmail/message.h"
#include "outbound/test_context.h"

namespace zarn {
namespace {

// A stored message to 1:2/3 with `attribute` and `text`.
std::string stored(uint16_t attribute, const std::string& text) {
  msg_header h;
  h.dest_node = 3;
  h.dest_net = 2;
  h.orig_node = 1;
  h.orig_net = 100;
  h.attribute = attribute;
  auto bytes = h.encode();
  return std::string(bytes.begin(), bytes.end()) + text + '\0';
}

class SettleDisposals : public context_test {
 protected:
  void SetUp() override {
    context_test::SetUp();
    make_dir("Out");
    make_dir("Msg");
    ctx_.settings.hold_path = "Out\\";
    ctx_.settings.message_path = "Msg\\";
    put("Out/00020003.OUT", "packed");
  }
  // Another file under the name of `rel`, as a new message saved under its number.
  void replace(const std::string& rel, const std::string& bytes) {
    put(rel + ".new", bytes);
    ASSERT_EQ(::rename(path(rel + ".new").c_str(), path(rel).c_str()), 0);
  }
};

// A message replaced under its number after it was packed is left, for the next run to
// pack, and reported; one that is still the file packed is disposed of. The packed file
// is known by the descriptor kept open, or, with none kept, by its identity.
TEST_F(SettleDisposals, AMessageReplacedSincePackingIsLeftAndReported) {
  const uint16_t KILL = ATTR_KILL_SENT | ATTR_LOCAL;
  for (const bool kept : {false, true}) {
    for (const uint16_t attribute : {KILL, uint16_t(ATTR_LOCAL)}) {
      SCOPED_TRACE(std::string(kept ? "descriptor kept" : "identity") +
                   (attribute == KILL ? ", kill/sent" : ", marked sent"));
      put("Msg/1.MSG", stored(attribute, "packed one"));
      put("Msg/2.MSG", stored(attribute, "packed two"));
      disposal_batch batch;
      for (int number : {1, 2}) {
        disposal d{{{1, 2, 3}, number, attribute, false, 0, {}, -1}, {}};
        platform::file f;
        ASSERT_EQ(f.open("Msg\\" + std::to_string(number) + ".MSG",
                         platform::open_mode::update),
                  0);
        if (kept)
          d.file = f.release();
        else
          ASSERT_EQ(f.identity(d.identity), 0);
        add_disposal(batch, std::move(d), path("Out/00020003.OUT"));
      }
      const std::string newer = stored(attribute, "saved since");
      replace("Msg/1.MSG", newer);
      const int failures = ctx_.totals.failures;
      const std::string out = stdout_of([&] { settle_disposals(ctx_, ob_, batch); });

      EXPECT_EQ(get("Msg/1.MSG"), newer);
      if (attribute == KILL) {
        EXPECT_FALSE(platform::exists("Msg\\2.MSG"));
      } else {
        EXPECT_EQ(get("Msg/2.MSG"), stored(attribute | ATTR_SENT, "packed two"));
      }
      // Marked through the descriptor, the replaced file is not even looked at.
      const bool reported = !kept || attribute == KILL;
      EXPECT_EQ(ctx_.totals.failures - failures, reported ? 1 : 0);
      EXPECT_EQ(
          out.find("\nReplaced since it was packed, left to be packed: Msg\\1.MSG\n") !=
              std::string::npos,
          reported)
          << out;
    }
  }
}

}  // namespace
}  // namespace zarn
