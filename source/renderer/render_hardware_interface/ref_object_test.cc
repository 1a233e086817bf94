// Reference counts, weak records, type ids, the renderer log and the generic image.
#include "source/renderer/render_hardware_interface/ref_object.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/log/host_logcat.h"
#include "source/renderer/render_hardware_interface/image.h"
#include "source/renderer/render_hardware_interface/renderer_log.h"
#include "source/renderer/render_hardware_interface/rhi_command.h"
#include "source/renderer/render_hardware_interface/uniform_value.h"

namespace {

// Counts destructions in an int owned by the test, which can still be read once the object is
// gone.
struct Probe : public RefObject {
  explicit Probe(int* destroyed) : destroyed_(destroyed) {}
  ~Probe() override { ++*destroyed_; }
  RefObject* OnCreate() override {
    ++created;
    return this;
  }
  int* destroyed_;
  int created = 0;
};

class TypedA : public Object {
  RENDER_OBJECT_TYPE(TypedA)
};
class TypedB : public Object {
  RENDER_OBJECT_TYPE(TypedB)
};

// Follows the count through copy, self-assignment, move and replacement, and checks that the
// destructor runs exactly when the last pointer lets go.
TEST(RefObjectTest, CountsAndDestruction) {
  int destroyed = 0;
  RefPtr<Probe> a = MakeAttached<Probe>(nullptr, &destroyed);
  EXPECT_EQ(a->GetRefCount(), 1);
  EXPECT_EQ(a->created, 1);
  {
    RefPtr<Probe> b = a;
    EXPECT_EQ(a->GetRefCount(), 2);
    b = a;  // the object it already holds
    EXPECT_EQ(a->GetRefCount(), 2);
    // A move hands over b's reference instead of adding one, so the count stays 2 and b is left
    // empty.
    RefPtr<Probe> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(a->GetRefCount(), 2);
  }
  EXPECT_EQ(a->GetRefCount(), 1);
  int other_destroyed = 0;
  RefPtr<Probe> other(new Probe(&other_destroyed));
  RefPtr<Probe> holder = other;
  // The second probe drops from 2 references to 1 and the first rises to 2, which is why resetting
  // holder below destroys nothing until a is reset too.
  holder = a;  // takes the new object, then lets go of the old
  EXPECT_EQ(other->GetRefCount(), 1);
  other.reset();
  EXPECT_EQ(other_destroyed, 1);
  holder.reset();
  EXPECT_EQ(destroyed, 0);
  a.reset();
  EXPECT_EQ(destroyed, 1);
}

TEST(RefObjectTest, WeakRecordOutlivesTheObject) {
  int destroyed = 0;
  RefPtr<Probe> p(new Probe(&destroyed));
  WeakRefPtr<Probe> weak(p);
  // The raw record pointer stays valid after the object dies because weak still holds the record.
  ObjectWeakRef* record = weak.record();
  // One count belongs to the living object and one to weak; after the object is destroyed only
  // weak's remains.
  EXPECT_EQ(record->GetCount(), 2);
  EXPECT_TRUE(weak.IsAlive());
  // The pointer from Lock is a temporary that ends with this statement, so p is again the sole
  // owner when it is reset.
  EXPECT_EQ(weak.Lock().Get(), p.Get());
  p.reset();
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(weak.IsAlive());
  EXPECT_EQ(record->GetObject(), nullptr);
  EXPECT_EQ(record->GetCount(), 1);
  EXPECT_FALSE(weak.Lock());
}

TEST(RefObjectTest, TypeIdsAreTakenOnceInOrderOfFirstRequest) {
  EXPECT_EQ(Object::StaticTypeInfo()->type_id, 0);
  EXPECT_EQ(Object::StaticTypeInfo()->parent, nullptr);
  EXPECT_STREQ(Object::StaticTypeInfo()->name, "");
  int32_t a = TypedA::StaticTypeId();
  // The ids are consecutive only if nothing draws from the shared counter between these two first
  // requests, so keep the lines adjacent. The value of a itself depends on what ran before, hence
  // the loose check on it.
  int32_t b = TypedB::StaticTypeId();
  EXPECT_GE(a, 1);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(TypedA::StaticTypeId(), a);
  RefPtr<TypedA> obj(new TypedA);
  EXPECT_STREQ(obj->GetTypeName(), "TypedA");
  EXPECT_EQ(obj->GetTypeId(), a);
  EXPECT_EQ(obj->GetTypeInfo()->parent, Object::StaticTypeInfo());
  EXPECT_STREQ(obj->GetTypeInfo()->name, "TypedA");
  RefPtr<Object> plain(new Object);
  EXPECT_STREQ(plain->GetTypeName(), "Object");
  EXPECT_EQ(plain->GetTypeId(), 0);
}

// Holds the strings as copies, so a recorded line doesn't depend on the logger's buffers after the
// callback returns.
struct CallbackLine {
  int level;
  std::string tag, file, function, message;
  int module, line;
};
// The callback is a plain function with no context argument, so it needs storage reachable from
// outside the test. It lasts for the whole run and must be cleared before use.
std::vector<CallbackLine>& Lines() {
  static std::vector<CallbackLine> lines;
  return lines;
}
int Collect(int level, const char* tag, int module, const char* file, int line, const char* function,
            const char* message) {
  Lines().push_back({level, tag, file, function, message, module, line});
  return 0;
}

TEST(RendererLogTest, DropsBelowWarningAndSplitsLongLines) {
  SetRendererLogCallback(&Collect);
  Lines().clear();
  // A mark limits the later reads to lines logged after it, so output from other tests doesn't
  // count.
  size_t mark = HostLogcatMark();
  RLOG(kZelLogInfo, "info %d", 1);
  RLOG(kZelLogDebug, "debug");
  EXPECT_TRUE(HostLogcatSince(mark).empty());
  EXPECT_TRUE(Lines().empty());

  RLOG(kZelLogWarn, "warn %s", "here");
  auto lines = HostLogcatSince(mark);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].prio, ANDROID_LOG_WARN);
  EXPECT_EQ(lines[0].tag, "RENDERER");
  EXPECT_EQ(lines[0].text.rfind("[ref_object_test.cc:", 0), 0u) << lines[0].text;
  EXPECT_NE(lines[0].text.find("] warn here"), std::string::npos);
  ASSERT_EQ(Lines().size(), 1u);
  // The callback gets the bare message and the file as separate fields, without the bracketed
  // prefix that logcat shows.
  EXPECT_EQ(Lines()[0].level, 5);
  EXPECT_EQ(Lines()[0].tag, "RENDERER");
  EXPECT_EQ(Lines()[0].module, -1);
  EXPECT_EQ(Lines()[0].file, "ref_object_test.cc");
  EXPECT_EQ(Lines()[0].function, "");
  EXPECT_EQ(Lines()[0].message, "warn here");

  struct Case {
    size_t length;
    // Text is cut every 1000 characters: 2500 gives 1000, 1000 and 500, while exactly 2000 gives
    // two pieces and no empty third.
    std::vector<size_t> pieces;
  } cases[] = {{1000, {1000}}, {2000, {1000, 1000}}, {2500, {1000, 1000, 500}}, {1001, {1000, 1}}};
  for (const Case& c : cases) {
    std::string text;
    // The alphabet repeats every 26 characters and 1000 is no multiple of 26, so the second piece
    // starts at 'm' and swapped or repeated pieces would show up in the joined text.
    for (size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    mark = HostLogcatMark();
    RLOG(kZelLogError, "%s", text.c_str());
    lines = HostLogcatSince(mark);
    ASSERT_EQ(lines.size(), c.pieces.size()) << c.length;
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string piece = lines[i].text;
      // Only the first piece carries the prefix, and it isn't counted in the 1000 characters, so
      // it is cut off before measuring.
      if (i == 0) {
        size_t close = piece.find("] ");
        ASSERT_NE(close, std::string::npos);
        piece = piece.substr(close + 2);
      }
      EXPECT_EQ(piece.size(), c.pieces[i]) << c.length << " piece " << i;
      joined += piece;
    }
    EXPECT_EQ(joined, text);
    // The callback receives the long text whole; only logcat output is split.
    EXPECT_EQ(Lines().back().message, text);
  }
  // Removes the callback so that logging in later tests no longer reaches Collect.
  SetRendererLogCallback(nullptr);
}

