// The GL device on Mesa's OpenGL ES: capabilities from the real strings and from other
// drivers' strings, the device factory, caches and render targets.
#include "source/renderer/render_hardware_interface/opengl/gl_device.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "host/log/host_logcat.h"
#include "source/renderer/render_hardware_interface/renderer_log.h"
#include "source/renderer/testing/gl_test_env.h"

namespace {

using gltest::GLTest;

// The strings sit in static members because a GLStringSource is a plain function pointer and can't
// carry state of its own. The shading language answer is fixed at 1.00, so the cases vary just the
// version and extension texts.
struct FakeStrings {
  static inline const char* version = "";
  static inline const char* extensions = "";
  static const char* Get(GLenum name) {
    switch (name) {
      case GL_VERSION: return version;
      case GL_EXTENSIONS: return extensions;
      case GL_SHADING_LANGUAGE_VERSION: return "OpenGL ES GLSL ES 1.00";
      default: return "test";
    }
  }
};

class GLDeviceTest : public GLTest {
 protected:
  // The string source is set through a static function and so outlives the fixture's device.
  // Without this reset, tests that run later in the process would query the fake strings.
  void TearDown() override {
    GLDevice::SetGLStringSource(nullptr);
    GLTest::TearDown();
  }
  // Both strings must be in place before the query reads them. A test may call this repeatedly on
  // one device, so each query also has to overwrite what the one before it found.
  void QueryWith(const char* version, const char* extensions) {
    FakeStrings::version = version;
    FakeStrings::extensions = extensions;
    GLDevice::SetGLStringSource(&FakeStrings::Get);
    device()->QueryCapabilities();
  }
};

TEST_F(GLDeviceTest, MesaCapabilitiesFollowItsVersionString) {
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  ASSERT_TRUE(version);
  // rfind with position 0 can match just at the start, which makes it a prefix test. The exact
  // numbers expected below hold for this driver version alone.
  ASSERT_EQ(std::string(version).rfind("OpenGL ES 3.2 Mesa", 0), 0u) << version;
  EXPECT_EQ(device()->GetGLVersion(), 320);
  EXPECT_EQ(device()->GetGLVersionCode(), 8);
  EXPECT_TRUE(device()->IsGLES3());
  // The context is ES 3.2, yet GLSL 1.00 and an empty version header are expected: glsl300_ starts
  // false and nothing here calls SetGLSL300Enabled.
  EXPECT_EQ(device()->GetGLSLVersion(), 100);
  EXPECT_TRUE(device()->GetShaderVersionHeader().empty());
  EXPECT_TRUE(device()->HasMapBuffer());
  EXPECT_TRUE(device()->HasMapBufferRange());
  EXPECT_TRUE(device()->HasVertexArrayObject());
  EXPECT_EQ(device()->GetExtensions(), reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)));
  // Mesa's llvmpipe offers EXT framebuffer fetch.
  if (device()->HasExtension("GL_EXT_shader_framebuffer_fetch")) {
    EXPECT_EQ(device()->GetFramebufferFetchExtension(), "GL_EXT_shader_framebuffer_fetch");
    EXPECT_EQ(device()->GetFramebufferFetchBuiltin(), "gl_LastFragData[0]");
  } else {
    EXPECT_TRUE(device()->GetFramebufferFetchExtension().empty());
  }
  EXPECT_NE(Gles3().glMapBufferRange, nullptr);
  EXPECT_NE(Gles3().glBindVertexArray, nullptr);
  EXPECT_EQ(GLES3EntryPointCount(), 216);
  EXPECT_EQ(device()->GetTextureUniformPrefix(), "RENDERER_Tex");
}

