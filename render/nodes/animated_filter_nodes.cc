/*
 * Filters that change with presentation time: Update stores or derives a frame's parameters from a
 * pts in microseconds, and Draw passes them to a fragment shader and paints a quad with the
 * input's texture. Draw returns false when there is no input texture, and it prepares the program
 * itself, once the renderer has its render context. DissolveNode also carries a picture from frame
 * to frame, so its result depends on the frames drawn before. IntensityTimeGroup chains the lookup
 * into the glitch and has to hand both nodes its own context before they load or draw.
 */
#include "render/nodes/animated_filter_nodes.h"

#include <math.h>

#include <algorithm>

#include "render/core/render_log.h"
#include "source/renderer/render_hardware_interface/image.h"

// The second sample is zoomed about the centre: 0.5 is moved to the origin, the coordinate
// divided, then moved back. With scalePercent 2.5, coordinate 1.0 reads 0.5 / 2.5 + 0.5 = 0.7.
// MixtureNode keeps the divisor at 1 or more.
const char kMixtureFragmentShader[] =
    "precision mediump float;\n"
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform sampler2D VOXE_Tex1;\n"
    "uniform float mixturePercent;\n"
    "uniform float scalePercent;\n"
    "void main() {\n"
    "  vec4 c = texture2D(VOXE_Tex0, v_texcoord);\n"
    "  vec4 z = texture2D(VOXE_Tex1, (v_texcoord - 0.5) / scalePercent + 0.5);\n"
    "  gl_FragColor = mix(c, z, mixturePercent);\n"
    "}\n";

// At scale 1 uv equals v_texcoord and both shifts are zero, so the picture passes unchanged. Above
// 1, red is shifted furthest along the diagonal and blue half as far: at scale 1.2 by 0.02 and
// 0.01.
const char kScaleFragmentShader[] =
    "precision highp float;\n"
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform float scale;\n"
    "void main() {\n"
    "  vec2 uv = vec2((scale - 1.0) * 0.5 + v_texcoord.x / scale, (scale - 1.0) * 0.5 + v_texcoord.y / scale);\n"
    "  vec4 c = texture2D(VOXE_Tex0, uv);\n"
    "  vec4 s1 = texture2D(VOXE_Tex0, uv + vec2(-0.05 * (scale - 1.0)));\n"
    "  vec4 s2 = texture2D(VOXE_Tex0, uv + vec2(-0.1 * (scale - 1.0)));\n"
    "  gl_FragColor = vec4(s2.r, c.g, s1.b, c.a);\n"
    "}\n";

// The weights are the new frame's share per channel: red takes 5 percent, green 20 and blue 50, so
// red trails longest. Sampler 0 has to be the new frame and sampler 1 the stored one, or the
// shares are reversed.
const char kDissolveFragmentShader[] =
    "precision mediump float;\n"
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform sampler2D VOXE_Tex1;\n"
    "void main() {\n"
    "  vec3 next = texture2D(VOXE_Tex0, v_texcoord).rgb;\n"
    "  vec3 previous = texture2D(VOXE_Tex1, v_texcoord).rgb;\n"
    "  gl_FragColor = vec4(mix(previous, next, vec3(0.05, 0.2, 0.5)), 1.0);\n"
    "}\n";

// The table is 8 by 8 tiles of 64 texels, one tile per blue level. Blue 0.5 gives b = 31.5, which
// mixes tile 31 (column 7, row 3) and tile 32 (column 0, row 4) equally. The half-texel inset
// keeps red and green between the centres of a tile's first and last texels, so linear filtering
// takes nothing from the next tile. The clamp keeps b within 0 to 63.
const char kLookupFragmentShader[] =
    "precision highp float;\n"
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform sampler2D VOXE_Tex1;\n"
    "uniform float intensity;\n"
    "void main() {\n"
    "  vec4 c = clamp(texture2D(VOXE_Tex0, v_texcoord), 0.0, 1.0);\n"
    "  float b = c.b * 63.0;\n"
    "  vec2 t1 = vec2(floor(b) - 8.0 * floor(floor(b) / 8.0), floor(floor(b) / 8.0));\n"
    "  vec2 t2 = vec2(ceil(b) - 8.0 * floor(ceil(b) / 8.0), floor(ceil(b) / 8.0));\n"
    "  vec2 p1 = t1 * 0.125 + 0.5 / 512.0 + (0.125 - 1.0 / 512.0) * c.rg;\n"
    "  vec2 p2 = t2 * 0.125 + 0.5 / 512.0 + (0.125 - 1.0 / 512.0) * c.rg;\n"
    "  vec4 n = mix(texture2D(VOXE_Tex1, p1), texture2D(VOXE_Tex1, p2), fract(b));\n"
    "  gl_FragColor = mix(c, vec4(n.rgb, c.a), intensity);\n"
    "}\n";

