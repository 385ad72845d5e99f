// For tests and fuzz targets only (never part of the program): the one scratch
// directory they all work in, made and filled behind the platform layer's back.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zarn::platform::testing {

// A fresh directory `prefix`-XXXXXX under the system's temporary directory (TMPDIR, else
// /tmp), by its canonical path, removed with its content when the object goes (kept
// when ZARN_KEEP_TEST_DIRS is set).
class scratch_dir {
 public:
  explicit scratch_dir(const std::string& prefix = "zarn-test") {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed: " + tmpl);
    path_ = std::filesystem::canonical(tmpl).string();
  }
  // An existing directory (a mounted file system, say), which outlives the object.
  struct existing {
    std::string path;
  };
  explicit scratch_dir(existing dir) : path_(std::move(dir.path)), owned_(false) {}
  ~scratch_dir() {
    if (!owned_ || std::getenv("ZARN_KEEP_TEST_DIRS")) return;
    remove_tree(path_);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string at(const std::string& rel) const { return path_ + "/" + rel; }

  // parents included
  void mkdir(const std::string& rel) const {
    std::filesystem::create_directories(at(rel));
  }
  // A file with exactly these bytes (its directories made as needed).
  void write(const std::string& rel, const std::string& bytes) const {
    std::filesystem::path p(at(rel));
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
  }
  void write(const std::string& rel, const std::vector<uint8_t>& bytes) const {
    write(rel, std::string(bytes.begin(), bytes.end()));
  }
  // "" when missing
  std::string read(const std::string& rel) const {
    std::ifstream f(at(rel), std::ios::binary);
    if (!f) return "";
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Anything by that name, a dangling link too.
  bool exists(const std::string& rel) const {
    struct stat st {};
    return ::lstat(at(rel).c_str(), &st) == 0;
  }
  // Names (not paths) of the entries of a directory, sorted.
  std::vector<std::string> list(const std::string& rel = ".") const {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(at(rel), ec))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Every regular file below the directory, relative path -> content.
  std::map<std::string, std::string> snapshot(const std::string& rel = ".") const {
    std::map<std::string, std::string> files;
    std::error_code ec;
    std::filesystem::path base(at(rel));
    for (auto& e : std::filesystem::recursive_directory_iterator(base, ec)) {
      if (!e.is_regular_file(ec)) continue;
      std::string r = std::filesystem::relative(e.path(), base).string();
      files[r] = read(rel == "." ? r : rel + "/" + r);
    }
    return files;
  }
  void set_times(const std::string& rel, int64_t access_time, int64_t write_time) const {
    struct timespec ts[2];
    ts[0].tv_sec = access_time;
    ts[0].tv_nsec = 0;
    ts[1].tv_sec = write_time;
    ts[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, at(rel).c_str(), ts, 0);
  }
  // Removes everything in the directory, keeping the directory.
  void clear() const {
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(path_, ec)) remove_tree(e.path());
  }

 private:
  // A test may have made a directory read-only; links are removed, never followed.
  static void remove_tree(const std::filesystem::path& top) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::symlink_status(top, ec).type() == fs::file_type::directory) {
      fs::permissions(top, fs::perms::owner_all, fs::perm_options::add, ec);
      for (auto& e : fs::recursive_directory_iterator(top, ec))
        if (e.symlink_status(ec).type() == fs::file_type::directory)
          fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(top, ec);
  }

  std::string path_;
  bool owned_ = true;
};

}  // namespace zarn::platform::testing
