/*
 * Checks how an address is read from text and printed again, and which header fields and kludge
 * lines a built message gets. The address cases are a table: an accepted row must give its parts
 * and its printed form, a refused one only the error. The message test works on one request that
 * later steps change and reuse, so their order matters. No message directory is used; the bytes
 * are examined in memory.
 */
#include "tools/post.h"

#include <gtest/gtest.h>

#include <string>

#include "netmail/message.h"
#include "run/settings.h"

namespace zarn {

TEST(PostAddress, FormsOfTheDestination) {
  struct row {
    const char* text;
    int ok, zone, net, node, point;
    const char* shown;
  };
  const row rows[] = {
      {"2:5020/200", 0, 2, 5020, 200, 0, "2:5020/200"},
      {"2:5020/200.7", 0, 2, 5020, 200, 7, "2:5020/200.7"},
      {"100/1", 0, 1, 100, 1, 0, "1:100/1"},
      {"100/1.65535", 0, 1, 100, 1, 65535, "1:100/1.65535"},
      {"1:100/0", 0, 1, 100, 0, 0, "1:100/0"},
      {"1:100/1.0", 0, 1, 100, 1, 0, "1:100/1"},
      {"1:100/1.65536", -1, 0, 0, 0, 0, ""},
      {"1:100/1.", -1, 0, 0, 0, 0, ""},
      {"1:100/x", -1, 0, 0, 0, 0, ""},
      {"0:100/1", -1, 0, 0, 0, 0, ""},
      {"1:100", -1, 0, 0, 0, 0, ""},
      {"1:100/1 ", -1, 0, 0, 0, 0, ""},
      {"1:40000/1", -1, 0, 0, 0, 0, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    address_4d a;
    ASSERT_EQ(parse_address_4d(r.text, 1, a), r.ok);
    if (r.ok != 0) continue;
    EXPECT_EQ(a.node, (net_address{int16_t(r.zone), int16_t(r.net), int16_t(r.node)}));
    EXPECT_EQ(a.point, r.point);
    EXPECT_EQ(format_address_4d(a), r.shown);
  }
  address_4d a;
  EXPECT_EQ(parse_address_4d("100/1", 0, a), -1);  // no zone to take it in
}

TEST(PostMessage, KludgesAndFieldsAsAsked) {
  post_request r;
  r.from = "Me";
  r.to = "You";
  r.subject = "Hi";
  ASSERT_EQ(parse_address_4d("1:100/1.3", 1, r.origin), 0);
  ASSERT_EQ(parse_address_4d("1:200/5.9", 1, r.destination), 0);
  r.attributes = ATTR_HOLD;
  r.direct = true;
  r.text = "a\r\nb\nc";
  // The month counts from 0, so {2027, 0, 4, ...} is 4 January 2027.
  platform::local_time when{2027, 0, 4, 21, 5, 9};
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_EQ(build_post(r, when, 0xabcdef01u, bytes, error), 0) << error;
  msg_header h = msg_header::decode(bytes.data());
  EXPECT_EQ(field_text(h.date_time), "04 Jan 27  21:05:09");
  EXPECT_EQ(h.attribute, ATTR_HOLD | ATTR_LOCAL);
  EXPECT_EQ(h.orig_net, 100);
  EXPECT_EQ(h.dest_node, 5);
  std::string text(bytes.begin() + MSG_HEADER_SIZE, bytes.end());
  // The literals break between \x01 and an F, since a hex escape takes in each hex digit that
  // follows. There is no INTL line, as both zones are 1.
  EXPECT_EQ(text, std::string("\x01"
                              "FMPT 3\r\x01TOPT 9\r\x01MSGID: 1:100/1.3 abcdef01\r"
                              "\x01PID: zarn-post ") +
                      ZARN_VERSION +
                      "\r\x01"
                      "FLAGS DIR\ra\rb\rc\r" +
                      std::string(1, '\0'));

  r.always_intl = true;
  ASSERT_EQ(build_post(r, when, 1, bytes, error), 0);
  EXPECT_EQ(
      std::string(bytes.begin() + MSG_HEADER_SIZE, bytes.begin() + MSG_HEADER_SIZE + 30),
      "\x01INTL 1:200/5 1:100/1\r\x01"
      "FMPT 3\r");

  // 71 characters fit the subject and 35 each name; one more must be refused.
  for (auto field : {&post_request::from, &post_request::to, &post_request::subject}) {
    post_request long_one = r;
    long_one.*field = std::string(field == &post_request::subject ? 72 : 36, 'x');
    EXPECT_EQ(build_post(long_one, when, 1, bytes, error), -1);
    long_one.*field = std::string(field == &post_request::subject ? 71 : 35, 'x');
    EXPECT_EQ(build_post(long_one, when, 1, bytes, error), 0) << error;
  }
}

}  // namespace zarn
