/*
 * Draws the current frame of a stream as a textured quad and, in a second node, a picture fitted
 * to the size of the render context. In both, the setters store values and can request a Prepare,
 * which works out corners, scaling and vertex buffers; Draw then reads those results and refuses
 * to run without them. The stream node keeps its model matrix and animations in placement_, and
 * Update moves that on in time before it publishes the combined matrix to the loader manager. The
 * frame in textures_ must be there before Prepare, since its format, size and rotation decide the
 * shader and the texture coordinates.
 */
#include "render/nodes/loadable_node.h"

#include <string.h>

#include <algorithm>

#include "framework/core/class_id.h"
#include "framework/frame/frame_data_def.h"
#include "render/core/render_log.h"
#include "render/core/texture_loader_manager.h"

// Writes four u,v pairs in the vertex order top left, top right, bottom left, bottom right, as in
// kPlanePositions. Codes 271 to 278 each stand for a turn joined with one flip. An angle outside
// the listed cases, such as 45, leaves out as it was.
void LoadableCorners(const Rect& region, int32_t rotation, bool hflip, bool vflip, float out[8]) {
  const float x0 = region.origin.x, y0 = region.origin.y;
  const float x1 = region.GetMaxX(), y1 = region.GetMaxY();
  if (rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270) {
    // Two flips equal a half turn, so 270 with both becomes (270 + 180) % 360 = 90. Clearing the
    // flags keeps the two lines below from changing the angle again.
    if (hflip && vflip) {
      rotation = (rotation + 180) % 360;
      hflip = vflip = false;
    }
    // At most one flag is still set here, so the second line cannot misread a code written by the
    // first. For example, 90 with a horizontal flip becomes 274.
    if (vflip) rotation = rotation == 0 ? 271 : rotation == 90 ? 273 : rotation == 180 ? 272 : 277;
    if (hflip) rotation = rotation == 0 ? 272 : rotation == 90 ? 274 : rotation == 180 ? 271 : 278;
  }
  auto set = [out](float a, float b, float c, float d, float e, float f, float g, float h) {
    const float v[8] = {a, b, c, d, e, f, g, h};
    memcpy(out, v, sizeof(v));
  };
  switch (rotation) {
    case 0:
      set(x0, y0, x1, y0, x0, y1, x1, y1);
      break;
    // In a quarter turn u comes from the region's y and v from one minus its x. The full region
    // gives (0,1), (0,0), (1,1), (1,0).
    case 90:
      set(y0, 1 - x0, y0, 1 - x1, y1, 1 - x0, y1, 1 - x1);
      break;
    case 180:
      set(x1, y1, x0, y1, x1, y0, x0, y0);
      break;
    case 270:
      set(y1, 1 - x1, y1, 1 - x0, y0, 1 - x1, y0, 1 - x0);
      break;
    case 271:
    case 276:
      set(x0, y1, x1, y1, x0, y0, x1, y0);
      break;
    case 272:
    case 275:
      set(x1, y0, x0, y0, x1, y1, x0, y1);
      break;
    case 273:
    case 278:
      // At 270 the horizontal flip is the vertical flip at 90: the same corners over the whole
      // texture, and within the region (not its mirror) when rows are padded.
      set(y0, 1 - x1, y0, 1 - x0, y1, 1 - x1, y1, 1 - x0);
      break;
    case 274:
    case 277:
      set(y1, 1 - x0, y1, 1 - x1, y0, 1 - x0, y0, 1 - x1);
      break;
    default:
      break;
  }
}

LoadableNode::LoadableNode(int32_t id) : Node(id), placement_(id) {
  SetName(NamedHash("LoadableNode"));
  // Only the vertex stage is fixed; the fragment stage depends on the pixel format and is chosen
  // in Prepare.
  shader_.kind = 3;
  shader_.vertex = kTextureMatrixVertexShader;
}