TEST_F(GLDeviceTest, VersionBranches) {
  // A known version becomes major * 100 + minor * 10, so "3.1" gives 310 with code 7, and the
  // later "1.13" in that text doesn't disturb it. Text with no known version, such as "3.3", "3."
  // or an empty string, falls back to 200 with code 5.
  struct Case {
    const char* version;
    uint16_t gl;
    uint8_t code;
  } cases[] = {
      {"OpenGL ES 3.1 build 1.13@4890", 310, 7},
      {"OpenGL ES 3.0 V@269.0", 300, 6},
      {"OpenGL ES 3.2 v1.r26p0", 320, 8},
      {"OpenGL ES 2.0 build 1.9", 200, 5},
      {"OpenGL ES 3.3", 200, 5},
      {"OpenGL ES .6.x", 200, 5},
      {"no version here", 200, 5},
      {"OpenGL ES 3.", 200, 5},
      {"", 200, 5},
  };
  for (const Case& c : cases) {
    QueryWith(c.version, "");
    EXPECT_EQ(device()->GetGLVersion(), c.gl) << c.version;
    EXPECT_EQ(device()->GetGLVersionCode(), c.code) << c.version;
    EXPECT_EQ(device()->IsGLES3(), c.code >= 6) << c.version;
    // Every ES 3 context has all three, whatever the extension text says.
    EXPECT_EQ(device()->HasVertexArrayObject(), c.gl >= 300) << c.version;
  }
  // The parser itself returns 0 for an unknown version; the fallback to 200 belongs to the query.
  // An unknown pair doesn't end the scan: "9.9" is passed over and "2.0" is found. A pair straight
  // after a dot, as in ".3.2", doesn't count.
  EXPECT_EQ(GLDevice::ParseGLVersion("7.2"), 0);
  EXPECT_EQ(GLDevice::ParseGLVersion(".3.2"), 0);
  EXPECT_EQ(GLDevice::ParseGLVersion("ES 9.9 then 2.0"), 200);
}

TEST_F(GLDeviceTest, GLES2ExtensionProbe) {
  // On ES 2 each feature hangs on its own extension: GL_OES_mapbuffer grants whole-buffer mapping
  // but not range mapping. With both fetch extensions offered, the NV one wins over ARM.
  QueryWith("OpenGL ES 2.0", "GL_OES_mapbuffer GL_OES_vertex_array_object GL_NV_shader_framebuffer_fetch "
                             "GL_ARM_shader_framebuffer_fetch");
  EXPECT_TRUE(device()->HasMapBuffer());
  EXPECT_FALSE(device()->HasMapBufferRange());
  EXPECT_TRUE(device()->HasVertexArrayObject());
  EXPECT_EQ(device()->GetFramebufferFetchExtension(), "GL_NV_shader_framebuffer_fetch");
  EXPECT_EQ(device()->GetFramebufferFetchBuiltin(), "gl_LastFragData[0]");

  // Same device, opposite answers: the flags set by the first query must go back to false, and ARM
  // is now chosen because NV is absent.
  QueryWith("OpenGL ES 2.0", "GL_EXT_map_buffer_range GL_ARM_shader_framebuffer_fetch");
  EXPECT_FALSE(device()->HasMapBuffer());
  EXPECT_TRUE(device()->HasMapBufferRange());
  EXPECT_FALSE(device()->HasVertexArrayObject());
  EXPECT_EQ(device()->GetFramebufferFetchBuiltin(), "gl_LastFragColorARM");

  // An empty extension text must also clear the fetch strings left by the ARM case.
  QueryWith("OpenGL ES 2.0", "");
  EXPECT_FALSE(device()->HasMapBuffer() || device()->HasMapBufferRange() || device()->HasVertexArrayObject());
  EXPECT_TRUE(device()->GetFramebufferFetchExtension().empty());
  EXPECT_TRUE(device()->GetFramebufferFetchBuiltin().empty());
}

TEST_F(GLDeviceTest, EntryPointsFollowTheResolver) {
  // A driver without ES 3 leaves every pointer null.
  LoadGLES3EntryPoints([](const char*) -> void* { return nullptr; });
  EXPECT_EQ(Gles3().glBindVertexArray, nullptr);
  EXPECT_EQ(Gles3().glMapBufferRange, nullptr);
  EXPECT_EQ(Gles3().glTexStorage3DMultisample, nullptr);
  // Loads again through the default resolver. Gles3() takes no device, so the table is shared, and
  // leaving it null would break later tests that call through it.
  LoadGLES3EntryPoints();
  EXPECT_NE(Gles3().glReadBuffer, nullptr);
  EXPECT_NE(Gles3().glGetInternalformativ, nullptr);
  EXPECT_NE(Gles3().glVertexBindingDivisor, nullptr);
  EXPECT_NE(Gles3().glTexStorage3DMultisample, nullptr);
}

