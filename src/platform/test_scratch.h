// Test fixtures for the platform layer: a scratch directory that the test works in.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "platform/fault.h"
#include "platform/path.h"
#include "platform/scratch_dir.h"

namespace zarn::platform::testing {

// Makes a fresh directory (scratch_dir.h), enters it, and on the way out leaves and
// removes it.
class scratch_test : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("zarn-pf");
    dir_ = scratch_->path();
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    detail::clear_index();
    set_fault_plan({});
  }
  void TearDown() override {
    set_fault_plan({});
    std::filesystem::current_path(old_cwd_);
    scratch_.reset();
    detail::clear_index();
  }

  // dir_ + "/" + rel
  std::string path(const std::string& rel) const { return scratch_->at(rel); }
  // A file with exactly these bytes, made behind the platform's back.
  void put(const std::string& rel, const std::string& bytes) const {
    scratch_->write(rel, bytes);
  }
  std::string get(const std::string& rel) const { return scratch_->read(rel); }
  bool on_disk(const std::string& rel) const { return scratch_->exists(rel); }
  void make_dir(const std::string& rel) const { scratch_->mkdir(rel); }
  // The names of the regular files in a directory.
  std::set<std::string> files(const std::string& rel = ".") const {
    std::set<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(path(rel)))
      if (e.is_regular_file()) names.insert(e.path().filename().string());
    return names;
  }

  std::optional<scratch_dir> scratch_;
  std::string dir_;
  std::filesystem::path old_cwd_;
};

}  // namespace zarn::platform::testing
