// Shaders from packed resources, files and sources; programs, vertex data, uniform sets and
// the command encoder drawing a textured quad on Mesa's GL.
#include "source/renderer/render_hardware_interface/opengl/gl_program.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "base/fs/resource_key.h"
#include "host/log/host_logcat.h"
#include "pxne_test_paths.h"
#include "source/renderer/render_hardware_interface/opengl/gl_render_command_encoder.h"
#include "source/renderer/render_hardware_interface/opengl/gl_vertex_data.h"
#include "source/renderer/testing/gl_test_env.h"

namespace {

using gltest::GLCallRecorder;
using gltest::GLTest;

// Has both attributes, but whether a_texcoord stays active depends on the fragment shader it is
// linked with.
const char kVertex[] =
    "attribute vec3 a_position;\n"
    "attribute vec2 a_texcoord;\n"
    "varying vec2 v_uv;\n"
    "void main() { v_uv = a_texcoord; gl_Position = vec4(a_position, 1.0); }\n";
// Samplers 1 and 3 leave gaps in the numbering, so the tests can tell a unit taken from the name
// from one taken from list order. u_mix at 0 shows only RENDERER_Tex1 and at 1 only RENDERER_Tex3.
const char kSampling[] =
    "precision mediump float;\n"
    "varying vec2 v_uv;\n"
    "uniform sampler2D RENDERER_Tex1;\n"
    "uniform sampler2D RENDERER_Tex3;\n"
    "uniform float u_mix;\n"
    "void main() { gl_FragColor = mix(texture2D(RENDERER_Tex1, v_uv), texture2D(RENDERER_Tex3, v_uv), u_mix); }\n";
// Does not read v_uv, so a_texcoord drops out of the linked program. Reading the last element of
// each array keeps u_offsets active with 4 elements and u_pair with 2.
const char kColor[] =
    "precision mediump float;\n"
    "uniform vec4 u_color;\n"
    "uniform float u_offsets[4];\n"
    "uniform vec2 u_pair[2];\n"
    "void main() { gl_FragColor = u_color + vec4(u_offsets[3] + u_pair[1].y, 0.0, 0.0, 0.0); }\n";

// Four corners of five floats each: x, y, z, u, v. The first is (-1, 1, 0) with texture coordinate
// (0, 1), and together they cover the whole viewport.
const float kQuad[20] = {-1, 1, 0, 0, 1, -1, -1, 0, 0, 0, 1, 1, 0, 1, 1, 1, -1, 0, 1, 0};

std::string TempDir() {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal. An empty result means failure, and the caller removes the
  // directory.
  char dir[] = "/tmp/pxne_shader_XXXXXX";
  return mkdtemp(dir) ? dir : "";
}

void Write(const std::string& path, const std::string& text) {
  // Binary mode keeps the bytes as given. The stream closes on return, so the file is complete
  // before the packing script reads it.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

class ProgramTest : public GLTest {
 protected:
  // Null when the program cannot be made, which some tests expect. The new reference is taken
  // while the temporary returned by CreateProgram is still alive, so the program is not dropped in
  // between.
  RefPtr<GLProgram> Build(const char* vertex, const char* fragment) {
    RefPtr<RHIProgramDesc> d = device()->CreateProgramDescFromSources(vertex, fragment);
    return RefPtr<GLProgram>(static_cast<GLProgram*>(device()->CreateProgram(d).Get()));
  }
  RefPtr<RHIVertexData> Quad() {
    BufferDesc desc;
    desc.size = sizeof(kQuad);
    RefPtr<RHIVertexData> data = device()->CreateVertexData();
    // The stride is 5 floats of 4 bytes, 20 in all. The position starts at byte 0 and the texture
    // coordinate after three floats, at byte 12.
    data->SetVertexBuffer(0, device()->CreateVertexBuffer(desc, kQuad), 20, 0);
    RefPtr<VertexLayout> layout(new VertexLayout);
    layout->Add(VertexAttribute("a_position", 3, 0));
    layout->Add(VertexAttribute("a_texcoord", 2, 12));
    data->SetLayout(layout);
    return data;
  }
  RefPtr<RHITexture> SolidTexture(uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> px;
    // Four opaque pixels of 4 bytes fill the 2 by 2 texture with 16 bytes. A single colour makes
    // the sampled result independent of the coordinates.
    for (int i = 0; i < 4; ++i) px.insert(px.end(), {r, g, b, 255});
    return device()->AcquireTexture(RefPtr<TextureDescriptor>(new TextureDescriptor(3, 2, 2, 0)), px.data());
  }
  // Records commands through fill, runs them into target and returns its pixels, 4 bytes each: an
  // 8 by 8 target gives 256 bytes. The encoder passed to fill is a borrowed pointer, good only
  // during this call.
  std::vector<uint8_t> Draw(const RefPtr<RenderTarget>& target, const std::function<void(RenderCommandEncoder*)>& fill) {
    RefPtr<RHICommandQueue> queue = device()->CreateCommandQueue();
    RefPtr<RHICommandBuffer> buffer = queue->CreateCommandBuffer();
    RefPtr<RenderCommandEncoder> e = buffer->CreateRenderCommandEncoder();
    fill(e.Get());
    // The draws reach GL at Commit, so the target has to be bound by then and unbound only after
    // it.
    target->Begin();
    buffer->Commit();
    target->End();
    std::vector<uint8_t> px(static_cast<size_t>(target->GetWidth()) * target->GetHeight() * 4);
    target->GetColorTexture()->GetBytes(px.data(), TextureRegion(0, 0, 0, target->GetWidth(), target->GetHeight(), 0),
                                        true, 3);
    return px;
  }
};

// Covers three ways a shader file is found, sharing through the caches, and what is logged when a
// file is missing. The files are laid out first, since the device looks them up under the base
// directory set below.
TEST_F(ProgramTest, PackedShaderSourcesLoadAndCompile) {
  std::string root = TempDir();
  ASSERT_FALSE(root.empty());
  std::string script = std::string(PXNE_SOURCE_DIR) + "/tests/fixtures/base/make_packed_resource.sh";
  system(("mkdir -p " + root + "/marlo_res/shaders " + root + "/res/shaders " + root + "/a").c_str());
  Write(root + "/v.txt", kVertex);
  Write(root + "/f.txt", kSampling);
  auto pack = [&](const std::string& in, const std::string& out) {
    // The pattern is quoted so that the shell hands it to the script as one argument.
    std::string cmd = script + " '" + GetResourceKeyPattern() + "' " + root + "/" + in + " " + root + "/" + out;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  };
  pack("v.txt", "marlo_res/shaders/beauty.marlo");
  pack("f.txt", "res/shaders/beauty_f.shader");
  pack("f.txt", "a/b.shader");
  pack("v.txt", "direct.marlo");  // found by its own name when the folder has none
  Write(root + "/blur.frag", kSampling);
  owner()->GetFileService()->SetBaseDir(root);

  RefPtr<RHIProgram> p = device()->CreateProgram(device()->CreateProgramDescFromFiles("beauty.marlo", "beauty_f.shader"));
  ASSERT_TRUE(p);
  RefPtr<RHIProgram> same = device()->CreateProgram(device()->CreateProgramDescFromFiles("beauty.marlo", "beauty_f.shader"));
  EXPECT_EQ(same.Get(), p.Get());
  // The same pair was asked for twice, yet the cache holds one vertex and one fragment shader, and
  // both requests returned the same program.
  EXPECT_EQ(device()->GetShaderCacheSize(), 2u);
  EXPECT_TRUE(device()->CreateProgram(device()->CreateProgramDescFromFiles("direct.marlo", "blur.frag")));
  EXPECT_TRUE(device()->CreateProgram(device()->CreateProgramDescFromFiles("beauty.marlo", "a/b.shader")));

  // A file a/b.shader does exist, so this shows that a bare name is not searched for in other
  // folders.
  RefPtr<GLShader> missing(static_cast<GLShader*>(device()->CreateShaderFromFile(1, "b.shader").Get()));
  size_t mark = HostLogcatMark();
  EXPECT_FALSE(missing->Compile());  // only "res/shaders/b.shader" and "b.shader" are tried
  auto lines = HostLogcatSince(mark);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("can't load shaderb.shader"), std::string::npos);
  mark = HostLogcatMark();
  EXPECT_FALSE(device()->CreateProgram(device()->CreateProgramDescFromFiles("beauty.marlo", "nothing.frag")));
  lines = HostLogcatSince(mark);
  ASSERT_FALSE(lines.empty());
  // Only the last line is checked, since the failed load may log lines of its own before the
  // program is refused.
  EXPECT_NE(lines.back().text.find("pipeline desc invalid!"), std::string::npos);
  system(("rm -rf " + root).c_str());
}

// The GLSL 300 switch decides whether sources without a version line are treated as ES 3. A source
// with its own version line must compile either way.
TEST_F(ProgramTest, VersionLines) {
  const char es3_fragment[] = "precision mediump float;\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n";
  const char es3_vertex[] = "in vec4 p;\nvoid main() { gl_Position = p; }\n";
  device()->SetGLSL300Enabled(true);
  ASSERT_TRUE(device()->IsGLSL300Enabled());
  GLCallRecorder calls;
  EXPECT_TRUE(Build(es3_vertex, es3_fragment));
  device()->SetGLSL300Enabled(false);
  // The attribute is called q here so that the source differs from the vertex shader above, and
  // the result cannot come from one that was already compiled.
  EXPECT_FALSE(Build("in vec4 q;\nvoid main() { gl_Position = q; }\n", es3_fragment));  // unchanged: not ES 3
  // Its own version line, after blank lines and with an extension line to go with it.
  std::string own = "\n\n  \n#version 300 es\nprecision mediump float;\nout vec4 c;\nvoid main() { c = vec4(0.5); }\n";
  for (bool on : {true, false}) {
    device()->SetGLSL300Enabled(on);
    RefPtr<GLShader> s(static_cast<GLShader*>(device()->CreateShaderFromSource(1, own).Get()));
    s->AddExtension("GL_EXT_shader_framebuffer_fetch");
    // The same extension is added twice on purpose: the check below expects a single line for it.
    s->AddExtension("GL_EXT_shader_framebuffer_fetch");
    EXPECT_EQ(s->GetExtensionLines(), "#extension GL_EXT_shader_framebuffer_fetch : require\n");
    EXPECT_TRUE(s->Compile()) << on;
    // Compiling lets go of the source text, while the key still holds the source followed by the
    // extension lines.
    EXPECT_TRUE(s->GetSource().empty());
    EXPECT_EQ(s->GetKey(), own + "#extension GL_EXT_shader_framebuffer_fetch : require\n");
  }
  // Leaves the switch off, whatever the last pass of the loop set.
  device()->SetGLSL300Enabled(false);
}

TEST_F(ProgramTest, LinkRecordsVariablesAndBindsSamplers) {
  RefPtr<GLProgram> p = Build(kVertex, kSampling);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->IsLinked());
  ASSERT_TRUE(p->GetUniform("RENDERER_Tex1"));
  ASSERT_TRUE(p->GetUniform("RENDERER_Tex3"));
  // The shader does not declare sampler 0, so linking recorded nothing for it and set no unit.
  EXPECT_FALSE(p->GetUniform("RENDERER_Tex0"));
  ASSERT_TRUE(p->GetAttribute("a_texcoord"));
  GLint unit = -1;
  // Reads the value back from GL, which proves that linking itself assigned the units: no test
  // code has set them.
  glGetUniformiv(p->GetName(), p->GetUniform("RENDERER_Tex1")->location, &unit);
  EXPECT_EQ(unit, 1);
  glGetUniformiv(p->GetName(), p->GetUniform("RENDERER_Tex3")->location, &unit);
  EXPECT_EQ(unit, 3);

