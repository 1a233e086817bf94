#include "record/recorder_records/sticker_manager_model.h"

#include <gtest/gtest.h>
#include <math.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "record/effect_records/action_info.h"
#include "record/recorder_records/effect_actions.h"
#include "record/source/source_input.h"
#include "render/core/sticker_geometry.h"
#include "tests/fixtures/base/base_test_util.h"

namespace {

using base_test::TempDir;
using base_test::WriteBytes;

std::shared_ptr<ImageSticker> Image(int64_t id, const std::string& path, float x) {
  auto s = std::make_shared<ImageSticker>();
  s->id = id;
  s->path = path;
  s->x = x;
  s->y = 0.5f;
  s->width = 0.25f;
  s->height = 0.25f;
  return s;
}

// A package with a frame list, two time sections and the face box values.
std::string WritePackage(const TempDir& dir, const char* name) {
  const std::string folder = dir.path() + "/" + name;
  EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_TRUE(WriteBytes(folder + "/config.json", R"({"du": 2, "n": "f", "a": 10, "w": 200, "h": 100,
      "fx": 0.25, "fy": 0.5, "fw": 1.5,
      "frameArry": [{"time": 0, "pic": 1}, {"time": 0.5, "pic": 2}],
      "timeArry": [{"beginTime": 0, "endTime": 1, "shrink": 1, "minTime": 0.5, "maxTime": 2}]})"));
  return folder;
}

int OptionsFor(const SceneChangeList& changes, int32_t id) {
  return static_cast<int>(changes.GetOptions().count(id));
}

TEST(StickerManagerModel, KindsAndOrder) {
  auto inner = std::make_shared<BeautyAction>();
  auto model = std::make_shared<StickerManagerModel>(inner, 6);
  EXPECT_EQ(model->GetOrder(), 6);
  EXPECT_EQ(model->IsKindOf(StickerManagerModel::ClassTypeId()), model.get());
  EXPECT_EQ(model->IsKindOf(SceneItem::ClassTypeId()), model.get());
  EXPECT_EQ(inner->IsKindOf(StickerManagerModel::ClassTypeId()), nullptr);
  EXPECT_EQ(model->Unwrap(), inner.get());
  // A forwarding item reports no Action id of its own, so the order can be set.
  inner->SetActionId(11);
  EXPECT_TRUE(model->SetOrder(StickerManagerModel::kGlobalOrder));
  EXPECT_EQ(model->GetOrder(), 0x20000000);

  GifSticker gif;
  EXPECT_EQ(gif.IsKindOf(Sticker::ClassTypeId()), &gif);
  EXPECT_EQ(gif.IsKindOf(ImageSticker::ClassTypeId()), nullptr);
  EXPECT_EQ(gif.IsKindOf(SceneItem::ClassTypeId()), &gif);
}

// Membership changes visit every sticker; a move in place is one option entry; re-adding an id
// retires the old object's Action from the scene.
TEST(StickerManagerModel, AddMoveReplaceRemove) {
  auto owner = std::make_shared<SceneNodeList>();
  std::shared_ptr<SceneNode> root = SceneNode::Create(owner, -1);
  auto manager = std::make_shared<StickerManagerModel>(std::make_shared<BeautyAction>(), 6);
  auto a = Image(1, "/a.png", 0.1f), b = Image(2, "/b.png", 0.2f);
  manager->AddSticker(a);
  manager->AddSticker(b);
  EXPECT_TRUE(manager->NeedsFullPass());
  std::shared_ptr<SceneChangeList> changes = manager->UpdateAction(root.get(), 720, 1280);
  EXPECT_TRUE(changes->NeedsFullUpdate());
  ASSERT_NE(a->GetActionId(), 0);
  ASSERT_NE(b->GetActionId(), 0);
  ASSERT_TRUE(root->FindChildByActionId(a->GetActionId()));
  auto file_info = std::dynamic_pointer_cast<ImagePathInfo>(root->FindChildByActionId(a->GetActionId())->GetActionParams());
  ASSERT_TRUE(file_info);
  EXPECT_EQ(file_info->tag, 17);
  EXPECT_EQ(file_info->path, "/a.png");
  EXPECT_EQ(file_info->width, 720);
  EXPECT_FLOAT_EQ(file_info->head.position[0], 0.1f);

  // Nothing changed: nothing to send.
  EXPECT_FALSE(manager->UpdateAction(root.get(), 720, 1280)->HasChanges());

  // A move: the fields change in place; only that sticker is visited, as an option.
  b->x = 0.7f;
  EXPECT_TRUE(manager->ReplaceSticker(b));
  EXPECT_FALSE(manager->NeedsFullPass());
  EXPECT_EQ(manager->ChangedCount(), 1u);
  changes = manager->UpdateAction(root.get(), 720, 1280);
  EXPECT_FALSE(changes->NeedsFullUpdate());
  EXPECT_EQ(OptionsFor(*changes, b->GetActionId()), 1);
  EXPECT_EQ(OptionsFor(*changes, a->GetActionId()), 0);
  EXPECT_FLOAT_EQ(std::static_pointer_cast<ImagePathInfo>(changes->GetOptions().at(b->GetActionId()))->head.position[0],
                  0.7f);

  // The same id again with a new object: the old Action leaves the scene in a full update.
  const int32_t old_action = a->GetActionId();
  auto a2 = Image(1, "/a2.png", 0.3f);
  manager->AddSticker(a2);
  EXPECT_EQ(manager->GetRemoved().count(old_action), 1u);
  EXPECT_EQ(manager->GetSticker(1), a2);
  changes = manager->UpdateAction(root.get(), 720, 1280);
  EXPECT_TRUE(changes->NeedsFullUpdate());
  EXPECT_FALSE(root->FindChildByActionId(old_action));
  ASSERT_NE(a2->GetActionId(), 0);
  EXPECT_TRUE(root->FindChildByActionId(a2->GetActionId()));

  // Removal; unknown ids change nothing.
  const int32_t b_action = b->GetActionId();
  EXPECT_TRUE(manager->RemoveSticker(2));
  EXPECT_FALSE(manager->RemoveSticker(2));
  EXPECT_FALSE(manager->ReplaceSticker(Image(9, "", 0)));
  EXPECT_FALSE(manager->GetSticker(9));
  changes = manager->UpdateAction(root.get(), 720, 1280);
  EXPECT_TRUE(changes->NeedsFullUpdate());
  EXPECT_FALSE(root->FindChildByActionId(b_action));
  EXPECT_EQ(manager->GetStickers().size(), 1u);
}

TEST(StickerManagerModel, BitmapStickersOwnTheirPixels) {
  auto pixels = std::make_shared<std::vector<uint8_t>>(3 * 12);
  for (size_t i = 0; i < pixels->size(); ++i) (*pixels)[i] = static_cast<uint8_t>(i);
  auto sticker = std::make_shared<ImageSticker>();
  sticker->bitmap = std::make_shared<StickerBitmap>();
  sticker->bitmap->pixels = pixels;
  sticker->bitmap->width = 2;
  sticker->bitmap->height = 3;
  sticker->bitmap->stride = 12;  // one padding pixel per row
  sticker->SetActionId(4);
  SceneChangeList changes;
  auto info = std::dynamic_pointer_cast<ImagePixelsInfo>(sticker->BuildActionInfo(nullptr, 64, 32, &changes));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->tag, 16);
  EXPECT_EQ(info->pixel_width, 2);
  EXPECT_EQ(info->pixel_height, 3);
  EXPECT_EQ(info->premultiplied, 1);
  ASSERT_TRUE(info->pixel_buffer);
  EXPECT_NE(info->pixels, pixels->data());
  const std::vector<uint8_t> expected = {0,  1,  2,  3,  4,  5,  6,  7,  12, 13, 14, 15,
                                         16, 17, 18, 19, 24, 25, 26, 27, 28, 29, 30, 31};
  EXPECT_EQ(std::vector<uint8_t>(info->pixels, info->pixels + 24), expected);
  pixels->assign(pixels->size(), 0);  // the source goes; the info keeps its copy
  EXPECT_EQ(info->pixels[4], 4);
  EXPECT_EQ(OptionsFor(changes, 4), 1);
  // The same record object is reused.
  EXPECT_EQ(sticker->BuildActionInfo(info, 64, 32, nullptr), info);

