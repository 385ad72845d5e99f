// Where every message went (POSIX and <filesystem>: tests look at the world directly).
#include "support/delivery.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "platform/ascii.h"

namespace zarn::test {

namespace fs = std::filesystem;

namespace {

// Tallies, after a run, where message tokens and requested names ended up on disk. take_survey
// sorts outbound files by name into packets, bundles, flow files and request files. Packets are
// parsed as they are met, while bundles wait in a list until the directories are read, because
// telling whether one is listed needs the flow lines of all of them. Loose packets and members
// unpacked by read_bundle both go through count_tokens, so a token's count covers both places. The
// message directory is read last, for the attribute and token of what is still stored.
constexpr const char* NOMARCH = "/usr/bin/nomarch";

// The extension keeps its dot, so size 4 means three letters: 00020003.cut gives ".CUT", whose
// ext[2] and ext[3] are U and T.
bool is_packet_name(const std::string& name) {
  std::string ext = platform::upper_cased(fs::path(name).extension().string());
  if (ext.size() != 4) return false;
  return (ext[2] == 'U' && ext[3] == 'T') || (ext[1] == 'N' && ext[3] == 'T') ||
         ext == ".PKT";
}

bool is_bundle_name(const std::string& name) {
  static const std::regex re("[0-9a-fA-F]{8}\\.(SU|MO|TU|WE|TH|FR|SA)[0-9]",
                             std::regex::icase);
  // regex_match needs the whole name to fit: 0002000a.mo1 passes, 0002000a.mo12 does not.
  return std::regex_match(name, re);
}

bool is_flow_name(const std::string& name) {
  std::string ext = platform::upper_cased(fs::path(name).extension().string());
  return ext.size() == 4 &&
         ((ext[2] == 'L' && ext[3] == 'O') || (ext[1] == 'N' && ext[3] == 'O'));
}

bool is_request_name(const std::string& name) {
  std::string ext = platform::upper_cased(fs::path(name).extension().string());
  return ext == ".REQ" || ext == ".NRQ";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    // Ctrl-Z ends the text, as in DOS files. A line begun before it is still kept by the push
    // after the loop.
    if (c == 26) break;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void count_tokens(survey& s, const parsed_packet& p, const std::string& file,
                  const std::string& bundle) {
  static const std::regex token("<<M[0-9]+>>");
  for (const packed_message& m : p.messages) {
    for (auto it = std::sregex_iterator(m.text.begin(), m.text.end(), token);
         it != std::sregex_iterator(); ++it) {
      // Counts occurrences, not messages: a text with the same token twice adds two here and two
      // copies below.
      ++s.packed[it->str()];
      s.copies[it->str()].push_back(
          {file, bundle, m.text.size(), std::hash<std::string>{}(m.text)});
    }
  }
}

// The packets in a bundle, extracted by nomarch into a scratch directory of their own,
// so that the outbound looked at is not touched.
void read_bundle(survey& s, const std::string& path, const std::string& label) {
  scratch_dir into;
  run_result r = run_program(NOMARCH, {fs::absolute(path).string()}, into.path());
  // A failing nomarch marks the bundle broken, but whatever members it did extract are still
  // parsed and counted.
  if (r.status != 0) s.broken.push_back(label + " (nomarch: " + r.out + r.err + ")");
  std::error_code ec;
  for (auto& e : fs::directory_iterator(into.path(), ec)) {
    std::ifstream f(e.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    parsed_packet p = parse_packet(bytes);
    const std::string member = label + ":" + e.path().filename().string();
    if (!p.ok) s.broken.push_back(member);
    count_tokens(s, p, member, label);
  }
  // Not worth keeping, whatever ZARN_KEEP_TEST_DIRS says.
  fs::remove_all(into.path(), ec);
}

}  // namespace

std::string missing_arcmail_peers() {
  std::string missing;
  if (::access("/usr/bin/arc", X_OK) != 0 && ::access("/bin/arc", X_OK) != 0)
    missing = "arc";
  if (::access(NOMARCH, X_OK) != 0) missing += missing.empty() ? "nomarch" : " nomarch";
  return missing;
}

std::string message_token(int number) { return "<<M" + std::to_string(number) + ">>"; }

bool same_text(const packed_copy& c, const std::string& text) {
  return c.text_size == text.size() && c.text_hash == std::hash<std::string>{}(text);
}

survey take_survey(const scratch_dir& dir, const std::vector<std::string>& outbound_dirs,
                   const std::string& message_dir) {
  survey s;
  std::vector<std::pair<std::string, std::string>> bundles;  // label, path
  for (const std::string& out : outbound_dirs) {
    std::error_code ec;
    // With an error code, a directory that cannot be opened gives an empty loop instead of an
    // exception.
    for (auto& e : fs::directory_iterator(dir.at(out), ec)) {
      if (!e.is_regular_file(ec)) continue;
      std::string name = e.path().filename().string();
      std::string label = out + "/" + name;
      std::string bytes = dir.read(label);
      if (is_packet_name(name)) {
        s.packets.push_back(label);
        if (platform::upper_cased(fs::path(name).extension().string()) == ".PKT")
          s.temporary.push_back(label);
        parsed_packet p = parse_packet(bytes);
        if (!p.ok) s.broken.push_back(label);
        count_tokens(s, p, label, "");
      } else if (is_bundle_name(name)) {
        // An empty bundle is left out altogether: it is neither unpacked nor reported as unlisted.
        if (!bytes.empty()) bundles.push_back({label, e.path().string()});
      } else if (is_flow_name(name)) {
        for (const std::string& l : lines_of(bytes)) s.flow_lines.insert(l);
      } else if (is_request_name(name)) {
        for (const std::string& l : lines_of(bytes)) {
          // The name is the first word of the line, so "R7.ZIP !pw" counts for R7.ZIP. Names are
          // stored in upper case, and lookups must use that form.
          std::string first = l.substr(0, l.find(' '));
          if (first.empty()) continue;
          s.requested.insert(platform::upper_cased(first));
          ++s.request_lines[platform::upper_cased(first)];
        }
      }
    }
  }
  for (const auto& [label, path] : bundles) {
    s.bundles.push_back(label);
    bool listed = false;
    // Letter case and "." or ".." steps do not count in the comparison. The flow line's own path
    // is not made absolute, so a relative one never matches.
    std::string host =
        platform::upper_cased(fs::absolute(path).lexically_normal().string());
    for (const std::string& l : s.flow_lines)
      if (l.size() > 1 && (l[0] == '#' || l[0] == '^') &&
          platform::upper_cased(fs::path(l.substr(1)).lexically_normal().string()) ==
              host)
        listed = true;
    if (!listed) s.unlisted.push_back(label);
    read_bundle(s, path, label);
  }

  static const std::regex token("<<M[0-9]+>>");
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir.at(message_dir), ec)) {
    if (!e.is_regular_file(ec)) continue;
    std::string name = e.path().filename().string();
    if (platform::upper_cased(fs::path(name).extension().string()) != ".MSG") continue;
    int number = std::atoi(name.c_str());
    std::string bytes = dir.read(message_dir + "/" + name);
    // Shorter than the 190-byte header: no entry is made, and the number then looks absent to the
    // checks. The attribute lies at 186, after 164 bytes of strings and eleven 16-bit fields.
    if (bytes.size() < 190) continue;
    s.stored_attribute[number] = get16(bytes, 186);
    std::smatch m;
    std::string text = bytes.substr(190);
    if (std::regex_search(text, m, token)) s.stored_token[number] = m.str();
  }
  return s;
}

}  // namespace zarn::test