LoadableNode::~LoadableNode() {
  // The loader belongs to this node, but the manager knows it by pointer, so it is taken off the
  // manager while it still exists and deleted afterwards.
  if (manager_ && loader_) manager_->RemoveLoaderFor(loader_);
  delete loader_;
}

int64_t LoadableNode::ClassTypeId() {
  static const int64_t id = ClassIdCounter::Next();
  return id;
}

RenderObject* LoadableNode::IsKindOf(int64_t type_id) {
  return type_id == ClassTypeId() ? this : Node::IsKindOf(type_id);
}

void LoadableNode::SetRenderContext(RenderContext* context) {
  Node::SetRenderContext(context);
  placement_.SetRenderContext(context);
  if (loader_) loader_->SetRenderContext(context);
}

// Creates the loader on first use with the context known at that time; SetRenderContext passes on
// later changes. The node keeps ownership, so callers must not delete the result.
FrameAsyncLoader* LoadableNode::GetFrameLoader() {
  if (!loader_) {
    loader_ = new FrameAsyncLoader;
    loader_->SetRenderContext(render_context_);
    loader_->SetNode(this);
  }
  return loader_;
}

void LoadableNode::SetSourceGeometry(int32_t width, int32_t height, int32_t mode) {
  // Only a new size requests a Prepare; a new mode alone is just stored for the next code that
  // reads it. Prepare may have replaced the target size with the picture's: after a 640x480
  // picture without a fixed target, passing 100x100 again counts as a change.
  if (width != target_width_ || height != target_height_) SetFlag(kFlagNeedsPrepare);
  target_width_ = width;
  target_height_ = height;
  scale_mode_ = mode;
}

// The geometry is taken for any tag. Tag 3 then sets only timing and stream index, tag 2 also sets
// colours, crop, placement and rotation window, and other tags stop after the geometry. A null
// info changes nothing.
void LoadableNode::SetStreamInfo(const std::shared_ptr<ActionInfo>& info) {
  if (!info) return;
  SetSourceGeometry(info->width, info->height, info->no_scaling ? 0 : info->scale_mode);
  fixed_target_size_ = info->fixed_target_size;
  if (info->tag == 3) {
    auto* r = dynamic_cast<const SourceStreamInfo*>(info.get());
    if (!r) return;
    node_start_ = r->track.mStartPts;
    node_duration_ = r->track.mClamp ? kUnlimited : r->track.mEndPts - r->track.mStartPts;
    stream_index_ = r->track.mTrackId;
    return;
  }
  if (info->tag != 2) return;
  auto* r = dynamic_cast<const StreamActionInfo*>(info.get());
  if (!r) return;
  // The length is measured from node_start_ as it stands, which this branch does not set. With a
  // start of 2000 and an end of 5000 it is 3000; a result of zero falls back to the general
  // duration.
  node_duration_ = r->track.mClamp ? kUnlimited : r->track.mEndPts - node_start_;
  if (node_duration_ == 0) node_duration_ = info->duration;
  // The picture size is known only after a Prepare. ApplyScaleMode writes just the value its mode
  // uses, so both are reset first; otherwise a change from mode 2 to mode 1 would keep the old
  // vertex scale.
  if (display_width_ >= 1 && display_height_ >= 1) {
    vertex_scale_ = Vec3(1, 1, 1);
    texture_matrix_ = Mat4();
    ApplyScaleMode();
  }
  memcpy(clear_color_, r->clear_color, sizeof(clear_color_));
  memcpy(placement_block_, r->placement, sizeof(placement_block_));
  memcpy(crop_, r->crop, sizeof(crop_));
  clear_before_draw_ = r->clear_before_draw != 0;
  placement_.SetFlag(r->animations);
  stream_index_ = r->track.mTrackId;
  if (r->rotation_window) {
    // A copy is taken because Update writes the active flag into it, and that must not reach the
    // caller's info. An info without a window removes the earlier one.
    rotation_window_ = std::make_shared<RotationWindow>(*r->rotation_window);
  } else {
    rotation_window_.reset();
  }
}

