// Bundle naming helpers, the archiver's words and the flow-file entry, on a scratch
// outbound directory.
#include "arcmail/bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "outbound/test_context.h"
#include "platform/fault.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

class Bundle : public context_test {
 protected:
  void SetUp() override {
    context_test::SetUp();
    ctx_.settings.hold_path = dir_ + "/";
    job_.target = {1, 2, 3};
    job_.flow_letter = flow_letter_of('C', 0);
  }

  // Lists the bundle and returns what was printed on standard output.
  std::string list(const std::string& bundle, int* result = nullptr) {
    return stdout_of([&] {
      int rc = list_bundle(ctx_, job_, bundle);
      if (result) *result = rc;
    });
  }

  archive_job job_;
};

TEST_F(Bundle, ArchiverWords) {
  struct row {
    archiver_kind archiver;
    std::vector<std::string> words;
  };
  const row rows[] = {
      {archiver_kind::arca, {"ARCA", "B", "P1", "P2", "/D"}},
      {archiver_kind::pkarc, {"PKARC", "-OCT", "M", "B", "P1", "P2"}},
      {archiver_kind::zoo, {"zoo", "-move", "B", "P1", "P2"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.words[0]);
    EXPECT_EQ(archiver_words(r.archiver, "B", {"P1", "P2"}), r.words);
  }
}

TEST_F(Bundle, ArcListPaths) {
  EXPECT_EQ(arc_list_paths("A\\1.pkt B\\2.pkt "),
            (std::vector<std::string>{"A\\1.pkt", "B\\2.pkt"}));
  EXPECT_EQ(arc_list_paths(""), std::vector<std::string>{});
  // Temporary packets of a directory whose name has blanks stay whole.
  EXPECT_EQ(
      arc_list_paths("C:\\My Out\\6553d020.pkt C:\\My Out\\6553d021.pkt "),
      (std::vector<std::string>{"C:\\My Out\\6553d020.pkt", "C:\\My Out\\6553d021.pkt"}));
}

TEST_F(Bundle, FlavouredFlowFile) {
  struct row {
    int command;
    char flavour;
    int16_t zone;
    const char* name;
  };
  const row rows[] = {
      {'C', 'C', 1, "00020003.CLO"},
      {'D', 'D', 1, "00020003.DLO"},
      {'H', 'H', 1, "00020003.HLO"},
      {'c', 'C', 1, "00020003.cLO"},
      {'h', 'H', 1, "00020003.hLO"},
      {'d', 'D', 2, "00020003.dLO"},
      // route-to lists its bundle by the flavour a row left, normal when none did.
      {'r', 0, 1, "00020003.FLO"},
      {'r', 'o', 1, "00020003.FLO"},
      {'r', 'C', 1, "00020003.CLO"},
      {'r', 'H', 1, "00020003.HLO"},
      {'r', 'D', 1, "00020003.DLO"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    job_.flow_letter = flow_letter_of(r.command, r.flavour);
    job_.target = {r.zone, 2, 3};
    std::string dir = r.zone == 1 ? ctx_.settings.hold_path : dir_ + ".002\\";
    EXPECT_EQ(flavoured_flow_path(ctx_, job_), dir + r.name);
  }
}

// A host path longer than a DOS path field is still recognised as listed.
TEST_F(Bundle, ALongBundlePathIsListedOnce) {
  const std::string hold = std::string(60, 'd') + "/";
  make_dir(hold);
  ctx_.settings.hold_path = path(hold);
  const std::string bundle = path(hold + "0062fffe.MO1");
  ASSERT_GT(bundle.size(), 80u);
  int rc = -1;
  EXPECT_EQ(list(bundle, &rc),
            "New FLO file `" + path(hold + "00020003.CLO") + "' for 1:2/3\n");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(list(bundle, &rc), "File already listed for transmission.  \n");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(get(hold + "00020003.CLO"), "#" + bundle + "\r\n");
}

TEST_F(Bundle, AFlowFileThatCannotBeCreatedLeavesTheBundleUnlisted) {
  // The first open finds no flow file; the second would create it.
  platform::set_fault_plan({platform::fault_op::open, 2, EACCES});
  ::testing::internal::CaptureStderr();
  int rc = 0;
  std::string out = list(path("0062fffe.MO1"), &rc);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, "Can't create FLO file: Permission denied\n");
  EXPECT_FALSE(fs::exists(path("00020003.CLO")));
  EXPECT_FALSE(fs::exists(path("00020003.cLO")));
}

// The one-node commands' lower-case code letter names the same file as the upper-case
// one; a new one is made under the upper-case name.
TEST_F(Bundle, ALowerCaseCodeLetterFindsAndMakesTheUpperCaseFlowFile) {
  job_.flow_letter = flow_letter_of('c', 0);
  list(path("0062fffe.MO1"));
  EXPECT_EQ(get("00020003.CLO"), "#" + path("0062fffe.MO1") + "\r\n");
  job_.target = {1, 2, 4};
  put("00020004.CLO", "C:\\A.TXT\r\n");
  list(path("0062fffd.MO1"));
  EXPECT_EQ(get("00020004.CLO"), "C:\\A.TXT\r\n#" + path("0062fffd.MO1") + "\r\n");
  EXPECT_FALSE(fs::exists(path("00020004.cLO")));
}

TEST_F(Bundle, PlainFlowFileStaysWhenItsLinesCannotBeWritten) {
  put("00020003.CLO", "C:\\C.TXT\r\n");
  put("00020003.FLO", "C:\\F.TXT\r\n");
  platform::set_fault_plan({platform::fault_op::write, 1, ENOSPC});
  ::testing::internal::CaptureStderr();
  list(path("0062fffe.MO1"));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
  EXPECT_EQ(get("00020003.FLO"), "C:\\F.TXT\r\n");
  EXPECT_GE(ctx_.totals.failures, 1);
}

// A link or a special file under a bundle's name is neither added to nor listed: the
// archiver would write through it, and the mailer send and truncate what it leads to.
TEST_F(Bundle, ALinkOrAFifoUnderABundlesNameIsRefused) {
  put("victim", "precious");
  const std::pair<const char*, const char*> cases[] = {{"link", "Is a symbolic link"},
                                                       {"fifo", "Not a regular file"}};
  for (const auto& [kind, text] : cases) {
    SCOPED_TRACE(kind);
    const std::string bundle = path("0062fffe.MO1");
    fs::remove(bundle);
    if (std::string(kind) == "link") {
      ASSERT_EQ(::symlink(path("victim").c_str(), bundle.c_str()), 0);
    } else {
      ASSERT_EQ(::mkfifo(bundle.c_str(), 0600), 0);
    }
    const int failures = ctx_.totals.failures;
    ::testing::internal::CaptureStderr();
    std::string name = "unset";
    stdout_of([&] { name = bundle_name(ctx_, job_); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(name, "");
    EXPECT_EQ(err, bundle + ": " + text + "\n");
    EXPECT_EQ(ctx_.totals.failures, failures + 1);
    EXPECT_EQ(get("victim"), "precious");
  }
}

TEST_F(Bundle, AnEmptyListDoesNothing) {
  std::string list;
  arc_journal journal;
  ::testing::internal::CaptureStdout();
  pack_bundle(ctx_, ob_, journal, job_, list);
  platform::flush_console();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace zarn
