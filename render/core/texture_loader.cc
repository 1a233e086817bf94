/*
 * Turns video frames into textures for a node to draw, and supplies the fragment shaders that read
 * them. UploadFrame sends a frame with a texture reference to UploadExternal, which latches and
 * wraps it. A frame of pixels goes through DescribeTextures and CreateTextures when its layout is
 * new, and through UpdateTextures when it is not. For pixel frames planes_ and the slots of
 * textures_ run in parallel, in plane order, and the sampler names tie them to the shaders.
 * PlaneBytes repacks rows that cannot be uploaded as they lie in the buffer.
 */
#include "render/core/texture_loader.h"

#include <string.h>

#include <algorithm>

#include "framework/frame/egl_img_buffer.h"
#include "framework/frame/frame_data_def.h"
#include "render/core/node_renderer.h"
#include "render/core/render_log.h"
#include "source/renderer/render_hardware_interface/opengl/gl_texture.h"

namespace {

// Indexed by plane number, so a layout can have at most three planes. The names must match the
// sampler uniforms in the shaders below.
const char* const kSamplers[] = {"VOXE_Tex0", "VOXE_Tex1", "VOXE_Tex2"};

// Must agree with the codes DescribeTextures hands out: PlaneBytes sizes its rows by this, and a
// code not listed counts as one byte.
int32_t BytesPerTexel(uint8_t format) {
  switch (format) {
    case 2:
    case 3:
      return 4;
    case 5:
      return 3;
    case 10:
      return 2;
    default:
      return 1;
  }
}

// The plane number is the count so far, so the order of calls decides which sampler a plane gets:
// Y first, then chroma.
void AddPlane(std::vector<TexturePlaneDesc>* out, uint32_t width, uint32_t height, uint8_t format) {
  TexturePlaneDesc d;
  d.plane = static_cast<uint32_t>(out->size());
  d.sampler = kSamplers[d.plane];
  d.descriptor = RefPtr<TextureDescriptor>(new TextureDescriptor(format, width, height, 1));
  out->push_back(d);
}

// Picks the formats whose right edge PlaneBytes repairs.
bool IsYuv420(int32_t format) {
  return format == kPixelFormatI420 || format == kPixelFormatI420Full || format == kPixelFormatNV21 ||
         format == kPixelFormatNV12 || format == kPixelFormatNV21Alt;
}

// Bytes of a plane's row that hold picture.
int32_t VisibleRowBytes(int32_t format, int32_t width, size_t plane) {
  // Rounded up: a picture 5 pixels wide has 3 chroma samples a row, 3 bytes in a planar plane and
  // 6 in an interleaved one.
  int32_t half = (width + 1) / 2;
  switch (format) {
    case kPixelFormatRGB24:
      return width * 3;
    case kPixelFormatARGB:
    case kPixelFormatABGR:
      return width * 4;
    case kPixelFormatI420:
    case kPixelFormatI420Full:
    case kPixelFormatYV12:
    case kPixelFormatI422:
      return plane == 0 ? width : half;
    case kPixelFormatNV21:
    case kPixelFormatNV12:
    case kPixelFormatNV21Alt:
      return plane == 0 ? width : half * 2;
    default:
      return width;
  }
}

}  // namespace

