// The file-system service over Android assets, through the Java asset manager stand-in and the
// native asset manager behind it, in a real JVM.
#include <android/asset_manager.h>
#include <android/asset_manager_jni.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/fs/file_system.h"
#include "base/fs/resource_key.h"
#include "sdk/jni_env.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/harness/jvm.h"

using base_test::ReadBytes;
using base_test::WriteBytes;

namespace {

JNIEnv* E() { return pxne::test::Env(); }

class AssetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    JNIEnv* env = E();
    ASSERT_TRUE(env);
    root_ = assets_.path();
    FileUtil::MakeDirs(root_ + "/shaders", 0755);
    FileUtil::MakeDirs(root_ + "/override/shaders", 0755);
    FileUtil::MakeDirs(root_ + "/base", 0755);
    FileUtil::MakeDirs(root_ + "/packed", 0755);
    ASSERT_TRUE(WriteBytes(root_ + "/shaders/blur.frag", "void main() { /* blur */ }\n"));
    ASSERT_TRUE(WriteBytes(root_ + "/override/shaders/blur.frag", "void main() { /* newer */ }\n"));
    ASSERT_TRUE(WriteBytes(root_ + "/base/only_base.txt", "from base"));
    ASSERT_TRUE(WriteBytes(root_ + "/empty.txt", ""));
    image_ = base_test::RandomBytes(70000, 21);
    ASSERT_TRUE(WriteBytes(root_ + "/img.bin", image_));
    for (int i = 0; text_.size() < 40000; ++i) text_ += "precision mediump float; // " + std::to_string(i) + "\n";
    ASSERT_TRUE(WriteBytes(plain_.File("text.txt"), text_));
    int status = -1;
    base_test::Run(base_test::FixturePath("make_packed_resource.sh") + " '" + GetResourceKeyPattern() + "' " +
                       plain_.File("text.txt") + " " + root_ + "/packed/effect.bin",
                   &status);
    ASSERT_EQ(status, 0);

    jclass ctx_cls = env->FindClass("android/content/Context");
    jobject ctx = env->NewObject(ctx_cls, env->GetMethodID(ctx_cls, "<init>", "(Ljava/lang/String;)V"),
                                 env->NewStringUTF("com.vantor.testapp"));
    env->CallVoidMethod(ctx, env->GetMethodID(ctx_cls, "setAssetDirectory", "(Ljava/lang/String;)V"),
                        env->NewStringUTF(root_.c_str()));
    ASSERT_FALSE(pxne::test::ClearException(env));
    context_ = env->NewGlobalRef(ctx);
    jobject assets = env->CallObjectMethod(ctx, env->GetMethodID(ctx_cls, "getAssets", "()Landroid/content/res/AssetManager;"));
    ASSERT_FALSE(pxne::test::ClearException(env));
    java_assets_ = env->NewGlobalRef(assets);
    JniGlobalCache::Clear();
    JniGlobalCache::CacheContext(env, context_);
    ASSERT_EQ(JniGlobalCache::Get(JniGlobalCache::kContext) != nullptr, true);
  }
  void TearDown() override { JniGlobalCache::Clear(); }

  base_test::TempDir assets_;
  base_test::TempDir plain_;
  std::string root_;
  std::string image_;
  std::string text_;
  jobject context_ = nullptr;
  jobject java_assets_ = nullptr;
};

}  // namespace

TEST_F(AssetTest, NativeAssetManagerReadsTheJavaManagersDirectory) {
  JNIEnv* env = E();
  AAssetManager* mgr = AAssetManager_fromJava(env, java_assets_);
  ASSERT_TRUE(mgr);
  EXPECT_EQ(mgr, AAssetManager_fromJava(env, java_assets_));
  EXPECT_EQ(mgr, JniGlobalCache::GetAssetManager(env));
  EXPECT_EQ(AAssetManager_fromJava(env, nullptr), nullptr);

  AAsset* a = AAssetManager_open(mgr, "img.bin", AASSET_MODE_STREAMING);
  ASSERT_TRUE(a);
  EXPECT_EQ(AAsset_getLength(a), static_cast<off_t>(image_.size()));
  std::string got;
  char buf[4096];
  int n;
  while ((n = AAsset_read(a, buf, sizeof(buf))) > 0) got.append(buf, n);
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(got == image_);
  EXPECT_EQ(AAsset_getRemainingLength(a), 0);
  EXPECT_EQ(AAsset_seek(a, 10, SEEK_SET), 10);
  ASSERT_EQ(AAsset_read(a, buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), image_.substr(10, 5));
  EXPECT_EQ(AAsset_seek(a, -1, SEEK_SET), -1);
  EXPECT_EQ(memcmp(AAsset_getBuffer(a), image_.data(), image_.size()), 0);
  AAsset_close(a);

  for (const char* bad : {"missing.txt", "shaders", "../x", "shaders/../img.bin", "/etc/hostname", ""}) {
    EXPECT_EQ(AAssetManager_open(mgr, bad, AASSET_MODE_UNKNOWN), nullptr) << bad;
  }
  AAssetDir* dir = AAssetManager_openDir(mgr, "shaders");
  ASSERT_TRUE(dir);
  EXPECT_STREQ(AAssetDir_getNextFileName(dir), "blur.frag");
  EXPECT_EQ(AAssetDir_getNextFileName(dir), nullptr);
  AAssetDir_close(dir);
}

