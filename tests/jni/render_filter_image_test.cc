// A filter package's extra images (colour lookup tables) are real PNG files decoded through the
// platform image road, bound from unit 2 on, and sampled by the package's own shader.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "render/core/testing/render_gl_test.h"
#include "render/nodes/strength_filter_nodes.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/harness/jvm.h"

namespace {

// The initialiser runs with the program's static initialisation, so the hook is registered before
// a test body can ask for the JVM. Nothing reads the constant itself, hence maybe_unused.
[[maybe_unused]] const bool kXvfbBeforeJvm = pxne::test::RunBeforeJvm([] { gltest::Xvfb::Ensure(); });

using rendertest::At;
using rendertest::ColorNode;
using rendertest::RenderGLTest;
using rendertest::Rgba;

// A 256 x 1 table wrapped into a PNG by ffmpeg from raw RGBA bytes that the test writes.
std::string MakeTable(const base_test::TempDir& dir, const char* name, Rgba (*entry)(int)) {
  // Four bytes an entry in RGBA order make 1024 bytes, exactly the one 256x1 frame that ffmpeg is
  // told to expect below.
  std::string raw;
  for (int i = 0; i < 256; ++i) {
    Rgba c = entry(i);
    raw += static_cast<char>(c.r);
    raw += static_cast<char>(c.g);
    raw += static_cast<char>(c.b);
    raw += static_cast<char>(c.a);
  }
  std::string raw_path = dir.File(std::string(name) + ".rgba");
  std::string png = dir.File(std::string(name) + ".png");
  EXPECT_TRUE(base_test::WriteBytes(raw_path, raw));
  int status = 0;
  // Raw video has no header, so pixel format and size must stand before -i.
  base_test::Run("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgba -s 256x1 -i '" + raw_path +
                     "' -frames:v 1 -pix_fmt rgba '" + png + "'",
                 &status);
  EXPECT_EQ(status, 0);
  return png;
}

// Entry 40 holds red 215.
Rgba Invert(int i) { return Rgba{static_cast<uint8_t>(255 - i), 0, 0, 255}; }
// Integer division: entries 200 and 201 both hold green 100.
Rgba Half(int i) { return Rgba{0, static_cast<uint8_t>(i / 2), 0, 255}; }

class FilterImageTest : public RenderGLTest {
 protected:
  void TearDown() override {
    // The input goes first, while what RenderGLTest set up is still there.
    input_.reset();
    RenderGLTest::TearDown();
  }
  std::unique_ptr<ColorNode> input_;
};

TEST_F(FilterImageTest, LookupTablesFromPngsRecolourTheInput) {
  base_test::TempDir dir;
  std::string invert = MakeTable(dir, "invert", Invert);
  std::string half = MakeTable(dir, "half", Half);
  FilterShaderNode node(1);
  node.SetRenderContext(context_);
  // The path in the middle names no file. Its slot stays, empty, so the third image keeps index 2
  // and is sampled as inputImageTexture4 instead of moving down to 3.
  node.SetImages({invert, dir.File("missing.png"), half});
  ASSERT_EQ(node.GetImages().size(), 3u);
  EXPECT_TRUE(node.GetImages()[0]);
  EXPECT_FALSE(node.GetImages()[1]);
  EXPECT_TRUE(node.GetImages()[2]);
  // lut() aims at the centre of a texel: a red of 40 arrives as 40/255 and is looked up at
  // 40.5/256, so filtering cannot mix in entries 39 or 41.
  node.SetShaders("",
                  "precision mediump float;\n"
                  "varying vec2 textureCoordinate;\n"
                  "uniform sampler2D inputImageTexture;\n"
                  "uniform sampler2D inputImageTexture2;\n"
                  "uniform sampler2D inputImageTexture4;\n"
                  "vec4 lut(sampler2D t, float v) { return texture2D(t, vec2((v * 255.0 + 0.5) / 256.0, 0.5)); }\n"
                  "void main() {\n"
                  "  vec4 c = texture2D(inputImageTexture, textureCoordinate);\n"
                  "  gl_FragColor = vec4(lut(inputImageTexture2, c.r).r, lut(inputImageTexture4, c.g).g, c.b, 1.0);\n"
                  "}\n");
  // Each channel takes its own road: red through the first table, green through the last, blue
  // past both.
  const Rgba in{40, 200, 77, 255};
  input_.reset(new ColorNode(9, in));
  node.BindInput(input_.get(), 0);
  std::vector<uint8_t> px = RenderTree(&node, 0);
  Rgba got = At(px, 7, 7);
  EXPECT_EQ(got.r, 255 - 40);
  EXPECT_EQ(got.g, 200 / 2);
  EXPECT_EQ(got.b, 77);
  // The node was given a raw pointer while input_ keeps ownership, so it lets go before TearDown
  // destroys the input.
  node.ClearInputs();
}

}  // namespace
