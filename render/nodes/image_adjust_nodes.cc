/*
 * Filters a stream's picture through a chain of single-purpose shader passes. SetKind turns a
 * slider input into a filter being created, retuned or removed, and Draw later links the surviving
 * filters by feeding each one the render target of the one before. Each filter uploads its
 * uniforms just before it draws. The group owns the filters through entries_, while filters_ holds
 * plain pointers to the same objects by kind, so the two must change together.
 */
#include "render/nodes/image_adjust_nodes.h"

#include <algorithm>

#include "render/core/texture_descriptor.h"
#include "render/core/texture_loader_manager.h"

namespace {

// Adjacent string literals are joined at compile time, so this becomes the start of each fragment
// shader below that names it. The vertex shader paired with them has to write v_texcoord.
#define PXNE_ADJUST_HEAD          \
  "#ifdef GL_ES\n"                \
  "precision mediump float;\n"    \
  "#endif\n"                      \
  "varying vec2 v_texcoord;\n"    \
  "uniform sampler2D VOXE_Tex0;\n"

const char kBrightnessFragment[] = PXNE_ADJUST_HEAD
    "uniform float brightness;\n"
    "void main() {\n"
    "  vec4 c = texture2D(VOXE_Tex0, v_texcoord);\n"
    "  gl_FragColor = vec4(c.rgb + vec3(brightness), c.a);\n"
    "}\n";

// Scales the distance from mid grey: a factor of 2 moves 0.75 to 1.0 and 0.25 to 0.0, while 1
// changes nothing.
const char kContrastFragment[] = PXNE_ADJUST_HEAD
    "uniform float contrast;\n"
    "void main() {\n"
    "  vec4 c = texture2D(VOXE_Tex0, v_texcoord);\n"
    "  gl_FragColor = vec4((c.rgb - vec3(0.5)) * contrast + vec3(0.5), c.a);\n"
    "}\n";

// The weights add up to 1, so greys keep their level. A saturation of 0 gives pure luminance, and
// values above 1 make mix extrapolate away from grey.
const char kSaturationFragment[] = PXNE_ADJUST_HEAD
    "uniform float saturation;\n"
    "const vec3 kWeight = vec3(0.2125, 0.7154, 0.0721);\n"
    "void main() {\n"
    "  vec4 c = texture2D(VOXE_Tex0, v_texcoord);\n"
    "  float luminance = dot(c.rgb, kWeight);\n"
    "  gl_FragColor = vec4(mix(vec3(luminance), c.rgb, saturation), c.a);\n"
    "}\n";

// The picture is untouched nearer to the centre than vignetteStart and fully vignetteColor beyond
// vignetteEnd. Output alpha is fixed at 1.
const char kVignetteFragment[] = PXNE_ADJUST_HEAD
    "uniform vec2 vignetteCenter;\n"
    "uniform vec3 vignetteColor;\n"
    "uniform float vignetteStart;\n"
    "uniform float vignetteEnd;\n"
    "void main() {\n"
    "  vec3 rgb = texture2D(VOXE_Tex0, v_texcoord).rgb;\n"
    "  float d = distance(v_texcoord, vignetteCenter);\n"
    "  float p = smoothstep(vignetteStart, vignetteEnd, d);\n"
    "  gl_FragColor = vec4(mix(rgb, vignetteColor, p), 1.0);\n"
    "}\n";

#undef PXNE_ADJUST_HEAD

// The texture coordinate is derived from the clip position, without dividing by w, so it relies on
// a matrix that leaves w at 1. The neighbour coordinates are computed here and interpolated for
// the fragment shader. The centre weight 1 + 4s less four edge weights of s leaves 1, so flat
// areas keep their colour; with s = 1 the weights are 5 and four times -1.
const char kSharpnessVertex[] =
    "attribute vec3 a_position;\n"
    "uniform mat4 u_mvp;\n"
    "uniform float imageWidthFactor;\n"
    "uniform float imageHeightFactor;\n"
    "uniform float sharpness;\n"
    "varying vec2 v_texcoord;\n"
    "varying vec2 v_left;\n"
    "varying vec2 v_right;\n"
    "varying vec2 v_top;\n"
    "varying vec2 v_bottom;\n"
    "varying float v_centre_weight;\n"
    "varying float v_edge_weight;\n"
    "void main() {\n"
    "  gl_Position = u_mvp * vec4(a_position, 1.0);\n"
    "  v_texcoord = (gl_Position.xy + vec2(1.0, 1.0)) * 0.5;\n"
    "  vec2 dx = vec2(imageWidthFactor, 0.0);\n"
    "  vec2 dy = vec2(0.0, imageHeightFactor);\n"
    "  v_left = v_texcoord - dx;\n"
    "  v_right = v_texcoord + dx;\n"
    "  v_top = v_texcoord + dy;\n"
    "  v_bottom = v_texcoord - dy;\n"
    "  v_centre_weight = 1.0 + 4.0 * sharpness;\n"
    "  v_edge_weight = sharpness;\n"
    "}\n";

const char kSharpnessFragment[] =
    "#ifdef GL_ES\n"
    "precision highp float;\n"
    "#endif\n"
    "uniform sampler2D VOXE_Tex0;\n"
    "varying vec2 v_texcoord;\n"
    "varying vec2 v_left;\n"
    "varying vec2 v_right;\n"
    "varying vec2 v_top;\n"
    "varying vec2 v_bottom;\n"
    "varying float v_centre_weight;\n"
    "varying float v_edge_weight;\n"
    "void main() {\n"
    "  vec3 c = texture2D(VOXE_Tex0, v_texcoord).rgb;\n"
    "  vec3 l = texture2D(VOXE_Tex0, v_left).rgb;\n"
    "  vec3 r = texture2D(VOXE_Tex0, v_right).rgb;\n"
    "  vec3 t = texture2D(VOXE_Tex0, v_top).rgb;\n"
    "  vec4 b = texture2D(VOXE_Tex0, v_bottom);\n"
    "  gl_FragColor = vec4(c * v_centre_weight - v_edge_weight * (l + r + t + b.rgb), b.a);\n"
    "}\n";

// With this argument order a NaN input comes out as 0.
float Clamp01(float x) { return std::min(1.0f, std::max(0.0f, x)); }

void SetFloat(NodeRenderer* renderer, const char* name, uint8_t type, float v) {
  renderer->SetUniform(name, type, &v, sizeof(v), 1);
}

// The neutral input of each kind: a filter exists only while its input differs from it.
constexpr float kNeutral[ImageAdjustGroup::kKinds] = {0.5f, 0.25f, 0.5f, 0.0f, 0.0f};

// The kind doubles as the node id, which is what SetKind sorts by. The caller takes ownership of
// the result.
AdjustFilterNode* NewFilter(int32_t kind) {
  switch (kind) {
    case ImageAdjustGroup::kBrightness:
      return new BrightnessNode(kind);
    case ImageAdjustGroup::kContrast:
      return new ContrastNode(kind);
    case ImageAdjustGroup::kSaturation:
      return new SaturationNode(kind);
    case ImageAdjustGroup::kSharpness:
      return new SharpnessNode(kind);
    default:
      return new VignetteNode(kind);
  }
}

}  // namespace

