// Textures, the texture pool and render targets on Mesa's GL: uploads with their unpack
// settings, read-back (at once and one frame late), nesting of targets, and pool order.
#include "source/renderer/render_hardware_interface/opengl/gl_texture.h"

#include <gtest/gtest.h>

#include "host/log/host_logcat.h"
#include "source/renderer/testing/gl_test_env.h"

namespace {

using gltest::GLCallRecorder;
using gltest::GLTest;

// Poses as a version 2.0 context so that Create takes the path without a row length. It takes
// effect once QueryCapabilities runs again.
const char* GLES2Strings(GLenum name) {
  switch (name) {
    case GL_VERSION: return "OpenGL ES 2.0 test";
    case GL_EXTENSIONS: return "GL_EXT_map_buffer_range";
    default: return "test";
  }
}

// Gives tightly packed bytes in R, G, B, A order, the layout that format 3 reads back.
std::vector<uint8_t> Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  std::vector<uint8_t> out;
  for (int i = 0; i < w * h; ++i) out.insert(out.end(), {r, g, b, a});
  return out;
}

GLint Integer(GLenum name) {
  // The -1 stays if the query fails, so a failed query is not mistaken for a binding of 0.
  GLint v = -1;
  glGetIntegerv(name, &v);
  return v;
}

class TextureTest : public GLTest {
 protected:
  // The string source is static and would outlive the test. Resetting it here also covers tests
  // that stop early at a failed ASSERT.
  void TearDown() override {
    GLDevice::SetGLStringSource(nullptr);
    GLTest::TearDown();
  }
  // Returns the texture even when Create fails, so a test can inspect it; the result of Create
  // goes into last_ok_. A pitch of 0 means tight rows.
  RefPtr<GLTexture2D> Make(uint8_t format, uint32_t w, uint32_t h, int32_t pitch, const void* bytes) {
    RefPtr<TextureDescriptor> d(new TextureDescriptor(format, w, h, 0));
    d->bytes_per_row_ = pitch;
    RefPtr<GLTexture2D> t = MakeAttached<GLTexture2D>(owner(), device());
    last_ok_ = t->Create(d, bytes);
    return t;
  }
  RenderTarget* Target(const RefPtr<RenderTarget>& t) { return t.Get(); }
  bool last_ok_ = false;
};

// Checks a synchronous read first, then three asynchronous ones with a change of colour between
// the first and the second.
TEST_F(TextureTest, RenderTargetClearsReadBackExactly) {
  RefPtr<RenderTarget> target = device()->CreateRenderTarget(4, 2, 3);
  // The low byte is red and the high byte alpha, so this value reads back as 255, 0, 0, 255.
  target->SetClearColor(0xff0000ffu);  // opaque red
  target->Begin();
  target->End();
  RefPtr<RHITexture> tex = target->GetColorTexture();
  std::vector<uint8_t> pixels(4 * 2 * 4, 0);
  ASSERT_TRUE(tex->GetBytes(pixels.data(), TextureRegion(0, 0, 0, 4, 2, 0), true, 3));
  EXPECT_EQ(pixels, Solid(4, 2, 255, 0, 0, 255));

  // One frame late: the first asynchronous read gives the fresh buffer, the second the first read.
  GLTexture2D* gl = static_cast<GLTexture2D*>(tex.Get());
  EXPECT_EQ(gl->GetReadbackIndex(), 1);
  // The 0xee filling differs from both colours, so a buffer that was never written would fail the
  // comparison. The contents of first are not compared, because it comes from a newly allocated
  // buffer.
  std::vector<uint8_t> first(32, 0xee), second(32, 0xee), third(32, 0xee);
  ASSERT_TRUE(tex->GetBytes(first.data(), TextureRegion(0, 0, 0, 4, 2, 0), false, 3));
  EXPECT_EQ(gl->GetReadbackIndex(), 0);
  target->SetClearColor(0xff00ff00u);  // then opaque green
  target->Begin();
  target->End();
  // This call starts reading green but delivers the red picture that the first call read; green
  // arrives with the third.
  ASSERT_TRUE(tex->GetBytes(second.data(), TextureRegion(0, 0, 0, 4, 2, 0), false, 3));
  EXPECT_EQ(gl->GetReadbackIndex(), 1);
  EXPECT_EQ(second, Solid(4, 2, 255, 0, 0, 255));
  ASSERT_TRUE(tex->GetBytes(third.data(), TextureRegion(0, 0, 0, 4, 2, 0), false, 3));
  EXPECT_EQ(third, Solid(4, 2, 0, 255, 0, 255));
  // The passes and reads must leave the framebuffer stack empty and the default framebuffer bound.
  EXPECT_EQ(device()->GetStateManager().GetFramebufferDepth(), 0u);
  EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), 0);
}

