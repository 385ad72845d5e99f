// Network addresses and the wildcards an address specifier can give.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

// Wildcard values in the net or node field of a net_address.
constexpr int16_t ADDR_OTHERS = -1;  // every net but our primary net
constexpr int16_t ADDR_ALL = -2;     // all nets, or all nodes of a net
constexpr int16_t ADDR_NONE = -3;    // the specifier gave no address
constexpr int16_t ADDR_OURNET = -4;  // our own primary net

// A point is a system that is reached through its boss node: 1:100/1.7 is point 7 of
// 1:100/1. Point 0 is the node itself.
struct net_address {
  int16_t zone = 0;
  int16_t net = 0;
  int16_t node = 0;
  uint16_t point = 0;
  bool operator==(const net_address&) const = default;
  bool is_point() const { return point != 0; }
  // The node a point is reached through (the address itself for a node).
  net_address boss() const { return {zone, net, node, 0}; }
};

// One number for zone, net, node and point, for sets and maps of addresses.
inline uint64_t address_key(const net_address& a) {
  return (uint64_t(uint16_t(a.zone)) << 48) | (uint64_t(uint16_t(a.net)) << 32) |
         (uint64_t(uint16_t(a.node)) << 16) | a.point;
}

// "zone:net/node", with ".point" only for a point; or that appended to `out`.
std::string address_text(const net_address& a);
void append_address(std::string& out, const net_address& a);

// True for a field that names a group of nets or nodes ("all", "others").
inline bool is_group(int16_t field) { return field == ADDR_ALL || field == ADDR_OTHERS; }

}  // namespace zarn
