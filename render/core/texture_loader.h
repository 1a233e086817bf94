// Texture loading: the textures a video frame needs, one per plane, made or refilled on the
// render thread, and the fragment shaders that turn those planes into RGBA. The loader owns the
// FrameTextures it hands to its node; the node only borrows them.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "render/core/render_object.h"
#include "render/core/texture_descriptor.h"
#include "source/renderer/render_hardware_interface/geometry.h"

class VideoFrame;

struct TextureSlot {
  std::string sampler;
  uint32_t plane = 0;
  RefPtr<RHITexture> texture;
};

struct TexturePlaneDesc {
  std::string sampler;
  uint32_t plane = 0;
  RefPtr<TextureDescriptor> descriptor;
};

struct FrameTextures {
  int32_t width = 0;
  int32_t height = 0;
  int32_t lineSize0 = 0;
  int64_t pts = 0;
  int64_t duration = 0;
  int32_t pixelFormat = -1;
  int32_t rotation = 0;
  Mat4 textureMatrix;
  int32_t colourSpace = 0;
  int32_t colourRange = 2;
  bool externalPixels = false;
  bool orientationApplied = false;
  std::vector<TextureSlot> slots;
  uint8_t hFlip = 0;
  uint8_t vFlip = 0;
};

// What a loader hands its node besides the flags.
class TextureSetTarget {
 public:
  virtual ~TextureSetTarget() = default;
  virtual void SetTextureSet(FrameTextures* textures) = 0;
};

// The plane textures of one pixel format for a frame of line size line_size0 and height
// height; false (with the engine's log line) for a format the loader cannot draw.
bool DescribeTextures(int32_t pixel_format, int32_t line_size0, int32_t height,
                      std::vector<TexturePlaneDesc>* out);

class TextureLoader : public RenderContextHolder {
 public:
  // The application's texture hooks (the render plugin's hooked stream only); empty: none.
  using PreTextureHook = std::function<int(int texture_id, int width, int height)>;
  using HandleTextureHook = std::function<int(void* handle)>;
  using HandlePixelsHook = std::function<void*(void* handle)>;

  TextureLoader();
  ~TextureLoader() override;

  void SetPreTextureHook(const PreTextureHook& hook) { pre_texture_hook_ = hook; }
  void SetHandleTextureHook(const HandleTextureHook& hook) { handle_texture_hook_ = hook; }
  void SetHandlePixelsHook(const HandlePixelsHook& hook) { handle_pixels_hook_ = hook; }
  int32_t GetSourceMode() const { return source_mode_; }

  // The node whose flags the loader sets; it may also take the texture set.
  void SetNode(Node* node);
  // The textures of a frame with planes, made when the layout changed, else refilled in place.
  // Null when the format has no textures.
  FrameTextures* UploadFrame(VideoFrame* frame);
  FrameTextures* GetFrameTextures() const { return textures_.get(); }
  void Reset();
  // Drops textures adopted from an external (OES) image, which belongs to its producer, and
  // hands the node what is left.
  void ReleaseExternalTexture();

 protected:
  void SetNodeFlags(int32_t set, int32_t clear);
  void GiveTextures();
  bool GeometryChanged(const VideoFrame& frame) const;
  void RememberGeometry(const VideoFrame& frame);
  RenderContext* Context();

  Node* node_ = nullptr;
  std::unique_ptr<FrameTextures> textures_;
  int32_t source_mode_ = 0;
  int64_t last_pts_ = 0;
  bool texture_frame_ = true;
  int32_t last_width_ = 0, last_height_ = 0, last_rotation_ = 0;
  uint8_t last_hflip_ = 0, last_vflip_ = 0;
  std::vector<TexturePlaneDesc> planes_;
  PreTextureHook pre_texture_hook_;
  HandleTextureHook handle_texture_hook_;
  HandlePixelsHook handle_pixels_hook_;

  // Fills every plane texture from pixels laid out as the frame's planes, each plane from its
  // own place.
  void UploadPlanes(VideoFrame* frame, const uint8_t* pixels);

 private:
  // Latches the frame's external image and adopts its texture; on failure the previous
  // textures stay.
  FrameTextures* UploadExternal(VideoFrame* frame);
  bool CreateTextures(VideoFrame* frame);
  void UpdateTextures(VideoFrame* frame);
  // The bytes of one plane as its texture takes them: rows repacked to the texture's width and
  // the first column beyond the picture filled with the last visible one. Never written into
  // the frame: a scratch copy when anything must change, else the frame's own bytes.
  const uint8_t* PlaneBytes(VideoFrame* frame, size_t plane, const uint8_t* source,
                            const TextureDescriptor& desc);
  std::vector<uint8_t> scratch_;
};

// Fragment shaders of loaded frames (samplers "VOXE_Tex0".."VOXE_Tex2").
extern const char kYuv3PlaneFragmentShader[];
extern const char kNv12FragmentShader[];
extern const char kNv21FragmentShader[];
extern const char kRgbaFragmentShader[];
extern const char kArgbSwizzleFragmentShader[];
extern const char kExternalFragmentShader[];

// The shader for a pixel format (plain sampling), or null when none draws it.
const char* LoaderFragmentShader(int32_t pixel_format);
// The area-filtered form for strong downscales ("imageInfo": source size, footprint); the
// plain one where a format has none.
const char* LoaderAreaFragmentShader(int32_t pixel_format);
extern const char kYuv3PlaneAreaFragmentShader[];
extern const char kNv12AreaFragmentShader[];
extern const char kNv21AreaFragmentShader[];
extern const char kRgbaAreaFragmentShader[];
// (Y, U, V, 1) unconverted.
extern const char kYuv3PlaneRawFragmentShader[];
extern const char kNv12RawFragmentShader[];
extern const char kNv21RawFragmentShader[];
// Area filters along one axis: x for external textures, y for RGBA.
extern const char kExternalAreaFragmentShader[];
extern const char kRgbaAreaYFragmentShader[];
// "uRange": (0, 255, 255) for full range (1), else (16, 219, 224).
void LoaderRange(int32_t colour_range, float out[3]);
