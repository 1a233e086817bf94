// Parameter records of scene actions. Every record begins with the common fields; its tag
// chooses the render node class and which option fields the render engine reads. The records
// of the different tags are separate types derived from ActionInfo.
#pragma once

#include <stdint.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/frame/track_def.h"
#include "source/renderer/render_hardware_interface/geometry.h"
#include "source/renderer/render_hardware_interface/image.h"

class ANativeWindowHolder;
class EffectParam;
struct EffectConfig;

// One entry the recorder keeps with a record; the render engine only copies the list.
struct RecorderEntry {
  int64_t key = 0;
  std::shared_ptr<void> value;
};

struct ActionInfo {
  static constexpr int64_t kUnlimitedDuration = 8640000000000LL;  // 100 days

  ActionInfo() = default;
  explicit ActionInfo(int32_t record_tag) : tag(record_tag) {}
  virtual ~ActionInfo();

  int32_t tag = 1;
  int64_t start = 0;
  int64_t duration = kUnlimitedDuration;
  bool enabled = true;
  int32_t width = 0;
  int32_t height = 0;
  bool no_scaling = false;
  int32_t scale_mode = 0;
  std::list<RecorderEntry> recorder_list;
  int32_t fixed_target_size = 1;
};

// Centre and extent in canvas fractions (origin top left), shared by the image records.
struct ImageHead {
  uint8_t animations = 0;
  float position[2] = {0, 0};
  float size[2] = {0, 0};
};

// Tag 13.
struct StickerInfo : ActionInfo {
  StickerInfo() : ActionInfo(13) {}
  float content_width = 0;
  float content_height = 0;
};

// Tags 5 and 6.
struct DisplayInfo : ActionInfo {
  explicit DisplayInfo(int32_t t = 6) : ActionInfo(t) {}
  ANativeWindowHolder* window = nullptr;
};

class OutputSink;
class SurfaceProvider;

// Tag 8.
struct OutputInfo : ActionInfo {
  OutputInfo() : ActionInfo(8) {}
  bool surface = false;
  bool pts_fixed = false;
  SurfaceProvider* surface_provider = nullptr;
  OutputSink* sink = nullptr;
  double fps = 25.0;
  float scale[3] = {1, 1, 1};
  // Pictures from this time on are not drawn for the output (a stopping part's end); below 1:
  // none.
  int64_t end_pts = -1;
};

// Tags 9, 36 and 37.
struct FilterShaderInfo : ActionInfo {
  explicit FilterShaderInfo(int32_t t = 9) : ActionInfo(t) {}
  std::string vertex_source;
  std::string fragment_source;
  std::vector<std::string> image_paths;
};

// The host's texture hooks of a custom node: at preparation (null is passed), once per frame
// (the texture to show is returned), once at the node's end.
using CustomPrepareCallback = std::function<bool(void* argument)>;
using CustomDrawCallback = std::function<uint32_t(uint32_t texture, int32_t width, int32_t height, int64_t pts)>;
using CustomReleaseCallback = std::function<void()>;

// Tag 12.
struct CustomInfo : ActionInfo {
  CustomInfo() : ActionInfo(12) {}
  CustomPrepareCallback prepare;
  CustomDrawCallback draw;
  CustomReleaseCallback release;
};

struct GifSegment {
  int64_t source_start = 0;
  int64_t source_end = 0;
  uint8_t stretch = 0;
  int64_t nominal_length = 0;
  int64_t maximum_length = 0;  // 0: flexible
};

// Tag 14: a frame sequence; the GIF node builds its parameters from it.
struct GifInfo : ActionInfo {
  GifInfo() : ActionInfo(14) {}
  uint8_t animations = 0;
  int32_t preload_count = 0;
  int64_t sequence_length = 0;
  std::vector<std::string> frame_paths;
  std::vector<int32_t> frame_file_index;
  std::vector<int64_t> frame_times;
  std::vector<GifSegment> segments;
  float position[2] = {0, 0};
  float size[2] = {0, 0};
  float rotation = 0;
  uint8_t mirror = 0;
  uint8_t step_mode = 0;
  float natural_size[2] = {0, 0};
};

// Tag 15.
struct PlacementInfo : ActionInfo {
  PlacementInfo() : ActionInfo(15) {}
  ImageHead head;
  float rotation = 0;
};

// Tag 16.
struct ImagePixelsInfo : ActionInfo {
  ImagePixelsInfo() : ActionInfo(16) {}
  ImageHead head;
  float rotation = 0;
  uint8_t premultiplied = 0;
  const uint8_t* pixels = nullptr;
  int32_t pixel_width = 0;
  int32_t pixel_height = 0;
  int32_t stride = 0;  // 0: pixel_width x 4
  std::shared_ptr<const std::vector<uint8_t>> pixel_buffer;  // keeps `pixels` alive when set
};