// Textures are as wide as the line, padding included, so that most rows need no repacking. An I420
// frame with lines of 1984 bytes and 1080 rows gives a 1984x1080 plane and two of 992x540. On
// false, out is empty.
bool DescribeTextures(int32_t pixel_format, int32_t line_size0, int32_t height,
                      std::vector<TexturePlaneDesc>* out) {
  out->clear();
  uint32_t l0 = static_cast<uint32_t>(std::max(line_size0, 0));
  uint32_t h = static_cast<uint32_t>(std::max(height, 0));
  // An odd line size keeps its last chroma column.
  uint32_t half_w = (l0 + 1) / 2;
  uint32_t half_h = h / 2;
  switch (pixel_format) {
    case kPixelFormatRGB24:
      // The division drops bytes that make no whole texel: a line of 100 bytes gives 33 texels, 99
      // bytes, and PlaneBytes then repacks the rows.
      AddPlane(out, l0 / 3, h, 5);
      return true;
    case kPixelFormatARGB:
      AddPlane(out, l0 / 4, h, 2);
      return true;
    case kPixelFormatABGR:
      AddPlane(out, l0 / 4, h, 3);
      return true;
    case kPixelFormatI420:
    case kPixelFormatYV12:
    case kPixelFormatI420Full:
      AddPlane(out, l0, h, 9);
      AddPlane(out, half_w, half_h, 9);
      AddPlane(out, half_w, half_h, 9);
      return true;
    case kPixelFormatNV21:
    case kPixelFormatNV12:
    case kPixelFormatNV21Alt:
      AddPlane(out, l0, h, 9);
      AddPlane(out, half_w, half_h, 10);
      return true;
    case kPixelFormatI444Full:
    case kPixelFormatI444:
      AddPlane(out, l0, h, 9);
      AddPlane(out, l0, h, 9);
      AddPlane(out, l0, h, 9);
      return true;
    case kPixelFormatI422:
      AddPlane(out, l0, h, 9);
      AddPlane(out, half_w, h, 9);
      AddPlane(out, half_w, h, 9);
      return true;
    // These frames bring a texture of their own, so there is nothing to allocate and nothing to
    // log.
    case kPixelFormatTexture2D:
    case kPixelFormatTextureOES:
      return false;
    default:
      RENDER_LOG("texture_loader", kZelLogError, "render engine not supported format %d", pixel_format);
      return false;
  }
}

TextureLoader::TextureLoader() = default;
TextureLoader::~TextureLoader() = default;

void TextureLoader::SetNode(Node* node) { node_ = node; }

// A context set on the loader wins over the thread's current one. The result can be null, which
// the callers check before they ask for the device.
RenderContext* TextureLoader::Context() {
  return render_context_ ? render_context_ : RenderContext::GetCurrent();
}

// Without a node this does nothing, so frames can be uploaded before one is set.
void TextureLoader::SetNodeFlags(int32_t set, int32_t clear) {
  if (!node_) return;
  node_->SetFlag(set);
  node_->ClearFlag(clear);
}

// The cast gives null for a missing node as well as for one that takes no texture set. Only a raw
// pointer is passed, null once textures_ is reset; the loader stays the owner.
void TextureLoader::GiveTextures() {
  if (auto* target = dynamic_cast<TextureSetTarget*>(node_)) target->SetTextureSet(textures_.get());
}

// Covers only size, rotation and flips. Format and line size are compared in UploadFrame against
// the values kept in textures_. Nothing is stored here, so a change is reported again until
// RememberGeometry runs.
bool TextureLoader::GeometryChanged(const VideoFrame& frame) const {
  return frame.mWidth != last_width_ || frame.mHeight != last_height_ || frame.mRotation != last_rotation_ ||
         static_cast<uint8_t>(frame.mHFlip) != last_hflip_ || static_cast<uint8_t>(frame.mVFlip) != last_vflip_;
}

void TextureLoader::RememberGeometry(const VideoFrame& frame) {
  last_width_ = frame.mWidth;
  last_height_ = frame.mHeight;
  last_rotation_ = frame.mRotation;
  last_hflip_ = frame.mHFlip;
  last_vflip_ = frame.mVFlip;
}

// With textures_ gone, the next pixel frame is rebuilt from scratch even if its geometry and
// format are the same as before.
void TextureLoader::Reset() {
  textures_.reset();
  SetNodeFlags(kFlagNeedsPrepare, kFlagDrawn);
}

// Drops the set only if one of its textures is external; textures made from pixels are kept. The
// node is given the result either way, so it learns of a dropped set.
void TextureLoader::ReleaseExternalTexture() {
  if (!textures_) return;
  for (const TextureSlot& slot : textures_->slots) {
    GLTexture2D* gl = static_cast<GLTexture2D*>(slot.texture.Get());
    if (gl && gl->GetTarget() == GL_TEXTURE_EXTERNAL_OES) {
      // This destroys the vector being iterated, so the loop has to end right here.
      textures_.reset();
      break;
    }
  }
  GiveTextures();
}