  RefPtr<GLProgram> c = Build(kVertex, kColor);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->GetUniform("u_offsets"));
  EXPECT_FALSE(c->GetUniform("u_offsets[0]"));
  const float offsets[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  c->Use();
  // The count is in elements, so one call fills all of u_offsets. Reading back element 3 shows
  // that the last value, 0.4, arrived too.
  c->SetUniform1fv("u_offsets", offsets, 4);
  GLfloat back = 0;
  glGetUniformfv(c->GetName(), glGetUniformLocation(c->GetName(), "u_offsets[3]"), &back);
  EXPECT_FLOAT_EQ(back, 0.4f);
  EXPECT_TRUE(p->HasSharedShader());  // both are built on the same vertex shader
  EXPECT_TRUE(c->HasSharedShader());

  // c is already current, so both calls only ask GL for its program and set nothing. The first
  // p->Use then switches without a query, and the second again only asks, which gives one
  // glUseProgram in total.
  GLCallRecorder calls;
  c->Use();
  c->Use();
  EXPECT_EQ(calls.Count("glUseProgram"), 0);
  EXPECT_EQ(calls.Count("glGetIntegerv"), 2);
  p->Use();
  p->Use();
  EXPECT_EQ(calls.Count("glUseProgram"), 1);
  calls.Clear();
  // Names the program lacks must stop at the lookup, before any GL call.
  p->SetUniform4f("u_nothing", 1, 2, 3, 4);
  p->SetAttribute("a_nothing", 2, 8, 0);
  EXPECT_EQ(calls.Total(), 0);
}

