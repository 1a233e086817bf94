#include "source/renderer/render_hardware_interface/opengl/gl_api.h"

#include <EGL/egl.h>

#include <mutex>

GLFunctionTable& Gl() {
  static GLFunctionTable table;
  return table;
}

GLES3EntryPoints& Gles3() {
  static GLES3EntryPoints points;
  return points;
}

namespace {
void* EglResolve(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }
}  // namespace

void LoadGLES3EntryPoints(GLProcResolver resolver) {
  if (!resolver) resolver = EglResolve;
  GLES3EntryPoints& p = Gles3();
#define PXNE_GLES3_ENTRY(name, type) p.name = reinterpret_cast<type>(resolver(#name));
#include "source/renderer/render_hardware_interface/opengl/gles3_entry_points.inc"
#undef PXNE_GLES3_ENTRY
}

void EnsureGLES3EntryPoints() {
  // eglGetProcAddress answers the same for every context, so one load serves the process; every
  // context set-up comes here, from any render thread, while others already call through the table.
  static std::once_flag once;
  std::call_once(once, [] { LoadGLES3EntryPoints(nullptr); });
}

int GLES3EntryPointCount() {
  int n = 0;
#define PXNE_GLES3_ENTRY(name, type) ++n;
#include "source/renderer/render_hardware_interface/opengl/gles3_entry_points.inc"
#undef PXNE_GLES3_ENTRY
  return n;
}
