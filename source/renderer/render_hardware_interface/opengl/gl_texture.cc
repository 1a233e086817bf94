/*
 * Creates, fills, samples, reads back and recycles textures through OpenGL ES. A format code is
 * looked up in one table, and the row found there sets the GL formats and row sizes for uploads
 * and read-backs. A 2D texture counts as valid while it has both a usable GL name and a
 * descriptor, and most operations check that first. The pool files returned textures under a key
 * built from the descriptor plus a slot number, and hands out the highest filled slot first. GL
 * work needs the device's context to be current, so the last reference passes deletion on to that
 * thread.
 */
#include "source/renderer/render_hardware_interface/opengl/gl_texture.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "base/rtc/rtc_time.h"
#include "source/renderer/render_hardware_interface/opengl/gl_conversions.h"
#include "source/renderer/render_hardware_interface/opengl/gl_device.h"
#include "source/renderer/render_hardware_interface/renderer_log.h"

namespace {

struct FormatRow {
  uint8_t code;
  TextureFormatInfo info;
};

// Rows may stand in any order, but each code must appear once, because a later duplicate would
// replace the earlier row in FormatIndex. Compressed rows hold -1 for format and type, and
// ReplaceRegionWithBytes skips them.
const FormatRow kFormats[] = {
    {2, {GL_RGBA, GL_BGRA_EXT, GL_UNSIGNED_BYTE, 32, false, true}},
    {3, {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 32, false, true}},
    {16, {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 16, false, true}},
    {17, {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 16, false, true}},
    {7, {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 16, false, false}},
    {5, {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, 24, false, false}},
    {8, {GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE, 8, false, false}},
    {11, {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 8, false, false}},
    {12, {GL_R32F, GL_RED, GL_FLOAT, 32, false, false}},
    {13, {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 16, false, false}},
    {14, {GL_RED, GL_RED, GL_UNSIGNED_BYTE, 8, false, false}},
    {15, {GL_RG, GL_RG, GL_UNSIGNED_BYTE, 16, false, false}},
    {9, {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE, 8, false, false}},
    {10, {GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 16, false, true}},
    {20, {0x8C01, -1, -1, 2, true, false}},
    {21, {0x8C03, -1, -1, 2, true, true}},
    {18, {0x8C00, -1, -1, 4, true, false}},
    {19, {0x8C02, -1, -1, 4, true, true}},
    {22, {0x8D64, -1, -1, 4, true, false}},
    {23, {0x83F1, -1, -1, 4, true, false}},
    {24, {0x83F2, -1, -1, 8, true, false}},
    {25, {0x83F3, -1, -1, 8, true, false}},
    {26, {0x8C92, -1, -1, 4, true, false}},
    {27, {0x8C93, -1, -1, 8, true, false}},
    {28, {0x87EE, -1, -1, 8, true, false}},
};

// The map is built on first use and never destroyed, so lookups stay valid during static
// destruction. Its pointers lead into kFormats, which also lives for the whole run.
const std::map<uint8_t, const TextureFormatInfo*>& FormatIndex() {
  static const auto* index = [] {
    auto* m = new std::map<uint8_t, const TextureFormatInfo*>;
    for (const FormatRow& row : kFormats) (*m)[row.code] = &row.info;
    return m;
  }();
  return *index;
}

// Rounds n up to a multiple of m for non-negative n: 36 with m = 8 gives 43 / 8 * 8 = 40, while 40
// stays 40.
int64_t RoundUp(int64_t n, int64_t m) { return (n + m - 1) / m * m; }

}  // namespace

const TextureFormatInfo* GetTextureFormatInfo(uint8_t code) {
  const auto& index = FormatIndex();
  auto it = index.find(code);
  return it == index.end() ? nullptr : it->second;
}

// Takes the largest GL alignment that divides the row size, so GL adds no padding of its own: 12
// bytes give 4, 15 give 1. Zero gives 8.
GLint UnpackAlignmentFor(int64_t n) {
  if (n % 8 == 0) return 8;
  if (n % 4 == 0) return 4;
  if (n % 2 == 0) return 2;
  return 1;
}

