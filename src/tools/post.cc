// zarn-post: the message, its kludges, and a number of its own.
#include "tools/post.h"

#include <cerrno>
#include <cstdio>

#include "core/text.h"
#include "netmail/message.h"
#include "platform/dir_search.h"
#include "platform/file.h"
#include "run/config.h"
#include "run/settings.h"

namespace zarn {

namespace {

// Builds a netmail message in memory and stores it under a free number. build_post turns a request
// into header, control lines and text without touching the disk; write_new_message then puts those
// bytes into the directory, first under a temporary name and then by renaming. The address
// functions convert between text and a node with its point. Failures come back as -1, with a
// reason in error where there is such a parameter.
const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The scan reads message numbers as signed 16-bit values.
constexpr int MESSAGE_NUMBER_MAX = 32767;

// An N-byte field takes at most N - 1 characters, so a closing NUL always remains. Longer text is
// refused rather than cut, and an inner NUL is refused because it would end the field early.
template <size_t N>
int put_field(std::array<char, N>& field, const std::string& text, const char* name,
              std::string& error) {
  if (text.size() >= N) {
    error = std::string(name) + " longer than " + std::to_string(N - 1) + " characters";
    return -1;
  }
  if (text.find('\0') != std::string::npos) {
    error = std::string(name) + " holds a NUL";
    return -1;
  }
  field.fill(0);
  text.copy(field.data(), text.size());
  return 0;
}

std::string node_text(const net_address& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" +
         std::to_string(a.node);
}

// Line ends of any kind (CR LF, LF, CR) as CR, the last line ended too.
std::string cr_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(c == '\n' ? '\r' : c);
  }
  if (!out.empty() && out.back() != '\r') out.push_back('\r');
  return out;
}

}  // namespace

// With zone 2, "5020/1.3" becomes node 2:5020/1 and point 3. The zone argument serves only text
// without one, and a value below 1 means there is no default. On failure out is left unchanged.
int parse_address_4d(std::string_view text, int16_t zone, address_4d& out) {
  std::string node(text);
  int point = 0;
  size_t dot = node.find('.');
  if (dot != std::string::npos) {
    std::string_view p = std::string_view(node).substr(dot + 1);
    decimal_reading r = read_decimal(p, 0, blanks::none, false);
    // The digits must reach the end of the text, so "1." and "1.3x" both fail, as does 65536.
    if (r.digits == 0 || r.digits > 5 || r.end != p.size() || r.magnitude > 65535)
      return -1;
    point = int(r.magnitude);
    node.resize(dot);
  }
  if (node.find(':') == std::string::npos) {
    if (zone < 1) return -1;
    node = std::to_string(zone) + ":" + node;
  }
  net_address a;
  if (parse_own_address(node, a) != 0) return -1;
  out.node = a;
  out.point = point;
  return 0;
}

std::string format_address_4d(const address_4d& a) {
  std::string s = node_text(a.node);
  if (a.point != 0) s += "." + std::to_string(a.point);
  return s;
}

int build_post(const post_request& request, const platform::local_time& when,
               uint32_t serial, std::vector<uint8_t>& out, std::string& error) {
  msg_header h;
  if (put_field(h.from_user, request.from, "from name", error) != 0 ||
      put_field(h.to_user, request.to, "to name", error) != 0 ||
      put_field(h.subject, request.subject, "subject", error) != 0)
    return -1;
  char date[24];
  // The month counts from 0, and one out of range falls back to Jan instead of reading past the
  // table. The year is reduced to two digits, 2031 giving 31.
  std::snprintf(date, sizeof date, "%02d %s %02d  %02d:%02d:%02d", when.day,
                MONTHS[when.month >= 0 && when.month < 12 ? when.month : 0],
                when.year % 100, when.hour, when.minute, when.second);
  put_field(h.date_time, date, "date", error);
  const net_address& o = request.origin.node;
  const net_address& d = request.destination.node;
  h.orig_net = o.net;
  h.orig_node = o.node;
  h.dest_net = d.net;
  h.dest_node = d.node;
  h.attribute = uint16_t(request.attributes | ATTR_LOCAL);

  std::string text;
  // The header fields filled above hold net and node but no zone, so mail between zones needs this
  // line. The destination comes before the origin.
  if (request.always_intl || o.zone != d.zone)
    text += "\x01INTL " + node_text(d) + " " + node_text(o) + "\r";
  // The literal is split because a hex escape takes every hex digit that follows: in "\x01FMPT"
  // the F would become part of the character. FLAGS below is split for the same reason.
  if (request.origin.point != 0)
    text +=
        "\x01"
        "FMPT " +
        std::to_string(request.origin.point) + "\r";
  if (request.destination.point != 0)
    text += "\x01TOPT " + std::to_string(request.destination.point) + "\r";
  char id[16];
  std::snprintf(id, sizeof id, "%08x", unsigned(serial));
  text += "\x01MSGID: " + format_address_4d(request.origin) + " " + id + "\r";
  text += std::string("\x01PID: zarn-post ") + ZARN_VERSION + "\r";
  if (request.direct)
    text +=
        "\x01"
        "FLAGS DIR\r";
  // The stored message ends at its first NUL, so one inside the text would cut off the rest.
  if (request.text.find('\0') != std::string::npos) {
    error = "the text holds a NUL";
    return -1;
  }
  text += cr_lines(request.text);

  const auto header = h.encode();
  out.assign(header.begin(), header.end());
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
  return 0;
}

