// Faults of everyday use end to end: held mail over a day and a night schedule, list
// entries that must not run together or hide behind a Ctrl-Z, a message number that
// stands twice with -k, point addresses and numbers beyond their field on route lines.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/delivery.h"
#include "support/e2e.h"

namespace zarn::test {

namespace {

const std::string CTRL_Z = "\x1a";

// Our system 1:100/1; messages to 1:2/3 unless a test says otherwise.
struct site : zarn_site {
  // A kill-sent message `number` carrying its token.
  void mail(int number, int attribute = 0, const std::string& subject = "Hello") const {
    stored_message m;
    m.attribute = ATTR_KILL_SENT | attribute;
    m.subject = subject;
    m.text = "Body " + message_token(number) + "\r";
    dir.write("Msg/" + std::to_string(number) + ".MSG", m.bytes());
  }
  // The lines of an outbound file, as crlf_lines gives them.
  std::vector<std::string> lines(const std::string& name) const {
    return crlf_lines(dir.read("Out/" + name));
  }
  // The tokens in a packet of the outbound, in packet order; "<broken>" when it does
  // not parse.
  std::vector<std::string> tokens(const std::string& name) const {
    parsed_packet p = parse_packet(dir.read("Out/" + name));
    if (!p.ok) return {"<broken>"};
    std::vector<std::string> out;
    for (const packed_message& m : p.messages) out.push_back(m.text);
    return out;
  }
};

std::string body(int number) { return "Body " + message_token(number) + "\r"; }

// True when every file of the outbound is held back (its extension begins with N).
bool all_held(const site& s, std::string& seen) {
  bool held = true;
  for (const std::string& name : s.dir.list("Out")) {
    seen += name + " ";
    size_t dot = name.find('.');
    if (dot == std::string::npos || name.substr(dot + 1, 1) != "N") held = false;
  }
  return held;
}

}  // namespace

// A day schedule holds everything back, run twice while new mail arrives; the night
// schedule releases it. Each message goes out at night, once, and nothing by day.
TEST(EverydayUse, DayLeaveTwiceThenNightSendDeliversEachMessageOnceAtNight) {
  site s;
  s.dir.write("A.ZIP", "first attach");
  s.dir.write("B.ZIP", "second attach");
  const std::string route = "sched d\r\nleave all\r\nsched n\r\nsend all\r\n";

  // The first day run: a message, a request and an attach.
  s.mail(1);
  s.mail(2, ATTR_FILE_REQUEST, "FIRST.LST");
  s.mail(3, ATTR_LOCAL | ATTR_FILE_ATTACHED, "A.ZIP");
  run_result day1 = s.run(route, {"-sD"});
  EXPECT_EQ(day1.status, 0) << day1.out << day1.err;
  std::string seen;
  EXPECT_TRUE(all_held(s, seen)) << seen;

  // Later that day the same again: the new files join those held back.
  s.mail(4);
  s.mail(5, ATTR_FILE_REQUEST, "SECOND.LST");
  s.mail(6, ATTR_LOCAL | ATTR_FILE_ATTACHED, "B.ZIP");
  run_result day2 = s.run(route, {"-sD"});
  EXPECT_EQ(day2.status, 0) << day2.out << day2.err;
  EXPECT_FALSE(contains_text(day2.err, "can't rename")) << day2.err;
  seen.clear();
  EXPECT_TRUE(all_held(s, seen)) << seen;
  // The attaches went into the packet that was open.
  EXPECT_EQ(s.tokens("00020003.NOT"),
            (std::vector<std::string>{body(1), body(3), body(4), body(6)}));
  EXPECT_EQ(s.lines("00020003.NRQ"),
            (std::vector<std::string>{"FIRST.LST", "SECOND.LST"}));

  // At night one more message comes first; then everything held goes out with it.
  s.mail(7);
  run_result night = s.run(route, {"-sN"});
  EXPECT_EQ(night.status, 0) << night.out << night.err;
  EXPECT_FALSE(contains_text(night.err, "can't rename")) << night.err;
  EXPECT_EQ(s.dir.list("Out"),
            (std::vector<std::string>{"00020003.DLO", "00020003.OUT", "00020003.REQ"}));
  EXPECT_EQ(s.tokens("00020003.OUT"),
            (std::vector<std::string>{body(7), body(1), body(3), body(4), body(6)}));
  EXPECT_EQ(s.lines("00020003.REQ"),
            (std::vector<std::string>{"FIRST.LST", "SECOND.LST"}));
  std::vector<std::string> flow = s.lines("00020003.DLO");
  ASSERT_EQ(flow.size(), 2u) << s.dir.read("Out/00020003.DLO");
  EXPECT_TRUE(flow[0].ends_with("/A.ZIP")) << flow[0];
  EXPECT_TRUE(flow[1].ends_with("/B.ZIP")) << flow[1];
  survey after = take_survey(s.dir, {"Out"}, "Msg");
  for (int n : {1, 3, 4, 6, 7}) EXPECT_EQ(after.packed[message_token(n)], 1) << n;
  EXPECT_TRUE(after.broken.empty());
}

// An existing flow file or request file whose last line has no line end: the new entry
// goes on a line of its own.
TEST(EverydayUse, AnAttachOrARequestNeverRunsIntoALastLineWithoutItsEnd) {
  struct row {
    const char* what;
    std::string file, before;
    int attribute;
    std::string subject;
    std::string added;  // how the new line ends
  };
  const row rows[] = {
      {"attach", "00020003.DLO", "/x/old.zip", ATTR_LOCAL | ATTR_FILE_ATTACHED, "A.ZIP",
       "/A.ZIP"},
      {"request", "00020003.REQ", "OLD.ZIP", ATTR_FILE_REQUEST, "NEW.ZIP", "NEW.ZIP"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    site s;
    s.dir.write("A.ZIP", "attached");
    s.dir.write("Out/" + r.file, r.before);
    s.mail(1, r.attribute, r.subject);
    run_result res = s.run_with({});
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    std::vector<std::string> lines = s.lines(r.file);
    EXPECT_EQ(lines.size(), 2u) << s.dir.read("Out/" + r.file);
    if (lines.size() != 2) continue;
    EXPECT_EQ(lines[0], r.before);
    EXPECT_TRUE(lines[1].ends_with(r.added)) << lines[1];
  }
}

// A flow file that a DOS tool ended in a Ctrl-Z: what Zarn adds goes in place of the
// Ctrl-Z, where every reader sees it.
TEST(EverydayUse, WhatIsAddedToAFlowFileEndingInCtrlZIsNotHiddenBehindIt) {
  struct row {
    const char* what;
    std::map<std::string, std::string> before;
    std::string route;
    std::vector<std::string> more;
    std::string flow;                // the flow file afterwards
    std::vector<std::string> lines;  // its lines; "*" stands for the attach's line
  };
  const std::string held = "C:\\HELD.ZIP\r\n", old = "C:\\OLD.ZIP\r\n" + CTRL_Z;
  const row rows[] = {
      {"normcm",
       {{"00020003.FLO", "C:\\NEW.ZIP\r\n"}, {"00020003.CLO", old}},
       "normcm 2/3\r\n",
       {},
       "00020003.CLO",
       {"C:\\OLD.ZIP", "C:\\NEW.ZIP"}},
      {"-f",
       {{"00020003.NFO", held}, {"00020003.FLO", old}},
       "",
       {"-f"},
       "00020003.FLO",
       {"C:\\OLD.ZIP", "C:\\HELD.ZIP"}},
      {"docm",
       {{"00020003.NCO", held}, {"00020003.CLO", old}},
       "docm\r\n",
       {},
       "00020003.CLO",
       {"C:\\OLD.ZIP", "C:\\HELD.ZIP"}},
      {"send",
       {{"00020003.NFO", held}, {"00020003.FLO", old}},
       "send 2/3\r\n",
       {},
       "00020003.FLO",
       {"C:\\OLD.ZIP", "C:\\HELD.ZIP"}},
      {"attach step",
       {{"00020003.DLO", old}},
       "",
       {},
       "00020003.DLO",
       {"C:\\OLD.ZIP", "*"}},
      // The held file is merged into a flow file ending in Ctrl-Z, which normcm then
      // merges into the crash flow file: it must still be listed there.
      {"-f, then normcm",
       {{"00020003.NFO", held},
        {"00020003.FLO", old},
        {"00020003.CLO", "C:\\CM.ZIP\r\n"}},
       "normcm 2/3\r\n",
       {"-f"},
       "00020003.CLO",
       {"C:\\CM.ZIP", "C:\\OLD.ZIP", "C:\\HELD.ZIP"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    site s;
    for (const auto& [name, bytes] : r.before) s.dir.write("Out/" + name, bytes);
    if (r.flow == "00020003.DLO") {
      s.dir.write("A.ZIP", "attached");
      s.mail(1, ATTR_LOCAL | ATTR_FILE_ATTACHED, "A.ZIP");
    }
    std::vector<std::string> more = r.more;
    run_result res = r.route.empty() ? s.run_with(more) : s.run(r.route, more);
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    std::string text = s.dir.read("Out/" + r.flow);
    EXPECT_EQ(text.find(CTRL_Z), std::string::npos);
    std::vector<std::string> lines = crlf_lines(text);
    EXPECT_EQ(lines.size(), r.lines.size()) << text;
    if (lines.size() != r.lines.size()) continue;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (r.lines[i] == "*")
        EXPECT_TRUE(lines[i].ends_with("/A.ZIP")) << lines[i];
      else
        EXPECT_EQ(lines[i], r.lines[i]);
    }
    // Only the one flow file is left: nothing was lost with another.
    int flow_files = 0;
    for (const std::string& name : s.dir.list("Out"))
      if (name.ends_with("O")) ++flow_files;
    EXPECT_EQ(flow_files, 1) << res.out;
  }
}

// 5.MSG and 05.MSG both give message number 5, which the packer opens as 5.MSG: with -k
// it is packed, requested or listed once, and its header alone decides where it goes.
TEST(EverydayUse, KeepingMessagesPacksANumberThatStandsTwiceOnce) {
  struct row {
    const char* what;
    int attribute;
    std::string subject;
    std::string packet, flow;  // where it goes ("" none)
  };
  const row rows[] = {
      {"kill-sent", 0, "Hello", "00020003.OUT", ""},
      {"request", ATTR_FILE_REQUEST, "FILES.LST", "", ""},
      {"in-transit attach", ATTR_IN_TRANSIT | ATTR_FILE_ATTACHED, "A.ZIP", "00020003.DUT",
       "00020003.DLO"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    site s;
    s.dir.write("A.ZIP", "attached");
    s.mail(5, r.attribute, r.subject);
    // The same number under another name, to another node.
    stored_message other;
    other.attribute = ATTR_KILL_SENT | r.attribute;
    other.subject = r.subject;
    other.dest_node = 4;
    other.text = "Body <<M50>>\r";
    s.dir.write("Msg/05.MSG", other.bytes());
    run_result res = s.run_with({"-k"});
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_EQ(s.lines("00020003.PMS"), std::vector<std::string>{"5.MSG"});
    if (r.attribute == ATTR_FILE_REQUEST) {
      EXPECT_EQ(s.lines("00020003.REQ"), std::vector<std::string>{"FILES.LST"});
    }
    if (!r.packet.empty()) {
      EXPECT_EQ(s.tokens(r.packet), std::vector<std::string>{body(5)});
    }
    if (!r.flow.empty()) {
      std::vector<std::string> flow = s.lines(r.flow);
      EXPECT_EQ(flow.size(), 1u) << s.dir.read("Out/" + r.flow);
      if (!flow.empty()) {
        EXPECT_TRUE(flow[0].ends_with("/A.ZIP")) << flow[0];
      }
    }
    // Nothing for the node that 05.MSG names.
    for (const std::string& name : s.dir.list("Out"))
      EXPECT_FALSE(name.starts_with("00020004")) << name;
  }
}

// A node number followed by a dot and digits names a point: the commands refuse the
// specifier and say so, and no node is served in its place.
// A point specifier names the point alone: never its boss, nor its point number taken
// as a node of our net; the archive commands refuse it.
TEST(EverydayUse, PointSpecifiersServeNoNode) {
  struct row {
    std::string line;
    std::string word;  // refused with this word; "" when taken
    std::string made;  // the file the line makes, or ""
  };
  const row rows[] = {
      {"arcdirect 5020/200.5", "5020/200.5", ""},
      {"poll 2/3.4", "", "Out/00020003.pnt/00000004.FLO"},
      {"leave 2/3.4", "", ""},
      {"leave 1:2/3.100", "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    site s;
    // What a wrong reading would touch: node 2/3, and the point number as a node of
    // our net 100.
    const std::map<std::string, std::string> files = {
        {"Out/00020003.OUT",
         packet_bytes(packet_header(100, 1, 2, 3, {95, 2, 5, 14, 7, 1}),
                      {packed_message{}})},
        {"Out/00640004.OUT",
         packet_bytes(packet_header(100, 1, 100, 4, {95, 2, 5, 14, 7, 2}),
                      {packed_message{}})},
        {"Out/00640005.OUT",
         packet_bytes(packet_header(100, 1, 100, 5, {95, 2, 5, 14, 7, 3}),
                      {packed_message{}})},
        {"Out/00640064.OUT",
         packet_bytes(packet_header(100, 1, 100, 100, {95, 2, 5, 14, 7, 4}),
                      {packed_message{}})},
    };
    for (const auto& [name, bytes] : files) s.dir.write(name, bytes);
    run_result res = s.run(r.line + "\r\n");
    // A refused specifier is a line that could not be run.
    EXPECT_EQ(res.status, r.word.empty() ? 0 : 2) << res.out << res.err;
    if (!r.word.empty()) {
      EXPECT_TRUE(contains_text(res.out, "Unknown address `" + r.word + "' in line 1\n"))
          << res.out;
    }
    EXPECT_EQ(s.dir.snapshot("Out").size(), files.size() + (r.made.empty() ? 0 : 1));
    if (!r.made.empty()) {
      EXPECT_EQ(s.dir.read(r.made), "");
    }
    for (const auto& [name, bytes] : files) EXPECT_EQ(s.dir.read(name), bytes) << name;
  }
}

// A zone, net or node number beyond what its field holds names nothing: taken modulo
// 65536 it would name a real system (1:65736/3 is 1:200/3; zones 40000 and 65537 our
// own), whose files the command would rename, route or poll.
TEST(EverydayUse, NumbersBeyondTheirFieldServeNoNode) {
  struct row {
    std::string line;
    std::string word;
  };
  const row rows[] = {
      {"leave 1:65736/3", "1:65736/3"},
      {"leave 40000:all", "40000:all"},
      {"send 65537:all", "65537:all"},
      {"normcm 2/65539", "2/65539"},
      {"onehold 200/65539", "200/65539"},
      {"normhold 65736/all", "65736/all"},
      {"leave net65736", "net65736"},
      {"leave net-2", "net-2"},
      {"poll 1:2/65539", "1:2/65539"},
      {"arcdirect 1:65736/3", "1:65736/3"},
      {"route-to 65538 2/3", "65538"},
      {"leave 65637", "65637"},
      // a point of a node beyond its field: neither the point nor the node it wraps to
      {"leave 1:2/65539.1", "1:2/65539.1"},
      {"send 65637.*", "65637.*"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    site s;
    // What a wrapped reading would touch: 1:2/3, 1:200/3, 1:100/101, and every file
    // of our zone.
    const std::map<std::string, std::string> files = {
        {"Out/00020003.OUT",
         packet_bytes(packet_header(100, 1, 2, 3, {95, 2, 5, 14, 7, 1}),
                      {packed_message{}})},
        {"Out/00c80003.OUT",
         packet_bytes(packet_header(100, 1, 200, 3, {95, 2, 5, 14, 7, 2}),
                      {packed_message{}})},
        {"Out/00640065.OUT",
         packet_bytes(packet_header(100, 1, 100, 101, {95, 2, 5, 14, 7, 3}),
                      {packed_message{}})},
        {"Out/00640005.NOT",
         packet_bytes(packet_header(100, 1, 100, 5, {95, 2, 5, 14, 7, 4}),
                      {packed_message{}})},
        {"Out/00640006.FLO", "C:\\FILES\\A.ZIP\r\n"},
    };
    for (const auto& [name, bytes] : files) s.dir.write(name, bytes);
    run_result res = s.run(r.line + "\r\n");
    EXPECT_EQ(res.status, 2) << res.out << res.err;  // the line could not be run
    EXPECT_TRUE(contains_text(res.out, "Unknown address `" + r.word + "' in line 1\n"))
        << res.out;
    EXPECT_EQ(s.dir.snapshot("Out").size(), files.size());
    for (const auto& [name, bytes] : files) EXPECT_EQ(s.dir.read(name), bytes) << name;
  }
}

}  // namespace zarn::test
