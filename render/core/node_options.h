// What the option step may set on a node, one small interface per node family. The node
// classes implement the interfaces of the setters they have; the option step finds them on a
// node by cast, so a record meeting a node of another family changes only the common state.
#pragma once

#include <stdint.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "record/effect_records/action_info.h"
#include "source/renderer/render_hardware_interface/geometry.h"

class ANativeWindowHolder;

// The root of a custom effect: parameter updates for the passes they address.
class EffectParamOptions {
 public:
  virtual ~EffectParamOptions() = default;
  virtual void ApplyEffectParams(const std::vector<std::shared_ptr<EffectParam>>& params) = 0;
};

// Image-like nodes: content size, the animations flag, placement.
class ImageNodeOptions {
 public:
  virtual ~ImageNodeOptions() = default;
  virtual void SetSize(float width, float height) = 0;
  virtual void SetFlag(uint8_t animations) = 0;
  virtual void SetPlacement(const Vec2& position, const Vec2& size, float rotation, float scale) = 0;
  virtual void ApplyImageParams(const ImagePlacement& placement) = 0;
};

// Image nodes that show pixels or a picture file.
class ImagePictureOptions {
 public:
  virtual ~ImagePictureOptions() = default;
  virtual void SetPixels(const uint8_t* pixels, int32_t width, int32_t height, const Vec2& position,
                         const Vec2& size, bool premultiplied, float rotation) = 0;
  virtual void LoadFromPath(const std::string& path, const Vec2& position, const Vec2& size, float rotation) = 0;
};

// Stream nodes keep the whole record; their loaders read further fields later.
class LoadableOptions {
 public:
  virtual ~LoadableOptions() = default;
  virtual void SetStreamInfo(const std::shared_ptr<ActionInfo>& info) = 0;
};

// Picture nodes that take a whole record of pixels: a new record is a new picture.
class VertexOptions {
 public:
  virtual ~VertexOptions() = default;
  virtual void SetParams(const std::shared_ptr<ActionInfo>& info) = 0;
};

class DisplayOptions {
 public:
  virtual ~DisplayOptions() = default;
  virtual void SetWindow(ANativeWindowHolder* window) = 0;
  virtual void SetFillMode(bool fill) = 0;
};

class OutputOptions {
 public:
  virtual ~OutputOptions() = default;
  virtual void SetSink(OutputSink* sink) = 0;
  virtual void SetSize(int32_t width, int32_t height) = 0;
  virtual void SetFps(double fps) = 0;
  virtual void SetPtsFixed(bool fixed) = 0;
  virtual void SetEndPts(int64_t pts) = 0;
};

class FilterShaderOptions {
 public:
  virtual ~FilterShaderOptions() = default;
  virtual void SetShaders(const std::string& vertex, const std::string& fragment) = 0;
  virtual void SetImages(const std::list<std::string>& paths) = 0;
};

class CustomOptions {
 public:
  virtual ~CustomOptions() = default;
  virtual void SetInitCallback(const CustomPrepareCallback& callback) = 0;
  virtual void SetDrawCallback(const CustomDrawCallback& callback) = 0;
  virtual void SetThirdCallback(const CustomReleaseCallback& callback) = 0;
};

class ImageGroupOptions {
 public:
  virtual ~ImageGroupOptions() = default;
  virtual void EnableDepthStencil(bool enabled, bool shared) = 0;
};

class StrengthOptions {
 public:
  virtual ~StrengthOptions() = default;
  virtual void SetStrength(int32_t strength) = 0;
};

class TransitionOptions {
 public:
  virtual ~TransitionOptions() = default;
  virtual void SetMode(int32_t mode) = 0;
  virtual void SetBlinds(int32_t orientation, float line_width) = 0;
  virtual void SetDirection(int32_t direction) = 0;
};

// Brightness, contrast, saturation and sharpness nodes.
class AdjustValueOptions {
 public:
  virtual ~AdjustValueOptions() = default;
  virtual void SetValue(float value) = 0;
};

class VignetteOptions {
 public:
  virtual ~VignetteOptions() = default;
  virtual void SetIntensity(float intensity) = 0;
};

class ImageAdjustOptions {
 public:
  virtual ~ImageAdjustOptions() = default;
  virtual void SetStreamIndex(int32_t index) = 0;
  virtual void SetBrightness(float value) = 0;
  virtual void SetContrast(float value) = 0;
  virtual void SetSaturation(float value) = 0;
  virtual void SetSharpness(float value) = 0;
  virtual void SetVignette(float value) = 0;
};

class BorderOptions {
 public:
  virtual ~BorderOptions() = default;
  virtual void SetParams(const std::shared_ptr<PureColorBorderInfo>& params) = 0;
};

class IntensityOptions {
 public:
  virtual ~IntensityOptions() = default;
  virtual void LoadTable(const std::string& path) = 0;
  virtual void SetIntensity(float intensity) = 0;
};

// The intensity-and-time group: its intensity node's table and its time node's noise image.
class IntensityTimeOptions {
 public:
  virtual ~IntensityTimeOptions() = default;
  virtual void LoadTable(const std::string& path) = 0;
  virtual void SetNoiseImage(const std::string& path) = 0;
};

class BlurImageOptions {
 public:
  virtual ~BlurImageOptions() = default;
  virtual void SetImage(const std::string& path, const Vec2& position, const Vec2& size, float rotation) = 0;
};

class BackgroundDisplayOptions {
 public:
  virtual ~BackgroundDisplayOptions() = default;
  virtual void SetSource(const std::vector<BackgroundBlurRange>& ranges) = 0;
};

// GIF nodes build their frame parameters from the tag-14 record.
class GifOptions {
 public:
  virtual ~GifOptions() = default;
  virtual void SetImages(const GifInfo& gif) = 0;
};

class TextOptions {
 public:
  virtual ~TextOptions() = default;
  virtual void SetTextBitmap(int32_t width, int32_t height, const uint8_t* pixels, bool plain) = 0;
  virtual void SetTextColor(const Vec4& color) = 0;
  virtual void SetOutline1(const Vec4 colors[4], const Vec3& widths) = 0;
  virtual void SetOutline2(const Vec4 colors[4], const Vec3& widths) = 0;
  virtual void SetTextTexture(const RefPtr<Image>& image) = 0;
  virtual void SetShadow(const Vec4& color, const Vec2& offset) = 0;
};

// A GIF with an inner image; the node's own time range is Node::SetTimeRange.
class CompositeImageOptions {
 public:
  virtual ~CompositeImageOptions() = default;
  virtual void SetGif(const GifInfo& gif) = 0;
  virtual void SetInnerImageFromPixels(const uint8_t* pixels, int32_t width, int32_t height, const Vec2& position,
                                       const Vec2& size, bool premultiplied, float rotation) = 0;
  virtual void SetInnerTimeRange(int64_t start, int64_t duration) = 0;
};

class ImageListOptions {
 public:
  virtual ~ImageListOptions() = default;
  virtual void SetImage(const Vec4& color, const Vec2& margins) = 0;
  virtual void SetBorder(const ImageListInfo& border) = 0;
};

class FramedImageOptions {
 public:
  virtual ~FramedImageOptions() = default;
  virtual void SetGif(const GifInfo& gif) = 0;
};

class AlphaOptions {
 public:
  virtual ~AlphaOptions() = default;
  virtual void SetSource(const std::weak_ptr<AlphaKeyframes>& source, int64_t period) = 0;
};
