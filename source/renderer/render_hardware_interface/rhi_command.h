// Abstract commands, command buffers and queues, and the base of every render command encoder.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "source/renderer/render_hardware_interface/rhi_resources.h"
#include "source/renderer/render_hardware_interface/rhi_vertex_data.h"

// Root of the encoder hierarchy; a concrete encoder has to supply CommandHook along with the rest
// of the pure virtual calls.
class RHICommand : public RefObject {
 public:
  virtual void CommandHook() = 0;
};

// Primitive codes: 0 points, 1 lines, 2 line strip, 3 triangles, 4 triangle strip.
class RHIDrawCommand : public RefObject {
 public:
  explicit RHIDrawCommand(uint8_t primitive) : primitive(primitive) {}
  // Lets code that holds only the base pointer tell which subclass it has, and so which fields it
  // may read after a cast.
  virtual int GetKind() const = 0;
  uint8_t primitive;
};

class DrawArraysCommand : public RHIDrawCommand {
 public:
  DrawArraysCommand(uint8_t primitive, int32_t first_vertex, int32_t vertex_count)
      : RHIDrawCommand(primitive), first(first_vertex), count(vertex_count) {}
  int GetKind() const override { return 0; }
  int32_t first;
  int32_t count;
};

// Index type codes: 0 unsigned byte, 1 unsigned short, 2 unsigned int.
class DrawElementsCommand : public RHIDrawCommand {
 public:
  DrawElementsCommand(uint8_t primitive, int32_t index_count, uint8_t index_type, int64_t byte_offset)
      : RHIDrawCommand(primitive), count(index_count), type(index_type), offset(byte_offset) {}
  int GetKind() const override { return 1; }
  // Number of indices to read, not of primitives: two separate triangles need 6.
  int32_t count;
  uint8_t type;
  // Counted in bytes, not indices: with unsigned short indices, starting at the seventh index
  // means an offset of 12.
  int64_t offset;
};

struct TextureBinding {
  RefPtr<RHITexture> texture;
  std::string name;  // empty when bound by unit only
  // Stays -1 until a unit is assigned; SetTexture stores the caller's unit without a range check.
  int32_t unit = -1;
};

// Has no default values, so a local BlendFunc must have both factors filled in before it is passed
// to SetBlendFunc.
struct BlendFunc {
  uint32_t source;
  uint32_t destination;
};

// A forward declaration is enough, since only references to its RefPtr appear here.
class RHIProgram;

// Offers two styles of use. The non-virtual setters and SetTexture just record state in the
// protected members for a subclass to read, while the pure virtual calls leave the whole effect to
// the subclass.
class RenderCommandEncoder : public RHICommand {
 public:
  void SetDrawCommand(const RefPtr<RHIDrawCommand>& command) { draw_command_ = command; }
  void SetVertexData(const RefPtr<RHIVertexData>& data) { vertex_data_ = data; }
  void SetUniformSet(const RefPtr<RHIUniformSet>& set) { uniform_set_ = set; }
  // One binding per (unit, name); a later texture replaces the earlier one.
  virtual void SetTexture(const char* name, const RefPtr<RHITexture>& texture, int32_t unit);
  // The null name is stored as empty, so this replaces only an earlier nameless binding. A texture
  // bound by name to the same unit keeps its own entry.
  void SetTextureAtUnit(const RefPtr<RHITexture>& texture, int32_t unit) { SetTexture(nullptr, texture, unit); }
  // Refers to the live list: a later SetTexture may grow the vector and invalidate references to
  // its elements.
  const std::vector<TextureBinding>& GetTextureBindings() const { return textures_; }

  virtual void Clear(uint8_t r, uint8_t g, uint8_t b, uint8_t a) = 0;
  virtual void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
  virtual void SetCullMode(uint8_t code) = 0;
  virtual void SetFrontFace(uint8_t code) = 0;
  virtual void SetBlendFunc(const BlendFunc& blend) = 0;
  virtual void ReservedA() = 0;
  virtual void ReservedB() = 0;
  virtual void SetAttribute(const char* name, int32_t components, int32_t stride, int32_t offset) = 0;
  virtual void SetAttributeBuffer(const char* name, int32_t components, int32_t stride, int32_t offset,
                                  const RefPtr<RHIVertexBuffer>& buffer) = 0;
  virtual void SetLineWidth(uint16_t width) = 0;
  virtual void SetProgram(const RefPtr<RHIProgram>& program) = 0;
  // Takes the same four values a DrawElementsCommand carries, but directly, without touching
  // draw_command_.
  virtual void DrawElements(uint8_t primitive, int32_t count, uint8_t index_type, int64_t offset) = 0;
  virtual void DrawArrays(uint8_t primitive, int32_t first, int32_t count) = 0;
  virtual void SetUniform(const char* name, uint8_t type, const void* data, int32_t count) = 0;

 protected:
  // Nothing in this class clears the recorded state, so it carries over from one draw to the next
  // unless it is replaced or a subclass resets it.
  RefPtr<RHIDrawCommand> draw_command_;
  RefPtr<RHIVertexData> vertex_data_;
  RefPtr<RHIUniformSet> uniform_set_;
  std::vector<TextureBinding> textures_;
};

class RHICommandBuffer : public RefObject {
 public:
  virtual RefPtr<RenderCommandEncoder> CreateRenderCommandEncoder() = 0;
  virtual void Commit() = 0;
  virtual void Flush() = 0;
  virtual void Finish() = 0;
  virtual void Reserved() = 0;
};

// Start of the creation chain: a queue makes command buffers, and a command buffer makes the
// encoders.
class RHICommandQueue : public RefObject {
 public:
  virtual RefPtr<RHICommandBuffer> CreateCommandBuffer() = 0;
};
