// The ARCA and PKARC adapters over Debian's arc, run by Zarn and on their own: a bundle
// holds exactly the packets gathered, byte for byte, and no packet is ever lost.
//
// Without arc the tests are skipped; with ZARN_REQUIRE_PEERS set (CI installs arc) they
// fail instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace zarn::test {

namespace {

#define REQUIRE_ARC()                                                             \
  if (program_on_path("arc").empty()) {                                           \
    if (std::getenv("ZARN_REQUIRE_PEERS"))                                        \
      FAIL() << "arc is not installed (apt-get install arc), and "                \
                "ZARN_REQUIRE_PEERS asks for it";                                 \
    GTEST_SKIP() << "arc is not installed: apt-get install arc to test the ARCA " \
                    "and PKARC adapters against it";                              \
  }

const std::string ADAPTERS = source_dir() + "/contrib/archivers";

// PATH with the adapters first, and optionally a directory before them.
std::vector<std::string> adapter_env(const std::string& before = "") {
  const char* path = std::getenv("PATH");
  std::string p = ADAPTERS + ":" + (path ? path : "/usr/bin:/bin");
  if (!before.empty()) p = before + ":" + p;
  return {"PATH=" + p};
}

// A packet's bytes: every byte value, CR LF and lone LF, Ctrl-Z and NUL among them.
std::string packet(const std::string& who, size_t size = 700) {
  std::string b = "packet for " + who + "\r\nline\n\x1a";
  b.push_back('\0');
  for (size_t i = 0; b.size() < size; ++i) b.push_back(char((i * 7 + who.size()) & 0xff));
  return b;
}

bool is_temp_name(const std::string& name) {
  if (name.size() != 12 || name.substr(8) != ".pkt") return false;
  for (size_t i = 0; i < 8; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

bool is_packet_name(const std::string& name) {
  return name.size() == 12 && name.substr(9) == "OUT";
}

// The entry names of an archive as `arc l` lists them.
std::vector<std::string> arc_names(const std::string& bundle) {
  run_result r = run_program(program_on_path("arc"), {"l", bundle}, "/");
  std::vector<std::string> names;
  std::istringstream in(r.out);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("============", 0) == 0) {
      inside = true;
      continue;
    }
    if (line.rfind("        ====", 0) == 0) inside = false;
    std::istringstream words(line);
    std::string name;
    if (inside && words >> name) names.push_back(name);
  }
  return names;
}

// The archive's entries, extracted by arc into a fresh directory: name -> bytes.
std::map<std::string, std::string> extracted(const std::string& bundle) {
  scratch_dir out;
  run_result r = run_program(program_on_path("arc"), {"x", bundle}, out.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return out.snapshot();
}

std::multiset<std::string> contents(const std::map<std::string, std::string>& files) {
  std::multiset<std::string> out;
  for (const auto& [name, bytes] : files) out.insert(bytes);
  return out;
}

int mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Sets the umask for the life of the object.
struct scoped_umask {
  mode_t old;
  explicit scoped_umask(mode_t m) : old(::umask(m)) {}
  ~scoped_umask() { ::umask(old); }
};

// Our 100/1 minus 2/3.
const std::string BUNDLE = "Out/0062fffe.MO1";

}  // namespace

TEST(ArcAdapter, BundleHoldsExactlyTheGatheredPacketsByteForByte) {
  REQUIRE_ARC();
  for (const char* more : {"", "-a"}) {
    SCOPED_TRACE(*more ? "PKARC" : "ARCA");
    zarn_site s;
    std::map<std::string, std::string> gathered = {
        {"00020003.OUT", packet("2/3", 5000)},
        {"00020004.OUT", packet("2/4")},
        {"00020005.OUT", packet("2/5", 1)},
        {"00050006.OUT", packet("5/6", 30000)},
    };
    for (const auto& [name, bytes] : gathered) s.dir.write("Out/" + name, bytes);
    scoped_umask mask(002);
    // Four packets take two archiver runs into the one bundle.
    run_result r =
        s.run("arccm 2/3 2/4 2/5 5/6\n",
              *more ? std::vector<std::string>{more} : std::vector<std::string>{},
              adapter_env());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("ARC err"), std::string::npos) << r.out << r.err;

    std::vector<std::string> names = arc_names(s.dir.at(BUNDLE));
    EXPECT_EQ(names.size(), gathered.size());
    for (const std::string& name : names) EXPECT_TRUE(is_temp_name(name)) << name;
    EXPECT_EQ(contents(extracted(s.dir.at(BUNDLE))), contents(gathered));
    // Nothing is left behind: no packet, no temporary packet, no work directory.
    EXPECT_EQ(s.dir.list("Out"),
              (std::vector<std::string>{"00020003.CLO", "0062fffe.MO1"}));
    EXPECT_EQ(s.dir.read("Out/00020003.CLO"), "#" + s.dir.at(BUNDLE) + "\r\n");
    // The bundle has the mode any file Zarn makes gets, so a mailer of the group can
    // send and truncate it.
    EXPECT_EQ(mode_of(s.dir.at(BUNDLE)), 0664);
  }
}

