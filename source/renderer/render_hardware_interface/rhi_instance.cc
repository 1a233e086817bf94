/*
 * Builds a GL device under the instance's owner and gives it the description before returning it;
 * an unsupported renderer type is logged and yields null.
 */
#include "source/renderer/render_hardware_interface/opengl/gl_device.h"
#include "source/renderer/render_hardware_interface/renderer_log.h"
#include "source/renderer/render_hardware_interface/rhi_device.h"

RefPtr<RHIDevice> RHIInstance::CreateDevice(const RenderDeviceDesc& description) {
  if (description.renderer_type != 5 && description.renderer_type != 6) {
    RLOG(kZelLogError, "renderer type(%d) not supported now", description.renderer_type);
    return nullptr;
  }
  RefPtr<GLDevice> device = MakeAttached<GLDevice>(GetOwner());
  device->SetDescription(description);
  return device;
}
