// outbound_list: a readable listing of outbound and message directories: every file with
// its size, and what it holds: the messages of packets (from, to, subject), the lines of
// flow files, request files and logs, the members of ARCmail bundles, the headers of
// stored messages. A node's point directories ("nnnnffff.pnt") are listed after it.
//
//   outbound_list DIR...
//
// Standard library only: this is a tool beside zarn, no part of it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Messages start right after these bytes, so a packet needs this much plus two more for the word
// that starts a message or ends the packet.
constexpr size_t PKT_HEADER_SIZE = 58;
constexpr size_t MSG_HEADER_SIZE = 190;

// Binary mode keeps every byte as stored, so sizes and offsets hold on platforms that translate
// line ends.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Low byte first: bytes 34 12 (hex) give 0x1234. A read past the end gives 0 instead of failing.
// The uint8_t casts matter because a plain char may be signed and would smear its sign over the
// upper bits.
unsigned get16(const std::string& b, size_t at) {
  if (at + 2 > b.size()) return 0;
  return uint8_t(b[at]) | (unsigned(uint8_t(b[at + 1])) << 8);
}

unsigned long get32(const std::string& b, size_t at) {
  return get16(b, at) | (static_cast<unsigned long>(get16(b, at + 2)) << 16);
}

// Values from 0x8000 up become negative, so 0xFFFF is -1. Addresses use this, and so does
// unsqueeze, where the sign tells a leaf from a node.
int signed16(unsigned v) { return v >= 0x8000 ? int(v) - 0x10000 : int(v); }

// Bytes as printable text: control bytes (Ctrl-A kludges among them) as ^X.
std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 32) {
      // Adding '@' maps 1 to "^A" and 13 to "^M". Bytes from 127 up pass through unchanged.
      out += '^';
      out += char(c + '@');
    } else {
      out += char(c);
    }
  }
  return out;
}

