// Test fixtures for the platform layer: a scratch directory that the test works in.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

  // A file with exactly these bytes, made behind the platform's back.
  void put(const std::string& rel, const std::string& bytes) {
    std::ofstream(dir_ + "/" + rel, std::ios::binary) << bytes;
  }
  std::string get(const std::string& rel) {
    std::ifstream in(dir_ + "/" + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool on_disk(const std::string& rel) {
    struct stat st {};
    return ::lstat((dir_ + "/" + rel).c_str(), &st) == 0;
  }
  void make_dir(const std::string& rel) {
    std::filesystem::create_directories(dir_ + "/" + rel);
  }

  std::string dir_;
  std::filesystem::path old_cwd_;
};

}  // namespace zarn::platform::testing
