/*
 * Compares links by type first, which the cast relies on, then by track id.
 */
#include "media_pool/plugin_decoder_holder.h"

DecoderLinkConf::~DecoderLinkConf() = default;

bool DecoderLinkConf::Equals(const LinkConf& other) const {
  if (other.type() != type()) return false;
  return static_cast<const DecoderLinkConf&>(other).track_id_ == track_id_;
}
