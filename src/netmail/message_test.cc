// The stored message header and the choice of destination.
#include "netmail/message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zarn {
namespace {

// Builds a message as it would lie in a buffer: the encoded 190-byte header, then the text. No NUL
// is added, so the buffer ends with the text's last byte unless the caller pads it. Header fields
// not passed in stay zero.
std::vector<uint8_t> message_bytes(int16_t dest_net, int16_t dest_node,
                                   uint16_t attribute, const std::string& text) {
  msg_header h;
  h.dest_net = dest_net;
  h.dest_node = dest_node;
  h.attribute = attribute;
  auto head = h.encode();
  std::vector<uint8_t> b(head.size() + text.size());
  std::copy(head.begin(), head.end(), b.begin());
  std::copy(text.begin(), text.end(), b.begin() + long(head.size()));
  return b;
}

TEST(MsgHeader, DecodesEveryFieldAtItsOffsetAndEncodesBack) {
  std::array<uint8_t, MSG_HEADER_SIZE> raw{};
  // 7 is coprime to 256, so these 190 bytes all differ and a number read at a wrong offset shows.
  // Bytes 164 and 165 become 0x7f and 0x86, for instance, which makes times_read 0x867f.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 7 + 3);
  // Each length counts the string's NUL, which is where field_text() stops. The pattern bytes left
  // behind it must still survive the round trip below.
  std::memcpy(raw.data(), "Sysop", 6);
  std::memcpy(raw.data() + 36, "Someone", 8);
  std::memcpy(raw.data() + 72, "Subject", 8);
  std::memcpy(raw.data() + 144, "01 Jan 26  12:00:00", 20);
  const uint8_t numbers[] = {0x34, 0x12, 0xfe, 0xff};  // 0x1234, then -2
  std::memcpy(raw.data() + 166, numbers, 2);           // dest_node
  std::memcpy(raw.data() + 168, numbers + 2, 2);       // orig_node
  // The header holds the destination node before the origin node, but the origin net before the
  // destination net. Different values in each pair show up a swap.
  std::memcpy(raw.data() + 172, numbers, 2);           // orig_net
  std::memcpy(raw.data() + 174, numbers + 2, 2);       // dest_net
  // Low byte first gives 0x8190. With its top bit set, this also checks that the attribute comes
  // back unsigned although decode() reads it through a signed 16-bit value.
  raw[186] = 0x90;
  raw[187] = 0x81;

  msg_header h = msg_header::decode(raw.data());
  EXPECT_EQ(field_text(h.from_user), "Sysop");
  EXPECT_EQ(field_text(h.to_user), "Someone");
  EXPECT_EQ(field_text(h.subject), "Subject");
  EXPECT_EQ(field_text(h.date_time), "01 Jan 26  12:00:00");
  EXPECT_EQ(h.dest_node, 0x1234);
  EXPECT_EQ(h.orig_node, -2);
  EXPECT_EQ(h.orig_net, 0x1234);
  EXPECT_EQ(h.dest_net, -2);
  EXPECT_EQ(h.attribute, 0x8190);
  // The cast is needed because 0x867f exceeds 32767: the field holds it as a negative number,
  // while the expression alone is a positive int.
  EXPECT_EQ(h.times_read, int16_t(raw[164] | raw[165] << 8));
  EXPECT_EQ(h.cost, int16_t(raw[170] | raw[171] << 8));
  EXPECT_EQ(h.reply_to, int16_t(raw[184] | raw[185] << 8));
  EXPECT_EQ(h.next_reply, int16_t(raw[188] | raw[189] << 8));
  // The whole comparison also covers what no line above looks at: the eight fill bytes at 176 and
  // the text fields' bytes after their NUL.
  EXPECT_EQ(h.encode(), raw);
}

TEST(MsgHeader, TextFieldWithoutNulIsTakenWhole) {
  msg_header h;
  h.from_user.fill('A');
  EXPECT_EQ(field_text(h.from_user).size(), 36u);
}

// One case for both destination tables: zone and gate_route go into the settings, the other inputs
// into the message. An expected address written with three numbers has point 0; a fourth number is
// the point.
struct destination_row {
  const char* what;
  int16_t zone;
  bool gate_route;
  uint16_t attribute;
  int16_t dest_net, dest_node;
  std::string text;
  net_address expected;
};

// INTL replaces the header's address unless our zone is 0 or gate routing holds a message without
// a direct bit; then the zone-gate rule may take the header's address back. With our zone 1,
// header 1/2 and INTL 2:500/1, the destination is first 2:500/1; the header's net equals our zone
// and its node equals zone 2, so the result is 1:1/2.
TEST(ResolveDestination, IntlGateAndZoneRules) {
  const std::string intl = "\x01INTL 2:500/1 1:100/1\r";
  // The address is read from six bytes after the keyword's start, whatever the sixth is.
  // "INTL2:500/1" therefore loses its 2, starts at the colon and counts as no INTL line. Blanks
  // are skipped before a number but not before ':' or '/', which is why "4: 5/ 6" is read and "2
  // :5/6" is not.
  const destination_row rows[] = {
      {"no INTL line", 1, false, 0, 2, 3, "Hi\r", {1, 2, 3}},
      {"INTL, gate off", 1, false, 0, 500, 1, intl, {2, 500, 1}},
      {"INTL, header names the zone gate", 1, false, 0, 1, 2, intl, {1, 1, 2}},
      {"gate on, plain mail to the gate", 1, true, 0, 500, 1, intl, {1, 500, 1}},
      {"gate on, crash", 1, true, ATTR_CRASH, 500, 1, intl, {2, 500, 1}},
      {"gate on, attach", 1, true, ATTR_FILE_ATTACHED, 500, 1, intl, {2, 500, 1}},
      {"gate on, file request", 1, true, ATTR_FILE_REQUEST, 500, 1, intl, {2, 500, 1}},
      {"gate on, update request",
       1,
       true,
       ATTR_UPDATE_REQUEST,
       500,
       1,
       intl,
       {2, 500, 1}},
      {"gate on, other bits", 1, true, ATTR_HOLD | ATTR_LOCAL, 500, 1, intl, {1, 500, 1}},
      {"gate on, plain, zone gate", 1, true, 0, 1, 2, intl, {1, 1, 2}},
      {"gate on, crash, zone gate", 1, true, ATTR_CRASH, 1, 2, intl, {1, 1, 2}},
      {"zone 0 ignores INTL", 0, false, 0, 500, 1, intl, {0, 500, 1}},
      {"INTL after text", 1, false, 0, 500, 1, "Hi\r" + intl, {2, 500, 1}},
      {"first INTL wins", 1, false, 0, 5, 5, intl + "\x01INTL 3:7/8\r", {2, 500, 1}},
      {"INTL beyond the text's NUL",
       1,
       false,
       0,
       500,
       1,
       std::string("Hi\0", 3) + intl,
       {1, 500, 1}},
      {"leading blanks", 1, false, 0, 9, 9, "\x01INTL    4:5/6", {4, 5, 6}},
      {"blanks inside, as %d skips them",
       1,
       false,
       0,
       9,
       9,
       "\x01INTL 4: 5/ 6",
       {4, 5, 6}},
      {"any byte after INTL", 1, false, 0, 9, 9, "\x01INTLx4:5/6", {4, 5, 6}},
      {"signs", 1, false, 0, 9, 9, "\x01INTL +4:-5/6", {4, -5, 6}},
      {"no blank: reading starts inside",
       1,
       false,
       0,
       9,
       8,
       "\x01INTL2:500/1",
       {1, 9, 8}},
      {"two numbers only", 1, false, 0, 9, 8, "\x01INTL 2:500\r", {1, 9, 8}},
      {"no number", 1, false, 0, 9, 8, "\x01INTL \r", {1, 9, 8}},
      {"keyword at the end", 1, false, 0, 9, 8, "\x01INTL", {1, 9, 8}},
      {"blank before the colon", 1, false, 0, 9, 8, "\x01INTL 2 :5/6", {1, 9, 8}},
      {"few numbers, zone gate", 1, false, 0, 1, 1, "\x01INTL 2:5", {1, 1, 1}},
      {"INTL zone gate of zone 3", 1, false, 0, 1, 3, "\x01INTL 3:7/8", {1, 1, 3}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    run_settings s;
    s.zone = row.zone;
    s.gate_route = row.gate_route;
    auto b = message_bytes(row.dest_net, row.dest_node, row.attribute, row.text);
    // Zeros up to the full buffer size end the text at a NUL, as for a message shorter than its
    // read buffer.
    b.resize(MESSAGE_BUFFER_SIZE, 0);
    net_address got = resolve_destination(s, b.data(), b.size());
    EXPECT_EQ(got.zone, row.expected.zone);
    EXPECT_EQ(got.net, row.expected.net);
    EXPECT_EQ(got.node, row.expected.node);
  }
}

TEST(ResolveDestination, ThePointFromToptOrA4dIntl) {
  const std::string intl4d = "\x01INTL 2:250/10.2 1:100/1\r";
  // A TOPT number must be 1 to 65535 and end at a blank, a line end or the text's end; otherwise
  // it counts as 0 and INTL's point is used, if there is one. Either point is dropped when the
  // destination's zone, net and node differ from INTL's: gate routing turns 2:250/10.2 into
  // 1:250/10 without a point.
  const destination_row rows[] = {
      {"no TOPT", 1, false, 0, 100, 1, "Hi\r", {1, 100, 1}},
      {"TOPT", 1, false, 0, 100, 1, "\x01TOPT 7\rHi\r", {1, 100, 1, 7}},
      {"TOPT after the text", 1, false, 0, 100, 1, "Hi\r\x01TOPT 7\r", {1, 100, 1, 7}},
      {"TOPT 0", 1, false, 0, 100, 1, "\x01TOPT 0\r", {1, 100, 1}},
      {"TOPT not a number", 1, false, 0, 100, 1, "\x01TOPT x\r", {1, 100, 1}},
      {"TOPT 7x", 1, false, 0, 100, 1, "\x01TOPT 7x\r", {1, 100, 1}},
      {"TOPT 65535", 1, false, 0, 100, 1, "\x01TOPT 65535\r", {1, 100, 1, 65535}},
      {"TOPT 65536", 1, false, 0, 100, 1, "\x01TOPT 65536\r", {1, 100, 1}},
      {"TOPT -3", 1, false, 0, 100, 1, "\x01TOPT -3\r", {1, 100, 1}},
      {"TOPT at the very end", 1, false, 0, 100, 1, "\x01TOPT 9", {1, 100, 1, 9}},
      {"two TOPT: the first",
       1,
       false,
       0,
       100,
       1,
       "\x01TOPT 7\r\x01TOPT 8\r",
       {1, 100, 1, 7}},
      {"TOPT beyond the text's NUL",
       1,
       false,
       0,
       100,
       1,
       std::string("Hi\0\x01TOPT 7\r", 11),
       {1, 100, 1}},
      {"4D INTL", 1, false, 0, 250, 10, intl4d, {2, 250, 10, 2}},
      {"4D INTL and TOPT disagree: TOPT",
       1,
       false,
       0,
       250,
       10,
       intl4d + "\x01TOPT 5\r",
       {2, 250, 10, 5}},
      {"4D INTL with TOPT 0",
       1,
       false,
       0,
       250,
       10,
       intl4d + "\x01TOPT 0\r",
       {2, 250, 10, 2}},
      {"INTL .0", 1, false, 0, 250, 10, "\x01INTL 2:250/10.0 1:1/1\r", {2, 250, 10}},
      {"gate routed: no point", 1, true, 0, 250, 10, intl4d, {1, 250, 10}},
      {"to the zone gate: no point",
       1,
       false,
       0,
       1,
       2,
       intl4d + "\x01TOPT 5\r",
       {1, 1, 2}},
      {"zone 0: TOPT still read", 0, false, 0, 100, 1, "\x01TOPT 3\r", {0, 100, 1, 3}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    run_settings s;
    s.zone = row.zone;
    s.gate_route = row.gate_route;
    auto b = message_bytes(row.dest_net, row.dest_node, row.attribute, row.text);
    b.resize(MESSAGE_BUFFER_SIZE, 0);
    // Compares the point along with the three numbers, which the table test above leaves out.
    EXPECT_EQ(resolve_destination(s, b.data(), b.size()), row.expected);
  }
}

TEST(OriginPoint, FromTheFirstFmpt) {
  // Built from a single char because a hex escape takes every hex digit after it: "\x01F" would be
  // the byte 0x1f, the very case of the last row.
  const std::string fmpt = std::string(1, '\x01') + "FMPT";
  const std::pair<std::string, uint16_t> rows[] = {
      {"Hi\r", 0},
      {fmpt + " 4\rHi", 4},
      {fmpt + " 4\r" + fmpt + " 5\r", 4},
      {fmpt + "\t12\r", 12},
      {fmpt + " 0\r", 0},
      {fmpt + "x\r", 0},
      {"\x1F"
       "MPT 4\r",
       0},  // not the kludge's first byte
  };
  for (const auto& [text, point] : rows) {
    SCOPED_TRACE(text);
    auto b = message_bytes(1, 1, 0, text);
    EXPECT_EQ(origin_point(b.data(), b.size()), point);
  }
}

// Without a NUL, the end of the buffer is the only thing that stops the search and the number
// scans. "\x01INTL " is exactly six bytes long, so no address is tried; "2:500/" runs out before
// its node and the header's address stands.
TEST(ResolveDestination, NeverReadsBeyondTheBuffer) {
  run_settings s;
  s.zone = 1;
  struct row {
    std::string text;
    net_address expected;
  };
  // Buffers sized exactly, with no NUL: the text ends with the buffer.
  const row rows[] = {
      {"\x01INT", {1, 9, 8}},
      {"\x01INTL", {1, 9, 8}},
      {"\x01INTL ", {1, 9, 8}},
      {"\x01INTL 2:500/", {1, 9, 8}},
      {"\x01INTL 2:500/1", {2, 500, 1}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    auto b = message_bytes(9, 8, 0, r.text);
    net_address got = resolve_destination(s, b.data(), b.size());
    EXPECT_EQ(got, r.expected);
  }
  // A header with no text at all: the text is empty and the address comes from the header and our
  // zone.
  auto bare = message_bytes(9, 8, 0, "");
  EXPECT_EQ(resolve_destination(s, bare.data(), bare.size()), (net_address{1, 9, 8}));
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

// The hash tells a message from any other under its number, whatever its attribute.
TEST(MessageHash, TheAttributeAloneDoesNotChangeIt) {
  auto hash_of = [](const std::string& text, uint16_t attribute, char date) {
    std::vector<uint8_t> m(MSG_HEADER_SIZE, 0);
    m[144] = uint8_t(date);
    // Only the low byte is stored, enough for the two bits used here, 0x0008 and 0x0080; a higher
    // bit passed in would be lost.
    m[size_t(MSG_ATTRIBUTE_OFFSET)] = uint8_t(attribute & 0xff);
    m.insert(m.end(), text.begin(), text.end());
    return message_hash(m.data(), m.size());
  };
  const uint64_t packed = hash_of("Hello there\r", 0, '0');
  EXPECT_EQ(hash_of("Hello there\r", ATTR_SENT | ATTR_KILL_SENT, '0'), packed);
  // The same length as the packed text, so only the last byte tells the two apart.
  EXPECT_NE(hash_of("Hello there!", 0, '0'), packed);
  // The last word is padded with zeros, so this extra NUL leaves every hashed word the same. Only
  // the size mixed into the starting value, 203 against 202, changes the hash.
  EXPECT_NE(hash_of(std::string("Hello there\r\0", 13), 0, '0'), packed);
  // The same text under another date: the header counts too, apart from its attribute.
  EXPECT_NE(hash_of("Hello there\r", 0, '1'), packed);
}

}  // namespace
}  // namespace zarn
