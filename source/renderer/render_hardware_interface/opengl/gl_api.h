// The GL functions the render library reaches: OpenGL ES 2.0 through one table that starts
// on the linked functions, and the ES 3.x additions through pointers resolved at run time.
#pragma once

#include <GLES3/gl32.h>
// clang-format off
#include <GLES2/gl2ext.h>
// clang-format on
#include <stdint.h>

struct GLFunctionTable {
#define PXNE_GL_ENTRY(name) decltype(&::name) name = &::name;
#include "source/renderer/render_hardware_interface/opengl/gl_functions.inc"
#undef PXNE_GL_ENTRY
};

// Null until loaded, and null for what the driver does not provide.
struct GLES3EntryPoints {
#define PXNE_GLES3_ENTRY(name, type) type name = nullptr;
#include "source/renderer/render_hardware_interface/opengl/gles3_entry_points.inc"
#undef PXNE_GLES3_ENTRY
};

GLFunctionTable& Gl();
GLES3EntryPoints& Gles3();

typedef void* (*GLProcResolver)(const char* name);
// Resolves every ES 3.x function with eglGetProcAddress, or with the given resolver. Rewrites
// the shared table: only for a process with no other GL thread (tests).
void LoadGLES3EntryPoints(GLProcResolver resolver = nullptr);
// Resolves them with eglGetProcAddress once per process; safe from any thread.
void EnsureGLES3EntryPoints();
int GLES3EntryPointCount();
