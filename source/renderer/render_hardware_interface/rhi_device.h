// The device the render engine asks for every resource, and the factory that makes it.
#pragma once

#include <stdint.h>

#include <string>

#include "render/core/render_device_desc.h"
#include "render/core/texture_descriptor.h"
#include "source/renderer/render_hardware_interface/graphics_context.h"
#include "source/renderer/render_hardware_interface/image.h"
#include "source/renderer/render_hardware_interface/rhi_command.h"
#include "source/renderer/render_hardware_interface/rhi_resources.h"
#include "source/renderer/render_hardware_interface/rhi_vertex_data.h"

// Callers work through this interface and get abstract types back; the concrete backend is chosen
// once, in RHIInstance::CreateDevice.
class RHIDevice : public RefObject {
 public:
  // Returns a modifiable reference to the device's own pointer, so assigning to the result
  // replaces the context for everyone using this device.
  virtual RefPtr<GraphicsContext>& GetGraphicsContext() = 0;
  virtual RefPtr<RHICommandQueue> CreateCommandQueue() = 0;
  virtual RefPtr<RHICommandQueue> NewCommandQueue() = 0;
  // Overloaded with the two-argument form further down. A subclass that declares just one of them
  // hides the other from calls made through the subclass type.
  virtual RefPtr<GraphicsContext> CreateGraphicsContext(void* shared_context) = 0;
  virtual bool IsTextureFormatSupported(uint8_t format) = 0;
  virtual RefPtr<RHITexture> AcquireTextureForImage(const RefPtr<Image>& image) = 0;
  virtual RefPtr<RHITexture> WrapTexture2D(int32_t name, int32_t width, int32_t height, int32_t depth) = 0;
  // Unlike WrapTexture2D, the caller names the texture target here.
  virtual RefPtr<RHITexture> WrapTexture(int32_t name, uint32_t target, int32_t width, int32_t height,
                                         int32_t depth) = 0;
  virtual RefPtr<RHITexture> AcquireTexture(const RefPtr<TextureDescriptor>& descriptor, const void* bytes) = 0;
  // Needs a description first, which either CreateProgramDesc call below can make from files or
  // from source text.
  virtual RefPtr<RHIProgram> CreateProgram(const RefPtr<RHIProgramDesc>& description) = 0;
  virtual RefPtr<RHIProgramDesc> CreateProgramDescFromFiles(const std::string& vertex_file,
                                                            const std::string& fragment_file) = 0;
  virtual RefPtr<RHIProgramDesc> CreateProgramDescFromSources(const std::string& vertex_source,
                                                              const std::string& fragment_source) = 0;
  virtual RefPtr<RHIShader> CreateShaderFromFile(uint8_t kind, const std::string& file_name) = 0;
  virtual RefPtr<RHIShader> CreateShaderFromSource(uint8_t kind, const std::string& source) = 0;
  // The number of arguments picks the overload: (256, 256, 1) passes 1 as the format, while (256,
  // 256, 1, 1) passes the first 1 as the depth. Integers convert silently to the uint8_t format,
  // so a dropped argument still compiles.
  virtual RefPtr<RenderTarget> CreateRenderTarget(int32_t width, int32_t height, int32_t depth,
                                                  uint8_t format) = 0;
  virtual RefPtr<RenderTarget> CreateRenderTarget(int32_t width, int32_t height, uint8_t format) = 0;
  virtual RefPtr<GraphicsContext> CreateGraphicsContext(void* shared_context, bool create_own) = 0;
  // The byte pointer carries no length of its own; the size comes from the descriptor, so the two
  // must agree.
  virtual RefPtr<RHIVertexBuffer> CreateVertexBuffer(const BufferDesc& desc, const void* bytes) = 0;
  virtual RefPtr<RHIIndexBuffer> CreateIndexBuffer(const BufferDesc& desc, const void* bytes) = 0;
  virtual RefPtr<RHIVertexData> CreateVertexData() = 0;
  // The GL test fixture calls this after CreateGraphicsContext has succeeded and before it uses
  // the state manager. Keep that order, because GL queries need a current context.
  virtual void QueryCapabilities() = 0;
  virtual uint8_t GetGLVersionCode() const = 0;
  virtual uint16_t GetGLVersion() const = 0;
  virtual uint16_t GetGLSLVersion() const = 0;
  virtual RefPtr<RHIUniformSet> CreateUniformSet() = 0;
  virtual RefPtr<RHITexture> CreateExternalTexture() = 0;
  virtual void RecycleTexture(const RefPtr<RHITexture>& texture) = 0;
  virtual RefPtr<RenderTarget> CreateRenderTargetForTexture(const RefPtr<RHITexture>& texture) = 0;
  virtual RefPtr<RefObject> CreateReservedA(void* argument) = 0;
  virtual RefPtr<RefObject> CreateReservedB(void* argument) = 0;
  virtual const std::string& GetTextureUniformPrefix() const = 0;
};

// Must have its owner before CreateDevice is called, because the new device is attached to
// whatever GetOwner returns. The result is null for an unsupported renderer type.
class RHIInstance : public RefObject {
 public:
  // Renderer types 5 and 6 give the GL device, attached to this instance's owner.
  RefPtr<RHIDevice> CreateDevice(const RenderDeviceDesc& description);
};
