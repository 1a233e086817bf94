/*
 * Death tests that let a check fail in a child process and match what it prints to standard error.
 */
#include "audio_processing/checks/checks.h"

#include <stdio.h>

#include <gtest/gtest.h>

#include "audio_processing/common/sparse_fir_filter.h"
#include "audio_processing/vantor_apm.h"

namespace {

// Death tests match standard error, while the default sink writes to standard output, hence this
// sink.
long ToStderr(const char* text, long length) {
  fwrite(text, 1, static_cast<size_t>(length), stderr);
  return length;
}

// The report reaches the module's log sink, whatever the sink does with it, and the process ends.
TEST(ApmChecksDeathTest, FailedCheckReportsToTheSinkAndAborts) {
  const float coefficient = 1.0f;
  // The sink is installed inside the dying statement, so the parent process keeps its own. The
  // pattern is anchored at both ends and pins the whole report, not just the condition.
  EXPECT_DEATH(
      {
        VantorAP_SetLogCallback(&ToStderr);
        SparseFir_Create(&coefficient, 0, 1, 0);
      },
      "^ANDROID_LOG_ERROR, rtc, \n\n#\n# Fatal error in [^\n]*audio_processing/common/sparse_fir_filter\\.cc, line "
      "[0-9]+\n# last system error:    \n# Check failed: num_nonzero_coeffs >= 1u \\(0 vs\\. 1\\)\n# \n#\n$");
  EXPECT_DEATH(
      {
        VantorAP_SetLogCallback(&ToStderr);
        SparseFir_Create(&coefficient, 1, 0, 0);
      },
      "Check failed: sparsity >= 1u \\(0 vs\\. 1\\)");
  EXPECT_DEATH(
      {
        VantorAP_SetLogCallback(&ToStderr);
        APM_CHECK(coefficient < 0.0f);
      },
      "# Check failed: coefficient < 0.0f\n# \n#\n$");
}

}  // namespace
