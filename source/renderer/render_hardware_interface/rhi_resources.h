// Abstract resources of the render hardware interface: buffers, renderbuffers, textures,
// render targets, shaders and programs. The OpenGL ES classes implement them.
#pragma once

#include <stdint.h>

#include <string>

#include "render/core/texture_descriptor.h"
#include "source/renderer/render_hardware_interface/ref_object.h"

// Used here only inside RefPtr references, so the full type is not needed.
class Image;

// Resource type codes answered by GetResourceType.
enum RHIResourceType : int32_t {
  // The values have gaps, so they do not suit indexing a compact table.
  kResourceTexture = 1,
  kResourceRenderbuffer = 6,
  kResourceVertexBuffer = 7,
  kResourceIndexBuffer = 8,
};

// Buffer usage codes: 0 static, 1 dynamic, 2 stream.
struct BufferDesc {
  uint8_t usage = 0;
  int32_t size = 0;
};

class RHIBuffer : public Object {
 public:
  virtual int32_t GetResourceType() const = 0;
  // Takes the same arguments as Update, but reports failure; Update gives the caller no result to
  // check.
  virtual bool Init(const void* data, int32_t size, uint8_t usage) = 0;
  virtual void Update(const void* data, int32_t size, uint8_t usage) = 0;
};

class RHIVertexBuffer : public RHIBuffer {
 public:
  // Answered here, so that a backend's vertex buffer class need not repeat it.
  int32_t GetResourceType() const override { return kResourceVertexBuffer; }
};

class RHIIndexBuffer : public RHIBuffer {
 public:
  int32_t GetResourceType() const override { return kResourceIndexBuffer; }
};

// Textures derive from this type, so a texture can stand wherever a renderbuffer is accepted;
// GetResourceType then tells the two apart.
class RHIRenderbuffer : public Object {
 public:
  virtual int32_t GetResourceType() const = 0;
};

struct TextureRegion {
  // The default region has zero extent in all three directions, so callers set the sizes as well
  // as the origin.
  int32_t x = 0, y = 0, z = 0, width = 0, height = 0, depth = 0;
  TextureRegion() = default;
  TextureRegion(int32_t x_, int32_t y_, int32_t z_, int32_t w, int32_t h, int32_t d)
      : x(x_), y(y_), z(z_), width(w), height(h), depth(d) {}
};

// Filter codes: 0 nearest, other linear. Wrap codes: 0 repeat, 1 clamp to edge, 2 mirrored.
struct SamplerState {
  // The defaults mean linear filtering and clamping to the edge, the same as kDefaultSamplerState.
  uint8_t min_filter = 1, mag_filter = 1, wrap_s = 1, wrap_t = 1;
};
extern const SamplerState kDefaultSamplerState;

// A texture gets its content through CreateFromImage, WrapExternal or Create, each of which
// returns false on failure. GetResourceType is still pure virtual here, so the concrete class must
// answer it.
class RHITexture : public RHIRenderbuffer {
 public:
  ~RHITexture() override = default;
  // Null until a subclass sets descriptor_, so check it before reading through it.
  const RefPtr<TextureDescriptor>& GetDescriptor() const { return descriptor_; }

  virtual bool CreateFromImage(const RefPtr<Image>& image) = 0;
  virtual bool WrapExternal(int32_t name, uint32_t target, uint32_t width, uint32_t height, uint32_t depth) = 0;
  virtual bool Create(const RefPtr<TextureDescriptor>& descriptor, const void* bytes) = 0;
  virtual void ResetId(int32_t name) = 0;
  virtual bool IsValid() const = 0;
  virtual void ReplaceRegionWithBytes(const TextureRegion& region, const void* bytes) = 0;
  virtual void Release() = 0;
  virtual void SetSamplerState(const SamplerState& sampler, bool bind_first) = 0;
  virtual void SetRegion(const TextureRegion& region) = 0;
  virtual TextureRegion GetRegion() const = 0;
  // No destination size is passed, so the caller must provide room for the whole region in the
  // requested format.
  virtual bool GetBytes(void* destination, const TextureRegion& region, bool synchronous, uint8_t format) = 0;
  virtual int32_t GetId() const = 0;

 protected:
  RefPtr<TextureDescriptor> descriptor_;
};

class RenderTarget : public RefObject {
 public:
  virtual void SetColorTexture(const RefPtr<RHITexture>& texture) = 0;
  virtual RefPtr<RHITexture> GetColorTexture() const = 0;
  virtual void Resize(int32_t width, int32_t height) = 0;
  virtual void Begin() = 0;
  virtual void End() = 0;
  // The base version stores the number and nothing else; viewport_ keeps its old size. Resize is
  // the call left to subclasses.
  virtual void SetWidth(int32_t w) { width_ = w; }
  virtual int32_t GetWidth() const { return width_; }
  virtual void SetHeight(int32_t h) { height_ = h; }
  virtual int32_t GetHeight() const { return height_; }

  // Red in the first byte.
  void SetClearColor(uint32_t rgba);
  // Changes only the pending flag; clear_always_, once set by SetClearColor, is not affected.
  void SetClearPending(bool pending) { clear_pending_ = pending; }

 protected:
  struct Viewport {
    int32_t x = 0, y = 0, width = 0, height = 0;
  };
  Viewport viewport_;
  // Red, green, blue, alpha, in the order SetClearColor unpacks them.
  uint8_t clear_color_[4] = {0, 0, 0, 0};
  bool clear_always_ = false;
  // Starts true, so a new target is already marked for a clear before anyone sets a colour.
  bool clear_pending_ = true;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// Has no members of its own: callers just hold the handle, and a backend has to cast it to its own
// type.
class RHIShader : public RefObject {};

class RHIProgramDesc : public RefObject {};

class RHIProgram : public RefObject {
 public:
  virtual void Use() = 0;
  virtual bool Init(const RefPtr<RHIProgramDesc>& description) = 0;
};
