// The state manager, buffers, renderbuffers and framebuffers on Mesa's GL, with the GL calls
// counted through the library's function tables.
#include "source/renderer/render_hardware_interface/opengl/gl_state_manager.h"

#include <gtest/gtest.h>

#include "host/log/host_logcat.h"
#include "source/renderer/render_hardware_interface/opengl/gl_conversions.h"
#include "source/renderer/testing/gl_test_env.h"

namespace {

using gltest::GLCallRecorder;
using gltest::GLTest;

GLViewport V(int x, int y, int w, int h) {
  GLViewport v;
  v.x = x;
  v.y = y;
  v.width = w;
  v.height = h;
  return v;
}

GLint Integer(GLenum name) {
  // Starts at -1 so that a query GL rejects cannot pass for a real 0.
  GLint v = -1;
  glGetIntegerv(name, &v);
  return v;
}

using StateManagerTest = GLTest;

// Checks that the stack grows with each push while glViewport is called only for changes or when
// forced.
TEST_F(StateManagerTest, ViewportStackSkipsRepeats) {
  GLStateManager& sm = device()->GetStateManager();
  GLCallRecorder calls;
  sm.PushViewport(V(0, 0, 32, 16), false);
  sm.PushViewport(V(0, 0, 32, 16), false);
  // Two entries but one call, as the second push equals the top.
  EXPECT_EQ(calls.Count("glViewport"), 1);
  sm.PopViewport(1);
  // The entry below is equal, so the pop has nothing to restore.
  EXPECT_EQ(calls.Count("glViewport"), 1);
  // Force sends the viewport although it equals the top.
  sm.PushViewport(V(0, 0, 32, 16), true);
  EXPECT_EQ(calls.Count("glViewport"), 2);
  sm.PushViewport(V(4, 4, 8, 8), false);
  sm.PopViewport(1);
  // Removing the 8 by 8 viewport uncovers a different one, which has to be sent again.
  EXPECT_EQ(calls.Args("glViewport").back(), "0,0,32,16");
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[2], 32);
  EXPECT_EQ(sm.GetViewport(), V(0, 0, 32, 16));
  // Two equal entries are left on the stack at this point.
  calls.Clear();
  sm.PopViewport(5);  // more than pushed: the stack just empties
  EXPECT_EQ(sm.GetViewportDepth(), 0u);
  EXPECT_EQ(calls.Count("glViewport"), 0);
  EXPECT_EQ(sm.GetViewport(), V(0, 0, 32, 16));  // read back from GL
}

TEST_F(StateManagerTest, FramebufferStackReturnsToTheDefault) {
  GLStateManager& sm = device()->GetStateManager();
  // This device already knows its default framebuffer, so the last pop below binds 0 rather than
  // leaving GL alone.
  EXPECT_EQ(sm.GetDefaultFramebuffer(), 0);
  RefPtr<GLFramebuffer> a(new GLFramebuffer), b(new GLFramebuffer);
  a->Create();
  b->Create();
  GLCallRecorder calls;
  sm.PushFramebuffer(a.Get());
  sm.PushFramebuffer(a.Get());
  // The second push of the same framebuffer adds an entry without a bind.
  EXPECT_EQ(calls.Count("glBindFramebuffer"), 1);
  sm.PushFramebuffer(b.Get());
  EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), b->GetName());
  sm.PopFramebuffer(b.Get());
  sm.PopFramebuffer(a.Get());  // same name below: nothing to bind
  // The three binds are a, b, and a again when b was popped.
  EXPECT_EQ(calls.Count("glBindFramebuffer"), 3);
  size_t mark = HostLogcatMark();
  sm.PopFramebuffer(b.Get());  // not the top: logged, popped anyway
  auto lines = HostLogcatSince(mark);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("Assert failed: framebuffer stack error!"), std::string::npos);
  EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), 0);
  // The full sequence of binds: a, b, back to a, then the default 0 from the last pop. The first
  // argument is GL_FRAMEBUFFER.
  EXPECT_EQ(calls.Args("glBindFramebuffer"),
            (std::vector<std::string>{"36160," + std::to_string(a->GetName()), "36160," + std::to_string(b->GetName()),
                                      "36160," + std::to_string(a->GetName()), "36160,0"}));
  mark = HostLogcatMark();
  sm.PopFramebuffer(nullptr);  // nothing left to pop
  // The empty stack gives one log line and nothing else.
  EXPECT_EQ(HostLogcatSince(mark).size(), 1u);
}

