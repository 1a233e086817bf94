/*
 * Exercises the effect items without a renderer: the equality of their settings, the conversions
 * from Java values, and the records that BuildActionInfo creates or updates. Most cases fill an
 * item, set its flag, build with a null current record and cast the result to its concrete type; a
 * second build with that record then shows whether it is reused. Where a SceneChangeList is
 * passed, counting its options by Action id shows whether the record was registered. The shader
 * package reader is global state, so the case that installs a counting stub puts null back for the
 * folder case that follows it.
 */
#include "record/recorder_records/effect_actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "record/effect_records/action_info.h"
#include "render/core/scene_description.h"
#include "tests/fixtures/base/base_test_util.h"

namespace {

// The braces fill PureColorBorderSetting in declaration order, so exchanging two fields of the
// same type there would silently exchange their values here.
PureColorBorderAction Border(float width, int32_t color, float outer, int32_t ref_w = 0, int32_t ref_h = 0) {
  PureColorBorderAction b;
  b.set = true;
  b.setting = {width, color, outer, ref_w, ref_h};
  return b;
}

TEST(EffectActions, EqualityOfTheSettings) {
  // Borders: floats within 1e-4, ints exact; an outer width alone makes them differ.
  EXPECT_TRUE(Border(2, 0xff0000, 1).SameAs(Border(2.00005f, 0xff0000, 1)));
  EXPECT_FALSE(Border(2, 0xff0000, 1).SameAs(Border(2, 0xff0000, 1.5f)));
  EXPECT_FALSE(Border(2, 0xff0000, 1).SameAs(Border(2, 0xff0001, 1)));
  // The reference sizes take part too: 1280 against 1281 is enough to tell two borders apart.
  EXPECT_FALSE(Border(2, 1, 1, 720, 1280).SameAs(Border(2, 1, 1, 720, 1281)));
  // Unset items are equal whatever they carry; set and unset never are.
  PureColorBorderAction unset_a, unset_b = Border(3, 3, 3);
  unset_b.set = false;
  EXPECT_TRUE(unset_a.SameAs(unset_b));
  // A set border whose fields are all zero still differs from an unset one, because the flags are
  // compared before the settings.
  EXPECT_FALSE(unset_a.SameAs(Border(0, 0, 0)));

  LayoutInfo a{0.5f, 0.5f, 0.25f, 0.75f, 1, 2, 720, 1280};
  LayoutInfo b = a;
  // 0.25 plus 0.00005 stays within the tolerance of 1e-4; the further 0.001 below brings the
  // difference to 0.00105, which is beyond it.
  b.center_x += 0.00005f;
  EXPECT_TRUE(a == b);
  b.center_x += 0.001f;
  EXPECT_FALSE(a == b);
  b = a;
  b.order = 2;
  EXPECT_FALSE(a == b);

  BeautyAction beauty1, beauty2;
  beauty1.set = beauty2.set = true;
  beauty1.setting.level = beauty2.setting.level = 0;
  EXPECT_TRUE(beauty1.SameAs(beauty2));
  beauty2.setting.level = 3;
  EXPECT_FALSE(beauty1.SameAs(beauty2));

  AnimationFilterAction anim1, anim2;
  anim1.set = anim2.set = true;
  // The folder is the same, so the parameter text alone has to make the two items differ.
  anim1.setting = {"/fx", "[1]"};
  anim2.setting = {"/fx", "[2]"};
  EXPECT_FALSE(anim1.SameAs(anim2));

  // Hooks cannot be compared: only two empty hook items are the same.
  TextureHookAction hooks1, hooks2;
  hooks1.set = hooks2.set = true;
  EXPECT_TRUE(hooks1.SameAs(hooks2));
  // Both items get the very same lambda and still differ, since std::function has no comparison of
  // targets. A set item with a hook therefore does not even equal a copy of itself.
  auto hook = [](int32_t t, int32_t, int32_t) { return t; };
  hooks1.setting.on_post_texture = hook;
  hooks2.setting.on_post_texture = hook;
  EXPECT_FALSE(hooks1.SameAs(hooks2));
}

TEST(EffectActions, ScaledLayoutSizesTruncate) {
  // 1280 x 0.333 is 426.24 and is cut to 426. A fraction of -1 must give 0, not a huge wrapped
  // unsigned value.
  struct Case {
    int32_t canvas;
    float fraction;
    uint32_t scaled;
  } cases[] = {{720, 1.0f, 720}, {720, 0.5f, 360}, {1280, 0.333f, 426}, {0, 0.7f, 0}, {100, -1.0f, 0}};
  for (const Case& c : cases) {
    LayoutInfo layout;
    layout.canvas_width = c.canvas;
    layout.width_fraction = c.fraction;
    layout.canvas_height = c.canvas;
    layout.height_fraction = c.fraction;
    EXPECT_EQ(LayoutRect::GetScaledWidth(layout), c.scaled) << c.canvas << " x " << c.fraction;
    EXPECT_EQ(LayoutRect::GetScaledHeight(layout), c.scaled) << c.canvas << " x " << c.fraction;
  }
}

TEST(EffectActions, JavaModes) {
  // The unset kinds leave vertical at 0, the same value as kind 1, so the setting means something
  // only together with the flag.
  struct {
    int32_t kind;
    bool set;
    int32_t vertical;
  } mirrors[] = {{0, false, 0}, {1, true, 0}, {2, true, 1}, {3, false, 0}, {-1, false, 0}};
  for (const auto& m : mirrors) {
    MirrorAction mirror = MirrorAction::FromJavaKind(m.kind);
    EXPECT_EQ(mirror.set, m.set) << m.kind;
    EXPECT_EQ(mirror.setting.vertical, m.vertical) << m.kind;
  }
  EXPECT_EQ(LayoutAction::ModeFromJava(0), 1);
  EXPECT_EQ(LayoutAction::ModeFromJava(1), 0);
  EXPECT_EQ(LayoutAction::ModeFromJava(5), 2);
  EXPECT_EQ(LayoutAction::ModeFromJava(-3), 2);
}

TEST(EffectActions, BuildsRegisterTheirRecords) {
  SceneChangeList changes;
  // Border: a whole-number scale of the width over the reference width.
  PureColorBorderAction border = Border(2, 0x11223344, 3, 720, 1280);
  // The Action id is the key under which the change list files the record, so it is given before
  // the build.
  border.SetActionId(5);
  // 1000 / 720 is 1 in whole numbers, so the lines stay 2 and 3 and the height stays 1280.
  auto info = std::dynamic_pointer_cast<PureColorBorderInfo>(border.BuildActionInfo(nullptr, 1000, 0, &changes));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->tag, 60);
  EXPECT_FLOAT_EQ(info->inner_line, 2);
  EXPECT_FLOAT_EQ(info->outer_line, 3);
  EXPECT_EQ(info->height, 1280);
  EXPECT_EQ(info->border_color, 0x11223344u);
  // 1440 / 720 is 2, which doubles the inner line from 2 to 4 and the height from 1280 to 2560.
  auto again = border.BuildActionInfo(info, 1440, 0, &changes);
  EXPECT_EQ(again.get(), info.get());  // updated in place
  EXPECT_FLOAT_EQ(info->inner_line, 4);
  EXPECT_EQ(info->height, 2560);
  // 1080 over 720 is a scale of 1, not 1.5.
  border.BuildActionInfo(info, 1080, 0, &changes);
  // The values are worked out from the setting again, not from the doubled ones left in the
  // record, so repeated builds do not accumulate.
  EXPECT_FLOAT_EQ(info->inner_line, 2);
  EXPECT_FLOAT_EQ(info->outer_line, 3);
  EXPECT_EQ(info->height, 1280);
  EXPECT_EQ(changes.GetOptions().count(5), 1u);
  // No reference width: scale 0.
  PureColorBorderAction unsized = Border(2, 0, 3);
  // Nothing can be divided by a reference width of 0, so the inner line comes out as 0 although
  // the setting asks for 2. A null change list is accepted and the record is built all the same.
  info = std::dynamic_pointer_cast<PureColorBorderInfo>(unsized.BuildActionInfo(nullptr, 1000, 0, nullptr));
  EXPECT_FLOAT_EQ(info->inner_line, 0);