// The latch comes first, since it also yields the matrix. If it fails, or there is no device, the
// previous set is returned unchanged, or null if there was none.
FrameTextures* TextureLoader::UploadExternal(VideoFrame* frame) {
  float matrix[16] = {0};
  bool latched = frame->mTextureRef->UpdateTexImg(matrix);
  RenderContext* context = Context();
  if (latched && context && context->GetDevice()) {
    if (!textures_) textures_.reset(new FrameTextures);
    memcpy(textures_->textureMatrix.m, matrix, sizeof(matrix));
    // Wraps the producer's existing texture name; no pixels are copied.
    RefPtr<RHITexture> texture =
        context->GetDevice()->WrapTexture(frame->mTextureRef->mTextureId, GL_TEXTURE_EXTERNAL_OES, 0, 0, 0);
    textures_->slots.clear();
    textures_->slots.push_back(TextureSlot{kSamplers[0], 0, texture});
    // The loops in UpdateTextures and UploadPlanes stop at the shorter of slots and planes_, so an
    // empty planes_ keeps them from writing into the external texture.
    planes_.clear();
  } else {
    RENDER_LOG("texture_loader", kZelLogError, "UpdateTexImg failed %ld", static_cast<long>(frame->mPts));
  }
  // Checked whether or not the latch worked, so a failed latch still marks the node for new
  // geometry.
  if (GeometryChanged(*frame)) {
    SetNodeFlags(kFlagNeedsPrepare | kFlagSizeChanged, kFlagPrepared);
    RememberGeometry(*frame);
  }
  return textures_.get();
}

// A null frame returns the set as it stands. For pixel frames, a rebuild replaces all the slots,
// while an unchanged layout only has new bytes written into the existing textures.
FrameTextures* TextureLoader::UploadFrame(VideoFrame* frame) {
  if (!frame) return textures_.get();
  if (frame->mTextureRef) {
    // Only the first texture frame after pixel frames asks for a new prepare; later ones are
    // flagged by geometry alone.
    if (!texture_frame_) SetNodeFlags(kFlagNeedsPrepare, 0);
    texture_frame_ = true;
    return UploadExternal(frame);
  }
  bool rebuild = false;
  if (texture_frame_) {
    SetNodeFlags(kFlagNeedsPrepare, 0);
    // The matrix belongs to the last latch; pixel frames must not be drawn through it.
    if (textures_) textures_->textureMatrix = Mat4();
    texture_frame_ = false;
    // The slot still wraps an external texture, which cannot take this frame's planes, so a
    // rebuild is needed even at the same size.
    rebuild = true;
  }
  if (GeometryChanged(*frame)) {
    SetNodeFlags(kFlagNeedsPrepare | kFlagSizeChanged, kFlagPrepared);
    rebuild = true;
  }
  // A new format or line size is a new layout too.
  if (textures_ && (textures_->pixelFormat != frame->mPixelFormat || textures_->lineSize0 != frame->mLineSize[0]))
    rebuild = true;
  if (!textures_) {
    textures_.reset(new FrameTextures);
    rebuild = true;
  }
  // Reached with flags set only for a change of geometry or kind: a frame whose lines go from 1920
  // to 1984 bytes at the same size gets new textures but no new flags from here.
  if (rebuild) {
    RememberGeometry(*frame);
    textures_->slots.clear();
    textures_->width = frame->mWidth;
    if (!DescribeTextures(frame->mPixelFormat, frame->mLineSize[0], frame->mHeight, &planes_)) {
      // Dropping the set makes the next frame start over, though its geometry has already been
      // remembered. It also discards any slots a failed CreateTextures had filled.
      textures_.reset();
      return nullptr;
    }
    if (!CreateTextures(frame)) {
      textures_.reset();
      return nullptr;
    }
  } else {
    UpdateTextures(frame);
  }
  return textures_.get();
}