// Release must run before the descriptor is dropped: IsValid needs the descriptor, and without it
// the GL name would not be deleted.
GLTexture2D::~GLTexture2D() {
  Release();
  ReleasePackBuffers();
  descriptor_.reset();
}

// Both 0 and -1 mean "no texture"; -1 is the initial value and the one Release leaves behind.
bool GLTexture2D::IsValid() const { return name_ != 0 && name_ != -1 && descriptor_; }

// Works out how GL must step through the source rows, then makes a new name and uploads. Null
// bytes allocate storage with undefined contents. An unknown format returns false before any GL
// call, though the new descriptor is already stored by then.
bool GLTexture2D::Create(const RefPtr<TextureDescriptor>& descriptor, const void* bytes) {
  descriptor_ = descriptor;
  if (!descriptor_) return false;
  const TextureFormatInfo* info = GetTextureFormatInfo(descriptor_->format_);
  if (!info) return false;
  region_ = TextureRegion(0, 0, 0, static_cast<int32_t>(descriptor_->width_),
                          static_cast<int32_t>(descriptor_->height_), static_cast<int32_t>(descriptor_->depth_));
  int64_t width = descriptor_->width_;
  int64_t pitch = descriptor_->bytes_per_row_;
  int64_t bits = info->bits_per_pixel;
  bool gles3 = device_ && device_->GetGLVersion() >= 300;
  GLStateManager* sm = device_ ? &device_->GetStateManager() : nullptr;
  int64_t upload_width = width;
  GLint alignment = 1;
  // A pitch of 0 means tightly packed rows. RGB at width 5 has 15-byte rows and needs alignment 1;
  // RGBA at width 3 has 12 and gets 4.
  if (pitch == 0) {
    alignment = UnpackAlignmentFor(bits * width / 8);
  } else if (gles3) {
    alignment = UnpackAlignmentFor(pitch);
    // The row length is given in pixels, not bytes: a pitch of 48 at 32 bits per pixel is 12.
    if (sm) sm->SetPixelStore(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pitch * 8 / bits));
  } else {
    int64_t row = pitch * 8 / bits;
    alignment = UnpackAlignmentFor(pitch);
    // Below version 300 the row length is not set, so padding has to be expressed through the
    // alignment. RGBA at width 9 with pitch 40 holds 10 pixels per row; the tight 36 bytes rounded
    // up to 8 make 40, so alignment 8 skips the padding.
    if (row > width) {
      int64_t tight = bits * width / 8;
      if (pitch == RoundUp(tight, 8)) {
        alignment = 8;
      } else if (pitch == RoundUp(tight, 4)) {
        alignment = 4;
      } else if (pitch == RoundUp(tight, 2)) {
        alignment = 2;
      } else {
        // No alignment explains the padding, so the texture is made as wide as the padded row.
        // RGBA at width 10 with pitch 48 uploads 12 pixels per row, and the descriptor still says
        // 10.
        upload_width = row;
      }
    }
  }
  if (sm) sm->SetPixelStore(GL_UNPACK_ALIGNMENT, alignment);
  else Gl().glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);

  // Creating again over an owned name deletes the old texture first, while a wrapped name is left
  // to its owner. Release can see the texture as valid here because the descriptor was set above.
  if (name_ != -1 && name_ != 0 && !wrapped_) Release();
  GLuint n = 0;
  Gl().glGenTextures(1, &n);
  name_ = static_cast<int32_t>(n);
  wrapped_ = false;
  // The upload and the sampler calls below act on whatever is bound to the target, so the new name
  // must be bound first.
  Bind(0);
  // With a zero width or height the texture gets a name and sampler state but no storage. Widening
  // to 64 bits keeps a large product from wrapping to 0.
  if (descriptor_->width_ * static_cast<uint64_t>(descriptor_->height_) >= 1) {
    Gl().glTexImage2D(target_, 0, info->internal_format, static_cast<GLsizei>(upload_width),
                      static_cast<GLsizei>(descriptor_->height_), 0, static_cast<GLenum>(info->format),
                      static_cast<GLenum>(info->type), bytes);
  }
  // Row length is context state that outlives this call; left set, it would skew later uploads
  // that assume tight rows, such as ReplaceRegionWithBytes.
  if (pitch != 0 && gles3 && sm) sm->SetPixelStore(GL_UNPACK_ROW_LENGTH, 0);
  GLenum error = Gl().glGetError();
  if (error != GL_NO_ERROR) {
    RLOG(kZelLogWarn, "glTexImage2D error 0x%x:[%s]\nformat %d alignment %d, width %d height %d pixelBytes %p", error,
         GLEnumName(error), descriptor_->format_, alignment, static_cast<int>(upload_width),
         static_cast<int>(descriptor_->height_), bytes);
    return false;
  }
  ApplySampler(kDefaultSamplerState);
  live_.fetch_add(1);
  return true;
}

