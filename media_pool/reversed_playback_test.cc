// Reversed playback on real clips, through the video pool as the media source service asks for
// frames, each answer checked against ffmpeg's own decode of the clip; and how often the track
// process sends each packet to its decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/crypto/md5.h"
#include "base/thread/mutex.h"
#include "decoder/media_packet.h"
#include "framework/core/micro_core.h"
#include "framework/core/plugin_test_util.h"
#include "framework/core/tarzo_media_base_plugin.h"
#include "media_pool/video_decoder_plugin.h"
#include "media_pool/video_pool_plugin.h"
#include "framework/core/id_allocator.h"
#include "media_pool/video_track_process.h"
#include "record/source/media_source_msg.h"
#include "media_pool/testing/pool_test_util.h"
#include "tests/fixtures/media/media_fixture.h"

using namespace media_test;
using plugin_test::WaitFor;

namespace {

constexpr int32_t kServiceId = 9;
constexpr int32_t kPoolId = 15;
constexpr int32_t kTrackId = 4;
constexpr int kRate = 30;
// Rounded down to 33333, so over the 300 frames of a clip the products fall up to about 100
// microseconds behind the real frame times.
constexpr int64_t kFrameUs = 1000000 / kRate;
constexpr double kSeconds = 10.0;

using pool_test::PictureMd5;

// The video packets of a file in decode order: (pts, key) in microseconds, from ffprobe.
std::vector<std::pair<int64_t, bool>> DecodeOrder(const std::string& path) {
  // One line for each packet, as in "1.033333,K__", in the order the file stores them, which is
  // the decode order.
  const std::string out = Run("ffprobe -v error -select_streams v -show_entries packet=pts_time,flags -of csv=p=0 '" +
                              path + "'");
  std::vector<std::pair<int64_t, bool>> packets;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    // For "1.033333,K__" atof stops at the comma, the half rounds to the nearest microsecond and
    // the result is (1033333, true). With nothing after the comma the index reads the string's
    // terminating zero, which counts as no key frame.
    packets.emplace_back(static_cast<int64_t>(atof(line.c_str()) * 1e6 + 0.5), line[comma + 1] == 'K');
  }
  return packets;
}

struct Clip {
  // Used as file name, as key of the checksum map and, by its first four letters, as the test's
  // name, so those letters must differ between clips. A name with "hevc" in it also turns on the
  // check for open groups.
  const char* name;
  const char* codec;
};

// HEVC with open groups of pictures: each key frame after the first is coded before the last
// pictures of the group it ends (they lean on it); H.264 with B-frames in closed groups.
const Clip kClips[] = {
    {"hevc_open_gop.mp4",
     "-c:v libx265 -x265-params keyint=30:min-keyint=30:scenecut=0:open-gop=1:bframes=4:log-level=error"},
    {"h264_bframes.mp4", "-c:v libx264 -g 30 -keyint_min 30 -sc_threshold 0 -bf 3"},
};

// Tells pictures apart by the checksum of their pixels. The checksums of ffmpeg's own decode are
// the reference, and an entry's position in that list is the frame's number.
class ReversedPlaybackTest : public ::testing::TestWithParam<Clip> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new MediaDir();
    md5s_ = new std::map<std::string, std::vector<std::string>>();
    for (const Clip& c : kClips) {
      const std::string path =
          dir_->Make(c.name, VideoSource(320, 240, kRate, kSeconds) + " " + c.codec + " -pix_fmt yuv420p");
      // A clip that could not be made gets no entry. SetUp then finds an empty list and its size
      // check fails the test.
      if (!path.empty()) (*md5s_)[c.name] = FrameMd5s(path, "yuv420p");
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete md5s_;
  }
  void SetUp() override {
    path_ = dir_->File(GetParam().name);
    md5s = (*md5s_)[GetParam().name];
    // 10 seconds at 30 frames each: exactly 300 checksums, or frame numbers and request times
    // would not match.
    ASSERT_EQ(static_cast<size_t>(kSeconds * kRate), md5s.size());
  }
  static TrackDef ReversedTrack(const std::string& path) {
    const int64_t length = static_cast<int64_t>(kSeconds * 1000000);
    TrackDef t;
    t.Init(path, kTrackId, 0, length, 0, length, 0);
    // Reversed changes the order of play, not the meaning of a time: the tests ask from the end
    // down to 0, and a time still names the picture the file shows there.
    t.AddPart(TrackPartDef(kTrackId, TrackPartDef::kModeReversed, 0, length, 0, length, 1.0f));
    return t;
  }
  // The frame's number in ffmpeg's decode, or -1 when its picture is not in the clip. Of two
  // identical pictures the first would be found, so the clip's pictures have to differ.
  int IndexOf(const VideoFrame& f) const {
    auto it = std::find(md5s.begin(), md5s.end(), PictureMd5(f));
    return it == md5s.end() ? -1 : static_cast<int>(it - md5s.begin());
  }

  static MediaDir* dir_;
  static std::map<std::string, std::vector<std::string>>* md5s_;
  std::string path_;
  std::vector<std::string> md5s;
};
MediaDir* ReversedPlaybackTest::dir_ = nullptr;
std::map<std::string, std::vector<std::string>>* ReversedPlaybackTest::md5s_ = nullptr;

