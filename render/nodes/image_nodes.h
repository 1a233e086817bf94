// Picture stickers: a still image (file, raw pixels or a pixel source), a timed sequence of
// image files (the GIF node), a GIF drawn with a picture as one layer, and a GIF that draws
// through a target of its own when an animation needs it. Render thread only; the GIF node's
// frames may come through the render context's image cache.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "render/core/node_options.h"
#include "render/nodes/frame_animation.h"
#include "render/nodes/image_node_base.h"

// The arrays are declared without a bound, so sizeof cannot be applied to them here; pass them on
// as pointers. The extern is needed because a const at namespace scope is otherwise private to its
// own source file, and users of this header would fail to link.
extern const char kImageVertexShader[];
extern const char kPlainImageVertexShader[];
extern const char kImageFragmentShader[];

// An animation of kind 6 that runs a list of member animations.
class AnimationSet : public FrameAnimation {
 public:
  static constexpr int32_t kKind = 6;
  AnimationSet() : FrameAnimation(kKind) {}
  // The set shares ownership of the member and keeps the order of the calls. Nothing filters
  // duplicates, so an animation added twice is in the list twice.
  void AddMember(const std::shared_ptr<FrameAnimation>& member) { members_.push_back(member); }
  // Hands out the live list, not a copy: an AddMember during a loop over it can move the storage
  // and invalidate the iterators.
  const std::vector<std::shared_ptr<FrameAnimation>>& GetMembers() const { return members_; }
  bool Update(int64_t pts, AnimatedProperties* target) override;
  bool IsActiveAt(int64_t pts) override;

 private:
  std::vector<std::shared_ptr<FrameAnimation>> members_;
};

class ImageNode : public ImageNodeBase, public ImagePictureOptions {
 public:
  explicit ImageNode(int32_t id);
  ~ImageNode() override;

  static int64_t ClassTypeId();
  RenderObject* IsKindOf(int64_t type_id) override;
  bool Prepare() override;
  void Update(int64_t pts) override;
  bool Draw(const Mat4& world) override;
  bool IsActiveAt(int64_t pts) override;

  void LoadFromPath(const std::string& path, const Vec2& position, const Vec2& size, float rotation) override;
  void SetPixels(const uint8_t* pixels, int32_t width, int32_t height, const Vec2& position, const Vec2& size,
                 bool premultiplied, float rotation) override;

  // Refers to the node's own pointer, so the result follows later changes to image_ and ends with
  // the node. Copy the RefPtr to keep hold of the present image.
  const RefPtr<Image>& GetImage() const { return image_; }
  const RefPtr<RHITexture>& GetTexture() const { return texture_; }

 private:
  RefPtr<Image> image_;
  RefPtr<RHITexture> texture_;
  std::string unused_;
};

// Tag 19: a descriptor-made image; the same class identity.
class DescriptorImageNode : public ImageNode {
 public:
  explicit DescriptorImageNode(int32_t id) : ImageNode(id) {}
};

// One part of a GIF's timeline.
struct GifSegmentPlan {
  int64_t source_start = 0;
  int64_t source_end = 0;
  int64_t source_length = 0;
  int64_t nominal_length = 0;
  int64_t maximum_length = 0;  // 0: takes what remains
  bool stretch = false;
  int64_t play_length = 0;
};

// Strings and lists are held by value, so a copy of the parameters does not depend on the object
// it was made from. The GifInfo form of SetImages converts through From, so both ways of setting a
// GIF end in the same overload.
struct GifParams {
  int64_t start = 0;
  int64_t duration = 0;
  int32_t preload_count = 0;
  int64_t sequence_length = 0;
  std::vector<std::string> frame_paths;
  std::vector<int32_t> frame_file_index;
  std::vector<int64_t> frame_times;
  struct Segment {
    int64_t source_start = 0, source_end = 0;
    bool stretch = false;
    int64_t nominal_length = 0, maximum_length = 0;
  };
  std::vector<Segment> segments;
  Vec2 position;
  Vec2 size;
  float rotation = 0;
  bool mirror = false;
  bool step_mode = false;
  Vec2 natural_size;

  static GifParams From(const GifInfo& info);
};

class GifNode : public ImageNodeBase, public GifOptions {
 public:
  static constexpr int64_t kStepLength = 40000;
  static constexpr int kWaitSeconds = 3;

  explicit GifNode(int32_t id);
  ~GifNode() override;

