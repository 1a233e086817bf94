/*
 * Creates the GL objects of the render library and sees that they are deleted on the thread that
 * owns the GL context. Creating a graphics context binds the device to the calling thread; after
 * that, QueryCapabilities reads what the driver offers, and textures, programs, buffers and
 * targets can be made. Shaders and programs are cached by text keys, and textures come from a
 * pool. An object that loses its last reference on another thread waits in a locked list until
 * DeletePendingObjects runs on the context thread.
 */
#include "source/renderer/render_hardware_interface/opengl/gl_device.h"

#include <string.h>

#include "source/renderer/platform/android/egl_context.h"
#include "source/renderer/render_hardware_interface/opengl/gl_render_command_encoder.h"
#include "source/renderer/render_hardware_interface/opengl/gl_vertex_data.h"
#include "source/renderer/render_hardware_interface/renderer_log.h"

namespace {

const char* RealGLString(GLenum name) { return reinterpret_cast<const char*>(Gl().glGetString(name)); }

GLStringSource g_string_source = RealGLString;

// Turns a null answer into an empty string, because building a std::string from null is undefined
// and the callers do just that.
const char* GLText(GLenum name) {
  const char* s = g_string_source(name);
  return s ? s : "";
}

bool IsDigit(char c, char lo, char hi) { return c >= lo && c <= hi; }

}  // namespace

// The source is shared by all devices in the process; passing null brings back the real
// glGetString.
void GLDevice::SetGLStringSource(GLStringSource source) { g_string_source = source ? source : RealGLString; }

GLDevice::GLDevice() {
  description_.Init();
  state_manager_.SetDevice(this);
  texture_pool_.SetDevice(this);
}

GLDevice::~GLDevice() {
  PXNE_DCHECK_CALLED_ON_VALID_THREAD(context_thread_) << "GLDevice destroyed";
  // GL objects go first, while the state manager they report to and the context still live.
  DeletePendingObjects();
  // On this thread, a last reference dropped through DeleteOnContextThread deletes its object at
  // once instead of queuing it.
  texture_pool_.Clear();
  program_cache_.clear();
  shader_cache_.clear();
  shared_framebuffer_.reset();
  named_states_.clear();
  graphics_context_.reset();
  DeletePendingObjects();
}

// Takes over an object that has no references left. On the context thread it is deleted before the
// call returns; from any other thread it is only queued, and its GL name lives on until
// DeletePendingObjects is called.
void GLDevice::DeleteOnContextThread(RefObject* object) {
  if (OnContextThread()) {
    delete object;
    return;
  }
  MutexLock lock(&pending_mutex_);
  pending_deletes_.push_back(object);
}

size_t GLDevice::DeletePendingObjects() {
  PXNE_DCHECK_CALLED_ON_VALID_THREAD(context_thread_) << "DeletePendingObjects";
  size_t deleted = 0;
  for (;;) {
    std::vector<RefObject*> batch;
    {
      MutexLock lock(&pending_mutex_);
      // The swap empties the shared list in one step, so other threads wait for the lock only
      // briefly. The outer loop then looks again, since objects may have been queued while the
      // batch was being deleted.
      batch.swap(pending_deletes_);
    }
    if (batch.empty()) return deleted;
    // Outside the lock: a destructor may let go of further objects.
    for (RefObject* object : batch) delete object;
    deleted += batch.size();
  }
}

size_t GLDevice::PendingDeleteCount() {
  MutexLock lock(&pending_mutex_);
  return pending_deletes_.size();
}

// Without a device there is no context thread to wait for, so the object is deleted on the calling
// thread.
void DeleteOnContextThread(GLDevice* device, RefObject* object) {
  if (device) {
    device->DeleteOnContextThread(object);
  } else {
    delete object;
  }
}

// The result is a borrowed pointer, null when the object has no owner or the owner has no device.
// The cast is unchecked, so an owner's device has to be a GLDevice.
GLDevice* OwnerGLDevice(const RefObject* object) {
  RenderOwner* owner = object->GetOwner();
  return owner ? static_cast<GLDevice*>(owner->GetDevice().Get()) : nullptr;
}