// The pointer is borrowed from the binding, so it must not be kept once the inputs are dropped.
RenderTarget* AdjustFilterNode::InputTarget() const {
  for (const auto& entry : inputs_)
    if (entry.second == 0) return entry.first.target.Get();
  return nullptr;
}

bool AdjustFilterNode::Draw(const Mat4& world) {
  // Uniforms and texture have to be in place before the base class issues the draw.
  ApplyUniforms(&renderer_);
  RenderTarget* input = InputTarget();
  renderer_.BindTexture(input ? input->GetColorTexture() : nullptr, 0);
  return StreamFilterNode::Draw(world);
}

// The initial value is already in shader units and does not pass through the lo to hi mapping.
AdjustValueNode::AdjustValueNode(int32_t id, const char* name, const char* fragment, float lo, float hi, float initial)
    : AdjustFilterNode(id), lo_(lo), hi_(hi), value_(initial) {
  SetName(NamedHash(name));
  shader_.fragment = fragment;
}

// An input of 0.5 on the brightness range -1 to 1 gives 0, and 0.25 on the contrast range 0 to 4
// gives 1; both leave the picture as it is.
void AdjustValueNode::SetValue(float x) { value_ = lo_ + Clamp01(x) * (hi_ - lo_); }

BrightnessNode::BrightnessNode(int32_t id)
    : AdjustValueNode(id, "BrightnessNode", kBrightnessFragment, -1.0f, 1.0f, 0.0f) {}