// Only names of digits followed directly by a dot count, so "12A.MSG" is ignored, as are numbers
// above 32767. An empty directory gives 0, which makes the first message number 1.
int highest_message_number(const std::string& message_dir) {
  platform::dir_search search;
  platform::find_entry e;
  int highest = 0;
  for (int got = platform::find_first(search, message_dir + "*.MSG", e,
                                      platform::find_detail::names);
       got == 0; got = platform::find_next(search, e)) {
    decimal_reading r = read_decimal(e.name, 0, blanks::none, false);
    if (r.digits > 0 && r.end < e.name.size() && e.name[r.end] == '.' &&
        r.magnitude <= uint64_t(MESSAGE_NUMBER_MAX) && int(r.magnitude) > highest)
      highest = int(r.magnitude);
  }
  return highest;
}

int write_new_message(const std::string& message_dir, const std::vector<uint8_t>& bytes,
                      int& number, std::string& error) {
  // The temporary name is no message's (POST_TEMP_PATTERN): a run never takes it, and
  // one a killed post left is removed by zarn-purge.
  std::string temp;
  platform::file f;
  for (uint32_t tries = 0;; ++tries) {
    char name[40];
    std::snprintf(name, sizeof name, "ZP%06X.TMP",
                  (unsigned(platform::now_seconds() * 7919 + tries * 104729) ^
                   unsigned(reinterpret_cast<uintptr_t>(&f) >> 4)) &
                      0xFFFFFFu);
    temp = message_dir + name;
    if (f.open(temp, platform::open_mode::create_new) == 0) break;
    // Only a name already taken is worth another try; tries enters the name, so the next one
    // differs.
    if (platform::last_error() != EEXIST || tries > 100) {
      error = temp + ": " + platform::error_text();
      return -1;
    }
  }
  auto give_up = [&](const std::string& what) {
    // The error text is fetched before close and remove, as either could replace the last error.
    error = what + ": " + platform::error_text();
    f.close();
    platform::remove(temp);
    return -1;
  };
  // The contents are synced before the rename, so a numbered name does not appear ahead of its
  // data.
  if (f.write(bytes.data(), bytes.size()) != long(bytes.size()) || f.sync() != 0)
    return give_up(temp);
  if (f.close() != 0) return give_up(temp);

  // The highest number is only a starting point: if another program takes it first, the rename
  // fails with EEXIST and the next number is tried.
  for (int n = highest_message_number(message_dir) + 1;; ++n) {
    if (n > MESSAGE_NUMBER_MAX) {
      platform::remove(temp);
      error = message_dir + ": no message number left below " +
              std::to_string(MESSAGE_NUMBER_MAX + 1);
      return -1;
    }
    const std::string path = message_dir + std::to_string(n) + ".MSG";
    if (platform::rename(temp, path, platform::file_check::regular_only) == 0) {
      if (platform::sync_directory(path) != 0) {
        // The message is there and whole; only its name may not survive a power cut.
        error = path + ": " + platform::error_text();
        // This is the one failure that sets number; the message is already in place, so posting
        // again would duplicate it.
        number = n;
        return -1;
      }
      number = n;
      return 0;
    }
    if (platform::last_error() != EEXIST) return give_up(path);
  }
}

}  // namespace zarn
