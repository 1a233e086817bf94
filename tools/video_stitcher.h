// Joins the parts of a recording into one file without re-encoding: each part's packets follow
// the end of the parts before it. Runs to the end on its caller's thread and keeps no state.
#pragma once

#include <stdint.h>

// A later part's video codec, size or parameter sets (or its audio format) differ from the
// first part's; nothing is written.
constexpr int kStitchErrorMismatch = -3;

class VideoStitcher {
 public:
  // 0 written; -1 no paths or a count below 1; -2 a part or the output cannot be opened, the
  // first part lacks video or audio, the output is one of the parts, or the muxer cannot be
  // opened; -3 a part does not match the first; else a part's open error or a packet's write error. Reports event 2004 through the
  // report id.
  static int Stitch(const char* const* parts, int count, const char* output, int64_t report_id);
};
