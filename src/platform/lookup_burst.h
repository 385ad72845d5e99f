// A burst of lookups: many paths resolved one after another, read against the directory
// watches' news once.
#pragma once

namespace zarn::platform {

// While one lives (nothing of ours changed in between that this layer does not know
// of), the directory watches' news are read once, at its first lookup, instead of
// before every lookup. A change another program makes during the burst counts as made
// after it.
class lookup_burst {
 public:
  lookup_burst();
  ~lookup_burst();
  lookup_burst(const lookup_burst&) = delete;
  lookup_burst& operator=(const lookup_burst&) = delete;
};

}  // namespace zarn::platform
