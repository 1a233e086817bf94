/*
 * Turns the current picture of the render tree into frames for a sink, by reading back pixels or
 * by drawing to a window. In both nodes Update() stores the pts and Render() then decides whether
 * the frame is due, draws either the shared texture or the node's own content with its first
 * input, and delivers one frame. The pixel path keeps a frame buffer that is made on demand; the
 * window path needs a surface from SetWindow() first.
 */
#include "render/nodes/encoder_output_node.h"

#include <android/native_window.h>

#include "encoder/msg/surface_provider.h"
#include "framework/frame/frame_data_def.h"
#include "render/core/render_context.h"
#include "render/core/render_log.h"
#include "source/renderer/platform/android/native_window_holder.h"
#include "source/renderer/render_hardware_interface/opengl/gl_api.h"
#include "source/renderer/render_hardware_interface/opengl/gl_device.h"
#include "source/renderer/render_hardware_interface/opengl/gl_state_manager.h"

namespace {

RefPtr<GraphicsContext> GraphicsOf(RenderContext* context) {
  if (!context || !context->GetDevice()) return nullptr;
  return context->GetDevice()->GetGraphicsContext();
}

// Uses only the first binding in the map's order. Null stands for no input or no target, and
// callers then skip the input's copy pass.
RefPtr<RHITexture> FirstInputTexture(const Node::InputMap& inputs) {
  if (inputs.empty()) return nullptr;
  const RefPtr<RenderTarget>& target = inputs.begin()->first.target;
  return target ? target->GetColorTexture() : nullptr;
}

void InitCopyShader(ShaderDesc* shader) {
  shader->kind = 3;
  shader->vertex = kDefaultVertexShader;
  shader->fragment = kDefaultFragmentShader;
}

}  // namespace

EncoderOutputNode::EncoderOutputNode(int32_t id) : OutputNode(id) {
  SetName(NamedHash("encoder"));
  InitCopyShader(&shader_);
}

EncoderOutputNode::~EncoderOutputNode() { frame_buffer_.reset(); }

void EncoderOutputNode::Update(int64_t pts) {
  if (!pts_fixed_) pts_ = pts;
}

void EncoderOutputNode::DrawTexture(const RefPtr<RHITexture>& texture, const Mat4& world) {
  renderer_.PrepareProgram(shader_);
  renderer_.BindTexture(texture, 0);
  renderer_.DrawQuad(world);
}

void EncoderOutputNode::Render(const Mat4& parent) {
  // Without an accepting sink nothing is rendered, not even the inputs.
  if (!enabled_ || !sink_ || !sink_->IsAccepting()) return;
  int64_t pts = pts_fixed_ ? fixed_pts_ : pts_;
  if (IsPastEnd(pts) || ShouldDropFrame(pts)) return;
  Mat4 world = parent * transform_.GetMatrix();
  // The inputs are rendered before frame_buffer_ is bound below; FirstInputTexture() later takes
  // the picture from the first one's target.
  RenderInputs();
  if (HasFlag(kFlagSizeChanged)) {
    frame_buffer_.reset();
    ClearFlag(kFlagSizeChanged);
  }
  // If creation fails, this frame is skipped and the pointer stays null, so the next Render()
  // tries again even though the size flag is already cleared.
  if (!frame_buffer_) {
    frame_buffer_ = FrameBuffer::Create(width_, height_, DefaultTextureParams());
    if (!frame_buffer_) return;
    frame_buffer_->SetContext(Context());
  }
  frame_buffer_->Bind();
  frame_buffer_->SetPts(pts);
  VideoFrame* frame = nullptr;
  if (shared_texture_) {
    // A null frame here means that the shortcut was not possible; the texture is then drawn into
    // the buffer and read from there.
    frame = ReadUnchanged(shared_texture_);
    if (!frame) DrawTexture(shared_texture_, world);
  } else {
    RefPtr<RHITexture> input = FirstInputTexture(inputs_);
    // Only when nothing of the node's own would be drawn over the input.
    if (input && !component_ && children_.empty()) frame = ReadUnchanged(input);
    // The input goes in first, so that the component and children drawn next end up on top of it.
    if (input && !frame) DrawTexture(input, world);
    RenderObject::Render(world);
  }
  if (!frame) frame = frame_buffer_->ReadFrame(read_format_);
  if (frame) sink_->OnFrame(frame);
  frame_buffer_->Unbind();
}

// The copy pass draws a texture of the buffer's size over the whole buffer without blending (the
// copy program ignores the world matrix), so it changes no pixel: the picture is read from the
// texture itself and the pass, a full-frame draw, is saved.
VideoFrame* EncoderOutputNode::ReadUnchanged(const RefPtr<RHITexture>& texture) {
  // The shortcut exists for I420 only; any other format is read from the frame buffer after the
  // copy pass.
  if (read_format_ != kPixelFormatI420) return nullptr;
  return frame_buffer_->ReadI420FromTexture(texture.Get());
}

