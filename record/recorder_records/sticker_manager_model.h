// The sticker manager of a record source with video (a forwarding item over the source's video
// settings, order 6) or of the whole recording (the global manager), and its stickers: still
// images from a file or a bitmap copy, and animated packages that may follow a face. The
// manager's address is the Java layer's handle. No lock: the callers serialise access.
#pragma once

#include <stdint.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "render/core/scene_description.h"

class CaptureSurfaceInput;
struct StickerPackageInfo;

class Sticker : public SceneItem {
 public:
  SceneItem* IsKindOf(int64_t type_id) override;
  static int64_t ClassTypeId();

  int64_t id = 0;
  std::string path;  // image file, or package directory; empty for a bitmap sticker
  float x = 0, y = 0;  // centre, fractions of the output frame from the top left
  float width = 0, height = 0;
  float rotation = 0;  // radians
};

// 32-bit pixels copied from an Android bitmap: height x stride bytes.
struct StickerBitmap {
  std::shared_ptr<const std::vector<uint8_t>> pixels;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  // Whether the sizes describe a picture the pixels hold (stride covers a row of 4-byte pixels).
  bool Fits() const;
};

class ImageSticker : public Sticker {
 public:
  SceneItem* IsKindOf(int64_t type_id) override;
  static int64_t ClassTypeId();
  std::shared_ptr<ActionInfo> BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                              int32_t height, SceneChangeList* changes) override;

  std::shared_ptr<StickerBitmap> bitmap;  // empty for a file sticker
};

class GifSticker : public Sticker {
 public:
  static constexpr int64_t kWholeDay = 86400000000LL;

  SceneItem* IsKindOf(int64_t type_id) override;
  static int64_t ClassTypeId();
  std::shared_ptr<ActionInfo> BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                              int32_t height, SceneChangeList* changes) override;
  // The package of the path, read once per path; a failed read keeps the old cache.
  std::shared_ptr<StickerPackageInfo> GetPackage();

  bool face_tracked = false;
  bool mirror = false;
  int64_t start = 0;
  int64_t duration = 0;  // 0: the whole recording
  float display_width = 0, display_height = 0;

 private:
  std::string cached_path_;
  std::shared_ptr<StickerPackageInfo> cached_package_;
};

// Three points (x0, y0), (x1, y1), (x2, y2).
struct FacePoints {
  float points[6] = {};
  float working[6] = {};
  void Set(const float values[6]);
};

struct MappedPoint {
  float x = 0, y = 0;
};

// The preview display's size and the camera input of the manager's source.
class VideoCoordinateSystem {
 public:
  explicit VideoCoordinateSystem(const std::shared_ptr<CaptureSurfaceInput>& input) : input_(input) {}
  void SetDisplaySize(uint32_t width, uint32_t height) {
    display_width_ = width;
    display_height_ = height;
  }
  uint32_t display_width() const { return display_width_; }
  uint32_t display_height() const { return display_height_; }
  // The points in display coordinates (y in units of the display width); empty without a camera
  // transform or a display size.
  std::shared_ptr<FacePoints> ConvertFacePoints(const FacePoints& points);
  // False when there is nothing to map through; the point is then left as it was.
  bool MapToVideo(float x, float y, MappedPoint* out);

 private:
  // The aspect-fit transform of the camera's texture matrix; false without one.
  bool Transform(float matrix[16], bool check_display);

  uint32_t display_width_ = 0;
  uint32_t display_height_ = 0;
  std::shared_ptr<CaptureSurfaceInput> input_;
};

class StickerManagerModel : public ForwardingSceneItem {
 public:
  static constexpr int64_t kGlobalOrder = 0x20000000;

  StickerManagerModel() : ForwardingSceneItem(nullptr) {}
  StickerManagerModel(const std::shared_ptr<SceneItem>& inner, int64_t order)
      : ForwardingSceneItem(inner), order_(order) {}
  ~StickerManagerModel() override;
  // A manager whose address Java may hold as a handle: FindLive answers for it while it lives.
  static std::shared_ptr<StickerManagerModel> Create(const std::shared_ptr<SceneItem>& inner, int64_t order);
  // Empty for 0, a released manager or any value that was never a handle.
  static std::shared_ptr<StickerManagerModel> FindLive(int64_t handle);
  SceneItem* IsKindOf(int64_t type_id) override;
  static int64_t ClassTypeId();
  std::shared_ptr<SceneChangeList> UpdateAction(SceneNode* node, int32_t width, int32_t height) override;

  int64_t GetOrder() const { return order_; }
  // Only before the manager reports an Action id.
  bool SetOrder(int64_t order);

  void AddSticker(const std::shared_ptr<Sticker>& sticker);
  bool ReplaceSticker(const std::shared_ptr<Sticker>& sticker);
  bool RemoveSticker(int64_t id);
  std::shared_ptr<Sticker> GetSticker(int64_t id) const;
  const std::vector<std::shared_ptr<Sticker>>& GetStickers() const { return stickers_; }
  void SetCoordinateSystem(const std::shared_ptr<VideoCoordinateSystem>& system) { coordinates_ = system; }
  const std::shared_ptr<VideoCoordinateSystem>& GetCoordinateSystem() const { return coordinates_; }
  bool SetFacePoint(const std::shared_ptr<FacePoints>& points, int64_t id);

  // For tests: what the next update visits.
  bool NeedsFullPass() const { return full_pass_; }
  size_t ChangedCount() const { return changed_.size(); }
  const std::set<int32_t>& GetRemoved() const { return removed_; }

 private:
  std::vector<std::shared_ptr<Sticker>>::iterator Find(int64_t id);

  int64_t order_ = 0;
  bool full_pass_ = false;
  std::vector<std::shared_ptr<Sticker>> stickers_;
  std::set<Sticker*> changed_;
  std::set<int32_t> removed_;
  std::shared_ptr<VideoCoordinateSystem> coordinates_;
};
