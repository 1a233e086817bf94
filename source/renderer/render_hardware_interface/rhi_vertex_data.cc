/*
 * Keeps the vertex buffer slots of a draw and flags a slot when its contents change. A bad index
 * is logged as a warning; a set is then dropped.
 */
#include "source/renderer/render_hardware_interface/rhi_vertex_data.h"

#include "source/renderer/render_hardware_interface/renderer_log.h"

RHIVertexData::~RHIVertexData() {
  layout_.reset();
  index_buffer_.reset();
  for (int i = RENDERER_MAX_VERTEX_BUFFER_NUM - 1; i >= 0; --i) bindings_[i].buffer.reset();
}

void RHIVertexData::SetVertexBuffer(uint32_t index, const RefPtr<RHIVertexBuffer>& buffer, int32_t stride,
                                    int32_t offset) {
  if (index >= RENDERER_MAX_VERTEX_BUFFER_NUM) {
    RLOG_ASSERT_FAILED("RENDERER_MAX_VERTEX_BUFFER_NUM");
    return;
  }
  VertexBufferBinding& b = bindings_[index];
  // Must run before the assignments below, which would hide the difference. Setting equal values
  // leaves the flag alone, so an earlier change stays marked.
  if (b.buffer != buffer || b.stride != stride || b.offset != offset) b.dirty = true;
  b.buffer = buffer;
  b.stride = stride;
  b.offset = offset;
}

const VertexBufferBinding& RHIVertexData::GetVertexBuffer(uint32_t index) const {
  if (index >= RENDERER_MAX_VERTEX_BUFFER_NUM) {
    RLOG_ASSERT_FAILED("RENDERER_MAX_VERTEX_BUFFER_NUM");
    return bindings_[0];
  }
  return bindings_[index];
}

bool RHIVertexData::IsDirty() const {
  for (const VertexBufferBinding& b : bindings_)
    if (b.dirty) return true;
  // Nothing in this file clears the flags, so reading them has no side effect.
  return false;
}
