// GL fixture for the render engine: the test thread's render context initialised on a real
// EGL context (Xvfb), flat-colour and sampling nodes, and targets read back as RGBA.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "framework/frame/frame_data_def.h"
#include "render/core/node_renderer.h"
#include "render/core/render_context.h"
#include "render/core/render_log.h"
#include "render/core/render_object.h"
#include "render/core/texture_loader.h"
#include "source/renderer/render_hardware_interface/opengl/gl_api.h"
#include "source/renderer/testing/gl_test_env.h"

namespace rendertest {

constexpr char kColorFragment[] =
    "precision mediump float;\n"
    "uniform vec4 u_color;\n"
    "void main() { gl_FragColor = u_color; }\n";

struct Rgba {
  uint8_t r, g, b, a;
};

// Fills its quad (the unit quad under its world matrix) with one colour while active.
class ColorNode : public Node {
 public:
  ColorNode(int32_t id, Rgba color) : Node(id), color_(color) {}
  bool Prepare() override {
    ++prepares;
    if (!prepare_result) return false;
    ShaderDesc d;
    d.vertex = kMvpVertexShader;
    d.fragment = kColorFragment;
    renderer.PrepareProgram(d);
    return true;
  }
  void Update(int64_t pts) override { pts_ = pts; }
  bool Draw(const Mat4& world) override {
    if (!IsActiveAt(pts_)) return false;
    float c[4] = {color_.r / 255.0f, color_.g / 255.0f, color_.b / 255.0f, color_.a / 255.0f};
    renderer.SetUniform("u_color", 24, c, 16, 1);
    renderer.DrawQuad(world);
    ++draws;
    return true;
  }

  NodeRenderer renderer;
  bool prepare_result = true;
  int prepares = 0;
  int draws = 0;

 private:
  Rgba color_;
  int64_t pts_ = 0;
};

// Draws the texture of its input number 0 over its quad.
class SampleNode : public Node {
 public:
  explicit SampleNode(int32_t id) : Node(id) {}
  bool Prepare() override {
    ShaderDesc d;
    d.vertex = kMvpVertexShader;
    d.fragment = kDefaultFragmentShader;
    renderer.PrepareProgram(d);
    return true;
  }
  bool Draw(const Mat4& world) override {
    for (const auto& entry : GetInputs()) {
      if (entry.second != 0 || !entry.first.target) continue;
      renderer.BindTexture(entry.first.target->GetColorTexture(), 0);
      renderer.DrawQuad(world);
      return true;
    }
    return false;
  }
  NodeRenderer renderer;
};

// Draws a fixed RGBA picture of w x h pixels over its quad.
class PictureNode : public Node {
 public:
  PictureNode(int32_t id, RHIDevice* device, const std::vector<uint8_t>& rgba, int w = 16, int h = 16) : Node(id) {
    RefPtr<TextureDescriptor> d(new TextureDescriptor(3, w, h, 0));
    texture_ = device->AcquireTexture(d, rgba.data());
  }
  bool Prepare() override {
    ShaderDesc d;
    d.vertex = kDefaultVertexShader;
    d.fragment = kDefaultFragmentShader;
    renderer_.PrepareProgram(d);
    return true;
  }
  bool Draw(const Mat4& world) override {
    renderer_.BindTexture(texture_, 0);
    renderer_.DrawQuad(world);
    return true;
  }

 private:
  NodeRenderer renderer_;
  RefPtr<RHITexture> texture_;
};

// Pixel (x, y) with y counted from the bottom row, as GL stores it.
inline Rgba At(const std::vector<uint8_t>& px, int x, int y, int width = 16) {
  size_t i = (static_cast<size_t>(y) * width + x) * 4;
  return Rgba{px[i], px[i + 1], px[i + 2], px[i + 3]};
}

inline std::vector<uint8_t> ReadTarget(const RefPtr<RenderTarget>& target) {
  std::vector<uint8_t> px(static_cast<size_t>(target->GetWidth()) * target->GetHeight() * 4);
  target->GetColorTexture()->GetBytes(px.data(), TextureRegion(0, 0, 0, target->GetWidth(), target->GetHeight(), 0),
                                      true, 3);
  return px;
}

// Draws a frame's loaded textures over a target of the frame's size with the loader's own
// shader; rows come back top row first (the first texture row lands on GL's bottom row, which
// is read first). An external texture is sampled through its producer's transform.
inline std::vector<uint8_t> DrawFrameTextures(GLDevice* device, RenderContext* context, FrameTextures* t, int w,
                                              int h) {
  RefPtr<RenderTarget> target = device->CreateRenderTarget(w, h, 3);
  context->SetViewportSize(w, h);
  NodeRenderer renderer;
  ShaderDesc d;
  d.vertex = kTextureMatrixVertexShader;
  d.fragment = LoaderFragmentShader(t->pixelFormat);
  renderer.PrepareProgram(d);
  TexRegion region = ComputeFrameTexRegion(false, t->pixelFormat, t->width, t->lineSize0, 0);
  Mat4 tm;
  tm.Scale(region.width, region.height, 1);
  if (t->pixelFormat == kPixelFormatTextureOES) tm = t->textureMatrix;
  renderer.SetUniform("textureMatrix", 26, tm.m, 64, 1);
  renderer.SetUniform("uColorSpaceConversion", 26, GetYuvToRgbMatrix(t->colourSpace), 64, 1);
  float range[3];
  LoaderRange(t->colourRange, range);
  renderer.SetUniform("uRange", 23, range, 12, 1);
  for (const TextureSlot& s : t->slots) renderer.BindTexture(s.texture, static_cast<uint8_t>(s.plane), s.sampler.c_str());
  target->Begin();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  renderer.DrawQuad(Mat4());
  target->End();
  return ReadTarget(target);
}

class RenderGLTest : public ::testing::Test {
 protected:
  static constexpr int kSize = 16;

  void SetUp() override {
    ASSERT_TRUE(gltest::Xvfb::Ensure()) << "no X server for EGL";
    context_ = RenderContext::GetCurrent();
    ASSERT_TRUE(context_->Init(true));
    context_->SetViewportSize(kSize, kSize);
    target_ = device()->CreateRenderTarget(kSize, kSize, 3);
    ASSERT_TRUE(target_);
  }
  void TearDown() override {
    target_.reset();
    RenderContext::DestroyCurrent();
  }

  GLDevice* device() { return static_cast<GLDevice*>(context_->GetDevice().Get()); }

  // Updates and renders the tree at pts into the test's target over a black background.
  std::vector<uint8_t> RenderTree(Node* root, int64_t pts) {
    target_->Begin();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (root) {
      root->UpdateTree(pts);
      root->Render(Mat4());
    }
    target_->End();
    return Read(target_);
  }

  std::vector<uint8_t> Read(const RefPtr<RenderTarget>& target) { return ReadTarget(target); }

  RenderContext* context_ = nullptr;
  RefPtr<RenderTarget> target_;
};

inline bool operator==(const Rgba& a, const Rgba& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }
inline std::ostream& operator<<(std::ostream& o, const Rgba& c) {
  return o << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

}  // namespace rendertest
