// The built program starts.
#include <gtest/gtest.h>

#include "support/e2e.h"

namespace zarn::test {

TEST(Smoke, ProgramRuns) {
  scratch_dir dir;
  run_result r = run_zarn({}, dir.path());
  EXPECT_GE(r.status, 0);
}

}  // namespace zarn::test