// A NUL-terminated string of at most `limit` bytes at `pos`; false when it runs out.
bool take_string(const std::string& b, size_t& pos, size_t limit, std::string& out) {
  // The limit doesn't count the NUL. On failure neither pos nor out changes; on success pos stands
  // just past the NUL, ready for the next string.
  size_t end = b.find('\0', pos);
  if (end == std::string::npos || end - pos > limit) return false;
  out = b.substr(pos, end - pos);
  pos = end + 1;
  return true;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

std::string extension(const std::string& name) {
  size_t dot = name.rfind('.');
  // Only the part after the last dot counts, in upper case, so callers compare against upper-case
  // names only. A name without a dot gives an empty string.
  return dot == std::string::npos ? "" : upper(name.substr(dot + 1));
}

std::string net_node(unsigned net, unsigned node) {
  return std::to_string(signed16(net)) + "/" + std::to_string(signed16(node));
}

std::string attribute_words(unsigned attr) {
  static const char* const NAMES[16] = {
      "pvt",   "crash", "rcvd",  "sent", "attach", "transit", "orphan", "k/s",
      "local", "hold",  "bit10", "freq", "rrq",    "isrr",    "audit",  "ureq"};
  std::string out;
  // Bit i picks NAMES[i], so 0x0101 gives "pvt local".
  for (int i = 0; i < 16; ++i)
    if (attr & (1u << i)) out += std::string(out.empty() ? "" : " ") + NAMES[i];
  return out.empty() ? "-" : out;
}

void print_entry(const std::string& indent, const std::string& name, size_t size,
                 const std::string& what) {
  char buf[64];
  // The padding lines up the size column. The description is streamed separately, so its length
  // isn't bound by the buffer.
  std::snprintf(buf, sizeof buf, "%-14s %7zu  ", name.c_str(), size);
  std::cout << indent << buf << what << "\n";
}

// A packet: its header and the from, to and subject of each packed message.
void list_packet(const std::string& b, const std::string& indent) {
  if (b.size() < PKT_HEADER_SIZE + 2) {
    std::cout << indent << "  (too short for a packet)\n";
    return;
  }
  std::string password = b.substr(26, 8);
  // A password that fills all eight bytes has no NUL; find then returns npos and substr keeps the
  // whole field.
  password = password.substr(0, password.find('\0'));
  // A type 2+ header (its capability word and the byte-swapped copy) gives zones and
  // points.
  const unsigned cw = get16(b, 44), copy = get16(b, 40);
  // Both words must agree: a capability word of 0x0001 needs 0x0100 in the copy. Otherwise the
  // zone and point fields are not used, and addresses print as net/node only.
  const bool two_plus = (cw & 1) && copy == (((cw & 0xff) << 8) | (cw >> 8));
  // The parameters are byte offsets into the header, not address values.
  auto address = [&](size_t zone, size_t net, size_t node, size_t point) {
    if (!two_plus) return net_node(get16(b, net), get16(b, node));
    return std::to_string(signed16(get16(b, zone))) + ":" +
           net_node(get16(b, net), get16(b, node)) + "." +
           std::to_string(get16(b, point));
  };
  std::cout << indent << "  packet" << (two_plus ? " 2+ " : " ") << address(34, 20, 0, 50)
            << " -> " << address(36, 22, 2, 52)
            << (password.empty() ? "" : ", password " + printable(password)) << "\n";
  size_t pos = PKT_HEADER_SIZE;
  int count = 0;
  // Each round starts on a type word: 0 ends the packet and 2 opens a message. Any other value, or
  // running out of bytes without a 0 word, leads to the "broken or unterminated" line at the end.
  while (pos + 2 <= b.size()) {
    unsigned type = get16(b, pos);
    if (type == 0) {
      std::cout << indent << "  " << count << " message" << (count == 1 ? "" : "s")
                << ", terminator" << (pos + 2 == b.size() ? "" : ", then stray bytes")
                << "\n";
      return;
    }
    std::string date, to, from, subject, text;
    // The fixed part of a message takes 14 bytes, type word included; the strings follow it.
    size_t p = pos + 14;
    // The order of the calls is the order of the strings in the packet, with "to" before "from",
    // since each call starts where the last one left p. The text's limit is the whole buffer, so
    // only a missing NUL can stop it.
    if (type != 2 || pos + 14 > b.size() || !take_string(b, p, 20, date) ||
        !take_string(b, p, 36, to) || !take_string(b, p, 36, from) ||
        !take_string(b, p, 72, subject) || !take_string(b, p, b.size(), text))
      break;
    ++count;
    std::cout << indent << "  - " << net_node(get16(b, pos + 6), get16(b, pos + 2))
              << " -> " << net_node(get16(b, pos + 8), get16(b, pos + 4)) << "  from \""
              << printable(from) << "\" to \"" << printable(to) << "\"  subject \""
              << printable(subject) << "\"  [" << attribute_words(get16(b, pos + 10))
              << "]\n";
    // The position moves on only after a whole message was read, so a damaged one is neither
    // counted nor printed.
    pos = p;
  }
  std::cout << indent << "  " << count
            << " messages, then a broken or unterminated rest\n";
}

void list_text(const std::string& b, const std::string& indent) {
  std::istringstream in(b);
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    // Without this, files with CR LF line ends would show "^M" after each line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::cout << indent << "  | " << printable(line) << "\n";
    any = true;
  }
  if (!any) std::cout << indent << "  (empty)\n";
}

// The name alone doesn't decide: the data must also reach list_packet's minimum size and have 2 in
// the word at offset 18.
bool is_packet_member(const std::string& name, const std::string& data) {
  return extension(name) == "PKT" && data.size() >= PKT_HEADER_SIZE + 2 &&
         get16(data, 18) == 2;
}

