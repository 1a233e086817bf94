/*
 * Turns the frame's pixel format, output mode and shrink factor into a fragment shader, geometry
 * and projection, then draws the frame in one or two passes. Prepare must succeed before Draw: it
 * sets the sizes and the two-pass flag that Draw reads. An external texture shrunk by two or more
 * goes through an intermediate target, narrowed along x first and along y second. Every other case
 * is left to the base class's Draw.
 */
#include "render/nodes/transcode_node.h"

#include <algorithm>

#include "framework/frame/frame_data_def.h"
#include "render/core/render_log.h"
#include "render/core/texture_descriptor.h"
#include "render/core/vertex_layout.h"
#include "source/renderer/render_hardware_interface/opengl/gl_api.h"

TranscodeNode::TranscodeNode(int32_t id) : LoadableNode(id) {
  SetName(NamedHash("TranscodeNode"));
  // The second pass has one fixed shader pair, because it always reads the intermediate; only the
  // first pass's fragment shader depends on the frame and is picked in Prepare.
  second_shader_.kind = 3;
  second_shader_.vertex = kDefaultVertexShader;
  second_shader_.fragment = kRgbaAreaYFragmentShader;
}

TranscodeNode::~TranscodeNode() = default;

// Without textures this returns before the base Render, so the drawn flag stays as it was.
void TranscodeNode::Render(const Mat4& parent) {
  if (!textures_) {
    RENDER_LOG("transcode_node", kZelLogError, "Draw graphic buffer == nullptr");
    return;
  }
  RenderObject::Render(parent);
}

bool TranscodeNode::Prepare() {
  if (!textures_) {
    RENDER_LOG("transcode_node", kZelLogError, "load node graphic buffer = nullptr");
    return false;
  }
  const FrameTextures& t = *textures_;
  region_ = rect_;
  // External textures turn the opposite way, so 90 becomes 270; the final modulo keeps 0 at 0
  // instead of 360.
  effective_rotation_ = t.pixelFormat == kPixelFormatTextureOES ? (360 - t.rotation) % 360 : t.rotation;
  LoadableCorners(region_, effective_rotation_, t.hFlip != 0, t.vFlip != 0, corners_);
  // A quarter turn swaps the sides: a 1920 x 1080 frame with rotation 90 is handled as 1080 x
  // 1920. Testing the raw rotation is enough, since 90 and 270 only map onto each other above.
  bool turned = t.rotation == 90 || t.rotation == 270;
  display_width_ = turned ? t.height : t.width;
  display_height_ = turned ? t.width : t.height;
  // Without a usable fixed size the target follows the frame on each Prepare. Both ratios below
  // are then 1, so no area filter is chosen.
  if (!fixed_target_size_ || target_width_ < 1 || target_height_ < 1) {
    target_width_ = display_width_;
    target_height_ = display_height_;
  }
  float lw = static_cast<float>(display_width_) / static_cast<float>(target_width_);
  float lh = static_cast<float>(display_height_) / static_cast<float>(target_height_);
  // Mode 2 fits the whole picture and so takes the larger ratio, mode 1 fills the target and takes
  // the smaller. For 3840 x 2160 into 1080 x 1080 the ratios are 3.56 and 2. Other modes count as
  // 1 and never reach the area threshold.
  float l = scale_mode_ == 2 ? std::max(lw, lh) : scale_mode_ == 1 ? std::min(lw, lh) : 1.0f;
  bool area = l >= 2;
  bool raw = output_color_mode_ == kOutputYuv;
  // Cleared on each run, because a node that needed two passes before may now be given a smaller
  // shrink or another format.
  two_pass_ = false;
  const char* fragment = nullptr;
  switch (t.pixelFormat) {
    case 3:
    case kPixelFormatRGB24:
    case kPixelFormatARGB:
    case kPixelFormatABGR:
      fragment = area ? LoaderAreaFragmentShader(t.pixelFormat) : LoaderFragmentShader(t.pixelFormat);
      break;
    case kPixelFormatBGRA:
      fragment = kArgbSwizzleFragmentShader;
      break;
    case kPixelFormatI420:
    case kPixelFormatI420Full:
    case kPixelFormatI444Full:
    case kPixelFormatI422:
    case kPixelFormatI444:
      // Raw output wins over the area filter: with YUV output, even a large shrink uses the raw
      // shader. The RGB and texture branches ignore the output mode.
      fragment = raw ? kYuv3PlaneRawFragmentShader : area ? kYuv3PlaneAreaFragmentShader : kYuv3PlaneFragmentShader;
      break;
    case kPixelFormatNV21:
    case kPixelFormatNV21Alt:
      // Two planes, as code 11: a three-plane shader would sample a texture that is not there.
      fragment = raw ? kNv21RawFragmentShader : area ? kNv21AreaFragmentShader : kNv21FragmentShader;
      break;
    case kPixelFormatNV12:
      fragment = raw ? kNv12RawFragmentShader : area ? kNv12AreaFragmentShader : kNv12FragmentShader;
      break;
    case kPixelFormatTexture2D:
      // A 2D texture cannot be sampled as an external one.
      fragment = area ? kRgbaAreaFragmentShader : kDefaultFragmentShader;
      break;
    case kPixelFormatTextureOES:
      if (area) {
        two_pass_ = true;
        fragment = kExternalAreaFragmentShader;
      } else {
        fragment = kExternalFragmentShader;
      }
      break;
    default:
      // 14 among them: no format has that code.
      RENDER_LOG("transcode_node", kZelLogError, "pixel format %d not supported now", t.pixelFormat);
      // Leaves before the shader is assigned, so the previous fragment shader stays in place.
      return false;
  }
  shader_.fragment = fragment;
  texture_matrix_ = Mat4();
  ApplyScaleMode();
  texture_positions_ = t.pixelFormat == kPixelFormatTexture2D || t.pixelFormat == kPixelFormatTextureOES;
  FillVertexData();
  ComputeProjection();
  // Comes last because it relies on the display and target sizes settled above; its failure fails
  // the whole Prepare.
  if (two_pass_ && !PrepareTwoPass()) return false;
  return true;
}

