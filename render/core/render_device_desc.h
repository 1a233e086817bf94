// What the render context asks of the device it makes.
#pragma once

#include <stdint.h>

#include <string>

struct RenderDeviceDesc {
  uint8_t renderer_type = 0;  // 5 OpenGL ES 2.0, 6 OpenGL ES 3.0
  uint64_t flags = 0;
  std::string texture_uniform_prefix;  // sampler names: prefix + unit number

  // Renderer type 5, flags 0, prefix "RENDERER_Tex".
  void Init();
};
