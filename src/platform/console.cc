// The console over stdio: standard output is buffered, standard error is not. The run
// log follows what both show, line by line.
#include "platform/console.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/file.h"

namespace zarn::platform {

namespace {

enum class log_state { off, keeping, open };

struct run_log {
  log_state state = log_state::off;
  std::vector<std::string> kept;  // stamped lines waiting for start_log
  file log;
  std::string path;
  // The console line being written, as a terminal shows it, and where the next
  // character goes.
  std::string line;
  size_t column = 0;
  bool line_failed = false;  // part of the line came from a failure report
  bool failed = false;       // a log started was lost to a failed write
};

run_log& the_log() {
  static run_log log;
  return log;
}

const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Writes one stamped line to the open log. The caller's last error stays as it was:
// a log line may stand between a failed call and the report of it.
void write_line(run_log& l, const std::string& stamped) {
  int saved = last_error();
  if (l.log.write_text(stamped) != 0 || l.log.flush() != 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "Can't write log %s: %s\n", l.path.c_str(), error_text());
    l.log.close();
    l.state = log_state::off;
    l.failed = true;
  }
  set_last_error(saved);
}

void emit(run_log& l, char mark, std::string_view text) {
  std::string stamped = log_line(mark, local_now(), long(::getpid()), text);
  if (l.state == log_state::keeping)
    l.kept.push_back(std::move(stamped));
  else if (l.state == log_state::open)
    write_line(l, stamped);
}

void end_line(run_log& l) {
  size_t end = l.line.find_last_not_of(" \t");
  bool failed = l.line_failed;
  std::string text = end == std::string::npos ? std::string() : l.line.substr(0, end + 1);
  l.line.clear();
  l.column = 0;
  l.line_failed = false;
  if (!text.empty()) emit(l, failed ? '!' : '+', text);
}

void feed(std::string_view text, bool failed) {
  run_log& l = the_log();
  if (l.state == log_state::off) return;
  for (char c : text) {
    if (c == '\n') {
      end_line(l);
    } else if (c == '\r') {
      l.column = 0;
    } else {
      if (l.column < l.line.size())
        l.line[l.column] = c;
      else
        l.line.push_back(c);
      ++l.column;
      if (failed) l.line_failed = true;
    }
  }
}

// printf to `stream`, and to the log when one is kept or open.
void vwrite(FILE* stream, bool failed, const char* fmt, va_list ap) {
  if (the_log().state == log_state::off) {
    std::vfprintf(stream, fmt, ap);
    return;
  }
  char small[512];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return;
  std::string text;
  if (size_t(n) < sizeof small) {
    text.assign(small, size_t(n));
  } else {
    text.resize(size_t(n));
    std::vsnprintf(text.data(), text.size() + 1, fmt, ap);
  }
  std::fwrite(text.data(), 1, text.size(), stream);
  feed(text, failed);
}

}  // namespace

void out(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vwrite(stdout, false, fmt, ap);
  va_end(ap);
}

void fail(const char* fmt, ...) {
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

void direct(const char* text) {
  std::fputs(text, stdout);
  feed(text, false);
}

void report_error(const char* word) {
  std::fflush(stdout);
  std::string text = std::string(word) + ": " + error_text() + "\n";
  std::fputs(text.c_str(), stderr);
  feed(text, true);
}

void flush_console() {
  std::fflush(stdout);
  std::fflush(stderr);
}

void keep_log_lines() {
  run_log& l = the_log();
  if (l.state == log_state::off) l.state = log_state::keeping;
}

int start_log(std::string_view path, std::string_view first) {
  run_log& l = the_log();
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
  run_log& l = the_log();
  if (l.state == log_state::keeping) l.state = log_state::off;
  l.kept.clear();
}

bool log_waiting() { return the_log().state == log_state::keeping; }

bool log_failed() { return the_log().failed; }

void end_log(char mark, std::string_view last) {
  run_log& l = the_log();
  if (l.state != log_state::open) {
    no_log();
    return;
  }
  end_line(l);
  emit(l, mark, last);
  if (l.state == log_state::open && l.log.close() != 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "Can't write log %s: %s\n", l.path.c_str(), error_text());
  }
  l.state = log_state::off;
  l.line.clear();
  l.column = 0;
  l.line_failed = false;
}

std::string log_line(char mark, const local_time& time, long pid, std::string_view text) {
  char stamp[64];
  int month = time.month >= 0 && time.month < 12 ? time.month : 0;
  std::snprintf(stamp, sizeof stamp, "%c %02d %s %02d:%02d:%02d [%ld] ", mark, time.day,
                MONTHS[month], time.hour, time.minute, time.second, pid);
  std::string line = stamp;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    line.push_back((u < ' ' && c != '\t') || u == 127 ? '?' : c);
  }
  line.push_back('\n');
  return line;
}

}  // namespace zarn::platform