// The mismatch shows only at link time, so the driver's message must reach the log, the caller
// must get null, and the program cache must stay empty.
TEST_F(ProgramTest, AFailedLinkIsAFailureWithTheDriversLog) {
  // Each compiles; together the varying types disagree.
  const char v[] = "varying vec3 v_x;\nvoid main() { v_x = vec3(1.0); gl_Position = vec4(0.0); }\n";
  const char f[] = "precision mediump float;\nvarying vec2 v_x;\nvoid main() { gl_FragColor = vec4(v_x, 0.0, 1.0); }\n";
  size_t mark = HostLogcatMark();
  EXPECT_FALSE(Build(v, f));
  auto lines = HostLogcatSince(mark);
  bool link_line = false, invalid = false;
  for (const auto& l : lines) {
    if (l.text.find("link failed: ") != std::string::npos && l.text.size() > 40) link_line = true;
    if (l.text.find("Invalid Shader handle!") != std::string::npos) invalid = true;
  }
  EXPECT_TRUE(link_line);
  EXPECT_TRUE(invalid);
  EXPECT_EQ(device()->GetProgramCacheSize(), 0u);
}

// Counts glVertexAttribPointer calls to see when a bind repeats the attribute set-up. The totals
// add up over the first half, so each expected number includes the binds before it.
TEST_F(ProgramTest, VertexDataSetsUpAttributesOnlyWhenNeeded) {
  RefPtr<GLProgram> p = Build(kVertex, kSampling);
  RefPtr<GLProgram> q = Build(kVertex, kColor);
  RefPtr<RHIVertexData> data = Quad();
  GLVertexData* gl = static_cast<GLVertexData*>(data.Get());
  GLCallRecorder calls;
  p->Use();
  gl->Bind();
  // One call for the position and one for the texture coordinate; binding again with the same
  // program and data adds none.
  EXPECT_EQ(calls.Count("glVertexAttribPointer"), 2);
  EXPECT_EQ(calls.Count("glBindVertexArray"), 1);
  gl->Bind();
  EXPECT_EQ(calls.Count("glVertexAttribPointer"), 2);
  // The colour program has no texture coordinate: that attribute is skipped.
  q->Use();
  gl->Bind();
  EXPECT_EQ(calls.Count("glVertexAttribPointer"), 3);
  data->SetVertexBuffer(0, data->GetVertexBuffer(0).buffer, 20, 0);  // unchanged
  gl->Bind();
  EXPECT_EQ(calls.Count("glVertexAttribPointer"), 3);
  // A new stride makes the stored set-up out of date. The colour program is still current, so only
  // the position is sent again and the total goes from 3 to 4.
  data->SetVertexBuffer(0, data->GetVertexBuffer(0).buffer, 24, 0);
  gl->Bind();
  EXPECT_EQ(calls.Count("glVertexAttribPointer"), 4);
  EXPECT_EQ(calls.Count("glGenVertexArrays"), 1);  // made once, at the first bind

  // Without vertex array objects every bind sets the attributes up again.
  GLDevice::SetGLStringSource([](GLenum n) -> const char* { return n == GL_VERSION ? "OpenGL ES 2.0" : ""; });
  // The capabilities are read while the version string claims ES 2.0, so the vertex data made
  // below works without vertex array objects. The string source is put back straight afterwards.
  device()->QueryCapabilities();
  GLDevice::SetGLStringSource(nullptr);
  LoadGLES3EntryPoints();
  RefPtr<RHIVertexData> plain = Quad();
  calls.Clear();
  static_cast<GLVertexData*>(plain.Get())->Bind();
  static_cast<GLVertexData*>(plain.Get())->Bind();
  // Two binds with the colour program send its one attribute each time, which makes 2.
  EXPECT_EQ(calls.Count("glVertexAttribPointer"), 2);
  EXPECT_EQ(calls.Count("glBindVertexArray"), 0);
  RefPtr<VertexLayout> unknown(new VertexLayout);
  unknown->Add(VertexAttribute("a_missing", 2, 0));
  plain->SetLayout(unknown);
  size_t mark = HostLogcatMark();
  // GL can hold several error flags and returns one per call, so the loop empties them all. The
  // check at the end then speaks only for the bind in between.
  while (glGetError() != GL_NO_ERROR) {
  }
  calls.Clear();
  static_cast<GLVertexData*>(plain.Get())->Bind();
  auto lines = HostLogcatSince(mark);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("NOT FOUND ATTRIB:a_missing"), std::string::npos);
  // The attribute is skipped: nothing reaches GL with location -1.
  EXPECT_EQ(calls.Count("glEnableVertexAttribArray"), 0);
  EXPECT_EQ(calls.Count("glVertexAttribPointer"), 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Reads the capabilities again now that the string source is reset, so the pretended ES 2.0 does
  // not stay on the device.
  device()->QueryCapabilities();
}

