// The console over stdio: standard output is buffered, standard error is not. The run
// log follows what both show, line by line.
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/file.h"

namespace zarn::platform {

namespace {

// One console line as it is being written: the text after the last carriage return
// overwrites what stands from the line's start.
struct screen_line {
  std::string text;
  size_t column = 0;    // where the next character goes
  size_t written = 0;   // how far the text after the last carriage return reaches
  bool dirty = false;   // written to since the line was last taken
  bool failed = false;  // part of it came from a failure report

  void put(char c, bool from_failure) {
    if (column < text.size())
      text[column] = c;
    else
      text.push_back(c);
    ++column;
    if (column > written) written = column;
    dirty = true;
    if (from_failure) failed = true;
  }
  // The line as it stands: the old line's rest only where the new text stops at a
  // blank; trailing blanks cut.
  std::string whole() const {
    size_t keep = text.size();
    if (written < text.size() && written > 0 && text[written - 1] != ' ') keep = written;
    size_t end = text.find_last_not_of(" \t", keep == 0 ? 0 : keep - 1);
    if (keep == 0 || end == std::string::npos) return std::string();
    return text.substr(0, end + 1);
  }
  // After a carriage return: the line as it stands is what the next text overwrites.
  void restart() {
    text = whole();
    column = written = 0;
    dirty = failed = false;
  }
  void clear() {
    text.clear();
    column = written = 0;
    dirty = failed = false;
  }
};

// Formats each console write once, sends it to its stdio stream and passes the same text to a
// single run log shared by the process. That log rebuilds terminal lines character by character,
// and each finished line is stamped, then held in memory or appended to the file. The state moves
// from off to keeping to open, and a failed open or write, or the end of the log, returns it to
// off. While it is off, console text goes out without being tracked.
enum class log_state { off, keeping, open };

struct console_state {
  console_kind kind = console_kind::terminal;
  bool kind_set = false;
  bool terminal_stand_in = false;
  log_state state = log_state::off;
  std::vector<std::string> kept;  // stamped lines waiting for start_log
  file log;
  std::string path;
  screen_line logged;   // what both streams show, for the log
  screen_line shown;    // standard output's line, for a console of whole lines
  bool broken = false;  // standard error ended standard output's line just now
  bool failed = false;  // a log started was lost to a failed write
};

console_state& the_console() {
  static console_state c;
  return c;
}

console_kind kind_of(console_state& c) {
  if (!c.kind_set) {
    c.kind = standard_output_kind();
    c.kind_set = true;
  }
  return c.kind;
}

const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Writes one stamped line to the open log. The caller's last error stays as it was:
// a log line may stand between a failed call and the report of it.
void write_line(console_state& c, const std::string& stamped) {
  int saved = last_error();
  if (c.log.write_text(stamped) != 0 || c.log.flush() != 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "Can't write log %s: %s\n", c.path.c_str(), error_text());
    c.log.close();
    c.state = log_state::off;
    c.failed = true;
  }
  set_last_error(saved);
}

// A console line for the log; one that holds a failure is also told on standard error
// when the console shows nothing else (`tell`).
void emit(console_state& c, char mark, std::string_view text, bool tell = true) {
  if (tell && mark == '!' && kind_of(c) == console_kind::log_only) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
  }
  if (c.state == log_state::off) return;
  std::string stamped = log_line(mark, local_now(), long(::getpid()), text);
  if (c.state == log_state::keeping)
    c.kept.push_back(std::move(stamped));
  else
    write_line(c, stamped);
}

// The log's line ends, or is redrawn: it is logged once, if anything was written to it.
void take_logged(console_state& c) {
  screen_line& l = c.logged;
  if (!l.dirty) return;
  std::string text = l.whole();
  if (!text.empty()) emit(c, l.failed ? '!' : '+', text);
  l.dirty = l.failed = false;
}

void feed_log(console_state& c, std::string_view text, bool failed) {
  // A run without a log whose console shows everything needs no lines.
  if (c.state == log_state::off && kind_of(c) != console_kind::log_only) return;
  for (char ch : text) {
    if (ch == '\n') {
      take_logged(c);
      c.logged.clear();
    } else if (ch == '\r') {
      take_logged(c);
      c.logged.restart();
    } else {
      c.logged.put(ch, failed);
    }
  }
}

// Standard output's line, written once when it ends.
void end_shown(console_state& c) {
  std::string text = c.shown.whole();
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  c.shown.clear();
}

void show_lines(console_state& c, std::string_view text) {
  c.broken = false;
  for (char ch : text) {
    if (ch == '\n')
      end_shown(c);
    else if (ch == '\r')
      c.shown.restart();
    else
      c.shown.put(ch, false);
  }
}

// Text for standard error on a console of whole lines: a line standard output left
// open ends first, and a newline that would have ended it is not written again.
void show_error_lines(console_state& c, std::string_view text) {
  if (!c.shown.whole().empty()) {
    end_shown(c);
    c.broken = true;
  }
  if (c.broken && !text.empty() && text.front() == '\n') text.remove_prefix(1);
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (!text.empty()) c.broken = false;
}

std::string*& output_sink() {
  static std::string* sink = nullptr;
  return sink;
}