// Two render threads setting up their contexts side by side (two recorders) while each calls
// through the ES 3 table: the table is loaded once, never rewritten under a caller.
TEST(GLDeviceThreads, ContextSetUpsSideBySideShareOneLoadedTable) {
  // The display server is brought up here, before either thread starts, so the threads don't race
  // to start it.
  ASSERT_TRUE(gltest::Xvfb::Ensure()) << "no X server for EGL";
  // The outcome goes back through the flag: any early return leaves it false, and only four
  // completed rounds set it to true.
  auto render_thread = [](bool* ok) {
    gltest::TestOwner owner;
    RefPtr<RHIInstance> instance = MakeAttached<RHIInstance>(&owner);
    for (int i = 0; i < 4; ++i) {
      RenderDeviceDesc desc;
      desc.Init();
      // The owner's slot holds the reference. The raw pointer taken from it below is valid just
      // until that slot is reset at the end of the round.
      owner.GetDevice() = instance->CreateDevice(desc);
      auto* device = static_cast<GLDevice*>(owner.GetDevice().Get());
      if (!device || !device->CreateGraphicsContext(nullptr)) return;
      device->QueryCapabilities();
      if (!Gles3().glBindVertexArray || !Gles3().glMapBufferRange) return;
      // Making, binding and deleting a real vertex array shows that the loaded pointers work with
      // this thread's context, which a null check alone can't show.
      GLuint vao = 0;
      Gles3().glGenVertexArrays(1, &vao);
      Gles3().glBindVertexArray(vao);
      Gles3().glBindVertexArray(0);
      Gles3().glDeleteVertexArrays(1, &vao);
      if (glGetError() != GL_NO_ERROR) return;
      // The device goes on the thread that made its context, as its GL objects require, and the
      // next round starts with a fresh one.
      owner.GetDevice().reset();
    }
    *ok = true;
  };
  // Each thread writes its own element, and both are read after the joins, so no lock is needed.
  bool ok[2] = {false, false};
  std::thread first(render_thread, &ok[0]);
  std::thread second(render_thread, &ok[1]);
  first.join();
  second.join();
  EXPECT_TRUE(ok[0]);
  EXPECT_TRUE(ok[1]);
}

TEST_F(GLDeviceTest, FactoryAcceptsRendererTypesFiveAndSix) {
  RenderDeviceDesc desc;
  desc.Init();
  desc.texture_uniform_prefix = "MyTex";
  desc.renderer_type = 6;
  RefPtr<RHIDevice> six = instance_->CreateDevice(desc);
  ASSERT_TRUE(six);
  EXPECT_EQ(six->GetTextureUniformPrefix(), "MyTex");
  EXPECT_EQ(six->GetOwner(), owner());
  // The mark limits the search to lines logged after it, so the count of one covers just the
  // rejected type 4.
  size_t mark = HostLogcatMark();
  desc.renderer_type = 4;
  EXPECT_FALSE(instance_->CreateDevice(desc));
  auto lines = HostLogcatSince(mark);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].prio, ANDROID_LOG_ERROR);
  EXPECT_EQ(lines[0].tag, "RENDERER");
  EXPECT_NE(lines[0].text.find("renderer type(4) not supported now"), std::string::npos);
  // A fresh device reports ES 3.0 until it is asked.
  RefPtr<GLDevice> fresh(new GLDevice);
  // Code 6 is the member's initial value, so IsGLES3() is already true before any query, while the
  // GL version stays 0.
  EXPECT_EQ(fresh->GetGLVersionCode(), 6);
  EXPECT_EQ(fresh->GetGLVersion(), 0);
  EXPECT_EQ(fresh->GetDescription().renderer_type, 5);
  EXPECT_EQ(fresh->GetTextureUniformPrefix(), "RENDERER_Tex");
  EXPECT_FALSE(fresh->GetGraphicsContext());
}

TEST_F(GLDeviceTest, RenderTargetsNeedAPositiveSize) {
  size_t mark = HostLogcatMark();
  // This is the three-argument overload: 3 is the format, and the depth is passed on as 0. Each
  // refused size gives a null target and one log line, hence two lines below.
  EXPECT_FALSE(device()->CreateRenderTarget(0, 100, 3));
  EXPECT_FALSE(device()->CreateRenderTarget(-4, 4, 3));
  auto lines = HostLogcatSince(mark);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].text.find("Assert failed: Target size must > 0"), std::string::npos);
  RefPtr<RenderTarget> target = device()->CreateRenderTarget(16, 16, 3);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->GetWidth(), 16);
  EXPECT_EQ(target->GetHeight(), 16);
  RefPtr<RHITexture> texture = target->GetColorTexture();
  ASSERT_TRUE(texture);
  EXPECT_TRUE(texture->IsValid()) << texture->GetId() << " " << (texture->GetDescriptor() ? 1 : 0);
  EXPECT_EQ(texture->GetDescriptor()->width_, 16u);
  // The texture came from the pool: given back, the next target of that size takes it again.
  target.reset();
  // The target was dropped first, so it no longer uses the texture when the pool gets it. The
  // test's own reference keeps the object alive, so the pointer match below can't come from a new
  // object at a reused address.
  device()->RecycleTexture(texture);
  RefPtr<RenderTarget> again = device()->CreateRenderTarget(16, 16, 3);
  EXPECT_EQ(again->GetColorTexture().Get(), texture.Get());

  // The size is taken from the texture, 16 here, and the target shares that texture rather than
  // making one. It has no owner, unlike objects made with MakeAttached.
  RefPtr<RenderTarget> for_texture = device()->CreateRenderTargetForTexture(texture);
  EXPECT_EQ(for_texture->GetWidth(), 16);
  EXPECT_EQ(for_texture->GetColorTexture().Get(), texture.Get());
  EXPECT_EQ(for_texture->GetOwner(), nullptr);
}