TEST(ImageTest, PixelsAreCopied) {
  RefPtr<Image> image = Image::Create(nullptr);
  EXPECT_FALSE(image->IsReady());
  EXPECT_EQ(image->GetPixels(), nullptr);
  EXPECT_FALSE(image->EnsureDecoded());
  EXPECT_EQ(image->GetDepth(), 0);
  std::vector<uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8};
  // Two by one pixels at 4 bytes each make the 8 bytes passed in.
  EXPECT_TRUE(image->SetPixelsRGBA(rgba.data(), rgba.size(), 2, 1, true));
  // Changing the source afterwards shows that the image kept its own copy: its first byte is still
  // 1.
  rgba[0] = 99;
  ASSERT_NE(image->GetPixels(), nullptr);
  EXPECT_EQ(image->GetPixels()[0], 1);
  EXPECT_EQ(image->GetPixels()[7], 8);
  EXPECT_EQ(image->GetDepth(), 1);
  EXPECT_EQ(image->GetFormat(), 3);
  EXPECT_TRUE(image->IsPremultiplied());
  EXPECT_TRUE(image->EnsureDecoded());
  ImageLoader loader(nullptr);
  EXPECT_FALSE(loader.Load("/no/such/file.png"));
}

// Two values are equal when type and bytes agree, whatever they are called.
// GLUniformSet::SetUniform relies on this after finding the entry by name, to leave an unchanged
// value from marking the set dirty.
TEST(UniformValueTest, EqualityIgnoresNames) {
  float v[2] = {1.5f, 2.5f};
  UniformValue a("u_a", 14, v, 8, 1);
  UniformValue b("u_b", 14, v, 8, 1);
  EXPECT_TRUE(a == b);
  UniformValue c("u_a", 22, v, 8, 1);
  EXPECT_FALSE(a == c);
  // Had a kept a pointer to v, it would now see 3.0 as well and equal d; the mismatch shows that
  // the constructor copies the bytes.
  v[1] = 3.0f;
  UniformValue d("u_a", 14, v, 8, 1);
  EXPECT_FALSE(a == d);
  UniformValue copy;
  copy = a;
  EXPECT_TRUE(copy == a);
  EXPECT_NE(copy.data, a.data);
  EXPECT_EQ(copy.name, "u_a");
  float m[32] = {0};
  // A matrix is 16 floats, so one takes 64 bytes and two take 128, with count telling how many.
  UniformValue one("m", m);
  EXPECT_EQ(one.type, 26);
  EXPECT_EQ(one.size, 64);
  UniformValue two("m", m, 2);
  EXPECT_EQ(two.size, 128);
  EXPECT_EQ(two.count, 2);
  UniformValue f("f", 0.5f);
  EXPECT_EQ(f.type, 8);
  EXPECT_EQ(f.size, 4);
  f.FreeData();
  EXPECT_EQ(f.size, 0);
}