  MirrorAction mirror = MirrorAction::FromJavaKind(2);
  auto transform = std::dynamic_pointer_cast<ShaderTransformInfo>(mirror.BuildActionInfo(nullptr, 8, 8, nullptr));
  ASSERT_TRUE(transform);
  EXPECT_EQ(transform->tag, 52);
  EXPECT_FLOAT_EQ(transform->scale[0], 1);
  EXPECT_FLOAT_EQ(transform->scale[1], -1);
  mirror = MirrorAction::FromJavaKind(1);
  // The record still holds (1, -1) from the top-bottom build. Both components have to be written
  // to reach (-1, 1); setting only the flipped one would leave the picture mirrored both ways.
  mirror.BuildActionInfo(transform, 8, 8, nullptr);
  EXPECT_FLOAT_EQ(transform->scale[0], -1);
  EXPECT_FLOAT_EQ(transform->scale[1], 1);

  BeautyAction beauty;
  beauty.set = true;
  beauty.setting.level = 7;
  // A record of another tag is not reused.
  auto strength = std::dynamic_pointer_cast<StrengthInfo>(beauty.BuildActionInfo(transform, 16, 9, nullptr));
  ASSERT_TRUE(strength);
  EXPECT_EQ(strength->strength, 7);
  EXPECT_EQ(strength->width, 16);
  EXPECT_EQ(strength->height, 9);