// The context is handed over before the animation is added, and the update at the last known time
// makes the placement reflect it without waiting for the next frame.
void LoadableNode::AddAnimation(const std::shared_ptr<FrameAnimation>& animation) {
  placement_.SetRenderContext(render_context_);
  placement_.AddAnimation(animation);
  placement_.Update(last_pts_);
}

void LoadableNode::RemoveAnimation(const std::shared_ptr<FrameAnimation>& animation) {
  placement_.RemoveAnimation(animation);
}

void LoadableNode::ClearAnimations() { placement_.ClearAnimations(); }

// Being inside the time range is not enough: the node counts as inactive until kFlagDrawn is set.
bool LoadableNode::IsActiveAt(int64_t pts) { return Node::IsActiveAt(pts) && HasFlag(kFlagDrawn); }

Size LoadableNode::GetSize() { return Size(display_width_, display_height_); }

void LoadableNode::ApplyScaleMode() {
  // Sizes below one would be divided by further down.
  if (display_width_ < 1 || display_height_ < 1 || target_width_ < 1 || target_height_ < 1) return;
  int32_t rotation = textures_ ? textures_->rotation : 0;
  bool turned = rotation == 90 || rotation == 270;
  // Mode 1 fills the target and crops the texture. A 1920x1080 picture in a 1080x1080 target has a
  // = 1.778 and t = 1, so u is scaled by 0.5625 and shifted by 0.4375 * alignment_; an alignment
  // of 0.5 keeps the middle.
  if (scale_mode_ == 1) {
    // The matrix acts on texture coordinates, which follow the unturned frame. Prepare has already
    // swapped the display size for a quarter turn, so both sizes are swapped back here.
    float dw = static_cast<float>(turned ? display_height_ : display_width_);
    float dh = static_cast<float>(turned ? display_width_ : display_height_);
    float tw = static_cast<float>(turned ? target_height_ : target_width_);
    float th = static_cast<float>(turned ? target_width_ : target_height_);
    float a = dw / dh, t = tw / th;
    if (a <= 0) return;
    Mat4 m;
    if (a > t) {
      m.Translate((1 - t / a) * alignment_, 0, 0);
      m.Scale(t / a, 1, 1);
    } else {
      m.Translate(0, (1 - a / t) * alignment_, 0);
      m.Scale(1, a / t, 1);
    }
    texture_matrix_ = m;
    SetFlag(kFlagLayoutChanged);
  } else if (scale_mode_ == 2) {
    vertex_scale_ = Vec3(1, 1, 1);
    float a = static_cast<float>(display_width_) / static_cast<float>(display_height_);
    float t = static_cast<float>(target_width_) / static_cast<float>(target_height_);
    if (a > t) {
      vertex_scale_.y *= t / a;
    } else {
      vertex_scale_.x *= a / t;
    }
    SetFlag(kFlagLayoutChanged);
  }
}