// Gives the drawing calls empty bodies so the encoder can be created without a device, leaving the
// inherited texture bindings as the part under test.
class BareEncoder : public RenderCommandEncoder {
 public:
  void CommandHook() override {}
  void Clear(uint8_t, uint8_t, uint8_t, uint8_t) override {}
  void SetViewport(int32_t, int32_t, int32_t, int32_t) override {}
  void SetCullMode(uint8_t) override {}
  void SetFrontFace(uint8_t) override {}
  void SetBlendFunc(const BlendFunc&) override {}
  void ReservedA() override {}
  void ReservedB() override {}
  void SetAttribute(const char*, int32_t, int32_t, int32_t) override {}
  void SetAttributeBuffer(const char*, int32_t, int32_t, int32_t, const RefPtr<RHIVertexBuffer>&) override {}
  void SetLineWidth(uint16_t) override {}
  void SetProgram(const RefPtr<RHIProgram>&) override {}
  void DrawElements(uint8_t, int32_t, uint8_t, int64_t) override {}
  void DrawArrays(uint8_t, int32_t, int32_t) override {}
  void SetUniform(const char*, uint8_t, const void*, int32_t) override {}
};

// A texture that holds nothing; the test compares only its address.
class NoTexture : public RHITexture {
 public:
  int32_t GetResourceType() const override { return 1; }
  bool CreateFromImage(const RefPtr<Image>&) override { return false; }
  bool WrapExternal(int32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return false; }
  bool Create(const RefPtr<TextureDescriptor>&, const void*) override { return false; }
  void ResetId(int32_t) override {}
  bool IsValid() const override { return false; }
  void ReplaceRegionWithBytes(const TextureRegion&, const void*) override {}
  void Release() override {}
  void SetSamplerState(const SamplerState&, bool) override {}
  void SetRegion(const TextureRegion&) override {}
  TextureRegion GetRegion() const override { return TextureRegion(); }
  bool GetBytes(void*, const TextureRegion&, bool, uint8_t) override { return false; }
  int32_t GetId() const override { return 0; }
};