// Tags 17, 18 and 39.
struct ImagePathInfo : ActionInfo {
  explicit ImagePathInfo(int32_t t = 17) : ActionInfo(t) {}
  ImageHead head;
  float rotation = 0;
  std::string path;
};

// Tag 19: the animations flag; the rest is an image descriptor no node reads.
struct ImageDescriptorInfo : ActionInfo {
  ImageDescriptorInfo() : ActionInfo(19) {}
  uint8_t animations = 0;
};

struct TextBitmap {
  int32_t width = 0;
  int32_t height = 0;
  const uint8_t* pixels = nullptr;
};

// Tag 20.
struct TextInfo : ActionInfo {
  TextInfo() : ActionInfo(20) {}
  ImageHead head;
  float rotation = 0;
  uint8_t plain_bitmap = 0;
  float text_color[4] = {0, 0, 0, 0};
  float outline1_colors[4][4] = {};
  float outline1_widths[3] = {0, 0, 0};
  float outline2_colors[4][4] = {};
  float outline2_widths[3] = {0, 0, 0};
  const TextBitmap* bitmap = nullptr;
  RefPtr<Image> fill_image;
  float shadow_color[4] = {0, 0, 0, 0};
  float shadow_offset[2] = {0, 0};
};

// Renders RGBA pixels of a requested size into a buffer the caller frees with free().
class PixelSource {
 public:
  virtual ~PixelSource() = default;
  virtual uint8_t* RenderPixels(int32_t width, int32_t height) = 0;
};

// Tag 21.
struct PixelSourceInfo : ActionInfo {
  PixelSourceInfo() : ActionInfo(21) {}
  ImageHead head;
  float rotation = 0;
  std::shared_ptr<PixelSource> source;
  int32_t scale_width = 0;
  int32_t scale_height = 0;
};

struct BackgroundBlurRange {
  int64_t start = 0;
  int64_t end = 0;
  float unused = 0;
  float radius = 0;
};

// Tag 22, also the record of group tag 4.
struct BackgroundBlurInfo : ActionInfo {
  BackgroundBlurInfo() : ActionInfo(22) {}
  std::vector<BackgroundBlurRange> ranges;
};

// Group tag 1.
struct ContainerGroupInfo : ActionInfo {
  ContainerGroupInfo() : ActionInfo(1) {}
  bool exclusive = false;
};

// Tag 25.
struct ImageGroupInfo : ActionInfo {
  ImageGroupInfo() : ActionInfo(25) {}
  ImageHead head;
  float scale = 1;
  float rotation = 0;
  uint8_t depth_stencil = 0;
};

// Tag 24: a GIF with an inner image (kind 19 or 21) beside it.
struct CompositeImageInfo : ActionInfo {
  CompositeImageInfo() : ActionInfo(24) {}
  uint8_t animations = 0;
  std::shared_ptr<GifInfo> gif;
  int32_t inner_kind = 0;
  std::shared_ptr<ImageDescriptorInfo> descriptor;
  std::shared_ptr<PixelSourceInfo> pixel_source;
};

// Tag 26: an image group with a border and a colour panel.
struct ImageListInfo : ImageGroupInfo {
  ImageListInfo() { tag = 26; }
  float inner_line = 0;
  uint32_t border_color = 0;  // 0xAARRGGBB
  float outer_line = 0;
  uint8_t alpha_enabled = 0;
  float rect[4] = {0, 0, 0, 0};
  float color[4] = {0, 0, 0, 0};
  int32_t border_pixel_width = 0;
  int32_t border_pixel_height = 0;
  float margins[2] = {0, 0};
};

// Tag 27: a GIF in a frame.
struct FramedImageInfo : ActionInfo {
  FramedImageInfo() : ActionInfo(27) {}
  ImageHead head;
  float scale = 1;
  float rotation = 0;
  std::shared_ptr<GifInfo> gif;
};

// Tag 28.
struct StrengthInfo : ActionInfo {
  StrengthInfo() : ActionInfo(28) {}
  int32_t strength = 0;  // 0..100
};

// One keyframe of the alpha node: position in pixels of a reference canvas size.
struct AlphaKeyframe {
  float alpha = 1;
  float angle = 0;  // radians
  float reference_width = 0;
  float reference_height = 0;
  float x = 0;
  float y = 0;
  float scale_x = 1;
  float scale_y = 1;
  float pivot_x = 0;
  float pivot_y = 0;
};
using AlphaKeyframes = std::map<int64_t, AlphaKeyframe>;  // by time in microseconds