// The position comes from a_texcoord alone, so no matrix moves this quad: texture coordinates 0 to
// 1 fill the viewport. With the fixed 540 by 720 size, ratio is 720 / 1280 = 0.5625 and
// hdConformedUV is uv times that on both axes.
const char kGlitchVertexShader[] =
    "attribute vec3 a_position;\n"
    "attribute vec2 a_texcoord;\n"
    "uniform int imageWidth;\n"
    "uniform int imageHeight;\n"
    "varying vec2 uv;\n"
    "varying vec2 uRenderSize;\n"
    "varying vec2 hdConformedUV;\n"
    "void main() {\n"
    "  gl_Position = vec4(a_texcoord * 2.0 - 1.0, 0.0, 1.0);\n"
    "  uv = gl_Position.xy * 0.5 + 0.5;\n"
    "  uRenderSize = vec2(540.0, 720.0);\n"
    "  float longest = max(uRenderSize.x, uRenderSize.y);\n"
    "  float ratio = longest / 1280.0;\n"
    "  if (uRenderSize.y >= uRenderSize.x) {\n"
    "    hdConformedUV = vec2(uv.x * uRenderSize.x / (uRenderSize.x / ratio), uv.y * ratio);\n"
    "  } else {\n"
    "    hdConformedUV = vec2(uv.x * ratio, uv.y * uRenderSize.y / (uRenderSize.y / ratio));\n"
    "  }\n"
    "}\n";

// weight is zero except in the last half second of a ten-second cycle, where it climbs as a cube
// from 0 to 1; the shifts by 3 and 7 put the other bursts at 2.5 to 3 s and 6.5 to 7 s. Noise is
// read per block of 32 x 0.5625 = 18 units of uRenderSize. A block or line is on when its noise
// lies below the threshold, so at uTime 0, with both thresholds 0, the input's colours come out
// unchanged.
const char kGlitchFragmentShader[] =
    "precision highp float;\n"
    "varying vec2 uv;\n"
    "varying vec2 uRenderSize;\n"
    "varying vec2 hdConformedUV;\n"
    "uniform float uTime;\n"
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform sampler2D VOXE_Tex1;\n"
    "float weight(float t) {\n"
    "  float m = mod(t, 10.0);\n"
    "  float k = (m - 9.5) * 2.0;\n"
    "  return step(9.5, m) * k * k * k;\n"
    "}\n"
    "void main() {\n"
    "  float weight1 = weight(uTime);\n"
    "  float weight2 = weight(uTime - 3.0);\n"
    "  float weight3 = weight(uTime - 7.0);\n"
    "  vec2 uvNoise = fract(floor(uRenderSize * uv / (32.0 * hdConformedUV / uv)) / 64.0 +\n"
    "                       floor(uTime * vec2(3291.0, 2389.0)) / 64.0);\n"
    "  float f1 = fract(uTime * 3.04);\n"
    "  float blockThresh = f1 * f1 * (0.5 + 20.0 * weight1 + 100.0 * weight3);\n"
    "  float f2 = fract(uTime * 2.392);\n"
    "  float lineThresh = f2 * f2 * (0.55 + 50.0 * weight2);\n"
    "  vec4 block = texture2D(VOXE_Tex1, uvNoise);\n"
    "  vec4 line = texture2D(VOXE_Tex1, vec2(uvNoise.y, 0.1));\n"
    "  float blockOn = 1.0 - step(blockThresh, block.r);\n"
    "  float lineOn = 1.0 - step(lineThresh, line.g * 1.2);\n"
    "  vec2 offset = clamp(blockOn + lineOn, 0.0, 1.0) * (fract(uvNoise) - 0.5) * (0.8 + 100.0 * weight1);\n"
    "  float r = texture2D(VOXE_Tex0, uv + 1.1 * offset).r;\n"
    "  float g = texture2D(VOXE_Tex0, uv + 0.2 * offset).g;\n"
    "  float b = texture2D(VOXE_Tex0, uv + 0.125 * offset).b;\n"
    "  vec4 colour = (1.0 - blockOn) * vec4(r, g, b, 1.0) + blockOn * vec4(g, g, g, 1.0);\n"
    "  float f = fract(uv.y * 100.0);\n"
    "  vec4 mask = f < 0.333 ? vec4(10.0, 0.0, 0.0, 1.0) : (f < 0.666 ? vec4(0.0, 10.0, 0.0, 1.0) : vec4(0.0, 0.0, 10.0, 1.0));\n"
    "  float coloredLines = clamp(2.0 - step(blockThresh, block.b * 1.5) - step(lineThresh, line.g * 86.5), 0.0, 1.0);\n"
    "  gl_FragColor = (1.0 - coloredLines) * colour + coloredLines * colour * mask;\n"
    "}\n";

