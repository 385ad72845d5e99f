// ASCII case, as DOS names and Zarn's keywords take it: only A-Z and a-z change, whatever
// the locale, and every other byte stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace zarn::platform {

inline char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

inline void upper_case(std::string& text) {
  for (char& c : text) c = ascii_upper(c);
}
inline void lower_case(std::string& text) {
  for (char& c : text) c = ascii_lower(c);
}

inline std::string upper_cased(std::string_view text) {
  std::string out(text);
  upper_case(out);
  return out;
}
inline std::string lower_cased(std::string_view text) {
  std::string out(text);
  lower_case(out);
  return out;
}

inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

}  // namespace zarn::platform