void BrightnessNode::ApplyUniforms(NodeRenderer* renderer) { SetFloat(renderer, "brightness", 7, value_); }

ContrastNode::ContrastNode(int32_t id) : AdjustValueNode(id, "ContrastNode", kContrastFragment, 0.0f, 4.0f, 1.0f) {}
void ContrastNode::ApplyUniforms(NodeRenderer* renderer) { SetFloat(renderer, "contrast", 7, value_); }

SaturationNode::SaturationNode(int32_t id)
    : AdjustValueNode(id, "SaturationNode", kSaturationFragment, 0.0f, 2.0f, 1.0f) {}
void SaturationNode::ApplyUniforms(NodeRenderer* renderer) { SetFloat(renderer, "saturation", 7, value_); }

SharpnessNode::SharpnessNode(int32_t id)
    : AdjustValueNode(id, "SharpnessNode", kSharpnessFragment, 0.0f, 4.0f, 0.0f) {
  // This filter replaces the vertex stage as well, because its fragment shader reads varyings that
  // only this one writes.
  shader_.vertex = kSharpnessVertex;
}

void SharpnessNode::ApplyUniforms(NodeRenderer* renderer) {
  // Zero means not known yet, so each draw tries again until an input with a real size is bound.
  // With zero factors all five samples fall on the same point and the weights cancel to the plain
  // colour.
  if (width_factor_ == 0 || height_factor_ == 0) {
    RenderTarget* input = InputTarget();
    if (input && input->GetWidth() > 0 && input->GetHeight() > 0) {
      width_factor_ = static_cast<float>(1.0 / input->GetWidth());
      height_factor_ = static_cast<float>(1.0 / input->GetHeight());
    }
  }
  SetFloat(renderer, "sharpness", 8, value_);
  SetFloat(renderer, "imageWidthFactor", 8, width_factor_);
  SetFloat(renderer, "imageHeightFactor", 8, height_factor_);
}

VignetteNode::VignetteNode(int32_t id) : AdjustFilterNode(id) {
  SetName(NamedHash("VignetteNode"));
  shader_.fragment = kVignetteFragment;
}

// More intensity moves the start inwards while the end stays at 0.75: 0.5 gives 0.525 and 1 gives
// 0.3.
void VignetteNode::SetIntensity(float x) { start_ = 0.75f + Clamp01(x) * (0.3f - 0.75f); }

void VignetteNode::ApplyUniforms(NodeRenderer* renderer) {
  renderer->SetUniform("vignetteCenter", 14, center_, sizeof(center_), 1);
  renderer->SetUniform("vignetteColor", 15, color_, sizeof(color_), 1);
  SetFloat(renderer, "vignetteStart", 8, start_);
  SetFloat(renderer, "vignetteEnd", 8, end_);
}

ImageAdjustGroup::ImageAdjustGroup(int32_t id) : Node(id) {
  // The group's own shader is used only when no filter is present.
  shader_.vertex = kMvpVertexShader;
  shader_.fragment = kDefaultFragmentShader;
}

ImageAdjustGroup::~ImageAdjustGroup() { entries_.clear(); }

