/*
 * Defines the default sampler and unpacks clear colours, low byte first: 0x80402010 becomes {16,
 * 32, 64, 128}.
 */
#include "source/renderer/render_hardware_interface/rhi_resources.h"

const SamplerState kDefaultSamplerState = {1, 1, 1, 1};

void RenderTarget::SetClearColor(uint32_t rgba) {
  clear_color_[0] = static_cast<uint8_t>(rgba & 0xff);
  clear_color_[1] = static_cast<uint8_t>((rgba >> 8) & 0xff);
  clear_color_[2] = static_cast<uint8_t>((rgba >> 16) & 0xff);
  clear_color_[3] = static_cast<uint8_t>((rgba >> 24) & 0xff);
  // Even a colour of 0 switches this on.
  clear_always_ = true;
}