// Tag 34.
struct AlphaInfo : ActionInfo {
  AlphaInfo() : ActionInfo(34) {}
  std::weak_ptr<AlphaKeyframes> source;
  int64_t period = 0;  // 0: no repetition
};

// Tags 47 to 51.
struct TransitionInfo : ActionInfo {
  explicit TransitionInfo(int32_t t = 47) : ActionInfo(t) {}
  int32_t orientation = 0;  // tag 47
  float line_width = 0;     // tag 47
  int32_t direction = 0;    // tag 48
};

// Tag 52: the rotation is about z, in radians.
struct ShaderTransformInfo : ActionInfo {
  ShaderTransformInfo() : ActionInfo(52) {}
  float position[3] = {0, 0, 0};
  float scale[3] = {1, 1, 1};
  int32_t rotation = 0;
};

// Tags 54 to 58: brightness, contrast, saturation, sharpness and vignette intensity, 0..1.
struct AdjustValueInfo : ActionInfo {
  explicit AdjustValueInfo(int32_t t = 54) : ActionInfo(t) {}
  float value = 0;
};

// Tag 59: a negative value leaves that setting alone.
struct ImageAdjustInfo : ActionInfo {
  ImageAdjustInfo() : ActionInfo(59) {}
  float brightness = -1;
  float contrast = -1;
  float saturation = -1;
  float sharpness = -1;
  float vignette = -1;
  int32_t stream_index = 0;
};

// Tag 60: the rectangle is centre x, centre y, width, height in canvas fractions.
struct PureColorBorderInfo : ActionInfo {
  PureColorBorderInfo() : ActionInfo(60) {}
  float inner_line = 0;
  uint32_t border_color = 0;  // 0xAARRGGBB
  float outer_line = 0;
  uint8_t alpha_enabled = 0;
  float rect[4] = {0, 0, 0, 0};
  float pixel_width = 0;
  float pixel_height = 0;
};

struct ImagePlacement {
  float size[2] = {0, 0};
  float center[2] = {0, 0};
  float scale = 1;
  float rotation = 0;
  float alpha = 1;
};

// Tag 61.
struct AlphaImageInfo : ActionInfo {
  AlphaImageInfo() : ActionInfo(61) {}
  ImagePlacement placement;
};

// Tags 44 and 53: a custom effect as the recorder read it from its folder, and the parameter
// updates of its passes.
struct CustomEffectInfo : ActionInfo {
  explicit CustomEffectInfo(int32_t t = 44) : ActionInfo(t) {}
  std::shared_ptr<EffectConfig> config;
  std::shared_ptr<std::vector<std::shared_ptr<EffectParam>>> params;
};

// Tag 40.
struct IntensityTimeInfo : ActionInfo {
  IntensityTimeInfo() : ActionInfo(40) {}
  std::string table_path;
  std::string noise_path;
};

// Tag 63.
struct IntensityInfo : ActionInfo {
  IntensityInfo() : ActionInfo(63) {}
  std::string table_path;
  float intensity = 0;
};

// A turn of a stream's picture about an axis between two times (end -1: open).
struct RotationWindow {
  Vec3 axis = Vec3(0, 0, 1);
  float angle = 0;  // radians
  int64_t start = 0;
  int64_t end = -1;
  bool active = false;
};

// Tags 2 and 11: a stream of a file track. Tag 11 is the loader manager's own record.
struct StreamActionInfo : ActionInfo {
  explicit StreamActionInfo(int32_t t = 2) : ActionInfo(t) {}
  TrackDef track;
  uint8_t clear_color[4] = {0, 0, 0, 255};
  float placement[4] = {0.5f, 0.5f, 1, 1};  // centre x, centre y, width, height (scale mode 3)
  float crop[4] = {0, 0, 1, 1};             // x, y, width, height (scale mode 3)
  uint8_t clear_before_draw = 1;
  uint8_t animations = 0;
  std::shared_ptr<RotationWindow> rotation_window;
};

// Tag 3: a stream of a recording source.
struct SourceStreamInfo : ActionInfo {
  SourceStreamInfo() : ActionInfo(3) {}
  TrackDef track;
};

// Tag 4: RGBA pixels fitted to the target; fit mode 0 crops, 1 letterboxes.
struct VertexInfo : ActionInfo {
  VertexInfo() : ActionInfo(4) {}
  const uint8_t* pixels = nullptr;
  int32_t pixel_width = 0;
  int32_t pixel_height = 0;
  int32_t fit_mode = 0;
  uint8_t color[4] = {0, 0, 0, 255};  // RGBA
  std::shared_ptr<const std::vector<uint8_t>> pixel_buffer;  // keeps `pixels` alive when set
};