// Returns rows exactly as wide as the texture: source itself when they already are, otherwise a
// copy in scratch_. The copy lasts only until the next call, so each plane must be uploaded before
// the next is prepared.
const uint8_t* TextureLoader::PlaneBytes(VideoFrame* frame, size_t plane, const uint8_t* source,
                                         const TextureDescriptor& desc) {
  int32_t texel = BytesPerTexel(desc.format_);
  size_t row_bytes = static_cast<size_t>(desc.width_) * texel;
  size_t rows = desc.height_;
  size_t line = static_cast<size_t>(std::max(frame->mLineSize[plane], 0));
  size_t visible = static_cast<size_t>(std::max(VisibleRowBytes(frame->mPixelFormat, frame->mWidth, plane), 0));
  // True if there is at least one whole padding texel after the picture. For NV12 at width 1918
  // with 1920 byte lines, the chroma plane has 1918 visible bytes and 2 byte texels; 1918 + 2 fits
  // in 1920, so its last texel is filled.
  bool fill = IsYuv420(frame->mPixelFormat) && visible >= static_cast<size_t>(texel) &&
              visible + texel <= std::min(row_bytes, line);
  if (line == row_bytes && !fill) return source;
  // Starts at zero, so when the line is shorter than the texture row the rest of the row is black
  // bytes and not leftovers from the previous plane.
  scratch_.assign(row_bytes * rows, 0);
  size_t copy = std::min(line, row_bytes);
  for (size_t y = 0; y < rows; ++y) {
    uint8_t* row = &scratch_[y * row_bytes];
    memcpy(row, source + y * line, copy);
    // Linear filtering at the right edge would otherwise blend in the padding's stale bytes.
    if (fill) memcpy(row + visible, row + visible - texel, texel);
  }
  return scratch_.data();
}

// Expects planes_ freshly filled and the slots empty, as UploadFrame leaves them. A frame without
// data still gets its textures, created with null pixels.
bool TextureLoader::CreateTextures(VideoFrame* frame) {
  RenderContext* context = Context();
  if (!context || !context->GetDevice()) return false;
  const uint8_t* source = frame->Data();
  size_t available = frame->DataSize();
  size_t offset = 0;
  for (size_t i = 0; i < planes_.size(); ++i) {
    const TexturePlaneDesc& d = planes_[i];
    const uint8_t* pixels = nullptr;
    if (source) {
      // What PlaneBytes may read: full lines times the texture's rows. For 1920 byte lines and
      // 1080 rows that is 2,073,600 bytes.
      size_t need = static_cast<size_t>(std::max(frame->mLineSize[i], 0)) * d.descriptor->height_;
      if (offset + need > available) {
        // The min keeps the bytes left at 0 instead of wrapping around when offset has already
        // passed the end.
        RENDER_LOG("texture_loader", kZelLogError, "frame pts %lld plane %zu needs %zu bytes, %zu left",
                   static_cast<long long>(frame->mPts), i, need, available - std::min(offset, available));
        return false;
      }
      pixels = PlaneBytes(frame, i, source + offset, *d.descriptor);
    }
    RefPtr<RHITexture> texture = context->GetDevice()->AcquireTexture(d.descriptor, pixels);
    if (!texture) return false;
    textures_->slots.push_back(TextureSlot{d.sampler, d.plane, texture});
    // Moves by the plane's stored size, not by need, because a plane may have spare rows below the
    // picture.
    offset += static_cast<size_t>(std::max(frame->mPlaneSize[i], 0));
  }
  // Kept with the textures: UploadFrame compares pixelFormat and lineSize0 with the next frame to
  // tell whether these textures still fit.
  textures_->rotation = frame->mRotation;
  textures_->hFlip = frame->mHFlip;
  textures_->vFlip = frame->mVFlip;
  textures_->pixelFormat = frame->mPixelFormat;
  textures_->lineSize0 = frame->mLineSize[0];
  textures_->externalPixels = false;
  texture_frame_ = false;
  return true;
}

// Takes the bytes from pixels and the layout from frame, so pixels must hold every plane at the
// frame's own line and plane sizes.
void TextureLoader::UploadPlanes(VideoFrame* frame, const uint8_t* pixels) {
  if (!textures_ || !pixels) return;
  size_t offset = 0;
  for (size_t i = 0; i < textures_->slots.size() && i < planes_.size(); ++i) {
    const TextureSlot& slot = textures_->slots[i];
    const TextureDescriptor& d = *planes_[i].descriptor;
    if (slot.texture)
      slot.texture->ReplaceRegionWithBytes(TextureRegion(0, 0, 0, d.width_, d.height_, 0),
                                           PlaneBytes(frame, i, pixels + offset, d));
    offset += static_cast<size_t>(std::max(frame->mPlaneSize[i], 0));
  }
}