bool GLTexture2D::CreateFromImage(const RefPtr<Image>& image) {
  if (!image) return false;
  uint8_t* pixels = image->GetPixels();
  if (!pixels) return false;
  RefPtr<TextureDescriptor> d =
      MakeAttached<TextureDescriptor>(GetOwner(), image->GetFormat(), static_cast<uint32_t>(image->GetWidth()),
                                      static_cast<uint32_t>(image->GetHeight()),
                                      static_cast<uint32_t>(image->GetDepth()));
  return Create(d, pixels);
}

// Adopts a GL name made elsewhere and describes it as format 3. The wrapped flag keeps Release
// from deleting that name, and the live count stays as it was.
bool GLTexture2D::WrapExternal(int32_t name, uint32_t target, uint32_t width, uint32_t height, uint32_t depth) {
  name_ = name;
  target_ = target;
  descriptor_ = MakeAttached<TextureDescriptor>(GetOwner(), 3, width, height, depth);
  wrapped_ = true;
  return true;
}

void GLTexture2D::ResetId(int32_t name) {
  // Without this check, setting the same name again would delete the texture and then keep its
  // dead name.
  if (name == name_) return;
  Release();
  name_ = name;
  live_.fetch_add(1);
}

void GLTexture2D::Bind(uint16_t unit) {
  if (!IsValid()) {
    RLOG_ASSERT_FAILED("invaild texture id");
    return;
  }
  // A texture without a device, such as an external one, calls GL directly instead of going
  // through the state manager.
  if (device_) device_->GetStateManager().SetActiveTexture(unit);
  else Gl().glActiveTexture(GL_TEXTURE0 + unit);
  Gl().glBindTexture(target_, static_cast<GLuint>(name_));
}

// Sets parameters on the texture currently bound to the target, so this one must already be bound.
void GLTexture2D::ApplySampler(const SamplerState& s) {
  GLFunctionTable& gl = Gl();
  gl.glTexParameteri(target_, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(ToGLFilter(s.min_filter)));
  gl.glTexParameteri(target_, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(ToGLFilter(s.mag_filter)));
  gl.glTexParameteri(target_, GL_TEXTURE_WRAP_S, static_cast<GLint>(ToGLWrap(s.wrap_s)));
  gl.glTexParameteri(target_, GL_TEXTURE_WRAP_T, static_cast<GLint>(ToGLWrap(s.wrap_t)));
}

// Pass false for bind_first only when this texture is already bound on the active unit.
void GLTexture2D::SetSamplerState(const SamplerState& sampler, bool bind_first) {
  if (bind_first) Bind(0);
  ApplySampler(sampler);
}

