/*
 * Records one draw per encoder and replays the draws in creation order when the command buffer
 * commits. Clear, viewport, cull, face, line width, attribute and uniform calls are passed on as
 * they are made, while the program, the blend factors and the draw command are only stored until
 * Execute. SetProgram therefore has to come before attribute and uniform calls, which do nothing
 * without a program. Execute and SetViewport work through the device's state manager, whose
 * remembered bindings and viewport stack are shared with the render targets.
 */
#include "source/renderer/render_hardware_interface/opengl/gl_render_command_encoder.h"

#include "source/renderer/render_hardware_interface/opengl/gl_buffer.h"
#include "source/renderer/render_hardware_interface/opengl/gl_conversions.h"
#include "source/renderer/render_hardware_interface/opengl/gl_device.h"
#include "source/renderer/render_hardware_interface/opengl/gl_vertex_data.h"
#include "source/renderer/render_hardware_interface/renderer_log.h"

GLRenderCommandEncoder::~GLRenderCommandEncoder() { program_.reset(); }

void GLRenderCommandEncoder::Clear(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // GL takes colour channels as floats from 0 to 1, so byte 255 becomes 1.0 and 128 about 0.502.
  Gl().glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
  Gl().glClear(GL_COLOR_BUFFER_BIT);
}

void GLRenderCommandEncoder::SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  GLViewport v;
  v.x = x;
  v.y = y;
  v.width = width;
  v.height = height;
  GLStateManager& sm = device_->GetStateManager();
  // The draw pops one viewport: a second call replaces the first instead of stacking on it.
  if (viewport_pushed_) sm.PopViewport(1);
  // Pushed without force, so GL is called only if the viewport differs from the one on top of the
  // stack. The flag records that Execute owes one pop.
  sm.PushViewport(v, false);
  viewport_pushed_ = true;
}

// Code 0 turns culling off and any other code picks the face. Going 0, 2, 1, 0 enables culling
// once, sets the face twice and then disables culling once.
void GLRenderCommandEncoder::SetCullMode(uint8_t code) {
  if (code == cull_mode_) return;
  if (code == 0) {
    Gl().glDisable(GL_CULL_FACE);
  } else {
    if (cull_mode_ == 0) Gl().glEnable(GL_CULL_FACE);
    Gl().glCullFace(ToGLCullFace(code));
  }
  cull_mode_ = code;
}

void GLRenderCommandEncoder::SetFrontFace(uint8_t code) { Gl().glFrontFace(ToGLFrontFace(code)); }

// Only stores the factors. GL sees them in Execute, just before the draw.
void GLRenderCommandEncoder::SetBlendFunc(const BlendFunc& blend) {
  if (blend.source != blend_.source || blend.destination != blend_.destination) blend_ = blend;
}

void GLRenderCommandEncoder::SetAttribute(const char* name, int32_t components, int32_t stride, int32_t offset) {
  if (program_) program_->SetAttribute(name, components, stride, offset);
}

void GLRenderCommandEncoder::SetAttributeBuffer(const char* name, int32_t components, int32_t stride,
                                                int32_t offset, const RefPtr<RHIVertexBuffer>& buffer) {
  if (!program_) return;
  if (buffer) {
    // GL takes an attribute's source from the array buffer bound when the attribute is set, so
    // this bind must come before SetAttribute. A null buffer leaves the current binding in place.
    device_->GetStateManager().BindBuffer(GL_ARRAY_BUFFER, static_cast<GLVertexBuffer*>(buffer.Get())->GetName());
  }
  SetAttribute(name, components, stride, offset);
}

void GLRenderCommandEncoder::SetLineWidth(uint16_t width) {
  // The call is left out only on a device that is not GLES3 and reports version 300 or higher.
  if (device_->IsGLES3() || device_->GetGLVersion() < 300) Gl().glLineWidth(width);
}