// Keeps the textures and replaces their contents. A frame without data leaves the last picture in
// place.
void TextureLoader::UpdateTextures(VideoFrame* frame) {
  const uint8_t* source = frame->Data();
  if (!source) return;
  size_t available = frame->DataSize();
  size_t offset = 0;
  // Each plane from its own place in the buffer.
  for (size_t i = 0; i < textures_->slots.size() && i < planes_.size(); ++i) {
    const TextureSlot& slot = textures_->slots[i];
    const TextureDescriptor& d = *planes_[i].descriptor;
    size_t need = static_cast<size_t>(std::max(frame->mLineSize[i], 0)) * d.height_;
    // Planes before this one have already been replaced; this one and those after it keep their
    // earlier contents.
    if (offset + need > available) return;
    if (slot.texture) {
      const uint8_t* pixels = PlaneBytes(frame, i, source + offset, d);
      slot.texture->ReplaceRegionWithBytes(TextureRegion(0, 0, 0, d.width_, d.height_, 0), pixels);
    }
    offset += static_cast<size_t>(std::max(frame->mPlaneSize[i], 0));
  }
}

// Shaders.

#define LOADER_HEAD \
  "#ifdef GL_ES\n"  \
  "precision mediump float;\n" \
  "#endif\n"        \
  "varying vec2 v_texcoord;\n"

// The area filters work in texel units: half floats cannot hold a position past 2048 texels to
// the texel, nor a fraction of one well anywhere near that. Full floats where the stage has them.
#define LOADER_AREA_PRECISION                  \
  "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"        \
  "precision highp float;\n"                   \
  "#else\n"                                    \
  "precision mediump float;\n"                 \
  "#endif\n"

// GLSL ES has no default float precision in fragment shaders, hence the block under GL_ES. Each
// piece ends in a newline because preprocessor directives need a line of their own.
#define LOADER_AREA_HEAD \
  "#ifdef GL_ES\n"       \
  LOADER_AREA_PRECISION  \
  "#endif\n"             \
  "varying vec2 v_texcoord;\n"

// uRange takes the three numbers of LoaderRange in order: luma offset, luma span, chroma span.
#define LOADER_YUV_UNIFORMS \
  "uniform mat4 uColorSpaceConversion;\n" \
  "uniform vec3 uRange;\n"

// Needs y, u and v as locals of the enclosing main. At video range a luma byte of 16 gives (16 -
// 16) / 219 = 0 and 235 gives 219 / 219 = 1; chroma is centred on 0 before the matrix is applied.
#define LOADER_YUV_OUT                                                                           \
  "  vec4 yuva = vec4((y - uRange.x / 255.0) * 255.0 / uRange.y, (u - 0.5) * 255.0 / uRange.z,\n" \
  "                   (v - 0.5) * 255.0 / uRange.z, 1.0);\n"                                     \
  "  gl_FragColor = uColorSpaceConversion * yuva;\n"

// Serves 4:2:0, 4:2:2 and 4:4:4 alike: texture coordinates are normalized, so a chroma plane of
// another size is simply stretched over the picture.
const char kYuv3PlaneFragmentShader[] =
    LOADER_HEAD LOADER_YUV_UNIFORMS
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform sampler2D VOXE_Tex1;\n"
    "uniform sampler2D VOXE_Tex2;\n"
    "void main() {\n"
    "  float y = texture2D(VOXE_Tex0, v_texcoord).r;\n"
    "  float u = texture2D(VOXE_Tex1, v_texcoord).r;\n"
    "  float v = texture2D(VOXE_Tex2, v_texcoord).r;\n"
    LOADER_YUV_OUT "}\n";

// The interleaved pair arrives in r and a, not r and g; NV12 stores U first.
const char kNv12FragmentShader[] =
    LOADER_HEAD LOADER_YUV_UNIFORMS
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform sampler2D VOXE_Tex1;\n"
    "void main() {\n"
    "  float y = texture2D(VOXE_Tex0, v_texcoord).r;\n"
    "  vec4 c = texture2D(VOXE_Tex1, v_texcoord);\n"
    "  float u = c.r;\n"
    "  float v = c.a;\n"
    LOADER_YUV_OUT "}\n";