// An entry without a target is skipped even if its index matches; the first match in map order
// that has a target wins.
RefPtr<RHITexture> FirstInputTexture(const Node::InputMap& inputs, uint8_t index) {
  for (const auto& entry : inputs)
    if (entry.second == index && entry.first.target) return entry.first.target->GetColorTexture();
  return nullptr;
}

namespace {

// A missing context or device gives null, just as an image that does not load, so callers need
// their render context set first.
RefPtr<RHITexture> LoadImageTexture(RenderContext* context, const std::string& path) {
  if (!context || !context->GetDevice()) return nullptr;
  RefPtr<Image> image = Image::Create(context);
  if (!image->Load(path)) return nullptr;
  return context->GetDevice()->AcquireTextureForImage(image);
}

}  // namespace

MixtureNode::MixtureNode(int32_t id) : Node(id) {
  name_ = NamedHash("MixtureNode");
  shader_.vertex = kDefaultVertexShader;
  shader_.fragment = kMixtureFragmentShader;
}

void MixtureNode::Update(int64_t pts) {
  int64_t within = pts % period_;
  // The remainder takes the sign of pts, so a negative time is moved into the period: -10000
  // becomes 990000, and k is 33 instead of 0.
  if (within < 0) within += period_;
  // Whole steps of 30 ms, so the values move in jumps while k runs from 0 to 33. At pts 1090000
  // within is 90000, k is 3, the scale 1.15 and the mixture 0.27.
  const int64_t k = within / 30000;
  scale_percent_ = static_cast<float>(k) * 0.05f + 1;
  // The mixture reaches 0 at k = 30. Steps 31 to 33 would go negative and make the shader's mix
  // extrapolate, hence the floor.
  mixture_percent_ = std::max(0.0f, 0.3f - static_cast<float>(k) / 100.0f);
}

bool MixtureNode::Draw(const Mat4& world) {
  RefPtr<RHITexture> input = FirstInputTexture(inputs_);
  if (!input) return false;
  renderer_.SetRenderContext(Context());
  if (!renderer_.GetProgram()) renderer_.PrepareProgram(shader_);
  renderer_.BindTexture(input, 0);
  renderer_.BindTexture(input, 1);
  renderer_.SetUniform("mixturePercent", 8, &mixture_percent_, 4, 1);
  renderer_.SetUniform("scalePercent", 8, &scale_percent_, 4, 1);
  renderer_.DrawQuad(world);
  return true;
}

ScaleNode::ScaleNode(int32_t id) : Node(id) {
  name_ = NamedHash("ScaleNode");
  shader_.vertex = kDefaultVertexShader;
  shader_.fragment = kScaleFragmentShader;
}

