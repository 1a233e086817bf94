/*
 * Blurs a texture with a Gaussian split into a vertical and a horizontal pass. Each group owns
 * both passes: when drawing, it points the first at its own first input, binds the first as input
 * of the second, sets the texel offsets from the context's size and renders the second. A pass
 * computes one-sided coefficients on the CPU and sends them as uniforms, while a very small radius
 * swaps in a generated linear-sampling shader. BlurImageGroup derives radius and image alpha from
 * the time in Update, so Update has to run before Draw.
 */
#include "render/nodes/blur_nodes.h"

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>

// The coefficients are one-sided with the centre last: coefs[0] weighs the texels farthest out and
// coefs[radius] the centre, where the loop ends. GLSL ES 1.00 guarantees only loops with constant
// bounds, so this one counts to 30 and breaks on the uniform; radius must stay at or below 29.
// Alpha is written as 1.
const char kBlurPassFragmentShader[] =
    "precision mediump float;\n"
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform float coefs[30];\n"
    "uniform float texelWidthOffset;\n"
    "uniform float texelHeightOffset;\n"
    "uniform int radius;\n"
    "void main() {\n"
    "  vec2 s = vec2(texelWidthOffset, texelHeightOffset);\n"
    "  vec4 c = vec4(0.0);\n"
    "  for (int i = 0; i < 30; ++i) {\n"
    "    if (i == radius) {\n"
    "      c += coefs[i] * texture2D(VOXE_Tex0, v_texcoord);\n"
    "      break;\n"
    "    }\n"
    "    float d = float(radius - i);\n"
    "    c += coefs[i] * (texture2D(VOXE_Tex0, v_texcoord + s * d) + texture2D(VOXE_Tex0, v_texcoord - s * d));\n"
    "  }\n"
    "  gl_FragColor = vec4(c.rgb, 1.0);\n"
    "}\n";

