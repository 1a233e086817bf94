#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "decoder/media_packet.h"
#include "tests/fixtures/media/media_fixture.h"
#include "decoder/video/monitor_info.h"
#include "decoder/video/video_decoder.h"
#include "event/event_test_util.h"
#include "event/tarzo_event_report.h"
#include "framework/frame/frame_data_def.h"
#include "stat/stat_manager.h"

namespace {

struct StatEvent {
  int32_t id;
  std::map<std::string, std::string> params;
  int32_t priority;
};

class RecordingStatManager : public StatManager {
 public:
  int64_t Stat(int32_t event_id, const std::map<std::string, std::string>& params, int32_t priority,
               const std::vector<int32_t>&, const std::vector<StatTag>&, std::string*) override {
    events.push_back({event_id, params, priority});
    return static_cast<int64_t>(events.size());
  }
  std::vector<StatEvent> events;
};

class NullListener : public VideoDecoderListener {
 public:
  void OnDecodedFrame(VideoFrame*) override {}
  void OnDecodedMsgHandle(int) override {}
};

class DecoderEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGlobalStatManager(&stats_);
    report_id_ = reports_.Create()->GetId();
  }
  void TearDown() override { SetGlobalStatManager(nullptr); }
  VideoDecoderConfig Config(int codec, int type) {
    VideoDecoderConfig c;
    c.mWidth = 320;
    c.mHeight = 240;
    c.mCodec = codec;
    c.mCodecType = type;
    c.mReportId = report_id_;
    return c;
  }
  std::string Res() { return stats_.events.empty() ? "" : stats_.events.back().params["res"]; }

  RecordingStatManager stats_;
  event_test::RecordingReports reports_;
  int64_t report_id_ = -1;
  std::vector<std::pair<int32_t, std::string>> events() { return reports_.log()->texts(); }
  NullListener listener_;
};

TEST_F(DecoderEventsTest, CreationEventsCarryTheOutcome) {
  VideoDecoder* d = createVideoDecoder(Config(2, 0), &listener_);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(stats_.events.size(), 1u);
  const StatEvent& e = stats_.events[0];
  EXPECT_EQ(e.id, 20302);
  EXPECT_EQ(e.priority, 1);
  EXPECT_EQ(e.params.at("res"), "5");
  EXPECT_EQ(e.params.at("imp_name_"), "FFMpeg");
  EXPECT_EQ(e.params.at("manufacturer"), "FFMpeg");
  EXPECT_EQ(e.params.at("biz_type"), "2");
  EXPECT_EQ(e.params.at("ssrc"), "0");
  EXPECT_EQ(e.params.at("mCodec"), "2");
  EXPECT_EQ(e.params.at("width"), "320");
  EXPECT_EQ(e.params.at("height"), "240");
  EXPECT_EQ(e.params.at("mCodecType"), "0");
  EXPECT_EQ(e.params.at("use_texture"), "1");
  EXPECT_TRUE(e.params.count("cost"));
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].first, 10202);
  EXPECT_EQ(events()[0].second,
            "isH264orHevc=0&rv=5&mWidth=320&mHeight=240&mCodec=2&mRotate=0&mFrameRate=0&mDisplayAspectRatio=1&"
            "mColorSpace=0&mColorRange=0&mOutputTextureId=0&mSurface=0&mCodecType=0&mThreads=4&mOutputFormat=-1&"
            "mHFlip=0&mVFlip=0");
  d->Close();
  d->Release();
  // Destruction reports the statistics.
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(events()[1].first, 10201);
  EXPECT_EQ(events()[1].second.rfind("decoderType=2&useSurface=0&useNdk=0&width=0&height=0&format=0&", 0), 0u);

  struct Case {
    int codec, type;
    const char* res;
    bool made;
  };
  // No platform decoder here: H.264 and HEVC fall back to FFmpeg unless hardware only is asked.
  const Case cases[] = {{1, 0, "2", true}, {4, 1, "3", false}, {4, 2, "5", true}, {1, 3, "5", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.codec) + "/" + std::to_string(c.type));
    VideoDecoder* made = createVideoDecoder(Config(c.codec, c.type), &listener_);
    EXPECT_EQ(made != nullptr, c.made);
    EXPECT_EQ(Res(), c.res);
    EXPECT_EQ(events().back().second.rfind(std::string("isH264orHevc=1&rv=") + c.res + "&", 0), 0u);
    if (made) {
      made->Close();
      made->Release();
    }
  }
}

TEST_F(DecoderEventsTest, SurfaceIsReportedAsSetNotByAddress) {
  VideoDecoderConfig c = Config(2, 0);
  int object = 0;
  c.mSurface = &object;
  char address[32];
  snprintf(address, sizeof(address), "%p", static_cast<void*>(&object));
  VideoDecoder* d = createVideoDecoder(c, &listener_);
  ASSERT_NE(d, nullptr);
  ASSERT_FALSE(events().empty());
  EXPECT_NE(events()[0].second.find("&mSurface=1&"), std::string::npos);
  EXPECT_EQ(events()[0].second.find(address + 2), std::string::npos);
  d->Close();
  d->Release();
}