void ScaleNode::Update(int64_t pts) {
  constexpr double kInterval = 0.24347343065320898;  // 0.155 x pi / 2
  const double t = static_cast<double>(pts) / 1000000.0;
  // Odd intervals carry the pulse. At 0.3 s a is 1 and v is 0.0565, so the scale is 1 + 0.5 x
  // 0.2378 = 1.119; at 0.6 s a is 2 and the scale is 1.
  const int64_t a = static_cast<int64_t>(t / kInterval);
  const double v = t - static_cast<double>(a) * kInterval;
  // For a negative pts the cast rounds toward zero, so v is not positive and a % 2 can be -1:
  // hence the sign change before sqrt and the test against 0 instead of 1.
  scale_ = a % 2 != 0 ? static_cast<float>(1 + 0.5 * sqrt(v < 0 ? -v : v)) : 1.0f;
}

bool ScaleNode::Draw(const Mat4& world) {
  RefPtr<RHITexture> input = FirstInputTexture(inputs_);
  if (!input) return false;
  renderer_.SetRenderContext(Context());
  if (!renderer_.GetProgram()) renderer_.PrepareProgram(shader_);
  renderer_.BindTexture(input, 0);
  renderer_.SetUniform("scale", 8, &scale_, 4, 1);
  renderer_.DrawQuad(world);
  return true;
}

DissolveNode::DissolveNode(int32_t id) : Node(id) {
  name_ = NamedHash("DissolveNode");
  blend_shader_.vertex = kDefaultVertexShader;
  blend_shader_.fragment = kDissolveFragmentShader;
  copy_shader_.vertex = kDefaultVertexShader;
  copy_shader_.fragment = kDefaultFragmentShader;
}

// The end is exclusive. The flag stays up until a Draw uses it, so a trail from before the range
// was left does not show on return.
void DissolveNode::Update(int64_t pts) {
  if (pts < start_ || pts >= start_ + duration_) restart_ = true;
}

bool DissolveNode::Draw(const Mat4& world) {
  RefPtr<RHITexture> input = FirstInputTexture(inputs_);
  RenderContext* context = Context();
  if (!input || !context || !context->GetDevice()) return false;
  const int32_t w = static_cast<int32_t>(context->GetWidth()), h = static_cast<int32_t>(context->GetHeight());
  if (w <= 0 || h <= 0) return false;
  // Both targets are kept between draws, since the trail lives in them. If one cannot be made this
  // draw fails, and the next tries again for whichever is still null.
  for (RefPtr<RenderTarget>* t : {&previous_, &working_}) {
    if (!*t) {
      *t = context->GetDevice()->CreateRenderTarget(w, h, 3);
      if (!*t) return false;
      context->TrackObject(*t);
    }
  }
  blend_.SetRenderContext(context);
  copy_.SetRenderContext(context);
  if (!blend_.GetProgram()) blend_.PrepareProgram(blend_shader_);
  if (!copy_.GetProgram()) copy_.PrepareProgram(copy_shader_);
  // previous_ is sampled while working_ is written. OpenGL leaves sampling the current render
  // target undefined, so one target could not do both.
  working_->Begin();
  // A restart copies the frame and does not read previous_, which holds no picture yet on the
  // first draw.
  if (restart_) {
    restart_ = false;
    copy_.BindTexture(input, 0);
    copy_.DrawQuad(Mat4());
  } else {
    blend_.BindTexture(input, 0);
    blend_.BindTexture(previous_->GetColorTexture(), 1);
    // The identity matrix keeps the stored picture untransformed; with world here the trail would
    // be transformed again on each frame.
    blend_.DrawQuad(Mat4());
  }
  working_->End();
  // The result is drawn with world after End, and before the swap, while working_ still names the
  // new picture.
  copy_.BindTexture(working_->GetColorTexture(), 0);
  copy_.DrawQuad(world);
  std::swap(previous_, working_);
  return true;
}

IntensityNode::IntensityNode(int32_t id) : Node(id) {
  name_ = NamedHash("IntensityNode");
  shader_.vertex = kDefaultVertexShader;
  shader_.fragment = kLookupFragmentShader;
}

void IntensityNode::LoadTable(const std::string& path) {
  RefPtr<RHITexture> table = LoadImageTexture(Context(), path);
  if (!table) {
    RENDER_LOG("intensity_node", kZelLogError, "lookup table %s not loaded", path.c_str());
    return;
  }
  table_ = table;
}

