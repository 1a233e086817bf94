/*
 * Stores an output's size and timing and thins frames to a set rate by comparing each pts with the
 * last one let through.
 */
#include "render/core/output_node.h"

#include "framework/core/class_id.h"

int64_t OutputNode::ClassTypeId() {
  static const int64_t id = ClassIdCounter::Next();
  return id;
}

RenderObject* OutputNode::IsKindOf(int64_t type_id) {
  return type_id == ClassTypeId() ? this : Node::IsKindOf(type_id);
}

void OutputNode::SetSize(int32_t width, int32_t height) {
  if (width != width_ || height != height_) SetFlag(kFlagSizeChanged);
  width_ = width;
  height_ = height;
}

void OutputNode::SetFps(double fps) {
  frame_rate_ = fps;
  frame_interval_ = budget_ = static_cast<int64_t>(1e6 / fps);
}

bool OutputNode::ShouldDropFrame(int64_t pts) {
  if (frame_interval_ >= 1 && last_pts_ >= 1) {
    int64_t delta = pts - last_pts_;
    if (delta >= 1) {
      // At 25 fps a budget of 60000 drops a delta of 20000, below 30000, and passes 40000. Drops
      // leave last_pts_ alone, so delta keeps growing.
      if (0.5 * static_cast<double>(budget_) > static_cast<double>(delta)) return true;
      budget_ = budget_ - delta + frame_interval_;
      if (budget_ < 1) budget_ = frame_interval_;
    }
  }
  last_pts_ = pts;
  return false;
}
