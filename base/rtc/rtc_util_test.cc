#include "base/rtc/rtc_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/rtc/rtc_log.h"
#include "host/log/host_logcat.h"
#include "host/sysprop/host_sysprop.h"

TEST(RtcLogPrintfTest, TagInBracketsUnderTheStreamTag) {
  size_t mark = HostLogcatMark();
  RtcLogPrintf(5, "Enc", "x.cc", 12, "dropped %d", 1);
  EXPECT_TRUE(HostLogcatSince(mark).empty());
  RtcLogPrintf(6, "Enc", "dir/x.cc", 12, "bitrate %d", 800);
  auto out = HostLogcatSince(mark);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].tag, "vantor_rtc");
  EXPECT_EQ(out[0].text, "[NONE] (x.cc:12): [Enc]bitrate 800\n");
}

TEST(LocationTest, TextAndCut) {
  Location here = RTC_FROM_HERE;
  EXPECT_EQ(here.ToString().rfind("TestBody@rtc_util_test.cc:", 0), 0u) << here.ToString();
  std::string fn(200, 'f'), pos(100, 'p');
  Location long_one(fn.c_str(), pos.c_str());
  EXPECT_EQ(long_one.ToString(), (fn + "@" + pos).substr(0, 255));
  EXPECT_EQ(Location("Init", "audio_decoder_plugin:124").ToString(), "Init@audio_decoder_plugin:124");
}

TEST(ScreenShareName, OnlyTheExactScreenShareName) {
  const std::pair<const char*, bool> cases[] = {
      {"kyvern_video_screen_share", true},   {"kyvern_video_camera_large", false},
      {"kyvern_video_camera_small", false},  {"kyvern_video_camera_super", false},
      {"kyvern_video_screen_share2", false}, {"", false},
  };
  for (auto& [name, expected] : cases) EXPECT_EQ(IsScreenShareStreamName(name), expected) << name;
}

TEST(IdMapAndHardware, Basics) {
  RtcIdMap map;
  EXPECT_EQ(map.Find(7), nullptr);
  int x = 0;
  map.Set(7, &x);
  EXPECT_EQ(map.Find(7), &x);
  HostSetSystemProperty("ro.hardware", "qcom");
  EXPECT_EQ(GetHardwareName(), "qcom");
  HostClearSystemProperties();
  EXPECT_EQ(GetHardwareName(), "");
}

TEST(PcmDump, UnwritableDirectorySkipsTheDump) {
  struct stat st;
  if (stat("/sdcard", &st) == 0) GTEST_SKIP() << "/sdcard exists here";
  PcmDumpFile dump;
  dump.Open("encoded_audio.aac", "wb");
  EXPECT_FALSE(dump.Write("abc", 3));
  dump.Close();
  EXPECT_EQ(PcmDumpFile::Directory(), "/sdcard");
}

TEST(RingBufferTest, WrapsAndReadsInWritingOrder) {
  RingBuffer* b = RingBufferCreate(4, sizeof(int));
  ASSERT_NE(b, nullptr);
  int in1[] = {1, 2, 3}, in2[] = {4, 5, 6}, out[4] = {};
  EXPECT_EQ(RingBufferWrite(b, in1, 3), 3u);
  EXPECT_EQ(RingBufferRead(b, nullptr, out, 2), 2u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(RingBufferWrite(b, in2, 3), 3u);
  EXPECT_EQ(RingBufferAvailableRead(b), 4u);
  EXPECT_EQ(RingBufferAvailableWrite(b), 0u);
  EXPECT_EQ(RingBufferWrite(b, in2, 1), 0u);
  EXPECT_EQ(RingBufferRead(b, nullptr, out, 4), 4u);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{3, 4, 5, 6}));
  EXPECT_EQ(RingBufferAvailableRead(b), 0u);
  RingBufferFree(b);
}

TEST(RingBufferTest, OutPointerWithoutWrapPointsIntoTheBuffer) {
  RingBuffer* b = RingBufferCreate(8, 2);
  short in[] = {10, 20, 30};
  RingBufferWrite(b, in, 3);
  short scratch[3] = {};
  void* p = nullptr;
  EXPECT_EQ(RingBufferRead(b, &p, scratch, 2), 2u);
  EXPECT_EQ(p, b->data);
  EXPECT_EQ(scratch[0], 0);  // nothing copied
  EXPECT_EQ(static_cast<short*>(p)[1], 20);
  // Moving back re-exposes what was read; moves are clamped.
  EXPECT_EQ(RingBufferMoveReadPtr(b, -2), -2);
  EXPECT_EQ(RingBufferAvailableRead(b), 3u);
  EXPECT_EQ(RingBufferMoveReadPtr(b, 100), 3);
  EXPECT_EQ(RingBufferAvailableRead(b), 0u);
  RingBufferFree(b);
}

TEST(RingBufferTest, NullAndZeroSizes) {
  EXPECT_EQ(RingBufferCreate(0, 4), nullptr);
  EXPECT_EQ(RingBufferCreate(4, 0), nullptr);
  int v = 0;
  EXPECT_EQ(RingBufferWrite(nullptr, &v, 1), 0u);
  EXPECT_EQ(RingBufferRead(nullptr, nullptr, &v, 1), 0u);
  EXPECT_EQ(RingBufferAvailableRead(nullptr), 0u);
  EXPECT_EQ(RingBufferMoveReadPtr(nullptr, 1), 0);
  RingBufferInit(nullptr);
  RingBufferFree(nullptr);
}
