// How a stream node's loader asks the render plugin for the frame of a time.
#pragma once

#include <stdint.h>

class FrameRequester {
 public:
  virtual ~FrameRequester() = default;
  virtual void RequestFrame(int32_t source_id, int32_t part_index, int64_t part_pts, int64_t tag) = 0;
};
