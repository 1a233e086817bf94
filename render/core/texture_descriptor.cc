/*
 * Copies the six fields of a TextureDescriptor into a new object, from a counted pointer that may
 * be null or from a plain reference.
 */
#include "render/core/texture_descriptor.h"

TextureDescriptor::TextureDescriptor(const RefPtr<TextureDescriptor>& other)
    : format_(other ? other->format_ : 0),
      width_(other ? other->width_ : 0),
      height_(other ? other->height_ : 0),
      depth_(other ? other->depth_ : 0),
      bytes_per_row_(other ? other->bytes_per_row_ : 0),
      usage_(other ? other->usage_ : 0) {}

RefPtr<TextureDescriptor> TextureDescriptor::CopyFrom(const TextureDescriptor& other) {
  RefPtr<TextureDescriptor> copy(new TextureDescriptor(other.format_, other.width_, other.height_, other.depth_));
  // Not constructor arguments, so they would stay 0.
  copy->bytes_per_row_ = other.bytes_per_row_;
  copy->usage_ = other.usage_;
  return copy;
}