TEST(ArcAdapter, ALaterRunAddsToTheBundleAndKeepsItsMode) {
  REQUIRE_ARC();
  zarn_site s;
  s.dir.write("Out/00020003.OUT", packet("first"));
  ASSERT_EQ(s.run("arccm 2/3\n", {}, adapter_env()).status, 0);
  ASSERT_EQ(::chmod(s.dir.at(BUNDLE).c_str(), 0640), 0);
  s.dir.write("Out/00020003.OUT", packet("second"));
  run_result r = s.run("arccm 2/3\n", {}, adapter_env());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.find("File already listed for transmission.  \n") !=
              std::string::npos)
      << r.out;
  EXPECT_EQ(contents(extracted(s.dir.at(BUNDLE))),
            (std::multiset<std::string>{packet("first"), packet("second")}));
  EXPECT_EQ(mode_of(s.dir.at(BUNDLE)), 0640);
}

// Two runs in one second take the same temporary names; the second run's packet must
// not take the place of the first one's in the bundle.
TEST(ArcAdapter, RunsWhoseTemporaryNamesCollideKeepBothPackets) {
  REQUIRE_ARC();
  for (int attempt = 0; attempt < 10; ++attempt) {
    zarn_site s;
    s.dir.write("Out/00020003.OUT", packet("first"));
    std::time_t start = std::time(nullptr);
    ASSERT_EQ(s.run("arccm 2/3\n", {}, adapter_env()).status, 0);
    s.dir.write("Out/00020003.OUT", packet("second"));
    run_result r = s.run("arccm 2/3\n", {}, adapter_env());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    if (std::time(nullptr) != start) continue;  // not one second: no collision

    EXPECT_EQ(r.out.find("ARC err"), std::string::npos) << r.out << r.err;
    std::vector<std::string> names = arc_names(s.dir.at(BUNDLE));
    char first[16];
    std::snprintf(first, sizeof first, "%08llx.pkt",
                  (unsigned long long)(start * 32) & 0xffffffffULL);
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string(first)), 1) << first;
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(contents(extracted(s.dir.at(BUNDLE))),
              (std::multiset<std::string>{packet("first"), packet("second")}));
    EXPECT_EQ(s.dir.list("Out"),
              (std::vector<std::string>{"00020003.CLO", "0062fffe.MO1"}));
    return;
  }
  FAIL() << "no two runs within one second in ten attempts";
}

// Called on their own: a name the bundle holds in any letter case goes in under a fresh
// name, and both adapters accept Zarn's words.
TEST(ArcAdapter, ANameTheBundleHoldsGoesInUnderAFreshName) {
  REQUIRE_ARC();
  scratch_dir d;
  const std::string bundle = d.at("0062fffe.MO1");
  const std::vector<std::string> env = adapter_env();
  d.write("6553c860.pkt", "one");
  run_result r = run_program(
      "/bin/sh", {"-c", "ARCA \"$0\" \"$1\" /D", bundle, d.at("6553c860.pkt")}, d.path(),
      env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  d.write("6553c860.pkt", "two");
  d.write("6553C860.PKT", "three");
  r = run_program("/bin/sh",
                  {"-c", "PKARC -OCT M \"$0\" \"$1\" \"$2\"", bundle,
                   d.at("6553c860.pkt"), d.at("6553C860.PKT")},
                  d.path(), env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(arc_names(bundle),
            (std::vector<std::string>{"6553c860.pkt", "6553c861.pkt", "6553c862.PKT"}));
  EXPECT_EQ(
      extracted(bundle),
      (std::map<std::string, std::string>{
          {"6553c860.pkt", "one"}, {"6553c861.pkt", "two"}, {"6553c862.PKT", "three"}}));
  EXPECT_EQ(d.list(), std::vector<std::string>{"0062fffe.MO1"});
}

// arc failing, or exiting 0 having added nothing ("No files match"): the packet stays,
// byte for byte, and the bundle is as it was.
TEST(ArcAdapter, AFailingArcDeletesNothing) {
  REQUIRE_ARC();
  struct row {
    const char* name;
    const char* bundle_before;  // nullptr: no bundle
    const char* fake_arc;       // a stand-in for arc, or nullptr for the real one
    const char* err;
  };
  const row rows[] = {
      {"not an archive", "not an ARC archive\n", nullptr, "\nARC err#1\n"},
      {"adds nothing, exits 0", nullptr, "#!/bin/sh\necho 'No files match'\nexit 0\n",
       "\nARC err#1\n"},
      {"fails", nullptr, "#!/bin/sh\necho 'disk full' >&2\nexit 1\n", "\nARC err#1\n"},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.name);
    zarn_site s;
    if (rw.bundle_before) s.dir.write(BUNDLE, rw.bundle_before);
    std::string fake_dir;
    if (rw.fake_arc) {
      s.dir.write("fake/arc", rw.fake_arc);
      ::chmod(s.dir.at("fake/arc").c_str(), 0755);
      fake_dir = s.dir.at("fake");
    }
    s.dir.write("Out/00020003.OUT", packet("2/3"));
    run_result r = s.run("arccm 2/3\n", {}, adapter_env(fake_dir));
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.find(rw.err) != std::string::npos) << r.out;
    EXPECT_TRUE(r.err.find("ARCA: ") != std::string::npos) << r.err;

    std::map<std::string, std::string> out = s.dir.snapshot("Out");
    // The packet the archiver did not take is back under its own name.
    EXPECT_EQ(out["00020003.OUT"], packet("2/3"));
    for (const auto& [name, bytes] : out) {
      EXPECT_FALSE(is_temp_name(name)) << name;
      if (is_packet_name(name)) {
        EXPECT_EQ(name, "00020003.OUT");
      }
    }
    EXPECT_EQ(s.dir.read(BUNDLE), rw.bundle_before ? rw.bundle_before : "");
    EXPECT_EQ(s.dir.exists(BUNDLE), rw.bundle_before != nullptr);
    // No work directory is left next to the bundle.
    for (const std::string& name : s.dir.list("Out")) EXPECT_NE(name[0], '.') << name;
  }
}

