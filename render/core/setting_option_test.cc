/*
 * Checks which setters a record leads to, in which order and with which values. RecordingNode
 * implements many option interfaces at once and turns each setter call into a line of text;
 * Cases() pairs records with the lines expected of them, and the first test runs the whole table.
 * Further tests run the stored callbacks, read the transform back, try a plain Node and null
 * arguments, and apply group records. The last test needs a real render context, because the size
 * asked of a pixel source depends on the canvas.
 */
#include "render/core/setting_option.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "host/log/host_logcat.h"
#include "render/core/node_options.h"
#include "render/core/render_log.h"
#include "render/core/render_object.h"
#include "render/core/testing/render_gl_test.h"

namespace {

// %g keeps six significant digits and drops trailing zeros, so 0.1f reads "0.1" and 720 reads
// "720". The expected strings in the tables rely on this form.
std::string F(float v) {
  char b[32];
  snprintf(b, sizeof(b), "%g", static_cast<double>(v));
  return b;
}
std::string V(const Vec2& v) { return F(v.x) + "," + F(v.y); }

// A node of every family at once, writing down each setter it was given.
class RecordingNode : public Node,
                      public ImageNodeOptions,
                      public ImagePictureOptions,
                      public LoadableOptions,
                      public VertexOptions,
                      public DisplayOptions,
                      public OutputOptions,
                      public FilterShaderOptions,
                      public CustomOptions,
                      public ImageGroupOptions,
                      public StrengthOptions,
                      public TransitionOptions,
                      public AdjustValueOptions,
                      public VignetteOptions,
                      public ImageAdjustOptions,
                      public BorderOptions,
                      public IntensityOptions,
                      public IntensityTimeOptions,
                      public BlurImageOptions,
                      public BackgroundDisplayOptions,
                      public GifOptions,
                      public TextOptions,
                      public CompositeImageOptions,
                      public ImageListOptions,
                      public FramedImageOptions,
                      public AlphaOptions {
 public:
  // The id plays no part in the checks.
  RecordingNode() : Node(1) {}
  // One entry per setter call, in call order. Tests compare the whole vector, so a missing, extra
  // or swapped call fails as surely as a wrong value.
  std::vector<std::string> calls;
  // The record last handed over as a shared_ptr, kept to show that the node receives the very
  // object and not a copy.
  std::shared_ptr<ActionInfo> kept;
  // The callbacks are stored rather than written out as text, so that a test can run them and see
  // which one landed in which slot.
  CustomPrepareCallback init;
  CustomDrawCallback draw;
  CustomReleaseCallback third;

  // Two interfaces have a SetSize: this one takes floats, the one for outputs takes integers and
  // is written as SetOutputSize, which keeps them apart in the list.
  void SetSize(float w, float h) override { calls.push_back("SetSize(" + F(w) + "," + F(h) + ")"); }
  void SetFlag(uint8_t a) override { calls.push_back("SetFlag(" + std::to_string(a) + ")"); }
  void SetPlacement(const Vec2& p, const Vec2& s, float r, float scale) override {
    calls.push_back("SetPlacement(" + V(p) + "," + V(s) + "," + F(r) + "," + F(scale) + ")");
  }
  // Writes a sample of the fields, the first size and the second centre value among them, so a
  // test has to set those to see anything but defaults.
  void ApplyImageParams(const ImagePlacement& p) override {
    calls.push_back("ApplyImageParams(" + F(p.size[0]) + "," + F(p.center[1]) + "," + F(p.scale) + "," +
                    F(p.rotation) + "," + F(p.alpha) + ")");
  }
  // Only the first byte is written, as a decimal number, and it is read during the call:
  // ApplyPixelSource frees its buffer right after this returns.
  void SetPixels(const uint8_t* px, int32_t w, int32_t h, const Vec2& p, const Vec2& s, bool pm, float r) override {
    calls.push_back("SetPixels(" + std::string(px ? std::to_string(px[0]) : "null") + "," + std::to_string(w) + "x" +
                    std::to_string(h) + "," + V(p) + "," + V(s) + "," + std::to_string(pm) + "," + F(r) + ")");
  }
  void LoadFromPath(const std::string& path, const Vec2& p, const Vec2& s, float r) override {
    calls.push_back("LoadFromPath(" + path + "," + V(p) + "," + V(s) + "," + F(r) + ")");
  }
  void SetStreamInfo(const std::shared_ptr<ActionInfo>& info) override {
    kept = info;
    calls.push_back("SetStreamInfo");
  }
  // Windows and sinks are written only as present or null, never dereferenced, which lets the
  // table use made-up addresses.
  void SetWindow(ANativeWindowHolder* w) override { calls.push_back(std::string("SetWindow(") + (w ? "w" : "null") + ")"); }
  void SetFillMode(bool fill) override { calls.push_back("SetFillMode(" + std::to_string(fill) + ")"); }
  void SetSink(OutputSink* sink) override { calls.push_back(std::string("SetSink(") + (sink ? "s" : "null") + ")"); }
  void SetSize(int32_t w, int32_t h) override {
    calls.push_back("SetOutputSize(" + std::to_string(w) + "," + std::to_string(h) + ")");
  }
  // Narrowed to float just for the text; rates like 30 come through unchanged.
  void SetFps(double fps) override { calls.push_back("SetFps(" + F(static_cast<float>(fps)) + ")"); }
  void SetPtsFixed(bool fixed) override { calls.push_back("SetPtsFixed(" + std::to_string(fixed) + ")"); }
  void SetEndPts(int64_t pts) override { calls.push_back("SetEndPts(" + std::to_string(pts) + ")"); }
  void SetShaders(const std::string& v, const std::string& f) override { calls.push_back("SetShaders(" + v + "," + f + ")"); }
  // Joins the paths with a bar in list order: a.png and b.png become "a.png|b.png", and an empty
  // list gives "SetImages()".
  void SetImages(const std::list<std::string>& paths) override {
    std::string s;
    for (const std::string& p : paths) s += (s.empty() ? "" : "|") + p;
    calls.push_back("SetImages(" + s + ")");
  }
  void SetInitCallback(const CustomPrepareCallback& c) override {
    init = c;
    calls.push_back("SetInitCallback");
  }
  void SetDrawCallback(const CustomDrawCallback& c) override {
    draw = c;
    calls.push_back("SetDrawCallback");
  }
  void SetThirdCallback(const CustomReleaseCallback& c) override {
    third = c;
    calls.push_back("SetThirdCallback");
  }
  void EnableDepthStencil(bool e, bool shared) override {
    calls.push_back("EnableDepthStencil(" + std::to_string(e) + "," + std::to_string(shared) + ")");
  }
  void SetStrength(int32_t s) override { calls.push_back("SetStrength(" + std::to_string(s) + ")"); }
  void SetMode(int32_t m) override { calls.push_back("SetMode(" + std::to_string(m) + ")"); }
  void SetBlinds(int32_t o, float w) override { calls.push_back("SetBlinds(" + std::to_string(o) + "," + F(w) + ")"); }
  void SetDirection(int32_t d) override { calls.push_back("SetDirection(" + std::to_string(d) + ")"); }
  void SetValue(float v) override { calls.push_back("SetValue(" + F(v) + ")"); }
  void SetIntensity(float v) override { calls.push_back("SetIntensity(" + F(v) + ")"); }
  void SetStreamIndex(int32_t i) override { calls.push_back("SetStreamIndex(" + std::to_string(i) + ")"); }
  void SetBrightness(float v) override { calls.push_back("SetBrightness(" + F(v) + ")"); }
  void SetContrast(float v) override { calls.push_back("SetContrast(" + F(v) + ")"); }
  void SetSaturation(float v) override { calls.push_back("SetSaturation(" + F(v) + ")"); }
  void SetSharpness(float v) override { calls.push_back("SetSharpness(" + F(v) + ")"); }
  void SetVignette(float v) override { calls.push_back("SetVignette(" + F(v) + ")"); }
  // The picture record and the border record reach two overloads of SetParams. The differing text
  // shows which of them was called.
  void SetParams(const std::shared_ptr<ActionInfo>& p) override {
    kept = p;
    calls.push_back("SetPictureParams");
  }
  void SetParams(const std::shared_ptr<PureColorBorderInfo>& p) override {
    kept = p;
    calls.push_back("SetParams");
  }
  void LoadTable(const std::string& path) override { calls.push_back("LoadTable(" + path + ")"); }
  void SetNoiseImage(const std::string& path) override { calls.push_back("SetNoiseImage(" + path + ")"); }
  void SetImage(const std::string& path, const Vec2& p, const Vec2& s, float r) override {
    calls.push_back("SetImage(" + path + "," + V(p) + "," + V(s) + "," + F(r) + ")");
  }
  // Gifs are written by their number of frames, which also tells this overload from the one for
  // filter images.
  void SetImages(const GifInfo& gif) override {
    calls.push_back("SetImages(gif " + std::to_string(gif.frame_paths.size()) + ")");
  }
  void SetTextBitmap(int32_t w, int32_t h, const uint8_t* px, bool plain) override {
    calls.push_back("SetTextBitmap(" + std::to_string(w) + "x" + std::to_string(h) + "," + (px ? "px" : "null") + "," +
                    std::to_string(plain) + ")");
  }
  void SetTextColor(const Vec4& c) override { calls.push_back("SetTextColor(" + F(c.x) + "," + F(c.w) + ")"); }
  // Looks at the last colour and the last width, while SetOutline2 looks at the first ones.
  // Between them they cover both ends of the arrays that ApplyText unpacks.
  void SetOutline1(const Vec4 c[4], const Vec3& w) override {
    calls.push_back("SetOutline1(" + F(c[3].y) + "," + F(w.z) + ")");
  }
  void SetOutline2(const Vec4 c[4], const Vec3& w) override {
    calls.push_back("SetOutline2(" + F(c[0].x) + "," + F(w.x) + ")");
  }
  void SetTextTexture(const RefPtr<Image>& image) override {
    calls.push_back(std::string("SetTextTexture(") + (image ? "image" : "null") + ")");
  }
  void SetShadow(const Vec4& c, const Vec2& o) override { calls.push_back("SetShadow(" + F(c.z) + "," + V(o) + ")"); }
  // Writes the time range and the number of recorders, the three things ApplyComposite copies into
  // a nested gif.
  void SetGif(const GifInfo& gif) override {
    calls.push_back("SetGif(" + std::to_string(gif.start) + "," + std::to_string(gif.duration) + "," +
                    std::to_string(gif.recorder_list.size()) + ")");
  }
  // Reads px[0] without a null check, since ApplyComposite makes this call only with pixels in
  // hand.
  void SetInnerImageFromPixels(const uint8_t* px, int32_t w, int32_t h, const Vec2& p, const Vec2& sz, bool pm,
                               float r) override {
    calls.push_back("SetInnerImageFromPixels(" + std::to_string(px[0]) + "," + std::to_string(w) + "x" +
                    std::to_string(h) + "," + V(p) + "," + V(sz) + "," + std::to_string(pm) + "," + F(r) + ")");
  }
  void SetInnerTimeRange(int64_t start, int64_t duration) override {
    calls.push_back("SetInnerTimeRange(" + std::to_string(start) + "," + std::to_string(duration) + ")");
  }
  void SetImage(const Vec4& c, const Vec2& m) override { calls.push_back("SetImage(" + F(c.y) + "," + V(m) + ")"); }
  void SetBorder(const ImageListInfo& b) override {
    calls.push_back("SetBorder(" + std::to_string(b.border_pixel_width) + "," + F(b.inner_line) + ")");
  }
  // Locks the weak_ptr during the call, so the count is 0 when nothing owns the keyframes any
  // more.
  void SetSource(const std::weak_ptr<AlphaKeyframes>& source, int64_t period) override {
    auto frames = source.lock();
    calls.push_back("SetSource(" + std::to_string(frames ? frames->size() : 0) + "," + std::to_string(period) + ")");
  }
  // The third number of a range is not written: {0, 1000, 9, 4.5f} comes out as "[0,1000,4.5]".
  void SetSource(const std::vector<BackgroundBlurRange>& ranges) override {
    std::string s;
    for (const auto& r : ranges) s += "[" + std::to_string(r.start) + "," + std::to_string(r.end) + "," + F(r.radius) + "]";
    calls.push_back("SetSource(" + s + ")");
  }
};

// Four different values, so that swapped axes or a position taken for a size would show. They are
// exact in binary and print the same under %g.
ImageHead Head(uint8_t animations = 1) {
  ImageHead h;
  h.animations = animations;
  h.position[0] = 0.25f;
  h.position[1] = 0.75f;
  h.size[0] = 0.5f;
  h.size[1] = 0.125f;
  return h;
}

// R has to be named by the caller, because it cannot be deduced from a lambda passed as
// std::function. The record starts with its constructor's defaults, tag included, and fill changes
// what the row needs, such as tag 36 for a FilterShaderInfo.
template <class R>
std::shared_ptr<R> Make(std::function<void(R&)> fill) {
  auto r = std::make_shared<R>();
  fill(*r);
  return r;
}

// One table row: the record to apply and the exact list of setter calls it must cause. name is
// printed when a check on the row fails.
struct Case {
  const char* name;
  std::shared_ptr<ActionInfo> record;
  std::vector<std::string> calls;
};

// The static pointer owns the keyframes for the whole run, so the lock in SetSource finds them and
// counts 2.
std::shared_ptr<AlphaKeyframes> Keyframes() {
  static auto frames = std::make_shared<AlphaKeyframes>(AlphaKeyframes{{0, {}}, {500000, {}}});
  return frames;
}

std::vector<Case> Cases() {
  // Made-up non-null addresses. They are passed along and compared with null, but nothing here
  // dereferences them.
  ANativeWindowHolder* window = reinterpret_cast<ANativeWindowHolder*>(0x10);
  OutputSink* sink = reinterpret_cast<OutputSink*>(0x20);
  // An empty list of calls means that no setter may run. The last rows pair a tag with no case, or
  // a tag with a record of the wrong type, with such a list; the common state is still checked for
  // them.
  return {
      {"stream of a file track", std::make_shared<ActionInfo>(2), {"SetStreamInfo"}},
      {"stream of a source", std::make_shared<ActionInfo>(3), {"SetStreamInfo"}},
      // A kept node takes a new picture too: a background's new colour comes this way.
      {"picture", std::make_shared<VertexInfo>(), {"SetPictureParams"}},
      {"display", Make<DisplayInfo>([&](DisplayInfo& r) { r.tag = 5; r.window = window; r.scale_mode = 1; }),
       {"SetWindow(w)"}},
      {"display 2 fill", Make<DisplayInfo>([&](DisplayInfo& r) { r.window = window; r.scale_mode = 1; }),
       {"SetWindow(w)", "SetFillMode(1)"}},
      {"display 2 stretch", Make<DisplayInfo>([&](DisplayInfo& r) { r.scale_mode = 2; }),
       {"SetWindow(null)", "SetFillMode(0)"}},
      {"output", Make<OutputInfo>([&](OutputInfo& r) {
         // 30 is positive and finite, so SetFps appears. The next row has 0 fps: its list lacks
         // SetFps but keeps the other four calls.
         r.sink = sink; r.width = 720; r.height = 1280; r.fps = 30; r.pts_fixed = true; r.end_pts = 9966667; }),
       {"SetSink(s)", "SetOutputSize(720,1280)", "SetFps(30)", "SetPtsFixed(1)", "SetEndPts(9966667)"}},
      {"output at 0 fps", Make<OutputInfo>([&](OutputInfo& r) { r.fps = 0; }),
       {"SetSink(null)", "SetOutputSize(0,0)", "SetPtsFixed(0)", "SetEndPts(-1)"}},
      {"filter shader 9", Make<FilterShaderInfo>([](FilterShaderInfo& r) {
         // The paths go in as a vector-like list and must come out in the same order.
         r.vertex_source = "v"; r.fragment_source = "f"; r.image_paths = {"a.png", "b.png"}; }),
       {"SetShaders(v,f)", "SetImages(a.png|b.png)"}},
      {"filter shader 36", Make<FilterShaderInfo>([](FilterShaderInfo& r) { r.tag = 36; r.fragment_source = "g"; }),
       {"SetShaders(,g)", "SetImages()"}},
      {"filter shader 37", Make<FilterShaderInfo>([](FilterShaderInfo& r) { r.tag = 37; }),
       {"SetShaders(,)", "SetImages()"}},
      {"custom", std::make_shared<CustomInfo>(), {"SetInitCallback", "SetDrawCallback", "SetThirdCallback"}},
      {"sticker size", Make<StickerInfo>([](StickerInfo& r) { r.content_width = 120; r.content_height = 80; }),
       {"SetSize(120,80)"}},
      {"gif", Make<GifInfo>([](GifInfo& r) { r.animations = 1; r.frame_paths = {"1.png", "2.png"}; }),
       {"SetFlag(1)", "SetImages(gif 2)"}},
      {"text", Make<TextInfo>([](TextInfo& r) {
         // Static, because the record holds a raw pointer to the bitmap and the bitmap one to the
         // bytes. Both must outlive this lambda, which is over before the record is applied.
         static const uint8_t px[4] = {1, 2, 3, 4};
         static const TextBitmap bitmap{1, 1, px};
         // Only the elements that RecordingNode writes out are set, such as colour 3 and width 2
         // of the first outline; the rest keep their defaults.
         r.head = Head(1); r.rotation = 0.5f; r.plain_bitmap = 1; r.bitmap = &bitmap; r.text_color[0] = 0.25f;
         r.text_color[3] = 1; r.outline1_colors[3][1] = 0.5f; r.outline1_widths[2] = 3; r.outline2_colors[0][0] = 0.75f;
         r.outline2_widths[0] = 2; r.shadow_color[2] = 0.125f; r.shadow_offset[0] = 4; r.shadow_offset[1] = -4; }),
       {"SetFlag(1)", "SetPlacement(0.25,0.75,0.5,0.125,0.5,1)", "SetTextBitmap(1x1,px,1)", "SetTextColor(0.25,1)",
        "SetOutline1(0.5,3)", "SetOutline2(0.75,2)", "SetTextTexture(null)", "SetShadow(0.125,4,-4)"}},
      {"text without a bitmap", std::make_shared<TextInfo>(),
       {"SetFlag(0)", "SetPlacement(0,0,0,0,0,1)", "SetTextBitmap(0x0,null,0)", "SetTextColor(0,0)", "SetOutline1(0,0)",
        "SetOutline2(0,0)", "SetTextTexture(null)", "SetShadow(0,0,0)"}},
      {"composite with a descriptor", Make<CompositeImageInfo>([](CompositeImageInfo& r) {
         // The single recorder entry must show up as the 1 at the end of SetGif, next to the outer
         // range of 100 and 200 that the test loop sets.
         r.animations = 1; r.gif = std::make_shared<GifInfo>(); r.inner_kind = 19;
         r.descriptor = std::make_shared<ImageDescriptorInfo>(); r.recorder_list.push_back(RecorderEntry{}); }),
       {"SetFlag(1)", "SetGif(100,200,1)", "SetInnerTimeRange(100,200)"}},
      {"composite of another kind", Make<CompositeImageInfo>([](CompositeImageInfo& r) {
         // Kind 5 is neither 19 nor 21, so SetInnerTimeRange must be missing, while the gif still
         // gets the outer range.
         r.gif = std::make_shared<GifInfo>(); r.inner_kind = 5; }),
       {"SetFlag(0)", "SetGif(100,200,0)"}},
      {"image list", Make<ImageListInfo>([](ImageListInfo& r) {
         // The group's two calls must come before the list's own two, as an image list is applied
         // as a group first.
         r.head = Head(); r.scale = 1; r.color[1] = 0.5f; r.margins[0] = 0.1f; r.margins[1] = 0.2f;
         r.border_pixel_width = 6; r.inner_line = 1.5f; }),
       {"EnableDepthStencil(0,1)", "SetPlacement(0.25,0.75,0.5,0.125,0,1)", "SetImage(0.5,0.1,0.2)", "SetBorder(6,1.5)"}},
      {"framed gif", Make<FramedImageInfo>([](FramedImageInfo& r) {
         // The expected SetGif has the gif's default start 0 and duration 8640000000000, not 100
         // and 200: a framed image does not pass its own range down.
         r.head = Head(1); r.scale = 2; r.rotation = 1; r.gif = std::make_shared<GifInfo>(); }),
       {"SetGif(0,8640000000000,0)", "SetFlag(1)", "SetPlacement(0.25,0.75,0.5,0.125,1,2)"}},
      {"placement", Make<PlacementInfo>([](PlacementInfo& r) { r.head = Head(); r.rotation = 1.5f; }),
       {"SetPlacement(0.25,0.75,0.5,0.125,1.5,1)"}},
      {"pixels", Make<ImagePixelsInfo>([](ImagePixelsInfo& r) {
         // Static for the same reason as the text bitmap: the record has only a pointer. Its first
         // byte, 9, is what the expected line begins with.
         static const uint8_t px[4] = {9, 8, 7, 6};
         r.head = Head(); r.rotation = 0.5f; r.premultiplied = 1; r.pixels = px; r.pixel_width = 1;
         r.pixel_height = 1; }),
       {"SetPixels(9,1x1,0.25,0.75,0.5,0.125,1,0.5)"}},
      {"image path 17, flag untouched", Make<ImagePathInfo>([](ImagePathInfo& r) { r.head = Head(); r.path = "/a.png"; }),
       {"LoadFromPath(/a.png,0.25,0.75,0.5,0.125,0)"}},
      {"image path 18", Make<ImagePathInfo>([](ImagePathInfo& r) { r.tag = 18; r.path = "b"; r.rotation = 2; }),
       {"LoadFromPath(b,0,0,0,0,2)"}},
      {"image descriptor", Make<ImageDescriptorInfo>([](ImageDescriptorInfo& r) { r.animations = 1; }), {"SetFlag(1)"}},
      {"image group", Make<ImageGroupInfo>([](ImageGroupInfo& r) {
         // Scale 2 and rotation 0.25 differ, so a mix-up of the last two SetPlacement arguments
         // would show.
         r.head = Head(); r.scale = 2; r.rotation = 0.25f; r.depth_stencil = 1; }),
       {"EnableDepthStencil(1,1)", "SetPlacement(0.25,0.75,0.5,0.125,0.25,2)"}},
      {"strength", Make<StrengthInfo>([](StrengthInfo& r) { r.strength = 40; }), {"SetStrength(40)"}},
      {"alpha keyframes", Make<AlphaInfo>([](AlphaInfo& r) { r.source = Keyframes(); r.period = 1000000; }),
       {"SetSource(2,1000000)"}},
      {"blur image", Make<ImagePathInfo>([](ImagePathInfo& r) { r.tag = 39; r.head = Head(); r.path = "bg.jpg"; }),
       {"SetImage(bg.jpg,0.25,0.75,0.5,0.125,0)"}},
      {"intensity and time", Make<IntensityTimeInfo>([](IntensityTimeInfo& r) {
         // The table has to be loaded before the noise image is set, as the order of the expected
         // calls demands.
         r.table_path = "lut.png"; r.noise_path = "noise.png"; }),
       {"LoadTable(lut.png)", "SetNoiseImage(noise.png)"}},
      {"blinds", Make<TransitionInfo>([](TransitionInfo& r) { r.orientation = 1; r.line_width = 2.5f; }),
       {"SetMode(0)", "SetBlinds(1,2.5)"}},
      {"push", Make<TransitionInfo>([](TransitionInfo& r) { r.tag = 48; r.direction = 3; }),
       {"SetMode(1)", "SetDirection(3)"}},
      {"rings", std::make_shared<TransitionInfo>(49), {"SetMode(2)"}},
      {"star", std::make_shared<TransitionInfo>(50), {"SetMode(3)"}},
      {"cross-fade", std::make_shared<TransitionInfo>(51), {"SetMode(4)"}},
      {"brightness", Make<AdjustValueInfo>([](AdjustValueInfo& r) { r.value = 0.5f; }), {"SetValue(0.5)"}},
      {"contrast", Make<AdjustValueInfo>([](AdjustValueInfo& r) { r.tag = 55; r.value = 0.25f; }), {"SetValue(0.25)"}},
      {"saturation", Make<AdjustValueInfo>([](AdjustValueInfo& r) { r.tag = 56; r.value = 1; }), {"SetValue(1)"}},
      {"sharpness", Make<AdjustValueInfo>([](AdjustValueInfo& r) { r.tag = 57; }), {"SetValue(0)"}},
      {"vignette", Make<AdjustValueInfo>([](AdjustValueInfo& r) { r.tag = 58; r.value = 0.75f; }), {"SetIntensity(0.75)"}},
      {"adjust group, contrast only", Make<ImageAdjustInfo>([](ImageAdjustInfo& r) { r.contrast = 0.3f; r.stream_index = 2; }),
       {"SetStreamIndex(2)", "SetContrast(0.3)"}},
      {"adjust group, all", Make<ImageAdjustInfo>([](ImageAdjustInfo& r) {
         // vignette is 0 and still expected, since 0 counts as given. In the row before, only
         // contrast is filled in, and the other four are skipped because their defaults are
         // negative.
         r.brightness = 0.1f; r.contrast = 0.2f; r.saturation = 0.3f; r.sharpness = 0.4f; r.vignette = 0; }),
       {"SetStreamIndex(0)", "SetBrightness(0.1)", "SetContrast(0.2)", "SetSaturation(0.3)", "SetSharpness(0.4)",
        "SetVignette(0)"}},
      {"border", std::make_shared<PureColorBorderInfo>(), {"SetParams"}},
      {"alpha image", Make<AlphaImageInfo>([](AlphaImageInfo& r) {
         // Sets the five fields that RecordingNode writes out for a placement, with 1 for the
         // rotation and 3 for the scale.
         r.placement.size[0] = 0.5f; r.placement.center[1] = 0.25f; r.placement.scale = 3; r.placement.rotation = 1;
         r.placement.alpha = 0.5f; }),
       {"ApplyImageParams(0.5,0.25,3,1,0.5)"}},
      {"intensity", Make<IntensityInfo>([](IntensityInfo& r) { r.table_path = "t.png"; r.intensity = 0.6f; }),
       {"LoadTable(t.png)", "SetIntensity(0.6)"}},
      {"shader node 1", std::make_shared<ActionInfo>(1), {}},
      {"no class 7", std::make_shared<ActionInfo>(7), {}},
      {"render caches 62", std::make_shared<ActionInfo>(62), {}},
      {"tag past the table", std::make_shared<ActionInfo>(64), {}},
      {"a tag-54 record of the wrong type", std::make_shared<ActionInfo>(54), {}},
      {"a tag-21 record of the wrong type", std::make_shared<ActionInfo>(21), {}},
  };
}

TEST(SettingOptionTest, EveryTagWithOptions) {
  for (const Case& c : Cases()) {
    // A fresh node per row, so calls and the kept record do not carry over.
    RecordingNode node;
    // The common fields are set here and not in the table. They differ from the defaults of nested
    // gifs, which is how the composite rows can tell that the outer range was copied.
    c.record->start = 100;
    c.record->duration = 200;
    c.record->enabled = false;
    // No context is needed: no row in the table has a pixel source that gets as far as asking for
    // a size.
    ApplySettingOption(&node, c.record, nullptr);
    // EXPECT and not ASSERT, so a failing row does not stop the rows after it.
    EXPECT_EQ(node.calls, c.calls) << c.name;
    EXPECT_EQ(node.GetStart(), 100) << c.name;
    EXPECT_EQ(node.GetDuration(), 200) << c.name;
    EXPECT_FALSE(node.IsEnabled()) << c.name;
    // These are the tags whose setters take the shared_ptr. For the others kept stays empty.
    if (c.record->tag == 2 || c.record->tag == 3 || c.record->tag == 4 || c.record->tag == 60) {
      EXPECT_EQ(node.kept, c.record) << c.name;  // the node keeps the record itself
    }
  }
}

TEST(SettingOptionTest, CallablesAndTransformsReachTheNode) {
  RecordingNode node;
  // Each callback adds its own power of ten, so the final 111 proves that each one ran exactly
  // once.
  int runs = 0;
  auto custom = std::make_shared<CustomInfo>();
  custom->prepare = [&](void*) {
    runs += 1;
    return true;
  };
  // Returns its first argument, so the 7 passed in below must come back.
  custom->draw = [&](uint32_t t, int32_t, int32_t, int64_t) {
    runs += 10;
    return t;
  };
  custom->release = [&] { runs += 100; };
  ApplySettingOption(&node, custom, nullptr);
  EXPECT_TRUE(node.init(nullptr));
  EXPECT_EQ(node.draw(7, 1, 1, 0), 7u);
  node.third();
  EXPECT_EQ(runs, 111);

  // A shader transform uses setters of Node itself, so it leaves no entry in calls and has to be
  // read back from the node's transform.
  auto shader = std::make_shared<ShaderTransformInfo>();
  shader->position[0] = 0.5f;
  shader->scale[1] = 2;
  shader->rotation = 1;  // radians about z
  ApplySettingOption(&node, shader, nullptr);
  // 0.5 and 2 are exact in float, so plain equality is enough here.
  EXPECT_EQ(node.GetTransform().GetPosition().x, 0.5f);
  EXPECT_EQ(node.GetTransform().GetScale().y, 2.0f);
  Quaternion q = node.GetTransform().GetRotation();
  // A turn by an angle about z has the quaternion (0, 0, sin(angle/2), cos(angle/2)). One radian
  // therefore gives the sine and cosine of 0.5, about 0.479 and 0.878.
  EXPECT_NEAR(q.z, sinf(0.5f), 1e-6);
  EXPECT_NEAR(q.w, cosf(0.5f), 1e-6);
}

TEST(SettingOptionTest, RecordsOnNodesOfAnotherFamilyChangeOnlyTheCommonState) {
  // A bare Node has none of the option interfaces, so each probe for one gives null.
  Node plain(3);
  auto sticker = std::make_shared<StickerInfo>();
  sticker->content_width = 10;
  sticker->start = 5;
  sticker->duration = 6;
  ApplySettingOption(&plain, sticker, nullptr);
  EXPECT_EQ(plain.GetStart(), 5);
  EXPECT_EQ(plain.GetDuration(), 6);
  // The sticker record did not touch enabled, so this also pins its default of true.
  EXPECT_TRUE(plain.IsEnabled());
  // Here the record type fits the tag and it is the node that does not.
  auto value = std::make_shared<AdjustValueInfo>(54);
  ApplySettingOption(&plain, value, nullptr);
  // A null node and a null record must both return early. There is nothing to compare; the calls
  // just have to come back.
  ApplySettingOption(nullptr, value, nullptr);
  ApplySettingOption(&plain, nullptr, nullptr);
}

TEST(SettingOptionTest, GroupOptions) {
  RecordingNode group;
  auto blur = std::make_shared<BackgroundBlurInfo>();
  // The 9 in both ranges is a field that RecordingNode leaves out, so the expected text has three
  // numbers per range.
  blur->ranges = {{0, 1000, 9, 4.5f}, {2000, 3000, 9, 8}};
  blur->start = 7;
  blur->duration = 70;
  // The same node class serves as a group, because ApplyGroupOption also takes a Node and probes
  // it for an interface.
  ApplyGroupOption(&group, blur);
  EXPECT_EQ(group.calls, (std::vector<std::string>{"SetSource([0,1000,4.5][2000,3000,8])"}));
  EXPECT_EQ(group.GetStart(), 7);
  EXPECT_EQ(group.GetDuration(), 70);

  RecordingNode other;
  auto container = std::make_shared<ContainerGroupInfo>();
  container->exclusive = true;
  // Not a tag-22 record, so no setter may run, yet the enabled switch has to reach the group.
  container->enabled = false;
  ApplyGroupOption(&other, container);
  EXPECT_TRUE(other.calls.empty());  // the group factory reads the switch
  EXPECT_FALSE(other.IsEnabled());
}

// Renders RGBA pixels of the asked size, a byte pattern of its own.
class Pattern : public PixelSource {
 public:
  // The buffer must come from malloc, since the code that asks for it releases it with free().
  uint8_t* RenderPixels(int32_t w, int32_t h) override {
    asked_w = w;
    asked_h = h;
    // The cast comes first so that the product of width, height and four bytes is worked out in
    // size_t, not in int32_t.
    auto* px = static_cast<uint8_t*>(malloc(static_cast<size_t>(w) * h * 4));
    // 0x5a is 90 in decimal, the number that stands first in the expected SetPixels lines.
    memset(px, 0x5a, static_cast<size_t>(w) * h * 4);
    return px;
  }
  // The size last asked for; both stay 0 until RenderPixels has run.
  int32_t asked_w = 0, asked_h = 0;
};

// The base fixture supplies context_, whose width and height feed the size calculation.
class PixelSourceOptionTest : public rendertest::RenderGLTest {};

TEST_F(PixelSourceOptionTest, BitmapSizeFollowsTheCanvas) {
  // The log line below confirms that the canvas follows this size: 0.5 x 720 is 360 and 0.25 x
  // 1280 is 320.
  context_->SetViewportSize(720, 1280);
  auto pattern = std::make_shared<Pattern>();
  auto r = std::make_shared<PixelSourceInfo>();
  r->head = Head(1);
  r->head.size[0] = 0.5f;
  r->head.size[1] = 0.25f;
  r->source = pattern;
  // Only the height gets a scale, so one test covers both ways: the width comes from the canvas
  // and the height from 400.
  r->scale_height = 400;
  RecordingNode node;
  // With no callback set, the line is looked for in the host log.
  SetRenderLogCallback(nullptr);
  // Taken right before the call, so records logged earlier cannot satisfy the search.
  size_t mark = HostLogcatMark();
  ApplySettingOption(&node, r, context_);
  EXPECT_EQ(pattern->asked_w, 180);  // trunc(0.5 x 0.5 x 720)
  EXPECT_EQ(pattern->asked_h, 100);  // trunc(0.25 x 400)
  EXPECT_EQ(node.calls,
            (std::vector<std::string>{"SetFlag(1)", "SetPixels(90,180x100,0.25,0.75,0.5,0.25,1,0)"}));
  bool logged = false;
  // Priority 6 is the error level of the Android log. oH is 320 although scale_height decides the
  // height, as the line reports the canvas share in any case.
  for (const HostLogRecord& rec : HostLogcatSince(mark))
    logged |= rec.tag == "VOXE" && rec.prio == 6 &&
              rec.text.find("LLLL width 0.500000 height 0.250000 scaleW 0 scaleH 400 oW 360.000000 oH 320.000000") !=
                  std::string::npos;
  EXPECT_TRUE(logged);

  // The composite's inner pixel image takes the same road.
  auto composite = std::make_shared<CompositeImageInfo>();
  // r is used again as the inner image, so the same 180 x 100 is expected. SetFlag gets 0, the
  // composite's own value, and not the 1 from the inner head.
  composite->gif = std::make_shared<GifInfo>();
  composite->inner_kind = 21;
  composite->pixel_source = r;
  // The expected SetGif and SetInnerTimeRange both carry this 10 and 20, although the gif was made
  // with its own defaults.
  composite->start = 10;
  composite->duration = 20;
  RecordingNode holder;
  ApplySettingOption(&holder, composite, context_);
  EXPECT_EQ(holder.calls, (std::vector<std::string>{"SetFlag(0)", "SetGif(10,20,0)",
                                                    "SetInnerImageFromPixels(90,180x100,0.25,0.75,0.5,0.25,1,0)",
                                                    "SetInnerTimeRange(10,20)"}));

  // A size of nothing asks the source for nothing.
  r->head.size[0] = 0;
  // One empty side is enough: the width is now 0 while the height would still be 100.
  RecordingNode empty;
  ApplySettingOption(&empty, r, context_);
  // SetFlag must be missing as well, because nothing is applied before pixels have arrived.
  EXPECT_TRUE(empty.calls.empty());
}

}  // namespace
