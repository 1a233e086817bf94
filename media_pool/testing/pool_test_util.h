// What the media pool's tests share: the md5 of a decoded picture as ffmpeg's framemd5 gives it,
// stand-in plugins for whoever owns or asks a pool part, a suite's clip directory, and the
// fixture of a decoder plugin linked to its owner with a clip's packets at hand.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/crypto/md5.h"
#include "base/thread/mutex.h"
#include "decoder/demuxer/ffmpeg_demuxer.h"
#include "decoder/media_packet.h"
#include "framework/core/micro_core.h"
#include "framework/core/tarzo_media_base_plugin.h"
#include "framework/core/tarzo_plugin.h"
#include "tests/fixtures/media/media_fixture.h"

namespace pool_test {

// A 160x120 H.264 encoding with a key frame every 30 pictures and no B-frames.
inline const char kGop30[] = " -c:v libx264 -g 30 -keyint_min 30 -sc_threshold 0 -bf 0 -pix_fmt yuv420p";

// The md5 of the visible rows of each plane of a yuv420p picture, as framemd5 of rawvideo.
inline std::string PictureMd5(const VideoFrame& f) {
  const int w = f.mWidth, h = f.mHeight, cw = (w + 1) / 2, ch = (h + 1) / 2;
  const std::pair<int, int> planes[3] = {{w, h}, {cw, ch}, {cw, ch}};
  Md5 md5;
  const uint8_t* base = f.Data();
  for (int i = 0; i < 3; ++i) {
    for (int y = 0; y < planes[i].second; ++y) md5.Update(base + static_cast<size_t>(y) * f.mLineSize[i], planes[i].first);
    base += f.mPlaneSize[i];
  }
  uint8_t digest[16];
  md5.Final(digest);
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// A plugin on a thread of its own that takes links and ignores what it is sent; the tests'
// stand-ins override what they record.
class StandInPlugin : public TarzoPlugin {
 public:
  StandInPlugin(MicroCoreHandler* core, int32_t id, const std::string& name, const std::string& short_name)
      : TarzoPlugin(core, id, name, short_name, kTaskQueueThreadFixed) {}
  int32_t HandleMessage(const std::shared_ptr<PluginMsg>&) override { return 0; }
  int32_t OnReceiveData(const std::shared_ptr<PluginData>&, const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnAddOutputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnRemoveOutputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnAddInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnRemoveInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }

  // A copy of v taken under the stand-in's mutex.
  template <typename T>
  T Get(const T& v) {
    MutexLock lock(&mutex);
    return v;
  }
  Mutex mutex;
};

// A suite whose clips the ffmpeg CLI makes once, into a directory of the suite's own.
template <typename Suite>
class ClipTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // ffmpeg <args> into the suite's directory; fails the suite set-up when ffmpeg fails.
  static void MakeClip(const std::string& name, const std::string& args) {
    if (!dir_) dir_ = new media_test::MediaDir();
    ASSERT_FALSE(dir_->Make(name, args).empty()) << name;
  }
  static std::string Clip(const std::string& name) { return dir_->File(name); }

  static inline media_test::MediaDir* dir_ = nullptr;
};

// A decoder plugin of type Plugin owned by a stand-in of type Owner, its output linked to the
// owner, and the packets of the suite's clip (the streams in mask) read in order.
template <typename Suite, typename Plugin, typename Owner>
class DecoderPluginTest : public ClipTest<Suite> {
 protected:
  DecoderPluginTest(int32_t owner_id, int32_t plugin_id, int32_t mask, int32_t link_media, std::string clip)
      : owner_id_(owner_id), plugin_id_(plugin_id), mask_(mask), link_media_(link_media), clip_(std::move(clip)) {}

  void SetUp() override {
    core = MakeMicroCoreHandler();
    owner = std::make_shared<Owner>(core.get(), owner_id_);
    plugin = std::make_shared<Plugin>(core.get(), plugin_id_);
    ASSERT_EQ(owner->CommonInit(), 0);
    plugin->SetOwnerId(owner_id_);
    ASSERT_EQ(plugin->CommonInit(), 0);
    ASSERT_EQ(core->LinkSourceDest(plugin, owner, std::make_shared<MediaLinkConf>(plugin_id_, owner_id_, link_media_)), 0);
    FFmpegDemuxer d;
    d.SetStreamMask(mask_);
    ASSERT_EQ(0, d.Open(this->Clip(clip_)));
    info = d.GetStreamInfo();
    while (MediaPacket* p = d.ReadPacket()) packets.push_back(MakeSharedFrame(p, false));
  }
  void TearDown() override {
    plugin->UnInit();
    plugin->CommonUninit();
    owner->CommonUninit();
  }

  std::shared_ptr<MicroCoreHandler> core;
  std::shared_ptr<Owner> owner;
  std::shared_ptr<Plugin> plugin;
  StreamInfo info;
  std::vector<std::shared_ptr<MediaPacket>> packets;

 private:
  const int32_t owner_id_;
  const int32_t plugin_id_;
  const int32_t mask_;
  const int32_t link_media_;
  const std::string clip_;
};

}  // namespace pool_test
