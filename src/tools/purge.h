// zarn-purge: messages marked sent removed from the message directory once old.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

struct purge_result {
  std::vector<std::string> removed;  // the paths removed (or that would be)
  int kept_unsent = 0;               // messages without the Sent bit, never removed
  int kept_young = 0;                // sent, but not old enough
  int failed = 0;                    // could not be read or removed (reported)
  int temp_removed = 0;              // zarn-post's temporary files a killed post left
};

// Removes each *.MSG of `message_dir` that has the Sent bit and was last written more
// than `days` days before `now`; with `dry_run` only lists them. The directory is
// synced after the last removal. Failures are reported on standard error. zarn-post's
// temporary files older than a day (a post killed before it renamed its message) go
// too.
purge_result purge_sent(const std::string& message_dir, int days, int64_t now,
                        bool dry_run);

}  // namespace zarn
