// What the fuzz targets share: a scratch working directory, files made behind the
// platform layer's back, a packet reader, and a check that aborts (a finding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarn::fuzz {

// Makes (once per process) a fresh directory under TMPDIR (platform/scratch_dir.h),
// enters it and empties it; every target calls it at the start of each input so that
// inputs do not meet.
void enter_scratch();

// Files in that directory, `rel` to it.
void write_file(const std::string& rel, const uint8_t* data, size_t size);
void write_file(const std::string& rel, const std::string& bytes);
std::string read_file(const std::string& rel);  // "" when missing
bool file_exists(const std::string& rel);
void make_dir(const std::string& rel);

// A packet taken apart as a tosser reads it: the 58-byte header, packed messages of
// type 2 each with its 14-byte header and five NUL-ended strings, then the two-byte
// terminator as the file's last bytes.
struct packet_view {
  bool whole = false;  // read through to a terminator that ends the file
  size_t messages = 0;
  std::string last_subject;
};
packet_view read_packet(const std::string& bytes);

// Aborts with the text when `ok` is false, so that libFuzzer keeps the input.
void check(bool ok, const char* what);

}  // namespace zarn::fuzz