void GLRenderCommandEncoder::SetProgram(const RefPtr<RHIProgram>& program) {
  // The cast is unchecked: the program passed in must be a GLProgram.
  program_ = RefPtr<GLProgram>(static_cast<GLProgram*>(program.Get()));
}

void GLRenderCommandEncoder::DrawElements(uint8_t primitive, int32_t count, uint8_t index_type, int64_t offset) {
  // Nothing is drawn here. The offset travels with the command and becomes the pointer argument of
  // glDrawElements in Execute.
  SetDrawCommand(RefPtr<RHIDrawCommand>(new DrawElementsCommand(primitive, count, index_type, offset)));
}

void GLRenderCommandEncoder::DrawArrays(uint8_t primitive, int32_t first, int32_t count) {
  SetDrawCommand(RefPtr<RHIDrawCommand>(new DrawArraysCommand(primitive, first, count)));
}

// Uploads right away, reading the untyped data as ints or floats according to the type code. For
// the array types 9 to 16, count is the number of scalars, not of vectors. A missing program, name
// or data, a name the program does not have, or a type code outside the switch is ignored without
// a log line.
void GLRenderCommandEncoder::SetUniform(const char* name, uint8_t type, const void* data, int32_t count) {
  if (!program_ || !name || !data) return;
  // GL uniform calls write to the program in use, so this one has to be current before any of the
  // setters below.
  program_->Use();
  const ProgramVariable* u = program_->GetUniform(name);
  if (!u) return;
  if (type == 0) type = FromGLVertexType(u->type);
  // Both pointers view the same memory and the chosen case reads through just one of them, so the
  // caller's data must match the type code.
  const GLint* i = static_cast<const GLint*>(data);
  const GLfloat* f = static_cast<const GLfloat*>(data);
  GLProgram* p = program_.Get();
  switch (type) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 17: p->SetUniform1i(name, i[0]); break;
    case 7: case 8: case 21: p->SetUniform1f(name, f[0]); break;
    case 9: p->SetUniform1iv(name, i, count); break;
    case 10: p->SetUniform2iv(name, i, count / 2); break;
    // GL wants the number of vectors, hence the division: 8 floats sent as type 16 become two vec4
    // values. Scalars that do not fill a whole vector are dropped.
    case 11: p->SetUniform3iv(name, i, count / 3); break;
    case 12: p->SetUniform4iv(name, i, count / 4); break;
    case 13: p->SetUniform1fv(name, f, count); break;
    case 14: p->SetUniform2fv(name, f, count / 2); break;
    case 15: p->SetUniform3fv(name, f, count / 3); break;
    case 16: p->SetUniform4fv(name, f, count / 4); break;
    case 18: p->SetUniform2i(name, i[0], i[1]); break;
    case 19: p->SetUniform3i(name, i[0], i[1], i[2]); break;
    case 20: p->SetUniform4i(name, i[0], i[1], i[2], i[3]); break;
    case 22: p->SetUniform2f(name, f[0], f[1]); break;
    case 23: p->SetUniform3f(name, f[0], f[1], f[2]); break;
    case 24: p->SetUniform4f(name, f[0], f[1], f[2], f[3]); break;
    // Types 25 and 26 upload exactly one matrix whatever count says, so data must hold 9 or 16
    // floats.
    case 25: p->SetUniformMatrix3fv(name, f, 1); break;
    case 26: p->SetUniformMatrix4fv(name, f, 1); break;
    default: break;
  }
}