// Stands in for the media source service: owner of the pool and end of its output link.
class Service : public pool_test::StandInPlugin {
 public:
  explicit Service(MicroCoreHandler* core) : StandInPlugin(core, kServiceId, "media_source_service", "mss") {}
  int32_t HandleMessage(const std::shared_ptr<PluginMsg>& msg) override {
    MutexLock lock(&mutex_);
    if (msg->type() == kVideoPoolErrorMsgType) errors.push_back(static_cast<VideoPoolPluginErrorMsg&>(*msg).code);
    return 0;
  }
  int32_t OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>&) override {
    if (data->kind() != PluginData::kVideoFrame) return 0;
    MutexLock lock(&mutex_);
    answers.push_back(std::static_pointer_cast<VideoFrameReq>(data));
    cv_.NotifyAll();
    return 0;
  }
  // The n-th answer (from 0), waiting for it with a generous bound.
  std::shared_ptr<VideoFrameReq> Answer(size_t n) {
    MutexLock lock(&mutex_);
    // One deadline for the whole wait, so that wake-ups for earlier answers do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (answers.size() <= n && cv_.WaitUntil(&lock, deadline)) {
    }
    // Checked again because the loop also ends on a timeout; null tells the caller that no answer
    // came.
    if (answers.size() <= n) return nullptr;
    return answers[n];
  }
  std::vector<int32_t> Errors() {
    MutexLock lock(&mutex_);
    return errors;
  }

 private:
  // Guards both lists, which the plugin fills while the test reads them.
  Mutex mutex_;
  CondVar cv_;
  std::vector<std::shared_ptr<VideoFrameReq>> answers;
  std::vector<int32_t> errors;
};