TEST_F(StateManagerTest, WithoutADefaultTheLastPopBindsNothing) {
  // A new device whose default framebuffer was never queried, so the state manager starts with -1.
  RefPtr<GLDevice> fresh = MakeAttached<GLDevice>(owner());
  GLStateManager& sm = fresh->GetStateManager();
  RefPtr<GLFramebuffer> a(new GLFramebuffer);
  a->Create();
  GLCallRecorder calls;
  sm.PushFramebuffer(a.Get());
  // The one query is the push asking GL what is bound.
  EXPECT_EQ(calls.Count("glGetIntegerv"), 1);
  sm.PopFramebuffer(a.Get());
  // The single bind came from the push; the pop left a bound in GL.
  EXPECT_EQ(calls.Count("glBindFramebuffer"), 1);
  EXPECT_EQ(sm.GetCurrentFramebuffer(), -1);
  sm.PushFramebuffer(a.Get());  // asks GL again, which still has a bound
  EXPECT_EQ(calls.Count("glGetIntegerv"), 2);
  // The query finds a still bound, so pushing it needs no bind.
  EXPECT_EQ(calls.Count("glBindFramebuffer"), 1);
  sm.PopFramebuffer(a.Get());
  // Since the last pop binds nothing, the test itself returns GL to framebuffer 0.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(StateManagerTest, BlendBuffersVertexArraysAndPixelStore) {
  GLStateManager& sm = device()->GetStateManager();
  GLCallRecorder calls;
  sm.SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Leaving one and zero switches blending on first and then sets the factors.
  EXPECT_EQ(calls.Names(), (std::vector<std::string>{"glEnable", "glBlendFunc"}));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  sm.SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  sm.SetBlendFunc(GL_ONE, GL_ONE);
  // Blending was on already, so the new pair costs only a second glBlendFunc.
  EXPECT_EQ(calls.Count("glEnable"), 1);
  EXPECT_EQ(calls.Count("glBlendFunc"), 2);
  sm.SetBlendFunc(GL_ONE, GL_ZERO);
  // Going back to one and zero disables blending without sending factors.
  EXPECT_EQ(calls.Count("glDisable"), 1);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));

  calls.Clear();
  GLuint buffers[2];
  glGenBuffers(2, buffers);
  sm.BindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  sm.BindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  sm.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
  sm.BindBuffer(GL_PIXEL_PACK_BUFFER, buffers[1]);
  sm.BindBuffer(GL_PIXEL_PACK_BUFFER, buffers[1]);
  // One call for the array buffer, one for the element buffer and two for the pixel pack buffer,
  // whose binding is not remembered.
  EXPECT_EQ(calls.Count("glBindBuffer"), 4);
  GLuint vao = 0;
  Gles3().glGenVertexArrays(1, &vao);
  sm.BindVertexArray(vao);
  sm.BindVertexArray(vao);
  EXPECT_EQ(calls.Count("glBindVertexArray"), 1);
  sm.BindBuffer(GL_ARRAY_BUFFER, buffers[0]);  // forgotten with the vertex array change
  EXPECT_EQ(calls.Count("glBindBuffer"), 5);
  // Unbinding through the manager also makes it forget both buffers, so the direct deletes below
  // leave no stale names behind.
  sm.BindVertexArray(0);
  Gles3().glDeleteVertexArrays(1, &vao);
  // This target is not remembered, so it can be reset by a direct call.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glDeleteBuffers(2, buffers);

  calls.Clear();
  sm.SetPixelStore(GL_UNPACK_ALIGNMENT, 2);
  sm.SetPixelStore(GL_UNPACK_ALIGNMENT, 2);
  sm.SetPixelStore(GL_UNPACK_ALIGNMENT, 4);
  // Of the values 2, 2 and 4, the repeated one is skipped.
  EXPECT_EQ(calls.Count("glPixelStorei"), 2);
  sm.SetActiveTexture(1);
  sm.SetActiveTexture(1);
  EXPECT_EQ(calls.Count("glActiveTexture"), 2);  // never skipped
  EXPECT_EQ(Integer(GL_ACTIVE_TEXTURE), GL_TEXTURE1);
  // Leaves unit 0 active for whatever runs next in this context.
  sm.SetActiveTexture(0);
}

