/*
 * Draws with NodeRenderer into an offscreen target and checks the result by pixels read back, by
 * counts of recorded GL calls and by the renderer's getters. Each test builds its own renderer,
 * prepares a program from small shader sources and usually draws through DrawInto, which clears
 * the target first. A pixel that still has the clear colour therefore means that the quad did not
 * reach it.
 */
#include "render/core/node_renderer.h"

#include <gtest/gtest.h>

#include "render/core/testing/render_gl_test.h"

namespace {

using rendertest::At;
using rendertest::RenderGLTest;
using rendertest::Rgba;

// Samples unit 2's default name only, so the right colour appears only if name and unit were bound
// together.
const char kUnit2Fragment[] =
    "precision mediump float;\n"
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D VOXE_Tex2;\n"
    "void main() { gl_FragColor = texture2D(VOXE_Tex2, v_texcoord); }\n";

// Splits the picture at the middle, which lets one draw show both bindings: left half VOXE_Tex0,
// right half u_texture.
const char kTwoSamplers[] =
    "precision mediump float;\n"
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform sampler2D u_texture;\n"
    "void main() { gl_FragColor = v_texcoord.x < 0.5 ? texture2D(VOXE_Tex0, v_texcoord) : texture2D(u_texture, v_texcoord); }\n";

// Declares no a_texcoord, to go with renderers whose texture coordinates are disabled.
const char kPositionOnly[] =
    "attribute vec3 a_position;\n"
    "uniform mat4 u_mvp;\n"
    "void main() { gl_Position = u_mvp * vec4(a_position, 1.0); }\n";

class NodeRendererTest : public RenderGLTest {
 protected:
  // Four equal texels of four bytes each. With a single colour, neither filtering nor the exact
  // coordinate can change the sampled value.
  RefPtr<RHITexture> Solid(Rgba c) {
    std::vector<uint8_t> px;
    for (int i = 0; i < 4; ++i) px.insert(px.end(), {c.r, c.g, c.b, c.a});
    return device()->AcquireTexture(RefPtr<TextureDescriptor>(new TextureDescriptor(3, 2, 2, 0)), px.data());
  }
  // The clear goes between Begin and DrawQuad so that it hits the target and not the picture just
  // drawn.
  std::vector<uint8_t> DrawInto(NodeRenderer& r, Rgba background = {0, 0, 0, 255}) {
    target_->Begin();
    glClearColor(background.r / 255.0f, background.g / 255.0f, background.b / 255.0f, background.a / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    r.DrawQuad(Mat4());
    target_->End();
    return Read(target_);
  }
  // Leaves kind at its default of 3, which makes CreateProgram take both strings as GLSL.
  static ShaderDesc Sources(const char* vertex, const char* fragment) {
    ShaderDesc d;
    d.vertex = vertex;
    d.fragment = fragment;
    return d;
  }
};

TEST_F(NodeRendererTest, UnnamedUnitsBindTheEngineSamplerNames) {
  NodeRenderer r;
  r.PrepareProgram(Sources(kMvpVertexShader, kUnit2Fragment));
  ASSERT_TRUE(r.GetProgram());
  // The temporary reference ends with this statement; the renderer's own references keep the
  // texture alive for the draw.
  r.BindTexture(Solid({255, 0, 0, 255}), 2);
  EXPECT_EQ(r.GetSamplerName(2), "VOXE_Tex2");
  EXPECT_EQ(At(DrawInto(r), 8, 8), (Rgba{255, 0, 0, 255}));

  // The same unit again replaces texture and name.
  RefPtr<RHITexture> green = Solid({0, 255, 0, 255});
  r.BindTexture(green, 2);
  EXPECT_EQ(r.GetUnitTexture(2).Get(), green.Get());
  EXPECT_EQ(At(DrawInto(r), 8, 8), (Rgba{0, 255, 0, 255}));
  r.BindTexture(green, 2, "other");
  EXPECT_EQ(r.GetSamplerName(2), "other");

  // A named sampler beside an unnamed one: both reach their textures.
  NodeRenderer two;
  two.PrepareProgram(Sources(kMvpVertexShader, kTwoSamplers));
  // Unit 0 relies on the generated name and unit 1 on the given one, matching the two samplers of
  // the shader.
  two.BindTexture(Solid({0, 0, 255, 255}), 0);
  two.BindTexture(Solid({255, 255, 0, 255}), 1, "u_texture");
  auto px = DrawInto(two);
  EXPECT_EQ(At(px, 2, 8), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(At(px, 13, 8), (Rgba{255, 255, 0, 255}));

  // Units past 5 are refused; cleared bindings keep the unit textures.
  r.BindTexture(green, 6);
  EXPECT_EQ(r.GetSamplerName(6), "");
  r.ClearTextures();
  EXPECT_EQ(r.GetSamplerName(2), "");
  EXPECT_EQ(r.GetUnitTexture(2).Get(), green.Get());
}

TEST_F(NodeRendererTest, EmptyAttributeMaskSkipsVertexData) {
  NodeRenderer r;
  r.PrepareProgram(Sources(kPositionOnly, rendertest::kColorFragment));
  // The mask starts at 3; clearing bit 1 and then bit 2 leaves 0.
  r.DisablePositionAttribute();
  r.DisableTexcoordAttribute();
  EXPECT_EQ(r.GetAttributeMask(), 0);
  // Starts recording after the program is built, so the counts cover the draw alone.
  gltest::GLCallRecorder calls;
  DrawInto(r);
  EXPECT_FALSE(r.GetVertexData());
  EXPECT_EQ(calls.Count("glVertexAttribPointer"), 0);
  EXPECT_EQ(calls.Count("glEnableVertexAttribArray"), 0);
  // The draw call itself is still issued; only the vertex setup is left out.
  EXPECT_EQ(calls.Count("glDrawArrays"), 1);
}

TEST_F(NodeRendererTest, APositionOnlyShaderGetsAPositionOnlyLayout) {
  NodeRenderer r;
  r.PrepareProgram(Sources(kPositionOnly, rendertest::kColorFragment));
  r.DisableTexcoordAttribute();
  float c[4] = {0, 1, 1, 1};
  r.SetUniform("u_color", 24, c, 16, 1);
  // A half-size quad through the model-view-projection matrix.
  Mat4 mvp;
  // The quad now spans -0.5 to 0.5 in clip space: the centre pixel is covered, while the one at
  // (1, 1) near the corner keeps the black background.
  mvp.Scale(0.5f, 0.5f, 1);
  target_->Begin();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  r.DrawQuad(mvp);
  target_->End();
  auto px = Read(target_);
  EXPECT_EQ(At(px, 8, 8), (Rgba{0, 255, 255, 255}));
  EXPECT_EQ(At(px, 1, 1), (Rgba{0, 0, 0, 255}));
  ASSERT_TRUE(r.GetVertexData());
  const auto& attributes = r.GetVertexData()->GetLayout()->GetAttributes();
  ASSERT_EQ(attributes.size(), 1u);
  EXPECT_EQ(attributes[0].name, "a_position");
  EXPECT_EQ(attributes[0].components, 3u);

  // Later draws reuse the vertex data.
  RHIVertexData* first = r.GetVertexData().Get();
  // Draws with another matrix, which travels as a uniform and so needs no new vertex data.
  DrawInto(r);
  EXPECT_EQ(r.GetVertexData().Get(), first);
}

TEST_F(NodeRendererTest, DefaultBlendOverwritesOtherPairsBlend) {
  NodeRenderer r;
  r.PrepareProgram(Sources(kMvpVertexShader, rendertest::kColorFragment));
  // An alpha of 0.5 is 127.5 in eight bits and may be stored as 127 or 128, hence the tolerances
  // below.
  float half_red[4] = {1, 0, 0, 0.5f};
  r.SetUniform("u_color", 24, half_red, 16, 1);
  Rgba blue{0, 0, 255, 255};
  Rgba plain = At(DrawInto(r, blue), 8, 8);
  EXPECT_EQ(plain.r, 255);
  // The destination factor is 0, so nothing of the blue background is left even though the source
  // is half transparent.
  EXPECT_EQ(plain.b, 0);
  EXPECT_NEAR(plain.a, 128, 1);

  // Red is 255 * 0.5 and blue is 255 * (1 - 0.5), both 127.5 before rounding.
  r.SetBlendMode(BlendMode{0x302, 0x303});  // straight alpha
  Rgba blended = At(DrawInto(r, blue), 8, 8);
  EXPECT_NEAR(blended.r, 128, 2);
  EXPECT_NEAR(blended.b, 127, 2);

  // With a source factor of 1 red is no longer scaled by alpha and stays at 255; the background is
  // still halved.
  r.SetBlendMode(BlendMode{1, 0x303});  // premultiplied
  blended = At(DrawInto(r, blue), 8, 8);
  EXPECT_NEAR(blended.r, 255, 1);
  EXPECT_NEAR(blended.b, 127, 2);
}

TEST_F(NodeRendererTest, DescriptionsOfOtherKindsBuildNoProgramAndDrawNothing) {
  NodeRenderer r;
  ShaderDesc d = Sources(kMvpVertexShader, rendertest::kColorFragment);
  d.kind = 1;
  r.PrepareProgram(d);
  EXPECT_FALSE(r.GetProgram());
  EXPECT_EQ(r.GetShaderDesc().kind, 1);
  gltest::GLCallRecorder calls;
  // A background unlike black and unlike any shader output, so the pixel check shows the clear ran
  // and nothing was drawn over it.
  DrawInto(r, {10, 20, 30, 255});
  EXPECT_EQ(calls.Count("glDrawArrays"), 0);
  EXPECT_EQ(At(Read(target_), 8, 8), (Rgba{10, 20, 30, 255}));

  // Shader files: kind 0 reads both through the device.
  ShaderDesc files;
  // The strings now count as paths. Nothing exists at them, so the program must be null.
  files.kind = 0;
  files.vertex = "/nonexistent/v.glsl";
  files.fragment = "/nonexistent/f.glsl";
  r.PrepareProgram(files);
  EXPECT_FALSE(r.GetProgram());
}

}  // namespace
