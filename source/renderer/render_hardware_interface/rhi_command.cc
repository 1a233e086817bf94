/*
 * Keeps an encoder's textures in first-bound order: a repeated unit and name swaps the texture in
 * place, and a null name counts as empty.
 */
#include "source/renderer/render_hardware_interface/rhi_command.h"

void RenderCommandEncoder::SetTexture(const char* name, const RefPtr<RHITexture>& texture, int32_t unit) {
  TextureBinding binding;
  binding.texture = texture;
  binding.name = name ? name : "";
  binding.unit = unit;
  for (TextureBinding& b : textures_) {
    if (b.unit == binding.unit && b.name == binding.name) {
      b.texture = texture;
      return;
    }
  }
  textures_.push_back(binding);
}
