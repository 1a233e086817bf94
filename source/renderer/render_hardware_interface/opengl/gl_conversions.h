// The library's own codes turned into GL enums, and names of GL enums for error messages.
#pragma once

#include <stdint.h>

#include "source/renderer/render_hardware_interface/opengl/gl_api.h"

GLenum ToGLVertexType(uint8_t code);
uint8_t FromGLVertexType(GLenum type);
GLenum ToGLPrimitive(uint8_t code);
GLenum ToGLCullFace(uint8_t code);
GLenum ToGLFrontFace(uint8_t code);
GLenum ToGLWrap(uint8_t code);
GLenum ToGLFilter(uint8_t code);
GLenum ToGLBufferUsage(uint8_t code);
GLenum ToGLIndexType(uint8_t code);
const char* GLEnumName(GLenum value);