// The pack buffers are sized to the region: 2x2 pixels at 4 bytes take 16 bytes and 8x8 take 256.
TEST_F(TextureTest, AsyncBuffersFollowTheRegionAndGoWithTheTexture) {
  RefPtr<RenderTarget> target = device()->CreateRenderTarget(8, 8, 3);
  target->SetClearColor(0xff336699u);
  target->Begin();
  target->End();
  GLTexture2D* tex = static_cast<GLTexture2D*>(target->GetColorTexture().Get());
  std::vector<uint8_t> small(2 * 2 * 4), big(8 * 8 * 4, 0);
  tex->GetBytes(small.data(), TextureRegion(0, 0, 0, 2, 2, 0), false, 3);
  EXPECT_EQ(tex->GetPixelPackBufferSize(), 16);
  // A larger region after a smaller one: both reads fit, nothing is cut or overrun.
  tex->GetBytes(big.data(), TextureRegion(0, 0, 0, 8, 8, 0), false, 3);
  EXPECT_EQ(tex->GetPixelPackBufferSize(), 256);
  // The call before this one reallocated both buffers, so only this second read at the new size
  // delivers known pixels.
  tex->GetBytes(big.data(), TextureRegion(0, 0, 0, 8, 8, 0), false, 3);
  EXPECT_EQ(big, Solid(8, 8, 0x99, 0x66, 0x33, 0xff));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // The names are copied out first because Release sets the stored ones to 0.
  GLuint a = tex->GetPixelPackBuffer(0), b = tex->GetPixelPackBuffer(1);
  EXPECT_TRUE(glIsBuffer(a) && glIsBuffer(b));
  tex->Release();
  EXPECT_FALSE(glIsBuffer(a) || glIsBuffer(b));
  EXPECT_EQ(tex->GetPixelPackBufferSize(), 0);
}

// Both targets draw through the same shared framebuffer, so ending the inner pass must put back
// the outer texture as well as the outer viewport.
TEST_F(TextureTest, NestedTargetsRestoreFramebufferViewportAndAttachment) {
  GLStateManager& sm = device()->GetStateManager();
  GLViewport screen;
  screen.width = 64;
  screen.height = 48;
  sm.PushViewport(screen, true);
  RefPtr<RenderTarget> outer = device()->CreateRenderTarget(16, 16, 3);
  RefPtr<RenderTarget> inner = device()->CreateRenderTarget(8, 4, 3);
  GLFramebuffer* shared = device()->GetSharedFramebuffer();
  RefPtr<RHITexture> before = device()->AcquireTexture(RefPtr<TextureDescriptor>(new TextureDescriptor(3, 2, 2, 0)), nullptr);
  // An attachment set before any pass begins shows whether the outermost End restores what was
  // there, not just clears it.
  shared->SetColorAttachment(before);
  outer->SetClearColor(0xff0000ffu);
  inner->SetClearColor(0xffff0000u);
  outer->Begin();
  EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), shared->GetName());
  inner->Begin();
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[2], 8);
  EXPECT_EQ(vp[3], 4);
  inner->End();
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[2], 16);
  EXPECT_EQ(shared->GetColorAttachment().Get(), outer->GetColorTexture().Get());
  // Drawing after the inner pass lands in the outer texture again.
  glClearColor(0, 1, 0, 1);
  // Green replaces the red from the outer Begin. Had the inner texture stayed attached, it would
  // turn green and the blue check below would fail.
  glClear(GL_COLOR_BUFFER_BIT);
  outer->End();
  EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), 0);
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[2], 64);
  EXPECT_EQ(vp[3], 48);
  EXPECT_EQ(shared->GetColorAttachment().Get(), before.Get());
  EXPECT_EQ(ReadTexture(static_cast<GLTexture2D*>(outer->GetColorTexture().Get())->GetName(), 16, 16),
            Solid(16, 16, 0, 255, 0, 255));
  EXPECT_EQ(ReadTexture(static_cast<GLTexture2D*>(inner->GetColorTexture().Get())->GetName(), 8, 4),
            Solid(8, 4, 0, 0, 255, 255));
  // Balances the PushViewport at the start of the test.
  sm.PopViewport(1);
}