using BufferTest = GLTest;

// Covers the three paths of a buffer upload: with data through a mapping, an update of size 0, and
// creation without data.
TEST_F(BufferTest, UploadsThroughAMappingOrPlainly) {
  float quad[20];
  // Distinct values, so that wrong or shifted contents would show in the comparison.
  for (int i = 0; i < 20; ++i) quad[i] = static_cast<float>(i);
  GLCallRecorder calls;
  BufferDesc desc;
  desc.size = sizeof(quad);
  RefPtr<RHIVertexBuffer> vb = device()->CreateVertexBuffer(desc, quad);
  EXPECT_EQ(calls.Count("glBufferData"), 1);
  // The size is 20 floats of 4 bytes, 80 in all. The null pointer reserves storage that the
  // mapping then fills.
  EXPECT_EQ(calls.Args("glBufferData")[0], "34962,80,null,35044");  // orphaned, then mapped
  EXPECT_EQ(calls.Count("glMapBufferRange"), 1);
  EXPECT_EQ(calls.Count("glUnmapBuffer"), 1);
  GLBuffer* gl = static_cast<GLVertexBuffer*>(vb.Get());
  float back[20] = {0};
  glBindBuffer(GL_ARRAY_BUFFER, gl->GetName());
  // OpenGL ES has no call that copies buffer data back, so the contents are read through a
  // mapping.
  void* p = Gles3().glMapBufferRange(GL_ARRAY_BUFFER, 0, sizeof(back), GL_MAP_READ_BIT);
  ASSERT_TRUE(p);
  memcpy(back, p, sizeof(back));
  Gles3().glUnmapBuffer(GL_ARRAY_BUFFER);
  EXPECT_EQ(memcmp(back, quad, sizeof(quad)), 0);
  EXPECT_EQ(vb->GetResourceType(), 7);

  calls.Clear();
  size_t mark = HostLogcatMark();
  // An update of size 0 must make no GL call at all and leave one log line naming the buffer.
  vb->Update(quad, 0, 1);
  EXPECT_EQ(calls.Total(), 0);
  auto lines = HostLogcatSince(mark);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("buffer " + std::to_string(gl->GetName()) + " size 0"), std::string::npos);

  calls.Clear();
  desc.size = 64;
  desc.usage = 2;
  RefPtr<RHIIndexBuffer> ib = device()->CreateIndexBuffer(desc, nullptr);
  // Without data the 64 bytes are only reserved, so nothing is mapped.
  EXPECT_EQ(calls.Args("glBufferData"), (std::vector<std::string>{"34963,64,null,35040"}));
  EXPECT_EQ(calls.Count("glMapBufferRange"), 0);
  EXPECT_EQ(ib->GetResourceType(), 8);
}

// A mapping that returns null must still leave the right bytes in the buffer.
TEST_F(BufferTest, AFailedMappingFallsBackToAPlainUpload) {
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i * 3);
  GLCallRecorder calls;
  // Stands in for the GL function through the library's function table, so that mapping fails on
  // demand.
  Gles3().glMapBufferRange = [](GLenum, GLintptr, GLsizeiptr, GLbitfield) -> void* { return nullptr; };
  size_t mark = HostLogcatMark();
  BufferDesc desc;
  desc.size = 16;
  RefPtr<RHIVertexBuffer> vb = device()->CreateVertexBuffer(desc, bytes);
  // Put back before the read back below, which needs a working mapping.
  Gles3().glMapBufferRange = calls.RealGles3().glMapBufferRange;
  // Nothing was mapped, so nothing may be unmapped.
  EXPECT_EQ(calls.Count("glUnmapBuffer"), 0);
  // First the reserving call with null, then the fallback with the data itself, both for 16 bytes.
  EXPECT_EQ(calls.Args("glBufferData"), (std::vector<std::string>{"34962,16,null,35044", "34962,16,ptr,35044"}));
  auto lines = HostLogcatSince(mark);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].prio, 6);
  EXPECT_NE(lines[0].text.find("glMapBufferRange error size:16"), std::string::npos);
  uint8_t back[16] = {0};
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLVertexBuffer*>(vb.Get())->GetName());
  void* p = Gles3().glMapBufferRange(GL_ARRAY_BUFFER, 0, 16, GL_MAP_READ_BIT);
  ASSERT_TRUE(p);
  memcpy(back, p, 16);
  Gles3().glUnmapBuffer(GL_ARRAY_BUFFER);
  EXPECT_EQ(memcmp(back, bytes, 16), 0);
}

