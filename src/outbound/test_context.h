// Test fixture for the subsystems: a run context over a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/context.h"
#include "outbound/outbound.h"
#include "platform/console.h"
#include "platform/test_scratch.h"

namespace zarn {

// Our zone is 1 and our primary address 1:100/1; the test works in a fresh scratch
// directory (platform/test_scratch.h) and sets the hold path it wants. `ob_` is the
// run's outbound record (busy flags, packet notes, passwords).
class context_test : public platform::testing::scratch_test {
 protected:
  void SetUp() override {
    scratch_test::SetUp();
    ctx_.settings.zone = 1;
    ctx_.own.entries[0] = {1, 100, 1};
    ctx_.own.count = 1;
  }
  void TearDown() override {
    // A note file a test left open is closed before its directory goes.
    ob_.notes.file.close();
    scratch_test::TearDown();
  }

  // Runs f with standard output captured; returns what it printed.
  template <typename F>
  std::string stdout_of(F f) {
    ::testing::internal::CaptureStdout();
    f();
    platform::flush_console();
    return ::testing::internal::GetCapturedStdout();
  }

  run_context ctx_;
  outbound_state ob_;
};

}  // namespace zarn