bool TranscodeNode::PrepareTwoPass() {
  RenderContext* context = Context();
  if (!context || !context->GetDevice()) return false;
  RHIDevice* device = context->GetDevice().Get();
  if (!second_vertex_data_) {
    BufferDesc desc;
    // Four vertices of five floats, 80 bytes: position at byte 0, texture coordinate at byte 12,
    // stride 20. The default vertex data has to match this layout.
    desc.size = 20 * sizeof(float);
    second_vertex_data_ = device->CreateVertexData();
    second_vertex_data_->SetVertexBuffer(0, device->CreateVertexBuffer(desc, context->GetDefaultVertexData()), 20, 0);
    RefPtr<VertexLayout> layout(new VertexLayout);
    layout->Add(VertexAttribute("a_position", 3, 0));
    layout->Add(VertexAttribute("a_texcoord", 2, 12));
    second_vertex_data_->SetLayout(layout);
  }
  float dw = static_cast<float>(display_width_), dh = static_cast<float>(display_height_);
  float tw = static_cast<float>(target_width_), th = static_cast<float>(target_height_);
  float fx = dw / tw, fy = dh / th;
  float s = scale_mode_ == 2 ? std::max(fx, fy) : std::min(fx, fy);
  pass_scale_ = s;
  // Finds the axis that fills the target exactly; the other follows from the common scale. Fitting
  // 3840 x 2160 into 1280 x 1280 gives s = 3 and 1280 x 720. Filling 1080 x 1080 gives s = 2 and
  // 1920 x 1080, wider than the target.
  if ((scale_mode_ == 2 && fx <= fy) || (scale_mode_ == 1 && fx >= fy)) {
    intermediate_w_ = dw / s;
    intermediate_h_ = th;
  } else {
    intermediate_w_ = tw;
    intermediate_h_ = dh / s;
  }
  int32_t w = static_cast<int32_t>(intermediate_w_);
  // The target keeps the full display height, since the first pass shrinks x only; intermediate_h_
  // is the height after the second pass.
  int32_t h = display_height_;
  if (intermediate_) {
    intermediate_->Resize(w, h);
    intermediate_->SetWidth(w);
    intermediate_->SetHeight(h);
  } else {
    intermediate_ = device->CreateRenderTarget(w, h, 3);
    if (!intermediate_) return false;
    context->TrackObject(intermediate_);
  }
  return true;
}

