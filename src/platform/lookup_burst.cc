// A burst of lookups, kept by the directory index.
#include "platform/lookup_burst.h"

#include "platform/dir_index.h"

namespace zarn::platform {

lookup_burst::lookup_burst() { detail::begin_lookup_burst(); }

lookup_burst::~lookup_burst() { detail::end_lookup_burst(); }

}  // namespace zarn::platform
