// Where every message went: a survey of the message directory and the outbound after a
// run, for the tests that fail, kill and rerun Zarn and must find nothing lost.
//
// Messages are told apart by a token in their text ("<<M17>>"); request messages by the
// names they request. A packet is any file whose extension is ?UT, N?T or PKT; a bundle
// is a file named as ARCmail bundles are (8 hex digits, a day and a digit), read back
// with Debian's nomarch.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "netmail/message.h"
#include "support/e2e.h"

namespace zarn::test {

// "<<M%d>>"
std::string message_token(int number);

// One packed message carrying a token, and where it lies.
struct packed_copy {
  std::string file;    // the packet's relative path, or bundle ":" member
  std::string bundle;  // the bundle's relative path, or "" for a packet in the outbound
  size_t text_size = 0, text_hash = 0;  // of its text (std::hash)
};

struct survey {
  std::map<std::string, int> packed;  // token -> packed messages carrying it
  std::map<std::string, std::vector<packed_copy>> copies;  // token -> each of them
  std::set<std::string> requested;           // names in request files (.REQ, .NRQ)
  std::map<std::string, int> request_lines;  // name -> request-file lines naming it
  std::set<std::string> flow_lines;          // lines of every flow file, as written
  std::vector<std::string> packets;          // relative paths of every packet found
  std::vector<std::string> broken;      // packets (also inside bundles) that do not parse
  std::vector<std::string> temporary;   // *.pkt left in an outbound directory
  std::vector<std::string> bundles;     // bundles that are not empty
  std::vector<std::string> unlisted;    // bundles no flow-file line names
  std::map<int, int> stored_attribute;  // message number -> attribute, for Msg/ files
  std::map<int, std::string> stored_token;  // message number -> token in its text
};

// True when the copy's text is `text`, byte for byte (as far as a hash tells).
bool same_text(const packed_copy& c, const std::string& text);

// Looks at `outbound_dirs` (relative to the scratch directory) and `message_dir`.
survey take_survey(const scratch_dir& dir, const std::vector<std::string>& outbound_dirs,
                   const std::string& message_dir);

// The schedules bundle ARCmail through the adapters in contrib/archivers, which run
// Debian's arc from /usr/bin or /bin, and the survey reads bundles with nomarch: the
// Debian packages of those that are missing ("arc nomarch"), or "" with both there.
std::string missing_arcmail_peers();

// Ends a test whose schedule makes ARCmail when arc or nomarch is missing: skipped with
// the packages to install, or failed under ZARN_REQUIRE_PEERS. Without them the
// schedule would take other paths than the test means.
#define REQUIRE_ARCMAIL_PEERS()                                                     \
  if (const std::string missing = ::zarn::test::missing_arcmail_peers();            \
      !missing.empty()) {                                                           \
    if (std::getenv("ZARN_REQUIRE_PEERS"))                                          \
      FAIL() << "not installed: " << missing << " (apt-get install " << missing     \
             << "), and ZARN_REQUIRE_PEERS asks for every peer";                    \
    GTEST_SKIP() << "not installed: " << missing << ": apt-get install " << missing \
                 << " to run this schedule with real ARCmail bundles";              \
  }

}  // namespace zarn::test
