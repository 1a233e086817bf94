/*
 * Groups of nodes that choose and link what is drawn for each frame, working on members they hold
 * as plain pointers. Update makes the choice for a time and the drawing calls read it, so Update
 * must come first for each frame. ContainerGroup chains its active members through offscreen
 * targets, each one reading the result of the one before. OverlayGroup draws its input's texture
 * and then its members over it. BackgroundDisplayGroup runs either its first member alone or a
 * chain of inner passes that puts a blurred copy of that member behind it.
 */
#include "render/nodes/node_groups.h"

#include <algorithm>

#include "render/core/render_log.h"
#include "render/nodes/display_custom_nodes.h"

// Samples the blurred picture from a cropped part of the canvas, then blends the sharp one over it
// by alpha; the result is opaque. With inAspect 0.5, outAspect 1 and blurOffset 0, g is 0.5 and
// both offsets are 0.25, so the middle half is enlarged to the full canvas and side bars of a
// fitted picture fall outside it.
const char kBackgroundFillFragmentShader[] =
    "precision mediump float;\n"
    "varying vec2 v_texcoord;\n"
    "varying vec2 v_texcoord1;\n"
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform sampler2D VOXE_Tex1;\n"
    "uniform float inAspect;\n"
    "uniform float outAspect;\n"
    "uniform float blurOffset;\n"
    "void main() {\n"
    "  float xoffset;\n"
    "  float yoffset;\n"
    "  float g;\n"
    "  if (inAspect < outAspect) {\n"
    "    xoffset = (1.0 - (inAspect / outAspect - blurOffset * 8.0)) * 0.5;\n"
    "    yoffset = (1.0 - inAspect / outAspect) * 0.5;\n"
    "    g = (inAspect - blurOffset * 8.0) / outAspect;\n"
    "  } else {\n"
    "    xoffset = (1.0 - outAspect / inAspect) * 0.5;\n"
    "    yoffset = (1.0 - (outAspect / inAspect - blurOffset * 8.0)) * 0.5;\n"
    "    g = (outAspect - blurOffset * 8.0) / inAspect;\n"
    "  }\n"
    "  vec4 blurred = texture2D(VOXE_Tex0, vec2(v_texcoord.x * g + xoffset, v_texcoord.y * g + yoffset));\n"
    "  vec4 sharp = texture2D(VOXE_Tex1, v_texcoord1);\n"
    "  float a = sharp.a;\n"
    "  if (a < 0.992) {\n"
    "    gl_FragColor = vec4(blurred.rgb * (1.0 - a) + sharp.rgb * a, 1.0);\n"
    "  } else {\n"
    "    gl_FragColor = vec4(sharp.rgb, 1.0);\n"
    "  }\n"
    "}\n";

namespace {

Node* FirstSource(const Node::InputMap& inputs) { return inputs.empty() ? nullptr : inputs.begin()->first.source; }

}  // namespace

// NodeGroup

NodeGroup::NodeGroup(int32_t id) : Node(id) { SetName(NamedHash("NodeGroup")); }

NodeGroup::~NodeGroup() = default;

// Compares ids, not pointers: a different node with an id already present is dropped and the
// earlier one stays.
void NodeGroup::AddUniqueChild(Node* node) {
  if (!node) return;
  for (Node* m : members_)
    if (m->GetId() == node->GetId()) return;
  members_.push_back(node);
}

void NodeGroup::ClearChildren() {
  Node::ClearChildren();
  ClearNodes();
}

// ContainerGroup

ContainerGroup::ContainerGroup(int32_t id) : NodeGroup(id) {}

// The members may be gone before the group: the registry deletes its nodes in any order.
ContainerGroup::~ContainerGroup() = default;

// Keeps one target per source node and reuses it until the context's size changes. A failed
// creation leaves the entry null, so the next call tries again.
RefPtr<RenderTarget> ContainerGroup::TargetFor(Node* source) {
  RenderContext* context = Context();
  if (!context || !context->GetDevice()) return nullptr;
  Intermediate& entry = targets_[source];
  if (!entry.target || entry.width != context->GetWidth() || entry.height != context->GetHeight()) {
    entry.target = context->GetDevice()->CreateRenderTarget(static_cast<int32_t>(context->GetWidth()),
                                                            static_cast<int32_t>(context->GetHeight()), 3);
    entry.width = context->GetWidth();
    entry.height = context->GetHeight();
    if (entry.target) context->TrackObject(entry.target);
  }
  return entry.target;
}

