/*
 * Draws groups of image nodes, optionally with a depth and stencil buffer attached for the length
 * of the draw, and a list variant that paints a coloured quad behind a border. A group's Render
 * brackets its drawing with the depth helper: fit the size, Begin, push the depth state, clear,
 * draw, End. The helper saves the GL state it changes and End puts it back, so each Begin needs
 * its End. For the list node, Update decides whether the following Draw paints.
 */
#include "render/nodes/image_group_nodes.h"

#include "render/core/render_log.h"
#include "source/renderer/render_hardware_interface/opengl/gl_api.h"
#include "source/renderer/render_hardware_interface/opengl/gl_framebuffer.h"

// Before C++17 a static constexpr array member needs this definition once its address is used.
constexpr char DepthStencilRender::kName[];

DepthStencilRender::DepthStencilRender(GLDevice* device)
    : device_(device), renderbuffer_(new GLRenderbufferDepthStencil) {}

DepthStencilRender::~DepthStencilRender() = default;

void DepthStencilRender::Resize(int32_t width, int32_t height) {
  // Storage is created again only when the size changes. An empty size is remembered but leaves
  // the existing storage alone.
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  if (width > 0 && height > 0) renderbuffer_->Create(width, height);
}

void DepthStencilRender::FitViewport() {
  GLint v[4] = {0, 0, 0, 0};
  Gl().glGetIntegerv(GL_VIEWPORT, v);
  // The viewport query returns x, y, width and height, so entries 2 and 3 are the size.
  Resize(v[2], v[3]);
}

void DepthStencilRender::Begin() {
  GLint bound = 0;
  Gl().glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  GLFramebuffer* shared = device_ ? device_->GetSharedFramebuffer() : nullptr;
  attached_ = false;
  // Attaching needs the device's shared framebuffer to be the bound one and the renderbuffer to
  // exist already, so sizing comes before Begin. With framebuffer 0 bound nothing is attached and
  // nothing is logged.
  if (shared && bound != 0 && bound == shared->GetName() && renderbuffer_->GetName() != 0) {
    // A render target of the device: its depth and stencil are ours, of its size, until End.
    saved_attachment_ = shared->GetDepthStencil();
    shared->SetDepthStencil(renderbuffer_);
    shared->ApplyAttachments();
    attached_ = true;
  } else if (bound != 0) {
    RENDER_LOG("image_group_node", kZelLogWarn, "framebuffer %d is not the device's: drawn without a depth buffer",
               bound);
  }
  // Set even when nothing was attached, so depth state and clears still take effect on the bound
  // framebuffer.
  active_ = true;
}

void DepthStencilRender::PushDepthState(uint32_t function, bool mask, bool enable) {
  if (!active_) return;
  GLboolean write = GL_TRUE;
  Gl().glGetBooleanv(GL_DEPTH_WRITEMASK, &write);
  GLint func = GL_LESS;
  Gl().glGetIntegerv(GL_DEPTH_FUNC, &func);
  // Every push records the state it replaces, but there is no matching pop; End undoes them all
  // together.
  depth_states_.push_back(DepthState{Gl().glIsEnabled(GL_DEPTH_TEST) == GL_TRUE, write == GL_TRUE,
                                     static_cast<uint32_t>(func)});
  if (enable) {
    Gl().glEnable(GL_DEPTH_TEST);
  } else {
    Gl().glDisable(GL_DEPTH_TEST);
  }
  Gl().glDepthMask(mask ? GL_TRUE : GL_FALSE);
  Gl().glDepthFunc(function);
}

// glClear obeys the depth write mask, so a state with mask true has to be pushed first.
void DepthStencilRender::ClearDepth(float value) {
  if (!active_) return;
  // The clear value is the caller's depth state too: put it back.
  GLfloat saved = 1.0f;
  Gl().glGetFloatv(GL_DEPTH_CLEAR_VALUE, &saved);
  Gl().glClearDepthf(value);
  Gl().glClear(GL_DEPTH_BUFFER_BIT);
  Gl().glClearDepthf(saved);
}

void DepthStencilRender::End() {
  if (attached_) {
    GLFramebuffer* shared = device_->GetSharedFramebuffer();
    shared->SetDepthStencil(saved_attachment_);
    shared->ApplyAttachments();
    attached_ = false;
  }
  saved_attachment_.reset();
  if (!depth_states_.empty()) {
    // The oldest record holds the state from before the first push, so after two pushes it alone
    // is restored.
    const DepthState first = depth_states_.front();
    depth_states_.clear();
    if (first.enabled) {
      Gl().glEnable(GL_DEPTH_TEST);
    } else {
      Gl().glDisable(GL_DEPTH_TEST);
    }
    Gl().glDepthMask(first.mask ? GL_TRUE : GL_FALSE);
    Gl().glDepthFunc(first.function);
  }
  active_ = false;
}

ImageGroupNode::ImageGroupNode(int32_t id) : ImageNodeBase(id) { name_ = NamedHash("ImageGroupNode"); }

ImageGroupNode::~ImageGroupNode() = default;

