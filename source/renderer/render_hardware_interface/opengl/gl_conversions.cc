/*
 * Translates between the library's small integer codes and GL enums, in several cases by position
 * in a table. The order of a table's entries is therefore the meaning of the codes, and moving an
 * entry changes what existing callers get. The functions keep no state and make no GL calls.
 */
#include "source/renderer/render_hardware_interface/opengl/gl_conversions.h"

#include <stddef.h>

namespace {

const GLenum kVertexTypes[] = {GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT,
                               GL_INT,  GL_UNSIGNED_INT,  GL_HALF_FLOAT, GL_FLOAT};
const GLenum kPrimitives[] = {GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP};
// Code 0, like an unknown code, gives 0, which glCullFace does not accept as a face.
const GLenum kCullFaces[] = {0, GL_FRONT, GL_BACK};
const GLenum kWraps[] = {GL_REPEAT, GL_CLAMP_TO_EDGE, GL_MIRRORED_REPEAT};
const GLenum kUsages[] = {GL_STATIC_DRAW, GL_DYNAMIC_DRAW, GL_STREAM_DRAW};

// The tables accept only their own codes; anything else gets the first entry rather than
// reading past the table.
template <size_t N>
GLenum Lookup(const GLenum (&table)[N], uint8_t code) {
  return code < N ? table[code] : table[0];
}

}  // namespace

GLenum ToGLVertexType(uint8_t code) {
  // Codes start at 1 here: 1 is GL_BYTE and 8 is GL_FLOAT, while 0 and anything above 8 become
  // GL_UNSIGNED_BYTE.
  if (code >= 1 && code <= 8) return kVertexTypes[code - 1];
  return GL_UNSIGNED_BYTE;
}

uint8_t FromGLVertexType(GLenum type) {
  for (uint8_t i = 0; i < 8; ++i)
    if (kVertexTypes[i] == type) return static_cast<uint8_t>(i + 1);
  // 2 is the code of GL_UNSIGNED_BYTE, the same fallback as in ToGLVertexType.
  return 2;
}

GLenum ToGLPrimitive(uint8_t code) { return Lookup(kPrimitives, code); }
GLenum ToGLCullFace(uint8_t code) { return Lookup(kCullFaces, code); }
GLenum ToGLFrontFace(uint8_t code) { return code == 0 ? GL_CW : GL_CCW; }
GLenum ToGLWrap(uint8_t code) { return Lookup(kWraps, code); }
GLenum ToGLFilter(uint8_t code) { return code == 0 ? GL_NEAREST : GL_LINEAR; }
GLenum ToGLBufferUsage(uint8_t code) { return Lookup(kUsages, code); }
// These GL types lie two apart: 0 gives GL_UNSIGNED_BYTE (0x1401), 1 gives GL_UNSIGNED_SHORT
// (0x1403) and 2 gives GL_UNSIGNED_INT (0x1405).
GLenum ToGLIndexType(uint8_t code) { return GL_UNSIGNED_BYTE + 2 * code; }

const char* GLEnumName(GLenum value) {
  switch (value) {
    case 0x0500: return "GL_INVALID_ENUM";
    case 0x0501: return "GL_INVALID_VALUE";
    case 0x0502: return "GL_INVALID_OPERATION";
    case 0x0505: return "GL_OUT_OF_MEMORY";
    case 0x0506: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case 0x1702: return "GL_TEXTURE";
    case 0x8CD6: return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
    case 0x8CD7: return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
    case 0x8CDD: return "GL_FRAMEBUFFER_UNSUPPORTED";
    case 0x8D41: return "GL_RENDERBUFFER";
    default: return "<GLenum?>";
  }
}
