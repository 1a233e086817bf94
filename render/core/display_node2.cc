/*
 * Draws each input into its off-screen target, shows the first target's picture in a window and
 * passes that texture on to the children. SetWindow makes or drops the window surface, and Render
 * does the work of one frame. Refit rebuilds the quad only while geometry_dirty_ is raised, which
 * a new window or a changed surface size does. Capture draws into a temporary target of the size
 * the last Render measured.
 */
#include "render/core/display_node2.h"

#include <string.h>

#include "render/core/output_node.h"
#include "render/core/render_log.h"
#include "source/renderer/platform/android/native_window_holder.h"

namespace {

// The positions span the whole of clip space, and v is 1 at the top because GL keeps the bottom
// row first. Refit starts from this table and changes only u and v.
const float kQuad[20] = {-1, 1, 0, 0, 1, -1, -1, 0, 0, 0, 1, 1, 0, 1, 1, 1, -1, 0, 1, 0};

RefPtr<GraphicsContext> GraphicsOf(RenderContext* context) {
  if (!context || !context->GetDevice()) return nullptr;
  return context->GetDevice()->GetGraphicsContext();
}

}  // namespace

DisplayNode2::DisplayNode2(int32_t id) : Node(id) {
  SetName(NamedHash("DisplayNode2"));
  shader_.kind = 3;
  shader_.vertex = kDefaultVertexShader;
  shader_.fragment = kDefaultFragmentShader;
  memcpy(quad_, kQuad, sizeof(quad_));
}

// The surface goes before the window it was made from, so the holder is deleted last.
DisplayNode2::~DisplayNode2() {
  RefPtr<GraphicsContext> gc = GraphicsOf(Context());
  if (gc && surface_.surface) {
    gc->DestroySurface(surface_);
    gc->MakeCurrent(SurfaceRecord());
  }
  delete window_;
}

// The old surface is destroyed first, then its holder, and only then is a surface made for the new
// window. Null detaches: surface_ stays empty and Render stops at its size check.
void DisplayNode2::SetWindow(ANativeWindowHolder* window) {
  // The same window through another holder changes nothing; that holder stays its record's
  // (a record applied again hands it over again).
  if (window && window_ && window->Get() == window_->Get()) return;
  RefPtr<GraphicsContext> gc = GraphicsOf(Context());
  // Stands before the equality test so that a null call clears the current surface even when
  // window_ is already null.
  if (!window && gc) gc->MakeCurrent(SurfaceRecord());
  // Only null against null can still match here, as equal holders have returned above.
  if (window == window_) return;
  if (gc && surface_.surface) {
    gc->DestroySurface(surface_);
    gc->MakeCurrent(SurfaceRecord());
  }
  surface_ = SurfaceRecord();
  delete window_;
  window_ = window;
  if (window_ && gc) {
    surface_ = gc->CreateWindowSurface(window_);
    ++surfaces_made_;
  }
  geometry_dirty_ = true;
}

// The first input in the container's order is the one shown and shared; later inputs are rendered
// into their targets only.
RefPtr<RenderTarget> DisplayNode2::FirstTarget() const {
  if (inputs_.empty()) return nullptr;
  return inputs_.begin()->first.target;
}

// Without fill mode the whole texture is stretched over the window. With it, a and b are the
// scales that cover the window's width and height; the larger one wins and the other axis is
// cropped equally at both ends.
void DisplayNode2::Refit(int32_t window_w, int32_t window_h, int32_t texture_w, int32_t texture_h) {
  memcpy(quad_, kQuad, sizeof(quad_));
  if (fill_mode_ && texture_w > 0 && texture_h > 0) {
    float a = static_cast<float>(window_w) / static_cast<float>(texture_w);
    float b = static_cast<float>(window_h) / static_cast<float>(texture_h);
    if (a > b) {
      // A 1000x1000 window with a 500x1000 texture gives a = 2, b = 1 and g = 0.25, so v runs from
      // 0.25 to 0.75 and a 500x500 part is shown.
      float g = (1 - b / a) * 0.5f;
      quad_[4] = quad_[14] = 1 - g;  // top
      quad_[9] = quad_[19] = g;      // bottom
    } else {
      // A 1000x1000 window with a 1000x500 texture gives e = 0.25 and crops the sides. Equal
      // scales give e = 0, which leaves the full texture.
      float e = (1 - a / b) * 0.5f;
      quad_[3] = quad_[8] = e;        // left
      quad_[13] = quad_[18] = 1 - e;  // right
    }
  }
  RenderContext* context = Context();
  if (context && context->GetDevice()) {
    BufferDesc desc;
    desc.size = sizeof(quad_);
    renderer_.SetVertexBuffer(context->GetDevice()->CreateVertexBuffer(desc, quad_));
  }
  ++refits_;
}

