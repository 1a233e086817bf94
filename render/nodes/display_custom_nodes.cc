/*
 * Holds nodes that put their first input on a window surface, hand it to a GL callback, or move
 * and fade it along keyframes. DisplayNode makes its surface current, rebuilds it on a size
 * change, draws, swaps and may then offer a capture, which draws the frame again offscreen.
 * CustomNode lets the callback replace the texture and then draws the outcome. AlphaNode works out
 * its matrix and alpha in Update, which has to run before Draw.
 */
#include "render/nodes/display_custom_nodes.h"

#include <GLES2/gl2.h>

#include <chrono>
#include <cstdlib>

#include "framework/core/class_id.h"
#include "render/core/render_log.h"
#include "source/renderer/platform/android/native_window_holder.h"
#include "source/renderer/render_hardware_interface/opengl/gl_api.h"

const char* const kAlphaVertexShader = kTextureMatrixVertexShader;

const char kAlphaFragmentShader[] =
    "precision mediump float;\n"
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform float u_alpha;\n"
    "void main() {\n"
    "  vec4 c = texture2D(VOXE_Tex0, v_texcoord);\n"
    "  gl_FragColor = vec4(c.rgb, c.a * u_alpha);\n"
    "}\n";

namespace {

// First means first in the map's order. Null when nothing is bound or the target is missing, so
// callers test the result.
RefPtr<RHITexture> FirstTexture(const Node::InputMap& inputs) {
  if (inputs.empty()) return nullptr;
  const RefPtr<RenderTarget>& target = inputs.begin()->first.target;
  return target ? target->GetColorTexture() : nullptr;
}

}  // namespace

// DisplayNode

DisplayNode::DisplayNode(int32_t id) : Node(id), shader_(DefaultShader()) { SetName(NamedHash("DisplayNode")); }

// The surface is destroyed while the window it was made from still exists, and an empty record is
// made current so that no dead surface stays bound.
DisplayNode::~DisplayNode() {
  RefPtr<GraphicsContext> gc = Graphics();
  if (gc && surface_.surface) {
    gc->DestroySurface(surface_);
    gc->MakeCurrent(SurfaceRecord());
  }
  delete window_;
  capture_ = nullptr;
}

int64_t DisplayNode::ClassTypeId() {
  static const int64_t id = ClassIdCounter::Next();
  return id;
}

RenderObject* DisplayNode::IsKindOf(int64_t type_id) {
  return type_id == ClassTypeId() ? this : Node::IsKindOf(type_id);
}

RefPtr<GraphicsContext> DisplayNode::Graphics() {
  RenderContext* context = Context();
  if (!context || !context->GetDevice()) return nullptr;
  return context->GetDevice()->GetGraphicsContext();
}

RefPtr<RHITexture> DisplayNode::FirstInputTexture() const { return FirstTexture(inputs_); }

// Null just unbinds the current surface; window_ and surface_ stay. A holder for another native
// window becomes the node's own and is deleted on replacement or destruction.
void DisplayNode::SetWindow(ANativeWindowHolder* window) {
  RefPtr<GraphicsContext> gc = Graphics();
  if (!window) {
    if (gc) gc->MakeCurrent(SurfaceRecord());
    return;
  }
  // The same window again: the holder handed over is the caller's to keep.
  if (window == window_ || (window_ && window->Get() == window_->Get())) return;
  if (gc && surface_.surface) {
    gc->DestroySurface(surface_);
    gc->MakeCurrent(SurfaceRecord());
  }
  surface_ = SurfaceRecord();
  if (window_) window_->Release();
  delete window_;
  window_ = window;
  if (gc) {
    surface_ = gc->CreateWindowSurface(window_);
    ++surfaces_made_;
  }
}

// Holds one request: a new one replaces the last. With pts 1000 and tolerance 20, frames from 980
// to 1020 match.
void DisplayNode::CaptureAsync(const CaptureCallback& callback, int64_t pts, int64_t tolerance) {
  capture_ = callback;
  capture_pts_ = pts;
  capture_tolerance_ = tolerance;
}

void DisplayNode::Update(int64_t pts) {
  RenderObject::Update(pts);
  last_pts_ = pts;
}

