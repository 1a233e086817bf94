// Which vertex buffers feed a draw, with its layout; and the uniform values it sends.
#pragma once

#include <stdint.h>

#include "render/core/vertex_layout.h"
#include "source/renderer/render_hardware_interface/rhi_resources.h"
#include "source/renderer/render_hardware_interface/uniform_value.h"

// Valid slots are 0 to 3; index 4 is already out of range.
#define RENDERER_MAX_VERTEX_BUFFER_NUM 4

struct VertexBufferBinding {
  RefPtr<RHIVertexBuffer> buffer;
  int32_t stride = 0;
  int32_t offset = 0;
  // Raised by SetVertexBuffer. GetVertexBuffer hands out const references, so lowering it is left
  // to code with access to bindings_.
  bool dirty = false;
};

class RHIVertexData : public RefObject {
 public:
  RHIVertexData() = default;
  ~RHIVertexData() override;

  void SetVertexBuffer(uint32_t index, const RefPtr<RHIVertexBuffer>& buffer, int32_t stride, int32_t offset);
  // Binding 0 for an index out of range.
  const VertexBufferBinding& GetVertexBuffer(uint32_t index) const;
  // Does not raise a dirty flag, and neither does SetIndexBuffer: IsDirty speaks for the vertex
  // buffer slots alone.
  void SetLayout(const RefPtr<VertexLayout>& layout) { layout_ = layout; }
  const RefPtr<VertexLayout>& GetLayout() const { return layout_; }
  void SetIndexBuffer(const RefPtr<RHIIndexBuffer>& buffer) { index_buffer_ = buffer; }
  const RefPtr<RHIIndexBuffer>& GetIndexBuffer() const { return index_buffer_; }
  bool IsDirty() const;

 protected:
  VertexBufferBinding bindings_[RENDERER_MAX_VERTEX_BUFFER_NUM];
  RefPtr<RHIIndexBuffer> index_buffer_;
  uint32_t word0_ = 0;
  uint32_t word1_ = 0;
  RefPtr<VertexLayout> layout_;
  uint32_t word2_ = 0;
  uint32_t word3_ = 0;
};

class RHIProgram;

// Separates storing values from sending them: SetUniform takes one value at a time, and Apply has
// no arguments, so it depends on what was set before.
class RHIUniformSet : public RefObject {
 public:
  virtual bool SetUniform(const UniformValue& value) = 0;
  virtual void SetProgram(const RefPtr<RHIProgram>& program) = 0;
  virtual void Apply() = 0;
};