// Expects tightly packed rows in the texture's own format. It binds on whichever unit is active
// and leaves the texture bound there.
void GLTexture2D::ReplaceRegionWithBytes(const TextureRegion& region, const void* bytes) {
  if (!bytes || !IsValid()) {
    RLOG_ASSERT_FAILED("ReplaceRegionWithBytes ERROR");
    return;
  }
  const TextureFormatInfo* info = GetTextureFormatInfo(descriptor_->format_);
  if (!info || info->compressed) return;
  Gl().glBindTexture(target_, static_cast<GLuint>(name_));
  GLint alignment = UnpackAlignmentFor(static_cast<int64_t>(info->bits_per_pixel) * region.width / 8);
  if (device_) device_->GetStateManager().SetPixelStore(GL_UNPACK_ALIGNMENT, alignment);
  else Gl().glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  Gl().glTexSubImage2D(target_, 0, region.x, region.y, region.width, region.height,
                       static_cast<GLenum>(info->format), static_cast<GLenum>(info->type), bytes);
}

void GLTexture2D::ReleasePackBuffers() {
  if (pack_buffers_[0] || pack_buffers_[1]) Gl().glDeleteBuffers(2, pack_buffers_);
  pack_buffers_[0] = pack_buffers_[1] = 0;
  pack_buffer_size_ = 0;
}

// Setting the name to -1 makes a second call harmless, so the destructor can call this after an
// explicit release. The descriptor stays, and the pack buffers are made again by the next
// asynchronous read.
void GLTexture2D::Release() {
  // The read-back buffers are this object's own, whoever owns the texture name.
  ReleasePackBuffers();
  if (!IsValid() || wrapped_) return;
  GLuint n = static_cast<GLuint>(name_);
  Gl().glDeleteTextures(1, &n);
  name_ = -1;
  live_.fetch_sub(1);
}

// Reads through the device's shared framebuffer. A synchronous read waits for the pixels; an
// asynchronous one starts a copy into one pack buffer and returns what the other holds.
bool GLTexture2D::GetBytes(void* destination, const TextureRegion& region, bool synchronous, uint8_t format) {
  const TextureFormatInfo* info = GetTextureFormatInfo(format);
  bool empty = !descriptor_ || static_cast<uint64_t>(descriptor_->width_) * descriptor_->height_ == 0;
  if ((format != 2 && format != 3) || !info || empty || !device_ || !destination || region.width <= 0 ||
      region.height <= 0) {
    RLOG(kZelLogWarn, "ERROR GetBytes");
    return false;
  }
  GLFunctionTable& gl = Gl();
  GLStateManager& sm = device_->GetStateManager();
  // Both accepted formats take 4 bytes per pixel, so a 4x2 region needs 32 bytes, and the
  // destination must hold that many.
  int64_t bytes = static_cast<int64_t>(info->bits_per_pixel) * region.width / 8 * region.height;
  bool async = !synchronous && Gles3().glMapBufferRange && Gles3().glUnmapBuffer;
  if (!synchronous && !async) {
    RLOG(kZelLogWarn, "ERROR GetBytes");
    return false;
  }
  // Both buffers are reallocated when the size changes, which drops the previous read. The next
  // asynchronous call then maps a buffer with undefined contents.
  if (async && (!pack_buffers_[0] || pack_buffer_size_ != bytes)) {
    // The buffers follow the size of the region asked for.
    if (!pack_buffers_[0]) gl.glGenBuffers(2, pack_buffers_);
    for (GLuint b : pack_buffers_) {
      gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, b);
      gl.glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
    }
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    pack_buffer_size_ = bytes;
  }
  GLFramebuffer* fb = device_->GetSharedFramebuffer();
  sm.PushFramebuffer(fb);
  // This attaches behind the framebuffer object's back, so its own record still names the earlier
  // attachment and can be used to restore it below.
  gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target_, static_cast<GLuint>(name_), 0);
  // With readback_index_ at 1, this read fills buffer 0 and buffer 1 is mapped; after the flip the
  // next call fills 1 and maps 0.
  if (async) gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, pack_buffers_[readback_index_ ^ 1]);
  sm.SetPixelStore(GL_PACK_ALIGNMENT, 1);
  bool ok = false;
  GLenum status = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) {
    // With a pack buffer bound, the last argument is an offset into it, so null means its start.
    gl.glReadPixels(region.x, region.y, region.width, region.height, static_cast<GLenum>(info->format),
                    static_cast<GLenum>(info->type), async ? nullptr : destination);
    ok = true;
  } else {
    RLOG(kZelLogWarn, "ERROR GetBytes: glCheckFramebufferStatus(GL_FRAMEBUFFER):%d != GL_FRAMEBUFFER_COMPLETE",
         static_cast<int>(status));
  }
  if (async) {
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, pack_buffers_[readback_index_]);
    void* mapped = Gles3().glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes, GL_MAP_READ_BIT);
    if (mapped) {
      memcpy(destination, mapped, static_cast<size_t>(bytes));
      Gles3().glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    readback_index_ ^= 1;
  }
  // A render target may be drawing into the shared framebuffer: give it its attachment back.
  const RefPtr<RHIRenderbuffer>& attached = fb->GetColorAttachment();
  // If this texture is itself the recorded attachment, GL already has it in place.
  if (attached && attached.Get() != this) {
    fb->SetColorAttachment(attached);
    fb->ApplyAttachments();
  }
  sm.PopFramebuffer(fb);
  return ok;
}