void DisplayNode::Render(const Mat4& parent) {
  if (!enabled_) return;
  RenderContext* context = Context();
  RefPtr<GraphicsContext> gc = Graphics();
  if (!gc || !context) return;
  gc->MakeCurrent(surface_);
  width_ = surface_.surface ? gc->GetWidth() : 0;
  height_ = surface_.surface ? gc->GetHeight() : 0;
  // A size that differs from the last drawn frame means a resized window, so the surface is made
  // anew and its size read again. Before the first drawn frame both last values are 0 and nothing
  // is rebuilt.
  if ((last_width_ != 0 || last_height_ != 0) && (width_ != last_width_ || height_ != last_height_) && window_) {
    gc->DestroySurface(surface_);
    surface_ = gc->CreateWindowSurface(window_);
    ++surfaces_made_;
    gc->MakeCurrent(surface_);
    width_ = gc->GetWidth();
    height_ = gc->GetHeight();
  }
  // Leaves before PushViewport, so pushes and pops stay even.
  if (width_ <= 0 || height_ <= 0) {
    RENDER_LOG("display_node", kZelLogError, "context get size(%d, %d)", width_, height_);
    return;
  }
  context->SetViewportSize(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_));
  context->PushViewport(ViewportRect{0, 0, width_, height_}, false);
  Node::Render(parent);
  if (RefPtr<RHITexture> texture = FirstInputTexture()) {
    renderer_.PrepareProgram(shader_);
    renderer_.BindTexture(texture, 0);
    renderer_.DrawQuad(parent);
  }
  gc->SwapBuffers(surface_);
  context->PopViewport(1);
  last_width_ = width_;
  last_height_ = height_;
  if (capture_ && std::llabs(last_pts_ - capture_pts_) <= capture_tolerance_) {
    // The callback runs from a copy, so it may call CaptureAsync without replacing the function
    // that is running. The lambda it gets holds this and must not outlive the node.
    CaptureCallback callback = capture_;
    callback(last_pts_, [this](std::shared_ptr<std::vector<uint8_t>>* buffer, int32_t* w, int32_t* h) {
      return Capture(buffer, w, h);
    });
  }
}

// Draws again into an offscreen target of the window's size and does not read the surface, which
// has been swapped by then. The outputs are written on success, with 4 bytes a pixel and 0
// returned; on -1 they are untouched.
int32_t DisplayNode::Capture(std::shared_ptr<std::vector<uint8_t>>* buffer, int32_t* width, int32_t* height) {
  RenderContext* context = Context();
  RHIDevice* device = context ? context->GetDevice().Get() : nullptr;
  RefPtr<RenderTarget> target =
      device && width_ > 0 && height_ > 0 ? device->CreateRenderTarget(width_, height_, 3) : RefPtr<RenderTarget>();
  if (!target) {
    RENDER_LOG("display_node", kZelLogWarn, "ScreenCapture fail, can not new render target with width: %u, height %u",
               static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    return -1;
  }
  RefPtr<TextureDescriptor> d(
      new TextureDescriptor(3, static_cast<uint32_t>(width_), static_cast<uint32_t>(height_), 0));
  RefPtr<RHITexture> texture = device->AcquireTexture(d, nullptr);
  target->SetColorTexture(texture);
  target->Begin();
  Node::Render(Mat4());
  if (RefPtr<RHITexture> shown = FirstInputTexture()) {
    NodeRenderer renderer;
    renderer.PrepareProgram(DefaultShader());
    renderer.BindTexture(shown, 0);
    renderer.DrawQuad(transform_.GetMatrix());
  }
  target->End();
  *width = width_;
  *height = height_;
  *buffer = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(width_) * height_ * 4);
  texture->GetBytes((*buffer)->data(), TextureRegion(0, 0, 0, width_, height_, 0), true, 3);
  // Detached before it is recycled, so the target holds no texture that the pool may hand out
  // again.
  target->SetColorTexture(nullptr);
  device->RecycleTexture(texture);
  return 0;
}

// CustomNode

CustomNode::CustomNode(int32_t id) : Node(id), shader_(DefaultShader()) { SetName(NamedHash("CustomNode")); }

CustomNode::~CustomNode() {
  if (release_) release_();
}

bool CustomNode::Prepare() {
  if (prepare_) prepare_(nullptr);
  return true;
}

bool CustomNode::Draw(const Mat4& world) {
  RefPtr<RHITexture> input = FirstTexture(inputs_);
  if (!input || !input->GetDescriptor()) return false;
  // With a buffer bound, GLES reads vertex pointers as offsets into it, so callback code that
  // passes client arrays needs none bound.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  GLint framebuffer = 0;
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  glGetIntegerv(GL_VIEWPORT, viewport);
  uint32_t id = static_cast<uint32_t>(input->GetId());
  int32_t width = static_cast<int32_t>(input->GetDescriptor()->width_);
  int32_t height = static_cast<int32_t>(input->GetDescriptor()->height_);
  if (draw_) {
    auto start = std::chrono::system_clock::now();
    id = draw_(id, width, height, pts_);
    int64_t elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - start).count();
    // A negative average means no sample yet. After that a new time counts half: 10, 20, 5 give
    // 10, 15, 10.
    average_ms_ = average_ms_ < 0 ? elapsed : (average_ms_ + elapsed) / 2;
  }
  GLint now_framebuffer = 0;
  GLint now_viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &now_framebuffer);
  glGetIntegerv(GL_VIEWPORT, now_viewport);
  // Framebuffer and viewport are put back so that DrawQuad lands where this node was asked to
  // draw. Other GL state that draw_ changes is not restored here.
  if (now_framebuffer != framebuffer) glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
  if (now_viewport[0] != viewport[0] || now_viewport[1] != viewport[1] || now_viewport[2] != viewport[2] ||
      now_viewport[3] != viewport[3])
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  RenderContext* context = Context();
  if (!context || !context->GetDevice()) return false;
  renderer_.PrepareProgram(shader_);
  // A foreign id is wrapped with the input's width and height, so the callback's texture is taken
  // to have the same size.
  RefPtr<RHITexture> shown = id == static_cast<uint32_t>(input->GetId())
                                 ? input
                                 : context->GetDevice()->WrapTexture2D(static_cast<int32_t>(id), width, height, 1);
  renderer_.BindTexture(shown, 0);
  renderer_.DrawQuad(world);
  return true;
}

