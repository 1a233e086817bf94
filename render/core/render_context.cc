/*
 * Keeps one RenderContext per thread in a pthread key and builds the rendering device on it.
 * GetCurrent hands out a bare context; Init then adds instance, device and command queue, and
 * until it succeeds the viewport stack and the device options do nothing. Size changes spread from
 * SetViewportSize to the tracked render targets, which are held weakly and so may vanish at any
 * time between two changes.
 */
#include "render/core/render_context.h"

#include <pthread.h>

#include <cmath>

#include "base/fs/file_system.h"
#include "render/core/image_cache_manager.h"
#include "source/renderer/render_hardware_interface/opengl/gl_api.h"
#include "source/renderer/render_hardware_interface/opengl/gl_device.h"

namespace {

// The vertices zigzag so that a strip forms two triangles, from vertices 0, 1, 2 and 1, 2, 3. The
// v coordinate is 1 at the top, as GL textures count rows from the bottom.
const float kDefaultQuad[20] = {-1, 1, 0, 0, 1, -1, -1, 0, 0, 0, 1, 1, 0, 1, 1, 1, -1, 0, 1, 0};

// Several threads may ask for their first context at once; the once control makes sure the shared
// key is created a single time.
pthread_once_t g_key_once = PTHREAD_ONCE_INIT;
pthread_key_t g_context_key;

// A thread that ends with its context still stored lets go of it.
void DestroyStoredContext(void* value) {
  if (value) static_cast<RenderContext*>(value)->DropRef();
}

void MakeKey() { pthread_key_create(&g_context_key, &DestroyStoredContext); }

}  // namespace

RenderContext::RenderContext() : file_system_(CreateFileSystem()) {
  for (int i = 0; i < 20; ++i) default_quad_[i] = kDefaultQuad[i];
}

RenderContext::~RenderContext() {
  // Its pending loads still read through the file system.
  image_cache_.reset();
  // From here on, what was made from something goes before it: the command queue before the
  // device, the device before the instance.
  tracked_.clear();
  file_system_.reset();
  command_queue_.reset();
  device_.reset();
  instance_.reset();
}

RenderContext* RenderContext::GetCurrent() {
  // The key must exist before it is read, and this may be the first call in the process.
  pthread_once(&g_key_once, &MakeKey);
  RenderContext* context = static_cast<RenderContext*>(pthread_getspecific(g_context_key));
  if (!context) {
    context = new RenderContext;
    context->thread_.Bind();
    context->AddRef();  // the key's reference
    pthread_setspecific(g_context_key, context);
  }
  return context;
}

void RenderContext::DestroyCurrent() {
  pthread_once(&g_key_once, &MakeKey);
  RenderContext* context = static_cast<RenderContext*>(pthread_getspecific(g_context_key));
  // The slot is emptied first, so the key's destructor cannot drop the same reference again when
  // the thread ends. A later GetCurrent makes a new context. Node renderers hold a plain pointer
  // to the old one and must not draw with it any more.
  pthread_setspecific(g_context_key, nullptr);
  if (context) context->DropRef();
}

bool RenderContext::Init(bool make_graphics_context) {
  // An embedded context belongs to the thread that initialises it.
  if (!thread_.IsBound()) thread_.Bind();
  PXNE_DCHECK_CALLED_ON_VALID_THREAD(thread_) << "RenderContext::Init";
  RenderDeviceDesc description;
  description.Init();
  instance_ = MakeAttached<RHIInstance>(this);
  device_ = instance_->CreateDevice(description);
  if (!device_) return false;
  if (make_graphics_context && !device_->CreateGraphicsContext(nullptr)) {
    // Without its graphics context the device is given up, so the device checks elsewhere see this
    // context as having none.
    device_.reset();
    return false;
  }
  device_->QueryCapabilities();
  command_queue_ = device_->CreateCommandQueue();
  if (IsGLFamily()) static_cast<GLDevice*>(device_.Get())->GetStateManager().QueryDrawFramebuffer();
  return true;
}

// Guards the calls that only a GL device can take; false as well while there is no device.
bool RenderContext::IsGLFamily() const {
  if (!device_) return false;
  uint8_t type = static_cast<GLDevice*>(device_.Get())->GetDescription().renderer_type;
  return type >= 4 && type <= 8;
}

void RenderContext::PushViewport(const ViewportRect& rect, bool force) {
  if (!IsGLFamily()) return;
  GLViewport v;
  v.x = rect.x;
  v.y = rect.y;
  v.width = rect.width;
  v.height = rect.height;
  static_cast<GLDevice*>(device_.Get())->GetStateManager().PushViewport(v, force);
}

void RenderContext::PopViewport(uint16_t count) {
  if (!IsGLFamily()) return;
  static_cast<GLDevice*>(device_.Get())->GetStateManager().PopViewport(count);
}

void RenderContext::SetViewportSize(uint32_t width, uint32_t height) {
  PXNE_DCHECK_CALLED_ON_VALID_THREAD(thread_) << "RenderContext::SetViewportSize";
  // A zero width or height leaves the viewport, the stored size and the targets as they were.
  if (width * height == 0) return;
  bool changed = width != width_ || height != height_;
  width_ = width;
  height_ = height;
  // Issued even for an unchanged size, which brings the viewport back if other code has moved it.
  // It calls GL directly, so a GL context must be current.
  Gl().glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  if (!changed) return;
  for (auto it = tracked_.begin(); it != tracked_.end();) {
    // The strong reference keeps the target alive while it is resized. Dead entries are removed
    // only in this loop, so GetTrackedCount can include them until the next size change.
    RefPtr<RenderTarget> target = it->Lock();
    if (!target) {
      it = tracked_.erase(it);
      continue;
    }
    // The target's own size too: the next input pass sizes its texture from it.
    target->SetWidth(static_cast<int32_t>(width));
    target->SetHeight(static_cast<int32_t>(height));
    target->Resize(static_cast<int32_t>(width), static_cast<int32_t>(height));
    ++it;
  }
}

void RenderContext::TrackObject(const RefPtr<RenderTarget>& target) {
  PXNE_DCHECK_CALLED_ON_VALID_THREAD(thread_) << "RenderContext::TrackObject";
  // Tracking does not resize: the target keeps its own size until the next change. One passed
  // twice is listed twice.
  if (target) tracked_.emplace_back(target);
}

bool RenderContext::IsGLES3() const {
  if (!device_) return false;
  uint8_t code = device_->GetGLVersionCode();
  return code == 6 || code == 7 || code == 8;
}

void RenderContext::SetShaderVersionOption(bool enabled) {
  // Without a device the option is lost rather than remembered, so set it after Init.
  if (device_) static_cast<GLDevice*>(device_.Get())->SetGLSL300Enabled(enabled);
}

void RenderContext::SetDeviceOption(bool enabled) {
  if (device_) device_option_ = enabled;
}

bool RenderContext::SetFrameRate(double fps) {
  // Written as a negation so that NaN, which fails every comparison, is refused too; infinity
  // needs the second test. A refused rate leaves the former one in place.
  if (!(fps > 0) || !std::isfinite(fps)) return false;
  frame_rate_ = fps;
  return true;
}

ImageCacheManager* RenderContext::GetImageCache() {
  // Also runs after SetImageCache was given null, which makes that call a way to start over with a
  // fresh cache.
  if (!image_cache_) image_cache_ = RefPtr<ImageCacheManager>(new ImageCacheManager(file_system_));
  return image_cache_.Get();
}

void RenderContext::SetImageCache(const RefPtr<ImageCacheManager>& cache) { image_cache_ = cache; }