// ARC's run-length coding: 0x90 followed by a count repeats the byte before; 0x90 0 is a
// literal 0x90.
class unrle90 {
 public:
  // Output is appended to the caller's string, which must outlive this object. A marker and its
  // count may arrive in separate put calls, so one object has to serve a whole member.
  explicit unrle90(std::string& out) : out_(out) {}
  void put(unsigned char c) {
    if (repeat_) {
      repeat_ = false;
      // The count includes the byte already written, so the loop starts at 1: 'A', 0x90, 4 gives
      // "AAAA", the first from the plain byte and three from here.
      if (c == 0)
        emit(0x90);
      else
        for (int i = 1; i < c; ++i) emit(last_);
    } else if (c == 0x90) {
      repeat_ = true;
    } else {
      emit(c);
    }
  }

 private:
  void emit(unsigned char c) {
    out_.push_back(char(c));
    last_ = c;
  }
  std::string& out_;
  unsigned char last_ = 0;
  bool repeat_ = false;
};

// Method 4, squeezed: a Huffman tree, then the bits of the codes, low bit first.
bool unsqueeze(const std::string& in, std::string& out) {
  unrle90 rle(out);
  unsigned nodes = get16(in, 0);
  // An empty tree stands for an empty member, which is a success.
  if (nodes == 0) return true;
  if (nodes > 256 || 2 + 4 * nodes > in.size()) return false;
  // The codes start right after the table of four bytes a node: with 3 nodes that is byte 14, bit
  // 112.
  size_t bit = (2 + 4 * nodes) * 8;
  while (true) {
    int i = 0;
    // Walk from the root, one bit a step, picking one of the node's two 16-bit children. Zero or
    // more is another node; a negative value is a leaf. Each step uses up a bit, so even a tree
    // that loops back on itself ends when the input does.
    while (i >= 0) {
      if (bit / 8 >= in.size() || unsigned(i) >= nodes) return false;
      int b = (uint8_t(in[bit / 8]) >> (bit % 8)) & 1;
      ++bit;
      i = signed16(get16(in, 2 + 4 * size_t(i) + 2 * size_t(b)));
    }
    // Leaves are stored as -(value + 1): -66 is 65, 'A', and -257 is 256, the end mark. Input that
    // ends before that mark counts as a failure.
    int value = -(i + 1);
    if (value == 256) return true;
    rle.put(static_cast<unsigned char>(value));
  }
}

