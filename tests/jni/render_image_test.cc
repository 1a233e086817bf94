// Images decoded through the platform stand-ins (BitmapFactory over javax.imageio, the NDK
// bitmap calls over the Java bitmap's pixel buffer) and made into textures on Mesa's GL.
#include <android/bitmap.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "base/fs/file_system.h"
#include "sdk/jni_env.h"
#include "source/renderer/render_hardware_interface/image.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/harness/jvm.h"

namespace {

// The X server and EGL's environment are in place before the JVM's threads start.
[[maybe_unused]] const bool kXvfbBeforeJvm = pxne::test::RunBeforeJvm([] { gltest::Xvfb::Ensure(); });

JNIEnv* E() { return pxne::test::Env(); }

std::vector<uint8_t> ReadAll(const std::string& path) {
  // A file that cannot be opened gives an empty vector, which then fails the comparison with real
  // pixels.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Returns the raw status of system(); 0 means that every command of an && chain succeeded.
int Sh(const std::string& cmd) { return system(cmd.c_str()); }

// Reads the call counters of BitmapFactory, which are static and go back to zero in SetUp.
int StaticInt(const char* cls, const char* field) {
  JNIEnv* env = E();
  jclass c = env->FindClass(cls);
  return env->GetStaticIntField(c, env->GetStaticFieldID(c, field, "I"));
}

// Used for the lock, unlock and recycle counters that each Java bitmap carries.
int IntField(jobject o, const char* field) {
  JNIEnv* env = E();
  jclass c = env->GetObjectClass(o);
  return env->GetIntField(o, env->GetFieldID(c, field, "I"));
}

// Open descriptors of this process that name the file.
int OpenDescriptorsOf(const std::string& path) {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  // When the directory cannot be opened the condition is null at once and the count stays 0.
  while (dirent* e = d ? readdir(d) : nullptr) {
    char target[4096] = {0};
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink writes no terminator, so the name is built from the returned length. Entries that
    // are not links, such as "." and "..", give -1 and are passed over. Targets are absolute, so
    // the path asked for must be absolute too.
    ssize_t len = readlink(link.c_str(), target, sizeof(target) - 1);
    if (len > 0 && path == std::string(target, static_cast<size_t>(len))) ++n;
  }
  if (d) closedir(d);
  return n;
}

class RenderImageTest : public gltest::GLTest {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name into its argument, so this has to be a writable array and not
    // a literal. dir_ then keeps a copy for the whole suite.
    char dir[] = "/tmp/pxne_images_XXXXXX";
    dir_ = mkdtemp(dir);
    std::string d = dir_;
    // An opaque PNG, a PNG with alpha, and a JPEG; ffmpeg gives their raw RGBA for reference.
    ASSERT_EQ(Sh("cd " + d +
                 " && ffmpeg -loglevel error -y -f lavfi -i testsrc=size=7x5:rate=1 -frames:v 1 -pix_fmt rgb24 opaque.png"
                 " && ffmpeg -loglevel error -y -i opaque.png -f rawvideo -pix_fmt rgba opaque.rgba"
                 " && ffmpeg -loglevel error -y -f lavfi -i color=c=black:size=4x4 -frames:v 1"
                 " -vf \"format=rgba,geq=r='X*60':g='Y*80':b=200:a='60+X*50'\" alpha.png"
                 " && ffmpeg -loglevel error -y -i alpha.png -f rawvideo -pix_fmt rgba alpha.rgba"
                 " && ffmpeg -loglevel error -y -f lavfi -i testsrc=size=32x16:rate=1 -frames:v 1 photo.jpg"
                 " && ffmpeg -loglevel error -y -i photo.jpg -f rawvideo -pix_fmt rgba photo.rgba"
                 " && cp opaque.png relative.png && printf 'not an image' > broken.png"),
              0);
  }
  static void TearDownTestSuite() { Sh("rm -rf " + dir_); }
  void SetUp() override {
    GLTest::SetUp();
    // Forgets an asset manager that an earlier test cached, since it would change the road a
    // relative path takes.
    JniGlobalCache::Clear();
    jclass bf = E()->FindClass("android/graphics/BitmapFactory");
    // The tests expect exact call counts, so the counters must start at zero each time.
    E()->CallStaticVoidMethod(bf, E()->GetStaticMethodID(bf, "resetCounts", "()V"));
    ASSERT_FALSE(pxne::test::ClearException(E()));
  }
  void TearDown() override {
    JniGlobalCache::Clear();
    GLTest::TearDown();
  }
  std::string Path(const char* name) { return dir_ + "/" + name; }
  std::vector<uint8_t> TextureBytes(const RefPtr<RHITexture>& t, int w, int h) {
    // Widened before the multiplication. Four bytes a pixel without row padding is also the layout
    // of ffmpeg's raw files, so the two vectors compare directly.
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    EXPECT_TRUE(t->GetBytes(px.data(), TextureRegion(0, 0, 0, w, h, 0), true, 3));
    return px;
  }
  // Builds a Context whose assets are the files under root and caches it. A failed ASSERT in here
  // ends only this helper; the calling test goes on and fails at its own checks.
  void CacheAssets(const std::string& root) {
    JNIEnv* env = E();
    jclass ctx_cls = env->FindClass("android/content/Context");
    jobject ctx = env->NewObject(ctx_cls, env->GetMethodID(ctx_cls, "<init>", "(Ljava/lang/String;)V"),
                                 env->NewStringUTF("com.vantor.testapp"));
    env->CallVoidMethod(ctx, env->GetMethodID(ctx_cls, "setAssetDirectory", "(Ljava/lang/String;)V"),
                        env->NewStringUTF(root.c_str()));
    ASSERT_FALSE(pxne::test::ClearException(env));
    // A global reference, because the cache outlives the local one.
    JniGlobalCache::CacheContext(env, env->NewGlobalRef(ctx));
    ASSERT_TRUE(JniGlobalCache::Get(JniGlobalCache::kAssetManager));
  }
  static inline std::string dir_;
};

TEST_F(RenderImageTest, APngBecomesATextureWithItsPixels) {
  RefPtr<Image> image = Image::Create(owner());
  ASSERT_TRUE(image->Load(Path("opaque.png")));
  // An absolute path goes to decodeFile and not to a stream or a byte array.
  EXPECT_EQ(StaticInt("android/graphics/BitmapFactory", "decodeFileCalls"), 1);
  EXPECT_EQ(image->GetWidth(), 7);
  EXPECT_EQ(image->GetHeight(), 5);
  EXPECT_EQ(image->GetFormat(), 3);
  // Seven pixels of 4 bytes make a row of 28.
  EXPECT_EQ(image->GetByteSize(), 28u * 5);
  EXPECT_FALSE(image->IsPremultiplied());
  EXPECT_EQ(image->GetLockCount(), 0);  // not locked until the pixels are asked for
  RefPtr<RHITexture> texture = device()->AcquireTextureForImage(image);
  ASSERT_TRUE(texture);
  // Equality to the byte is fair here: PNG is lossless, and with an opaque picture premultiplying
  // would change nothing.
  EXPECT_EQ(TextureBytes(texture, 7, 5), ReadAll(Path("opaque.rgba")));
  uint8_t* first = image->GetPixels();
  // The second call gives the same pointer and the count stays at 1, so the bitmap is locked once
  // and kept locked, not locked for every call.
  EXPECT_EQ(image->GetPixels(), first);
  EXPECT_EQ(IntField(image->GetBitmap(), "lockCount"), 1);

  // An image already decoded keeps its picture.
  EXPECT_TRUE(image->Load(Path("alpha.png")));
  EXPECT_EQ(image->GetWidth(), 7);

  // Our own global reference keeps the Java bitmap alive past the image, so its counters can still
  // be read after the reset.
  jobject bitmap = E()->NewGlobalRef(image->GetBitmap());
  image.reset();
  // Destroying the image gives back the one lock and recycles the bitmap, each exactly once.
  EXPECT_EQ(IntField(bitmap, "unlockCount"), 1);
  EXPECT_EQ(IntField(bitmap, "recycleCount"), 1);
  E()->DeleteGlobalRef(bitmap);
}

TEST_F(RenderImageTest, AlphaIsPremultipliedAndJpegDecodes) {
  RefPtr<Image> image = Image::Create(owner());
  ASSERT_TRUE(image->Load(Path("alpha.png")));
  EXPECT_TRUE(image->IsPremultiplied());
  std::vector<uint8_t> ref = ReadAll(Path("alpha.rgba"));
  ASSERT_EQ(ref.size(), 4u * 4 * 4);
  // Brings ffmpeg's straight alpha to the premultiplied form, rounded to nearest. The pixel at x =
  // 1 has red 60 and alpha 110: 6600 + 127 over 255 gives 26, where plain truncation would give
  // 25. Alpha itself stays as it is.
  for (size_t i = 0; i < ref.size(); i += 4)
    for (int c = 0; c < 3; ++c) ref[i + c] = static_cast<uint8_t>((ref[i + c] * ref[i + 3] + 127) / 255);
  RefPtr<RHITexture> texture = device()->AcquireTextureForImage(image);
  EXPECT_EQ(TextureBytes(texture, 4, 4), ref);

  RefPtr<Image> photo = Image::Create(owner());
  ASSERT_TRUE(photo->Load(Path("photo.jpg")));
  EXPECT_EQ(photo->GetWidth(), 32);
  EXPECT_EQ(photo->GetHeight(), 16);
  std::vector<uint8_t> jpeg_ref = ReadAll(Path("photo.rgba"));
  std::vector<uint8_t> got = TextureBytes(device()->AcquireTextureForImage(photo), 32, 16);
  ASSERT_EQ(got.size(), jpeg_ref.size());
  // Two JPEG decoders agree to within rounding of their colour conversion and upsampling.
  double diff = 0;
  // The mean runs over all 32 * 16 * 4 = 2048 bytes, alpha included, so single pixels may differ
  // by more than the limit.
  for (size_t i = 0; i < got.size(); ++i) diff += std::abs(int(got[i]) - int(jpeg_ref[i]));
  EXPECT_LT(diff / got.size(), 6.0);

  RefPtr<Image> broken = Image::Create(owner());
  // One file exists but holds text, the other does not exist. Both end in a plain false, and an
  // image without a picture yields no texture.
  EXPECT_FALSE(broken->Load(Path("broken.png")));
  EXPECT_FALSE(broken->IsReady());
  EXPECT_FALSE(broken->Load(Path("missing.png")));
  EXPECT_FALSE(device()->AcquireTextureForImage(broken));
}

TEST_F(RenderImageTest, RelativePathsGoThroughAssetsOrBytes) {
  // The asset needs no file of that name beside the process.
  CacheAssets(dir_);
  // Compared with a count taken beforehand instead of with zero, so only a descriptor left open by
  // this load can fail the test.
  int before = OpenDescriptorsOf(Path("relative.png"));
  RefPtr<Image> from_assets = Image::Create(owner());
  ASSERT_TRUE(from_assets->Load("relative.png"));
  EXPECT_EQ(StaticInt("android/graphics/BitmapFactory", "decodeStreamCalls"), 1);
  // Zero here shows that the asset was not first tried as a file.
  EXPECT_EQ(StaticInt("android/graphics/BitmapFactory", "decodeFileCalls"), 0);
  EXPECT_EQ(OpenDescriptorsOf(Path("relative.png")), before);  // the asset stream was closed
  EXPECT_EQ(TextureBytes(device()->AcquireTextureForImage(from_assets), 7, 5), ReadAll(Path("opaque.rgba")));

  // Without an asset manager a plain reader finds the file relative to the working directory.
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
  // The working directory belongs to the whole process, so it is saved above and put back at the
  // end for the tests that follow.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // Drops the asset manager cached above; the same relative name now goes through the reader and
  // is decoded from a byte array.
  JniGlobalCache::Clear();
  RefPtr<Image> from_bytes = Image::Create(owner());
  from_bytes->SetReader(std::make_shared<FileSystem>());
  ASSERT_TRUE(from_bytes->Load("relative.png"));
  EXPECT_EQ(StaticInt("android/graphics/BitmapFactory", "decodeByteArrayCalls"), 1);
  EXPECT_EQ(from_bytes->GetWidth(), 7);
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(RenderImageTest, BitmapFormatsAndAlpha8) {
  JNIEnv* env = E();
  jclass bitmap_cls = env->FindClass("android/graphics/Bitmap");
  jclass config_cls = env->FindClass("android/graphics/Bitmap$Config");
  jobject rgb565 = env->GetStaticObjectField(
      config_cls, env->GetStaticFieldID(config_cls, "RGB_565", "Landroid/graphics/Bitmap$Config;"));
  jmethodID create = env->GetStaticMethodID(bitmap_cls, "createBitmap",
                                            "(IILandroid/graphics/Bitmap$Config;)Landroid/graphics/Bitmap;");
  jobject bitmap = env->CallStaticObjectMethod(bitmap_cls, create, 5, 3, rgb565);
  ASSERT_FALSE(pxne::test::ClearException(env));
  ASSERT_TRUE(bitmap);
  RefPtr<Image> image = Image::Create(owner());
  ASSERT_TRUE(image->SetBitmap(env, bitmap));
  EXPECT_EQ(image->GetFormat(), 7);
  EXPECT_EQ(image->GetByteSize(), 12u * 3);  // the stride, beyond 5 x 2
  EXPECT_FALSE(image->IsPremultiplied());
  ASSERT_TRUE(image->GetPixels());
  // A null bitmap is refused even by an image that already holds one.
  EXPECT_FALSE(image->SetBitmap(env, nullptr));
  RefPtr<Image> not_bitmap = Image::Create(owner());
  // A Java object of another class is refused too, and the image stays without a picture.
  EXPECT_FALSE(not_bitmap->SetBitmap(env, env->NewStringUTF("no bitmap")));
  EXPECT_FALSE(not_bitmap->IsReady());

  RefPtr<Image> alpha = Image::Create(owner());
  ASSERT_TRUE(alpha->Load(Path("alpha.png")));
  alpha->Recycle();
  // Decoding again, asking for alpha only.
  RefPtr<Image> a8 = Image::Create(owner());
  ASSERT_TRUE(a8->Load(Path("alpha.png")));
  // Recycled first, because an image that is already decoded keeps its picture and would not take
  // on another format.
  a8->Recycle();
  ASSERT_TRUE(a8->Decode(true));
  EXPECT_EQ(a8->GetFormat(), 9);
  uint8_t* px = a8->GetPixels();
  ASSERT_TRUE(px);
  // One byte a pixel now. The file's alpha is 60 + 50 * x, so the first two pixels hold 60 and
  // 110; with four bytes a pixel, px[1] would be a colour byte of the first pixel.
  EXPECT_EQ(px[0], 60);
  EXPECT_EQ(px[1], 110);
}

}  // namespace