// Sets no descriptor; the subclass's IsValid looks at the name alone, so Bind still works.
void GLTextureExternalOES::Setup() {
  GLuint n = 0;
  Gl().glGenTextures(1, &n);
  name_ = static_cast<int32_t>(n);
  Gl().glBindTexture(target_, n);
  ApplySampler(kDefaultSamplerState);
  live_.fetch_add(1);
}

// Pool.

std::string GLTexturePool::KeyOf(const TextureDescriptor& d) {
  // A 4x4 descriptor with depth 0, format 3 and usage 0 gives "texture_2d-4x4x0-3:0". Textures are
  // exchanged only between descriptors whose size, format and usage all match.
  char key[128];
  snprintf(key, sizeof(key), "texture_2d-%ux%ux%u-%d:%u", d.width_, d.height_, d.depth_, d.format_,
           static_cast<uint32_t>(d.usage_));
  return key;
}

int32_t GLTexturePool::GetCount(const std::string& key) const {
  auto it = counts_.find(key);
  return it == counts_.end() ? 0 : it->second;
}

// The count is the next free slot number, not the number of textures held, since eviction leaves
// gaps. With count 3 the search tries slots 2, 1 and 0 and passes over missing ones.
RefPtr<GLTexture2D> GLTexturePool::TakeFor(const std::string& key) {
  auto c = counts_.find(key);
  if (c == counts_.end() || c->second < 1) return nullptr;
  int32_t n = c->second;
  RefPtr<GLTexture2D> found;
  while (n >= 1 && !found) {
    --n;
    char name[160];
    snprintf(name, sizeof(name), "%s-%ld", key.c_str(), static_cast<long>(n));
    auto e = entries_.find(name);
    if (e != entries_.end()) {
      found = e->second->texture;
      entries_.erase(e);
    }
  }
  // The slot just emptied becomes the next free one. When nothing was found this is 0, so stale
  // slots are not searched again.
  c->second = n;
  return found;
}

RefPtr<GLTexture2D> GLTexturePool::NewTexture() {
  RenderOwner* owner = device_ ? device_->GetOwner() : nullptr;
  return MakeAttached<GLTexture2D>(owner, device_);
}