bool GLDevice::SetDescription(const RenderDeviceDesc& description) {
  description_ = description;
  return true;
}

RefPtr<RHICommandQueue> GLDevice::CreateCommandQueue() { return MakeAttached<GLCommandQueue>(GetOwner(), this); }

RefPtr<GraphicsContext> GLDevice::MakeGraphicsContext(void* shared_context, bool create_own, bool attach) {
  RefPtr<renderer::EGLContext> context(new renderer::EGLContext);
  if (attach) context->Attach(GetOwner());
  // The device lets go of its old context before the new one is created, so after a failed Create
  // it holds none.
  graphics_context_.reset();
  if (context->Create(shared_context, create_own) != 0) {
    RLOG(kZelLogError, "EGLContext create failed");
    context->Destroy();
    return nullptr;
  }
  // The context is current here: this thread owns the device's GL objects from now on.
  context_thread_.Bind();
  graphics_context_ = context;
  return context;
}

RefPtr<GraphicsContext> GLDevice::CreateGraphicsContext(void* shared_context) {
  return MakeGraphicsContext(shared_context, true, false);
}

RefPtr<GraphicsContext> GLDevice::CreateGraphicsContext(void* shared_context, bool create_own) {
  return MakeGraphicsContext(shared_context, create_own, true);
}

bool GLDevice::IsTextureFormatSupported(uint8_t format) { return GetTextureFormatInfo(format) != nullptr; }

RefPtr<RHITexture> GLDevice::AcquireTextureForImage(const RefPtr<Image>& image) {
  PXNE_DCHECK_CALLED_ON_VALID_THREAD(context_thread_) << "GLDevice::AcquireTextureForImage";
  return texture_pool_.AcquireForImage(image);
}

RefPtr<RHITexture> GLDevice::AcquireTexture(const RefPtr<TextureDescriptor>& descriptor, const void* bytes) {
  PXNE_DCHECK_CALLED_ON_VALID_THREAD(context_thread_) << "GLDevice::AcquireTexture";
  // Null bytes ask the pool for a texture without initial contents, as CreateRenderTarget does.
  if (bytes) return texture_pool_.AcquireWithBytes(descriptor, bytes);
  return texture_pool_.Acquire(descriptor);
}

void GLDevice::RecycleTexture(const RefPtr<RHITexture>& texture) { texture_pool_.Recycle(texture); }

RefPtr<RHITexture> GLDevice::WrapTexture2D(int32_t name, int32_t width, int32_t height, int32_t depth) {
  RefPtr<GLTexture2D> t = MakeAttached<GLTexture2D>(GetOwner(), this);
  if (!t->WrapExternal(name, GL_TEXTURE_2D, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                       static_cast<uint32_t>(depth)))
    return nullptr;
  return t;
}

RefPtr<RHITexture> GLDevice::WrapTexture(int32_t name, uint32_t target, int32_t width, int32_t height,
                                         int32_t depth) {
  RefPtr<GLTexture2D> t = MakeAttached<GLTexture2D>(GetOwner(), this);
  t->WrapExternal(name, target, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                  static_cast<uint32_t>(depth));
  return t;
}

RefPtr<RHITexture> GLDevice::CreateExternalTexture() {
  RefPtr<GLTextureExternalOES> t(new GLTextureExternalOES);
  t->Setup();
  return t;
}

// No compile is requested here; that waits until CreateProgram passes the shader to PrepareShader.
// Kind 0 is a vertex shader and 1 a fragment shader, as the program descriptions below use them.
RefPtr<RHIShader> GLDevice::CreateShaderFromFile(uint8_t kind, const std::string& file_name) {
  RefPtr<GLShader> s = MakeAttached<GLShader>(GetOwner(), this, kind);
  s->SetFileName(file_name);
  return s;
}

