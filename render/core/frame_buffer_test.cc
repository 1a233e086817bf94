// The frame buffer's read-backs on a real GL context: each format's byte order and row order,
// the I420 layout, the YUV repack, and the texture's unpack alignment.
#include "render/core/frame_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/frame/frame_data_def.h"
#include "render/core/testing/render_gl_test.h"

namespace {

using rendertest::RenderGLTest;

// Gives the two halves different colours, so checking one pixel at each end of a read-back shows
// its row order as well as its byte order.
class FrameBufferTest : public RenderGLTest {
 protected:
  // Bottom half (GL rows 0 .. h/2 - 1) one colour, top half another.
  std::shared_ptr<FrameBuffer> Painted(int w, int h, const uint8_t bottom[3], const uint8_t top[3]) {
    auto fb = FrameBuffer::Create(w, h, DefaultTextureParams());
    if (!fb) return nullptr;
    fb->SetContext(context_);
    fb->Bind();
    // glClear obeys the scissor box and not the viewport, so two clears paint the two halves
    // without a shader. The test is switched off again below, or later clears would be clipped to
    // the top half.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, w, h / 2);
    glClearColor(bottom[0] / 255.0f, bottom[1] / 255.0f, bottom[2] / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // The height is h - h / 2 rather than h / 2, so with an odd h the middle row still gets
    // painted.
    glScissor(0, h / 2, w, h - h / 2);
    glClearColor(top[0] / 255.0f, top[1] / 255.0f, top[2] / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    return fb;
  }
};

const uint8_t kRed[3] = {255, 0, 0};
// Three different values, so that any swap of channels changes the result.
const uint8_t kBlue[3] = {10, 20, 200};

// The second case expects the first one's bytes with red and blue exchanged: 10, 20, 200 becomes
// 200, 20, 10.
TEST_F(FrameBufferTest, PackedReadBacksKeepGlRowsAndTheirByteOrder) {
  const int w = 8, h = 4;
  auto fb = Painted(w, h, kRed, kBlue);
  ASSERT_TRUE(fb);
  fb->SetPts(1234);
  struct Case {
    int32_t format;
    uint8_t first[4];  // bytes of the first pixel: the bottom row's
    uint8_t last[4];   // bytes of the last pixel: the top row's
  } cases[] = {{kPixelFormatABGR, {255, 0, 0, 255}, {10, 20, 200, 255}},
               {kPixelFormatARGB, {0, 0, 255, 255}, {200, 20, 10, 255}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    VideoFrame* frame = fb->ReadFrame(c.format);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->mPixelFormat, c.format);
    EXPECT_EQ(frame->mLineSize[0], w * 4);
    EXPECT_EQ(frame->mPts, 1234);
    EXPECT_EQ(frame->mDuration, 30000000);
    const uint8_t* px = frame->Data();
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(px[i], c.first[i]) << i;
      // For 8 x 4 pixels this starts at byte 31 * 4 = 124, the right end of GL's top row.
      EXPECT_EQ(px[(w * h - 1) * 4 + i], c.last[i]) << i;
    }
    // The caller owns the one reference that ReadFrame hands out.
    frame->Release();
  }
  fb->Unbind();
}

TEST_F(FrameBufferTest, I420ReadBackPutsTheTopRowFirst) {
  const int w = 8, h = 4;
  auto fb = Painted(w, h, kRed, kBlue);
  ASSERT_TRUE(fb);
  VideoFrame* frame = fb->ReadFrame(kPixelFormatI420);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->mPixelFormat, kPixelFormatI420);
  EXPECT_EQ(frame->mLineSize[0], w);
  EXPECT_EQ(frame->mLineSize[1], w / 2);
  EXPECT_EQ(frame->mLineSize[2], w / 2);
  const uint8_t* y = frame->Data();
  // BT.601 video range: (10, 20, 200) gives Y 48, red Y 82.
  EXPECT_NEAR(y[0], 48, 1);
  // Byte 31 is the end of the last row, which is the bottom of the picture and therefore red. In
  // the packed formats red comes first.
  EXPECT_NEAR(y[w * h - 1], 82, 1);
  const uint8_t* u = y + w * h;
  // Y takes 32 bytes and U 8, so V starts at byte 40.
  const uint8_t* v = u + w * h / 4;
  EXPECT_GT(u[0], 200);  // blue: high U
  // The colours meet at row 2, an even row, so no 2 x 2 chroma block mixes them and the thresholds
  // can be tight.
  EXPECT_GT(v[w * h / 4 - 1], 230);  // red: high V
  frame->Release();
  // A format it cannot make hands out nothing rather than I420 bytes under another code.
  EXPECT_EQ(fb->ReadFrame(kPixelFormatNV12), nullptr);
  EXPECT_EQ(fb->ReadFrame(kPixelFormatBGRA), nullptr);
  fb->Unbind();
}

TEST_F(FrameBufferTest, YuvxRepackTakesChannelsAsTheyAre) {
  const int w = 8, h = 4;
  auto fb = Painted(w, h, kRed, kBlue);
  ASSERT_TRUE(fb);
  EXPECT_EQ(fb->ReadFrameFromYuvx(kPixelFormatABGR), nullptr);
  VideoFrame* frame = fb->ReadFrameFromYuvx(kPixelFormatI420);
  ASSERT_NE(frame, nullptr);
  const uint8_t* y = frame->Data();
  const uint8_t* u = y + w * h;
  const uint8_t* v = u + w * h / 4;
  // Exact equality holds because nothing is converted: the top colour's red byte 10 is Y itself,
  // where the BT.601 read-back gives about 48.
  EXPECT_EQ(y[0], 10);
  EXPECT_EQ(u[0], 20);
  EXPECT_EQ(v[0], 200);
  EXPECT_EQ(y[w * h - 1], 255);
  EXPECT_EQ(u[w * h / 4 - 1], 0);
  EXPECT_EQ(v[w * h / 4 - 1], 0);
  frame->Release();
  fb->Unbind();
}

TEST_F(FrameBufferTest, HdPlaneLayout) {
  auto fb = FrameBuffer::Create(1280, 720, DefaultTextureParams());
  ASSERT_TRUE(fb);
  fb->SetContext(context_);
  fb->Bind();
  VideoFrame* frame = fb->ReadFrame(kPixelFormatI420);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->mPlaneSize[0], 921600);
  // One chroma plane is 640 x 360 = 230400 bytes, so V starts at 921600 + 230400 = 1152000 and the
  // picture ends at 1382400.
  EXPECT_EQ(frame->mPlaneSize[0] + frame->mPlaneSize[1], 1152000);
  EXPECT_GE(frame->DataSize(), 1382400u);
  frame->Release();
  fb->Unbind();
  EXPECT_FALSE(FrameBuffer::Create(0, 16, DefaultTextureParams()));
}

TEST_F(FrameBufferTest, TextureUnpackAlignmentAndDescription) {
  // The result is the largest of the four alignments that divides the row: 12 is a multiple of 4
  // but not of 8.
  EXPECT_EQ(UnpackAlignmentFor(12), 4);
  EXPECT_EQ(UnpackAlignmentFor(6), 2);
  EXPECT_EQ(UnpackAlignmentFor(16), 8);
  EXPECT_EQ(UnpackAlignmentFor(7), 1);
  Texture2D texture;
  // Three RGBA pixels make a row of 12 bytes. Init sets the alignment even without pixels to
  // upload, and leaves it set for the query below.
  ASSERT_TRUE(texture.Init(nullptr, 12, 3, 2, DefaultTextureParams()));
  GLint alignment = 0;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  EXPECT_EQ(alignment, 4);
  uint32_t name = 0;
  ASSERT_TRUE(texture.GetName(&name));
  EXPECT_NE(name, 0u);
  EXPECT_EQ(texture.Describe(), "<Texture2D | Name = " + std::to_string(name) + " | Dimensions = 3 x 2>");
  texture.Release();
  EXPECT_FALSE(texture.Update(nullptr, 0, 0, 1, 1));
}

}  // namespace
