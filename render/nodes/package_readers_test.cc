/*
 * Checks the package name rule and the two package readers. The reader tests write a config.json
 * into a temporary folder through the Read helper of their fixture, run the reader on that folder
 * and compare the result field by field. The expected paths are built from the same folder, so no
 * test depends on where it lies. The failure tests also pin down what a reader leaves behind: the
 * shader reader keeps the fields it had filled, the sticker reader returns null.
 */
#include <gtest/gtest.h>

#include <string>

#include "render/nodes/package_path.h"
#include "render/nodes/shader_package_reader.h"
#include "render/nodes/sticker_package_reader.h"
#include "tests/fixtures/base/base_test_util.h"

namespace {

// An empty segment counts as nothing, so "a//../b/.." runs through the depths 1, 1, 0, 1, 0 and
// passes. "a/./../.." runs 1, 1, 0, -1 and fails. A leading backslash is refused like a leading
// slash.
TEST(PackagePath, RelativeNamesOnly) {
  const struct {
    const char* name;
    bool ok;
  } cases[] = {{"a.png", true},        {"img/a.png", true},     {"img/../a.png", true}, {"./a", true},
               {"", true},             {"../a.png", false},     {"/etc/passwd", false}, {"img/../../a", false},
               {"a/./../..", false},   {"a//../b/..", true},    {"..", false},          {"\\\\server\\x", false}};
  for (const auto& c : cases) EXPECT_EQ(IsPackageRelativePath(c.name), c.ok) << c.name;
}

class ShaderPackageTest : public ::testing::Test {
 protected:
  // With slash set the folder is passed with a trailing "/". The paths expected are the same
  // either way, so the reader must neither drop the separator nor double it.
  bool Read(const std::string& text, ShaderPackageInfo* info, bool slash = false) {
    EXPECT_TRUE(base_test::WriteBytes(dir_.File("config.json"), text));
    return ReadShaderEffectPackage((dir_.path() + (slash ? "/" : "")).c_str(), info);
  }
  base_test::TempDir dir_;
};

// The nested "other" object comes after each wanted field has taken its value, so its numbers and
// its "z" must land nowhere. Two images leave the third slot empty.
TEST_F(ShaderPackageTest, EveryField) {
  for (bool slash : {false, true}) {
    ShaderPackageInfo info;
    ASSERT_TRUE(Read(R"({"vertex": "V", "fragment": "F", "images": ["a.png", "sub/b.png"], "type": 3,
                         "other": {"x": [1, 2], "y": "z"}})",
                     &info, slash));
    EXPECT_EQ(info.vertex_source, "V");
    EXPECT_EQ(info.fragment_source, "F");
    EXPECT_EQ(info.image_paths[0], dir_.path() + "/a.png");
    EXPECT_EQ(info.image_paths[1], dir_.path() + "/sub/b.png");
    EXPECT_EQ(info.image_paths[2], "");
    EXPECT_EQ(info.type, 3);
  }
}

// A name that leaves the folder takes no slot. Of the seven names "../up.png" and "/abs.png" are
// dropped, 2.png moves up to slot 1, 4.png gets the last slot and 5.png finds none left.
TEST_F(ShaderPackageTest, ImageModeCoversTheArrayOnlyAndFourSlots) {
  ShaderPackageInfo info;
  ASSERT_TRUE(Read(R"({"images": ["1.png", "../up.png", "/abs.png", "2.png", "3.png", "4.png", "5.png"],
                       "fragment": "F", "type": 3.0})",
                   &info));
  EXPECT_EQ(info.image_paths[0], dir_.path() + "/1.png");
  EXPECT_EQ(info.image_paths[1], dir_.path() + "/2.png");
  EXPECT_EQ(info.image_paths[3], dir_.path() + "/4.png");
  // The fragment after the array is a shader, not an image; 3.0 is no integer.
  EXPECT_EQ(info.fragment_source, "F");
  EXPECT_EQ(info.type, 0);
}