TEST_F(DecoderEventsTest, FailuresAreReported) {
  VideoDecoderConfig c = Config(2, 0);
  c.mOutputFormat = kPixelFormatTextureOES;
  EXPECT_EQ(createVideoDecoder(c, &listener_), nullptr);
  ASSERT_EQ(stats_.events.size(), 2u);
  EXPECT_EQ(stats_.events[0].id, 20303);
  EXPECT_EQ(stats_.events[0].params.at("major_err"), "-10004101");
  EXPECT_EQ(stats_.events[0].params.at("minor_err"), "0");
  EXPECT_EQ(stats_.events[0].params.at("type"), "4");
  EXPECT_EQ(stats_.events[0].params.at("imp_name_"), "FFMpeg");
  EXPECT_EQ(stats_.events[1].id, 20302);
  EXPECT_EQ(Res(), "6");

  // A decode failure goes out as well.
  VideoDecoder* d = createVideoDecoder(Config(2, 0), &listener_);
  ASSERT_NE(d, nullptr);
  auto* p = new VideoPacket(static_cast<uint8_t*>(calloc(1, 40)), 8, 2);
  p->type = 6;
  EXPECT_EQ(d->Decode(p), kVdecErrorPacketType);
  p->Release();
  EXPECT_EQ(stats_.events.back().id, 20303);
  EXPECT_EQ(stats_.events.back().params.at("major_err"), "-10004108");
  d->Close();
  d->Release();
}

TEST_F(DecoderEventsTest, NothingWithoutAManagerOrAReportId) {
  SetGlobalStatManager(nullptr);
  VideoDecoderConfig c = Config(2, 0);
  c.mReportId = -1;
  VideoDecoder* d = createVideoDecoder(c, &listener_);
  ASSERT_NE(d, nullptr);
  d->ReportError(-1);
  d->Close();
  d->Release();
  // An id that no report holds sends nothing either.
  c.mReportId = report_id_ + 1000;
  d = createVideoDecoder(c, &listener_);
  ASSERT_NE(d, nullptr);
  d->Close();
  d->Release();
  EXPECT_TRUE(stats_.events.empty());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(TarzoPylonReporter::ReportById(-1, 1, "x", false), -1);
  EXPECT_EQ(TarzoPylonReporter::ReportById(report_id_ + 1000, 1, "x", false), 0);
}

int64_t g_now = 0;
int64_t FakeNow() { return g_now; }

TEST(MonitorInfoTest, TimesAndTheDump) {
  MonitorInfo m;
  m.SetClock(&FakeNow);
  EXPECT_EQ(m.Dump(),
            "decoderType=1&useSurface=0&useNdk=0&width=0&height=0&format=0&inputFrameCount=0&outputFrameCount=0&"
            "totalDecTime=0&avgDecTime=0&maxDecTime=0&totalDecTimeSequence=0&avgDecTimeSequence=0&"
            "maxDecTimeSequence=0&totalSendTime=0&avgSendTime=0&totalFormatChangeTime=0&avgFormatChangeTime=0&"
            "flushTimes=0&flushTotalTime=0&flushMaxTime=0&flushAvgUseTime=0");
  g_now = 1000;
  m.OnInput(0);
  g_now = 1010;
  m.OnInput(33);
  m.OnInput(66);  // never comes out: stays pending
  g_now = 1040;
  EXPECT_EQ(m.OnOutput(0, 2, 1), 0);
  g_now = 1050;
  EXPECT_EQ(m.OnOutput(33, 4, 3), 0);
  media_test::LogCapture log;
  EXPECT_EQ(m.OnOutput(33, 100, 100), -1);  // already matched
  EXPECT_EQ(log.Count("can not find pts"), 1);
  m.OnFlush(12);
  m.OnFlush(4);
  m.SetPictureInfo(64, 48, 9);
  m.SetPictureInfo(1, 1, 1);
  EXPECT_EQ(m.Dump(),
            "decoderType=1&useSurface=0&useNdk=0&width=64&height=48&format=9&inputFrameCount=3&outputFrameCount=2&"
            "totalDecTime=80&avgDecTime=40&maxDecTime=40&totalDecTimeSequence=10&avgDecTimeSequence=10&"
            "maxDecTimeSequence=10&totalSendTime=6&avgSendTime=3&totalFormatChangeTime=4&avgFormatChangeTime=2&"
            "flushTimes=2&flushTotalTime=16&flushMaxTime=12&flushAvgUseTime=8");
}

}  // namespace