TEST_F(AssetTest, JavaAssetManagerOpenReadsTheSameBytes) {
  JNIEnv* env = E();
  jclass am_cls = env->GetObjectClass(java_assets_);
  jmethodID open = env->GetMethodID(am_cls, "open", "(Ljava/lang/String;)Ljava/io/InputStream;");
  jobject in = env->CallObjectMethod(java_assets_, open, env->NewStringUTF("img.bin"));
  ASSERT_FALSE(pxne::test::ClearException(env));
  jclass is_cls = env->FindClass("java/io/InputStream");
  auto bytes = static_cast<jbyteArray>(env->CallObjectMethod(in, env->GetMethodID(is_cls, "readAllBytes", "()[B")));
  ASSERT_FALSE(pxne::test::ClearException(env));
  ASSERT_TRUE(bytes);
  ASSERT_EQ(env->GetArrayLength(bytes), static_cast<jsize>(image_.size()));
  std::string got(image_.size(), '\0');
  env->GetByteArrayRegion(bytes, 0, static_cast<jsize>(got.size()), reinterpret_cast<jbyte*>(&got[0]));
  EXPECT_TRUE(got == image_);
  env->CallObjectMethod(java_assets_, open, env->NewStringUTF("missing.png"));
  jthrowable t = env->ExceptionOccurred();
  ASSERT_TRUE(t);
  env->ExceptionClear();
  EXPECT_TRUE(env->IsInstanceOf(t, env->FindClass("java/io/FileNotFoundException")));
}

TEST_F(AssetTest, FileSystemReadsRelativePathsAsAssets) {
  auto fs = CreateFileSystem();
  EXPECT_EQ(fs->ReadFileText("shaders/blur.frag"), "void main() { /* blur */ }\n");
  auto data = fs->ReadFileData("img.bin");
  ASSERT_EQ(data->size(), image_.size());
  EXPECT_EQ(memcmp(data->data(), image_.data(), image_.size()), 0);

  FileData empty;
  EXPECT_TRUE(fs->ReadFileInto("empty.txt", &empty)) << "an empty asset opens";
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_FALSE(fs->ReadFileInto("missing.txt", &empty));
  EXPECT_EQ(fs->ReadFileText("empty.txt"), "");
  EXPECT_EQ(fs->ReadFileText("missing.txt"), "");

  EXPECT_TRUE(fs->Exists("img.bin"));
  EXPECT_FALSE(fs->Exists("empty.txt")) << "only a non-empty asset exists";
  EXPECT_FALSE(fs->Exists("missing.txt"));

  auto stream = fs->OpenStream("img.bin", std::ios::binary);
  ASSERT_TRUE(stream);
  std::string first(100, '\0');
  stream->read(&first[0], 100);
  EXPECT_EQ(first, image_.substr(0, 100));

  // Absolute paths are plain files still.
  ASSERT_TRUE(WriteBytes(plain_.File("abs.txt"), "absolute"));
  EXPECT_EQ(fs->ReadFileText(plain_.File("abs.txt")), "absolute");
  EXPECT_TRUE(fs->Exists(plain_.File("abs.txt")));
}

TEST_F(AssetTest, OverrideAndBaseDirectoriesInsideTheAssets) {
  auto fs = CreateFileSystem();
  fs->SetOverrideDir("override");
  fs->SetBaseDir("base");
  EXPECT_EQ(fs->ResolvePath("shaders/blur.frag"), "override/shaders/blur.frag");
  EXPECT_EQ(fs->ReadFileText("shaders/blur.frag"), "void main() { /* newer */ }\n");
  EXPECT_EQ(fs->ResolvePath("only_base.txt"), "base/only_base.txt");
  EXPECT_EQ(fs->ReadFileText("only_base.txt"), "from base");
  EXPECT_FALSE(fs->Exists("img.bin")) << "resolved below the base directory";
}

TEST_F(AssetTest, PackedResourceFromTheAssets) {
  auto fs = CreateFileSystem();
  EXPECT_TRUE(fs->ReadEncryptedResource("packed/effect.bin") == text_);

  std::string damaged = ReadBytes(root_ + "/packed/effect.bin");
  damaged[damaged.size() / 2] ^= 0x40;
  ASSERT_TRUE(WriteBytes(root_ + "/packed/broken.bin", damaged));
  testing::internal::CaptureStdout();
  EXPECT_EQ(fs->ReadEncryptedResource("packed/broken.bin"), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "gzip uncompress data error!!\n");
  EXPECT_EQ(fs->ReadEncryptedResource("packed/missing.bin"), "");
}

TEST_F(AssetTest, AssetsFromAnUnattachedThread) {
  std::string text, packed;
  std::thread t([&] {
    auto fs = CreateFileSystem();
    text = fs->ReadFileText("shaders/blur.frag");
    packed = fs->ReadEncryptedResource("packed/effect.bin");
  });
  t.join();
  EXPECT_EQ(text, "void main() { /* blur */ }\n");
  EXPECT_TRUE(packed == text_);
}

TEST_F(AssetTest, WithoutAnAssetManagerRelativeReadsFail) {
  JniGlobalCache::Clear();
  auto fs = CreateFileSystem();
  EXPECT_EQ(fs->ReadFileText("shaders/blur.frag"), "");
  EXPECT_FALSE(fs->Exists("img.bin"));
  EXPECT_EQ(fs->ReadFileData("img.bin")->size(), 0u);
  EXPECT_EQ(fs->ReadEncryptedResource("packed/effect.bin"), "");
}