// The steps build on each other: region, corners, display size, target size, shader, scaling,
// projection. Without a frame, or with an unsupported pixel format, it returns false and leaves
// the vertex buffers untouched.
bool LoadableNode::Prepare() {
  if (!textures_) return false;
  const FrameTextures& t = *textures_;
  region_ = Rect(0, 0, 1, 1);
  // Rows in memory can be longer than the picture is wide, and the region leaves that padding out.
  // Frames that are already textures, or have external pixels, use the whole area.
  if (!t.externalPixels && t.pixelFormat != kPixelFormatTexture2D && t.pixelFormat != kPixelFormatTextureOES) {
    TexRegion r = ComputeFrameTexRegion(false, t.pixelFormat, t.width, t.lineSize0, t.rotation);
    region_ = Rect(r.x, r.y, r.width, r.height);
  }
  if (scale_mode_ == 3) {
    float rw = region_.size.width, rh = region_.size.height;
    // The crop is given in fractions of the usable region. With a region width of 0.9, a crop x
    // and width of 0.5 both become 0.45.
    region_ = Rect(crop_[0] * rw, crop_[1] * rh, crop_[2] * rw, crop_[3] * rh);
  }
  // External textures turn the other way, so 90 becomes 270. The modulo matters for 0: a plain 360
  // would match no case in LoadableCorners and the corners would stay unset.
  effective_rotation_ = t.pixelFormat == kPixelFormatTextureOES ? (360 - t.rotation) % 360 : t.rotation;
  if (t.orientationApplied) {
    LoadableCorners(region_, 0, false, false, corners_);
  } else {
    LoadableCorners(region_, effective_rotation_, t.hFlip != 0, t.vFlip != 0, corners_);
  }
  bool turned = t.rotation == 90 || t.rotation == 270;
  display_width_ = turned ? t.height : t.width;
  display_height_ = turned ? t.width : t.height;
  // A target of no size (none given) follows the picture: it would be divided by.
  if (!fixed_target_size_ || target_width_ < 1 || target_height_ < 1) {
    target_width_ = display_width_;
    target_height_ = display_height_;
  }
  float lw = static_cast<float>(display_width_) / static_cast<float>(target_width_);
  float lh = static_cast<float>(display_height_) / static_cast<float>(target_height_);
  // Estimates how far the picture is reduced. 3840x2160 into 1280x720 in mode 2 gives 3, so class
  // 2 selects the area shader; 1920x1080 gives 1.5, class 1, which still uses the ordinary one.
  // Modes other than 1 and 2 count as 1.
  float l = scale_mode_ == 2 ? std::max(lw, lh) : scale_mode_ == 1 ? std::min(lw, lh) : 1.0f;
  int32_t filter_class = l >= 2 ? 2 : l > 1 ? 1 : 0;
  const char* fragment = nullptr;
  switch (t.pixelFormat) {
    case 3:
    case kPixelFormatRGB24:
    case kPixelFormatARGB:
    case kPixelFormatABGR:
    case kPixelFormatI420:
    case kPixelFormatI420Full:
    case kPixelFormatI444Full:
    case kPixelFormatI422:
    case kPixelFormatI444:
    case kPixelFormatNV21:
    case kPixelFormatNV21Alt:
    case kPixelFormatNV12:
      fragment = filter_class == 2 ? LoaderAreaFragmentShader(t.pixelFormat) : LoaderFragmentShader(t.pixelFormat);
      break;
    case kPixelFormatBGRA:
      fragment = kArgbSwizzleFragmentShader;
      break;
    case kPixelFormatTexture2D:
      fragment = kDefaultFragmentShader;
      break;
    case kPixelFormatTextureOES:
      fragment = kExternalFragmentShader;
      break;
    default:
      RENDER_LOG("loadable_node", kZelLogError, "pixel format %d not supported now", t.pixelFormat);
      return false;
  }
  shader_.fragment = fragment;
  texture_matrix_ = Mat4();
  if (scale_mode_ == 3) {
    vertex_scale_ = Vec3(placement_block_[2], placement_block_[3], 1);
    // The block gives the centre in fractions from the top left, while clip space runs from -1 to
    // 1 with y upwards. A centre of (0.25, 0.25) becomes (-0.5, 0.5).
    offset1_ = Vec3(2 * placement_block_[0] - 1, 1 - 2 * placement_block_[1], 1);
    SetFlag(kFlagLayoutChanged);
  } else {
    ApplyScaleMode();
  }
  if (manager_) manager_->SetStreamSize(stream_index_, Size(display_width_, display_height_));
  texture_positions_ = t.pixelFormat == kPixelFormatTexture2D || t.pixelFormat == kPixelFormatTextureOES;
  FillVertexData();
  ComputeProjection();
  PublishMatrix();
  return true;
}

