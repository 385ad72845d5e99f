// Fuzz target: a stored message as the scan and the packer read it: the header, the
// INTL search and the destination choice, the date conversion, the request subject.
// The first byte picks the settings; the rest is the message file.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/context.h"
#include "fuzz_support.h"
#include "netmail/message.h"
#include "netmail/requests.h"
#include "netmail/scan.h"

using namespace zarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  run_settings s;
  const uint8_t pick = data[0];
  static constexpr int16_t ZONES[] = {0, 1, 2, -1};
  s.zone = ZONES[pick & 3];
  s.gate_route = pick & 4;
  ++data;
  --size;

  // The scan's buffer: the file's first 16000 bytes, zero-filled beyond its end.
  std::array<uint8_t, MESSAGE_BUFFER_SIZE> buffer{};
  std::memcpy(buffer.data(), data, std::min(size, buffer.size()));
  msg_header h = msg_header::decode(buffer.data());
  auto again = msg_header::decode(h.encode().data());
  fuzz::check(again.encode() == h.encode(), "the header does not survive a round trip");

  net_address dest = resolve_destination(s, buffer.data(), buffer.size());
  if (s.zone == 0) fuzz::check(dest.zone == 0, "an INTL line read with zone 0");

  // Also with the buffer cut short, as a caller with a smaller buffer would pass it.
  size_t cut = std::min(size, buffer.size());
  if (cut >= MSG_HEADER_SIZE) resolve_destination(s, buffer.data(), cut);

  dest_queue q;
  fuzz::check(queue_message(q, dest, 1) == 0, "queueing failed");

  for (const request_name& n : split_request_subject(field_text(h.subject))) {
    fuzz::check(n.file_name.size() <= h.subject.size(), "a name longer than the subject");
    fuzz::check(n.file_name.find('!') == std::string::npos, "a password left in a name");
  }
  fuzz::check(field_text(h.from_user).size() <= 36, "a name beyond its field");
  return 0;
}