  // Sizes the pixels do not hold are never read: the sticker falls back to its (empty) path.
  sticker->bitmap->height = 4;
  EXPECT_EQ(sticker->BuildActionInfo(nullptr, 64, 32, nullptr)->tag, 17);
  sticker->bitmap->height = 3;
  sticker->bitmap->stride = 4;  // narrower than a row
  EXPECT_FALSE(sticker->bitmap->Fits());
}

TEST(StickerManagerModel, GifDurationsAndPackage) {
  TempDir dir;
  const std::string folder = WritePackage(dir, "pkg");
  struct Case {
    int64_t duration;
    bool face;
    int64_t shown;
  } cases[] = {{0, false, GifSticker::kWholeDay}, {5000000, true, GifSticker::kWholeDay}, {5000000, false, 5000000}};
  for (const Case& c : cases) {
    GifSticker gif;
    gif.path = folder;
    gif.start = 250000;
    gif.duration = c.duration;
    gif.face_tracked = c.face;
    gif.mirror = true;
    gif.SetActionId(3);
    SceneChangeList changes;
    auto info = std::dynamic_pointer_cast<GifInfo>(gif.BuildActionInfo(nullptr, 720, 1280, &changes));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->tag, 14);
    EXPECT_EQ(info->duration, c.shown);
    EXPECT_EQ(info->start, 250000);
    EXPECT_EQ(info->preload_count, 1);
    EXPECT_EQ(info->mirror, 1);
    EXPECT_EQ(info->sequence_length, 2000000);
    EXPECT_EQ(info->frame_times, (std::vector<int64_t>{0, 500000}));
    EXPECT_EQ(info->frame_file_index, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(info->frame_paths, (std::vector<std::string>{folder + "/f1.png", folder + "/f2.png"}));
    ASSERT_EQ(info->segments.size(), 1u);
    EXPECT_EQ(info->segments[0].source_end, 1000000);
    EXPECT_EQ(info->segments[0].maximum_length, 2000000);
    EXPECT_EQ(OptionsFor(changes, 3), 1);
  }
  // Without a package the sticker still gets its record, with empty frame lists.
  GifSticker broken;
  broken.path = dir.path() + "/none";
  auto info = std::dynamic_pointer_cast<GifInfo>(broken.BuildActionInfo(nullptr, 8, 8, nullptr));
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->frame_paths.empty());
  EXPECT_EQ(info->duration, GifSticker::kWholeDay);
}

