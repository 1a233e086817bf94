/*
 * Tests the log's two routes and the frame helpers. Standard error is redirected to a temporary
 * file by StderrCapture, logcat records are read back from the host's log after a mark, and
 * callback lines collect in one shared list. The callback is global state, so each log test first
 * sets the one it needs, and the test that installs Collect removes it again.
 */
#include "render/core/render_log.h"

#include <android/log.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/log/host_logcat.h"

namespace {

// Everything written to standard error while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    // Must be a writable array, since mkstemp replaces the X characters in place with the name it
    // chose.
    char path[] = "/tmp/pxne_render_log_XXXXXX";
    int fd = mkstemp(path);
    path_ = path;
    // Text already buffered has to reach the real standard error before descriptor 2 is pointed at
    // the file.
    fflush(stderr);
    saved_ = dup(2);
    dup2(fd, 2);
    // Descriptor 2 now refers to the file as well, so this one is no longer needed.
    close(fd);
  }
  ~StderrCapture() {
    Restore();
    unlink(path_.c_str());
  }
  // Restoring first flushes pending output into the file, so the read sees all of it. It also ends
  // the capture: later output goes to the real standard error.
  std::string Text() {
    Restore();
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  void Restore() {
    // A negative saved_ means already restored, so the destructor can follow Text without closing
    // the descriptor twice.
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

struct Line {
  int level;
  std::string tag, file, function, message;
  int module, line;
};
// One list for the whole test program, because Collect is a plain function pointer and can carry
// no state of its own. Tests clear it before use.
std::vector<Line>& Lines() {
  static std::vector<Line> lines;
  return lines;
}
int Collect(int level, const char* tag, int module, const char* file, int line, const char* function,
            const char* message) {
  Lines().push_back({level, tag, file, function, message, module, line});
  return 0;
}

TEST(RenderLogTest, WithoutACallbackOneLogcatRecordAndOneStderrLine) {
  SetRenderLogCallback(nullptr);
  size_t mark = HostLogcatMark();
  StderrCapture capture;
  log_message(LogLocation{"canvas", 42, 5}, "scene %d of %s", 3, "four");
  std::string err = capture.Text();
  auto records = HostLogcatSince(mark);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].prio, ANDROID_LOG_WARN);
  EXPECT_EQ(records[0].tag, "VOXE");
  EXPECT_EQ(records[0].text, "[canvas:42] scene 3 of four");
  // The date and time vary from run to run, so the pattern fixes only their digits' layout;
  // everything after them must match exactly.
  EXPECT_TRUE(std::regex_match(
      err, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}: W/VOXE \[canvas:42\] scene 3 of four\n)")))
      << err;

  struct Case {
    int level;
    char letter;
  } cases[] = {{2, 'V'}, {3, 'D'}, {4, 'I'}, {6, 'E'}, {7, 'F'}};
  for (const Case& c : cases) {
    // A new capture for each level, so the text read back holds only that level's line.
    StderrCapture each;
    log_message(LogLocation{"f", 1, c.level}, "x");
    std::string text = each.Text();
    // The stamp takes 19 characters, the milliseconds 4 and ": " another 2, so the level letter
    // stands at index 25.
    ASSERT_GT(text.size(), 26u);
    EXPECT_EQ(text[25], c.letter) << text;
  }
  // Below the threshold: nothing anywhere.
  mark = HostLogcatMark();
  StderrCapture quiet;
  // Level 1 lies just under the threshold, while level 2 in the cases above still passes.
  log_message(LogLocation{"f", 1, 1}, "dropped");
  EXPECT_EQ(quiet.Text(), "");
  EXPECT_TRUE(HostLogcatSince(mark).empty());
}

TEST(RenderLogTest, AnInstalledCallbackTakesEveryLineAlone) {
  SetRenderLogCallback(&Collect);
  Lines().clear();
  size_t mark = HostLogcatMark();
  StderrCapture capture;
  RENDER_LOG("render_plugin", kZelLogError, "init %s", "failed");
  std::string text(2000, 'q');
  log_message(LogLocation{"long", 7, 5}, "%s", text.c_str());
  // The render hardware interface's log reaches the same callback.
  RLOG(kZelLogError, "from the RHI");
  std::string err = capture.Text();
  // Removed before the first ASSERT, which could leave the test early with Collect still
  // installed.
  SetRenderLogCallback(nullptr);

  ASSERT_EQ(Lines().size(), 3u);
  EXPECT_EQ(Lines()[0].level, 6);
  EXPECT_EQ(Lines()[0].tag, "VOXE");
  EXPECT_EQ(Lines()[0].module, -1);
  EXPECT_EQ(Lines()[0].file, "render_plugin");
  EXPECT_EQ(Lines()[0].function, "");
  EXPECT_EQ(Lines()[0].message, "init failed");
  // 2000 characters are cut to 1022, the 1023-byte buffer less its terminator.
  EXPECT_EQ(Lines()[1].message, std::string(1022, 'q'));
  EXPECT_EQ(Lines()[2].tag, "RENDERER");
  EXPECT_EQ(Lines()[2].message, "from the RHI");
  EXPECT_EQ(err, "");
  // Checks only this log's tag, so records that others write to logcat don't matter.
  for (const HostLogRecord& r : HostLogcatSince(mark)) EXPECT_NE(r.tag, "VOXE");
}

