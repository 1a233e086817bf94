// Stream nodes: LoadableNode shows one video stream (a file track, tag 2, or a recording
// source, tag 3) through its FrameAsyncLoader, with the frame's rotation, flips and crop, fitted
// into its target by a scale mode; VertexNode (tag 4) draws RGBA pixels cropped or letterboxed
// to the canvas. Render thread only.
#pragma once

#include <stdint.h>

#include <memory>

#include "render/core/frame_async_loader.h"
#include "render/core/node_options.h"
#include "render/core/node_renderer.h"
#include "render/core/render_object.h"
#include "render/core/texture_loader.h"
#include "render/nodes/image_node_base.h"

class TextureLoaderManager;

// Corner texture coordinates c0..c3 (top left, top right, bottom left, bottom right of the quad
// of a frame with planes) of a texture region for a rotation or flip code (0, 90, 180, 270, 271
// to 278) and the frame's flips; any other rotation leaves out unchanged.
void LoadableCorners(const Rect& region, int32_t rotation, bool hflip, bool vflip, float out[8]);

class LoadableNode : public Node, public TextureSetTarget, public LoadableOptions {
 public:
  static constexpr int64_t kUnlimited = 8640000000000LL;

  explicit LoadableNode(int32_t id);
  ~LoadableNode() override;

  static int64_t ClassTypeId();
  RenderObject* IsKindOf(int64_t type_id) override;
  void SetRenderContext(RenderContext* context) override;

  void SetStreamInfo(const std::shared_ptr<ActionInfo>& info) override;
  void SetSourceGeometry(int32_t width, int32_t height, int32_t mode);
  void SetLoaderManager(TextureLoaderManager* manager) { manager_ = manager; }
  // Made on first use, bound to the node's render context.
  FrameAsyncLoader* GetFrameLoader();
  void SetTextureSet(FrameTextures* textures) override { textures_ = textures; }
  void SetMode(bool clear_before_draw) { clear_before_draw_ = clear_before_draw; }

  void AddAnimation(const std::shared_ptr<FrameAnimation>& animation) override;
  void RemoveAnimation(const std::shared_ptr<FrameAnimation>& animation) override;
  void ClearAnimations() override;
  bool Prepare() override;
  void Update(int64_t pts) override;
  bool Draw(const Mat4& world) override;
  bool IsActiveAt(int64_t pts) override;
  Size GetSize() override;
  Mat4 GetMatrix() override { return placement_.GetModelMatrix(); }

  int32_t GetScaleMode() const { return scale_mode_; }
  int32_t GetStreamIndex() const { return stream_index_; }
  int32_t GetTargetWidth() const { return target_width_; }
  int32_t GetTargetHeight() const { return target_height_; }
  int32_t GetDisplayWidth() const { return display_width_; }
  int32_t GetDisplayHeight() const { return display_height_; }
  int32_t GetEffectiveRotation() const { return effective_rotation_; }
  const float* GetCorners() const { return corners_; }
  const Rect& GetTextureRegion() const { return region_; }
  const Mat4& GetTextureMatrix() const { return texture_matrix_; }
  const Vec3& GetVertexScale() const { return vertex_scale_; }
  const Mat4& GetProjection() const { return projection_; }
  const ShaderDesc& GetShaderDesc() const { return shader_; }
  int64_t GetNodeStart() const { return node_start_; }
  int64_t GetNodeDuration() const { return node_duration_; }
  bool IsRotationWindowActive() const { return rotation_window_ && rotation_window_->active; }
  ImageNodeBase& GetPlacement() { return placement_; }

 protected:
  // Also the transcoder's node's, which prepares its own way.
  void FillVertexData();
  void ComputeProjection();
  void PublishMatrix();
  void ApplyScaleMode();

  FrameTextures* textures_ = nullptr;
  RefPtr<RHIVertexData> vertex_data_;
  RefPtr<RHIVertexBuffer> positions_;
  RefPtr<RHIVertexBuffer> texcoords_;
  bool texture_positions_ = false;  // the layout of formats 21 and 22
  TextureLoaderManager* manager_ = nullptr;
  FrameAsyncLoader* loader_ = nullptr;
  float placement_block_[4] = {0.5f, 0.5f, 1, 1};
  float crop_[4] = {0, 0, 1, 1};
  bool clear_before_draw_ = true;
  int32_t display_width_ = 0, display_height_ = 0;
  int32_t target_width_ = 0, target_height_ = 0;
  int32_t scale_mode_ = 2;
  int64_t node_start_ = 0;
  int64_t node_duration_ = kUnlimited;
  Mat4 texture_matrix_;
  float alignment_ = 0.5f;
  Vec3 node_scale_{1, 1, 1};
  Vec3 offset1_, offset2_;
  Vec3 vertex_scale_{1, 1, 1};
  Rect region_{0, 0, 1, 1};
  float corners_[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  int32_t effective_rotation_ = 0;
  Mat4 projection_;
  uint8_t clear_color_[4] = {0, 0, 0, 255};
  int32_t fixed_target_size_ = 1;
  ShaderDesc shader_;
  ImageNodeBase placement_;
  int64_t last_pts_ = 0;
  int32_t stream_index_ = 0;
  std::shared_ptr<RotationWindow> rotation_window_;
};

class VertexNode : public Node, public VertexOptions {
 public:
  explicit VertexNode(int32_t id);
  ~VertexNode() override;

  void SetParams(const std::shared_ptr<ActionInfo>& info) override;
  bool Prepare() override;
  bool Draw(const Mat4& world) override;

  // Positions (x, y) and texture coordinates (u, v) of the four corners, in vertex order.
  const float* GetPositions() const { return positions_; }
  const float* GetTexcoords() const { return texcoords_; }

 private:
  std::shared_ptr<ActionInfo> info_;
  RefPtr<Image> image_;
  RefPtr<RHITexture> texture_;
  RefPtr<RHIVertexData> vertex_data_;
  RefPtr<RHIVertexBuffer> position_buffer_;
  RefPtr<RHIVertexBuffer> texcoord_buffer_;
  ShaderDesc shader_;
  float positions_[8] = {-1, 1, 1, 1, -1, -1, 1, -1};
  float texcoords_[8] = {0, 0, 1, 0, 0, 1, 1, 1};
};