RefPtr<RHIShader> GLDevice::CreateShaderFromSource(uint8_t kind, const std::string& source) {
  RefPtr<GLShader> s = MakeAttached<GLShader>(GetOwner(), this, kind);
  s->SetSource(source);
  return s;
}

RefPtr<RHIProgramDesc> GLDevice::CreateProgramDescFromFiles(const std::string& vertex_file,
                                                            const std::string& fragment_file) {
  RefPtr<GLProgramDesc> d = MakeAttached<GLProgramDesc>(GetOwner());
  RefPtr<RHIShader> v = CreateShaderFromFile(0, vertex_file);
  RefPtr<RHIShader> f = CreateShaderFromFile(1, fragment_file);
  // The downcasts hold because CreateShaderFromFile makes nothing but GLShader objects.
  d->SetShaders(RefPtr<GLShader>(static_cast<GLShader*>(v.Get())), RefPtr<GLShader>(static_cast<GLShader*>(f.Get())));
  return d;
}

RefPtr<RHIProgramDesc> GLDevice::CreateProgramDescFromSources(const std::string& vertex_source,
                                                              const std::string& fragment_source) {
  RefPtr<GLProgramDesc> d = MakeAttached<GLProgramDesc>(GetOwner());
  RefPtr<RHIShader> v = CreateShaderFromSource(0, vertex_source);
  RefPtr<RHIShader> f = CreateShaderFromSource(1, fragment_source);
  d->SetShaders(RefPtr<GLShader>(static_cast<GLShader*>(v.Get())), RefPtr<GLShader>(static_cast<GLShader*>(f.Get())));
  return d;
}

// Works on the caller's own reference: a cached shader with the same key replaces it, and a failed
// compile clears it, which CreateProgram relies on when it checks the description afterwards. Only
// successful compiles enter the cache, so a hit needs no compile and a failure is tried again with
// the next description. A shader with an empty key is compiled but not cached.
void GLDevice::PrepareShader(RefPtr<GLShader>& shader) {
  if (!shader) return;
  std::string key = shader->GetKey();
  if (!key.empty()) {
    auto it = shader_cache_.find(key);
    if (it != shader_cache_.end()) {
      shader = it->second;
      return;
    }
  }
  if (shader->IsCompiled()) return;
  if (shader->Compile()) {
    if (!key.empty()) shader_cache_[key] = shader;
  } else {
    RLOG(kZelLogDebug, "shader compile failed! %s", key.c_str());
    shader.reset();
  }
}

RefPtr<RHIProgram> GLDevice::CreateProgram(const RefPtr<RHIProgramDesc>& description) {
  PXNE_DCHECK_CALLED_ON_VALID_THREAD(context_thread_) << "GLDevice::CreateProgram";
  GLProgramDesc* desc = static_cast<GLProgramDesc*>(description.Get());
  if (!desc) {
    RLOG(kZelLogWarn, "pipeline desc invalid!");
    return nullptr;
  }
  // Both shaders are settled before IsValid and Describe, so the check and the cache key see the
  // shaders the program will really use.
  PrepareShader(desc->GetVertexShader());
  PrepareShader(desc->GetFragmentShader());
  if (!desc->IsValid()) {
    RLOG(kZelLogWarn, "pipeline desc invalid!");
    return nullptr;
  }
  std::string key = desc->Describe();
  auto it = program_cache_.find(key);
  if (it != program_cache_.end()) return it->second;
  RefPtr<GLProgram> program = MakeAttached<GLProgram>(GetOwner(), this);
  if (!program->Init(description)) {
    RLOG(kZelLogWarn, "Invalid Shader handle!");
    // A failed program is not cached, so the same description can be tried again.
    return nullptr;
  }
  program_cache_[key] = program;
  return program;
}