// The same as the NV12 shader with the pair swapped, as NV21 stores V first.
const char kNv21FragmentShader[] =
    LOADER_HEAD LOADER_YUV_UNIFORMS
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform sampler2D VOXE_Tex1;\n"
    "void main() {\n"
    "  float y = texture2D(VOXE_Tex0, v_texcoord).r;\n"
    "  vec4 c = texture2D(VOXE_Tex1, v_texcoord);\n"
    "  float u = c.a;\n"
    "  float v = c.r;\n"
    LOADER_YUV_OUT "}\n";

const char kRgbaFragmentShader[] =
    LOADER_HEAD
    "uniform sampler2D VOXE_Tex0;\n"
    "void main() { gl_FragColor = texture2D(VOXE_Tex0, v_texcoord); }\n";

// For texels that hold alpha first: stored as (255, 10, 20, 30), one comes out as (10, 20, 30,
// 255).
const char kArgbSwizzleFragmentShader[] =
    LOADER_HEAD
    "uniform sampler2D VOXE_Tex0;\n"
    "void main() { vec4 t = texture2D(VOXE_Tex0, v_texcoord); gl_FragColor = vec4(t.g, t.b, t.a, t.r); }\n";

// The extension directive has to come before any other shader code.
const char kExternalFragmentShader[] =
    "#extension GL_OES_EGL_image_external : require\n"
    "precision mediump float;\n"
    "varying vec2 v_texcoord;\n"
    "uniform samplerExternalOES VOXE_Tex0;\n"
    "void main() { gl_FragColor = texture2D(VOXE_Tex0, v_texcoord); }\n";

// Every texel whose cell overlaps the output pixel's footprint, weighted by its cover, up to
// 16 a side. The loops end on the last texel, not on their bound: a bound the compiler can
// count to gets the loop unrolled into guarded fetches, and a software rasterizer runs every
// one of them whatever the footprint (16 a row where a halving needs 3). A texel the footprint
// ends on the edge of has no cover and is left out.
#define LOADER_AREA_FUNCTION                                                          \
  "uniform vec4 imageInfo;\n"                                                         \
  "vec4 areaSample(sampler2D tex, vec2 coord) {\n"                                    \
  "  vec2 size = imageInfo.xy;\n"                                                     \
  "  vec2 p = max(coord * size - 0.5, 0.0);\n"                                        \
  "  vec2 q = p + imageInfo.zw;\n"                                                    \
  "  vec2 first = floor(p);\n"                                                        \
  "  vec2 last = first + min(ceil(q) - 1.0 - first, 15.0);\n"                        \
  "  vec4 sum = vec4(0.0);\n"                                                         \
  "  float total = 0.0;\n"                                                            \
  "  float y = first.y;\n"                                                            \
  "  for (int j = 0; j < 256; ++j) {\n"                                               \
  "    float wy = min(y + 1.0, q.y) - max(y, p.y);\n"                                 \
  "    float x = first.x;\n"                                                          \
  "    for (int i = 0; i < 256; ++i) {\n"                                             \
  "      float w = (min(x + 1.0, q.x) - max(x, p.x)) * wy;\n"                         \
  "      sum += texture2D(tex, (vec2(x, y) + 0.5) / size) * w;\n"                     \
  "      total += w;\n"                                                               \
  "      if (x >= last.x) break;\n"                                                   \
  "      x += 1.0;\n"                                                                 \
  "    }\n"                                                                           \
  "    if (y >= last.y) break;\n"                                                     \
  "    y += 1.0;\n"                                                                   \
  "  }\n"                                                                             \
  "  return total > 0.0 ? sum / total : texture2D(tex, coord);\n"                     \
  "}\n"

// imageInfo holds the texture size in texels in xy and the footprint in texels in zw. Halving,
// with coord * size = 1 and a footprint of 2, gives p = 0.5 and q = 2.5: texels 0, 1 and 2 weigh
// 0.5, 1 and 0.5, and the sum is divided by 2. A footprint of 0 leaves no weight and falls back to
// a plain fetch. Only luma is filtered this way, since imageInfo describes one plane size.
const char kYuv3PlaneAreaFragmentShader[] =
    LOADER_AREA_HEAD LOADER_YUV_UNIFORMS LOADER_AREA_FUNCTION
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform sampler2D VOXE_Tex1;\n"
    "uniform sampler2D VOXE_Tex2;\n"
    "void main() {\n"
    "  float y = areaSample(VOXE_Tex0, v_texcoord).r;\n"
    "  float u = texture2D(VOXE_Tex1, v_texcoord).r;\n"
    "  float v = texture2D(VOXE_Tex2, v_texcoord).r;\n"
    LOADER_YUV_OUT "}\n";