// The camera input a coordinate system reads: its size and an identity texture transform.
std::shared_ptr<CaptureSurfaceInput> Camera(int32_t width, int32_t height) {
  auto input = std::make_shared<CaptureSurfaceInput>();
  input->SetSize(width, height);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  input->GetTextureInfo()->SetMatrix(identity);
  input->GetTextureInfo()->SetValid(true);
  return input;
}

// The aspect fit of an identity transform written out by hand: scale the longer side, shift it
// by half the excess, then flip y.
void FitByHand(float v, float d, float x, float y, float* ox, float* oy) {
  float sx = 1, sy = 1, tx = 0, ty = 0;
  if (v > d) {
    sx = v / d;
    tx = (1 - v / d) * 0.5f;
  } else {
    sy = d / v;
    ty = (1 - d / v) * 0.5f;
  }
  *ox = x * sx + tx;
  *oy = 1 - (y * sy + ty);
}

TEST(StickerManagerModel, FacePointsFollowTheFormulas) {
  TempDir dir;
  const std::string folder = WritePackage(dir, "face");
  StickerManagerModel manager;
  auto gif = std::make_shared<GifSticker>();
  gif->id = 5;
  gif->path = folder;
  gif->face_tracked = true;
  gif->rotation = 0.3f;
  manager.AddSticker(gif);
  auto points = std::make_shared<FacePoints>();
  const float raw[6] = {0.40f, 0.45f, 0.60f, 0.47f, 0.50f, 0.60f};
  points->Set(raw);

  // Refusals, each changing nothing.
  EXPECT_FALSE(manager.SetFacePoint(points, 6));  // no such sticker
  auto plain = std::make_shared<GifSticker>();
  plain->id = 7;
  plain->path = folder;
  manager.AddSticker(plain);
  EXPECT_FALSE(manager.SetFacePoint(points, 7));  // not face-tracked
  EXPECT_FALSE(manager.SetFacePoint(points, 5));  // no coordinate system
  auto system = std::make_shared<VideoCoordinateSystem>(Camera(720, 1280));
  manager.SetCoordinateSystem(system);
  EXPECT_FALSE(manager.SetFacePoint(points, 5));  // no display size
  EXPECT_FLOAT_EQ(gif->x, 0);

  const uint32_t dw = 1080, dh = 1440;
  system->SetDisplaySize(dw, dh);
  const float v = 720.0f / 1280.0f, d = static_cast<float>(dw) / static_cast<float>(dh);
  float p[6];
  for (int i = 0; i < 6; i += 2) FitByHand(v, d, raw[i], raw[i + 1], &p[i], &p[i + 1]);
  if ((p[0] - p[4]) * (p[3] - p[5]) - (p[1] - p[5]) * (p[2] - p[4]) < 0) {
    std::swap(p[0], p[2]);
    std::swap(p[1], p[3]);
  }
  for (int i = 1; i < 6; i += 2) p[i] /= d;

  std::shared_ptr<FacePoints> converted = system->ConvertFacePoints(*points);
  ASSERT_TRUE(converted);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(converted->working[i], p[i], 1e-5) << i;
  // The first two points exchanged give the same converted points.
  auto swapped = std::make_shared<FacePoints>();
  const float raw_swapped[6] = {raw[2], raw[3], raw[0], raw[1], raw[4], raw[5]};
  swapped->Set(raw_swapped);
  std::shared_ptr<FacePoints> converted2 = system->ConvertFacePoints(*swapped);
  ASSERT_TRUE(converted2);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(converted2->working[i], p[i], 1e-5) << i;

  ASSERT_TRUE(manager.SetFacePoint(points, 5));
  StickerBoxParams params;
  params.base_angle = 10;
  params.image_width = 200;
  params.image_height = 100;
  params.anchor_u = 0.25f;
  params.anchor_v = 0.5f;
  params.scale = 1.5f;
  const StickerBox box = AlignBoxToLine(params, p);
  const float a = static_cast<float>(dw) / static_cast<float>(dh);
  EXPECT_NEAR(gif->x, box.centre_x, 1e-5);
  EXPECT_NEAR(gif->y, box.centre_y * a, 1e-5);
  EXPECT_NEAR(gif->width, box.width, 1e-5);
  EXPECT_NEAR(gif->height, box.height * a, 1e-5);
  EXPECT_NEAR(gif->rotation, -box.rotation, 1e-5);
  EXPECT_FLOAT_EQ(gif->display_width, 1080);
  EXPECT_EQ(manager.ChangedCount(), 1u);

  // A box centre off the frame hides the sticker and keeps its rotation.
  const float rotation = gif->rotation;
  const float off[6] = {1.10f, 0.45f, 1.30f, 0.47f, 1.20f, 0.60f};
  points->Set(off);
  ASSERT_TRUE(manager.SetFacePoint(points, 5));
  EXPECT_FLOAT_EQ(gif->x, -1);
  EXPECT_FLOAT_EQ(gif->y, -1);
  EXPECT_FLOAT_EQ(gif->width, 0);
  EXPECT_FLOAT_EQ(gif->height, 0);
  EXPECT_FLOAT_EQ(gif->rotation, rotation);

  // Mapping a point goes through the same transform.
  MappedPoint mapped;
  ASSERT_TRUE(system->MapToVideo(0.25f, 0.75f, &mapped));
  float ex, ey;
  FitByHand(v, d, 0.25f, 0.75f, &ex, &ey);
  EXPECT_NEAR(mapped.x, ex, 1e-5);
  EXPECT_NEAR(mapped.y, ey, 1e-5);
  VideoCoordinateSystem blind(nullptr);
  EXPECT_FALSE(blind.MapToVideo(0.25f, 0.75f, &mapped));
}

}  // namespace