TEST_P(ReversedPlaybackTest, EveryRequestGetsFfmpegsPicture) {
  if (std::string(GetParam().name).find("hevc") != std::string::npos) {
    // The fixture has what the test is about: a key frame that comes, in decode order, before
    // pictures that show earlier.
    const auto packets = DecodeOrder(path_);
    int reordered = 0;
    // Starts at 1 because the first key frame has no group before it. A key frame counts when the
    // very next packet has an earlier time than its own.
    for (size_t i = 1; i + 1 < packets.size(); ++i) {
      if (packets[i].second && packets[i + 1].first < packets[i].first) ++reordered;
    }
    ASSERT_GE(reordered, 2);
  }
  auto core = MakeMicroCoreHandler();
  auto service = std::make_shared<Service>(core.get());
  ASSERT_EQ(0, service->CommonInit());
  auto pool = std::make_shared<VideoPoolPlugin>(core.get(), kPoolId);
  pool->SetOwnerId(kServiceId);
  ASSERT_EQ(0, pool->CommonInit());
  MediaPoolInitParams params;
  params.tracks = {ReversedTrack(path_)};
  ASSERT_EQ(0, pool->Init(params));
  pool->PushMessage(std::make_shared<PluginMsg>(kPrepareMsgType), true);
  ASSERT_EQ(0, core->LinkSourceDest(pool, service, std::make_shared<MediaLinkConf>(kPoolId, kServiceId, 1)));

  const int frames = static_cast<int>(md5s.size());
  std::vector<std::string> wrong;
  for (int k = 0; k < frames; ++k) {
    // Backwards through the clip: k = 0 asks for frame 299, k = 299 for frame 0.
    const int i = frames - 1 - k;
    auto ask = std::make_shared<VideoPoolPluginGetVideoFrameMsg>();
    ask->source_id = kTrackId;
    ask->part_index = 0;
    // The middle of the frame, which keeps the rounding of kFrameUs harmless. For frame 299 that
    // is 9983233, between its start at 9966667 and the end at 10000000.
    ask->part_pts = i * kFrameUs + kFrameUs / 2;
    core->SendMsg(kPoolId, ask);
    // Asked and awaited one by one, so the k-th answer belongs to the k-th request.
    auto answer = service->Answer(static_cast<size_t>(k));
    ASSERT_TRUE(answer) << "no answer for frame " << i;
    auto frame = answer->payload ? CastTo<VideoFrame>(answer->payload->data) : nullptr;
    // -2 stands for an answer without a frame, -1 for a picture that is not in the clip.
    // Mismatches are collected so that a failure shows the whole pattern at once.
    const int got = frame ? IndexOf(*frame) : -2;
    if (got != i) wrong.push_back(std::to_string(i) + "->" + std::to_string(got));
  }
  std::string list;
  for (const auto& w : wrong) list += w + " ";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << frames << " wrong (asked->got, -2 none): " << list;
  EXPECT_TRUE(service->Errors().empty());

  pool->PushMessage(std::make_shared<PluginMsg>(kStopMsgType), true);
  pool->CommonUninit();
  pool.reset();
  for (const auto& link : core->GetLinks()) core->UnlinkPluginByLinkInfo(link);
  service->CommonUninit();
}

// Counts what the track process hands its decoder, and passes it on.
class CountingHolder : public DecoderHolder {
 public:
  explicit CountingHolder(std::shared_ptr<DecoderHolder> inner) : inner_(std::move(inner)) {}
  int32_t MediaType() const override { return inner_->MediaType(); }
  int32_t CreateDecoder(const StreamInfo& info, int32_t id) override { return inner_->CreateDecoder(info, id); }
  void DestroyDecoder() override { inner_->DestroyDecoder(); }
  void SendPacket(const std::shared_ptr<MediaPacket>& packet) override {
    // Config packets hold decoder set-up and no picture, so they are passed on without being
    // counted.
    if (!(packet->type & kPacketConfig)) {
      // The lock covers only the count and is released before the packet is passed on.
      MutexLock lock(&mutex);
      ++sent[packet->mPts];
    }
    inner_->SendPacket(packet);
  }
  bool IsDecoderBusy() override { return inner_->IsDecoderBusy(); }
  int32_t DrainDecoder() override { return inner_->DrainDecoder(); }
  void ClearDecoder() override { inner_->ClearDecoder(); }
  void SetDecoderLimits(int32_t low, int32_t high) override { inner_->SetDecoderLimits(low, high); }

  Mutex mutex;
  // Sends by packet time in microseconds, the same key that DecodeOrder gives for the file.
  std::map<int64_t, int> sent;

 private:
  std::shared_ptr<DecoderHolder> inner_;
};

class CountingTrack : public VideoTrackProcess {
 public:
  CountingTrack(const TrackDef& t, MicroCoreHandler* core)
      : VideoTrackProcess(t, 157286400, core, VideoTrackProcessIdAllocator().Acquire(), -1) {}
  int32_t InitTrack() override {
    const int32_t ret = VideoTrackProcess::InitTrack();
    // The wrapper goes on after the base class has run, when holder_ is set. From then on the
    // track sends its packets through the counter without knowing it.
    counter = std::make_shared<CountingHolder>(holder_);
    holder_ = counter;
    return ret;
  }
  std::shared_ptr<CountingHolder> counter;
};

