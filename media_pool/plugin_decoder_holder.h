// What the audio and the video decoder holders share: the decoder plugin of one track process,
// started with the track process as its owner and linked back to it, packets pushed to it as
// data, and its task queue and the owner's emptied when the decoder is cleared.
#pragma once

#include <stdint.h>

#include <memory>

#include "framework/core/micro_core.h"
#include "framework/core/plugin_interface.h"
#include "framework/task/serial_task_queue.h"
#include "media_pool/media_track_process.h"

constexpr int64_t kVideoDecoderLinkToken = MsgTypeNumber(kMsgFamilyMediaLink, 1);
constexpr int64_t kAudioDecoderLinkToken = MsgTypeNumber(kMsgFamilyMediaLink, 2);

// The decoder-to-track link: equal for the same kind and track.
class DecoderLinkConf : public LinkConf {
 public:
  DecoderLinkConf(int64_t token, int32_t track_id) : LinkConf(token), track_id_(track_id) {}
  ~DecoderLinkConf() override;
  bool Equals(const LinkConf& other) const override;
  std::string ToString() const override { return std::string(); }
  int32_t track_id() const { return track_id_; }

 private:
  const int32_t track_id_;
};

template <typename Plugin, typename Packet>
class PluginDecoderHolder : public DecoderHolder {
 public:
  void SendPacket(const std::shared_ptr<MediaPacket>& packet) override {
    if (plugin_ && CastTo<Packet>(packet)) plugin_->PushData(packet, false);
    fed_ = true;
  }
  void DestroyDecoder() override {
    if (!plugin_) return;
    WakePlugin(true);
    plugin_->UnInit();
    WakePlugin(false);
    plugin_->CommonUninit();
    plugin_.reset();
    fed_ = false;
  }
  void ClearDecoder() override {
    if (!Holding()) return;
    if (plugin_) {
      WakePlugin(true);
      plugin_->GetTaskQueue()->Flush(true, true);
      plugin_->Clear();
      if (std::shared_ptr<MediaTrackProcess> owner = owner_.lock()) owner->GetTaskQueue()->Flush(true, true);
      WakePlugin(false);
    }
    fed_ = false;
  }

  const std::shared_ptr<Plugin>& plugin() const { return plugin_; }

 protected:
  PluginDecoderHolder(MicroCoreHandler* micro_core, std::weak_ptr<MediaTrackProcess> owner)
      : owner_(std::move(owner)), micro_core_(micro_core) {}

  // A new plugin with the owner as its owner, common-inited; the owner, or null (no plugin
  // made) when it is gone.
  std::shared_ptr<MediaTrackProcess> StartPlugin(int32_t plugin_id) {
    std::shared_ptr<MediaTrackProcess> owner = owner_.lock();
    if (!owner) return nullptr;
    plugin_ = std::make_shared<Plugin>(micro_core_, plugin_id);
    plugin_->SetOwnerId(owner->id());
    plugin_->CommonInit();
    return owner;
  }
  // The plugin's frames go to the owner.
  void LinkToOwner(const std::shared_ptr<MediaTrackProcess>& owner, int64_t token, int32_t track_id) {
    if (micro_core_) micro_core_->LinkSourceDest(plugin_, owner, std::make_shared<DecoderLinkConf>(token, track_id));
    fed_ = false;
  }
  // More than limit + slack data tasks wait in the plugin's queue.
  bool PluginQueueOver(int32_t slack) {
    return plugin_ && plugin_->GetTaskQueue()->GetDataTaskCount() > limit_ + slack;
  }
  // More than limit + slack decoded frames wait in the owner's queue.
  bool OwnerQueueOver(int32_t slack) {
    std::shared_ptr<MediaTrackProcess> owner = owner_.lock();
    return owner && owner->GetTaskQueue()->GetDataTaskCount() > limit_ + slack;
  }
  // The decoder may hold pictures or packets.
  virtual bool Holding() const { return fed_; }
  // Around stopping and clearing: ends a wait of the plugin's thread inside the decoder.
  virtual void WakePlugin(bool) {}

  int32_t limit_ = 40;
  bool fed_ = false;
  std::shared_ptr<Plugin> plugin_;
  std::weak_ptr<MediaTrackProcess> owner_;
  MicroCoreHandler* micro_core_;
};
