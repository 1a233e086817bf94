/*
 * Draws transitions between two input textures, driven by how far the timestamp has moved from
 * start_ through duration_. One node type passes inputs and progress to a render tree component,
 * while the older one draws a quad with a shader picked by mode from the table below. The group
 * holds several nodes, picks one for each timestamp and forwards time and rendering to it alone.
 * Update has to run before Draw, which uses the progress or the choice stored there.
 */
#include "render/nodes/transition_nodes.h"

#include "render/core/render_log.h"
#include "render/nodes/effect_nodes.h"

namespace {

// Shared by all the shaders below. offset carries the progress, and as it grows VOXE_Tex1 takes
// over more of the picture from VOXE_Tex0.
#define TRANSITION_HEADER                 \
  "precision highp float;\n"              \
  "varying vec2 v_texcoord;\n"            \
  "uniform sampler2D VOXE_Tex0;\n"        \
  "uniform sampler2D VOXE_Tex1;\n"        \
  "uniform float offset;\n"

// lineWidth is measured in texture coordinates. With 0.1 and offset 0.3, the part of each stripe
// beyond 0.07, its last 30 percent, shows the second texture.
const char kBlindsFragmentShader[] = TRANSITION_HEADER
    "uniform float lineWidth;\n"
    "uniform int orientation;\n"
    "void main() {\n"
    "  vec2 uv = v_texcoord;\n"
    "  float p = orientation == 0 ? uv.x : uv.y;\n"
    "  float m = mod(p, lineWidth);\n"
    "  gl_FragColor = m > (1.0 - offset) * lineWidth ? texture2D(VOXE_Tex1, uv) : texture2D(VOXE_Tex0, uv);\n"
    "}\n";

// Both pictures move together. With direction 0 and offset 0.25, x = 0.8 lies past 0.75 and reads
// the second texture at 0.05, while x = 0.5 reads the first at 0.75. Directions 1 and 2 bring the
// second picture in from the low end of the axis, the others from the high end.
const char kPushFragmentShader[] = TRANSITION_HEADER
    "uniform int direction;\n"
    "void main() {\n"
    "  vec2 uv = v_texcoord;\n"
    "  bool along_x = direction == 0 || direction == 1;\n"
    "  float m = along_x ? mod(uv.x, 1.0) : mod(uv.y, 1.0);\n"
    "  vec2 axis = along_x ? vec2(1.0, 0.0) : vec2(0.0, 1.0);\n"
    "  if (direction == 1 || direction == 2) {\n"
    "    if (m < offset) gl_FragColor = texture2D(VOXE_Tex1, uv + axis * (1.0 - offset));\n"
    "    else gl_FragColor = texture2D(VOXE_Tex0, uv - axis * offset);\n"
    "  } else {\n"
    "    if (m > 1.0 - offset) gl_FragColor = texture2D(VOXE_Tex1, uv + axis * (offset - 1.0));\n"
    "    else gl_FragColor = texture2D(VOXE_Tex0, uv + axis * offset);\n"
    "  }\n"
    "}\n";

// x is scaled by the aspect ratio so that the edge is a circle on screen. At offset 0.75 the
// radius is 0.5: a pixel 0.2 from the centre gives -0.3, which mod wraps to 1.7, so the second
// texture shows; one at 0.6 gives 0.1 and keeps the first.
const char kRingsFragmentShader[] = TRANSITION_HEADER
    "uniform float width;\n"
    "uniform float height;\n"
    "void main() {\n"
    "  vec2 tc = v_texcoord - 0.5;\n"
    "  tc.x *= width / height;\n"
    "  float mask = step(mod(length(tc) - offset / 1.5, 2.0), 1.0);\n"
    "  gl_FragColor = mix(texture2D(VOXE_Tex1, v_texcoord), texture2D(VOXE_Tex0, v_texcoord), mask);\n"
    "}\n";

// The angle is cut into five sectors, each split in half with its axis tilted by 0.06 of a turn
// either way, which makes the points. Pixels whose distance along that axis times 6 is below 2.5 *
// offset show the second texture: at offset 0.4, distances under about 0.167.
const char kStarWipeFragmentShader[] = TRANSITION_HEADER
    "uniform float width;\n"
    "uniform float height;\n"
    "uniform float flag;\n"
    "uniform float lineWidth;\n"
    "const float PI = 3.14159265359;\n"
    "void main() {\n"
    "  vec4 a = texture2D(VOXE_Tex0, v_texcoord);\n"
    "  vec4 b = texture2D(VOXE_Tex1, v_texcoord);\n"
    "  vec2 q = (v_texcoord - 0.5) * normalize(vec2(width, height));\n"
    "  float angle = (atan(q.y, q.x) + PI / 2.0) / (2.0 * PI);\n"
    "  float s = angle * 5.0;\n"
    "  float centre = (floor(s) + 0.5) / 5.0 - 1.0;\n"
    "  centre += fract(s) > 0.5 ? -0.06 : 0.06;\n"
    "  float turn = centre * 2.0 * PI;\n"
    "  vec2 o = vec2(cos(turn), sin(turn));\n"
    "  float distance = abs(dot(o, q));\n"
    "  float p = 2.5 * offset;\n"
    "  vec4 c = a * smoothstep(p, p + 0.001 * p, distance * 6.0);\n"
    "  gl_FragColor = mix(b, c, c.a);\n"
    "}\n";

const char kCrossFadeFragmentShader[] = TRANSITION_HEADER
    "void main() {\n"
    "  gl_FragColor = mix(texture2D(VOXE_Tex0, v_texcoord), texture2D(VOXE_Tex1, v_texcoord), clamp(offset, 0.0, 1.0));\n"
    "}\n";

// Indexed directly by mode_, so the order here must match the mode values, and the range check in
// Prepare must match the length.
const char* const kModeFragments[] = {kBlindsFragmentShader, kPushFragmentShader, kRingsFragmentShader,
                                      kStarWipeFragmentShader, kCrossFadeFragmentShader};

// Position counts in the map's own iteration order. The result is null when there are too few
// entries or the entry has no target.
RefPtr<RHITexture> InputTextureAt(const Node::InputMap& inputs, size_t position) {
  size_t k = 0;
  for (const auto& entry : inputs) {
    if (k++ == position) return entry.first.target ? entry.first.target->GetColorTexture() : nullptr;
  }
  return nullptr;
}

}  // namespace

