// Which files of the outbound are Zarn's: the journal path check, the outbound
// directories, control characters in names.
#include "outbound/outbound_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "outbound/test_context.h"

namespace zarn {
namespace {

// Builds a small tree of outbound directories and near misses before each fixture test, then
// checks which paths and directories the outbound functions accept there. The tests share that
// tree and the context's settings, and some add entries or change the hold path or our zone before
// asking again. The journal path table judges the return value, the printed report, the failure
// count and the address found together, row by row. The control character cases at the end use
// plain strings and need no fixture.
class OutboundFiles : public context_test {
 protected:
  void SetUp() override {
    context_test::SetUp();
    make_dir("Out");
    make_dir("Out.002");
    // In capitals while the hold path is spelled "Out": the directory must still be found, and is
    // expected back under the hold path's spelling, as "Out.003\".
    make_dir("OUT.003");
    make_dir("Out.001");  // named for our own zone, whose files are in Out itself
    make_dir("Out/sub");
    make_dir("Out/00640001.pnt");
    make_dir("Out.002/00FA000A.PNT");
    // A well-formed point directory name under a directory that is no outbound, so the name alone
    // must not admit a path.
    make_dir("Other/00640001.pnt");
    make_dir("Other");
    ctx_.settings.hold_path = "Out\\";
  }
};

TEST_F(OutboundFiles, AJournalPathMustNameAFileOfZarnsInAnOutboundDirectory) {
  struct row {
    std::string path;
    journal_file kind;
    // "outside" selects the report about the directory; any other text is the kind's word in the
    // report about the name.
    const char* said;  // "" when the path passes
    net_address where;
  };
  const std::string outside = "\nOut\\zarnpkt.jrnl names a file outside the outbound: ";
  // The eight digits of a packet or list name are net and node in hex: 00c80003 is net 0xc8 = 200,
  // node 3, and a node of ffff is expected as -1. Inside a point directory the name holds only the
  // point, so 0000ffff is point 65535, while 00010007 (first half not zero) and 00000000 (point 0)
  // are refused.
  const row rows[] = {
      {"Out\\00c80003.OUT", journal_file::packet, "", {1, 200, 3}},
      {dir_ + "/Out/00c80003.OUT", journal_file::packet, "", {1, 200, 3}},
      {"out\\00C80003.hut", journal_file::packet, "", {1, 200, 3}},
      {"Out\\0065ffff.NUT", journal_file::packet, "", {1, 101, -1}},
      // unsendable, as leave leaves it
      {"Out\\00c80003.NOT", journal_file::packet, "", {1, 200, 3}},
      {"Out.002\\00c80003.CUT", journal_file::packet, "", {2, 200, 3}},
      {dir_ + "/OUT.003/00c80003.OUT", journal_file::packet, "", {3, 200, 3}},
      {"Out\\6553d020.pkt", journal_file::temp_packet, "", {1, 0, 0}},
      {"Out.002\\00000001.MO1", journal_file::bundle, "", {2, 0, 0}},
      {"Out\\ffffffff.sa0", journal_file::bundle, "", {1, 0, 0}},
      // a point's files in its boss's point directory
      {"Out\\00640001.pnt\\00000007.OUT", journal_file::packet, "", {1, 100, 1, 7}},
      {"Out.002\\00fa000a.pnt\\0000ffff.CUT",
       journal_file::packet,
       "",
       {2, 250, 10, 65535}},
      {"Out\\00640001.pnt\\00000007.DLO", journal_file::list, "", {1, 100, 1, 7}},
      {"Out\\00640001.pnt\\00010007.OUT", journal_file::packet, "packet", {}},
      {"Out\\00640001.pnt\\00000000.OUT", journal_file::packet, "packet", {}},
      {"Out\\00640001.pnt\\6553d020.pkt",
       journal_file::temp_packet,
       "temporary packet",
       {}},
      {"Other\\00640001.pnt\\00000007.OUT", journal_file::packet, "outside", {}},
      {"Out\\00640001.pnt\\sub\\00000007.OUT", journal_file::packet, "outside", {}},
      // elsewhere
      {dir_ + "/victim", journal_file::packet, "outside", {}},
      {"/tmp/00c80003.OUT", journal_file::packet, "outside", {}},
      {"00c80003.OUT", journal_file::packet, "outside", {}},
      {"Other\\00c80003.OUT", journal_file::packet, "outside", {}},
      {"Out\\sub\\00c80003.OUT", journal_file::packet, "outside", {}},
      {"Out/../victim", journal_file::packet, "outside", {}},
      {"Out/../Out/00c80003.OUT", journal_file::packet, "outside", {}},
      {"Out/./00c80003.OUT", journal_file::packet, "", {1, 200, 3}},
      {"Out.001\\00c80003.OUT", journal_file::packet, "outside", {}},
      {"Out.0002\\00c80003.OUT", journal_file::packet, "outside", {}},
      {"Out.x02\\00c80003.OUT", journal_file::packet, "outside", {}},
      // not a name Zarn gives a file of that kind
      {"Out\\notes.txt", journal_file::packet, "packet", {}},
      {"Out\\00c80003.FLO", journal_file::packet, "packet", {}},
      {"Out\\00c80003.1UT", journal_file::packet, "packet", {}},
      {"Out\\00c8003.OUT", journal_file::packet, "packet", {}},
      {"Out\\00c80003.OUT\r", journal_file::packet, "packet", {}},
      {"Out\\0000zzzz.OUT", journal_file::packet, "packet", {}},
      {"Out\\6553d020.pkt", journal_file::packet, "packet", {}},
      {"Out\\00c80003.OUT", journal_file::temp_packet, "temporary packet", {}},
      {"Out\\00000001.MOA", journal_file::bundle, "bundle", {}},
      {"Out\\00000001.XX1", journal_file::bundle, "bundle", {}},
      {"Out\\", journal_file::bundle, "bundle", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.path);
    // No row expects -9, so an accepted path that leaves zone, net or node unset fails below. A
    // temporary packet or a bundle must bring net and node to 0.
    net_address where{-9, -9, -9};
    bool ok = false;
    // The count runs on across the rows, so each one is judged by its own increase.
    const int failures = ctx_.totals.failures;
    std::string said = stdout_of(
        [&] { ok = journal_path_ok(ctx_, "Out\\zarnpkt.jrnl", r.path, r.kind, &where); });
    const std::string expected = r.said[0] == 0 ? ""
                                 : std::string(r.said) == "outside"
                                     ? outside + r.path + "\n"
                                     : "\nOut\\zarnpkt.jrnl names a file that is not a " +
                                           std::string(r.said) + ": " + r.path + "\n";
    EXPECT_EQ(said, expected);
    EXPECT_EQ(ok, r.said[0] == 0);
    EXPECT_EQ(ctx_.totals.failures - failures, ok ? 0 : 1);
    // After a refusal nothing is asserted about the address.
    if (ok) {
      EXPECT_EQ(where.zone, r.where.zone);
      EXPECT_EQ(where.net, r.where.net);
      EXPECT_EQ(where.node, r.where.node);
      EXPECT_EQ(where.point, r.where.point);
    }
  }
}

TEST_F(OutboundFiles, WithOurZoneUnknownOnlyTheHoldPathIsAnOutboundDirectory) {
  ctx_.settings.zone = 0;
  // Starts at a value other than 0, so that the 0 expected below proves the call set it.
  int16_t zone = -1;
  EXPECT_EQ(outbound_zone_of(ctx_, "Out\\", zone), 0);
  EXPECT_EQ(zone, 0);
  // The directory exists, but with our zone unknown it cannot be shown to belong to a zone other
  // than ours.
  EXPECT_EQ(outbound_zone_of(ctx_, "Out.002\\", zone), -1);
  // An empty hold path matches nothing, even though Out is still on disk.
  ctx_.settings.hold_path.clear();
  EXPECT_EQ(outbound_zone_of(ctx_, "Out\\", zone), -1);
}

TEST_F(OutboundFiles, TheOutboundDirectoriesAreTheHoldPathAndEveryZoneDirectoryBesideIt) {
  // Each of these four misses by one thing: four digits, no hex number, a longer stem before the
  // dot, and a file where a directory is needed.
  make_dir("Out.0004");
  make_dir("Out.xyz");
  make_dir("Outer.005");
  put("Out.006", "a file, not a directory");
  // Out.001 is listed although a journal path in it is refused above: the listing takes every
  // zone's directory, our own number included.
  EXPECT_EQ(existing_outbound_dirs(ctx_),
            (std::vector<std::string>{"Out\\", "Out.001\\", "Out.002\\", "Out.003\\"}));
  ctx_.settings.hold_path = "Other\\";
  EXPECT_EQ(existing_outbound_dirs(ctx_), std::vector<std::string>{"Other\\"});
}

TEST_F(OutboundFiles, ThePointDirectoriesOfAZone) {
  // Near misses again: an extension one letter too long, seven digits instead of eight, and a
  // plain file.
  make_dir("Out/00640002.pntx");
  make_dir("Out/0064000.pnt");
  put("Out/00640003.pnt", "a file, not a directory");
  EXPECT_EQ(existing_point_dirs(ctx_, 1), (std::vector<net_address>{{1, 100, 1}}));
  // 00FA000A.PNT gives net 0xFA = 250 and node 0x0A = 10, with digits and extension in capitals.
  EXPECT_EQ(existing_point_dirs(ctx_, 2), (std::vector<net_address>{{2, 250, 10}}));
  // The zone's directory exists but holds no point directory, which yields an empty list.
  EXPECT_EQ(existing_point_dirs(ctx_, 3), std::vector<net_address>{});
}

TEST(ControlCharacters, LineEndsTabsAndDeleteAreControlCharactersHighBytesAreNot) {
  EXPECT_FALSE(has_control_char("C:\\FILES\\A.ZIP"));
  // Where char is signed these bytes are negative, so a bare comparison with the blank would take
  // them for control characters.
  EXPECT_FALSE(has_control_char("\x80\xff name with blanks"));
  for (const char* text : {"a\nb", "a\rb", "a\tb", "\x1a", "x\x7f", "\x01"})
    EXPECT_TRUE(has_control_char(text)) << text;
  // The length is given because a string built from the bare literal would end at the NUL and hold
  // only "a".
  EXPECT_TRUE(has_control_char(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace zarn