RefPtr<RenderTarget> GLDevice::CreateRenderTarget(int32_t width, int32_t height, int32_t depth, uint8_t format) {
  PXNE_DCHECK_CALLED_ON_VALID_THREAD(context_thread_) << "GLDevice::CreateRenderTarget";
  // The product is taken in 64 bits: 65536 x 65536 is 2^32, which does not fit in int32_t but
  // passes here as a positive size.
  if (static_cast<int64_t>(width) * height <= 0) {
    RLOG_ASSERT_FAILED("Target size must > 0");
    return nullptr;
  }
  RefPtr<GLRenderTarget> target = MakeAttached<GLRenderTarget>(GetOwner(), this);
  target->SetWidth(width);
  target->SetHeight(height);
  RefPtr<TextureDescriptor> d = MakeAttached<TextureDescriptor>(
      GetOwner(), format, static_cast<uint32_t>(width), static_cast<uint32_t>(height), static_cast<uint32_t>(depth));
  target->SetColorTexture(AcquireTexture(d, nullptr));
  return target;
}

RefPtr<RenderTarget> GLDevice::CreateRenderTargetForTexture(const RefPtr<RHITexture>& texture) {
  RefPtr<GLRenderTarget> target(new GLRenderTarget(this));
  // Without a texture or its descriptor the target's width and height are not set here.
  if (texture && texture->GetDescriptor()) {
    target->SetWidth(static_cast<int32_t>(texture->GetDescriptor()->width_));
    target->SetHeight(static_cast<int32_t>(texture->GetDescriptor()->height_));
  }
  target->SetColorTexture(texture);
  return target;
}

RefPtr<RHIVertexBuffer> GLDevice::CreateVertexBuffer(const BufferDesc& desc, const void* bytes) {
  PXNE_DCHECK_CALLED_ON_VALID_THREAD(context_thread_) << "GLDevice::CreateVertexBuffer";
  RefPtr<GLVertexBuffer> b = MakeAttached<GLVertexBuffer>(GetOwner(), this);
  // The result carries no news, since Create returns true even when Upload refuses the size. A
  // size of 0 therefore gives a buffer with a GL name but no store.
  b->Init(bytes, desc.size, desc.usage);
  return b;
}

RefPtr<RHIIndexBuffer> GLDevice::CreateIndexBuffer(const BufferDesc& desc, const void* bytes) {
  PXNE_DCHECK_CALLED_ON_VALID_THREAD(context_thread_) << "GLDevice::CreateIndexBuffer";
  RefPtr<GLIndexBuffer> b = MakeAttached<GLIndexBuffer>(GetOwner(), this);
  b->Init(bytes, desc.size, desc.usage);
  return b;
}

RefPtr<RHIVertexData> GLDevice::CreateVertexData() { return MakeAttached<GLVertexData>(GetOwner(), this); }

RefPtr<RHIUniformSet> GLDevice::CreateUniformSet() { return MakeAttached<GLUniformSet>(GetOwner()); }

// Made on first use and kept until the device is destroyed. The pointer is borrowed: callers must
// neither delete it nor keep it longer than the device.
GLFramebuffer* GLDevice::GetSharedFramebuffer() {
  if (!shared_framebuffer_) {
    shared_framebuffer_ = MakeAttached<GLFramebuffer>(GetOwner());
    shared_framebuffer_->Create();
  }
  return shared_framebuffer_.Get();
}

// Looks for the first dot with a digit 1 to 5 before it and any digit after it, so leading words
// do not matter: "OpenGL ES 3.2" gives 3 * 100 + 2 * 10 = 320. Dots that do not fit are passed
// over. Null, a text without such a dot, or one that starts with a dot gives 0.
uint16_t GLDevice::ParseGLVersion(const char* text) {
  if (!text) return 0;
  const char* dot = strchr(text, '.');
  if (!dot || dot == text) return 0;
  while (dot[1] != '\0') {
    char before = dot[-1];
    char after = dot[1];
    if (IsDigit(before, '1', '5') && IsDigit(after, '0', '9'))
      return static_cast<uint16_t>((before - '0') * 100 + (after - '0') * 10);
    dot = strchr(dot + 1, '.');
    if (!dot) return 0;
  }
  return 0;
}