void DisplayNode2::Render(const Mat4& parent) {
  if (!enabled_) return;
  RenderContext* context = Context();
  RefPtr<GraphicsContext> gc = GraphicsOf(context);
  if (!gc) return;
  gc->MakeCurrent(surface_);
  surface_width_ = surface_.surface ? gc->GetWidth() : 0;
  surface_height_ = surface_.surface ? gc->GetHeight() : 0;
  if (surface_width_ == 0 || surface_height_ == 0) {
    RENDER_LOG("display_node2", kZelLogError, "context get size(%d, %d)", surface_width_, surface_height_);
    return;
  }
  // A last size of zero means that no frame was shown yet, so the first frame is not taken for a
  // resize. After a real change the size is read again from the new surface.
  if ((last_width_ != 0 || last_height_ != 0) && (surface_width_ != last_width_ || surface_height_ != last_height_)) {
    geometry_dirty_ = true;
    gc->DestroySurface(surface_);
    surface_ = gc->CreateWindowSurface(window_);
    ++surfaces_made_;
    gc->MakeCurrent(surface_);
    surface_width_ = gc->GetWidth();
    surface_height_ = gc->GetHeight();
  }
  // Popped after the swap; no return may come between the two, or the viewport stack loses its
  // balance.
  context->PushViewport(ViewportRect{0, 0, surface_width_, surface_height_}, false);
  Mat4 model = parent * transform_.GetMatrix();
  for (const auto& entry : inputs_) {
    const RefPtr<RenderTarget>& target = entry.first.target;
    if (!target) {
      RENDER_LOG("display_node2", kZelLogError, "Display target invalid which in targetnode");
      continue;
    }
    if (!target->GetColorTexture()) {
      RefPtr<TextureDescriptor> d(new TextureDescriptor(3, static_cast<uint32_t>(target->GetWidth()),
                                                        static_cast<uint32_t>(target->GetHeight()), 0));
      target->SetColorTexture(context->GetDevice()->AcquireTexture(d, nullptr));
    }
    target->Begin();
    // The source gets parent and not model: this node's own transform is applied once, when the
    // picture is drawn on the window.
    if (entry.first.source) entry.first.source->Render(parent);
    target->End();
  }
  RefPtr<RenderTarget> first = FirstTarget();
  if (!inputs_.empty()) {
    RefPtr<RHITexture> texture = first ? first->GetColorTexture() : nullptr;
    if (!texture) {
      RENDER_LOG("display_node2", kZelLogError, "target texture invalid in display targetnode");
    } else {
      if (geometry_dirty_) {
        quad_window_w_ = surface_width_;
        quad_window_h_ = surface_height_;
        quad_texture_w_ = static_cast<int32_t>(texture->GetDescriptor()->width_);
        quad_texture_h_ = static_cast<int32_t>(texture->GetDescriptor()->height_);
        Refit(quad_window_w_, quad_window_h_, quad_texture_w_, quad_texture_h_);
        geometry_dirty_ = false;
      }
      renderer_.PrepareProgram(shader_);
      renderer_.BindTexture(texture, 0);
      renderer_.DrawQuad(model);
    }
  }
  gc->SwapBuffers(surface_);
  context->PopViewport(1);
  last_width_ = surface_width_;
  last_height_ = surface_height_;
  if (!first) return;
  RefPtr<RHITexture> shown = first->GetColorTexture();
  // Iterates over a copy, so a child that changes children_ while rendering does not disturb the
  // loop.
  std::vector<RenderObject*> children = children_;
  for (RenderObject* child : children) {
    if (RenderObject* out = child->IsKindOf(OutputNode::ClassTypeId()))
      static_cast<OutputNode*>(out)->SetSharedTexture(shown);
    // Children start from the identity matrix, since the shared picture does not depend on where
    // this node stands. An output node needs its texture set before this call.
    child->Render(Mat4());
  }
}

// On failure the three out parameters stay untouched.
int32_t DisplayNode2::Capture(std::shared_ptr<std::vector<uint8_t>>* buffer, int32_t* width, int32_t* height) {
  RenderContext* context = RenderContext::GetCurrent();
  RHIDevice* device = context ? context->GetDevice().Get() : nullptr;
  // Nothing was shown yet without a surface size.
  RefPtr<RenderTarget> target = device && surface_width_ > 0 && surface_height_ > 0
                                    ? device->CreateRenderTarget(surface_width_, surface_height_, 3)
                                    : RefPtr<RenderTarget>();
  if (!target) {
    RENDER_LOG("display_node2", kZelLogWarn, "ScreenCapture failed: target(width=%d, height=%d) is null",
               surface_width_, surface_height_);
    return -1;
  }
  RefPtr<TextureDescriptor> d(
      new TextureDescriptor(3, static_cast<uint32_t>(surface_width_), static_cast<uint32_t>(surface_height_), 0));
  RefPtr<RHITexture> texture = device->AcquireTexture(d, nullptr);
  target->SetColorTexture(texture);
  target->Begin();
  // The qualified call runs the base class's drawing; this class's Render would draw to the window
  // and swap.
  Node::Render(Mat4());
  RefPtr<RenderTarget> first = FirstTarget();
  if (first && first->GetColorTexture()) {
    // A fresh renderer lacks the vertex buffer that Refit gave to renderer_, so the fill mode's
    // crop does not reach the capture.
    NodeRenderer renderer;
    ShaderDesc shader;
    shader.vertex = kDefaultVertexShader;
    shader.fragment = kDefaultFragmentShader;
    renderer.PrepareProgram(shader);
    renderer.BindTexture(first->GetColorTexture(), 0);
    renderer.DrawQuad(transform_.GetMatrix());
  }
  target->End();
  *width = surface_width_;
  *height = surface_height_;
  *buffer = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(surface_width_) * surface_height_ * 4);
  // The bytes must be out before the texture is recycled. A 1280x720 surface takes 3686400 of
  // them.
  texture->GetBytes((*buffer)->data(), TextureRegion(0, 0, 0, surface_width_, surface_height_, 0), true, 3);
  device->RecycleTexture(texture);
  return 0;
}