// Method 8, crunched: LZW of 9 to 12 bit codes read in groups of a code size in bytes
// (as Unix compress does), with code 256 to clear the table, then the run-length coding.
bool uncrunch(const std::string& in, std::string& out) {
  constexpr int BITS = 12, CLEAR = 256, FIRST = 257, MAXCODEMAX = 1 << BITS;
  // The first byte gives the largest code size, and only 12 bits is accepted.
  if (in.empty() || uint8_t(in[0]) != BITS) return false;
  unrle90 rle(out);
  std::vector<int> prefix(MAXCODEMAX, 0);
  std::vector<unsigned char> suffix(MAXCODEMAX, 0);
  for (int c = 0; c < 256; ++c) suffix[c] = static_cast<unsigned char>(c);
  size_t pos = 1;
  int n_bits = 9, maxcode = (1 << 9) - 1, free_ent = FIRST;
  bool clear_flag = false;
  unsigned char buf[BITS];
  int offset = 0, size = 0;
  // Returns the next code, or -1 at the end of the input. It shares free_ent with the main loop,
  // which makes the codes wider as the table fills.
  auto getcode = [&]() -> int {
    // A group is n_bits bytes, room for eight codes. When the width changes or the table is
    // cleared, the unused rest of the group is dropped, because new codes start in a fresh group.
    if (clear_flag || offset >= size || free_ent > maxcode) {
      if (free_ent > maxcode) {
        ++n_bits;
        // At 12 bits the limit is 4096, not 4095. The table stops growing at 4096, so free_ent
        // can't pass the limit and the width stays at 12.
        maxcode = n_bits == BITS ? MAXCODEMAX : (1 << n_bits) - 1;
      }
      if (clear_flag) {
        n_bits = 9;
        maxcode = (1 << 9) - 1;
        clear_flag = false;
      }
      for (size = 0; size < n_bits && pos < in.size(); ++size)
        buf[size] = uint8_t(in[pos++]);
      if (size <= 0) return -1;
      offset = 0;
      // From here size is a bound in bits on where a code may start. Nine bytes of 9-bit codes
      // give 72 - 8 = 64, so the eighth code, at bit 63, is still read.
      size = (size << 3) - (n_bits - 1);
    }
    int code = 0;
    for (int i = 0; i < n_bits; ++i) {
      int at = offset + i;
      if ((buf[at >> 3] >> (at & 7)) & 1) code |= 1 << i;
    }
    offset += n_bits;
    return code;
  };
  // The first code has no predecessor to build on, so it must be a plain byte. No code at all
  // means an empty member.
  int oldcode = getcode();
  if (oldcode < 0) return true;
  if (oldcode > 255) return false;
  int finchar = oldcode;
  rle.put(static_cast<unsigned char>(finchar));
  std::vector<unsigned char> stack;
  for (int code; (code = getcode()) >= 0;) {
    if (code == CLEAR) {
      std::fill(prefix.begin(), prefix.begin() + 256, 0);
      // The flag must be set before the next getcode call, which then returns to 9-bit codes.
      clear_flag = true;
      // One below FIRST, because the code read next still adds an entry at the end of this round.
      // That entry lands in slot 256, which is the clear code, and the first useful one goes to
      // 257.
      free_ent = FIRST - 1;
      if ((code = getcode()) < 0) break;
    }
    int incode = code;
    // A code equal to free_ent names the entry about to be made: the previous string plus its own
    // first byte. For "AAA" the codes are 65 and 257; the second arrives while 257 is still free
    // and expands to "AA". A higher code can't be valid.
    if (code >= free_ent) {
      if (code > free_ent) return false;
      stack.push_back(static_cast<unsigned char>(finchar));
      code = oldcode;
    }
    while (code >= 256) {
      // A chain can't be longer than the table, so a deeper stack means damaged data.
      if (stack.size() > MAXCODEMAX) return false;
      stack.push_back(suffix[code]);
      code = prefix[code];
    }
    // The chain yields bytes from last to first, and the stack turns them round. The byte reached
    // here starts the string, and it also completes the new entry, which is the previous string
    // plus this byte.
    finchar = suffix[code];
    stack.push_back(static_cast<unsigned char>(finchar));
    while (!stack.empty()) {
      rle.put(stack.back());
      stack.pop_back();
    }
    // A full table stays as it is until a clear code comes.
    if (free_ent < MAXCODEMAX) {
      prefix[free_ent] = oldcode;
      suffix[free_ent] = static_cast<unsigned char>(finchar);
      ++free_ent;
    }
    // The code as read is kept, since code itself was walked down to a plain byte.
    oldcode = incode;
  }
  return true;
}

// A member's original bytes, for the methods arc writes; false for others.
bool unpack_member(unsigned method, const std::string& data, std::string& out) {
  out.clear();
  switch (method) {
    case 1:
    case 2:
      out = data;
      return true;
    case 3: {
      unrle90 rle(out);
      for (unsigned char c : data) rle.put(c);
      return true;
    }
    case 4:
      return unsqueeze(data, out);
    case 8:
      return uncrunch(data, out);
    default:
      return false;
  }
}