bool GLDevice::HasExtension(const char* name) const {
  // An empty name means that nothing is required, so it counts as present.
  if (!name || !*name) return true;
  // A substring search, which is why QueryCapabilities can leave out the GL_ prefix for the vertex
  // array names.
  return extensions_.find(name) != std::string::npos;
}

void GLDevice::QueryCapabilities() {
  PXNE_DCHECK_CALLED_ON_VALID_THREAD(context_thread_) << "GLDevice::QueryCapabilities";
  std::string version = GLText(GL_VERSION);
  std::string glsl = GLText(GL_SHADING_LANGUAGE_VERSION);
  RLOG(kZelLogInfo, "GL INFO:GL_VERSION: %s;glsl version:%s, GL_VENDOR: %s; GL_RENDERER: %s; ", version.c_str(),
       glsl.c_str(), GLText(GL_VENDOR), GLText(GL_RENDERER));
  EnsureGLES3EntryPoints();
  gl_version_ = ParseGLVersion(version.c_str());
  switch (gl_version_) {
    case 300: version_code_ = 6; break;
    case 310: version_code_ = 7; break;
    case 320: version_code_ = 8; break;
    default:
      // Whatever is not 3.0, 3.1 or 3.2 is treated as ES 2.0, including the 0 of an unreadable
      // version text. The tests on gl_version_ below rely on this correction.
      gl_version_ = 200;
      version_code_ = 5;
      break;
  }
  glsl_version_ = 100;
  extensions_ = GLText(GL_EXTENSIONS);
  RLOG(kZelLogInfo, "GL extension %s", extensions_.c_str());
  // Cleared first, so that a repeated query does not keep an extension the driver no longer
  // reports.
  fetch_extension_.clear();
  fetch_builtin_.clear();
  static const struct {
    const char* extension;
    const char* builtin;
  } kFetch[] = {{"GL_EXT_shader_framebuffer_fetch", "gl_LastFragData[0]"},
                {"GL_NV_shader_framebuffer_fetch", "gl_LastFragData[0]"},
                {"GL_ARM_shader_framebuffer_fetch", "gl_LastFragColorARM"}};
  // The first match wins, so the order of the table is the order of preference. The name of the
  // built-in is stored with the extension because the ARM one differs.
  for (const auto& f : kFetch) {
    if (HasExtension(f.extension)) {
      fetch_extension_ = f.extension;
      fetch_builtin_ = f.builtin;
      break;
    }
  }
  // Mapping a buffer range and vertex array objects are core in ES 3.0, so no extension has to be
  // listed for them. GLBuffer::Upload still checks the function pointers before it maps.
  if (gl_version_ >= 300) {
    has_map_buffer_ = has_map_buffer_range_ = has_vertex_array_object_ = true;
  } else {
    has_map_buffer_ = HasExtension("GL_OES_mapbuffer");
    has_map_buffer_range_ = HasExtension("GL_EXT_map_buffer_range");
    has_vertex_array_object_ = HasExtension("ARB_vertex_array_object") || HasExtension("OES_vertex_array_object");
  }
}

// Stores a weak reference, so a name does not keep its state alive; whoever registers it must hold
// a reference for as long as the name should be found. Registering a name again replaces the
// earlier state.
void GLDevice::SetNamedRenderState(const std::string& name, const RefPtr<RenderState>& state) {
  named_states_[name] = WeakRefPtr<RenderState>(state);
}

RefPtr<RenderState> GLDevice::FindNamedRenderState(const std::string& name) {
  auto it = named_states_.find(name);
  if (it == named_states_.end()) return nullptr;
  if (!it->second.IsAlive()) {
    // Dead entries are removed when they are looked up; one that is never asked for stays until
    // its name is reused or the device goes.
    named_states_.erase(it);
    return nullptr;
  }
  return it->second.Lock();
}