void write_text(FILE* stream, std::string_view text, bool failed) {
  if (stream == stdout && output_sink() != nullptr) {
    output_sink()->append(text);
    return;
  }
  console_state& c = the_console();
  switch (kind_of(c)) {
    case console_kind::terminal:
      std::fwrite(text.data(), 1, text.size(), stream);
      break;
    case console_kind::lines:
      if (stream == stdout)
        show_lines(c, text);
      else
        show_error_lines(c, text);
      break;
    case console_kind::log_only:
      break;
  }
  feed_log(c, text, failed);
}

// printf to `stream` through the console.
void vwrite(FILE* stream, bool failed, const char* fmt, va_list ap) {
  char small[512];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return;
  if (size_t(n) < sizeof small) {
    write_text(stream, std::string_view(small, size_t(n)), failed);
    return;
  }
  std::string text(size_t(n), '\0');
  std::vsnprintf(text.data(), text.size() + 1, fmt, ap);
  write_text(stream, text, failed);
}

}  // namespace

console_kind standard_output_kind() {
  if (the_console().terminal_stand_in || ::isatty(STDOUT_FILENO) == 1)
    return console_kind::terminal;
  return console_kind::lines;
}

void set_console(console_kind kind) {
  console_state& c = the_console();
  if (c.kind_set && c.kind == console_kind::lines && kind != console_kind::lines &&
      !c.shown.whole().empty())
    end_shown(c);
  c.kind = kind;
  c.kind_set = true;
  c.shown.clear();
  c.broken = false;
}

console_kind current_console() { return kind_of(the_console()); }

void pretend_terminal() { the_console().terminal_stand_in = true; }

void out(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vwrite(stdout, false, fmt, ap);
  va_end(ap);
}

void print_failure(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vwrite(stdout, true, fmt, ap);
  va_end(ap);
}

void err(const char* fmt, ...) {
  std::fflush(stdout);
  va_list ap;
  va_start(ap, fmt);
  vwrite(stderr, false, fmt, ap);
  va_end(ap);
}

void err_fail(const char* fmt, ...) {
  std::fflush(stdout);
  va_list ap;
  va_start(ap, fmt);
  vwrite(stderr, true, fmt, ap);
  va_end(ap);
}

void direct(const char* text) { write_text(stdout, text, false); }

void print_error(const char* word) {
  std::fflush(stdout);
  std::string text = std::string(word) + ": " + error_text() + "\n";
  write_text(stderr, text, true);
}

void flush_console() {
  std::fflush(stdout);
  std::fflush(stderr);
}

int read_input(std::string& text) {
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      set_last_error(errno);
      return -1;
    }
    text.append(buffer, size_t(n));
  }
}

std::string* capture_output(std::string* sink) {
  std::string* before = output_sink();
  output_sink() = sink;
  return before;
}

void log_note(char mark, std::string_view text) { emit(the_console(), mark, text); }

void end_console() {
  console_state& c = the_console();
  if (kind_of(c) == console_kind::lines && !c.shown.whole().empty()) end_shown(c);
  flush_console();
}

void keep_log_lines() {
  console_state& l = the_console();
  if (l.state != log_state::off) return;
  l.state = log_state::keeping;
  l.logged.clear();
}

int start_log(std::string_view path, std::string_view first) {
  console_state& l = the_console();
  if (l.state == log_state::open) return 0;
  std::vector<std::string> kept = std::move(l.kept);
  l.kept.clear();
  l.path.assign(path);
  // Another's file is never written through a link, and a FIFO never holds the run up.
  if (l.log.open(path, open_mode::append, file_type::binary, file_check::regular_only) !=
      0) {
    l.state = log_state::off;
    return -1;
  }
  l.state = log_state::open;
  emit(l, '+', first);
  for (const std::string& line : kept) {
    if (l.state != log_state::open) break;
    write_line(l, line);
  }
  return 0;
}

void no_log() {
  console_state& l = the_console();
  if (l.state == log_state::keeping) l.state = log_state::off;
  l.kept.clear();
}

bool log_waiting() { return the_console().state == log_state::keeping; }

bool log_failed() { return the_console().failed; }

void end_log(char mark, std::string_view last) {
  console_state& l = the_console();
  take_logged(l);
  l.logged.clear();
  if (l.state != log_state::open) {
    no_log();
    return;
  }
  emit(l, mark, last, false);
  if (l.state == log_state::open && l.log.close() != 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "Can't write log %s: %s\n", l.path.c_str(), error_text());
  }
  l.state = log_state::off;
}

std::string log_line(char mark, const local_time& time, long pid, std::string_view text) {
  char stamp[64];
  // A month outside 0..11 is shown as Jan, which keeps the table index in range.
  int month = time.month >= 0 && time.month < 12 ? time.month : 0;
  std::snprintf(stamp, sizeof stamp, "%c %02d %s %02d:%02d:%02d [%ld] ", mark, time.day,
                MONTHS[month], time.hour, time.minute, time.second, pid);
  std::string line = stamp;
  for (char c : text) {
    // Compared as unsigned, bytes from 128 up are not taken for control characters and pass
    // through unchanged.
    unsigned char u = static_cast<unsigned char>(c);
    line.push_back((u < ' ' && c != '\t') || u == 127 ? '?' : c);
  }
  line.push_back('\n');
  return line;
}

}  // namespace zarn::platform