  LayoutAction layout;
  // The 360 x 320 passed below is the scaled size, 0.5 of 720 by 0.25 of 1280, yet the placement
  // is expected to carry the bare fractions.
  layout.layout = {0.5f, 0.25f, 0.3f, 0.6f, 0, 2, 720, 1280};
  auto placed = std::dynamic_pointer_cast<AlphaImageInfo>(layout.BuildActionInfo(nullptr, 360, 320, nullptr));
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->tag, 61);
  EXPECT_FLOAT_EQ(placed->placement.size[0], 0.5f);
  EXPECT_FLOAT_EQ(placed->placement.size[1], 0.25f);
  EXPECT_FLOAT_EQ(placed->placement.center[0], 0.3f);
  EXPECT_FLOAT_EQ(placed->placement.center[1], 0.6f);
  EXPECT_FLOAT_EQ(placed->placement.scale, 1.0f);
  EXPECT_FLOAT_EQ(placed->placement.alpha, 1.0f);
}

// Backgrounds by colour, bitmap and fill mode: the colour's alpha is ignored, Java's fill modes
// 0 and 1 arrive unchanged and others as 2; a colour alone is a one-pixel picture for the
// tag-4 node; a cleared background is disabled and has no pixels.
TEST(EffectActions, BackgroundsTable) {
  // Two rows of 8 bytes: two pixels of 4 bytes in each row, without padding.
  auto bitmap = std::make_shared<const std::vector<uint8_t>>(2 * 8, 0x7f);
  struct Case {
    const char* name;
    bool color_set;
    uint32_t color;
    bool with_bitmap;
    int32_t java_fill;
    bool enabled;
    // ARGB 0xFF336699 arrives as the bytes 33 66 99 FF. The last byte is FF even for 0x00336699,
    // and without a colour the result is opaque black.
    std::vector<uint8_t> rgba;
    // 1 for a colour alone, 2 for the bitmap, 0 when cleared. The pictures are square, so the same
    // number also checks the height.
    int32_t pixel_width;
    int32_t fit_mode;
  } cases[] = {
      {"opaque colour", true, 0xFF336699u, false, 0, true, {0x33, 0x66, 0x99, 0xFF}, 1, 0},
      {"colour with alpha 0", true, 0x00336699u, false, 1, true, {0x33, 0x66, 0x99, 0xFF}, 1, 1},
      {"bitmap", false, 0, true, 5, true, {0, 0, 0, 0xFF}, 2, 2},
      {"bitmap over a colour", true, 0xFF102030u, true, 0, true, {0x10, 0x20, 0x30, 0xFF}, 2, 0},
      {"cleared", false, 0, false, -1, false, {0, 0, 0, 0xFF}, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackgroundAction background;
    // A java_fill of -1 marks the cleared case: the item stays unset and fill_mode keeps its
    // default of 2.
    background.set = c.java_fill != -1;
    background.setting.color_set = c.color_set;
    background.setting.color = c.color;
    // ModeFromJava turns 0 into 1 and 1 into 0, while fit_mode is expected to equal the Java
    // number again, so the build has to exchange them a second time. 5 becomes 2 and stays 2.
    if (c.java_fill != -1) background.setting.fill_mode = LayoutAction::ModeFromJava(c.java_fill);
    if (c.with_bitmap) {
      background.setting.pixels = bitmap;
      background.setting.width = 2;
      background.setting.height = 2;
      background.setting.stride = 8;
    }
    background.SetActionId(9);
    SceneChangeList changes;
    auto info = std::dynamic_pointer_cast<VertexInfo>(background.BuildActionInfo(nullptr, 720, 1280, &changes));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->tag, 4);
    EXPECT_EQ(info->width, 720);
    EXPECT_EQ(info->enabled, c.enabled);
    EXPECT_EQ(std::vector<uint8_t>(info->color, info->color + 4), c.rgba);
    EXPECT_EQ(info->pixel_width, c.pixel_width);
    EXPECT_EQ(info->pixel_height, c.pixel_width);
    EXPECT_EQ(info->fit_mode, c.fit_mode);
    if (c.with_bitmap) {
      EXPECT_EQ(info->pixels, bitmap->data());  // shared, not copied
    }
    if (c.pixel_width == 1) {
      EXPECT_EQ(std::vector<uint8_t>(info->pixels, info->pixels + 4), c.rgba);
    }
    if (c.pixel_width == 0) {
      EXPECT_EQ(info->pixels, nullptr);
    }
    // Even the cleared background registers a record, which carries enabled as false.
    EXPECT_EQ(changes.GetOptions().count(9), 1u);
    EXPECT_EQ(background.setting.IsSet(), c.enabled);
    // The record is updated in place.
    EXPECT_EQ(background.BuildActionInfo(info, 720, 1280, nullptr), info);
  }

  // Equality: colours count only when set; a bitmap is the same only as the same copy.
  BackgroundAction a, b;
  a.set = b.set = true;
  a.setting.color_set = b.setting.color_set = true;
  a.setting.color = b.setting.color = 0xFF0000FFu;
  EXPECT_TRUE(a.SameAs(b));
  b.setting.color = 0xFF0000FEu;
  EXPECT_FALSE(a.SameAs(b));
  // The colours still differ in their last digit, but with color_set false on both sides neither
  // is looked at.
  a.setting.color_set = b.setting.color_set = false;
  EXPECT_TRUE(a.SameAs(b));
  b.setting.fill_mode = 0;
  EXPECT_FALSE(a.SameAs(b));
  // Copying a first evens out the fill modes, so that the two pixel buffers, equal in bytes but
  // separate, are the only difference left.
  b = a;
  a.setting.pixels = bitmap;
  b.setting.pixels = std::make_shared<const std::vector<uint8_t>>(*bitmap);
  EXPECT_FALSE(a.SameAs(b));
  EXPECT_TRUE(BackgroundAction().SameAs(BackgroundAction()));
}

