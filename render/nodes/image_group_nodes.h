// ImageGroupNode (tag 25) gathers image nodes into one layer with one placement and, with depth
// testing on, resolves overlapping children by depth in the target that was bound; ImageListNode
// (tag 26) adds a coloured panel and an optional border behind them. DepthStencilRender owns the
// depth-stencil renderbuffer and saves and restores the GL depth state around a group.
// Render thread only.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "render/nodes/border_cache_nodes.h"
#include "render/nodes/image_node_base.h"
#include "render/nodes/panel_nodes.h"
#include "source/renderer/render_hardware_interface/opengl/gl_device.h"

class DepthStencilRender : public RenderState {
 public:
  static constexpr char kName[] = "ImageGroupNode_DepthStencilRender";

  explicit DepthStencilRender(GLDevice* device);
  ~DepthStencilRender() override;

  GLRenderbuffer* GetRenderbuffer() const { return renderbuffer_.Get(); }
  void Resize(int32_t width, int32_t height);
  // Resize to the current viewport.
  void FitViewport();
  // Attaches the renderbuffer to the bound target (the window's own depth and stencil serve
  // the default framebuffer).
  void Begin();
  void PushDepthState(uint32_t function, bool mask, bool enable);
  void ClearDepth(float value);
  void End();

  bool IsActive() const { return active_; }
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }

 private:
  struct DepthState {
    bool enabled;
    bool mask;
    uint32_t function;
  };
  GLDevice* device_;
  int32_t width_ = 0, height_ = 0;
  bool active_ = false;
  bool attached_ = false;
  RefPtr<GLRenderbufferDepthStencil> renderbuffer_;
  RefPtr<GLRenderbuffer> saved_attachment_;
  std::vector<DepthState> depth_states_;
};

class ImageGroupNode : public ImageNodeBase, public ImageGroupOptions {
 public:
  explicit ImageGroupNode(int32_t id);
  ~ImageGroupNode() override;

  void EnableDepthStencil(bool enable, bool shared) override;
  void Render(const Mat4& parent) override;
  void AddChild(RenderObject* child) override;
  void ClearAnimations() override;
  bool Draw(const Mat4& world) override {
    (void)world;
    return true;
  }
  void SetTimeRange(int64_t start, int64_t duration) override;
  const RefPtr<DepthStencilRender>& GetDepthStencil() const { return depth_stencil_; }

 protected:
  RefPtr<DepthStencilRender> depth_stencil_;
};

class ImageListNode : public ImageGroupNode, public ImageListOptions {
 public:
  // The inner colour and border nodes take the ids given.
  ImageListNode(int32_t id, int32_t colour_id, int32_t border_id);
  void SetImage(const Vec4& colour, const Vec2& margins) override;
  // The tag-26 border fields as a border description.
  void SetBorder(const ImageListInfo& info) override;
  void SetBorder(const std::shared_ptr<PureColorBorderInfo>& border);
  void SetRenderContext(RenderContext* context) override;
  void SetTimeRange(int64_t start, int64_t duration) override;
  void SetAlpha(float alpha) override;
  void Update(int64_t pts) override;
  bool Draw(const Mat4& world) override;

  ColorNode& GetColorNode() { return colour_; }
  PureColorBorderNode* GetBorder() const { return border_.get(); }

 private:
  void MakeBorder();

  ColorNode colour_;
  int32_t border_id_;
  std::unique_ptr<PureColorBorderNode> border_;
  bool enabled_now_ = false;
};
