// STUB
#include "outbound/normalizer.h"
namespace zarn {
void normalize_flavour(run_context&, int16_t, const std::string&, char, bool) {}
void append_flo(run_context&, const std::string&, const std::string&) {}
}  // namespace zarn