void LoadableNode::FillVertexData() {
  static const float kPlanePositions[8] = {-1, 1, 1, 1, -1, -1, 1, -1};
  static const float kTexturePositions[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
  // The tables differ only in the sign of y, so frames that arrive as textures are drawn the other
  // way up from uploaded planes with the same corners.
  const float* positions = texture_positions_ ? kTexturePositions : kPlanePositions;
  RenderContext* context = Context();
  if (!context || !context->GetDevice()) return;
  // The size is fixed at 32 bytes, four corners of two floats, so a later Prepare rewrites the
  // existing buffers instead of creating new ones.
  if (vertex_data_ && positions_ && texcoords_) {
    positions_->Update(positions, 32, 0);
    texcoords_->Update(corners_, 32, 0);
    return;
  }
  RHIDevice* device = context->GetDevice().Get();
  BufferDesc desc;
  desc.size = 32;
  positions_ = device->CreateVertexBuffer(desc, positions);
  texcoords_ = device->CreateVertexBuffer(desc, corners_);
  vertex_data_ = device->CreateVertexData();
  vertex_data_->SetVertexBuffer(0, positions_, 8, 0);
  vertex_data_->SetVertexBuffer(1, texcoords_, 8, 0);
  RefPtr<VertexLayout> layout(new VertexLayout);
  layout->Add(VertexAttribute("a_position", 2, 0, -1, 8, 0));
  layout->Add(VertexAttribute("a_texcoord", 2, 0, -1, 8, 1));
  vertex_data_->SetLayout(layout);
}

// projection_ is a stored product: a change to an offset or scale has no effect on drawing until
// this runs again.
void LoadableNode::ComputeProjection() {
  Mat4 p = Mat4::Ortho(-1, 1, -1, 1, -1, 1);
  p.Translate(offset1_.x + offset2_.x, offset1_.y + offset2_.y, offset1_.z + offset2_.z);
  p.Scale(vertex_scale_.x * node_scale_.x, vertex_scale_.y * node_scale_.y, vertex_scale_.z * node_scale_.z);
  projection_ = p;
}

void LoadableNode::PublishMatrix() {
  // Publishes the matrix Draw starts from, without the turn of the rotation window, which Draw
  // adds itself.
  if (manager_) manager_->SetStreamMatrix(stream_index_, placement_.GetModelMatrix() * projection_);
}

void LoadableNode::Update(int64_t pts) {
  // The placement has to move to pts first, because PublishMatrix reads its model matrix.
  placement_.Update(pts);
  last_pts_ = pts;
  PublishMatrix();
  // Both ends are included and an end of -1 means no end. A window from 1000 to 3000 is active at
  // 3000 but not at 3001.
  if (rotation_window_)
    rotation_window_->active =
        rotation_window_->start <= pts && (rotation_window_->end >= pts || rotation_window_->end == -1);
}

// The parent's matrix is ignored; position and size come from placement_ and projection_ alone.
bool LoadableNode::Draw(const Mat4& world) {
  (void)world;
  if (!textures_) {
    RENDER_LOG("loadable_node", kZelLogWarn, "load buffer null");
    return false;
  }
  RenderContext* context = Context();
  if (!context || !context->GetDevice() || !context->GetCommandQueue() || !vertex_data_) return false;
  RHIDevice* device = context->GetDevice().Get();
  RefPtr<RHICommandBuffer> buffer = context->GetCommandQueue()->CreateCommandBuffer();
  RefPtr<RenderCommandEncoder> encoder = buffer->CreateRenderCommandEncoder();
  if (clear_before_draw_) encoder->Clear(clear_color_[0], clear_color_[1], clear_color_[2], clear_color_[3]);
  RefPtr<RHIProgramDesc> desc = shader_.CreateProgram(device);
  RefPtr<RHIProgram> program = desc ? device->CreateProgram(desc) : nullptr;
  if (!program) return false;
  encoder->SetProgram(program);
  encoder->SetVertexData(vertex_data_);
  Mat4 mvp = placement_.GetModelMatrix() * projection_;
  // The turn is applied to the local matrix, so it does not add up from frame to frame.
  if (rotation_window_ && rotation_window_->active) mvp.Rotate(rotation_window_->axis, rotation_window_->angle);
  encoder->SetUniform("u_mvp", 26, mvp.m, 1);
  Mat4 tm = texture_matrix_ * textures_->textureMatrix;
  encoder->SetUniform("textureMatrix", 26, tm.m, 1);
  // The same ratio as in Prepare, picture size over target size. The lower bound of 1 prevents a
  // division by zero, as SetSourceGeometry can store a zero size after the last Prepare.
  float fx = static_cast<float>(display_width_) / static_cast<float>(std::max(target_width_, 1));
  float fy = static_cast<float>(display_height_) / static_cast<float>(std::max(target_height_, 1));
  if (scale_mode_ == 2) fx = fy = std::max(fx, fy);
  if (scale_mode_ == 1) fx = fy = std::min(fx, fy);
  float info[4] = {static_cast<float>(display_width_), static_cast<float>(display_height_), fx, fy};
  encoder->SetUniform("imageInfo", 24, info, 1);
  encoder->SetUniform("uColorSpaceConversion", 26, GetYuvToRgbMatrix(textures_->colourSpace), 1);
  float range[3];
  LoaderRange(textures_->colourRange, range);
  encoder->SetUniform("uRange", 23, range, 1);
  for (const TextureSlot& slot : textures_->slots)
    encoder->SetTexture(slot.sampler.c_str(), slot.texture, static_cast<int32_t>(slot.plane));
  encoder->SetBlendFunc(BlendFunc{1, 0});
  encoder->DrawArrays(4, 0, 4);
  buffer->Commit();
  return true;
}

// VertexNode.

namespace {

// The program creation needs a vertex stage: a pass-through of both attributes.
constexpr char kPassThroughVertexShader[] =
    "attribute vec2 a_position;\n"
    "attribute vec2 a_texcoord;\n"
    "varying vec2 v_texcoord;\n"
    "void main() {\n"
    "  gl_Position = vec4(a_position, 0.0, 1.0);\n"
    "  v_texcoord = a_texcoord;\n"
    "}\n";

}  // namespace

VertexNode::VertexNode(int32_t id) : Node(id) {
  SetName(NamedHash("VertexNode"));
  shader_.kind = 3;
  shader_.vertex = kPassThroughVertexShader;
  shader_.fragment = kDefaultFragmentShader;
}

VertexNode::~VertexNode() = default;

// Only the reference is stored here. The pixels are read in Prepare, so they must still be valid
// then.
void VertexNode::SetParams(const std::shared_ptr<ActionInfo>& info) {
  info_ = info;
  SetFlag(kFlagNeedsPrepare);
}

bool VertexNode::Prepare() {
  auto* r = dynamic_cast<const VertexInfo*>(info_.get());
  if (!r) return false;
  RenderContext* context = Context();
  if (!context || !context->GetDevice()) return false;
  // Without usable pixels an image from an earlier call is kept and only laid out again; with no
  // image at all Prepare fails.
  if (r->pixels && r->pixel_width > 0 && r->pixel_height > 0) {
    RefPtr<Image> image(new Image);
    // The cast widens the product before it can overflow: 40000 x 40000 x 4 is 6.4 billion, too
    // large for 32 bits.
    uint64_t size = static_cast<uint64_t>(r->pixel_width) * r->pixel_height * 4;
    if (image->SetPixels(r->pixels, size, r->pixel_width, r->pixel_height, true, 3)) {
      image_ = image;
      // Dropping the texture makes Draw acquire one for the new image; otherwise the old picture
      // would stay on screen.
      texture_.reset();
    }
  }
  if (!image_) return false;
  const float kPositions[8] = {-1, 1, 1, 1, -1, -1, 1, -1};
  const float kTexcoords[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  memcpy(positions_, kPositions, sizeof(positions_));
  memcpy(texcoords_, kTexcoords, sizeof(texcoords_));
  float iw = static_cast<float>(image_->GetWidth()), ih = static_cast<float>(image_->GetHeight());
  float w = static_cast<float>(context->GetWidth()), h = static_cast<float>(context->GetHeight());
  // A context without a size would be divided by, so the full picture on the full quad is kept in
  // that case.
  if (w > 0 && h > 0) {
    bool wider = ih / h <= iw / w;
    // Mode 0 fills the context and trims the texture evenly on both sides. A 1920x1080 image in a
    // 1080x1080 context gives u0 = (1 - 0.5625) / 2 = 0.21875, so u runs from 0.21875 to 0.78125.
    if (r->fit_mode == 0) {
      if (wider) {
        float u0 = (1 - (ih * w / h) / iw) * 0.5f;
        texcoords_[0] = texcoords_[4] = u0;
        texcoords_[2] = texcoords_[6] = 1 - u0;
      } else {
        float t = (1 - (iw * h / w) / ih) * 0.5f;
        texcoords_[1] = texcoords_[3] = t;
        texcoords_[5] = texcoords_[7] = 1 - t;
      }
    } else if (r->fit_mode == 1) {
      if (wider) {
        float b = 1 - (ih * w) / (iw * h);
        positions_[1] = positions_[3] = 1 - b;
        positions_[5] = positions_[7] = -1 + b;
      } else {
        float a = 1 - (iw * h) / (ih * w);
        positions_[0] = positions_[4] = -1 + a;
        positions_[2] = positions_[6] = 1 - a;
      }
    }
  }
  RHIDevice* device = context->GetDevice().Get();
  // Both buffers are created together with vertex_data_, so this one check covers all three.
  if (vertex_data_) {
    position_buffer_->Update(positions_, 32, 0);
    texcoord_buffer_->Update(texcoords_, 32, 0);
    return true;
  }
  BufferDesc desc;
  desc.size = 32;
  position_buffer_ = device->CreateVertexBuffer(desc, positions_);
  texcoord_buffer_ = device->CreateVertexBuffer(desc, texcoords_);
  vertex_data_ = device->CreateVertexData();
  vertex_data_->SetVertexBuffer(0, position_buffer_, 8, 0);
  vertex_data_->SetVertexBuffer(1, texcoord_buffer_, 8, 0);
  RefPtr<VertexLayout> layout(new VertexLayout);
  layout->Add(VertexAttribute("a_position", 2, 0, -1, 8, 0));
  layout->Add(VertexAttribute("a_texcoord", 2, 0, -1, 8, 1));
  vertex_data_->SetLayout(layout);
  return true;
}

bool VertexNode::Draw(const Mat4& world) {
  (void)world;
  RenderContext* context = Context();
  if (!context || !context->GetDevice() || !context->GetCommandQueue() || !vertex_data_ || !image_) return false;
  RHIDevice* device = context->GetDevice().Get();
  // The texture is acquired on the first draw after a new image and reused until Prepare replaces
  // the image.
  if (!texture_) texture_ = device->AcquireTextureForImage(image_);
  if (!texture_) return false;
  RefPtr<RHIProgramDesc> desc = shader_.CreateProgram(device);
  RefPtr<RHIProgram> program = desc ? device->CreateProgram(desc) : nullptr;
  if (!program) return false;
  RefPtr<RHICommandBuffer> buffer = context->GetCommandQueue()->CreateCommandBuffer();
  RefPtr<RenderCommandEncoder> encoder = buffer->CreateRenderCommandEncoder();
  encoder->SetProgram(program);
  encoder->SetVertexData(vertex_data_);
  encoder->SetTexture("VOXE_Tex0", texture_, 0);
  encoder->SetBlendFunc(BlendFunc{1, 0});
  encoder->DrawArrays(4, 0, 4);
  buffer->Commit();
  return true;
}