TEST_F(GLDeviceTest, NamedRenderStatesAreHeldWeakly) {
  RefPtr<RenderState> state(new RenderState);
  device()->SetNamedRenderState("depth", state);
  EXPECT_EQ(device()->FindNamedRenderState("depth").Get(), state.Get());
  RefPtr<RenderState> other(new RenderState);
  // Setting a name again replaces its state, so the map still has one entry for "depth".
  device()->SetNamedRenderState("depth", other);
  EXPECT_EQ(device()->FindNamedRenderState("depth").Get(), other.Get());
  other.reset();
  EXPECT_FALSE(device()->FindNamedRenderState("depth"));
  // The count is the plain size of the map, so 0 means the dead entry was really removed, not just
  // hidden from the lookup.
  EXPECT_EQ(device()->GetNamedRenderStateCount(), 0u);
  EXPECT_FALSE(device()->FindNamedRenderState("never"));
}

TEST_F(GLDeviceTest, WrappedAndExternalTextures) {
  GLuint name = 0;
  glGenTextures(1, &name);
  // A generated name becomes a texture object at its first bind. Without this, glIsTexture would
  // report false further down even though nothing was deleted.
  glBindTexture(GL_TEXTURE_2D, name);
  RefPtr<RHITexture> wrapped = device()->WrapTexture2D(static_cast<int32_t>(name), 8, 4, 0);
  ASSERT_TRUE(wrapped);
  EXPECT_TRUE(wrapped->IsValid());
  EXPECT_EQ(wrapped->GetDescriptor()->format_, 3);
  EXPECT_EQ(static_cast<GLTexture2D*>(wrapped.Get())->GetTarget(), static_cast<GLenum>(GL_TEXTURE_2D));
  {
    // Wrapping doesn't take over the GL name: neither Release nor the last reference may delete
    // it. The recorder sees the calls, and glIsTexture confirms the result.
    gltest::GLCallRecorder calls;
    wrapped->Release();
    wrapped.reset();
    EXPECT_EQ(calls.Count("glDeleteTextures"), 0);
  }
  EXPECT_TRUE(glIsTexture(name));
  // The target comes from the argument, not from how the name was bound, so the same name can be
  // wrapped again as an external texture.
  RefPtr<RHITexture> oes = device()->WrapTexture(static_cast<int32_t>(name), GL_TEXTURE_EXTERNAL_OES, 0, 0, 0);
  ASSERT_TRUE(oes);
  EXPECT_EQ(static_cast<GLTexture2D*>(oes.Get())->GetTarget(), static_cast<GLenum>(GL_TEXTURE_EXTERNAL_OES));
  glDeleteTextures(1, &name);

  RefPtr<RHITexture> external = device()->CreateExternalTexture();
  ASSERT_TRUE(external);
  EXPECT_TRUE(external->IsValid());
  // An external texture is valid without a descriptor, so code that reads its size or format
  // through GetDescriptor() must check for null.
  EXPECT_FALSE(external->GetDescriptor());
  EXPECT_EQ(external->GetOwner(), nullptr);
  EXPECT_EQ(static_cast<GLTexture2D*>(external.Get())->GetLiveCount(), 1);
  EXPECT_TRUE(device()->IsTextureFormatSupported(3));
  EXPECT_FALSE(device()->IsTextureFormatSupported(4));
  EXPECT_FALSE(device()->CreateReservedA(nullptr));
  EXPECT_FALSE(device()->CreateReservedB(nullptr));
}

// A texture that counts its destruction and the thread it happened on.
class CountedTexture : public GLTexture2D {
 public:
  CountedTexture(GLDevice* device, int* destroyed, std::thread::id* on)
      : GLTexture2D(device), destroyed_(destroyed), on_(on) {}
  ~CountedTexture() override {
    ++*destroyed_;
    *on_ = std::this_thread::get_id();
  }

 private:
  // Plain pointers without atomics suffice because the tests read the values after joining the
  // thread that let the texture go.
  int* destroyed_;
  std::thread::id* on_;
};