// Receives the track's answers and its drain replies, as the pool would.
class PoolStandIn : public pool_test::StandInPlugin, public TrackFrameReceiver {
 public:
  // Has the pool's id, which the track is given as its owner, so the drain replies arrive here.
  explicit PoolStandIn(MicroCoreHandler* core) : StandInPlugin(core, kPoolId, "video_pool_plugin", "video_pool_p") {}
  int32_t HandleMessage(const std::shared_ptr<PluginMsg>& msg) override {
    MutexLock lock(&mutex);
    if (msg->type() == kVideoDecoderFlushRspType) ++drains;
    return 0;
  }
  // Called by the track directly, not through a link. It takes the mutex, so the test must not
  // hold it while it drives the track.
  void OnReceiveFrame(const std::shared_ptr<DecodedFrameMsg>& frame, MediaTrackProcess*, const FrameRequest&) override {
    MutexLock lock(&mutex);
    answers.push_back(frame);
  }
  std::vector<std::shared_ptr<DecodedFrameMsg>> answers;
  int drains = 0;
};

TEST_P(ReversedPlaybackTest, EachPacketGoesToTheDecoderOnce) {
  const auto packets = DecodeOrder(path_);
  // One packet for each picture, so the number of frames can serve as the base for the packet
  // limits below.
  ASSERT_EQ(md5s.size(), packets.size());
  int keys = 0;
  for (const auto& p : packets) keys += p.second;
  auto core = MakeMicroCoreHandler();
  auto pool = std::make_shared<PoolStandIn>(core.get());
  ASSERT_EQ(0, pool->CommonInit());
  auto track = std::make_shared<CountingTrack>(ReversedTrack(path_), core.get());
  track->SetOwnerId(kPoolId);
  track->CommonInit();
  // The receiver and the owner are set before InitTrack and the first request, so no answer or
  // reply is without a place to go.
  track->SetFrameReceiver(pool.get());
  ASSERT_EQ(0, track->InitTrack());
  const int frames = static_cast<int>(md5s.size());
  int wrong = 0;
  for (int k = 0; k < frames; ++k) {
    const int i = frames - 1 - k;
    FrameRequest r;
    r.part = 0;
    r.forward = false;
    r.pts = i * kFrameUs + kFrameUs / 2;
    size_t before;
    {
      MutexLock lock(&pool->mutex);
      // Noted before the request, because the answer may come from within RequestFrame.
      before = pool->answers.size();
    }
    track->RequestFrame(r);
    // The pool's loop: a step at a time, finishing a drain when its reply is in.
    ASSERT_TRUE(WaitFor([&] {
      int drains;
      {
        MutexLock lock(&pool->mutex);
        if (pool->answers.size() > before) return true;
        drains = pool->drains;
        // Taken and reset under the lock, then handled outside it, since the calls below can
        // deliver an answer that needs the same mutex.
        pool->drains = 0;
      }
      if (drains > 0) track->FinishDecoding();
      track->DecodeStep();
      return false;
    })) << "frame " << i;
    MutexLock lock(&pool->mutex);
    auto frame = pool->answers[before] ? CastTo<VideoFrame>(pool->answers[before]->mFrame) : nullptr;
    // Adds 1 for a missing frame or the wrong picture.
    wrong += !frame || IndexOf(*frame) != i;
  }
  EXPECT_EQ(0, wrong);
  int total = 0, twice = 0;
  {
    MutexLock lock(&track->counter->mutex);
    for (const auto& p : packets) {
      // A time that was never sent reads as 0 and fails the next check.
      const int n = track->counter->sent[p.first];
      EXPECT_GE(n, 1) << "packet " << p.first << " never decoded";
      total += n;
      twice += n > 1;
    }
  }
  // Only where one group ends: the next key frame, for the pictures coded after it that show
  // before it, and the few packets coded before the group's last picture.
  EXPECT_LE(total, frames + 3 * keys) << total << " packets sent for " << frames;
  EXPECT_LE(twice, 3 * keys);
  track->Release();
  track->CommonUninit();
  pool->Flush();
  pool->CommonUninit();
}

INSTANTIATE_TEST_SUITE_P(Clips, ReversedPlaybackTest, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<Clip>& info) {
                           // Gives "hevc" and "h264"; the full names contain a dot, which is not
                           // allowed in a test name.
                           return std::string(info.param.name).substr(0, 4);
                         });

}  // namespace