TEST_F(BufferTest, ADeletedBufferIsNotRememberedAsBound) {
  BufferDesc desc;
  desc.size = 16;
  uint8_t bytes[16] = {1};
  RefPtr<RHIVertexBuffer> first = device()->CreateVertexBuffer(desc, bytes);
  GLuint name = static_cast<GLVertexBuffer*>(first.Get())->GetName();
  // Creating the buffer with data leaves it bound and remembered.
  EXPECT_EQ(device()->GetStateManager().GetBoundBuffer(GL_ARRAY_BUFFER), static_cast<int32_t>(name));
  // Drops the last reference, which deletes the GL buffer and makes the state manager forget its
  // name.
  first.reset();
  // GL may hand the name out again; a new buffer with it must really be bound for its upload.
  EXPECT_NE(device()->GetStateManager().GetBoundBuffer(GL_ARRAY_BUFFER), static_cast<int32_t>(name));
  RefPtr<RHIVertexBuffer> second = device()->CreateVertexBuffer(desc, bytes);
  // Asks GL itself rather than the state manager, since a stale memory would agree with itself.
  EXPECT_EQ(Integer(GL_ARRAY_BUFFER_BINDING),
            static_cast<GLint>(static_cast<GLVertexBuffer*>(second.Get())->GetName()));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Creating a renderbuffer has to bind it, and this checks that the binding found before is put
// back.
TEST_F(BufferTest, RenderbuffersKeepThePreviousBinding) {
  GLuint previous = 0;
  glGenRenderbuffers(1, &previous);
  glBindRenderbuffer(GL_RENDERBUFFER, previous);
  RefPtr<GLRenderbufferDepthStencil> ds(new GLRenderbufferDepthStencil);
  GLCallRecorder calls;
  ASSERT_TRUE(ds->Create(8, 8));
  EXPECT_EQ(calls.Args("glRenderbufferStorage"), (std::vector<std::string>{"36161,35056,8,8"}));
  // The renderbuffer bound by the test is current again after Create.
  EXPECT_EQ(Integer(GL_RENDERBUFFER_BINDING), static_cast<GLint>(previous));
  GLuint first = ds->GetName();
  ds->Create(16, 16);  // resizing releases the old name
  // GL may hand the released name out again at once, so the old name counts as leaked only if it
  // is still alive and differs from the new one.
  EXPECT_FALSE(glIsRenderbuffer(first) && first != ds->GetName());
  EXPECT_EQ(ds->GetResourceType(), 6);
  RefPtr<GLRenderbuffer> color(new GLRenderbuffer);
  color->Create(4, 4);
  EXPECT_EQ(calls.Args("glRenderbufferStorage").back(), "36161,6408,4,4");
  glDeleteRenderbuffers(1, &previous);
}

using FramebufferTest = GLTest;

// Attachments reach GL once per change, and a framebuffer without a colour attachment is refused.
TEST_F(FramebufferTest, AttachmentsApplyOnlyWhenChanged) {
  RefPtr<GLFramebuffer> fb(new GLFramebuffer);
  fb->Create();
  RefPtr<TextureDescriptor> d(new TextureDescriptor(3, 8, 8, 0));
  RefPtr<RHITexture> t = device()->AcquireTexture(d, nullptr);
  RefPtr<GLRenderbufferDepthStencil> ds(new GLRenderbufferDepthStencil);
  ds->Create(8, 8);
  // Bound directly, because ApplyAttachments works on the framebuffer that is current.
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(fb->GetName()));
  GLCallRecorder calls;
  fb->SetColorAttachment(t);
  fb->SetDepthStencil(ds);
  fb->ApplyAttachments();
  fb->ApplyAttachments();
  // Two applies but one call each: the second finds nothing changed.
  EXPECT_EQ(calls.Count("glFramebufferTexture2D"), 1);
  EXPECT_EQ(calls.Count("glFramebufferRenderbuffer"), 1);
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  fb->SetDepthStencil(nullptr);
  fb->ApplyAttachments();
  // Removing the depth stencil is a change too, and is sent as renderbuffer name 0.
  EXPECT_EQ(calls.Args("glFramebufferRenderbuffer").back(), "36160,33306,36161,0");

  RefPtr<GLFramebuffer> empty(new GLFramebuffer);
  empty->SetColorAttachment(nullptr);
  empty->SetDepthStencil(nullptr);
  // Applied twice to show that a refused apply keeps the change bits: each round logs again and
  // both bits stay set, giving 3.
  for (int i = 0; i < 2; ++i) {
    size_t mark = HostLogcatMark();
    empty->ApplyAttachments();
    auto lines = HostLogcatSince(mark);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("Assert failed: NO mColorAttach!!!"), std::string::npos);
    EXPECT_EQ(empty->GetChangedBits(), 3);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  GLuint foreign = 0;
  glGenFramebuffers(1, &foreign);
  // A generated name becomes a framebuffer object only when first bound; without this,
  // glIsFramebuffer below would be false in any case.
  glBindFramebuffer(GL_FRAMEBUFFER, foreign);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  {
    RefPtr<GLFramebuffer> wrapper(new GLFramebuffer);
    // Wrapped with false, so the wrapper must not delete the name when it goes at the end of this
    // block.
    wrapper->Wrap(static_cast<int32_t>(foreign), false);
  }
  // The foreign framebuffer outlives its wrapper, and the test deletes it itself.
  EXPECT_TRUE(glIsFramebuffer(foreign));
  glDeleteFramebuffers(1, &foreign);
}

