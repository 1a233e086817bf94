// The base of plugins that push media downstream over typed links: an output table by
// destination, one-call linking with a MediaLinkConf, and sending to every link that carries an
// item's type.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/thread/mutex.h"
#include "framework/core/msg_type.h"
#include "framework/core/tarzo_plugin.h"

// Delivery to at least one output failed.
constexpr int32_t kFwErrDispatchFailed = -10000002;

// The configuration of media links: source id, destination id and type mask.
class MediaLinkConf : public LinkConf {
 public:
  static constexpr int64_t kType = kMediaLinkConfType;

  MediaLinkConf(int32_t source_id, int32_t destination_id, int32_t mask)
      : LinkConf(kType), source_id_(source_id), destination_id_(destination_id), mask_(mask) {}
  ~MediaLinkConf() override;
  bool Equals(const LinkConf& other) const override;
  // "%d -> %d : %d".
  std::string ToString() const override;

  int32_t source_id() const { return source_id_; }
  int32_t destination_id() const { return destination_id_; }
  int32_t mask() const { return mask_; }

 private:
  const int32_t source_id_;
  const int32_t destination_id_;
  const int32_t mask_;
};

class MediaBasePlugin : public TarzoPlugin {
 public:
  // Link type mask.
  enum LinkType : int32_t { kLinkVideo = 1, kLinkAudio = 2, kLinkAll = 3 };
  struct OutputLink {
    int32_t mask;
    std::shared_ptr<PluginLink> link;
  };

  // context: an opaque value of the creator, kept for derived plugins.
  MediaBasePlugin(MicroCoreHandler* micro_core, int32_t id, const std::string& long_name,
                  const std::string& short_name, void* context, int32_t thread_mode);
  ~MediaBasePlugin() override;

  static int64_t TypeId();
  TarzoPlugin* QueryInterface(int64_t class_id) override;

  int32_t Link(const std::shared_ptr<TarzoPlugin>& destination, int32_t mask);
  int32_t LinkFrom(const std::shared_ptr<TarzoPlugin>& source, int32_t mask);
  int32_t Unlink(const std::shared_ptr<TarzoPlugin>& destination, int32_t mask);
  int32_t UnlinkFrom(const std::shared_ptr<TarzoPlugin>& source, int32_t mask);
  // To every output whose mask has every bit of mask, in ascending destination id. 0, or
  // -10000002 when any delivery failed (every output is tried).
  int32_t SendDataToOutputs(const std::shared_ptr<PluginData>& data, int32_t mask);
  // Destinations of the outputs that carry mask (empty entries for destinations that are gone).
  std::vector<std::shared_ptr<TarzoPlugin>> GetOutputPlugins(int32_t mask);

  int32_t OnAddOutputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnRemoveOutputLink(const std::shared_ptr<PluginLink>& link) override;
  // Installs the idle hook.
  int32_t OnInit() override;

  void* context() const { return context_; }

 private:
  std::shared_ptr<TarzoPlugin> Self();

  void* const context_;
  Mutex link_mutex_;
  std::map<int32_t, OutputLink> outputs_ PXNE_GUARDED_BY(link_mutex_);
};