// An ARC archive (the ARCmail bundles of arc, ARCA, PKARC): its members, and the
// messages of the packets among them.
void list_arc(const std::string& b, const std::string& indent) {
  size_t pos = 0;
  int count = 0;
  while (pos + 2 <= b.size() && uint8_t(b[pos]) == 0x1A) {
    unsigned method = uint8_t(b[pos + 1]);
    if (method == 0) {
      std::cout << indent << "  ARC archive, " << count << " member"
                << (count == 1 ? "" : "s") << "\n";
      return;
    }
    // Method 1 headers lack the four-byte original length at offset 25, so they are shorter and
    // the stored length serves for both.
    size_t header = method == 1 ? 25 : 29;
    if (pos + header > b.size()) break;
    std::string name = b.substr(pos + 2, 13);
    name = name.substr(0, name.find('\0'));
    unsigned long stored = get32(b, pos + 15);
    unsigned long original = method == 1 ? stored : get32(b, pos + 25);
    if (pos + header + stored > b.size()) break;
    ++count;
    static const char* const METHODS[] = {"",         "stored",   "stored",
                                          "packed",   "squeezed", "crunched (old)",
                                          "crunched", "crunched", "crunched"};
    std::string data;
    // The length check is needed because uncrunch takes the end of its input as a normal end, so
    // data cut short can still return true.
    bool unpacked = unpack_member(method, b.substr(pos + header, stored), data) &&
                    data.size() == original;
    print_entry(
        indent + "  ", name, original,
        std::string(method < 9 ? METHODS[method] : "method " + std::to_string(method)) +
            (unpacked ? "" : ", not unpacked here"));
    if (unpacked && is_packet_member(name, data)) list_packet(data, indent + "    ");
    pos += header + stored;
  }
  std::cout << indent << "  not a whole ARC archive (" << count << " members read)\n";
}

// A tar archive (the bundles of the examples' stand-in archiver): its members, with
// the messages of the packets among them.
void list_tar(const std::string& b, const std::string& indent) {
  size_t pos = 0;
  int count = 0;
  while (pos + 512 <= b.size() && b[pos] != '\0') {
    std::string name = b.substr(pos, 100);
    name = name.substr(0, name.find('\0'));
    // The size is octal text: "00000001750" is 1000.
    unsigned long size = std::strtoul(b.substr(pos + 124, 12).c_str(), nullptr, 8);
    // The clamp keeps what there is of a last member that was cut off. The loop condition makes
    // sure the subtraction can't go below zero.
    std::string data = b.substr(pos + 512, std::min<size_t>(size, b.size() - pos - 512));
    ++count;
    print_entry(indent + "  ", name, size, "");
    if (is_packet_member(name, data)) list_packet(data, indent + "    ");
    // Data is padded to whole 512-byte blocks: a 1000-byte member takes 1024 after its header, so
    // the next header is 1536 bytes on.
    pos += 512 + (size + 511) / 512 * 512;
  }
  std::cout << indent << "  tar archive, " << count << " member"
            << (count == 1 ? "" : "s") << "\n";
}

void list_stored_message(const std::string& b, const std::string& indent) {
  // The offsets below are fixed and reach up to byte 187, so this one check covers them all.
  if (b.size() < MSG_HEADER_SIZE) {
    std::cout << indent << "  (shorter than a message header)\n";
    return;
  }
  auto field = [&](size_t at, size_t size) {
    std::string f = b.substr(at, size);
    return printable(f.substr(0, f.find('\0')));
  };
  std::cout << indent << "  " << net_node(get16(b, 172), get16(b, 168)) << " -> "
            << net_node(get16(b, 174), get16(b, 166)) << "  from \"" << field(0, 36)
            << "\" to \"" << field(36, 36) << "\"  subject \"" << field(72, 72) << "\"  ["
            << attribute_words(get16(b, 186)) << "]\n";
}