TEST(EncoderBaseTest, TextureBindingsKeyOnUnitAndName) {
  RefPtr<BareEncoder> e(new BareEncoder);
  RefPtr<RHITexture> t1(new NoTexture), t2(new NoTexture), t3(new NoTexture);
  // Same name and unit, so t2 replaces t1 in place. The name "t" on the same unit gets an entry of
  // its own.
  e->SetTexture("s", t1, 0);
  e->SetTexture("s", t2, 0);
  ASSERT_EQ(e->GetTextureBindings().size(), 1u);
  EXPECT_EQ(e->GetTextureBindings()[0].texture.Get(), t2.Get());
  e->SetTexture("t", t3, 0);
  EXPECT_EQ(e->GetTextureBindings().size(), 2u);
  // Adds a third entry although unit 0 already has two named ones; the second call with t3
  // replaces that entry and adds none.
  e->SetTextureAtUnit(t1, 0);
  ASSERT_EQ(e->GetTextureBindings().size(), 3u);
  EXPECT_EQ(e->GetTextureBindings()[2].name, "");
  e->SetTextureAtUnit(t3, 0);
  EXPECT_EQ(e->GetTextureBindings().size(), 3u);
  EXPECT_EQ(e->GetTextureBindings()[2].texture.Get(), t3.Get());
}

TEST(VertexDataTest, BindingsMarkDirtyOnlyOnChange) {
  RefPtr<RHIVertexData> data(new RHIVertexData);
  EXPECT_FALSE(data->IsDirty());
  data->SetVertexBuffer(0, nullptr, 20, 0);
  EXPECT_TRUE(data->IsDirty());  // the stride changed
  size_t mark = HostLogcatMark();
  // Index 4 is past the last slot, so the call logs one assertion line. Reading slot 7 falls back
  // to slot 0, as GLVertexData does for an attribute's binding.
  data->SetVertexBuffer(4, nullptr, 20, 0);
  auto lines = HostLogcatSince(mark);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("Assert failed: RENDERER_MAX_VERTEX_BUFFER_NUM"), std::string::npos);
  EXPECT_EQ(&data->GetVertexBuffer(7), &data->GetVertexBuffer(0));
  EXPECT_EQ(data->GetVertexBuffer(0).stride, 20);
}

}  // namespace