// GetBytes borrows the shared framebuffer that the open pass is drawing into, and must attach the
// pass's texture again afterwards.
TEST_F(TextureTest, ReadingBackInsideAPassLeavesThePassDrawingIntoItsTarget) {
  std::vector<uint8_t> blue = Solid(2, 2, 0, 0, 255, 255);
  RefPtr<GLTexture2D> other = Make(3, 2, 2, 0, blue.data());
  RefPtr<RenderTarget> target = device()->CreateRenderTarget(2, 2, 3);
  target->Begin();
  std::vector<uint8_t> px(16);
  ASSERT_TRUE(other->GetBytes(px.data(), TextureRegion(0, 0, 0, 2, 2, 0), true, 3));
  EXPECT_EQ(px, blue);
  // If the read-back left its own texture attached, this yellow clear would land in other, which
  // must still be blue at the end.
  glClearColor(1, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  target->End();
  EXPECT_EQ(ReadTexture(static_cast<GLTexture2D*>(target->GetColorTexture().Get())->GetName(), 2, 2),
            Solid(2, 2, 255, 255, 0, 255));
  EXPECT_EQ(ReadTexture(other->GetName(), 2, 2), blue);
}

TEST_F(TextureTest, SamplerState) {
  RefPtr<GLTexture2D> t = Make(3, 2, 2, 0, nullptr);
  // Recording starts after the texture is made, since Create binds and sets a default sampler too.
  GLCallRecorder calls;
  SamplerState s;
  s.min_filter = 0;
  s.mag_filter = 1;
  s.wrap_s = 0;
  s.wrap_t = 2;
  t->SetSamplerState(s, true);
  EXPECT_EQ(calls.Count("glBindTexture"), 1);
  // The calls follow the order in ApplySampler: min filter, mag filter, wrap S, wrap T. Each entry
  // starts with the texture target.
  EXPECT_EQ(calls.Args("glTexParameteri"),
            (std::vector<std::string>{"3553,10241,9728", "3553,10240,9729", "3553,10242,10497", "3553,10243,33648"}));
}

// A new target clears on its first Begin, to transparent black unless told otherwise. Later passes
// keep the picture until the clear is made pending again. The recorder's counts are cumulative,
// hence 1 and then 2.
TEST_F(TextureTest, ClearOnFirstBeginOnly) {
  RefPtr<RenderTarget> target = device()->CreateRenderTarget(2, 2, 3);
  GLCallRecorder calls;
  target->Begin();
  target->End();
  EXPECT_EQ(calls.Args("glClearColor"), (std::vector<std::string>{"0,0,0,0"}));
  target->Begin();
  target->End();
  EXPECT_EQ(calls.Count("glClear"), 1);
  target->SetClearPending(true);
  target->Begin();
  target->End();
  EXPECT_EQ(calls.Count("glClear"), 2);

  // A target that was never given a texture logs one assertion for Begin and one for End, and
  // makes no GL call.
  RefPtr<GLRenderTarget> bare(new GLRenderTarget(device()));
  calls.Clear();
  for (int i = 0; i < 2; ++i) {
    size_t mark = HostLogcatMark();
    i == 0 ? bare->Begin() : bare->End();
    auto lines = HostLogcatSince(mark);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("Assert failed: NO GLRenderTarget Texture2d!!!"), std::string::npos);
  }
  EXPECT_EQ(calls.Total(), 0);
}

