// example_writer: writes the binary files of a Zarn system (the Velmo parameter file and
// stored *.MSG messages) from a readable description, so that examples and demos can
// keep their netmail as text.
//
//   example_writer DESCRIPTION DIR
//
// The description is read line by line; ";" starts a comment line. Each line is a
// keyword and its value:
//
//   param FILE              starts a parameter file (version 16) at DIR/FILE
//   address Z:N/F           one own address of it; the first is the primary address
//   message FILE            starts a stored message at DIR/FILE
//   from NAME / to NAME / subject TEXT / date TEXT     header texts
//   orig N/F / dest N/F     origin and destination net and node of the header
//   attr WORD...            attribute bits by name (see ATTRIBUTES below)
//   kludge TEXT             a control line: the byte 01, TEXT and a CR
//   text TEXT               one line of the message text, ended by a CR
//
// A file is written when the next "param" or "message" line, or the end of the
// description, is reached. Standard library only: this is no part of zarn.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct attribute_name {
  const char* name;
  uint16_t bit;
};

// The FTS-0001 attribute bits of a stored message.
constexpr attribute_name ATTRIBUTES[] = {
    {"private", 0x0001}, {"crash", 0x0002},   {"received", 0x0004}, {"sent", 0x0008},
    {"attach", 0x0010},  {"transit", 0x0020}, {"orphan", 0x0040},   {"killsent", 0x0080},
    {"local", 0x0100},   {"hold", 0x0200},    {"freq", 0x0800},     {"rrq", 0x1000},
    {"isrr", 0x2000},    {"audit", 0x4000},   {"ureq", 0x8000},
};

struct message {
  std::string path, from, to, subject, date, text;
  int orig_net = 0, orig_node = 0, dest_net = 0, dest_node = 0;
  uint16_t attribute = 0;
};

struct param_file {
  std::string path;
  std::vector<std::vector<int>> addresses;  // zone, net, node
};

void put16(std::string& out, int value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
}

void put_field(std::string& out, const std::string& text, size_t size) {
  std::string field = text.substr(0, size - 1);  // keeps room for the NUL
  field.resize(size, '\0');
  out += field;
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  f.close();
  if (!f) {
    std::cerr << "example_writer: can't write " << path << "\n";
    return false;
  }
  return true;
}

bool write_message(const std::string& dir, const message& m) {
  std::string b;
  put_field(b, m.from, 36);
  put_field(b, m.to, 36);
  put_field(b, m.subject, 72);
  put_field(b, m.date, 20);
  put16(b, 0);  // times read
  put16(b, m.dest_node);
  put16(b, m.orig_node);
  put16(b, 0);  // cost
  put16(b, m.orig_net);
  put16(b, m.dest_net);
  b.append(8, '\0');  // fill
  put16(b, 0);        // reply to
  put16(b, m.attribute);
  put16(b, 0);  // next reply
  b += m.text;
  b.push_back('\0');
  return write_file(dir + "/" + m.path, b);
}

bool write_params(const std::string& dir, const param_file& p) {
  std::string b;
  b.push_back(16);  // version
  b.push_back(0);
  for (const auto& a : p.addresses) {
    put16(b, a[0]);
    put16(b, a[1]);
    put16(b, a[2]);
    put16(b, 0);  // point
  }
  b.append(8, '\0');  // the net-0 record that ends the list
  b.resize(256, '\0');
  return write_file(dir + "/" + p.path, b);
}

bool parse_net_node(const std::string& v, int& net, int& node) {
  return std::sscanf(v.c_str(), "%d/%d", &net, &node) == 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: example_writer DESCRIPTION DIR\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "example_writer: can't read " << argv[1] << "\n";
    return 1;
  }
  const std::string dir = argv[2];
  enum { none, in_param, in_message } state = none;
  param_file param;
  message msg;
  int written = 0;
  bool ok = true;

  auto flush = [&] {
    if (state == in_param) ok = write_params(dir, param) && ok;
    if (state == in_message) ok = write_message(dir, msg) && ok;
    if (state != none) ++written;
    state = none;
  };

  std::string line;
  int line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == ';') continue;
    size_t end = line.find_first_of(" \t", start);
    std::string key = line.substr(start, end - start);
    std::string value;
    if (end != std::string::npos) {
      size_t v = line.find_first_not_of(" \t", end);
      if (v != std::string::npos) value = line.substr(v);
    }
    auto fail = [&](const char* what) {
      std::cerr << argv[1] << ":" << line_number << ": " << what << "\n";
      ok = false;
    };

    if (key == "param") {
      flush();
      state = in_param;
      param = param_file{value, {}};
    } else if (key == "message") {
      flush();
      state = in_message;
      msg = message{};
      msg.path = value;
    } else if (state == in_param && key == "address") {
      int zone, net, node;
      if (std::sscanf(value.c_str(), "%d:%d/%d", &zone, &net, &node) == 3)
        param.addresses.push_back({zone, net, node});
      else
        fail("address wants Z:N/F");
    } else if (state != in_message) {
      fail("keyword outside a message");
    } else if (key == "from") {
      msg.from = value;
    } else if (key == "to") {
      msg.to = value;
    } else if (key == "subject") {
      msg.subject = value;
    } else if (key == "date") {
      msg.date = value;
    } else if (key == "orig") {
      if (!parse_net_node(value, msg.orig_net, msg.orig_node)) fail("orig wants N/F");
    } else if (key == "dest") {
      if (!parse_net_node(value, msg.dest_net, msg.dest_node)) fail("dest wants N/F");
    } else if (key == "attr") {
      std::istringstream words(value);
      std::string w;
      while (words >> w) {
        bool known = false;
        for (const auto& a : ATTRIBUTES)
          if (w == a.name) {
            msg.attribute |= a.bit;
            known = true;
          }
        if (!known) fail("unknown attribute");
      }
    } else if (key == "kludge") {
      msg.text += '\x01' + value + '\r';
    } else if (key == "text") {
      msg.text += value + '\r';
    } else {
      fail("unknown keyword");
    }
  }
  flush();
  if (!ok) return 1;
  std::cout << "example_writer: " << written << " files written in " << dir << "\n";
  return 0;
}