int g_reads = 0;
int g_type = 0;
// Counts the call before deciding its outcome, so failed reads show in g_reads as well. images[1]
// stays empty to give the filter a gap that it must skip between a.png and c.png.
bool TestReader(const std::string& folder, ShaderPackageInfo* out) {
  ++g_reads;
  if (folder.find("missing") != std::string::npos) return false;
  out->type = g_type;
  out->fragment = "frag:" + folder;
  out->vertex = "vert";
  out->images[0] = "a.png";
  out->images[2] = "c.png";
  return true;
}

TEST(EffectActions, FilterPackagesAreReadOnceAndFailedReadsAgain) {
  SetShaderPackageReader(&TestReader);
  g_reads = 0;
  g_type = 0;
  FilterAction filter;
  filter.set = true;
  filter.setting.path = "/pkg";
  filter.SetActionId(3);
  SceneChangeList changes;
  auto info = std::dynamic_pointer_cast<FilterShaderInfo>(filter.BuildActionInfo(nullptr, 4, 4, &changes));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->fragment_source, "frag:/pkg");
  EXPECT_EQ(info->image_paths, (std::vector<std::string>{"a.png", "c.png"}));
  // The package cache lives in the item, so the second build has to use the same item for g_reads
  // to stay at 1.
  filter.BuildActionInfo(info, 4, 4, &changes);
  EXPECT_EQ(g_reads, 1);
  EXPECT_EQ(changes.GetOptions().count(3), 1u);

  // An unreadable folder registers nothing, and is read again next time.
  FilterAction broken;
  broken.set = true;
  broken.setting.path = "/missing";
  broken.SetActionId(4);
  broken.BuildActionInfo(nullptr, 4, 4, &changes);
  broken.BuildActionInfo(nullptr, 4, 4, &changes);
  // One read of "/pkg" and two of "/missing" make 3: a failure is not remembered.
  EXPECT_EQ(g_reads, 3);
  EXPECT_EQ(changes.GetOptions().count(4), 0u);

  // Animated filters by package type; type 2 names two lookup tables, with "/" always added.
  AnimationFilterAction anim;
  anim.set = true;
  anim.setting.path = "/fx/";
  g_type = 2;
  auto table = std::dynamic_pointer_cast<IntensityTimeInfo>(anim.BuildActionInfo(nullptr, 0, 0, nullptr));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->tag, 40);
  EXPECT_EQ(table->table_path, "/fx//color.png");
  EXPECT_EQ(table->noise_path, "/fx//color2.png");
  // Type 9 gives tag 44, the tag that an unreadable folder gets below.
  struct {
    int type;
    int tag;
  } tags[] = {{1, 41}, {3, 45}, {4, 42}, {5, 43}, {9, 44}};
  for (const auto& t : tags) {
    // A new item starts with an empty cache, so the reader is asked again and reports the type set
    // for this row.
    AnimationFilterAction fresh;
    fresh.set = true;
    fresh.setting.path = "/fx" + std::to_string(t.type);
    g_type = t.type;
    EXPECT_EQ(fresh.BuildActionInfo(nullptr, 0, 0, nullptr)->tag, t.tag) << t.type;
  }
  AnimationFilterAction none;
  none.set = true;
  none.setting.path = "/missing";
  // Unlike the plain filter, an animated filter without a readable package still returns a record.
  EXPECT_EQ(none.BuildActionInfo(nullptr, 0, 0, nullptr)->tag, 44);
  // Null brings back the built-in reader; with the stub left in place the next case would not see
  // its real folders.
  SetShaderPackageReader(nullptr);
}

