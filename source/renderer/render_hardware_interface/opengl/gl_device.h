// The OpenGL ES device: learns what the context offers, makes every GL resource, shares
// shaders and programs through caches and holds the per-context singletons.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/thread/mutex.h"
#include "base/thread/thread_checker.h"

#include "source/renderer/render_hardware_interface/opengl/gl_buffer.h"
#include "source/renderer/render_hardware_interface/opengl/gl_framebuffer.h"
#include "source/renderer/render_hardware_interface/opengl/gl_program.h"
#include "source/renderer/render_hardware_interface/opengl/gl_render_target.h"
#include "source/renderer/render_hardware_interface/opengl/gl_shader.h"
#include "source/renderer/render_hardware_interface/opengl/gl_state_manager.h"
#include "source/renderer/render_hardware_interface/opengl/gl_texture.h"
#include "source/renderer/render_hardware_interface/rhi_device.h"

// Shared render states of the render engine are only kept by weak reference here.
class RenderState : public RefObject {};

// The GL strings the capability query reads; a test can put other answers in their place.
typedef const char* (*GLStringSource)(GLenum name);

// The device and every GL object it makes belong to the thread its context was made current on
// (the render thread). Only the last release of a GL object may happen on another thread: the
// object is then queued and deleted on the context thread.
class GLDevice : public RHIDevice {
 public:
  GLDevice();
  ~GLDevice() override;

  RefPtr<GraphicsContext>& GetGraphicsContext() override { return graphics_context_; }
  RefPtr<RHICommandQueue> CreateCommandQueue() override;
  RefPtr<RHICommandQueue> NewCommandQueue() override { return CreateCommandQueue(); }
  // An EGL context not attached to an owner; empty when its set-up fails.
  RefPtr<GraphicsContext> CreateGraphicsContext(void* shared_context) override;
  bool IsTextureFormatSupported(uint8_t format) override;
  RefPtr<RHITexture> AcquireTextureForImage(const RefPtr<Image>& image) override;
  RefPtr<RHITexture> WrapTexture2D(int32_t name, int32_t width, int32_t height, int32_t depth) override;
  RefPtr<RHITexture> WrapTexture(int32_t name, uint32_t target, int32_t width, int32_t height,
                                 int32_t depth) override;
  RefPtr<RHITexture> AcquireTexture(const RefPtr<TextureDescriptor>& descriptor, const void* bytes) override;
  RefPtr<RHIProgram> CreateProgram(const RefPtr<RHIProgramDesc>& description) override;
  RefPtr<RHIProgramDesc> CreateProgramDescFromFiles(const std::string& vertex_file,
                                                    const std::string& fragment_file) override;
  RefPtr<RHIProgramDesc> CreateProgramDescFromSources(const std::string& vertex_source,
                                                      const std::string& fragment_source) override;
  RefPtr<RHIShader> CreateShaderFromFile(uint8_t kind, const std::string& file_name) override;
  RefPtr<RHIShader> CreateShaderFromSource(uint8_t kind, const std::string& source) override;
  RefPtr<RenderTarget> CreateRenderTarget(int32_t width, int32_t height, int32_t depth, uint8_t format) override;
  RefPtr<RenderTarget> CreateRenderTarget(int32_t width, int32_t height, uint8_t format) override {
    return CreateRenderTarget(width, height, 0, format);
  }
  // An EGL context attached to the device's owner; empty when its set-up fails.
  RefPtr<GraphicsContext> CreateGraphicsContext(void* shared_context, bool create_own) override;
  RefPtr<RHIVertexBuffer> CreateVertexBuffer(const BufferDesc& desc, const void* bytes) override;
  RefPtr<RHIIndexBuffer> CreateIndexBuffer(const BufferDesc& desc, const void* bytes) override;
  RefPtr<RHIVertexData> CreateVertexData() override;
  void QueryCapabilities() override;
  uint8_t GetGLVersionCode() const override { return version_code_; }
  uint16_t GetGLVersion() const override { return gl_version_; }
  uint16_t GetGLSLVersion() const override { return glsl_version_; }
  RefPtr<RHIUniformSet> CreateUniformSet() override;
  RefPtr<RHITexture> CreateExternalTexture() override;
  void RecycleTexture(const RefPtr<RHITexture>& texture) override;
  RefPtr<RenderTarget> CreateRenderTargetForTexture(const RefPtr<RHITexture>& texture) override;
  RefPtr<RefObject> CreateReservedA(void*) override { return nullptr; }
  RefPtr<RefObject> CreateReservedB(void*) override { return nullptr; }
  const std::string& GetTextureUniformPrefix() const override { return description_.texture_uniform_prefix; }