// Follows a uniform set through its states. Until the first Apply any name is taken; Apply then
// drops names the program does not have, and later ones are refused.
TEST_F(ProgramTest, UniformSetsSendOnlyWhatChangedAndWhatTheProgramKnows) {
  RefPtr<GLProgram> p = Build(kVertex, kSampling);
  RefPtr<RHIUniformSet> set = device()->CreateUniformSet();
  GLUniformSet* gl = static_cast<GLUniformSet*>(set.Get());
  set->SetProgram(p);
  EXPECT_TRUE(set->SetUniform(UniformValue("u_alpha", 0.5f)));  // accepted while dirty
  EXPECT_TRUE(set->SetUniform(UniformValue("u_mix", 0.25f)));
  float junk[4] = {0};
  EXPECT_TRUE(set->SetUniform(UniformValue("u_zero", 0, junk, 4, 1)));
  GLCallRecorder calls;
  set->Apply();
  EXPECT_EQ(calls.Count("glUniform1f"), 1);
  EXPECT_FALSE(gl->Has("u_alpha"));  // erased at the first apply
  EXPECT_FALSE(gl->IsDirty());
  EXPECT_FALSE(set->SetUniform(UniformValue("u_alpha", 0.5f)));
  // The value equals the one already sent, so the set stays clean and the next Apply makes no
  // call; the count remains 1.
  EXPECT_TRUE(set->SetUniform(UniformValue("u_mix", 0.25f)));
  EXPECT_FALSE(gl->IsDirty());
  set->Apply();
  EXPECT_EQ(calls.Count("glUniform1f"), 1);
  // A changed value marks the set dirty again. The recorded arguments are the location and 0.75,
  // which a float holds exactly, so the text can be compared.
  EXPECT_TRUE(set->SetUniform(UniformValue("u_mix", 0.75f)));
  set->Apply();
  EXPECT_EQ(calls.Args("glUniform1f").back(), std::to_string(p->GetUniform("u_mix")->location) + ",0.75");
  GLfloat value = 0;
  glGetUniformfv(p->GetName(), p->GetUniform("u_mix")->location, &value);
  EXPECT_FLOAT_EQ(value, 0.75f);

  RefPtr<GLProgram> c = Build(kVertex, kColor);
  RefPtr<RHIUniformSet> colors = device()->CreateUniformSet();
  colors->SetProgram(c);
  const float color[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  const float pairs[4] = {1, 2, 3, 4};
  // Both values are 16 bytes long: one vec4 for u_color and two vec2 for u_pair. This is why
  // glUniform2fv is expected with a count of 2.
  colors->SetUniform(UniformValue("u_color", 16, color, 16, 1));
  colors->SetUniform(UniformValue("u_pair", 14, pairs, 16, 2));
  colors->SetUniform(UniformValue("u_offsets", 27, color, 16, 4));  // not a type that is sent
  calls.Clear();
  colors->Apply();
  EXPECT_EQ(calls.Count("glUniform4fv"), 1);
  EXPECT_EQ(calls.Args("glUniform2fv"), (std::vector<std::string>{std::to_string(c->GetUniform("u_pair")->location) + ",2,ptr"}));
  EXPECT_EQ(calls.Count("glUniform1fv"), 0);
  // A value of a type that is not sent still stays in the set, because the program does know its
  // name.
  EXPECT_TRUE(static_cast<GLUniformSet*>(colors.Get())->Has("u_offsets"));
  GLfloat second[2] = {0, 0};
  glGetUniformfv(c->GetName(), glGetUniformLocation(c->GetName(), "u_pair[1]"), second);
  // The pairs are (1, 2) and (3, 4), so the y of the second element is 4.
  EXPECT_FLOAT_EQ(second[1], 4);
  p.reset();  // the set's program is gone
  // Clearing comes after the reset, so GL calls made by letting the program go are not counted
  // against Apply.
  calls.Clear();
  set->Apply();
  EXPECT_EQ(calls.Total(), 0);
}

TEST_F(ProgramTest, EncoderDrawsATexturedQuad) {
  RefPtr<GLProgram> p = Build(kVertex, kSampling);
  RefPtr<RenderTarget> target = device()->CreateRenderTarget(8, 8, 3);
  RefPtr<RHITexture> red = SolidTexture(255, 0, 0);
  RefPtr<RHITexture> blue = SolidTexture(0, 0, 255);
  RefPtr<RHIVertexData> quad = Quad();
  float mix = 1.0f;
  // With the mix at 1 only RENDERER_Tex3 shows, so every pixel must be blue. This fails if the two
  // textures end up on each other's units.
  auto px = Draw(target, [&](RenderCommandEncoder* e) {
    e->SetProgram(p);
    e->SetVertexData(quad);
    e->SetTexture("RENDERER_Tex1", red, -1);
    e->SetTexture("RENDERER_Tex3", blue, 2);  // the list position is the unit
    // The program has no such sampler, so this entry must not disturb the other two.
    e->SetTexture("u_nothing", red, 5);
    e->SetUniform("u_mix", 0, &mix, 1);
    e->DrawArrays(4, 0, 4);
  });
  for (size_t i = 0; i < px.size(); i += 4) {
    ASSERT_EQ(px[i], 0) << i;
    ASSERT_EQ(px[i + 2], 255) << i;
  }
  GLint unit = -1;
  glGetUniformiv(p->GetName(), p->GetUniform("RENDERER_Tex3")->location, &unit);
  // Linking had set this sampler to unit 3 and the call passed 2, but it is second in the list, so
  // the encoder gave it unit 1.
  EXPECT_EQ(unit, 1);
  // At 0 the same two textures must give pure red, which shows that the first sampler is bound
  // correctly as well.
  mix = 0.0f;
  px = Draw(target, [&](RenderCommandEncoder* e) {
    e->SetProgram(p);
    e->SetVertexData(quad);
    e->SetTexture("RENDERER_Tex1", red, -1);
    e->SetTexture("RENDERER_Tex3", blue, -1);
    e->SetUniform("u_mix", 8, &mix, 1);
    e->DrawArrays(4, 0, 4);
  });
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[2], 0);
  // After a commit no buffer or vertex array is left bound, so later GL work cannot change the
  // quad's set-up by accident.
  EXPECT_EQ(device()->GetStateManager().GetBoundBuffer(GL_ARRAY_BUFFER), 0);
  EXPECT_EQ(device()->GetStateManager().GetBoundVertexArray(), 0);
}