// Resizing to the current size must keep the same texture, while a new size gives a fresh one that
// can be drawn to and read in full.
TEST_F(TextureTest, ResizeKeepsOrReplacesTheTexture) {
  RefPtr<RenderTarget> target = device()->CreateRenderTarget(8, 8, 3);
  RHITexture* before = target->GetColorTexture().Get();
  target->Resize(8, 8);
  EXPECT_EQ(target->GetColorTexture().Get(), before);
  target->Resize(12, 6);
  RefPtr<RHITexture> after = target->GetColorTexture();
  EXPECT_NE(after.Get(), before);
  ASSERT_TRUE(after->IsValid());
  EXPECT_EQ(after->GetDescriptor()->width_, 12u);
  target->SetClearColor(0xff0000ffu);
  target->Begin();
  target->End();
  std::vector<uint8_t> px(12 * 6 * 4);
  ASSERT_TRUE(after->GetBytes(px.data(), TextureRegion(0, 0, 0, 12, 6, 0), true, 3));
  EXPECT_EQ(px, Solid(12, 6, 255, 0, 0, 255));
}

// Each case states the unpack alignment and the width that should reach glTexImage2D. Only the
// padded RGBA case widens: 48 bytes hold 12 pixels, and no alignment turns the tight 40 bytes into
// 48. In the RGB case with pitch 32, the 30-byte row is padded to 32 by alignment 8.
TEST_F(TextureTest, UploadAlignmentAndRowLength) {
  struct Case {
    const char* what;
    bool gles2;
    uint8_t format;
    uint32_t width;
    int32_t pitch;
    std::string alignment;
    std::string tex_image_width;
  } cases[] = {
      {"rgb tight", false, 5, 5, 0, "3317,1", "5"},
      {"rgba tight", false, 3, 3, 0, "3317,4", "3"},
      {"gles2 padded rgba", true, 3, 10, 48, "3317,8", "12"},
      {"gles2 rgb rounded to 8", true, 5, 10, 32, "3317,8", "10"},
      {"gles2 rgba rounded to 8", true, 3, 9, 40, "3317,8", "9"},
  };
  for (const Case& c : cases) {
    GLDevice::SetGLStringSource(c.gles2 ? &GLES2Strings : nullptr);
    device()->QueryCapabilities();
    device()->GetStateManager().SetPixelStore(GL_UNPACK_ALIGNMENT, 2);  // so every case sets it
    // Two rows of bytes; for tight cases, 4 bytes per pixel is enough for both formats.
    std::vector<uint8_t> bytes(static_cast<size_t>(c.pitch ? c.pitch : c.width * 4) * 2, 7);
    GLCallRecorder calls;
    RefPtr<GLTexture2D> t = Make(c.format, c.width, 2, c.pitch, bytes.data());
    EXPECT_TRUE(last_ok_) << c.what;
    auto stores = calls.Args("glPixelStorei");
    EXPECT_NE(std::find(stores.begin(), stores.end(), c.alignment), stores.end()) << c.what << " " << ::testing::PrintToString(stores);
    ASSERT_EQ(calls.Count("glTexImage2D"), 1) << c.what;
    std::string args = calls.Args("glTexImage2D")[0];
    // Cuts the argument list at its third comma, leaving the target, level and internal format.
    EXPECT_EQ(args.substr(0, args.find(',', args.find(',', args.find(',') + 1) + 1)),
              "3553,0," + std::to_string(c.format == 5 ? GL_RGB : GL_RGBA))
        << c.what;
    // After the internal format come the width, the height of 2 and the border of 0.
    EXPECT_NE(args.find("," + c.tex_image_width + ",2,0,"), std::string::npos) << c.what << " " << args;
  }
  GLDevice::SetGLStringSource(nullptr);
  // The capabilities must be queried again, or the device would keep the version from the last
  // case.
  device()->QueryCapabilities();
  std::vector<uint8_t> padded(48 * 2, 9);
  device()->GetStateManager().SetPixelStore(GL_UNPACK_ALIGNMENT, 2);
  GLCallRecorder calls;
  RefPtr<GLTexture2D> t = Make(3, 10, 2, 48, padded.data());
  EXPECT_TRUE(last_ok_);
  // The row length of 48 * 8 / 32 = 12 is set before the upload and goes back to 0 after it, with
  // the alignment set in between.
  EXPECT_EQ(calls.Args("glPixelStorei"), (std::vector<std::string>{"3314,12", "3317,8", "3314,0"}));
  EXPECT_EQ(ReadTexture(t->GetName(), 10, 2), Solid(10, 2, 9, 9, 9, 9));
}

