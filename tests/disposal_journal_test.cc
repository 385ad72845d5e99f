// End-to-end: a large run leaves its disposals (marks sent, deletions) to reach the disk
// in the system's time, noted in the message directory's journal in the hold path
// (Out/zarnm<hash>.jrnl); the next run carries the journal on,
// drops it once it is old, or, after a power cut, makes every lost disposal again
// instead of packing the message twice.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "netmail/message.h"
#include "support/e2e.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

constexpr int MESSAGES = 1200;  // more than a run syncs at its end

// The message directory's journal in the hold path; "" when there is none.
std::string journal_of(const zarn_site& s) {
  for (const std::string& name : s.dir.list("Out"))
    if (name.rfind("zarnm", 0) == 0 && name.size() == 18 &&
        name.substr(name.size() - 5) == ".jrnl")
      return "Out/" + name;
  return "";
}

std::string last_line(const std::string& text) {
  size_t end = text.size() && text.back() == '\n' ? text.size() - 1 : text.size();
  size_t start = text.rfind('\n', end ? end - 1 : 0);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

// Messages 1..MESSAGES to four nodes; every tenth is kill/sent (deleted once packed).
std::vector<std::vector<uint8_t>> write_messages(const zarn_site& s) {
  std::vector<std::vector<uint8_t>> bytes(MESSAGES + 1);
  for (int n = 1; n <= MESSAGES; ++n) {
    stored_message m;
    m.dest_node = 3 + n % 4;
    m.attribute = n % 10 == 0 ? ATTR_KILL_SENT : 0;
    m.text = "Message " + std::to_string(n) + "\r";
    bytes[size_t(n)] = m.bytes();
    s.dir.write("Msg/" + std::to_string(n) + ".MSG", bytes[size_t(n)]);
  }
  return bytes;
}

int attribute_of(const zarn_site& s, int n) {
  return get16(s.dir.read("Msg/" + std::to_string(n) + ".MSG"), MSG_ATTRIBUTE_OFFSET);
}

int packed_in_outbound(const zarn_site& s) {
  int count = 0;
  for (const std::string& name : s.dir.list("Out")) {
    if (name.size() < 4 || name.substr(name.size() - 3) != "OUT") continue;
    parsed_packet p = parse_packet(s.dir.read("Out/" + name));
    EXPECT_TRUE(p.ok) << name;
    count += int(p.messages.size());
  }
  return count;
}

TEST(DisposalJournal, ALargeRunLeavesItAndTheNextRunsCarryItOnOrDropIt) {
  zarn_site s;
  write_messages(s);
  run_result res = s.run("");
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_EQ(packed_in_outbound(s), MESSAGES);
  const std::string journal = journal_of(s);
  ASSERT_NE(journal, "");
  std::string first = s.dir.read(journal);
  EXPECT_EQ(first.substr(0, 2 + s.dir.at("Msg").size()), "P " + s.dir.at("Msg"));
  EXPECT_EQ(last_line(first).substr(0, 2), "E ");
  EXPECT_TRUE(s.dir.list("Msg").size() == size_t(MESSAGES - MESSAGES / 10));
  EXPECT_EQ(attribute_of(s, 1) & ATTR_SENT, ATTR_SENT);
  EXPECT_FALSE(s.dir.exists("Msg/10.MSG"));

  // Soon after, the next run adds its disposal and ends the journal again.
  write_message(s.dir, "Msg", MESSAGES + 1, 2, 3, 0, "Hello");
  res = s.run("");
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  std::string carried = s.dir.read(journal);
  EXPECT_EQ(carried.substr(0, first.size()), first);
  EXPECT_GT(carried.size(), first.size());
  EXPECT_EQ(last_line(carried), last_line(first));

  // Once the journal is old, what it stands for is on disk after one sync: it goes.
  fs::last_write_time(s.dir.at(journal),
                      fs::file_time_type::clock::now() - std::chrono::minutes(2));
  write_message(s.dir, "Msg", MESSAGES + 2, 2, 3, 0, "Hello");
  res = s.run("");
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_EQ(journal_of(s), "");
  EXPECT_EQ(packed_in_outbound(s), MESSAGES + 2);
}

// The packets of the outbound, removed (the mailer sent them).
void send_packets(const zarn_site& s) {
  for (const std::string& name : s.dir.list("Out"))
    if (name.size() > 4 && name.substr(name.size() - 3) == "OUT")
      fs::remove(s.dir.at("Out/" + name));
}

// How many whole copies of each message's text the outbound's packets hold.
std::vector<int> copies_in_outbound(const zarn_site& s) {
  std::vector<int> copies(MESSAGES + 2);
  for (const std::string& name : s.dir.list("Out")) {
    if (name.size() < 4 || name.substr(name.size() - 3) != "OUT") continue;
    for (const packed_message& m : parse_packet(s.dir.read("Out/" + name)).messages)
      for (int n = 1; n <= MESSAGES; ++n)
        if (m.text == "Message " + std::to_string(n) + "\r") ++copies[size_t(n)];
  }
  return copies;
}

TEST(DisposalJournal, AfterAPowerCutLostDisposalsAreMadeAgainAndNothingIsPackedTwice) {
  zarn_site s;
  std::vector<std::vector<uint8_t>> original = write_messages(s);
  ASSERT_EQ(s.run("").status, 0);
  const std::string journal = journal_of(s);
  ASSERT_NE(journal, "");

  // The power went before the system wrote the marks out: every message is back as it
  // was, deleted ones too; the packets wait for the mailer. Message 5's number was
  // taken by a new message since, and the journal has lines it never wrote: one of the
  // first version (naming no packet), one naming a place in a packet that holds
  // another message there.
  for (int n = 1; n <= MESSAGES; ++n)
    s.dir.write("Msg/" + std::to_string(n) + ".MSG", original[size_t(n)]);
  stored_message taken;
  taken.text = "A new message under an old number\r";
  s.dir.write("Msg/5.MSG", taken.bytes());
  s.dir.write(journal, s.dir.read(journal) + "7 0000 1:2/4 0123 m\n" + "F " +
                           s.dir.at("Out/00020003.OUT") + "\n" +
                           "9 0000 1:2/4 0123 m 58\n");

  run_result res = s.run("", {}, {"ZARN_TEST_BOOT_ID=after-the-power-cut"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  for (int n = 1; n <= MESSAGES; ++n) {
    if (n == 5) continue;
    if (n % 10 == 0)
      EXPECT_FALSE(s.dir.exists("Msg/" + std::to_string(n) + ".MSG")) << n;
    else
      EXPECT_EQ(attribute_of(s, n) & ATTR_SENT, ATTR_SENT) << n;
  }
  // Only the new message is packed; the journal is done with.
  parsed_packet p = parse_packet(s.dir.read("Out/00020003.OUT"));
  ASSERT_FALSE(p.messages.empty());
  EXPECT_EQ(p.messages.back().text, taken.text);
  EXPECT_EQ(packed_in_outbound(s), MESSAGES + 1);
  const std::vector<int> copies = copies_in_outbound(s);
  for (int n = 1; n <= MESSAGES; ++n)
    if (n != 5) {
      EXPECT_EQ(copies[size_t(n)], 1) << n;
    }
  EXPECT_EQ(attribute_of(s, 5) & ATTR_SENT, ATTR_SENT);
  EXPECT_EQ(journal_of(s), "");
}

// A disposal made again that fails once more (a delete refused) is noted in the packet
// journal: the message is not packed again, and the next run disposes of it.
TEST(DisposalJournal, ADisposalMadeAgainThatFailsIsNotedAgain) {
  zarn_site s;
  std::vector<std::vector<uint8_t>> original = write_messages(s);
  ASSERT_EQ(s.run("").status, 0);
  for (int n = 1; n <= MESSAGES; ++n)
    s.dir.write("Msg/" + std::to_string(n) + ".MSG", original[size_t(n)]);

  run_result res = s.run(
      "", {}, {"ZARN_TEST_BOOT_ID=after-the-power-cut", "ZARN_TEST_FAULT=delete:1:EIO"});
  EXPECT_EQ(res.status, 2) << res.out << res.err;
  EXPECT_TRUE(s.dir.exists("Msg/10.MSG"));
  EXPECT_TRUE(s.dir.exists("Out/zarnpkt.jrnl"));
  res = s.run("");
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_FALSE(s.dir.exists("Msg/10.MSG"));
  EXPECT_FALSE(s.dir.exists("Out/zarnpkt.jrnl"));
  const std::vector<int> copies = copies_in_outbound(s);
  for (int n = 1; n <= MESSAGES; ++n) EXPECT_EQ(copies[size_t(n)], 1) << n;
}

// A journal is never taken at its word: one whose packets are gone (the mailer sent
// them before the power went, or the journal was planted with a genuine one's lines)
// disposes of nothing, and every message it names is packed again (once more is
// better than lost).
TEST(DisposalJournal, WithoutItsPacketsAJournalDisposesOfNothing) {
  zarn_site s;
  std::vector<std::vector<uint8_t>> original = write_messages(s);
  ASSERT_EQ(s.run("").status, 0);
  const std::string journal = journal_of(s);
  ASSERT_NE(journal, "");
  const std::string genuine = s.dir.read(journal);
  send_packets(s);
  for (int n = 1; n <= MESSAGES; ++n)
    s.dir.write("Msg/" + std::to_string(n) + ".MSG", original[size_t(n)]);
  // The journal without its end line, as a planted one need not have it.
  s.dir.write(journal, genuine.substr(0, genuine.rfind("E ")));

  run_result res = s.run("");
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  const std::vector<int> copies = copies_in_outbound(s);
  for (int n = 1; n <= MESSAGES; ++n) EXPECT_EQ(copies[size_t(n)], 1) << n;
  EXPECT_EQ(packed_in_outbound(s), MESSAGES);
}

// A message sent again since a journal named it (its Sent bit cleared, or a kill/sent
// message written again under its number) after the message directory was mounted
// again, or in a new boot, is packed, not taken for the one packed then.
TEST(DisposalJournal, AMessageSentAgainIsPackedAfterAStaleJournal) {
  zarn_site s;
  std::vector<std::vector<uint8_t>> original = write_messages(s);
  ASSERT_EQ(s.run("").status, 0);
  const std::string journal = journal_of(s);
  ASSERT_NE(journal, "");
  send_packets(s);
  s.dir.write("Msg/1.MSG", original[1]);    // the Sent bit cleared
  s.dir.write("Msg/10.MSG", original[10]);  // kill/sent, written again

  run_result res = s.run("", {}, {"ZARN_TEST_BOOT_ID=a-new-boot"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  const std::vector<int> copies = copies_in_outbound(s);
  EXPECT_EQ(copies[1], 1);
  EXPECT_EQ(copies[10], 1);
  EXPECT_EQ(packed_in_outbound(s), 2);
  EXPECT_EQ(attribute_of(s, 1) & ATTR_SENT, ATTR_SENT);
  EXPECT_FALSE(s.dir.exists("Msg/10.MSG"));
  EXPECT_EQ(journal_of(s), "");
}

// A journal of a version this build does not know is left as it is, and said; its
// disposals are not made.
TEST(DisposalJournal, AJournalOfAnUnknownVersionIsLeft) {
  zarn_site s;
  std::vector<std::vector<uint8_t>> original = write_messages(s);
  ASSERT_EQ(s.run("").status, 0);
  const std::string journal = journal_of(s);
  ASSERT_NE(journal, "");
  std::string text = s.dir.read(journal);
  text.replace(text.find("V 2\n"), 4, "V 3\n");
  s.dir.write(journal, text.substr(0, text.rfind("E ")));
  s.dir.write("Msg/1.MSG", original[1]);

  run_result res = s.run("");
  EXPECT_EQ(res.status, 2) << res.out << res.err;
  EXPECT_NE(res.out.find("Journal of an unknown version left as it is: "),
            std::string::npos)
      << res.out;
  EXPECT_EQ(s.dir.read(journal), text.substr(0, text.rfind("E ")));
  EXPECT_EQ(copies_in_outbound(s)[1], 2);  // packed again: twice, never lost
}

}  // namespace
}  // namespace zarn::test