// Separates what an encoder sends at once from what waits for Commit. Cull mode, front face,
// uniforms and the viewport take effect when called; draws and blending are counted only during
// the commit.
TEST_F(ProgramTest, EncoderImmediateStateAndOrder) {
  RefPtr<GLProgram> c = Build(kVertex, kColor);
  RefPtr<RHIVertexData> quad = Quad();
  RefPtr<RHICommandQueue> queue = device()->CreateCommandQueue();
  RefPtr<RHICommandBuffer> buffer = queue->CreateCommandBuffer();
  RefPtr<RenderTarget> target = device()->CreateRenderTarget(4, 4, 3);
  RefPtr<RenderCommandEncoder> first = buffer->CreateRenderCommandEncoder();
  RefPtr<RenderCommandEncoder> second = buffer->CreateRenderCommandEncoder();
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 0.5f};
  target->Begin();  // the caller binds what to draw into first
  // Taken before any viewport is set, so the later checks can compare against it: one more while
  // the encoder's viewport is in force, and the same again after Commit.
  size_t depth = device()->GetStateManager().GetViewportDepth();
  GLCallRecorder calls;
  first->SetCullMode(2);
  // Repeating the current mode must send nothing, so the names below hold one glEnable and one
  // glCullFace.
  first->SetCullMode(2);
  EXPECT_EQ(calls.Names(), (std::vector<std::string>{"glEnable", "glCullFace"}));
  EXPECT_EQ(calls.Args("glCullFace")[0], std::to_string(GL_BACK));
  first->SetCullMode(0);
  EXPECT_EQ(calls.Count("glDisable"), 1);
  first->SetFrontFace(0);
  EXPECT_EQ(calls.Args("glFrontFace")[0], std::to_string(GL_CW));
  first->SetFrontFace(1);

  first->SetProgram(c);
  first->SetVertexData(quad);
  first->SetUniform("u_color", 16, red, 4);
  first->DrawArrays(4, 0, 4);
  second->SetProgram(c);
  second->SetVertexData(quad);
  second->SetViewport(0, 0, 2, 2);
  // Replaces the first viewport instead of adding another. The area in force is 2 wide and 4 high,
  // the left half of the target.
  second->SetViewport(0, 0, 2, 4);
  second->SetBlendFunc(BlendFunc{GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA});
  const float pairs[4] = {0, 0, 0, 0};
  // The last argument counts floats here: 4 floats make two vec2, so GL receives a count of 2.
  second->SetUniform("u_pair", 14, pairs, 4);
  EXPECT_EQ(calls.Args("glUniform2fv").back(), std::to_string(c->GetUniform("u_pair")->location) + ",2,ptr");
  second->SetUniform("u_color", 16, green, 4);  // sent now, so the first draw sees green too
  second->DrawArrays(4, 0, 4);
  // Left without a program or a draw, so Commit must refuse this encoder with one log line and
  // still run the other two.
  RefPtr<RenderCommandEncoder> broken = buffer->CreateRenderCommandEncoder();
  EXPECT_EQ(device()->GetStateManager().GetViewportDepth(), depth + 1);  // two calls, one push
  size_t mark = HostLogcatMark();
  // Cleared right before the commit, so the counts below cover only what Commit itself sends.
  calls.Clear();
  buffer->Commit();
  EXPECT_EQ(device()->GetStateManager().GetViewportDepth(), depth);
  auto lines = HostLogcatSince(mark);
  // The colour program has no texture coordinate attribute: each draw says so.
  int refused = 0, not_found = 0;
  for (const auto& l : lines) {
    refused += l.text.find("Error Render command:no drawcommand or GLProgram!") != std::string::npos;
    not_found += l.text.find("NOT FOUND ATTRIB:a_texcoord") != std::string::npos;
  }
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(not_found, 1);  // the second draw reuses the first one's vertex array set-up
  EXPECT_EQ(calls.Count("glDrawArrays"), 2);
  EXPECT_EQ(calls.Count("glEnable"), 1);  // blending for the second draw only
  // Commit empties the buffer's list of encoders, so the same draws would not run again with a
  // later commit.
  EXPECT_EQ(static_cast<GLCommandBuffer*>(buffer.Get())->GetEncoderCount(), 0u);
  target->End();
  // The second draw left its own blend function set; this pair makes the source simply replace
  // what is there.
  device()->GetStateManager().SetBlendFunc(GL_ONE, GL_ZERO);
  std::vector<uint8_t> px(4 * 4 * 4);
  target->GetColorTexture()->GetBytes(px.data(), TextureRegion(0, 0, 0, 4, 4, 0), true, 3);
  // The first draw writes full green. The second blends at alpha 0.5, giving 0.5 of the new green
  // plus 0.5 of the old, which is full green again.
  EXPECT_EQ(px[1], 255);  // green over green in the left half
  // The viewport is sent when it is set, so both draws of this commit stayed in it.
  EXPECT_EQ(px[(0 * 4 + 3) * 4 + 1], 0);
  calls.Clear();
  buffer->Flush();
  buffer->Finish();
  EXPECT_EQ(calls.Names(), (std::vector<std::string>{"glFlush", "glFinish"}));
}

}  // namespace