void ContainerGroup::Update(int64_t pts) {
  active_.clear();
  if (exclusive_) {
    // Searched from the back, so among several active members the one added last wins.
    for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
      if ((*it)->IsActiveAt(pts)) {
        active_.push_back(*it);
        break;
      }
    }
  } else {
    for (Node* m : members_)
      if (m->IsActiveAt(pts)) active_.push_back(m);
  }
  // Inactive members are unlinked too, since the previous frame may have chained them differently.
  for (Node* m : members_) {
    m->ClearChildList();
    m->DropInputs();
  }
  Node* p = FirstSource(inputs_);
  if (active_.empty()) {
    if (p) p->UpdateTree(pts);
    return;
  }
  // With input P and active members A and B, A reads P's target and B reads A's. Without an input,
  // the first active member stays unbound.
  for (Node* r : active_) {
    r->UpdateTree(pts);
    if (p) r->BindInputTexture(p, TargetFor(p), 0);
    p = r;
  }
}

// Active members render in chain order, because each reads its predecessor's target. With none
// active the group's input passes straight through.
void ContainerGroup::Render(const Mat4& parent) {
  if (!active_.empty()) {
    for (Node* r : active_) r->Render(parent);
  } else if (Node* p = FirstSource(inputs_)) {
    p->Render(parent);
  }
  RenderObject::Render(parent);
}

// OverlayGroup

OverlayGroup::OverlayGroup(int32_t id) : NodeGroup(id), shader_(DefaultShader()) {}

OverlayGroup::~OverlayGroup() = default;

void OverlayGroup::Update(int64_t pts) {
  for (Node* m : members_) m->UpdateTree(pts);
}

bool OverlayGroup::Draw(const Mat4& world) {
  if (inputs_.empty() || !inputs_.begin()->first.target) return false;
  RefPtr<RHITexture> texture = inputs_.begin()->first.target->GetColorTexture();
  if (!texture) return false;
  renderer_.PrepareProgram(shader_);
  renderer_.BindTexture(texture, 0);
  renderer_.DrawQuad(world);
  for (Node* m : members_) {
    // Handed over on every draw and before the member renders, as the input's texture can change
    // between frames.
    if (auto* alpha = dynamic_cast<AlphaNode*>(m)) alpha->SetInputTexture(texture);
    m->Render(world);
  }
  return true;
}

// BackgroundSourceNode

bool BackgroundSourceNode::Draw(const Mat4& world) {
  renderer_.PrepareProgram(shader_);
  // With a single input the given world matrix is replaced by the inverse of the source's own,
  // which cancels its placement: a source scaled by 0.5 is drawn on a quad scaled by 2.
  if (inputs_.size() == 1 && inputs_.begin()->first.source)
    return ShaderNode::Draw(inputs_.begin()->first.source->GetMatrix().Inverse());
  return ShaderNode::Draw(world);
}

// BackgroundFillNode

BackgroundFillNode::BackgroundFillNode(int32_t id) : Node(id) {
  shader_.kind = 3;
  shader_.vertex = kDualTexcoordVertexShader;
  shader_.fragment = kBackgroundFillFragmentShader;
}

bool BackgroundFillNode::Draw(const Mat4& world) {
  RenderContext* context = Context();
  if (!context || context->GetWidth() == 0 || context->GetHeight() == 0) return false;
  renderer_.PrepareProgram(shader_);
  RefPtr<RHITexture> sharp;
  for (const auto& entry : inputs_) {
    if (!entry.first.target) continue;
    RefPtr<RHITexture> t = entry.first.target->GetColorTexture();
    renderer_.BindTexture(t, entry.second);
    // Slot 1 carries the sharp picture, whose size gives the input aspect; slot 0 carries the
    // blurred one.
    if (entry.second == 1) sharp = t;
  }
  if (!sharp || !sharp->GetDescriptor() || sharp->GetDescriptor()->height_ == 0) return false;
  const float cw = static_cast<float>(context->GetWidth());
  const float ch = static_cast<float>(context->GetHeight());
  float out_aspect = cw / ch;
  float in_aspect = static_cast<float>(sharp->GetDescriptor()->width_) / static_cast<float>(sharp->GetDescriptor()->height_);
  // Turns the radius from pixels into a share of the canvas: on 1000x500 with a square picture,
  // radius 10 gives 10 / 1000 = 0.01.
  float blur_offset = static_cast<float>(radius_) / (out_aspect >= in_aspect ? cw : ch);
  renderer_.SetUniform("inAspect", 21, &in_aspect, 4, 1);
  renderer_.SetUniform("outAspect", 21, &out_aspect, 4, 1);
  renderer_.SetUniform("blurOffset", 21, &blur_offset, 4, 1);
  renderer_.DrawQuad(world);
  return true;
}