RefPtr<GLTexture2D> GLTexturePool::Acquire(const RefPtr<TextureDescriptor>& descriptor) {
  if (!descriptor) return nullptr;
  RefPtr<GLTexture2D> t = TakeFor(KeyOf(*descriptor));
  if (t) {
    uint32_t w = descriptor->width_, h = descriptor->height_;
    // Clears the previous user's picture. Four bytes per pixel cover the largest uncompressed
    // format in the table, and smaller ones read only part of the buffer.
    std::vector<uint8_t> zero(static_cast<size_t>(w) * h * 4, 0);
    if (!zero.empty())
      t->ReplaceRegionWithBytes(TextureRegion(0, 0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h), 0),
                                zero.data());
    return t;
  }
  // The new texture gets its own descriptor, attached to the device's owner. Recycle later builds
  // the key from the texture's descriptor, not from the caller's.
  RefPtr<TextureDescriptor> copy = TextureDescriptor::CopyFrom(*descriptor);
  copy->Attach(device_ ? device_->GetOwner() : nullptr);
  t = NewTexture();
  if (!t->Create(copy, nullptr)) return nullptr;
  return t;
}

RefPtr<GLTexture2D> GLTexturePool::AcquireWithBytes(const RefPtr<TextureDescriptor>& descriptor,
                                                    const void* bytes) {
  // Null bytes are refused before TakeFor, so a failed call takes nothing out of the pool.
  if (!descriptor || !bytes) return nullptr;
  RefPtr<GLTexture2D> t = TakeFor(KeyOf(*descriptor));
  if (t) {
    t->ReplaceRegionWithBytes(TextureRegion(0, 0, 0, static_cast<int32_t>(descriptor->width_),
                                            static_cast<int32_t>(descriptor->height_), 0),
                              bytes);
    return t;
  }
  RefPtr<TextureDescriptor> copy = TextureDescriptor::CopyFrom(*descriptor);
  copy->Attach(device_ ? device_->GetOwner() : nullptr);
  t = NewTexture();
  if (!t->Create(copy, bytes)) return nullptr;
  return t;
}

RefPtr<GLTexture2D> GLTexturePool::AcquireForImage(const RefPtr<Image>& image) {
  if (!image) return nullptr;
  TextureDescriptor d(image->GetFormat(), static_cast<uint32_t>(image->GetWidth()),
                      static_cast<uint32_t>(image->GetHeight()), static_cast<uint32_t>(image->GetDepth()));
  RefPtr<GLTexture2D> t = TakeFor(KeyOf(d));
  if (t) {
    uint8_t* pixels = image->GetPixels();
    if (pixels)
      t->ReplaceRegionWithBytes(TextureRegion(0, 0, 0, image->GetWidth(), image->GetHeight(), 0), pixels);
    return t;
  }
  t = NewTexture();
  if (!t->CreateFromImage(image)) return nullptr;
  return t;
}

// The texture must really be a GLTexture2D, as the cast below does not check. The caller's
// reference stays, so it should stop using the texture once it is returned.
void GLTexturePool::Recycle(const RefPtr<RHITexture>& texture) {
  if (!texture || !texture->GetDescriptor()) return;
  // Making room before inserting keeps the pool at its limit. The linear scan finds the earliest
  // return time, and the evicted key's count is left alone for TakeFor to correct.
  if (entries_.size() >= limit_) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->second->returned_ns < oldest->second->returned_ns) oldest = it;
    entries_.erase(oldest);
  }
  TextureDescriptor copy(texture->GetDescriptor());
  std::string key = KeyOf(copy);
  int32_t c = GetCount(key);
  char name[160];
  snprintf(name, sizeof(name), "%s-%ld", key.c_str(), static_cast<long>(c));
  auto entry = std::make_shared<TexturePoolEntry>();
  entry->texture = RefPtr<GLTexture2D>(static_cast<GLTexture2D*>(texture.Get()));
  entry->returned_ns = RtcMonotonicNanos();
  entries_[name] = entry;
  counts_[key] = c + 1;
}

// Both maps are emptied together so that slot numbers start at 0 again. Textures still referenced
// elsewhere live on.
void GLTexturePool::Clear() {
  entries_.clear();
  counts_.clear();
}

// The destructor deletes GL names, which needs the context current, while the last reference may
// be dropped on any thread.
void GLTexture2D::OnLastRef() { DeleteOnContextThread(device_, this); }
