// Test fixtures for the platform layer: a scratch directory that the test works in.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/fault.h"
#include "platform/path.h"

namespace zarn::platform::testing {

// Makes a fresh directory, enters it, and on the way out leaves and removes it.
class scratch_test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "zarn-pf-XXXXXX");
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = std::filesystem::canonical(templ).string();
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    detail::clear_index();
    set_fault_plan({});
  }
  void TearDown() override {
    set_fault_plan({});
    std::filesystem::current_path(old_cwd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    detail::clear_index();
  }

  // dir_ + "/" + rel
  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
  // A file with exactly these bytes, made behind the platform's back.
  void put(const std::string& rel, const std::string& bytes) const {
    std::ofstream(path(rel), std::ios::binary) << bytes;
  }
  std::string get(const std::string& rel) const {
    std::ifstream in(path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool on_disk(const std::string& rel) const {
    struct stat st {};
    return ::lstat(path(rel).c_str(), &st) == 0;
  }
  void make_dir(const std::string& rel) const {
    std::filesystem::create_directories(path(rel));
  }
  // The names of the regular files in a directory.
  std::set<std::string> files(const std::string& rel = ".") const {
    std::set<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(path(rel)))
      if (e.is_regular_file()) names.insert(e.path().filename().string());
    return names;
  }

  std::string dir_;
  std::filesystem::path old_cwd_;
};

}  // namespace zarn::platform::testing
