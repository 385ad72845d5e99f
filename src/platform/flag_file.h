// Flag files shared with other programs on the same outbound (the mailer's busy flags):
// created exclusively, read back by whoever finds them, removed by their owner.
//
// These operations stand outside the fault seam, so that taking and dropping a flag
// never shifts the call counts a test plans its faults with.
//
// The flags this process made and has not removed are also removed when SIGINT, SIGTERM
// or SIGHUP ends it (unless the signal was ignored when the first flag was made); the
// process then dies of that signal as it would have.
#pragma once

#include <string>
#include <string_view>

namespace zarn::platform {

// Creates the file `path` holding `content`, only when neither that name nor any case
// variant of it exists. 0; -1 with last_error (EEXIST when it exists). The flag appears
// with all its content at once (written to a hidden file of this process, then linked
// under its name), so a process killed while making it leaves no empty flag; where the
// file system has no links it is created and then written, and removed again when it
// cannot be written whole.
int create_flag(std::string_view path, std::string_view content);

// The first `max` bytes of the flag, and its last-write time (seconds since 1970).
// 0; -1 with last_error (ENOENT when it is gone; ELOOP or EINVAL when a symbolic link
// or a special file stands under the name, which is neither followed nor read).
int read_flag(std::string_view path, std::string& content, size_t max,
              int64_t& write_time);

// Removes the flag; 0 or -1 with last_error.
int remove_flag(std::string_view path);

// This process's id, as the flags it writes name it.
long process_id();
// False only when no process of that id exists (a process of another user counts).
bool process_exists(long pid);

}  // namespace zarn::platform