TEST_F(TextureTest, CreateEdgeCases) {
  // These codes have no row in the format table: two below its first code, two in its gaps, one
  // past its last and the largest uint8_t. Create must fail quietly, before it makes a GL name.
  for (uint8_t code : {0, 1, 4, 6, 29, 255}) {
    GLCallRecorder calls;
    size_t mark = HostLogcatMark();
    RefPtr<GLTexture2D> t = Make(code, 4, 4, 0, nullptr);
    EXPECT_FALSE(last_ok_) << int(code);
    EXPECT_EQ(calls.Count("glGenTextures"), 0);
    EXPECT_TRUE(HostLogcatSince(mark).empty());
  }
  GLCallRecorder calls;
  // A zero width still succeeds, with a name that is made and bound but no storage.
  RefPtr<GLTexture2D> empty = Make(3, 0, 4, 0, nullptr);
  EXPECT_TRUE(last_ok_);
  EXPECT_EQ(calls.Count("glGenTextures"), 1);
  EXPECT_EQ(calls.Count("glBindTexture"), 1);
  EXPECT_EQ(calls.Count("glTexImage2D"), 0);
  size_t mark = HostLogcatMark();
  std::vector<uint8_t> out(64);
  // The empty texture is refused for its size, and the alpha one below for format 8; each logs one
  // line.
  EXPECT_FALSE(empty->GetBytes(out.data(), TextureRegion(0, 0, 0, 1, 1, 0), true, 3));
  RefPtr<GLTexture2D> alpha = Make(8, 2, 2, 0, nullptr);
  EXPECT_FALSE(alpha->GetBytes(out.data(), TextureRegion(0, 0, 0, 2, 2, 0), true, 8));
  auto lines = HostLogcatSince(mark);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].text.find("ERROR GetBytes"), std::string::npos);

  std::vector<uint8_t> px = Solid(3, 3, 10, 20, 30, 40);
  RefPtr<GLTexture2D> full = Make(3, 3, 3, 0, px.data());
  EXPECT_EQ(ReadTexture(full->GetName(), 3, 3), px);
  std::vector<uint8_t> patch = Solid(1, 1, 1, 2, 3, 4);
  full->ReplaceRegionWithBytes(TextureRegion(1, 1, 0, 1, 1, 0), patch.data());
  // Pixel (1, 1) in a 3-pixel row is number 4, so its bytes start at 16. The neighbours must stay
  // unchanged.
  px[(1 * 3 + 1) * 4 + 0] = 1;
  px[(1 * 3 + 1) * 4 + 1] = 2;
  px[(1 * 3 + 1) * 4 + 2] = 3;
  px[(1 * 3 + 1) * 4 + 3] = 4;
  EXPECT_EQ(ReadTexture(full->GetName(), 3, 3), px);
  std::vector<uint8_t> bgra(3 * 3 * 4);
  ASSERT_TRUE(full->GetBytes(bgra.data(), TextureRegion(0, 0, 0, 3, 3, 0), true, 2));
  // Reading as format 2 swaps red and blue: the first byte is the blue 30 and the third the red
  // 10.
  EXPECT_EQ(bgra[0], 30);
  EXPECT_EQ(bgra[2], 10);
  mark = HostLogcatMark();
  full->ReplaceRegionWithBytes(TextureRegion(0, 0, 0, 1, 1, 0), nullptr);
  EXPECT_NE(HostLogcatSince(mark)[0].text.find("ReplaceRegionWithBytes ERROR"), std::string::npos);
  // The name is saved because Release replaces it with -1.
  GLuint name = full->GetName();
  full->Release();
  EXPECT_FALSE(glIsTexture(name));
  // Create raised the count to 1 and Release takes it back to 0.
  EXPECT_EQ(full->GetLiveCount(), 0);
  mark = HostLogcatMark();
  full->Bind(0);
  EXPECT_NE(HostLogcatSince(mark)[0].text.find("invaild texture id"), std::string::npos);
}

using PoolTest = TextureTest;