TransitionNode::TransitionNode(int32_t id) : Node(id) { name_ = NamedHash("TransitionNode"); }

void TransitionNode::ApplyEffectParams(const std::vector<std::shared_ptr<EffectParam>>& params) {
  ApplyEffectParamsTo(component_.Get(), params);
}

// The end is exclusive: start 1000 with duration 500 covers 1000 to 1499, so a neighbour starting
// at 1500 does not overlap. A zero duration is never active.
bool TransitionNode::IsActiveAt(int64_t pts) { return start_ <= pts && pts < start_ + duration_; }

// progress_ is not clamped, elapsed_ is. With start 2000 and duration 1000, pts 2500 gives 0.5 for
// both, while pts 3500 gives progress 1.5 and elapsed 1.0. Subtracting as integers before
// converting keeps large timestamps precise.
void TransitionNode::Update(int64_t pts) {
  // A zero duration keeps the last progress rather than dividing by it.
  if (duration_ > 0) progress_ = static_cast<float>(pts - start_) / static_cast<float>(duration_);
  elapsed_ = static_cast<float>(static_cast<double>(pts - start_) / 1000.0);
  const float limit = static_cast<float>(static_cast<double>(duration_) / 1000.0);
  if (elapsed_ < 0) elapsed_ = 0;
  if (elapsed_ > limit) elapsed_ = limit;
}

bool TransitionNode::Draw(const Mat4& world) {
  if (inputs_.size() < 2) {
    RENDER_LOG("transition_node", kZelLogError, "TransitionNode id(%u) not have 2 active children",
               static_cast<unsigned>(id_));
    return false;
  }
  RenderContext* context = Context();
  // The cast is unchecked, so any component set on this node has to be a RenderTreeComponent.
  auto* tree = static_cast<RenderTreeComponent*>(component_.Get());
  if (!context || !tree) return false;
  const float w = static_cast<float>(context->GetWidth()), h = static_cast<float>(context->GetHeight());
  BindEffectInputs(inputs_, tree);
  const float progress = progress_, pts = elapsed_;
  tree->DrawWith(world, [&](SpriteComponent* c) { SetBuiltinUniforms(c, w, h, progress, pts); }, false);
  return true;
}

TransitionNodeGroup::TransitionNodeGroup(int32_t id) : Node(id) { name_ = NamedHash("TransitionNodeGroup"); }

// Goes straight to Update, so time reaches the chosen child alone and the others keep their state.
void TransitionNodeGroup::UpdateTree(int64_t pts) { Update(pts); }