// Spot checks of the code tables in both directions, including values without an entry of their
// own.
TEST(GLConversionTest, Tables) {
  EXPECT_EQ(ToGLIndexType(1), static_cast<GLenum>(0x1403));
  EXPECT_EQ(ToGLIndexType(2), static_cast<GLenum>(GL_UNSIGNED_INT));
  EXPECT_EQ(FromGLVertexType(GL_FLOAT_VEC4), 2);
  EXPECT_EQ(FromGLVertexType(GL_FLOAT), 8);
  EXPECT_EQ(FromGLVertexType(GL_INT), 5);
  EXPECT_EQ(ToGLVertexType(7), static_cast<GLenum>(GL_HALF_FLOAT));
  EXPECT_EQ(ToGLVertexType(0), static_cast<GLenum>(GL_UNSIGNED_BYTE));
  EXPECT_EQ(ToGLPrimitive(4), static_cast<GLenum>(GL_TRIANGLE_STRIP));
  EXPECT_EQ(ToGLCullFace(2), static_cast<GLenum>(GL_BACK));
  EXPECT_EQ(ToGLFrontFace(0), static_cast<GLenum>(GL_CW));
  // A code as large as 9 still gives a valid winding, counter-clockwise, and not an error.
  EXPECT_EQ(ToGLFrontFace(9), static_cast<GLenum>(GL_CCW));
  EXPECT_EQ(ToGLWrap(2), static_cast<GLenum>(GL_MIRRORED_REPEAT));
  EXPECT_EQ(ToGLFilter(0), static_cast<GLenum>(GL_NEAREST));
  EXPECT_EQ(ToGLFilter(3), static_cast<GLenum>(GL_LINEAR));
  EXPECT_EQ(ToGLBufferUsage(1), static_cast<GLenum>(GL_DYNAMIC_DRAW));
  // A value the table does not name gives a placeholder text, so the result can be printed without
  // a check.
  EXPECT_STREQ(GLEnumName(0x8CD5), "<GLenum?>");
  EXPECT_STREQ(GLEnumName(0x0502), "GL_INVALID_OPERATION");
  EXPECT_STREQ(GLEnumName(0x8D41), "GL_RENDERBUFFER");
}

}  // namespace
