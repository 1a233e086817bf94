#include "h264enc/core/feature_search_switch.h"

#include <atomic>

namespace h264enc {

namespace {
// Encoders on different threads read and write it without any lock of theirs.
std::atomic<bool> g_bFeatureSearchSwitch{true};
}  // namespace

bool UpdateFeatureSearchSwitch(const int32_t aiMbModeRatio[4]) {
  if (aiMbModeRatio[0] > 90 || aiMbModeRatio[1] > 10) {
    g_bFeatureSearchSwitch.store(true);
    return true;
  }
  if (aiMbModeRatio[2] > 10) {
    g_bFeatureSearchSwitch.store(false);
    return false;
  }
  return g_bFeatureSearchSwitch.load();
}

bool FeatureSearchSwitch() { return g_bFeatureSearchSwitch.load(); }

void ResetFeatureSearchSwitchForTesting() { g_bFeatureSearchSwitch.store(true); }

}  // namespace h264enc
