// The files the packer keeps open for one destination.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "outbound/naming.h"
#include "platform/file.h"

namespace zarn {

struct pack_destination {
  net_address address;
  flavour base_flavour = flavour::normal;
  platform::file flow_file;
  platform::file request_file;
  platform::file pms_file;  // the packed-message list, with keep_messages
  // With keep_messages: the message numbers its packed-message list held when packing
  // began (ascending), and whether it could not be read.
  std::vector<int> listed;
  bool listed_unknown = false;
};

// The packer's failure report: `what` ("\nCan't open ", say) straight to the console,
// then the file's name and the system's text; counted as a failure. Returns -1.
int report_failure(run_context& ctx, const char* what, const std::string& name);

// Appends "%d.MSG\n" for `number` to the destination's packed-message list (opened on
// first use) and hands it to the operating system. 0, or -1 after reporting the failure.
int list_packed_message(run_context& ctx, pack_destination& dest, int number);

// Reads the numbers the destination's packed-message list holds into dest.listed. A
// list that is there but cannot be read is reported, and sets dest.listed_unknown.
void read_packed_list(run_context& ctx, pack_destination& dest);

// True when the message `number`, which its disposal would list with keep_messages
// (`listed_kind`), is listed already, or may be: packed once, it waits there for the
// sysop, and is not packed again while listed.
bool packed_and_listed(const pack_destination& dest, int number, bool listed_kind);

}  // namespace zarn
