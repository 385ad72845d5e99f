// Addresses as the console and the journals write them.
#include "core/net_address.h"

#include "core/text.h"

namespace zarn {

void append_address(std::string& out, const net_address& a) {
  append_decimal(out, a.zone);
  out += ':';
  append_decimal(out, a.net);
  out += '/';
  append_decimal(out, a.node);
  if (a.point != 0) {
    out += '.';
    append_decimal(out, a.point);
  }
}

std::string address_text(const net_address& a) {
  std::string text;
  append_address(text, a);
  return text;
}

}  // namespace zarn
