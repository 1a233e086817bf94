// What a texture to create looks like: format code, size, row pitch and usage.
#pragma once

#include <stdint.h>

#include "base/memory/ref_object.h"

class TextureDescriptor : public RefObject {
 public:
  TextureDescriptor(uint8_t format, uint32_t width, uint32_t height, uint32_t depth)
      : format_(format), width_(width), height_(height), depth_(depth) {}
  // The same six fields as another descriptor.
  explicit TextureDescriptor(const RefPtr<TextureDescriptor>& other);
  static RefPtr<TextureDescriptor> CopyFrom(const TextureDescriptor& other);

  uint8_t format_;
  uint32_t width_;
  uint32_t height_;
  uint32_t depth_;
  int32_t bytes_per_row_ = 0;  // 0: tightly packed rows
  int32_t usage_ = 0;
};