// BackgroundDisplayGroup

BackgroundDisplayGroup::BackgroundDisplayGroup(int32_t id)
    : NodeGroup(id), fill_(id), first_(id), second_(id), source_(id) {}

// Undoes the links among the inner nodes, and to the outer member, while all four nodes still
// exist.
BackgroundDisplayGroup::~BackgroundDisplayGroup() {
  fill_.ClearInputs();
  second_.ClearInputs();
  first_.ClearInputs();
  source_.ClearInputs();
}

// The inner passes are fields and not in members_, so the context is handed to them here.
void BackgroundDisplayGroup::SetRenderContext(RenderContext* context) {
  NodeGroup::SetRenderContext(context);
  fill_.SetRenderContext(context);
  first_.SetRenderContext(context);
  second_.SetRenderContext(context);
  source_.SetRenderContext(context);
}

void BackgroundDisplayGroup::ApplyRadius() {
  // The passes and the fill node follow the current range's radius, not only the first one's.
  if (applied_radius_ == blur_radius_) return;
  applied_radius_ = blur_radius_;
  first_.SetRadius(blur_radius_);
  second_.SetRadius(blur_radius_);
  fill_.SetRadius(static_cast<int32_t>(blur_radius_));
}

bool BackgroundDisplayGroup::Prepare() {
  if (members_.empty()) return true;
  Node* p = members_.front();
  RenderContext* context = Context();
  SetRenderContext(context);
  // Rewired only when the first member changes. The member feeds source_, first_, second_ and then
  // slot 0 of fill_, and also goes directly to slot 1.
  if (bound_member_ != p) {
    fill_.ClearInputs();
    second_.ClearInputs();
    first_.ClearInputs();
    source_.ClearInputs();
    source_.BindInput(p, 0);
    first_.BindInput(&source_, 0);
    second_.BindInput(&first_, 0);
    fill_.BindInput(&second_, 0);
    fill_.BindInput(p, 1);
    bound_member_ = p;
  }
  // Keeps ApplyRadius from returning early, so the passes get the radius even if it has not
  // changed.
  applied_radius_ = -1;
  ApplyRadius();
  if (context && context->GetWidth() > 0 && context->GetHeight() > 0) {
    // The blur is split by axis: the first pass steps vertically and the second horizontally. A
    // step factor of 2 on a height of 1000 gives 0.002.
    first_.SetTexelOffsets(0, step_factor_ / static_cast<float>(context->GetHeight()));
    second_.SetTexelOffsets(step_factor_ / static_cast<float>(context->GetWidth()), 0);
  }
  return true;
}

void BackgroundDisplayGroup::Update(int64_t pts) {
  const BackgroundBlurRange* range = nullptr;
  for (const BackgroundBlurRange& r : ranges_) {
    // Ranges include their start but not their end: at 1000, a range 0 to 1000 is over and one
    // from 1000 applies. Where ranges overlap, the earlier in the list wins.
    if (r.start <= pts && pts < r.end) {
      range = &r;
      break;
    }
  }
  Node* first = members_.empty() ? nullptr : members_.front();
  if (range) {
    blur_radius_ = range->radius;
    // Inside a range the fill chain runs, otherwise the bare member; without members runnable_ is
    // null and Draw reports it.
    runnable_ = first ? &fill_ : nullptr;
  } else {
    blur_radius_ = kDefaultRadius;
    runnable_ = first;
  }
  // Prepared groups take the radius at once; the first render's preparation takes it too.
  if (bound_member_) ApplyRadius();
  if (runnable_) runnable_->UpdateTree(pts);
}

bool BackgroundDisplayGroup::Draw(const Mat4& world) {
  if (!runnable_) {
    RENDER_LOG("background_display_node_group", kZelLogError, "Node not found a runnable inner node");
    return false;
  }
  runnable_->Render(world);
  return true;
}