// AlphaNode

AlphaNode::AlphaNode(int32_t id) : Node(id) {
  shader_.kind = 3;
  shader_.vertex = kAlphaVertexShader;
  shader_.fragment = kAlphaFragmentShader;
}

AlphaNode::~AlphaNode() = default;

void AlphaNode::Update(int64_t pts) {
  std::shared_ptr<AlphaKeyframes> keys = source_.lock();
  if (!keys || keys->empty()) {
    visible_ = false;
    return;
  }
  // A period other than 0 loops the keys: pts 2500 with period 1000 gives 500.
  int64_t t = period_ != 0 ? pts % period_ : pts;
  // The first key's time is excluded and the last included, so lower_bound finds a key past the
  // first and prev exists. With keys at 0, 100 and 200, t 150 gives r 100, q 200 and g 0.5, while
  // t 0 hides the node.
  if (!(keys->begin()->first < t && t <= keys->rbegin()->first)) {
    visible_ = false;
    return;
  }
  auto q = keys->lower_bound(t);
  auto r = std::prev(q);
  const AlphaKeyframe& a = r->second;
  const AlphaKeyframe& b = q->second;
  float g = static_cast<float>(t - r->first) / static_cast<float>(q->first - r->first);
  auto lerp = [g](float x, float y) { return x == y ? x : x + (y - x) * g; };
  alpha_ = lerp(a.alpha, b.alpha);
  angle_ = lerp(a.angle, b.angle);
  if (!axis_) axis_.reset(new Vec3(0, 0, 1));
  *axis_ = Vec3(0, 0, 1);
  // The pivot is not interpolated: it holds a's value until the next key.
  pivot_ = Vec3(a.pivot_x, a.pivot_y, 1);
  // Turns pixels from the top left into -1..1 with y up; a reference size of 0 counts as 1. In 200
  // x 100, point 50, 25 gives -0.5, 0.5.
  auto clip = [](const AlphaKeyframe& k) {
    float w = k.reference_width != 0 ? k.reference_width : 1;
    float h = k.reference_height != 0 ? k.reference_height : 1;
    return Vec2(2 * k.x / w - 1, 1 - 2 * k.y / h);
  };
  Vec2 pa = clip(a);
  if (a.x == b.x && a.y == b.y) {
    position_ = Vec3(pa.x, pa.y, 0);
  } else {
    Vec2 pb = clip(b);
    position_ = Vec3(pa.x + (pb.x - pa.x) * g, pa.y + (pb.y - pa.y) * g, 0);
  }
  scale_ = Vec3(lerp(a.scale_x, b.scale_x), lerp(a.scale_y, b.scale_y), 1);
  Mat4 m = Mat4::Ortho(-1, 1, -1, 1, -1, 1);
  m.Translate(position_);
  RenderContext* context = Context();
  float w = context ? static_cast<float>(context->GetWidth()) : 0;
  float h = context ? static_cast<float>(context->GetHeight()) : 0;
  // Rotation happens with x stretched by w / h and squeezed back after, else the picture would
  // skew while turning on an output that is not square. The size test keeps both divisions from
  // zero.
  if (axis_ && angle_ != 0 && w > 0 && h > 0) {
    m.Scale(h / w, 1, 1);
    m.Translate(pivot_);
    m.Rotate(*axis_, angle_);
    m.Translate(Vec3(-pivot_.x, -pivot_.y, -pivot_.z));
    m.Scale(w / h, 1, 1);
  }
  m.Scale(scale_);
  model_ = m;
  visible_ = true;
}

bool AlphaNode::Draw(const Mat4& world) {
  (void)world;
  // A hidden node counts as drawn.
  if (!visible_) return true;
  // The input's texture of this frame: a pooled target texture may have gone to another node
  // since an earlier frame.
  RefPtr<RHITexture> texture = input_texture_ ? input_texture_ : FirstTexture(inputs_);
  if (!texture) return true;
  renderer_.PrepareProgram(shader_);
  renderer_.BindTexture(texture, 0);
  Mat4 identity;
  renderer_.SetUniform("textureMatrix", 26, identity.m, 64, 1);
  renderer_.SetUniform("u_alpha", 21, &alpha_, 4, 1);
  renderer_.SetBlendMode(BlendMode{0x302, 0x303});
  renderer_.DrawQuad(model_);
  return true;
}