  GLStateManager& GetStateManager() { return state_manager_; }
  GLFramebuffer* GetSharedFramebuffer();
  GLTexturePool& GetTexturePool() { return texture_pool_; }
  bool IsGLES3() const { return version_code_ == 6 || version_code_ == 7 || version_code_ == 8; }
  void SetGLSL300Enabled(bool enabled) { glsl300_ = enabled; }
  bool IsGLSL300Enabled() const { return glsl300_ && IsGLES3(); }
  bool HasMapBuffer() const { return has_map_buffer_; }
  bool HasMapBufferRange() const { return has_map_buffer_range_; }
  bool HasVertexArrayObject() const { return has_vertex_array_object_; }
  const std::string& GetShaderVersionHeader() const { return shader_version_header_; }
  const std::string& GetExtensions() const { return extensions_; }
  bool HasExtension(const char* name) const;
  const std::string& GetFramebufferFetchBuiltin() const { return fetch_builtin_; }
  const std::string& GetFramebufferFetchExtension() const { return fetch_extension_; }
  void SetNamedRenderState(const std::string& name, const RefPtr<RenderState>& state);
  RefPtr<RenderState> FindNamedRenderState(const std::string& name);
  size_t GetNamedRenderStateCount() const { return named_states_.size(); }
  bool SetDescription(const RenderDeviceDesc& description);
  const RenderDeviceDesc& GetDescription() const { return description_; }
  size_t GetProgramCacheSize() const { return program_cache_.size(); }
  size_t GetShaderCacheSize() const { return shader_cache_.size(); }

  // True on the context thread, and before a context exists.
  bool OnContextThread() const { return context_thread_.CalledOnValidThread(); }
  // Any thread: deletes object now when on the context thread, or queues it for the next
  // DeletePendingObjects there.
  void DeleteOnContextThread(RefObject* object);
  // Context thread: deletes what other threads let go of; how many went.
  size_t DeletePendingObjects();
  size_t PendingDeleteCount();

  // The version parse of a GL_VERSION text: 320 for "OpenGL ES 3.2 ...", 0 without one.
  static uint16_t ParseGLVersion(const char* text);
  // Null restores glGetString.
  static void SetGLStringSource(GLStringSource source);

 private:
  RefPtr<GraphicsContext> MakeGraphicsContext(void* shared_context, bool create_own, bool attach);
  void PrepareShader(RefPtr<GLShader>& shader);

  ThreadChecker context_thread_;
  Mutex pending_mutex_;
  std::vector<RefObject*> pending_deletes_ PXNE_GUARDED_BY(pending_mutex_);
  RefPtr<GraphicsContext> graphics_context_;
  std::string extensions_;
  uint16_t gl_version_ = 0;
  uint16_t glsl_version_ = 0;
  std::string shader_version_header_;
  bool has_map_buffer_ = false;
  bool has_map_buffer_range_ = false;
  bool has_vertex_array_object_ = false;
  std::string fetch_builtin_;
  std::string fetch_extension_;
  uint8_t version_code_ = 6;
  std::unordered_map<std::string, RefPtr<GLProgram>> program_cache_;
  std::unordered_map<std::string, RefPtr<GLShader>> shader_cache_;
  GLStateManager state_manager_;
  RefPtr<GLFramebuffer> shared_framebuffer_;
  RenderDeviceDesc description_;
  std::map<std::string, WeakRefPtr<RenderState>> named_states_;
  GLTexturePool texture_pool_;
  bool glsl300_ = false;
};

// The GL object's last release: deleted on its device's context thread (at once without a device).
void DeleteOnContextThread(GLDevice* device, RefObject* object);
// The GL device of an object's owner, or null.
GLDevice* OwnerGLDevice(const RefObject* object);