namespace {

// Leaves room for a terminating zero, so Bounded lets 4095 characters through and cuts the rest.
constexpr size_t kSourceBuffer = 4096;

std::string Fixed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fixed(const char* format, ...) {
  // vsnprintf cuts at 255 characters, so one call should format no more than one shader line.
  char buffer[256];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

// The sources are bounded as the buffer they were written into.
std::string Bounded(const std::string& source) {
  return source.size() < kSourceBuffer ? source : source.substr(0, kSourceBuffer - 1);
}

RefPtr<RHITexture> FirstTexture(const Node::InputMap& inputs) {
  if (inputs.empty()) return nullptr;
  const RefPtr<RenderTarget>& target = inputs.begin()->first.target;
  return target ? target->GetColorTexture() : nullptr;
}

// The group's first input becomes the first pass's only input.
void FeedFirstPass(GaussianBlurPass* pass, const Node::InputMap& inputs) {
  // The groups call this on each draw, so the old binding goes first and does not pile up.
  pass->DropInputs();
  if (inputs.empty()) return;
  const Node::InputKey& key = inputs.begin()->first;
  pass->BindInputTexture(key.source, key.target, 0);
}

void Chain(GaussianBlurPass* second, GaussianBlurPass* first) {
  if (!second->FindInput(first, nullptr, 0)) second->BindInput(first, 0);
}

}  // namespace

// Folds neighbouring taps of a Gaussian into single linear samples and writes offsets and weights
// into the source as literals. sigma must be positive and below about 102, or the outer square
// root below gets an invalid operand.
ShaderDesc GenerateLinearBlurShaders(float sigma) {
  const double s2 = static_cast<double>(sigma) * sigma;
  // The distance at which the Gaussian falls to 1/256. Sigma 1 gives 3.04, so 3, and the next line
  // raises it to 4, so that taps 1 to n split into pairs.
  int n = static_cast<int>(std::floor(std::sqrt(-2 * s2 * std::log(std::sqrt(2 * M_PI * s2) / 256))));
  n += n % 2;
  std::vector<double> w(static_cast<size_t>(n) + 1);
  double total = 0;
  for (int i = 0; i <= n; ++i) {
    w[i] = std::exp(-(i * i) / (2 * s2)) / std::sqrt(2 * M_PI * s2);
    // Side taps count twice because each stands for both directions; the mirrored kernel then sums
    // to 1.
    total += i == 0 ? w[i] : 2 * w[i];
  }
  for (double& v : w) v /= total;
  const int m = n / 2 + n % 2;
  // At most seven pairs travel as varyings, 15 vec2 with the centre; the fragment shader computes
  // the coordinates of the others.
  const int k = std::min(m, 7);
  std::vector<double> off(static_cast<size_t>(m));
  for (int j = 0; j < m; ++j) {
    size_t a = static_cast<size_t>(2 * j + 1), b = static_cast<size_t>(2 * j + 2);
    double wb = b < w.size() ? w[b] : 0;
    // A linear fetch between two texels returns their weighted mean, so one fetch at this offset
    // with the summed weight replaces two. For sigma 1, weights in the ratio 0.607 to 0.135 at
    // distances 1 and 2 give 1.18; the second pair gives 3.03.
    off[static_cast<size_t>(j)] = (w[a] * (2 * j + 1) + wb * (2 * j + 2)) / (w[a] + wb);
  }
  std::string v =
      "attribute vec4 a_position;\n"
      "attribute vec4 a_texcoord;\n"
      "uniform float texelWidthOffset;\n"
      "uniform float texelHeightOffset;\n" +
      Fixed("varying vec2 blurCoordinates[%d];\n", 2 * k + 1) +
      "void main() {\n"
      "  gl_Position = vec4(a_position.xyz, 1.0);\n"
      "  vec2 singleStepOffset = vec2(texelWidthOffset, texelHeightOffset);\n"
      "  blurCoordinates[0] = a_texcoord.xy;\n";
  for (int j = 0; j < k; ++j) {
    v += Fixed("  blurCoordinates[%d] = a_texcoord.xy + singleStepOffset * %f;\n", 2 * j + 1, off[j]);
    v += Fixed("  blurCoordinates[%d] = a_texcoord.xy - singleStepOffset * %f;\n", 2 * j + 2, off[j]);
  }
  v += "}\n";
  std::string f =
      "precision mediump float;\n"
      "uniform sampler2D VOXE_Tex0;\n"
      "uniform float texelWidthOffset;\n"
      "uniform float texelHeightOffset;\n" +
      Fixed("varying vec2 blurCoordinates[%d];\n", 2 * k + 1) +
      "void main() {\n"
      "  vec4 sum = vec4(0.0);\n" +
      Fixed("  sum += texture2D(VOXE_Tex0, blurCoordinates[0]) * %f;\n", w[0]);
  for (int j = 0; j < k; ++j) {
    size_t a = static_cast<size_t>(2 * j + 1), b = static_cast<size_t>(2 * j + 2);
    double weight = w[a] + (b < w.size() ? w[b] : 0);
    f += Fixed("  sum += (texture2D(VOXE_Tex0, blurCoordinates[%d]) + texture2D(VOXE_Tex0, blurCoordinates[%d])) * %f;\n",
               2 * j + 1, 2 * j + 2, weight);
  }
  if (m > 7) {
    f += "  vec2 singleStepOffset = vec2(texelWidthOffset, texelHeightOffset);\n";
    for (int j = 7; j < m; ++j) {
      size_t a = static_cast<size_t>(2 * j + 1), b = static_cast<size_t>(2 * j + 2);
      double weight = w[a] + (b < w.size() ? w[b] : 0);
      f += Fixed("  sum += (texture2D(VOXE_Tex0, blurCoordinates[0] + singleStepOffset * %f) + "
                 "texture2D(VOXE_Tex0, blurCoordinates[0] - singleStepOffset * %f)) * %f;\n",
                 off[static_cast<size_t>(j)], off[static_cast<size_t>(j)], weight);
    }
  }
  f += "  gl_FragColor = vec4(sum.rgb, 1.0);\n}\n";
  ShaderDesc d;
  d.kind = 3;
  d.vertex = Bounded(v);
  d.fragment = Bounded(f);
  return d;
}

// GaussianBlurPass

GaussianBlurPass::GaussianBlurPass(int32_t id) : Node(id) {
  shader_.kind = 3;
  shader_.vertex = kDefaultVertexShader;
  shader_.fragment = kBlurPassFragmentShader;
}

GaussianBlurPass::~GaussianBlurPass() = default;

// Compares the rounded radius with the rounding of the radius raised to at least 1. 2.5 becomes 3
// and 0.6 becomes 1, and both keep the current shader; 0.4 rounds to 0, differs from 1 and
// installs the generated one.
void GaussianBlurPass::SetRadius(float radius) {
  radius_ = std::round(radius);
  if (std::round(std::max(radius, 1.0f)) == radius_) return;
  // Below half a pixel: the fixed sigma-1 blur with linear sampling, from then on.
  radius_ = 1;
  shader_ = GenerateLinearBlurShaders(1.0f);
  generated_ = true;
}

bool GaussianBlurPass::Draw(const Mat4& world) {
  renderer_.PrepareProgram(shader_);
  // The cap is stored back, so GetRadius reports 29 after a draw with 30. It limits the
  // coefficients to 30, the size of the shader's array.
  radius_ = std::min(radius_, static_cast<float>(kMaxRadius));
  const int r = std::max(0, static_cast<int>(radius_));
  coefficients_.assign(static_cast<size_t>(r) + 1, 0.0f);
  coefficients_[static_cast<size_t>(r)] = 1;
  float sum = 0;
  for (int k = 1; k <= r; ++k) {
    // Sigma equals the radius, so the outermost tap still weighs exp(-0.5) = 0.607 of the centre.
    // Radius 1 gives {0.607, 1}, divided by 2.213 to {0.274, 0.452}. Radius 0 skips the loop and
    // so the division by zero.
    float c = std::exp(-static_cast<float>(k * k) * 0.5f / (radius_ * radius_));
    coefficients_[static_cast<size_t>(r - k)] = c;
    sum += c;
  }
  const float divisor = 1 + 2 * sum;
  for (float& c : coefficients_) c /= divisor;
  renderer_.SetUniform("texelWidthOffset", 21, &width_offset_, 4, 1);
  renderer_.SetUniform("texelHeightOffset", 21, &height_offset_, 4, 1);
  int32_t radius = r;
  renderer_.SetUniform("radius", 5, &radius, 4, 1);
  renderer_.SetUniform("coefs", 13, coefficients_.data(), static_cast<int32_t>(coefficients_.size() * 4),
                       static_cast<int32_t>(coefficients_.size()));
  RefPtr<RHITexture> input = FirstTexture(inputs_);
  if (!input) return false;
  renderer_.BindTexture(input, 0);
  renderer_.DrawQuad(world);
  return true;
}

// GaussianBlurGroup

GaussianBlurGroup::GaussianBlurGroup(int32_t id) : Node(id), first_(id), second_(id) {
  first_.SetRadius(kRadius);
  second_.SetRadius(kRadius);
}

GaussianBlurGroup::~GaussianBlurGroup() {
  first_.DropInputs();
  second_.ClearInputs();
}

void GaussianBlurGroup::ClearChildren() {
  first_.DropInputs();
  Node::ClearChildren();
}

void GaussianBlurGroup::Render(const Mat4& parent) {
  RenderContext* context = Context();
  // A zero size would divide by zero in the texel offsets.
  if (!context || context->GetWidth() == 0 || context->GetHeight() == 0) return;
  first_.SetRenderContext(context);
  second_.SetRenderContext(context);
  first_.SetTexelOffsets(0, 1.0f / static_cast<float>(context->GetHeight()));
  second_.SetTexelOffsets(1.0f / static_cast<float>(context->GetWidth()), 0);
  FeedFirstPass(&first_, inputs_);
  Chain(&second_, &first_);
  second_.Render(parent);
  // Children are drawn after the blur, from a copy, so a child that changes the list while
  // rendering does not upset the loop.
  std::vector<RenderObject*> children = children_;
  for (RenderObject* child : children) child->Render(parent);
}

// BlurImageGroup

BlurImageGroup::BlurImageGroup(int32_t id) : Node(id), first_(id), second_(id), image_(id) {
  shader_.kind = 3;
  shader_.vertex = kDefaultVertexShader;
  shader_.fragment = kDefaultFragmentShader;
  // The image hangs under second_, not under the group, so the group passes context, time range
  // and updates on to it by hand.
  second_.AddChild(&image_);
}

BlurImageGroup::~BlurImageGroup() {
  first_.DropInputs();
  second_.ClearInputs();
  // image_ is declared after second_ and so destroyed before it; its pointer must be out of the
  // child list by then.
  second_.ClearChildList();
}

void BlurImageGroup::ClearChildren() {
  first_.DropInputs();
  Node::ClearChildren();
}

void BlurImageGroup::SetRenderContext(RenderContext* context) {
  Node::SetRenderContext(context);
  image_.SetRenderContext(context);
  first_.SetRenderContext(context);
  second_.SetRenderContext(context);
}

void BlurImageGroup::SetTimeRange(int64_t start, int64_t duration) {
  Node::SetTimeRange(start, duration);
  image_.SetTimeRange(start, duration);
}

void BlurImageGroup::Update(int64_t pts) {
  if (start_ <= pts && pts <= start_ + duration_ && duration_ > 0) {
    // With start 0 and duration 1000000, pts 0 gives 0.09 and radius 1 (1.8 cut), pts 500000 gives
    // 0.59 and radius 11, and the end, still in range, gives 1.09, set to 1, and radius 20.
    double x = static_cast<double>(pts - start_ + 90000) / static_cast<double>(duration_);
    if (x < 0 || x > 1) x = 1;
    progress_ = static_cast<float>(x);
    radius_ = static_cast<int32_t>(x * 20);
  } else {
    progress_ = 0;
    radius_ = 0;
  }
  // The image's draw takes its alpha from its update.
  image_.SetAlpha(progress_);
  image_.UpdateTree(pts);
}

bool BlurImageGroup::Draw(const Mat4& world) {
  // Outside the time range the input is drawn unblurred and second_, with the image under it, is
  // not rendered.
  if (progress_ == 0 && radius_ == 0) {
    RefPtr<RHITexture> input = FirstTexture(inputs_);
    if (!input) return false;
    renderer_.PrepareProgram(shader_);
    renderer_.BindTexture(input, 0);
    renderer_.DrawQuad(world);
    return true;
  }
  RenderContext* context = Context();
  if (!context || context->GetWidth() == 0 || context->GetHeight() == 0) return false;
  FeedFirstPass(&first_, inputs_);
  Chain(&second_, &first_);
  first_.SetRadius(static_cast<float>(radius_));
  second_.SetRadius(static_cast<float>(radius_));
  first_.SetTexelOffsets(0, 1.0f / static_cast<float>(context->GetHeight()));
  second_.SetTexelOffsets(1.0f / static_cast<float>(context->GetWidth()), 0);
  image_.SetAlpha(progress_);
  second_.Render(world);
  return true;
}