bool TranscodeNode::Draw(const Mat4& world) {
  if (!two_pass_) return LoadableNode::Draw(world);
  RenderContext* context = Context();
  // Checked again here because the textures can be taken away between Prepare and Draw.
  if (!textures_ || !intermediate_ || !context || !context->GetDevice() || !context->GetCommandQueue() ||
      !vertex_data_)
    return false;
  RHIDevice* device = context->GetDevice().Get();
  if (!intermediate_->GetColorTexture()) {
    RefPtr<TextureDescriptor> d(new TextureDescriptor(3, static_cast<uint32_t>(intermediate_->GetWidth()),
                                                      static_cast<uint32_t>(intermediate_->GetHeight()), 0));
    intermediate_->SetColorTexture(device->AcquireTexture(d, nullptr));
  }
  // Pass 1: the whole picture, shrunk along x only.
  RefPtr<RHIProgramDesc> desc = shader_.CreateProgram(device);
  RefPtr<RHIProgram> program = desc ? device->CreateProgram(desc) : nullptr;
  // Returning before Begin means a failed program cannot leave the intermediate target begun.
  if (!program) return false;
  intermediate_->Begin();
  {
    RefPtr<RHICommandBuffer> buffer = context->GetCommandQueue()->CreateCommandBuffer();
    RefPtr<RenderCommandEncoder> encoder = buffer->CreateRenderCommandEncoder();
    encoder->SetProgram(program);
    encoder->SetVertexData(vertex_data_);
    Mat4 mvp;
    encoder->SetUniform("u_mvp", 26, mvp.m, 1);
    Mat4 tm = texture_matrix_ * textures_->textureMatrix;
    encoder->SetUniform("textureMatrix", 26, tm.m, 1);
    // Source size, then the shrink per axis. For 4K into 720p this is 3840, 2160, 3, 1, and the
    // second pass gets 1280, 2160, 1, 3.
    float info[4] = {static_cast<float>(display_width_), static_cast<float>(display_height_), pass_scale_, 1};
    encoder->SetUniform("imageInfo", 24, info, 1);
    for (const TextureSlot& slot : textures_->slots)
      encoder->SetTexture(slot.sampler.c_str(), slot.texture, static_cast<int32_t>(slot.plane));
    encoder->SetBlendFunc(BlendFunc{1, 0});
    encoder->DrawArrays(4, 0, 4);
    buffer->Commit();
  }
  intermediate_->End();
  // Pass 2: shrunk along y into the centred output rectangle.
  desc = second_shader_.CreateProgram(device);
  program = desc ? device->CreateProgram(desc) : nullptr;
  if (!program) return false;
  RefPtr<RHICommandBuffer> buffer = context->GetCommandQueue()->CreateCommandBuffer();
  RefPtr<RenderCommandEncoder> encoder = buffer->CreateRenderCommandEncoder();
  // Centres the result. A 1280 x 720 picture in a 1280 x 1280 target starts at y = 280; a 1920
  // wide one in a 1080 wide target starts at x = -420, which cuts both sides equally.
  encoder->SetViewport(static_cast<int32_t>((static_cast<float>(target_width_) - intermediate_w_) / 2),
                       static_cast<int32_t>((static_cast<float>(target_height_) - intermediate_h_) / 2),
                       static_cast<int32_t>(intermediate_w_), static_cast<int32_t>(intermediate_h_));
  encoder->SetProgram(program);
  encoder->SetVertexData(second_vertex_data_);
  float info[4] = {intermediate_w_, static_cast<float>(display_height_), 1, pass_scale_};
  encoder->SetUniform("imageInfo", 24, info, 1);
  encoder->SetTexture("VOXE_Tex0", intermediate_->GetColorTexture(), 0);
  encoder->SetBlendFunc(BlendFunc{1, 0});
  encoder->DrawArrays(4, 0, 4);
  buffer->Commit();
  return true;
}