// Real folders: a "config.json" of module "TARZO_GECF" is a custom effect (tag 44 with its
// configuration and parameters) even when it also reads as a shader package of type 2; without
// the module the shader package decides.
TEST(EffectActions, AnimationFiltersReadTheirFolders) {
  using base_test::TempDir;
  using base_test::WriteBytes;
  TempDir dir;
  const std::string custom = dir.path() + "/custom", table = dir.path() + "/table";
  ASSERT_EQ(mkdir(custom.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(table.c_str(), 0700), 0);
  const std::string custom_json = R"({"module": "TARZO_GECF", "type": 2, "fragment": "x"})";
  const std::string table_json = R"({"type": 2, "fragment": "x", "vertex": "y"})";
  ASSERT_TRUE(WriteBytes(custom + "/config.json", custom_json));
  ASSERT_TRUE(WriteBytes(table + "/config.json", table_json));

  AnimationFilterAction effect;
  effect.set = true;
  effect.setting = {custom, R"([{"name": "u", "value": 0.5}])"};
  auto info = std::dynamic_pointer_cast<CustomEffectInfo>(effect.BuildActionInfo(nullptr, 0, 0, nullptr));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->tag, 44);
  EXPECT_TRUE(info->config);
  ASSERT_TRUE(info->params);
  // The parameter text is a JSON array with one object, hence one entry.
  EXPECT_EQ(info->params->size(), 1u);

  AnimationFilterAction lut;
  lut.set = true;
  lut.setting.path = table;
  auto lookup = std::dynamic_pointer_cast<IntensityTimeInfo>(lut.BuildActionInfo(nullptr, 0, 0, nullptr));
  ASSERT_TRUE(lookup);
  EXPECT_EQ(lookup->table_path, table + "/color.png");

  AnimationFilterAction missing;
  missing.set = true;
  missing.setting.path = dir.path() + "/none";
  auto empty = std::dynamic_pointer_cast<CustomEffectInfo>(missing.BuildActionInfo(nullptr, 0, 0, nullptr));
  ASSERT_TRUE(empty);
  // A folder that does not exist still gives a record, only without a configuration, so a non-null
  // record does not prove that the effect was read.
  EXPECT_FALSE(empty->config);

  // The filter reads the same package through the render nodes' reader.
  FilterAction filter;
  filter.set = true;
  filter.setting.path = table;
  auto shader = std::dynamic_pointer_cast<FilterShaderInfo>(filter.BuildActionInfo(nullptr, 4, 4, nullptr));
  ASSERT_TRUE(shader);
  EXPECT_EQ(shader->fragment_source, "x");
  EXPECT_EQ(shader->vertex_source, "y");
}

}  // namespace