// Applies the program, then uniforms, vertex data, textures and blending, draws, and finally
// undoes the viewport and the bindings. Without a draw command or a program it logs and returns
// before touching GL.
void GLRenderCommandEncoder::Execute() {
  if (!draw_command_ || !program_) {
    RLOG_ASSERT_FAILED("Error Render command:no drawcommand or GLProgram!");
    return;
  }
  GLStateManager& sm = device_->GetStateManager();
  program_->Use();
  if (uniform_set_) {
    uniform_set_->SetProgram(program_);
    uniform_set_->Apply();
  }
  if (vertex_data_) static_cast<GLVertexData*>(vertex_data_.Get())->Bind();
  for (size_t index = 0; index < textures_.size(); ++index) {
    const TextureBinding& b = textures_[index];
    if (!b.texture) continue;
    GLTexture2D* t = static_cast<GLTexture2D*>(b.texture.Get());
    // A binding with a unit and no name goes to that unit and no sampler uniform is set. A named
    // one uses its place in the list as the unit: the entry at index 1 is bound to unit 1 and its
    // sampler is set to 1, whatever its unit field holds.
    if (b.unit >= 0 && b.name.empty()) {
      t->Bind(static_cast<uint16_t>(b.unit));
      continue;
    }
    // A texture the program has no uniform for is skipped, but its index stays used up, so later
    // textures keep their units.
    if (!program_->GetUniform(b.name)) continue;
    program_->Use();
    t->Bind(static_cast<uint16_t>(index));
    program_->SetUniform1i(b.name.c_str(), static_cast<GLint>(index));
  }
  // The state manager compares with what the previous draw left behind, so runs of draws with
  // equal factors cost no GL call.
  sm.SetBlendFunc(blend_.source, blend_.destination);
  // The kind decides which command class the cast below may assume: 0 is arrays and 1 is elements.
  if (draw_command_->GetKind() == 0) {
    const DrawArraysCommand* d = static_cast<const DrawArraysCommand*>(draw_command_.Get());
    Gl().glDrawArrays(ToGLPrimitive(d->primitive), d->first, d->count);
  } else if (draw_command_->GetKind() == 1) {
    const DrawElementsCommand* d = static_cast<const DrawElementsCommand*>(draw_command_.Get());
    // With an element buffer bound, GL reads this pointer argument as a byte offset into it. Going
    // through intptr_t first gives the 64-bit offset the width of a pointer.
    Gl().glDrawElements(ToGLPrimitive(d->primitive), d->count, ToGLIndexType(d->type),
                        reinterpret_cast<const void*>(static_cast<intptr_t>(d->offset)));
  }
  if (viewport_pushed_) {
    // Brings back the viewport that was on top before SetViewport, such as that of an enclosing
    // render target.
    sm.PopViewport(1);
    viewport_pushed_ = false;
  }
  // The vertex array goes first because it holds the element buffer binding: unbinding the element
  // buffer while the array is still bound would strip the indices from it.
  if (device_->HasVertexArrayObject()) sm.BindVertexArray(0);
  sm.BindBuffer(GL_ARRAY_BUFFER, 0);
  sm.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

RefPtr<RenderCommandEncoder> GLCommandBuffer::CreateRenderCommandEncoder() {
  RefPtr<GLRenderCommandEncoder> e = MakeAttached<GLRenderCommandEncoder>(GetOwner(), device_);
  // The buffer keeps its own reference, so the encoder lives until Commit even if the caller lets
  // go of it.
  encoders_.push_back(e);
  return e;
}

void GLCommandBuffer::Commit() {
  // Creation order is draw order. The encoders are released afterwards, so a second Commit with no
  // new encoders draws nothing.
  for (const RefPtr<GLRenderCommandEncoder>& e : encoders_) e->Execute();
  while (!encoders_.empty()) encoders_.pop_back();
  // Once a frame, on the render thread: GL objects other threads let go of go now.
  if (device_) device_->DeletePendingObjects();
}

void GLCommandBuffer::Flush() { Gl().glFlush(); }
// Blocks until GL has completed all earlier commands, whereas Flush only sends them on their way.
void GLCommandBuffer::Finish() { Gl().glFinish(); }

RefPtr<RHICommandBuffer> GLCommandQueue::CreateCommandBuffer() {
  return MakeAttached<GLCommandBuffer>(GetOwner(), device_);
}
