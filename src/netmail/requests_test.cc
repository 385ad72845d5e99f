// Request subjects are cut into names, directories and passwords.
#include "netmail/requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "netmail/disposal.h"
#include "outbound/test_context.h"
#include "platform/fault.h"

namespace zarn {

namespace {

// name|directory-or-"-"|password, one per requested name
std::string describe(const std::vector<request_name>& names) {
  std::string s;
  for (const auto& n : names) {
    if (!s.empty()) s += " ; ";
    s += n.file_name + "|" + (n.has_directory ? n.directory : "-") + "|" + n.password;
  }
  return s;
}

}  // namespace

TEST(SplitRequestSubject, NamesDirectoriesAndPasswords) {
  struct row {
    const char* subject;
    const char* expected;
  };
  const row rows[] = {
      {"FILES.LST", "FILES.LST|-|"},
      {"", ""},
      {"  ,, ,", ""},
      {"A.ZIP, B.ZIP", "A.ZIP|-| ; B.ZIP|-|"},
      {" A.ZIP,,B.ZIP  C.ZIP ", "A.ZIP|-| ; B.ZIP|-| ; C.ZIP|-|"},
      // a password as its own token, and written after the name
      {"A.ZIP !SECRET", "A.ZIP|-|SECRET"},
      {"A.ZIP!SECRET", "A.ZIP|-|SECRET"},
      {"A.ZIP,!SECRET B.ZIP", "A.ZIP|-|SECRET ; B.ZIP|-|"},
      // the one after the name wins
      {"A.ZIP!MINE !OTHER", "A.ZIP|-|MINE"},
      // only the first "!" of a name starts its password
      {"A.ZIP!X!Y", "A.ZIP|-|X!Y"},
      // a password token belongs to the name before it only
      {"A.ZIP !P1 !P2", "A.ZIP|-|P1 ; |-|P2"},
      {"A.ZIP B.ZIP !P", "A.ZIP|-| ; B.ZIP|-|P"},
      // directories: the last backslash, else the last forward slash
      {"C:\\FILES\\X.ZIP", "X.ZIP|C:\\FILES|"},
      {"C:/FILES/X.ZIP", "X.ZIP|C:/FILES|"},
      {"/srv/files/X.ZIP !PW", "X.ZIP|/srv/files|PW"},
      {"files\\X.ZIP", "X.ZIP|files|"},
      {"A/B\\C/X.ZIP", "C/X.ZIP|A/B|"},
      {"\\X.ZIP", "X.ZIP||"},
      {"C:X.ZIP", "C:X.ZIP|-|"},
      // the directory is split off before the password
      {"D!IR\\X.ZIP!PW", "X.ZIP|D!IR|PW"},
      {"*.ZIP", "*.ZIP|-|"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.subject);
    EXPECT_EQ(describe(split_request_subject(r.subject)), r.expected);
  }
}

}  // namespace zarn

namespace zarn {
namespace {

namespace fs = std::filesystem;

// One request message in a scratch directory, for the failures only the fault seam
// can bring about.
class WriteRequests : public context_test {
 protected:
  void SetUp() override {
    context_test::SetUp();
    make_dir("out");
    ctx_.settings.hold_path = dir_ + "/out\\";
    dest_.address = {1, 2, 3};
  }

  // Writes 1.MSG with the subject and attribute, opens it as the packer does and runs
  // the request step on it with the fault plan in force.
  int run(const std::string& subject, uint16_t attribute,
          const platform::fault_plan& plan) {
    msg_header h;
    std::copy(subject.begin(), subject.end(), h.subject.begin());
    h.attribute = attribute;
    auto bytes = h.encode();
    {
      std::ofstream f(message_name(), std::ios::binary);
      f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    platform::file message;
    EXPECT_EQ(message.open(message_name(), platform::open_mode::update), 0);
    platform::set_fault_plan(plan);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int r = write_requests(ctx_, ob_.notes, dest_, message, h, message_name());
    dest_.request_file.close();
    // The packer's disposal, once the lines are on disk.
    if (r == 0) {
      disposal_batch batch;
      add_disposal(batch, disposal{{dest_.address, 1, attribute, true, 0, {}, -1}, {}},
                   path("out/"));
      settle_disposals(ctx_, ob_, batch);
    }
    err_ = ::testing::internal::GetCapturedStderr();
    out_ = ::testing::internal::GetCapturedStdout();
    platform::set_fault_plan({});
    EXPECT_FALSE(message.is_open());
    return r;
  }

  std::string message_name() const { return path("1.MSG"); }

  std::string err_, out_;
  pack_destination dest_;
};

TEST_F(WriteRequests, DeletesTheMessageOnceItsLinesAreWritten) {
  EXPECT_EQ(run("A.ZIP !PW", ATTR_FILE_REQUEST, {}), 0);
  EXPECT_EQ(get("out/00020003.REQ"), "A.ZIP !PW\r\n");
  EXPECT_FALSE(fs::exists(message_name()));
  EXPECT_EQ(out_, " ... To: 1:2/3 (REQ)");
}

// A failed write, flush or close of the request file or the log, a failed sync of the
// outbound or a failed delete, is reported and leaves the message where it is; when the
// step failed, none of its lines stays (the next run writes them again).
TEST_F(WriteRequests, FailuresKeepTheMessage) {
  struct row {
    const char* name;
    uint16_t attribute;
    platform::fault_plan plan;
    const char* report;
    int result;  // of the request step: a failed delete comes after it
  };
  const row rows[] = {
      {"request file write",
       ATTR_FILE_REQUEST,
       {platform::fault_op::write, 1, ENOSPC},
       "00020003.REQ: ",
       -1},
      // the log goes to the system before the request file
      {"update log write",
       ATTR_UPDATE_REQUEST,
       {platform::fault_op::write, 1, ENOSPC},
       "requests.upd: ",
       -1},
      {"update log close",
       ATTR_UPDATE_REQUEST,
       {platform::fault_op::close, 1, EIO},
       "requests.upd: ",
       -1},
      {"sync", ATTR_FILE_REQUEST, {platform::fault_op::sync, 1, EIO}, "out/: ", 0},
      {"delete",
       ATTR_FILE_REQUEST,
       {platform::fault_op::remove, 1, EACCES},
       "1.MSG: ",
       0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts from an empty outbound: a request file a row before left would
    // be read (and closed) before the log, and shift the failing call.
    for (const auto& e : fs::directory_iterator(path("out"))) fs::remove_all(e.path());
    EXPECT_EQ(run("NONE\\A.ZIP", r.attribute, r.plan), r.result);
    EXPECT_TRUE(fs::exists(message_name()));
    EXPECT_NE(err_.find(r.report), std::string::npos) << err_;
    EXPECT_NE(err_.find(std::strerror(r.plan.error)), std::string::npos) << err_;
    if (r.result != 0) {
      const std::string out = path("out/");
      for (const char* list : {"00020003.REQ", "requests.upd"}) {
        if (fs::exists(out + list)) {
          EXPECT_EQ(get(std::string("out/") + list), "") << list;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zarn