// Chroma keeps the plain fetch here too; when a 4:2:0 picture is halved, its chroma plane is
// already about the output size.
const char kNv12AreaFragmentShader[] =
    LOADER_AREA_HEAD LOADER_YUV_UNIFORMS LOADER_AREA_FUNCTION
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform sampler2D VOXE_Tex1;\n"
    "void main() {\n"
    "  float y = areaSample(VOXE_Tex0, v_texcoord).r;\n"
    "  vec4 c = texture2D(VOXE_Tex1, v_texcoord);\n"
    "  float u = c.r;\n"
    "  float v = c.a;\n"
    LOADER_YUV_OUT "}\n";

const char kNv21AreaFragmentShader[] =
    LOADER_AREA_HEAD LOADER_YUV_UNIFORMS LOADER_AREA_FUNCTION
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform sampler2D VOXE_Tex1;\n"
    "void main() {\n"
    "  float y = areaSample(VOXE_Tex0, v_texcoord).r;\n"
    "  vec4 c = texture2D(VOXE_Tex1, v_texcoord);\n"
    "  float u = c.a;\n"
    "  float v = c.r;\n"
    LOADER_YUV_OUT "}\n";

const char kRgbaAreaFragmentShader[] =
    LOADER_AREA_HEAD LOADER_AREA_FUNCTION
    "uniform sampler2D VOXE_Tex0;\n"
    "void main() { gl_FragColor = areaSample(VOXE_Tex0, v_texcoord); }\n";

// Puts the stored Y, U and V into r, g and b without range or matrix, so it needs neither uniform.
const char kYuv3PlaneRawFragmentShader[] =
    LOADER_HEAD
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform sampler2D VOXE_Tex1;\n"
    "uniform sampler2D VOXE_Tex2;\n"
    "void main() {\n"
    "  gl_FragColor = vec4(texture2D(VOXE_Tex0, v_texcoord).r, texture2D(VOXE_Tex1, v_texcoord).r,\n"
    "                      texture2D(VOXE_Tex2, v_texcoord).r, 1.0);\n"
    "}\n";

const char kNv12RawFragmentShader[] =
    LOADER_HEAD
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform sampler2D VOXE_Tex1;\n"
    "void main() {\n"
    "  vec4 c = texture2D(VOXE_Tex1, v_texcoord);\n"
    "  gl_FragColor = vec4(texture2D(VOXE_Tex0, v_texcoord).r, c.r, c.a, 1.0);\n"
    "}\n";

// Swaps a and r so that the output order is Y, U, V, the same as from the NV12 version.
const char kNv21RawFragmentShader[] =
    LOADER_HEAD
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform sampler2D VOXE_Tex1;\n"
    "void main() {\n"
    "  vec4 c = texture2D(VOXE_Tex1, v_texcoord);\n"
    "  gl_FragColor = vec4(texture2D(VOXE_Tex0, v_texcoord).r, c.a, c.r, 1.0);\n"
    "}\n";

// Along one axis only: the other axis is sampled once, at its own coordinate. The loop ends as
// the one above does.
#define LOADER_AREA_AXIS_FUNCTION(sampler_type, axis, footprint)                           \
  "uniform vec4 imageInfo;\n"                                                           \
  "vec4 areaSample(" sampler_type " tex, vec2 coord) {\n"                               \
  "  vec2 size = imageInfo.xy;\n"                                                       \
  "  float p = max(coord." axis " * size." axis " - 0.5, 0.0);\n"                         \
  "  float q = p + imageInfo." footprint ";\n"                                           \
  "  float t = floor(p);\n"                                                             \
  "  float last = t + min(ceil(q) - 1.0 - t, 15.0);\n"                                 \
  "  vec4 sum = vec4(0.0);\n"                                                           \
  "  float total = 0.0;\n"                                                              \
  "  for (int i = 0; i < 256; ++i) {\n"                                                 \
  "    float w = min(t + 1.0, q) - max(t, p);\n"                                        \
  "    vec2 c = coord;\n"                                                               \
  "    c." axis " = (t + 0.5) / size." axis ";\n"                                         \
  "    sum += texture2D(tex, c) * w;\n"                                                 \
  "    total += w;\n"                                                                   \
  "    if (t >= last) break;\n"                                                         \
  "    t += 1.0;\n"                                                                     \
  "  }\n"                                                                               \
  "  return total > 0.0 ? sum / total : texture2D(tex, coord);\n"                       \
  "}\n"

