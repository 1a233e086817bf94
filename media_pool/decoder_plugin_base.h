// What the audio and the video decoder plugins share: a thread of their own, no input links,
// one output link to their track process, and decoded frames sent out on it.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "framework/core/tarzo_plugin.h"

class DecoderPluginBase : public TarzoPlugin {
 public:
  int32_t OnAddOutputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnRemoveOutputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnAddInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnRemoveInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }

 protected:
  // log_tag names the plugin in the log lines of the base.
  DecoderPluginBase(MicroCoreHandler* micro_core, int32_t id, const std::string& long_name,
                    const std::string& short_name, const char* log_tag);
  ~DecoderPluginBase() override;

  // Out on the output link, from whatever thread the decoder calls from; dropped (logged)
  // when there is none.
  void SendOutput(const std::shared_ptr<PluginData>& data);
  void ResetOutput() { output_.reset(); }

 private:
  const char* const log_tag_;
  std::shared_ptr<PluginLink> output_;
};