TEST(RenderLogTest, FormatStringKeepsAtMost2047Characters) {
  EXPECT_EQ(FormatString("%d-%s", 5, "x"), "5-x");
  EXPECT_EQ(FormatString(nullptr), "");
  EXPECT_EQ(FormatString("%s", ""), "");
  std::string big(3000, 'z');
  EXPECT_EQ(FormatString("%s", big.c_str()), std::string(2047, 'z'));
  EXPECT_EQ(PassThrough(7), 7);
}

// The cases cover fractional factors (99 * 0.5 gives 49), the fixed 1024 of format 24, formats
// without a row (2 and 99) and a plane number past 3.
TEST(RenderLogTest, PlaneLineSizes) {
  struct Case {
    int format, width, plane, expected;
  } cases[] = {
      {9, 1280, 1, 640},  {9, 1280, 0, 1280}, {5, 1280, 0, 5120}, {24, 1280, 1, 1024}, {24, 1280, 0, 1280},
      {3, 101, 0, 303},   {17, 99, 2, 49},    {16, 99, 2, 99},    {12, 640, 1, 640},   {7, 10, 3, 10},
      {25, 10, 0, 80},    {21, 10, 0, 40},    {2, 1280, 0, -1},   {99, 1280, 0, -1},   {9, 1280, 7, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetPlaneLineSize(c.format, c.width, c.plane), c.expected) << c.format << "/" << c.plane;
}

// Format 21 has a row size of 5120 here, so a line of 9999 would give about 0.51 if it weren't
// exempt as a texture format. Rotation 180 shrinks the width, as 0 does; only 90 and 270 move the
// share to the height.
TEST(RenderLogTest, FrameTextureRegions) {
  struct Case {
    bool external;
    int format, width, line, rotation;
    float w, h;
  } cases[] = {
      {false, 12, 1280, 1536, 0, 1280.0f / 1536, 1},
      {false, 12, 1280, 1536, 90, 1, 1280.0f / 1536},
      {false, 12, 1280, 1536, 270, 1, 1280.0f / 1536},
      {false, 12, 1280, 1536, 180, 1280.0f / 1536, 1},
      {true, 12, 1280, 1536, 90, 1, 1},
      {false, 21, 1280, 9999, 0, 1, 1},
      {false, 5, 100, 512, 0, 400.0f / 512, 1},
      {false, 12, 1280, 0, 0, 1, 1},     // no line size: nothing to divide by
      {false, 12, 1280, 640, 0, 1, 1},   // narrower than its pixels: not stretched
      {false, 99, 1280, 1536, 0, 1, 1},  // unknown format
  };
  for (const Case& c : cases) {
    TexRegion r = ComputeFrameTexRegion(c.external, c.format, c.width, c.line, c.rotation);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_FLOAT_EQ(r.width, c.w) << c.format << "/" << c.line << "/" << c.rotation;
    EXPECT_FLOAT_EQ(r.height, c.h) << c.format << "/" << c.line << "/" << c.rotation;
  }
}

TEST(RenderLogTest, YuvMatricesGiveTheStandardsColours) {
  // (Y, U - 0.5, V - 0.5, 1) through the column-major matrix.
  auto rgb = [](const float* m, float y, float u, float v) {
    float in[4] = {y, u - 0.5f, v - 0.5f, 1};
    std::vector<float> out(3);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) out[r] += m[c * 4 + r] * in[c];
    return out;
  };
  // The chroma inputs become -0.25 and 0.25, so BT.601 red is 0.5 + 1.402 * 0.25 = 0.8505. Values
  // this far from grey make a swapped row or column show.
  auto bt601 = rgb(GetYuvToRgbMatrix(0), 0.5f, 0.25f, 0.75f);
  EXPECT_NEAR(bt601[0], 0.5f + 1.402f * 0.25f, 1e-6);
  EXPECT_NEAR(bt601[1], 0.5f + 0.344136f * 0.25f - 0.714136f * 0.25f, 1e-6);
  EXPECT_NEAR(bt601[2], 0.5f - 1.772f * 0.25f, 1e-6);
  auto bt709 = rgb(GetYuvToRgbMatrix(1), 0.5f, 0.25f, 0.75f);
  EXPECT_NEAR(bt709[0], 0.5f + 1.5748f * 0.25f, 1e-6);
  EXPECT_NEAR(bt709[1], 0.5f + 0.187324f * 0.25f - 0.468124f * 0.25f, 1e-6);
  EXPECT_NEAR(bt709[2], 0.5f - 1.8556f * 0.25f, 1e-6);
  // Any colour space other than 1 returns the very same BT.601 array.
  EXPECT_EQ(GetYuvToRgbMatrix(2), GetYuvToRgbMatrix(0));
}

}  // namespace