void ImageGroupNode::EnableDepthStencil(bool enable, bool shared) {
  if (!enable) {
    depth_stencil_.reset();
    return;
  }
  // An existing buffer is kept whatever the shared flag says; switching between shared and private
  // means disabling first.
  if (depth_stencil_) return;
  RenderContext* context = Context();
  GLDevice* device = context ? static_cast<GLDevice*>(context->GetDevice().Get()) : nullptr;
  if (!device) return;
  if (shared) {
    // Groups on one device find the same helper by name. The cast relies on that name holding only
    // a DepthStencilRender.
    RefPtr<RenderState> found = device->FindNamedRenderState(DepthStencilRender::kName);
    depth_stencil_ = static_cast<DepthStencilRender*>(found.Get());
  }
  if (!depth_stencil_) {
    depth_stencil_ = new DepthStencilRender(device);
    if (shared) device->SetNamedRenderState(DepthStencilRender::kName, depth_stencil_);
  }
}

void ImageGroupNode::Render(const Mat4& parent) {
  // The local reference keeps the helper alive until End, even if the member is reset while
  // drawing.
  RefPtr<DepthStencilRender> state = depth_stencil_;
  if (state) {
    state->FitViewport();
    state->Begin();
    state->PushDepthState(GL_LESS, true, true);
    // 1.0 is the far end of the depth range, so with GL_LESS the first fragment nearer than that
    // passes.
    state->ClearDepth(1.0f);
  }
  RenderObject::Render(parent * model_);
  if (state) state->End();
}

void ImageGroupNode::AddChild(RenderObject* child) { AddFillingChild(child); }

void ImageGroupNode::ClearAnimations() { ClearOwnAndChildAnimations(); }

void ImageGroupNode::SetTimeRange(int64_t start, int64_t duration) {
  ImageNodeBase::SetTimeRange(start, duration);
  for (RenderObject* child : children_) {
    // Children that are not Nodes have no time range and are skipped.
    if (RenderObject* node = child->IsKindOf(Node::ClassTypeId())) static_cast<Node*>(node)->SetTimeRange(start, duration);
  }
}

ImageListNode::ImageListNode(int32_t id, int32_t colour_id, int32_t border_id)
    : ImageGroupNode(id), colour_(colour_id), border_id_(border_id) {
  name_ = NamedHash("ImageListNode");
}

void ImageListNode::SetImage(const Vec4& colour, const Vec2& margins) {
  colour_.SetColor(colour);
  // Margins are fractions taken off both sides: 0.1 leaves a size of 0.8 centred on 0.5.
  colour_.SetPlacement(Vec2(0.5f, 0.5f), Vec2(1 - 2 * margins.x, 1 - 2 * margins.y), 0, 1);
}

void ImageListNode::SetBorder(const ImageListInfo& info) {
  auto border = std::make_shared<PureColorBorderInfo>();
  border->inner_line = info.inner_line;
  border->border_color = info.border_color;
  border->outer_line = info.outer_line;
  border->alpha_enabled = info.alpha_enabled;
  for (int i = 0; i < 4; ++i) border->rect[i] = info.rect[i];
  border->pixel_width = static_cast<float>(info.border_pixel_width);
  border->pixel_height = static_cast<float>(info.border_pixel_height);
  SetBorder(border);
}

// Creates the border once, on first need, with the colour node as its input 0.
void ImageListNode::MakeBorder() {
  if (border_) return;
  border_.reset(new PureColorBorderNode(border_id_));
  border_->SetRenderContext(render_context_);
  border_->BindInput(&colour_, 0);
}

void ImageListNode::SetBorder(const std::shared_ptr<PureColorBorderInfo>& border) {
  MakeBorder();
  border_->SetParams(border);
  border_->BindInput(&colour_, 0);
}

void ImageListNode::SetRenderContext(RenderContext* context) {
  ImageGroupNode::SetRenderContext(context);
  colour_.SetRenderContext(context);
  // From here on a border exists, so Draw goes through it even if SetBorder was never called.
  MakeBorder();
  border_->SetRenderContext(context);
}

void ImageListNode::SetTimeRange(int64_t start, int64_t duration) {
  ImageGroupNode::SetTimeRange(start, duration);
  colour_.SetTimeRange(start, duration);
}

void ImageListNode::SetAlpha(float alpha) {
  ImageGroupNode::SetAlpha(alpha);
  colour_.SetAlpha(alpha);
  for (RenderObject* child : children_) {
    // Only image children take the alpha; other kinds are left as they are.
    if (RenderObject* image = child->IsKindOf(ImageNodeBase::ClassTypeId())) static_cast<ImageNodeBase*>(image)->SetAlpha(alpha);
  }
}

void ImageListNode::Update(int64_t pts) {
  // Both ends count: start 1000 and duration 500 enable 1000 to 1500 inclusive.
  enabled_now_ = start_ <= pts && pts <= start_ + duration_;
  ImageGroupNode::Update(pts);
  colour_.Update(pts);
}

bool ImageListNode::Draw(const Mat4& world) {
  if (!enabled_now_) return false;
  // The border has colour_ as its input, so the colour is rendered directly only when there is no
  // border.
  if (border_) {
    border_->Render(world);
  } else {
    colour_.Render(world);
  }
  return true;
}