// An active child named TransitionNode wins over any other active child, whatever their order.
// With a clip active from 0 to 5000 and a transition from 4000 to 5000, pts 4500 picks the
// transition and pts 3000 the clip. Among equals the first child wins.
void TransitionNodeGroup::Update(int64_t pts) {
  Node* chosen = nullptr;
  for (RenderObject* child : children_) {
    Node* member = static_cast<Node*>(child);
    if (member->IsActiveAt(pts) && member->GetNameRef().text == "TransitionNode") {
      chosen = member;
      break;
    }
  }
  if (!chosen) {
    for (RenderObject* child : children_) {
      Node* member = static_cast<Node*>(child);
      if (member->IsActiveAt(pts)) {
        chosen = member;
        break;
      }
    }
  }
  // In a gap between children the last choice stays and is still updated; the error is logged only
  // while nothing has been chosen.
  if (chosen) {
    current_ = chosen;
  } else if (!current_) {
    RENDER_LOG("transition_node_group", kZelLogError, "TransitionNodeGroup not found runnable node pts %li",
               static_cast<long>(pts));
  }
  if (current_) current_->UpdateTree(pts);
}

void TransitionNodeGroup::Render(const Mat4& parent) {
  if (!enabled_) return;
  Mat4 world = parent * transform_.GetMatrix();
  if (Draw(world)) {
    SetFlag(kFlagDrawn);
  } else {
    ClearFlag(kFlagDrawn);
  }
}

// True means that a child was there to render; whether the child itself drew is not reported here.
bool TransitionNodeGroup::Draw(const Mat4& world) {
  if (!current_) {
    RENDER_LOG("transition_node_group", kZelLogError, "Node not found a runnable inner node");
    return false;
  }
  current_->Render(world);
  return true;
}

void TransitionNodeGroup::RemoveChild(RenderObject* child) {
  // Dropped before the removal, or the fallback in Update would go on using a child that has left
  // the group.
  if (child == current_) current_ = nullptr;
  Node::RemoveChild(child);
}

// Carries the same name as TransitionNode, so the group gives it the same preference.
TransitionNodeDeprecated::TransitionNodeDeprecated(int32_t id) : Node(id) { name_ = NamedHash("TransitionNode"); }

void TransitionNodeDeprecated::SetMode(int32_t mode) {
  mode_ = static_cast<int8_t>(mode);
  // The shader is chosen in Prepare, so a new mode needs another one. The blinds and direction
  // setters need none, as Draw reads their values as uniforms.
  SetFlag(kFlagNeedsPrepare);
}

void TransitionNodeDeprecated::SetBlinds(int32_t orientation, float line_width) {
  orientation_ = orientation;
  line_width_ = line_width;
}

void TransitionNodeDeprecated::SetDirection(int32_t direction) { direction_ = direction; }

bool TransitionNodeDeprecated::Prepare() {
  shader_.kind = 3;
  if (mode_ >= 0 && mode_ <= 4) {
    shader_.vertex = kDualTexcoordVertexShader;
    shader_.fragment = kModeFragments[mode_];
  }
  return true;
}

void TransitionNodeDeprecated::Update(int64_t pts) {
  if (duration_ > 0) progress_ = static_cast<float>(pts - start_) / static_cast<float>(duration_);
}

bool TransitionNodeDeprecated::IsActiveAt(int64_t pts) { return start_ <= pts && pts < start_ + duration_; }

bool TransitionNodeDeprecated::Draw(const Mat4& world) {
  if (inputs_.size() < 2) {
    RENDER_LOG("transition_node_deprecated", kZelLogError, "TransitionNodeDeprecated id(%u) not have 2 active children",
               static_cast<unsigned>(id_));
    return false;
  }
  RenderContext* context = Context();
  if (!context) return false;
  renderer_.SetRenderContext(context);
  renderer_.PrepareProgram(shader_);
  // The first input in map order is the outgoing picture, the second the incoming one.
  renderer_.BindTexture(InputTextureAt(inputs_, 0), 0);
  renderer_.BindTexture(InputTextureAt(inputs_, 1), 1);
  const float w = static_cast<float>(context->GetWidth()), h = static_cast<float>(context->GetHeight());
  switch (mode_) {
    case kBlinds:
      renderer_.SetUniform("lineWidth", 8, &line_width_, 4, 1);
      renderer_.SetUniform("orientation", 5, &orientation_, 4, 1);
      break;
    case kPush:
      renderer_.SetUniform("direction", 5, &direction_, 4, 1);
      break;
    case kRings:
    case kStarWipe:
      renderer_.SetUniform("width", 8, &w, 4, 1);
      renderer_.SetUniform("height", 8, &h, 4, 1);
      break;
    // The cross-fade needs nothing beyond offset, which is set for every mode below.
    default:
      break;
  }
  renderer_.SetUniform("offset", 8, &progress_, 4, 1);
  renderer_.DrawQuad(world);
  return true;
}