bool is_bundle_extension(const std::string& ext) {
  static const char* const DAYS[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  // A bundle's extension is a day's two letters and a digit, such as "MO3". The caller passes it
  // in upper case.
  if (ext.size() != 3 || ext[2] < '0' || ext[2] > '9') return false;
  for (const char* d : DAYS)
    if (ext.compare(0, 2, d) == 0) return true;
  return false;
}

void list_file(const fs::path& p, const std::string& indent) {
  const std::string name = p.filename().string();
  const std::string ext = extension(name);
  const std::string b = read_file(p);
  // The length is tested before the letters are indexed. One letter is left open in each pattern,
  // so "OUT" and "CUT" both count as packets.
  const bool packet = (ext.size() == 3 && ext[1] == 'U' && ext[2] == 'T') ||
                      ext == "PKT" || (ext.size() == 3 && ext[0] == 'N' && ext[2] == 'T');
  const bool flow = (ext.size() == 3 && ext[1] == 'L' && ext[2] == 'O') ||
                    (ext.size() == 3 && ext[0] == 'N' && ext[2] == 'O');
  if (packet) {
    print_entry(indent, name, b.size(), ext[0] == 'N' ? "no-send packet" : "packet");
    list_packet(b, indent);
  } else if (flow) {
    print_entry(indent, name, b.size(),
                ext[0] == 'N' ? "no-send flow file" : "flow file");
    list_text(b, indent);
  } else if (ext == "REQ" || ext == "NRQ" || ext == "PMS" ||
             upper(name) == "REQUESTS.UPD") {
    print_entry(indent, name, b.size(),
                ext == "PMS"   ? "packed-message list"
                : ext == "REQ" ? "file request"
                : ext == "NRQ" ? "no-send file request"
                               : "update-request log");
    list_text(b, indent);
  } else if (is_bundle_extension(ext)) {
    // The content decides the format, not the name. The size test in the tar branch comes before
    // compare, which throws when its start lies past the end.
    if (b.empty()) {
      print_entry(indent, name, 0, "ARCmail bundle, sent (truncated by the mailer)");
    } else if (uint8_t(b[0]) == 0x1A) {
      print_entry(indent, name, b.size(), "ARCmail bundle");
      list_arc(b, indent);
    } else if (b.size() >= 512 && b.compare(257, 5, "ustar") == 0) {
      print_entry(indent, name, b.size(), "ARCmail bundle (stand-in)");
      list_tar(b, indent);
    } else {
      print_entry(indent, name, b.size(), "ARCmail bundle of an unknown format");
    }
  } else if (ext == "MSG") {
    print_entry(indent, name, b.size(), "stored message");
    list_stored_message(b, indent);
  } else {
    print_entry(indent, name, b.size(), "");
  }
}

// Stored messages in number order, everything else by name.
bool list_order(const fs::path& a, const fs::path& b) {
  auto number = [](const fs::path& p) {
    const std::string n = p.filename().string();
    // Numbers make 12.msg come before 100.msg, which plain name order would reverse. Other files
    // get -1 and so come before the messages; equal numbers fall back to the name.
    return extension(n) == "MSG" ? std::strtol(n.c_str(), nullptr, 10) : -1L;
  };
  long na = number(a), nb = number(b);
  if (na != nb) return na < nb;
  return a.filename() < b.filename();
}

int list_dir(const std::string& dir) {
  std::error_code ec;
  std::vector<fs::path> files, point_dirs;
  // With an error code given, a directory that can't be opened yields an end iterator, so the loop
  // is skipped and the check after it reports the failure.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    // A node's points have their files in its "nnnnffff.pnt" directory.
    if (e.is_directory(ec) && extension(e.path().filename().string()) == "PNT")
      point_dirs.push_back(e.path());
    if (!e.is_regular_file(ec)) continue;
    if (e.path().filename().string().starts_with(".")) continue;
    files.push_back(e.path());
  }
  if (ec) {
    std::cout << dir << ": can't be read (" << ec.message() << ")\n";
    return 1;
  }
  // Directory iteration has no set order, so sorting keeps the listing the same from run to run.
  std::sort(files.begin(), files.end(), list_order);
  std::cout << dir << "/  (" << files.size() << " file" << (files.size() == 1 ? "" : "s")
            << ")\n";
  for (const auto& f : files) list_file(f, "  ");
  std::sort(point_dirs.begin(), point_dirs.end());
  int status = 0;
  // A failure in one point directory is kept in the status, but the others are still listed.
  for (const auto& d : point_dirs) status |= list_dir(d.string());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: outbound_list DIR...\n";
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) std::cout << "\n";
    // The exit status is 1 if any directory couldn't be read, while the remaining arguments are
    // still handled; 2 is kept for wrong usage.
    status |= list_dir(argv[i]);
  }
  return status;
}
