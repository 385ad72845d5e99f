// The run log's first and last lines and the exit status from the run's totals.
#include "run/run_log.h"

#include <gtest/gtest.h>

#include <string>

#include "run/settings.h"

namespace zarn {

TEST(RunLogLines, BeginAndEnd) {
  run_settings s;
  EXPECT_EQ(log_begin_line(s),
            std::string("BEGIN, Zarn ") + ZARN_VERSION + ", schedule none");
  s.schedule = 'A';
  EXPECT_EQ(log_begin_line(s),
            std::string("BEGIN, Zarn ") + ZARN_VERSION + ", schedule A");

  run_totals t;
  for (char flavour : {'O', 'O', 'C', 'H', 'D', 'D', 'D'}) t.count_packed(flavour);
  t.files_renamed = 4;
  t.bundles_made = 1;
  t.failures = 2;
  EXPECT_EQ(
      log_end_line(t, 3, 2),
      "END, 7 messages packed (2 normal, 1 crash, 1 hold, 3 direct), 4 files renamed, "
      "1 bundle made, 2 failures, 3 s, exit status 2");

  // One of each in the singular, none in the plural.
  run_totals one;
  one.count_packed('H');
  one.files_renamed = 1;
  one.failures = 1;
  EXPECT_EQ(
      log_end_line(one, 0, 2),
      "END, 1 message packed (0 normal, 0 crash, 1 hold, 0 direct), 1 file renamed, "
      "0 bundles made, 1 failure, 0 s, exit status 2");
}

TEST(FinalStatus, FailuresTurnANormalEndIntoTwo) {
  run_totals clean, failed;
  failed.failures = 1;
  EXPECT_EQ(final_status(0, clean), 0);
  EXPECT_EQ(final_status(0, failed), 2);
  EXPECT_EQ(final_status(1, failed), 1);  // a stop keeps its own status
  EXPECT_EQ(final_status(1, clean), 1);
}

}  // namespace zarn