  // There is nothing to build ahead of time, so this cannot fail. A true result therefore says
  // nothing about whether a frame has been loaded or texture_ is set.
  bool Prepare() override { return true; }
  void Update(int64_t pts) override;
  bool Draw(const Mat4& world) override;

  void SetImages(const GifInfo& gif) override { SetImages(GifParams::From(gif)); }
  void SetImages(const GifParams& params);
  void PlanSegments(int64_t start, int64_t end);
  // Sequence time of t microseconds after the node's start; -1 without a usable segment list.
  int64_t MapTime(int64_t t);

  int32_t GetFrameCount() const { return frame_count_; }
  int32_t GetCurrentFrame() const { return current_frame_; }
  const std::vector<GifSegmentPlan>& GetSegments() const { return segments_; }
  int64_t GetTotalLength() const { return total_; }
  const RefPtr<RHITexture>& GetTexture() const { return texture_; }
  int32_t GetTextureCreations() const { return texture_creations_; }
  int32_t GetTextureUploads() const { return texture_uploads_; }
  Vec3 GetScaleFactors() const { return scale_; }

 private:
  RefPtr<Image> RequestFrameImage(int64_t t);
  RefPtr<Image> LoadNow(const std::string& path);

  bool step_mode_ = false;
  int64_t step_counter_ = 0;
  int32_t preload_count_ = 0;
  std::vector<std::string> paths_;
  std::vector<int32_t> file_index_;
  std::vector<int64_t> frame_times_;
  int32_t frame_count_ = 0;
  // -1 is no valid index, so the state before the first frame differs from frame 0. Check for it
  // before using GetCurrentFrame as an index.
  int32_t current_frame_ = -1;
  std::vector<GifSegmentPlan> segments_;
  int64_t total_ = 0;
  int64_t plan_start_ = 0;
  int64_t sequence_length_ = 0;
  int64_t last_mapped_ = 0;
  RefPtr<RHITexture> texture_;
  int32_t texture_creations_ = 0;
  int32_t texture_uploads_ = 0;
};

// The GIF and the picture are complete nodes held by value, each with its own placement and time
// range. They live exactly as long as this node, so a reference from GetGif or GetInnerImage must
// not outlive it.
class CompositeImageNode : public ImageNodeBase, public CompositeImageOptions {
 public:
  explicit CompositeImageNode(int32_t id);
  ~CompositeImageNode() override;

  void Update(int64_t pts) override;
  bool Draw(const Mat4& world) override;
  void SetTimeRange(int64_t start, int64_t duration) override;
  void SetFlag(uint8_t animations) override;
  void SetPlacement(const Vec2& position, const Vec2& size, float rotation, float scale) override;
  void SetRenderContext(RenderContext* context) override;

  void SetGif(const GifInfo& gif) override { gif_.SetImages(gif); }
  void SetInnerImageFromPixels(const uint8_t* pixels, int32_t width, int32_t height, const Vec2& position,
                               const Vec2& size, bool premultiplied, float rotation) override {
    // The placement goes to the inner picture alone; the position, size and rotation of this node
    // are set separately through SetPlacement.
    image_.SetPixels(pixels, width, height, position, size, premultiplied, rotation);
  }
  // Changes when the picture shows, not the range of this node or of the GIF.
  void SetInnerTimeRange(int64_t start, int64_t duration) override { image_.SetTimeRange(start, duration); }

  GifNode& GetGif() { return gif_; }
  ImageNode& GetInnerImage() { return image_; }

 private:
  // Members are destroyed in reverse order: the target reference goes first, then the picture,
  // then the GIF.
  GifNode gif_;
  DescriptorImageNode image_;
  RefPtr<RenderTarget> target_;
};

class FramedImageNode : public ImageNodeBase, public FramedImageOptions {
 public:
  explicit FramedImageNode(int32_t id);
  ~FramedImageNode() override;

  void Render(const Mat4& parent) override;
  void AddChild(RenderObject* child) override;
  void ClearAnimations() override;
  void Update(int64_t pts) override;
  bool Draw(const Mat4& world) override;
  void SetTimeRange(int64_t start, int64_t duration) override;
  void SetFlag(uint8_t animations) override;
  void SetRenderContext(RenderContext* context) override;

  void SetGif(const GifInfo& gif) override;

  GifNode& GetGif() { return gif_; }
  // Tells whether a target is held at this moment. into_target_ is a separate flag, so do not read
  // one as the other.
  bool HasTarget() const { return static_cast<bool>(target_); }

 private:
  GifNode gif_;
  bool into_target_ = false;
  RefPtr<RenderTarget> target_;
};
