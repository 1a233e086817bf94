/*
 * Sets all three description fields, replacing whatever they held before.
 */
#include "render/core/render_device_desc.h"

void RenderDeviceDesc::Init() {
  renderer_type = 5;
  flags = 0;
  texture_uniform_prefix = "RENDERER_Tex";
}
