// zarn-post: writes one netmail message into the message directory of Zarn.CFG and
// prints its number.
#include <cstdint>
#include <string>

#include "core/context.h"
#include "netmail/message.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "run/settings.h"
#include "tools/post.h"
#include "tools/tool_setup.h"

namespace zarn {

namespace {

constexpr const char* PROGRAM = "zarn-post";

const char* const HELP =
    "Usage: zarn-post [OPTION]... ADDRESS\n"
    "Writes one netmail message to ADDRESS (zone:net/node, with .point for a point)\n"
    "into the message directory of Zarn.CFG and prints its number. The text is read\n"
    "from standard input unless --file names a file.\n"
    "\n"
    "  -f, --from NAME        the sender's name (default: Sysop)\n"
    "  -t, --to NAME          the addressee's name (default: Sysop)\n"
    "  -s, --subject TEXT     the subject (at most 71 characters)\n"
    "  -F, --file FILE        the text from FILE instead of standard input\n"
    "      --origin ADDRESS   the address it is from (default: ours in the zone of\n"
    "                         ADDRESS, else the primary one)\n"
    "  -p, --private          private\n"
    "  -c, --crash            crash\n"
    "  -H, --hold             hold for pickup\n"
    "  -k, --kill             kill/sent: deleted once sent\n"
    "  -d, --direct           direct (a FLAGS DIR line: the message has no bit for it)\n"
    "  -a, --attach FILE      attach FILE (again for more); the subject names them\n"
    "  -r, --request NAME     request the file NAME (again for more)\n"
    "      --intl             an INTL line even when the zones are the same\n"
    "      --config FILE      the configuration file (default: Zarn.CFG here)\n"
    "      --help             this text\n"
    "      --version          the version\n"
    "\n"
    "Exit status: 0 when the message was written, 1 when nothing was written.\n";

// The first field is the key post() asks for, whichever form was typed: -F x and --file=x both end
// up under "file". A letter of 0 leaves the long form alone. An option without an entry here is
// refused as unknown.
const std::vector<option_spec> OPTIONS = {
    {"from", 'f', true},    {"to", 't', true},     {"subject", 's', true},
    {"file", 'F', true},    {"origin", 0, true},   {"private", 'p', false},
    {"crash", 'c', false},  {"hold", 'H', false},  {"kill", 'k', false},
    {"direct", 'd', false}, {"attach", 'a', true}, {"request", 'r', true},
    {"intl", 0, false},     {"config", 0, true},   {"help", 0, false},
    {"version", 0, false},
};

// Gives back the exit status as well, so that a caller can say why and leave in one return
// statement.
int refuse(const std::string& why) {
  platform::err("%s: %s\n", PROGRAM, why.c_str());
  return 1;
}

// The own address in the zone of `to`, else the primary.
address_4d origin_for(const run_context& ctx, const address_4d& to) {
  address_4d o;
  o.node = ctx.own.primary();
  if (o.node.zone == 0) o.node.zone = ctx.settings.zone;
  // The first match in the order of the entries wins. For 2:5020/200 an own address in zone 2
  // displaces a primary one in zone 1; without a match the primary stays.
  for (int i = 0; i < ctx.own.count; ++i)
    if (ctx.own.entries[size_t(i)].zone == to.node.zone) {
      o.node = ctx.own.entries[size_t(i)];
      break;
    }
  // Our own address may be a point: its point goes in FMPT.
  o.point = o.node.point;
  o.node.point = 0;
  return o;
}

// Adds the text to `text` and gives 0. A file that fails midway leaves its first part there, so
// the caller must give up on any other result.
int read_text(const parsed_options& options, std::string& text) {
  if (!options.has("file") || options.value("file") == "-") {
    if (platform::read_input(text) != 0)
      return refuse(std::string("standard input: ") + platform::error_text());
    return 0;
  }
  const std::string path = options.value("file");
  platform::file f;
  if (f.open(path, platform::open_mode::read) != 0)
    return refuse(path + ": " + platform::error_text());
  char buffer[8192];
  for (;;) {
    long n = f.read(buffer, sizeof buffer);
    if (n < 0) return refuse(path + ": " + platform::error_text());
    if (n == 0) break;
    text.append(buffer, size_t(n));
  }
  return 0;
}

// The subject of an attach or a request: the names, one blank between them.
int names_subject(const std::vector<std::string>& names, bool host_paths,
                  std::string& subject) {
  // `subject` is added to, so it must come in empty: post() refuses --subject beside --attach or
  // --request. Two requests A.ZIP and B.ZIP give "A.ZIP B.ZIP"; build_post() later refuses a
  // result longer than the field.
  for (const std::string& name : names) {
    std::string word = name;
    // An attached file lies on this machine, so it must exist and goes in by its host path. A
    // requested name belongs to the other system and goes in as typed.
    if (host_paths) {
      if (!platform::exists(name)) return refuse(name + ": no such file to attach");
      word = platform::host_path(name);
    }
    if (!subject.empty()) subject += ' ';
    subject += word;
  }
  return 0;
}

// Settings, addresses and options are checked, and the message is built in memory, before
// write_new_message() is called, so a refusal up to there leaves the message directory untouched.
int post(int argc, char** argv) {
  parsed_options options;
  int status = take_options(PROGRAM, HELP, OPTIONS, true, argc, argv, options);
  if (status >= 0) return status;
  if (options.operands.size() != 1)
    return refuse("one destination address, please\nTry `zarn-post --help'.");

  run_context ctx;
  if (load_settings(ctx, options, PROGRAM) != 0) return 1;
  const run_settings& s = ctx.settings;
  if (s.message_path.empty()) return refuse("Zarn.CFG names no messagepath");
  if (check_directory(s.message_path) != 0)
    return refuse(s.message_path + ": " + platform::error_text());
  // Needs ctx.settings, so it must come after load_settings(); the zone and the origin below need
  // the addresses it loads.
  if (load_own_addresses(ctx, PROGRAM) != 0) return 1;

  post_request request;
  // With zone 2 here, an operand of 100/1 means 2:100/1. When neither source has a zone this is 0,
  // and an address must then name its own.
  const int16_t our_zone = s.zone != 0 ? s.zone : ctx.own.primary().zone;
  if (parse_address_4d(options.operands[0], our_zone, request.destination) != 0)
    return refuse("bad address `" + options.operands[0] +
                  "': zone:net/node or zone:net/node.point");
  request.origin = origin_for(ctx, request.destination);
  if (options.has("origin") &&
      parse_address_4d(options.value("origin"), our_zone, request.origin) != 0)
    return refuse("bad origin address `" + options.value("origin") + "'");
  request.from = options.value("from", "Sysop");
  request.to = options.value("to", "Sysop");
  request.subject = options.value("subject");

  uint16_t& attr = request.attributes;
  if (options.has("private")) attr |= ATTR_PRIVATE;
  if (options.has("crash")) attr |= ATTR_CRASH;
  if (options.has("hold")) attr |= ATTR_HOLD;
  if (options.has("kill")) attr |= ATTR_KILL_SENT;
  request.direct = options.has("direct");
  // The scan reads a message without INTL as one for our own zone.
  request.always_intl = options.has("intl") || request.destination.node.zone != our_zone;
  const auto attaches = options.values("attach");
  const auto requests = options.values("request");
  // Both kinds keep their file names in the one subject field, where nothing would tell an
  // attached name from a requested one.
  if (!attaches.empty() && !requests.empty())
    return refuse("an attach and a request go in messages of their own");
  if ((!attaches.empty() || !requests.empty()) && options.has("subject"))
    return refuse("the subject of an attach or a request is the names of its files");
  if (!attaches.empty()) {
    attr |= ATTR_FILE_ATTACHED;
    if (names_subject(attaches, true, request.subject) != 0) return 1;
  }
  if (!requests.empty()) {
    attr |= ATTR_FILE_REQUEST;
    if (names_subject(requests, false, request.subject) != 0) return 1;
  }
  // Read after the checks above, so that a bad address or a missing attachment is refused without
  // waiting for standard input.
  if (read_text(options, request.text) != 0) return 1;

  // MSGID serial: the time and where this process lies, so that two posts of one
  // second differ.
  uint64_t mix = uint64_t(platform::now_seconds()) * 0x9E3779B97F4A7C15ull;
  mix ^= uint64_t(reinterpret_cast<uintptr_t>(&request)) * 0xBF58476D1CE4E5B9ull;
  // In a product the low bits depend on the low bits of the factors alone, so the high ones are
  // folded down, here by 29 and in the call below by 32, before the serial keeps only 32 bits.
  // Unsigned overflow merely wraps.
  mix ^= mix >> 29;
  std::vector<uint8_t> bytes;
  std::string error;
  if (build_post(request, platform::local_now(), uint32_t(mix ^ (mix >> 32)), bytes,
                 error) != 0)
    return refuse(error);
  int number = 0;
  if (write_new_message(s.message_path, bytes, number, error) != 0) {
    if (number != 0)
      return refuse("message " + std::to_string(number) + " written, but " + error);
    return refuse(error);
  }
  platform::out("%d\n", number);
  return 0;
}

}  // namespace

}  // namespace zarn

int main(int argc, char** argv) {
  int status = zarn::post(argc, argv);
  // post() itself leaves by return on each path, so this is reached whatever the status.
  zarn::platform::flush_console();
  return status;
}