TEST_F(GLDeviceTest, ALastReleaseOnAnotherThreadIsDeletedOnTheContextThread) {
  EXPECT_TRUE(device()->OnContextThread());
  int destroyed = 0;
  std::thread::id destroyed_on;
  RefPtr<TextureDescriptor> d(new TextureDescriptor(3, 4, 4, 0));
  // Attaching to the owner matters: the last release finds the device through it, and without a
  // device the object would be deleted at once on the releasing thread.
  RefPtr<GLTexture2D> texture = MakeAttached<CountedTexture>(owner(), device(), &destroyed, &destroyed_on);
  ASSERT_TRUE(texture->Create(d, nullptr));
  // The GL names are saved now because the objects can't be asked once they are gone.
  const GLuint texture_name = static_cast<GLuint>(texture->GetName());
  BufferDesc desc;
  desc.size = 64;
  RefPtr<RHIVertexBuffer> buffer = device()->CreateVertexBuffer(desc, nullptr);
  RefPtr<RenderTarget> target = device()->CreateRenderTarget(8, 8, 3);
  ASSERT_TRUE(target);
  RefPtr<RHITexture> target_texture = target->GetColorTexture();
  const GLuint target_texture_name = static_cast<GLuint>(target_texture->GetId());
  // Dropped so that this thread keeps no reference to the target's texture when the target is
  // released elsewhere.
  target_texture.reset();
  ASSERT_TRUE(glIsTexture(texture_name));

  bool off_thread = true;
  // The references are moved, not copied, so the resets in the thread are the last releases. The
  // lambda is mutable because it changes its captures.
  std::thread other([&, t = std::move(texture), b = std::move(buffer), r = std::move(target)]() mutable {
    off_thread = device()->OnContextThread();
    t.reset();
    b.reset();
    r.reset();
  });
  other.join();
  EXPECT_FALSE(off_thread);
  // Nothing went on the other thread, where no context is current.
  EXPECT_EQ(destroyed, 0);
  // A lower bound, since the test doesn't fix how many entries the render target adds to those of
  // the texture and buffer.
  EXPECT_GE(device()->PendingDeleteCount(), 2u);
  EXPECT_TRUE(glIsTexture(texture_name));
  EXPECT_TRUE(glIsTexture(target_texture_name));

  EXPECT_GE(device()->DeletePendingObjects(), 2u);
  EXPECT_EQ(device()->PendingDeleteCount(), 0u);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(destroyed_on, std::this_thread::get_id());
  EXPECT_FALSE(glIsTexture(texture_name));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // On the context thread the last release deletes at once.
  RefPtr<GLTexture2D> here = MakeAttached<CountedTexture>(owner(), device(), &destroyed, &destroyed_on);
  ASSERT_TRUE(here->Create(d, nullptr));
  const GLuint here_name = static_cast<GLuint>(here->GetName());
  // The same release path finds itself on the context thread, so the count goes from 1 to 2 with
  // nothing queued.
  here.reset();
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(device()->PendingDeleteCount(), 0u);
  EXPECT_FALSE(glIsTexture(here_name));
}

TEST_F(GLDeviceTest, QueuedObjectsGoWithTheDeviceAndWithEachCommit) {
  int destroyed = 0;
  std::thread::id destroyed_on;
  RefPtr<TextureDescriptor> d(new TextureDescriptor(3, 2, 2, 0));
  // Makes a texture on this thread and gives its last reference to a short-lived thread. The join
  // means exactly one object is queued when this returns.
  auto drop_elsewhere = [&] {
    RefPtr<GLTexture2D> t = MakeAttached<CountedTexture>(owner(), device(), &destroyed, &destroyed_on);
    EXPECT_TRUE(t->Create(d, nullptr));
    std::thread([t = std::move(t)]() mutable { t.reset(); }).join();
  };
  drop_elsewhere();
  ASSERT_EQ(device()->PendingDeleteCount(), 1u);
  // A frame's commit on the render thread deletes them.
  RefPtr<RHICommandQueue> queue = device()->CreateCommandQueue();
  RefPtr<RHICommandBuffer> commands = queue->CreateCommandBuffer();
  // Commit is the only step between the count of 1 above and the empty queue below; no explicit
  // DeletePendingObjects call is made.
  commands->Commit();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(device()->PendingDeleteCount(), 0u);

  drop_elsewhere();
  ASSERT_EQ(device()->PendingDeleteCount(), 1u);
  // The command buffer and queue go while the device that made them still exists.
  commands.reset();
  queue.reset();
  // Resetting the device must empty its queue, or the second texture would leak. This thread holds
  // the context, so the recorded thread id must match it.
  owner_.GetDevice().reset();
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(destroyed_on, std::this_thread::get_id());
}

}  // namespace
