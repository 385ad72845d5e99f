// DOS 8.3 wildcard matching.
#include <string_view>

#include "platform/ascii.h"
#include "platform/dir_search.h"
#include "platform/path.h"

namespace zarn::platform {
namespace {

bool match_part(std::string_view name, std::string_view pattern) {
  size_t i = 0;
  for (char p : pattern) {
    if (p == '*') return true;
    if (p == '?') {
      if (i < name.size()) ++i;  // at the end of the part "?" matches nothing
      continue;
    }
    if (i >= name.size() || ascii_upper(name[i]) != ascii_upper(p)) return false;
    ++i;
  }
  return i == name.size();
}

void split(std::string_view s, std::string_view& base, std::string_view& ext) {
  size_t dot = s.find('.');
  base = s.substr(0, dot);
  ext = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
}

}  // namespace

bool detail::fits_8_3(std::string_view name) {
  std::string_view base, ext;
  split(name, base, ext);
  bool dot = base.size() < name.size();
  // A DOS name has no trailing dot: "A." would be "A".
  return !base.empty() && base.size() <= 8 && ext.size() <= 3 && (!dot || !ext.empty()) &&
         ext.find('.') == std::string_view::npos;
}

bool dos_match(std::string_view name, std::string_view pattern) {
  if (!detail::fits_8_3(name)) return false;
  std::string_view name_base, name_ext, pat_base, pat_ext;
  split(name, name_base, name_ext);
  split(pattern, pat_base, pat_ext);
  // DOS keeps only the first eight and three characters of a pattern's parts.
  pat_base = pat_base.substr(0, 8);
  pat_ext = pat_ext.substr(0, 3);
  return match_part(name_base, pat_base) && match_part(name_ext, pat_ext);
}

}  // namespace zarn::platform
