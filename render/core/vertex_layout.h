// The attributes that vertex data feeds to a program, in order.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "base/memory/ref_object.h"

struct VertexAttribute {
  std::string name;
  bool normalized = false;
  uint32_t divisor = 0;  // 0: per-vertex data
  uint32_t offset = 0;   // bytes within the buffer
  uint32_t components = 0;
  uint8_t type = 8;  // component type code; 8 is float
  int32_t location = -1;
  uint32_t binding = 0;  // which of the four vertex buffer bindings
  uint8_t reserved = 3;

  VertexAttribute() = default;
  VertexAttribute(const std::string& n, uint32_t count, uint32_t byte_offset, int32_t default_location = -1,
                  uint8_t type_code = 8, uint32_t binding_index = 0)
      : name(n), offset(byte_offset), components(count), type(type_code), location(default_location),
        binding(binding_index) {}
};

class VertexLayout : public RefObject {
 public:
  VertexLayout() = default;
  explicit VertexLayout(std::vector<VertexAttribute> attributes) : attributes_(std::move(attributes)) {}
  void Add(const VertexAttribute& a) { attributes_.push_back(a); }
  const std::vector<VertexAttribute>& GetAttributes() const { return attributes_; }

 private:
  std::vector<VertexAttribute> attributes_;
};