SurfaceOutputNode::SurfaceOutputNode(int32_t id) : OutputNode(id) {
  SetName(NamedHash("encoder"));
  InitCopyShader(&shader_);
}

SurfaceOutputNode::~SurfaceOutputNode() { DropWindow(); }

void SurfaceOutputNode::Update(int64_t pts) {
  if (!pts_fixed_) pts_ = pts;
}

void SurfaceOutputNode::SetEncoderSurface(SurfaceProvider* provider) {
  // The pointer is kept without ownership and used in each Render() that draws, so the provider
  // has to outlive that use. A null provider leaves the present window in place.
  provider_ = provider;
  if (provider_) SetWindow(provider_->GetWindow());
}

void SurfaceOutputNode::DropWindow() {
  RefPtr<GraphicsContext> gc = GraphicsOf(Context());
  // The surface goes before holder_, from which it was created. Without a graphics context or a
  // surface only the fields are reset.
  if (gc && surface_.surface) {
    gc->DestroySurface(surface_);
    gc->MakeCurrent(SurfaceRecord());
  }
  surface_ = SurfaceRecord();
  delete holder_;
  holder_ = nullptr;
  window_ = nullptr;
}

void SurfaceOutputNode::SetWindow(ANativeWindow* window) {
  if (window == window_) return;
  DropWindow();
  if (!window) return;
  ANativeWindow_acquire(window);
  window_ = window;
  holder_ = new ANativeWindowHolder;
  holder_->Set(window);
  // The graphics context has to exist by now: without it the window is stored but surface_ stays
  // empty, and Render() returns early.
  if (RefPtr<GraphicsContext> gc = GraphicsOf(Context())) {
    surface_ = gc->CreateWindowSurface(holder_);
    ++surfaces_made_;
  }
  SetFlag(kFlagNeedsPrepare);
}

void SurfaceOutputNode::DrawTexture(const RefPtr<RHITexture>& texture, const Mat4& world) {
  renderer_.PrepareProgram(shader_);
  renderer_.BindTexture(texture, 0);
  renderer_.DrawQuad(world);
}

void SurfaceOutputNode::Render(const Mat4& parent) {
  if (!enabled_) return;
  int64_t pts = pts_fixed_ ? fixed_pts_ : pts_;
  if (IsPastEnd(pts) || ShouldDropFrame(pts)) return;
  RenderContext* context = Context();
  RefPtr<GraphicsContext> gc = GraphicsOf(context);
  if (!gc || !surface_.surface) return;
  Mat4 world = parent * transform_.GetMatrix();
  // No return follows this line, so each BeginFrame() is matched by the EndFrame() at the end.
  if (provider_) provider_->BeginFrame(0);
  gc->MakeCurrent(surface_);
  // GL counts rows from the bottom, so a picture lower than the window is shifted up: a window of
  // 1088 rows and a height of 1080 give y = 8, leaving the 8 bottom rows outside.
  const int32_t window_h = gc->GetHeight();
  // The time has to be set before SwapBuffers(), which hands over the picture it belongs to.
  gc->SetPresentationTime(surface_, pts);
  GLStateManager& state = static_cast<GLDevice*>(context->GetDevice().Get())->GetStateManager();
  Gl().glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Every pass into the surface uses this one origin: the picture sits at the window's top and
  // an input target popping back to it restores the same rectangle.
  const GLViewport viewport{0, window_h - height_, width_, height_};
  state.PushViewport(viewport, false);
  if (shared_texture_) {
    context->PushViewport(ViewportRect{viewport.x, viewport.y, viewport.width, viewport.height}, false);
    DrawTexture(shared_texture_, world);
    context->PopViewport(1);
  } else {
    context->SetViewportSize(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_));
    // SetViewportSize set GL's viewport at the window origin.
    state.PushViewport(viewport, true);
    Node::Render(world);
    if (RefPtr<RHITexture> input = FirstInputTexture(inputs_)) DrawTexture(input, world);
    state.PopViewport(1);
  }
  gc->SwapBuffers(surface_);
  state.PopViewport(1);
  const int32_t lines[4] = {width_, 0, 0, 0};
  // The marker has a null buffer: the pixels went through the surface, and the sink gets only the
  // size and pts.
  auto* marker = new VideoFrame(static_cast<TextureBufferRef*>(nullptr), width_, height_, kPixelFormatTextureOES, lines,
                                pts, 0, 0, 0, 0);
  // The sink takes over the marker's reference; without a sink it is released here, or it would
  // leak.
  if (sink_) {
    sink_->OnFrame(marker);
  } else {
    marker->Release();
  }
  if (provider_) provider_->EndFrame();
}