bool IntensityNode::Draw(const Mat4& world) {
  RefPtr<RHITexture> input = FirstInputTexture(inputs_);
  if (!input) return false;
  renderer_.SetRenderContext(Context());
  renderer_.ClearTextures();
  // Without a table the lookup would read an unbound sampler: the frame is copied then.
  const bool lookup = IsActiveAt(pts_) && table_;
  shader_.fragment = lookup ? kLookupFragmentShader : kDefaultFragmentShader;
  // The program is prepared again only when the wanted fragment source changes, such as when pts_
  // enters or leaves the time range.
  if (renderer_.GetShaderDesc().fragment != shader_.fragment || !renderer_.GetProgram()) renderer_.PrepareProgram(shader_);
  renderer_.BindTexture(input, 0);
  if (lookup) {
    renderer_.SetUniform("intensity", 8, &intensity_, 4, 1);
    renderer_.BindTexture(table_, 1);
  }
  renderer_.DrawQuad(world);
  return true;
}

TimeNode::TimeNode(int32_t id) : Node(id) {
  name_ = NamedHash("TimeNode");
  // The glitch vertex shader places the quad from a_texcoord and does not read a position.
  renderer_.DisablePositionAttribute();
  shader_.vertex = kGlitchVertexShader;
  shader_.fragment = kGlitchFragmentShader;
}

void TimeNode::Update(int64_t pts) { time_ = static_cast<float>(pts) / 1000000.0f; }

bool TimeNode::SetNoiseImage(const std::string& path) {
  RefPtr<RHITexture> noise = LoadImageTexture(Context(), path);
  if (!noise) {
    RENDER_LOG("time_node", kZelLogError, "noise image %s not loaded", path.c_str());
    return false;
  }
  noise_ = noise;
  return true;
}

bool TimeNode::Draw(const Mat4& world) {
  // No input bound: nothing to glitch.
  if (inputs_.empty()) return false;
  // Takes the first entry whatever its index, and looks no further if that entry has no target.
  RefPtr<RHITexture> input = inputs_.begin()->first.target ? inputs_.begin()->first.target->GetColorTexture() : nullptr;
  if (!input) return false;
  renderer_.SetRenderContext(Context());
  renderer_.PrepareProgram(shader_);
  renderer_.SetUniform("uTime", 8, &time_, 4, 1);
  renderer_.BindTexture(input, 0);
  renderer_.BindTexture(noise_, 1);
  renderer_.DrawQuad(world);
  return true;
}

IntensityTimeGroup::IntensityTimeGroup(int32_t id) : Node(id), intensity_(id), time_(id) {
  name_ = NamedHash("IntensityTimeGroup");
}

// The intensity node borrows the group's input target: the group gives it back, once.
IntensityTimeGroup::~IntensityTimeGroup() { intensity_.DropInputs(); }

void IntensityTimeGroup::LoadTable(const std::string& path) {
  // The load needs a context, and the inner node has to be given the group's.
  intensity_.SetRenderContext(Context());
  intensity_.LoadTable(path);
}

void IntensityTimeGroup::SetNoiseImage(const std::string& path) {
  time_.SetRenderContext(Context());
  time_.SetNoiseImage(path);
}

void IntensityTimeGroup::Update(int64_t pts) { time_.Update(pts); }

void IntensityTimeGroup::Render(const Mat4& parent) {
  if (!enabled_) return;
  intensity_.SetRenderContext(Context());
  time_.SetRenderContext(Context());
  // The group's input may differ from the last frame's, so the borrowed binding is dropped and
  // made afresh.
  intensity_.DropInputs();
  if (!inputs_.empty()) intensity_.BindInputTexture(inputs_.begin()->first.source, inputs_.begin()->first.target, 0);
  // This binding lasts across frames; the check keeps it from being added again.
  if (!time_.FindInput(&intensity_, nullptr, 0)) time_.BindInput(&intensity_, 0);
  Mat4 world = parent * transform_.GetMatrix();
  time_.Render(world);
  // The copy keeps the loop valid if a child changes this group's list while rendering.
  std::vector<RenderObject*> children = children_;
  for (RenderObject* child : children) child->Render(world);
}
