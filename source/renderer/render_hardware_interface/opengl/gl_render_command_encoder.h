// Command queue, command buffers and the render command encoder over OpenGL ES: the encoder
// collects one draw, the buffer runs its draws in order at commit.
#pragma once

#include <stdint.h>

#include <vector>

#include "source/renderer/render_hardware_interface/opengl/gl_api.h"
#include "source/renderer/render_hardware_interface/rhi_command.h"

class GLDevice;
class GLProgram;

// Meant for a single pass: set state, record a draw, then let the command buffer execute it. The
// uniform set, vertex data, textures and draw command that Execute reads are held by the base
// class.
class GLRenderCommandEncoder : public RenderCommandEncoder {
 public:
  explicit GLRenderCommandEncoder(GLDevice* device) : device_(device) {}
  ~GLRenderCommandEncoder() override;

  void CommandHook() override {}
  void Clear(uint8_t r, uint8_t g, uint8_t b, uint8_t a) override;
  void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void SetCullMode(uint8_t code) override;
  void SetFrontFace(uint8_t code) override;
  void SetBlendFunc(const BlendFunc& blend) override;
  void ReservedA() override {}
  void ReservedB() override {}
  void SetAttribute(const char* name, int32_t components, int32_t stride, int32_t offset) override;
  void SetAttributeBuffer(const char* name, int32_t components, int32_t stride, int32_t offset,
                          const RefPtr<RHIVertexBuffer>& buffer) override;
  void SetLineWidth(uint16_t width) override;
  void SetProgram(const RefPtr<RHIProgram>& program) override;
  void DrawElements(uint8_t primitive, int32_t count, uint8_t index_type, int64_t offset) override;
  void DrawArrays(uint8_t primitive, int32_t first, int32_t count) override;
  void SetUniform(const char* name, uint8_t type, const void* data, int32_t count) override;

  // The collected draw; run by the command buffer at commit.
  void Execute();

 private:
  // A plain pointer that holds no reference, so the device must outlive the encoder.
  GLDevice* device_;
  RefPtr<GLProgram> program_;
  // One and zero mean that the source replaces the destination, so an encoder that sets no factors
  // draws with blending off.
  BlendFunc blend_{GL_ONE, GL_ZERO};
  // The last code given to SetCullMode. It starts at 0, culling off, which is also GL's initial
  // state.
  uint8_t cull_mode_ = 0;
  // True from SetViewport until the pop in Execute, so an encoder has at most one entry on the
  // viewport stack.
  bool viewport_pushed_ = false;
};

class GLCommandBuffer : public RHICommandBuffer {
 public:
  explicit GLCommandBuffer(GLDevice* device) : device_(device) {}
  RefPtr<RenderCommandEncoder> CreateRenderCommandEncoder() override;
  void Commit() override;
  void Flush() override;
  void Finish() override;
  void Reserved() override {}
  // Counts encoders not yet committed; it is 0 again after Commit.
  size_t GetEncoderCount() const { return encoders_.size(); }

 private:
  // Strong references in creation order, which is the order of execution.
  std::vector<RefPtr<GLRenderCommandEncoder>> encoders_;
  GLDevice* device_;
};

class GLCommandQueue : public RHICommandQueue {
 public:
  explicit GLCommandQueue(GLDevice* device) : device_(device) {}
  RefPtr<RHICommandBuffer> CreateCommandBuffer() override;

 private:
  GLDevice* device_;
};