// The reader writes into the caller's struct while it parses. A folder that cannot be opened
// leaves type at 9, while a text cut off after "fragment": has already stored the vertex source
// and the 4.
TEST_F(ShaderPackageTest, FailuresKeepWhatWasRead) {
  ShaderPackageInfo info;
  info.type = 9;
  EXPECT_FALSE(ReadShaderEffectPackage((dir_.path() + "/none").c_str(), &info));
  EXPECT_EQ(info.type, 9);
  EXPECT_FALSE(Read(R"({"vertex": "V", "type": 4, "fragment": )", &info));
  EXPECT_EQ(info.vertex_source, "V");
  EXPECT_EQ(info.type, 4);
  EXPECT_EQ(info.fragment_source, "");
  // A target stays pending over values of another kind.
  ShaderPackageInfo pending;
  // The number past int32 does not settle "type", so the 7 under "n" does. The 5 does not settle
  // "fragment", so "late" does. By the time the 2 under "y" arrives, no target is waiting.
  ASSERT_TRUE(Read(R"({"type": 12345678901, "n": 7, "fragment": 5, "x": "late", "y": 2})", &pending));
  EXPECT_EQ(pending.fragment_source, "late");
  EXPECT_EQ(pending.type, 7);
}

// Read hands back the parsed package, or null when the reader refuses the text.
class StickerPackageTest : public ::testing::Test {
 protected:
  std::unique_ptr<StickerPackageInfo> Read(const std::string& text) {
    EXPECT_TRUE(base_test::WriteBytes(dir_.File("config.json"), text));
    return ReadAnimatedStickerPackage(dir_.path().c_str());
  }
  base_test::TempDir dir_;
};

// Times stand in seconds in the config and in microseconds in the result, so a "du" of 1.5 is
// expected as 1500000 and a frame time of 0.04 as 40000.
TEST_F(StickerPackageTest, EveryField) {
  auto info = Read(R"({"pid": 7, "fid": 8, "du": 1.5, "type": 2, "x": 0.125, "y": 0.25, "w": 0.5, "h": 0.75,
      "a": 45, "fx": 1, "fy": 2, "fw": 3, "fh": 4, "n": "f", "c": 0.5, "pExtend": 1, "extendSection": 2,
      "tLeft": 0.1, "tTop": 0.2, "tWidth": 0.3, "tHeight": 0.4, "tBegin": 0.5, "tEnd": 1.25, "pText": "hi",
      "tFont": "sans", "tAngle": 10, "tR": 1, "tG": 0.5, "tB": 0, "strokeR": 0.25, "strokeG": 1, "strokeB": 0,
      "strokeWidth": 2,
      "frameArry": [{"time": 0.04, "pic": 3}, {"time": 0.08, "pic": 1}, {"time": 0.12, "pic": 3},
                    {"time": 0.16, "pic": 2}],
      "timeArry": [{"beginTime": 0, "endTime": 2.5, "shrink": 1, "minTime": 0.5, "maxTime": 3},
                   {"beginTime": 1, "endTime": 2, "shrink": true, "minTime": 0, "maxTime": 0}]})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->pid, 7);
  EXPECT_EQ(info->fid, 8);
  EXPECT_EQ(info->duration, 1500000);
  EXPECT_EQ(info->type, 2);
  EXPECT_FLOAT_EQ(info->x, 0.125f);
  EXPECT_FLOAT_EQ(info->y, 0.25f);
  EXPECT_FLOAT_EQ(info->w, 0.5f);
  EXPECT_FLOAT_EQ(info->h, 0.75f);
  EXPECT_FLOAT_EQ(info->a, 45);
  EXPECT_FLOAT_EQ(info->fx, 1);
  EXPECT_FLOAT_EQ(info->fy, 2);
  EXPECT_FLOAT_EQ(info->fw, 3);
  EXPECT_FLOAT_EQ(info->fh, 4);
  EXPECT_EQ(info->frame_prefix, "f");
  EXPECT_FLOAT_EQ(info->c, 0.5f);
  EXPECT_EQ(info->p_extend, 1);
  EXPECT_EQ(info->extend_section, 2);
  EXPECT_FLOAT_EQ(info->text_left, 0.1f);
  EXPECT_FLOAT_EQ(info->text_top, 0.2f);
  EXPECT_FLOAT_EQ(info->text_width, 0.3f);
  EXPECT_FLOAT_EQ(info->text_height, 0.4f);
  EXPECT_EQ(info->text_begin, 500000);
  EXPECT_EQ(info->text_end, 1250000);
  EXPECT_EQ(info->text, "hi");
  EXPECT_EQ(info->text_font, "sans");
  EXPECT_FLOAT_EQ(info->text_angle, 10);
  EXPECT_FLOAT_EQ(info->text_red, 1);
  EXPECT_FLOAT_EQ(info->text_green, 0.5f);
  EXPECT_FLOAT_EQ(info->text_blue, 0);
  EXPECT_FLOAT_EQ(info->stroke_red, 0.25f);
  EXPECT_FLOAT_EQ(info->stroke_green, 1);
  EXPECT_FLOAT_EQ(info->stroke_blue, 0);
  EXPECT_FLOAT_EQ(info->stroke_width, 2);
  // The frame list keeps the order and the repeats of "frameArry", while the path list names each
  // picture once: 3, 1, 3, 2 gives f1, f2, f3.
  EXPECT_EQ(info->frame_pictures, (std::vector<int32_t>{3, 1, 3, 2}));
  EXPECT_EQ(info->frame_times, (std::vector<int64_t>{40000, 80000, 120000, 160000}));
  const std::string d = dir_.path();
  EXPECT_EQ(info->picture_paths, (std::vector<std::string>{d + "/f1.png", d + "/f2.png", d + "/f3.png"}));
  ASSERT_EQ(info->time_segments.size(), 2u);
  EXPECT_EQ(info->time_segments[0].begin, 0);
  EXPECT_EQ(info->time_segments[0].end, 2500000);
  EXPECT_TRUE(info->time_segments[0].shrink);
  EXPECT_EQ(info->time_segments[0].minimum, 500000);
  EXPECT_EQ(info->time_segments[0].maximum, 3000000);
  EXPECT_EQ(info->time_segments[1].begin, 1000000);
  EXPECT_FALSE(info->time_segments[1].shrink);  // a JSON boolean is no number
}

