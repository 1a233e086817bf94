/*
 * Forwards decoded data from a decoder plugin to whichever single output link was added last,
 * until that link is removed.
 */
#include "media_pool/decoder_plugin_base.h"

#include "media_pool/media_pool_log.h"

DecoderPluginBase::DecoderPluginBase(MicroCoreHandler* micro_core, int32_t id, const std::string& long_name,
                                     const std::string& short_name, const char* log_tag)
    : TarzoPlugin(micro_core, id, long_name, short_name, kTaskQueueThreadFixed), log_tag_(log_tag) {}

DecoderPluginBase::~DecoderPluginBase() = default;

int32_t DecoderPluginBase::OnAddOutputLink(const std::shared_ptr<PluginLink>& link) {
  // A null link is ignored and leaves the current output in place; a second link replaces the
  // first.
  if (link) output_ = link;
  return 0;
}

int32_t DecoderPluginBase::OnRemoveOutputLink(const std::shared_ptr<PluginLink>&) {
  output_.reset();
  return 0;
}

void DecoderPluginBase::SendOutput(const std::shared_ptr<PluginData>& data) {
  // The local copy keeps the link alive until SendData returns, even if that call leads back to a
  // reset of output_.
  std::shared_ptr<PluginLink> link = output_;
  if (!link) {
    MEDIA_POOL_LOG(kZelLogError, log_tag_, "can not find next output link");
    return;
  }
  link->SendData(data);
}