// The run killed once the archiver has put the packet into the bundle, before the packet
// is deleted: the next run finds the temporary packet and the bundle holding it whole,
// and deletes the packet rather than putting it back to be bundled again, in add mode
// as in any other.
TEST(ArcAdapter, APacketTheBundleHoldsWholeWhenTheRunWasKilledGoesOnce) {
  REQUIRE_ARC();
  struct row {
    const char* before;  // a clean run's line before, making the bundle; "" for none
    const char* line;    // the line whose archiver run is killed
  };
  const row rows[] = {
      {"", "arccm 2/3"},
      {"", "onecm 2/3"},
      {"arccm 2/3", "arcaddcm 2/3"},
      {"arccm 2/3", "oneaddcm 2/3"},
      {"arccm 2/3", "arcadddirect 2/3"},
  };
  // The adapter without its /D, so that the packets stay beside the bundle; then the
  // run that called it is killed. Only once: the run after gets the adapter itself.
  const std::string killing =
      "#!/bin/sh\n"
      "if [ -f killed ]; then exec '" +
      ADAPTERS +
      "/ARCA' \"$@\"; fi\n"
      "n=0\n"
      "for w; do n=$((n + 1)); [ $n -eq 1 ] && set --; [ \"$w\" = /D ] || set -- \"$@\" "
      "\"$w\"; done\n"
      "'" +
      ADAPTERS +
      "/ARCA' \"$@\" || exit 1\n"
      ": > killed\n"
      "kill -KILL $PPID\n";
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.line);
    zarn_site s;
    std::map<std::string, int> expected;
    if (*rw.before) {
      s.dir.write("Out/00020003.OUT", packet("first"));
      const std::time_t before = std::time(nullptr);
      ASSERT_EQ(s.run(std::string(rw.before) + "\n", {}, adapter_env()).status, 0);
      expected["first"] = 1;
      // A run in the same second would take the same temporary name, which the bundle
      // holds already: the adapter gives the second packet a fresh one there, and the
      // next run could not tell it is in.
      while (std::time(nullptr) == before) ::usleep(50000);
    }
    s.dir.write("killing/ARCA", killing);
    ::chmod(s.dir.at("killing/ARCA").c_str(), 0755);
    s.dir.write("Out/00020003.OUT", packet("second"));
    expected["second"] = 1;
    s.run(std::string(rw.line) + "\n", {}, adapter_env(s.dir.at("killing")));
    ASSERT_TRUE(s.dir.exists("killed"));
    bool temporary = false;
    for (const std::string& name : s.dir.list("Out")) temporary |= is_temp_name(name);
    ASSERT_TRUE(temporary) << "the kill left no temporary packet";

    run_result r = s.run(std::string(rw.line) + "\n", {}, adapter_env());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Each packet in the bundle once, byte for byte.
    std::map<std::string, int> held;
    for (const auto& [name, bytes] : extracted(s.dir.at(BUNDLE))) {
      const std::string who = bytes.substr(11, bytes.find('\r') - 11);
      ++held[bytes == packet(who) ? who : "damaged " + name];
    }
    EXPECT_EQ(held, expected);
    EXPECT_EQ(s.dir.list("Out"),
              (std::vector<std::string>{"00020003.CLO", "0062fffe.MO1"}));
    EXPECT_EQ(s.dir.read("Out/00020003.CLO"), "#" + s.dir.at(BUNDLE) + "\r\n");
  }
}

}  // namespace zarn::test