// With a "du" of 0 the duration comes from the segments: ends of 1 and 2.5 seconds give 2500000,
// not their sum. A missing colour reads as -1, because 0 is a real colour value, as "tB" in the
// test above shows.
TEST_F(StickerPackageTest, DefaultsAndDurationFromSegments) {
  auto info = Read(R"({"du": 0, "n": "p", "frameArry": [{"pic": 12345678901}, {"pic": 2147483647}],
                       "timeArry": [{"endTime": 1}, {"endTime": 2.5}]})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->pid, 0);
  EXPECT_FLOAT_EQ(info->x, 0);
  EXPECT_EQ(info->duration, 2500000);
  EXPECT_FLOAT_EQ(info->text_red, -1);
  EXPECT_FLOAT_EQ(info->text_green, -1);
  EXPECT_FLOAT_EQ(info->text_blue, -1);
  EXPECT_FLOAT_EQ(info->stroke_red, -1);
  EXPECT_FLOAT_EQ(info->stroke_green, -1);
  EXPECT_FLOAT_EQ(info->stroke_blue, -1);
  EXPECT_EQ(info->text, "");
  EXPECT_EQ(info->text_begin, 0);
  // A picture number past int32 reads as 0; long numbers are written in full.
  EXPECT_EQ(info->frame_pictures, (std::vector<int32_t>{0, 2147483647}));
  EXPECT_EQ(info->picture_paths,
            (std::vector<std::string>{dir_.path() + "/p0.png", dir_.path() + "/p2147483647.png"}));

  // With neither a "du" nor a segment to go by, the duration stays 0. A negative picture number
  // goes into the file name with its sign.
  info = Read(R"({"du": 0, "frameArry": [{"pic": -5}], "timeArry": []})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->duration, 0);
  EXPECT_EQ(info->frame_prefix, "");  // a missing "n" is an empty prefix
  EXPECT_EQ(info->picture_paths, (std::vector<std::string>{dir_.path() + "/-5.png"}));
}

// The texts cover a root that is no object, a cut-off text, a missing "frameArry", each array
// given as another kind, and prefixes that lead out of the folder.
TEST_F(StickerPackageTest, Failures) {
  EXPECT_EQ(ReadAnimatedStickerPackage((dir_.path() + "/none").c_str()), nullptr);
  const char* bad[] = {
      "[]",
      "{\"frameArry\": [",
      "{\"timeArry\": []}",
      "{\"frameArry\": {}, \"timeArry\": []}",
      "{\"frameArry\": [], \"timeArry\": 3}",
      "{\"n\": \"../../x\", \"frameArry\": [{\"pic\": 1}], \"timeArry\": []}",
      "{\"n\": \"/abs/f\", \"frameArry\": [{\"pic\": 1}], \"timeArry\": []}",
  };
  for (const char* text : bad) EXPECT_EQ(Read(text), nullptr) << text;
  // The same kind of prefix passes when it stays inside: "sub" raises the depth to 1 and ".."
  // brings it back to 0.
  EXPECT_NE(Read("{\"n\": \"sub/../f\", \"frameArry\": [{\"pic\": 1}], \"timeArry\": []}"), nullptr);
}

}  // namespace