// Averages along x only, by the footprint in imageInfo.z. A 4 texel footprint costs about 5
// fetches a pixel, where the two-axis filter would need about 25.
const char kExternalAreaFragmentShader[] =
    "#extension GL_OES_EGL_image_external : require\n"
    LOADER_AREA_PRECISION
    "varying vec2 v_texcoord;\n"
    "uniform samplerExternalOES VOXE_Tex0;\n"
    LOADER_AREA_AXIS_FUNCTION("samplerExternalOES", "x", "z")
    "void main() { gl_FragColor = areaSample(VOXE_Tex0, v_texcoord); }\n";

// The counterpart along y, by the footprint in imageInfo.w, reading an ordinary 2D texture.
const char kRgbaAreaYFragmentShader[] =
    LOADER_AREA_HEAD
    "uniform sampler2D VOXE_Tex0;\n"
    LOADER_AREA_AXIS_FUNCTION("sampler2D", "y", "w")
    "void main() { gl_FragColor = areaSample(VOXE_Tex0, v_texcoord); }\n";

// Formats without an area version get their plain shader, and unknown ones get null through the
// same call. External textures are among the former: kExternalAreaFragmentShader is not returned
// from here.
const char* LoaderAreaFragmentShader(int32_t pixel_format) {
  switch (pixel_format) {
    case 3:
    case kPixelFormatRGB24:
    case kPixelFormatARGB:
    case kPixelFormatABGR:
      return kRgbaAreaFragmentShader;
    case kPixelFormatI420:
    case kPixelFormatI420Full:
    case kPixelFormatI444Full:
    case kPixelFormatI422:
    case kPixelFormatI444:
      return kYuv3PlaneAreaFragmentShader;
    case kPixelFormatNV21:
    case kPixelFormatNV21Alt:
      return kNv21AreaFragmentShader;
    case kPixelFormatNV12:
      return kNv12AreaFragmentShader;
    default:
      return LoaderFragmentShader(pixel_format);
  }
}

// Returns null for a format it does not know, so the result must be checked. ARGB and ABGR share
// one shader because DescribeTextures already tells them apart by texture format, 2 and 3.
const char* LoaderFragmentShader(int32_t pixel_format) {
  switch (pixel_format) {
    case 3:
    case kPixelFormatRGB24:
    case kPixelFormatARGB:
    case kPixelFormatABGR:
      return kRgbaFragmentShader;
    case kPixelFormatBGRA:
      return kArgbSwizzleFragmentShader;
    case kPixelFormatI420:
    case kPixelFormatI420Full:
    case kPixelFormatI444Full:
    case kPixelFormatI422:
    case kPixelFormatI444:
      return kYuv3PlaneFragmentShader;
    case kPixelFormatNV21:
    case kPixelFormatNV21Alt:
      return kNv21FragmentShader;
    case kPixelFormatNV12:
      return kNv12FragmentShader;
    case kPixelFormatTexture2D:
      return kDefaultFragmentShader;
    case kPixelFormatTextureOES:
      return kExternalFragmentShader;
    default:
      return nullptr;
  }
}

// Any value other than 1 is treated as video range, an unset one included. The spans are 235 - 16
// = 219 for luma and 240 - 16 = 224 for chroma; full range uses 255 for both.
void LoaderRange(int32_t colour_range, float out[3]) {
  if (colour_range == 1) {
    out[0] = 0;
    out[1] = 255;
    out[2] = 255;
  } else {
    out[0] = 16;
    out[1] = 219;
    out[2] = 224;
  }
}
