// Text lists in the outbound: flow files and request files, one name a line.
//
// Other programs write these files too, and a DOS tool may end one in a Ctrl-Z, which
// ends the text for every reader. Lines are therefore always added in place of a
// trailing Ctrl-Z, and on a line of their own even when the last line has no line end,
// so that what is added can never run into what was there or be hidden behind it.
#pragma once

#include <string>

#include "platform/file.h"

namespace zarn {

// Opens the list `path` in text mode for adding lines at its end, creating it when it
// is missing; a trailing Ctrl-Z is cut off and a last line without its line end is
// ended first. 0, or -1 (last_error set) with nothing added; a symbolic link or a special
// file under the name is refused (file_check::regular_only) and left as it is.
int open_list_end(const std::string& path, platform::file& out);

// Takes back what was added to the list `list` (open for adding, `size` bytes long
// before): closes it and cuts it back to `size`, so that no line of a message that
// waits for a later run stays to be written a second time then. 0, or -1 (last_error
// set) when it could not be cut; the list is closed either way, and opened again with
// open_list_end() for the next lines.
int take_back_lines(platform::file& list, long size);
// The same for a list closed already, by its host path.
int take_back_lines(const std::string& host_path, long size);

// Copies the lines of `in`, read in text mode, to `out`, ending the last one when it
// has no line end. 0, or -1 when a write failed; a read error shows in in.error().
int copy_list_lines(platform::file& in, platform::file& out);

}  // namespace zarn
