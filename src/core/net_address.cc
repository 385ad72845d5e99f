// Addresses as the console and the journals write them.
#include "core/net_address.h"

#include <cstdio>

namespace zarn {

std::string address_text(const net_address& a) {
  char text[40];
  if (a.point != 0)
    std::snprintf(text, sizeof text, "%d:%d/%d.%u", a.zone, a.net, a.node,
                  unsigned(a.point));
  else
    std::snprintf(text, sizeof text, "%d:%d/%d", a.zone, a.net, a.node);
  return text;
}

}  // namespace zarn