TEST_F(PoolTest, LastInFirstOutPerKey) {
  GLTexturePool& pool = device()->GetTexturePool();
  RefPtr<TextureDescriptor> d(new TextureDescriptor(3, 4, 4, 0));
  std::string key = GLTexturePool::KeyOf(*d);
  EXPECT_EQ(key, "texture_2d-4x4x0-3:0");
  RefPtr<GLTexture2D> t[3];
  // The pool has nothing for this key yet, so each call makes a new texture. The array keeps them
  // referenced, so comparing addresses later is reliable.
  for (auto& x : t) x = pool.Acquire(d);
  for (auto& x : t) pool.Recycle(x);
  EXPECT_EQ(pool.GetCount(key), 3);
  EXPECT_EQ(pool.GetEntries().count(key + "-0") + pool.GetEntries().count(key + "-1") +
                pool.GetEntries().count(key + "-2"),
            3u);
  // The textures sit in slots 0, 1 and 2 in the order they were returned. The highest is taken
  // first, and the count drops to that slot's number.
  EXPECT_EQ(pool.Acquire(d).Get(), t[2].Get());
  EXPECT_EQ(pool.GetCount(key), 2);
  // A texture taken again is cleared.
  std::vector<uint8_t> px = Solid(4, 4, 9, 9, 9, 9);
  // Writes into the texture while it sits in the pool, so that the next Acquire has something to
  // clear.
  t[1]->ReplaceRegionWithBytes(TextureRegion(0, 0, 0, 4, 4, 0), px.data());
  RefPtr<GLTexture2D> again = pool.Acquire(d);
  EXPECT_EQ(again.Get(), t[1].Get());
  EXPECT_EQ(ReadTexture(again->GetName(), 4, 4), Solid(4, 4, 0, 0, 0, 0));
  // With bytes: filled, and nothing is made without bytes.
  pool.Recycle(again);
  RefPtr<GLTexture2D> filled = pool.AcquireWithBytes(d, px.data());
  EXPECT_EQ(filled.Get(), t[1].Get());
  EXPECT_EQ(ReadTexture(filled->GetName(), 4, 4), px);
  EXPECT_FALSE(pool.AcquireWithBytes(d, nullptr));
  EXPECT_FALSE(pool.AcquireForImage(nullptr));

  RefPtr<TextureDescriptor> other(new TextureDescriptor(3, 4, 4, 0));
  // Usage is part of the key, so a descriptor of the same size and format cannot take the other
  // one's texture.
  other->usage_ = 1;
  EXPECT_NE(GLTexturePool::KeyOf(*other), key);
  pool.Recycle(filled);
  EXPECT_NE(pool.Acquire(other).Get(), filled.Get());
  // Format 4 is not in the table, so Create fails and Acquire returns null.
  RefPtr<TextureDescriptor> bad(new TextureDescriptor(4, 4, 4, 0));
  EXPECT_FALSE(pool.Acquire(bad));
  pool.Recycle(nullptr);
}

TEST_F(PoolTest, HoldsAtMostTwentyAndEvictsTheOldest) {
  GLTexturePool& pool = device()->GetTexturePool();
  RefPtr<TextureDescriptor> first_d(new TextureDescriptor(3, 2, 2, 0));
  RefPtr<GLTexture2D> oldest = pool.Acquire(first_d);
  pool.Recycle(oldest);
  // Widths 3 to 21 give 19 distinct keys, which together with the first texture fill the pool to
  // its limit of 20.
  for (uint32_t i = 0; i < 19; ++i) {
    RefPtr<TextureDescriptor> d(new TextureDescriptor(3, 3 + i, 2, 0));
    pool.Recycle(pool.Acquire(d));
  }
  EXPECT_EQ(pool.GetEntryCount(), 20u);
  GLuint name = oldest->GetName();
  // The pool must hold the only reference, or eviction would not delete the GL texture.
  oldest.reset();
  RefPtr<TextureDescriptor> d21(new TextureDescriptor(3, 50, 2, 0));
  // The 21st texture pushes out the one returned earliest, which is the first.
  pool.Recycle(pool.Acquire(d21));
  EXPECT_EQ(pool.GetEntryCount(), 20u);
  EXPECT_EQ(pool.GetCount(GLTexturePool::KeyOf(*first_d)), 1);  // the count stays
  EXPECT_FALSE(glIsTexture(name));  // the pool's reference was the last
  // The missing name is skipped and a new texture is made.
  RefPtr<GLTexture2D> fresh = pool.Acquire(first_d);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->IsValid());
  // The search passed over the evicted slot 0 and brought the leftover count down from 1 to 0.
  EXPECT_EQ(pool.GetCount(GLTexturePool::KeyOf(*first_d)), 0);
}

}  // namespace
