// What the next run makes of messages a stopped run packed but did not dispose of.
#include "recovery/noted_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "netmail/message.h"
#include "outbound/packet_journal.h"
#include "outbound/test_context.h"
#include "recovery/noted_packets.h"

namespace zarn {
namespace {

const std::string HEADER = std::string(18, '\0') + "\x02" + std::string(39, '\0');
const std::string END(2, '\0');

// A message from 1:100/1 to 1:2/3, as stored.
std::string stored(uint16_t attribute, const std::string& subject,
                   const std::string& text) {
  msg_header h;
  auto set = [](auto& field, const std::string& value) {
    std::copy(value.begin(), value.end(), field.begin());
  };
  set(h.from_user, "Zarn");
  set(h.to_user, "Sysop");
  set(h.subject, subject);
  set(h.date_time, "24 Dec 26  05:00:00");
  h.orig_node = 1;
  h.orig_net = 100;
  h.dest_node = 3;
  h.dest_net = 2;
  h.attribute = attribute;
  auto bytes = h.encode();
  return std::string(bytes.begin(), bytes.end()) + text + '\0';
}

// The same message as the packer packs it.
std::string packed(const std::string& subject, const std::string& text) {
  std::string m("\x02\x00\x01\x00\x03\x00\x64\x00\x02\x00\x00\x00\x00\x00", 14);
  return m + "24 Dec 26  05:00:00" + '\0' + "Sysop" + '\0' + "Zarn" + '\0' + subject +
         '\0' + text + '\0';
}

class FinishNotedMessages : public context_test {
 protected:
  void SetUp() override {
    context_test::SetUp();
    make_dir("Out");
    make_dir("Msg");
    make_dir("Other");
    ctx_.settings.hold_path = "Out\\";
    ctx_.settings.message_path = "Msg\\";
  }
};

TEST_F(FinishNotedMessages, DisposesOfWhatIsWholeAndPacksTheRestAgain) {
  const uint16_t KILL = ATTR_KILL_SENT | ATTR_LOCAL;
  const uint16_t ATTACH = ATTR_FILE_ATTACHED | ATTR_LOCAL | ATTR_KILL_SENT;
  const std::string one = packed("Hi", "Hello");
  enum class after { gone, sent, same };
  struct row {
    const char* name;
    uint16_t attribute;
    std::string subject, text;    // of 1.MSG now
    std::string packet;           // 00020003.OUT at the start
    std::string list_now;         // the flow or request file at the start ("": none)
    std::string note;             // the journal's message line, with $ for the directory
    bool disposed_after = false;  // a D line follows the note
    after message;
    std::string packet_after;
  };
  const std::string M = "M 0 58 -1 -1 1:2/3 $/Msg/1.MSG";
  const row rows[] = {
      {"kill-sent, whole", KILL, "Hi", "Hello", HEADER + one + END, "", M, false,
       after::gone, HEADER + one + END},
      {"kept, whole", ATTR_LOCAL, "Hi", "Hello", HEADER + one + END, "", M, false,
       after::sent, HEADER + one + END},
      // the number was taken by another message since
      {"another message", KILL, "Hi", "Other", HEADER + one + END, "", M, false,
       after::same, HEADER + one + END},
      {"cut in its text", KILL, "Hi", "Hello", HEADER + one.substr(0, 40), "", M, false,
       after::same, HEADER + END},
      {"disposed of already", KILL, "Hi", "Hello", HEADER + one + END, "", M, true,
       after::same, HEADER + one + END},
      {"not our message directory", KILL, "Hi", "Hello", HEADER + one + END, "",
       "M 0 58 -1 -1 1:2/3 $/Other/1.MSG", false, after::same, HEADER + one + END},
      {"attach listed", ATTACH, "A.TXT", "Hello",
       HEADER + packed("A.TXT ", "Hello") + END, "/x/A.TXT\r\n",
       "M 0 58 1 0 1:2/3 $/Msg/1.MSG", false, after::gone,
       HEADER + packed("A.TXT ", "Hello") + END},
      // stopped between the packet and the flow file: packed again, whole
      {"attach never listed", ATTACH, "A.TXT", "Hello",
       HEADER + packed("A.TXT ", "Hello") + END, "", "M 0 58 1 0 1:2/3 $/Msg/1.MSG",
       false, after::same, HEADER + END},
      {"request written", ATTR_FILE_REQUEST, "A.ZIP", "", HEADER + END, "A.ZIP\r\n",
       "R 1 0 1:2/3 $/Msg/1.MSG", false, after::gone, HEADER + END},
      {"request not written", ATTR_FILE_REQUEST, "A.ZIP", "", HEADER + END, "",
       "R 1 0 1:2/3 $/Msg/1.MSG", false, after::same, HEADER + END},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const char* d : {"Out", "Msg", "Other"})
      for (const std::string& f : files(d)) std::filesystem::remove(path(d) + "/" + f);
    const std::string message = stored(r.attribute, r.subject, r.text);
    put("Msg/1.MSG", message);
    put("Other/1.MSG", message);
    put("Out/00020003.OUT", r.packet);
    const bool request = r.note[0] == 'R';
    const std::string list = request ? "00020003.REQ" : "00020003.DLO";
    if (!r.list_now.empty()) put("Out/" + list, r.list_now);
    std::string note = r.note;
    note.replace(note.find('$'), 1, dir_);
    put("Out/zarnpkt.jrnl", dir_ + "/Out/00020003.OUT\r\nL " + dir_ + "/Out/" + list +
                                "\r\n" + note + "\r\n" +
                                (r.disposed_after ? "D\r\n" : ""));

    std::string out = stdout_of([&] {
      packet_journal run(ctx_, ob_.notes);
      finish_noted_messages(ctx_, ob_, mend_noted_packets(ctx_));
      EXPECT_FALSE(on_disk("Out/zarnpkt.jrnl"));
    });
    EXPECT_EQ(ctx_.totals.failures, 0);
    EXPECT_EQ(get("Out/00020003.OUT"), r.packet_after);
    EXPECT_EQ(get("Other/1.MSG"), message);
    switch (r.message) {
      case after::gone:
        EXPECT_FALSE(on_disk("Msg/1.MSG"));
        break;
      case after::sent:
        EXPECT_EQ(uint8_t(get("Msg/1.MSG")[186]), uint8_t(r.attribute | ATTR_SENT));
        break;
      case after::same:
        EXPECT_EQ(get("Msg/1.MSG"), message);
        break;
    }
    if (std::string(r.name) == "not our message directory") {
      EXPECT_NE(out.find("Not our message, passed over: " + dir_ + "/Other/1.MSG"),
                std::string::npos)
          << out;
    }
  }
}

// An update request whose request lines a power cut kept, but not its update log's
// lines: the lines are cut off the request file (the last there), and the request is
// made again whole. With its log line it is disposed of.
TEST_F(FinishNotedMessages, AnUpdateRequestIsDisposedOfOnlyWithItsLogLine) {
  const struct {
    const char* name;
    std::string log;
    std::string after;  // the request file's lines after the request's
    bool disposed;
  } rows[] = {
      {"logged", "A.ZIP . +100 1:2/3 100 5 7\r\n", "", true},
      {"log line lost", "", "", false},
      {"another node's line", "A.ZIP . +100 1:2/4 100 5 7\r\n", "", false},
      // not the request file's last: its log line is written now
      {"log line lost, lines after", "", "C.ZIP\r\n", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    for (const char* d : {"Out", "Msg"})
      for (const std::string& f : files(d)) std::filesystem::remove(path(d) + "/" + f);
    const std::string message = stored(ATTR_UPDATE_REQUEST, "A.ZIP", "");
    put("Msg/1.MSG", message);
    put("Out/00020003.REQ", "B.ZIP\r\nA.ZIP +100\r\n" + r.after);
    if (!r.log.empty()) put("Out/requests.upd", r.log);
    put("Out/zarnpkt.jrnl",
        "L " + dir_ + "/Out/00020003.REQ\r\nR 0 7 1:2/3 " + dir_ + "/Msg/1.MSG\r\n");
    stdout_of([&] {
      packet_journal run(ctx_, ob_.notes);
      finish_noted_messages(ctx_, ob_, mend_noted_packets(ctx_));
    });
    EXPECT_EQ(ctx_.totals.failures, 0);
    EXPECT_EQ(on_disk("Msg/1.MSG"), !r.disposed);
    EXPECT_EQ(get("Out/00020003.REQ"), r.disposed ? "B.ZIP\r\nA.ZIP +100\r\n" + r.after
                                                  : std::string("B.ZIP\r\n"));
    if (r.disposed) {
      EXPECT_NE(get("Out/requests.upd").find("A.ZIP "), std::string::npos);
    }
  }
}

// What a power cut leaves of a packet made for the run, and of a flag taken for it.
TEST_F(FinishNotedMessages, PowerCutLeftoversOfNotedNodesGo) {
  put("Out/00020003.OUT", "");
  put("Out/00020003.bsy", "");
  put("Out/00020004.bsy", "");  // no packet of its node was noted
  put("Out/zarnpkt.jrnl", dir_ + "/Out/00020003.OUT\r\n");
  std::string out = stdout_of([&] {
    packet_journal run(ctx_, ob_.notes);
    finish_noted_messages(ctx_, ob_, mend_noted_packets(ctx_));
  });
  EXPECT_FALSE(on_disk("Out/00020003.OUT"));
  EXPECT_FALSE(on_disk("Out/00020003.bsy"));
  EXPECT_TRUE(on_disk("Out/00020004.bsy"));
  EXPECT_NE(out.find("Removed empty packet"), std::string::npos) << out;
}

}  // namespace
}  // namespace zarn
