// The base of the encoder output nodes: output size, a fixed pts, the frame-rate limiter and
// the picture a display node already drew for the frame.
#pragma once

#include <stdint.h>

#include "render/core/node_options.h"
#include "render/core/output_sink.h"
#include "render/core/render_object.h"

class OutputNode : public Node, public OutputOptions {
 public:
  explicit OutputNode(int32_t id) : Node(id) {}

  static int64_t ClassTypeId();
  RenderObject* IsKindOf(int64_t type_id) override;

  void SetSink(OutputSink* sink) override { sink_ = sink; }
  OutputSink* GetSink() const { return sink_; }
  // Flag 32 when either value changes.
  void SetSize(int32_t width, int32_t height) override;
  void SetFps(double fps) override;
  void SetPtsFixed(bool fixed) override { pts_fixed_ = fixed; }
  bool IsPtsFixed() const { return pts_fixed_; }
  void SetFixedPts(int64_t pts) {
    fixed_pts_ = pts;
    pts_fixed_ = true;
  }
  int64_t GetFixedPts() const { return fixed_pts_; }
  // A picture at or past the end would only be cut from the file: it is neither drawn nor sent.
  void SetEndPts(int64_t pts) override { end_pts_ = pts; }
  bool IsPastEnd(int64_t pts) const { return end_pts_ >= 1 && pts >= end_pts_; }
  // The limiter: true when the frame at pts comes too soon after the last one let through.
  bool ShouldDropFrame(int64_t pts);
  void SetSharedTexture(const RefPtr<RHITexture>& texture) { shared_texture_ = texture; }
  const RefPtr<RHITexture>& GetSharedTexture() const { return shared_texture_; }
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  int64_t GetFrameInterval() const { return frame_interval_; }
  int64_t GetBudget() const { return budget_; }

 protected:
  OutputSink* sink_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int64_t fixed_pts_ = 0;
  bool pts_fixed_ = false;
  double frame_rate_ = 25.0;
  int64_t last_pts_ = 0;
  int64_t end_pts_ = -1;
  int64_t frame_interval_ = 0;
  int64_t budget_ = 0;
  RefPtr<RHITexture> shared_texture_;
};