void ImageAdjustGroup::SetKind(Kind kind, float x) {
  // The comparison is exact, so an input that merely comes close to neutral still keeps a filter
  // and its pass.
  if (x == kNeutral[kind]) {
    if (!filters_[kind]) return;
    AdjustFilterNode* node = filters_[kind];
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [node](const std::shared_ptr<Entry>& e) { return e->node.get() == node; }),
                   entries_.end());
    // The erase above has released the filter, so the plain pointer must be cleared at once.
    filters_[kind] = nullptr;
    return;
  }
  if (!filters_[kind]) {
    auto entry = std::make_shared<Entry>();
    entry->node.reset(NewFilter(kind));
    // Context, stream index and manager are taken from the group at this moment, so they should be
    // set on the group before an adjustment creates a filter.
    entry->node->SetRenderContext(Context());
    entry->node->SetStreamIndex(stream_index_);
    entry->node->SetLoaderManager(manager_);
    RenderContext* context = Context();
    // The target takes the context's size at creation. Without a device it stays null, which Draw
    // checks before an intermediate pass.
    if (context && context->GetDevice())
      entry->holder = context->GetDevice()->CreateRenderTarget(static_cast<int32_t>(context->GetWidth()),
                                                               static_cast<int32_t>(context->GetHeight()), 3);
    filters_[kind] = entry->node.get();
    entries_.push_back(entry);
    // Sorting by id makes the drawing order independent of the order in which the setters were
    // called.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const std::shared_ptr<Entry>& a, const std::shared_ptr<Entry>& b) {
                       return a->node->GetId() < b->node->GetId();
                     });
  }
  // The vignette is not an AdjustValueNode, so it needs its own cast; both casts rely on NewFilter
  // pairing kinds with classes.
  if (kind == kVignette) {
    static_cast<VignetteNode*>(filters_[kind])->SetIntensity(x);
  } else {
    static_cast<AdjustValueNode*>(filters_[kind])->SetValue(x);
  }
}

std::vector<AdjustFilterNode*> ImageAdjustGroup::GetOrder() const {
  std::vector<AdjustFilterNode*> order;
  for (const auto& e : entries_) order.push_back(e->node.get());
  return order;
}

Size ImageAdjustGroup::GetSize() {
  // The size comes from the stream, not from the filters; without a manager or a known stream it
  // is a default Size.
  const Size* size = manager_ ? manager_->FindStreamSize(stream_index_) : nullptr;
  return size ? *size : Size();
}

Mat4 ImageAdjustGroup::GetMatrix() {
  const Mat4* m = manager_ ? manager_->FindStreamMatrix(stream_index_) : nullptr;
  return m ? *m : Mat4();
}

void ImageAdjustGroup::UpdateTree(int64_t pts) {
  Node::UpdateTree(pts);
  // The filters live in entries_, so they are updated here explicitly.
  for (const auto& e : entries_) e->node->UpdateTree(pts);
}

// With brightness and vignette active, brightness reads the group's input and draws into its own
// target, then vignette reads that target and draws with the world matrix into whatever is bound.
// Inputs are rebound on every draw.
bool ImageAdjustGroup::Draw(const Mat4& world) {
  RefPtr<RenderTarget> source_holder;
  Node* source_node = nullptr;
  for (const auto& entry : inputs_) {
    if (entry.second != 0) continue;
    source_holder = entry.first.target;
    source_node = entry.first.source;
    break;
  }
  if (entries_.empty()) {
    renderer_.PrepareProgram(shader_);
    renderer_.BindTexture(source_holder ? source_holder->GetColorTexture() : nullptr, 0);
    renderer_.DrawQuad(world);
    return true;
  }
  RenderContext* context = Context();
  RHIDevice* device = context ? context->GetDevice().Get() : nullptr;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const std::shared_ptr<Entry>& entry = entries_[i];
    AdjustFilterNode* filter = entry->node.get();
    filter->DropInputs();
    if (source_node) filter->BindInputTexture(source_node, source_holder, 0);
    if (i + 1 < entries_.size()) {
      // An intermediate pass without a target has nowhere to draw, so the chain stops here and the
      // final pass does not run.
      if (!device || !entry->holder) break;
      RefPtr<TextureDescriptor> d(new TextureDescriptor(3, static_cast<uint32_t>(entry->holder->GetWidth()),
                                                        static_cast<uint32_t>(entry->holder->GetHeight()), 0));
      // The colour texture is acquired anew for each draw, at the holder's size, and must be
      // attached before Begin.
      entry->holder->SetColorTexture(device->AcquireTexture(d, nullptr));
      entry->holder->Begin();
      // Intermediate passes use the identity, so the world transform is applied once, by the last
      // filter.
      filter->Render(Mat4());
      entry->holder->End();
    } else {
      filter->Render(world);
    }
    // The first filter reads the group's own input; later ones give the texture of the filter
    // before them back to the pool.
    if (i == 0) {
      filter->DropInputs();
    } else {
      filter->ClearInputs();
    }
    // This filter's output becomes the input of the next pass.
    source_holder = entry->holder;
    source_node = filter;
  }
  return true;
}
