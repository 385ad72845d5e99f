// zarn-purge: which messages may go, and their removal.
#include "tools/purge.h"

#include "netmail/message.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/file.h"
#include "tools/post.h"

namespace zarn {

// `message_dir` must end in its separator, since the pattern and the names are put straight behind
// it. Nothing here takes the run lock: that is the caller's part.
purge_result purge_sent(const std::string& message_dir, int days, int64_t now,
                        bool dry_run) {
  purge_result result;
  platform::dir_search search;
  platform::find_entry e;
  std::vector<std::string> names;
  // All names are gathered before the first removal, so that the search does not walk a directory
  // this function is changing.
  for (int got = platform::find_first(search, message_dir + "*.MSG", e,
                                      platform::find_detail::names);
       got == 0; got = platform::find_next(search, e))
    names.push_back(e.name);
  // Widened before multiplying: 100000 days are 8,640,000,000 seconds, too many for 32 bits. With
  // 30 days and `now` at 10,000,000 the limit is 7,408,000.
  const int64_t limit = now - int64_t(days) * 24 * 60 * 60;
  std::string last_removed;  // the directory is synced once, after the last removal
  for (const std::string& name : names) {
    const std::string path = message_dir + name;
    uint8_t bytes[MSG_HEADER_SIZE];
    platform::file_status st;
    // The buffer has room for the header alone, which is where the Sent bit is.
    long got = platform::read_whole(path, bytes, sizeof bytes);
    if (got < 0 || platform::stat(path, st, platform::file_check::regular_only) != 0) {
      platform::err("zarn-purge: %s: %s\n", path.c_str(), platform::error_text());
      ++result.failed;
      continue;
    }
    // Too short to be a message: no Sent bit to go by.
    if (got < long(MSG_HEADER_SIZE) ||
        (msg_header::decode(bytes).attribute & ATTR_SENT) == 0) {
      ++result.kept_unsent;
      continue;
    }
    // A message written exactly at the limit still counts as young.
    if (st.write_time >= limit) {
      ++result.kept_young;
      continue;
    }
    if (!dry_run && platform::remove(path, platform::file_check::regular_only) != 0) {
      platform::err("zarn-purge: %s: %s\n", path.c_str(), platform::error_text());
      ++result.failed;
      continue;
    }
    result.removed.push_back(path);
    if (!dry_run) last_removed = path;
  }
  // A post takes a moment between its temporary file and its number: a day old is left.
  std::vector<std::string> temps;
  for (int got = platform::find_first(search, message_dir + POST_TEMP_PATTERN, e,
                                      platform::find_detail::names);
       got == 0; got = platform::find_next(search, e))
    temps.push_back(message_dir + e.name);
  for (const std::string& path : temps) {
    platform::file_status st;
    // A temporary file that cannot be examined is passed over without counting as failed, as a
    // post may have renamed it since the search.
    if (platform::stat(path, st, platform::file_check::regular_only) != 0 ||
        st.write_time >= now - 24 * 60 * 60)
      continue;
    if (!dry_run && platform::remove(path, platform::file_check::regular_only) != 0) {
      platform::err("zarn-purge: %s: %s\n", path.c_str(), platform::error_text());
      ++result.failed;
      continue;
    }
    ++result.temp_removed;
    if (!dry_run) last_removed = path;
  }
  // Any one removed path will do to name the directory. It stays empty when nothing was removed,
  // and then nothing is synced.
  if (!dry_run && !last_removed.empty() && platform::sync_directory(last_removed) != 0) {
    platform::err("zarn-purge: %s: %s\n", message_dir.c_str(), platform::error_text());
    ++result.failed;
  }
  return result;
}

}  // namespace zarn
