// End-to-end test support (POSIX: tests set up the world the program runs in).
#include "support/e2e.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

// Starts the program under test in a prepared directory, captures what it prints, and builds and
// reads the binary files it works on. Each program start goes through run_program, which takes its
// variables from environment_with. A zarn_site lays out the directory in its constructor;
// message() then adds mail, and run() writes the route file before it starts the program. The byte
// builders append fields with put16 and put_text, so the order of calls is the file layout.
// parse_packet reads packets back with get16 and take_string.
extern char** environ;

namespace zarn::test {

static std::string slurp_fd(int fd) {
  std::string s;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
  return s;
}

// Later sources win: this process's variables, then ZARN_TEST_TERMINAL, then `env`. The map keeps
// one value for each name.
std::vector<std::string> environment_with(const std::vector<std::string>& env) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // The test build shows its console as on a terminal (its texts with their carriage
  // returns), though standard output is a file here; "ZARN_TEST_TERMINAL=" in `env`
  // shows it as to a file.
  vars["ZARN_TEST_TERMINAL"] = "1";
  for (const auto& kv : env) {
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    // "NAME=" with nothing after it removes the variable, so an empty value cannot be passed this
    // way. An entry without '=' is ignored.
    if (eq + 1 == kv.size())
      vars.erase(kv.substr(0, eq));
    else
      vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  std::vector<std::string> strings;
  for (auto& [k, v] : vars) strings.push_back(k + "=" + v);
  return strings;
}

// The status is the exit code, or -1 after a signal or a timeout; 126 means `cwd` could not be
// entered, 127 that the program could not be executed. A `time_limit` of 0 or less waits without
// limit.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::vector<std::string>& env,
                       int time_limit) {
  run_result r;
  // Capture through temporary files so a large output cannot block the child.
  char out_tmpl[] = "/tmp/zarn-out-XXXXXX";
  char err_tmpl[] = "/tmp/zarn-err-XXXXXX";
  // mkstemp fills in the X's in place, so the arrays must be writable. Once unlinked, the files
  // live on only through their descriptors and leave nothing behind in /tmp.
  int out_fd = mkstemp(out_tmpl);
  int err_fd = mkstemp(err_tmpl);
  ::unlink(out_tmpl);
  ::unlink(err_tmpl);

  std::vector<std::string> env_strings = environment_with(env);
  // The pointers refer into env_strings, which must stay alive and unchanged until the fork;
  // execve needs the closing null.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    // Its own process group, so that a time limit ends what it started as well.
    if (time_limit > 0) ::setpgid(0, 0);
    // With an empty standard input, a program that reads it gets end of file instead of waiting
    // for the terminal.
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    // _exit, not exit: the child must not flush stdio buffers or run exit handlers copied from the
    // test process.
    _exit(127);
  }
  // Parent and child both set the group because either may run first; kill(-pid) needs it to
  // exist. Once the child has called execve this call fails, but by then the child has made its
  // own.
  if (time_limit > 0) ::setpgid(pid, pid);
  int status = 0;
  bool timed_out = false;
  if (time_limit > 0) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(time_limit);
    while (true) {
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      // waitpid returns 0 while the child still runs, which keeps the loop polling. An error other
      // than EINTR ends it, as there is nothing left to wait for.
      if (done == pid || (done < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        timed_out = true;
        ::kill(-pid, SIGKILL);
        // The kill reaches the whole group, but the child must still be reaped or it would stay a
        // zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // The child may exit by itself between the last poll and the kill; testing timed_out keeps that
  // run at -1 too.
  r.status = WIFEXITED(status) && !timed_out ? WEXITSTATUS(status) : -1;
  ::lseek(out_fd, 0, SEEK_SET);
  ::lseek(err_fd, 0, SEEK_SET);
  // The child wrote through the same open file descriptions, so their offsets stood at the end of
  // the output until the lseek calls above.
  r.out = slurp_fd(out_fd);
  r.err = slurp_fd(err_fd);
  if (timed_out) r.err += "\n<timed out>";
  ::close(out_fd);
  ::close(err_fd);
  return r;
}

std::string zarn_binary() { return ZARN_BINARY; }
std::string source_dir() { return ZARN_SOURCE_DIR; }

run_result run_zarn(const std::vector<std::string>& args, const std::string& cwd,
                    const std::vector<std::string>& env) {
  return run_program(zarn_binary(), args, cwd, env);
}

std::string program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

zarn_site::zarn_site(const std::vector<std::array<int, 3>>& addresses, bool zone_2) {
  dir.write("Velmo.Prm", param_file_v16(addresses));
  dir.mkdir("Msg");
  dir.mkdir("Out");
  if (zone_2) dir.mkdir("Out.002");
}

// The options name files relative to the site's directory, which is why it is the working
// directory. `more` comes last, after the fixed options.
run_result zarn_site::run_with(const std::vector<std::string>& more,
                               const std::vector<std::string>& env) const {
  std::vector<std::string> args = {"-iVelmo.Prm", "-mMsg", "-hOut", "-z1"};
  if (quiet) args.push_back("-q");
  args.insert(args.end(), more.begin(), more.end());
  return run_program(zarn_binary(), args, dir.path(), env, time_limit);
}

// Route.Ctl is written anew on each call, so successive runs on one site can use different routes.
run_result zarn_site::run(const std::string& route, const std::vector<std::string>& more,
                          const std::vector<std::string>& env) const {
  dir.write("Route.Ctl", route);
  std::vector<std::string> args = {"-cRoute.Ctl"};
  args.insert(args.end(), more.begin(), more.end());
  return run_with(args, env);
}

void zarn_site::message(int number, int net, int node, int attribute,
                        const std::string& subject) const {
  write_message(dir, "Msg", number, net, node, attribute, subject);
}

// The child is reaped before its number is returned, since a zombie still counts as an existing
// process.
std::string dead_pid() {
  pid_t child = ::fork();
  if (child == 0) _exit(0);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return std::to_string(child);
}

bool contains_text(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A lone '\r' or '\n' stays inside its line, and an unfinished last line is marked: "a\r\nb" gives
// "a" and "b<no line end>", while "a\r\n" gives just "a".
std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos) + "<no line end>");
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// Low byte first, higher bits dropped: 0x0102 becomes 02 01, and -1 becomes ff ff.
void put16(std::vector<uint8_t>& out, int value) {
  out.push_back(uint8_t(value & 0xff));
  out.push_back(uint8_t((value >> 8) & 0xff));
}

// Writes exactly field_size bytes, so later fields keep their offsets. Longer text is cut, and
// text that fills the field has no closing zero.
void put_text(std::vector<uint8_t>& out, const std::string& text, size_t field_size) {
  for (size_t i = 0; i < field_size; ++i)
    out.push_back(i < text.size() ? uint8_t(text[i]) : 0);
}

// Two bytes give 0 to 65535, so -1 can only mean that the value runs past the end.
int get16(const std::string& bytes, size_t offset) {
  if (offset + 1 >= bytes.size()) return -1;
  return uint8_t(bytes[offset]) | (uint8_t(bytes[offset + 1]) << 8);
}

std::string as_string(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> param_file_v16(const std::vector<std::array<int, 3>>& addresses) {
  std::vector<uint8_t> out{16, 0};
  for (const auto& a : addresses) {
    put16(out, a[0]);
    put16(out, a[1]);
    put16(out, a[2]);
    put16(out, 0);
  }
  for (int i = 0; i < 4; ++i) put16(out, 0);  // the net-0 terminator
  out.resize(out.size() + 64, 0);
  return out;
}

// The four text fields take 36 + 36 + 72 + 20 = 164 bytes, which puts dest_node at 166. The text
// starts at 190; without one the file ends there.
std::vector<uint8_t> stored_message::bytes() const {
  std::vector<uint8_t> out;
  put_text(out, from, 36);
  put_text(out, to, 36);
  put_text(out, subject, 72);
  put_text(out, date, 20);
  put16(out, 0);          // times_read
  put16(out, dest_node);  // 166
  put16(out, orig_node);  // 168
  put16(out, 0);          // cost
  put16(out, orig_net);   // 172
  put16(out, dest_net);   // 174
  for (int i = 0; i < 8; ++i) out.push_back(0);
  put16(out, 0);  // reply_to
  put16(out, attribute);
  put16(out, 0);  // next_reply
  out.insert(out.end(), text.begin(), text.end());
  if (!text.empty()) out.push_back(0);
  return out;
}

void write_message(const scratch_dir& dir, const std::string& message_dir, int number,
                   int net, int node, int attribute, const std::string& subject) {
  stored_message m;
  m.dest_net = net;
  m.dest_node = node;
  m.attribute = attribute;
  m.subject = subject;
  dir.write(message_dir + "/" + std::to_string(number) + ".MSG", m.bytes());
}

// Seven 16-bit values, the 14 bytes parse_packet steps over, then five zero-terminated strings.
// Here `to` precedes `from`, the reverse of a stored message.
std::string packed_message::bytes() const {
  std::vector<uint8_t> b;
  for (int v : {2, orig_node, dest_node, orig_net, dest_net, attribute, cost})
    put16(b, v);
  std::string s = as_string(b);
  for (const std::string* part : {&date, &to, &from, &subject, &text}) s += *part + '\0';
  return s;
}

std::string packet_header(int orig_net, int orig_node, int dest_net, int dest_node,
                          const std::array<int, 6>& date, const std::string& password) {
  std::vector<uint8_t> b;
  put16(b, orig_node);
  put16(b, dest_node);
  for (int v : date) put16(b, v);
  put16(b, 0);  // baud
  put16(b, 2);  // packet type
  put16(b, orig_net);
  put16(b, dest_net);
  b.push_back(5);  // product code
  b.push_back(0);  // serial number
  put_text(b, password, 8);
  put16(b, 0);  // zones
  put16(b, 0);
  put_text(b, "", 20);
  return as_string(b);
}

// Same 58 bytes as packet_header, with net and node at the same offsets. Element 0 goes where that
// one leaves the zones zero, and again after the capability word.
std::string zarn_packet_header(const std::array<int, 4>& orig,
                               const std::array<int, 4>& dest,
                               const std::array<int, 6>& date,
                               const std::string& password) {
  std::vector<uint8_t> b;
  put16(b, orig[2]);
  put16(b, dest[2]);
  for (int v : date) put16(b, v);
  put16(b, 0);  // baud
  put16(b, 2);  // packet type
  put16(b, orig[1]);
  put16(b, dest[1]);
  b.push_back(5);  // product code
  b.push_back(0);  // serial number
  put_text(b, password, 8);
  put16(b, orig[0]);
  put16(b, dest[0]);
  put16(b, 0);       // aux net
  // Stored as 00 01, against 01 00 for the word below; the two must mirror each other for a reader
  // to recognise type 2+.
  put16(b, 0x0100);  // the capability word byte-swapped
  put16(b, 0);       // product code high, revision
  put16(b, 0x0001);  // the capability word: type 2+
  put16(b, orig[0]);
  put16(b, dest[0]);
  put16(b, orig[3]);
  put16(b, dest[3]);
  put_text(b, "", 4);
  return as_string(b);
}

std::string packet_bytes(const std::string& header,
                         const std::vector<packed_message>& messages) {
  std::string p = header;
  for (const packed_message& m : messages) p += m.bytes();
  return p + PACKET_END;
}

// Without a terminating zero, `pos` and `out` stay untouched.
static bool take_string(const std::string& b, size_t& pos, std::string& out) {
  size_t end = b.find('\0', pos);
  if (end == std::string::npos) return false;
  out = b.substr(pos, end - pos);
  pos = end + 1;
  return true;
}

// On malformed input the result holds the messages read so far, and `ok` is not set. The least
// accepted size is 60: a 58-byte header and the end marker.
parsed_packet parse_packet(const std::string& b) {
  parsed_packet p;
  if (b.size() < 60) return p;
  p.header = b.substr(0, 58);
  size_t pos = 58;
  while (true) {
    if (pos + 2 > b.size()) return p;
    int type = get16(b, pos);
    if (type == 0) {
      // The zero word must be the last two bytes, so anything after it leaves the packet not ok.
      p.ok = (pos + 2 == b.size());
      return p;
    }
    // Checking all 14 bytes first means none of the get16 calls below can return -1.
    if (type != 2 || pos + 14 > b.size()) return p;
    packed_message m{};
    m.orig_node = get16(b, pos + 2);
    m.dest_node = get16(b, pos + 4);
    m.orig_net = get16(b, pos + 6);
    m.dest_net = get16(b, pos + 8);
    m.attribute = get16(b, pos + 10);
    m.cost = get16(b, pos + 12);
    pos += 14;
    if (!take_string(b, pos, m.date) || !take_string(b, pos, m.to) ||
        !take_string(b, pos, m.from) || !take_string(b, pos, m.subject) ||
        !take_string(b, pos, m.text))
      return p;
    p.messages.push_back(m);
  }
}

}  // namespace zarn::test
