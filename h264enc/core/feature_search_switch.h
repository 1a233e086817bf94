// The process-wide switch that screen-content motion search follows: the statistics of the
// highest spatial layer turn feature search on or off for every encoder in the process.
#pragma once

#include <stdint.h>

namespace h264enc {

// Folds one picture's macroblock-mode ratios into the switch and returns it: on when the first
// figure is above 90 or the second above 10, else off when the third is above 10, else as it was.
bool UpdateFeatureSearchSwitch(const int32_t aiMbModeRatio[4]);
// The switch as it stands (on at program start).
bool FeatureSearchSwitch();
// Back to its start value; tests only.
void ResetFeatureSearchSwitchForTesting();

}  // namespace h264enc
