// The Velmo parameter file: the address list, the only part of it this system reads.
#include "run/node_params.h"

#include "platform/console.h"
#include "platform/file.h"

namespace zarn {

namespace {

constexpr int FIRST_VERSION = 14;
constexpr int ZONED_VERSION = 16;  // this version and later hold 8-byte zoned records

int16_t get16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

}  // namespace

int parse_node_params(const uint8_t* data, size_t size, int16_t zone,
                      own_addresses& own) {
  if (size == 0) return NODE_PARAMS_EMPTY;
  int version = data[0];
  if (version < FIRST_VERSION) return NODE_PARAMS_OLD_VERSION;

  const bool zoned = version >= ZONED_VERSION;
  const size_t first = zoned ? 2 : 301;
  const size_t record_size = zoned ? 8 : 4;
  own = own_addresses{};
  int i = 0;
  for (; i < OWN_ADDRESS_MAX; ++i) {
    size_t at = first + record_size * static_cast<size_t>(i);
    // A record cut short by the end of the file is no address: the list ends before it.
    if (at + record_size > size) break;
    const uint8_t* r = data + at;
    net_address& a = own.entries[static_cast<size_t>(i)];
    if (zoned) {
      a = {get16(r), get16(r + 2), get16(r + 4), uint16_t(get16(r + 6))};
    } else {
      a = {zone, get16(r + 2), get16(r)};
    }
    if (a.net == 0) break;
  }
  own.count = static_cast<int16_t>(i);
  return 0;
}

void use_config_addresses(run_context& ctx) {
  run_settings& s = ctx.settings;
  ctx.own = own_addresses{};
  size_t n = 0;
  // Zarn.CFG refuses a 16th address; the table takes no more in any case.
  for (; n < s.addresses.size() && n < ctx.own.entries.size(); ++n)
    ctx.own.entries[n] = s.addresses[n];
  ctx.own.count = static_cast<int16_t>(n);
  if (s.zone == 0 && n > 0) s.zone = s.addresses[0].zone;
}

void read_node_params(run_context& ctx, const std::string& path) {
  platform::file prm;
  if (prm.open(path, platform::open_mode::read, platform::file_type::binary) != 0) {
    platform::print_failure("Could not open '%s' - exiting\n", path.c_str());
    ctx.stop(1);
    return;
  }
  uint8_t data[NODE_PARAMS_READ_MAX];
  size_t size = 0;
  // A read that fails part way ends the list where the bytes end, as a short file does.
  while (size < sizeof data) {
    long n = prm.read(data + size, sizeof data - size);
    if (n <= 0) break;
    size += static_cast<size_t>(n);
  }
  prm.close();
  int result = parse_node_params(data, size, ctx.settings.zone, ctx.own);
  if (result == NODE_PARAMS_EMPTY) {
    platform::print_failure("Could not read from '%s' - exiting\n", path.c_str());
    ctx.stop(1);
  } else if (result == NODE_PARAMS_OLD_VERSION) {
    platform::print_failure("Wrong control file version found in '%s' - exiting\n",
                            path.c_str());
    ctx.stop(1);
  }
}

}  // namespace zarn
