// The sticker manager class as Java drives it: stickers added, moved, replaced and removed on a
// global manager, bitmap copies that outlive the Java bitmap, arguments that do not fit the
// bitmap or the face points, and handles that are 0 or were never handles.
#include <android/bitmap.h>
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "record/effect_records/action_info.h"
#include "record/recorder/record_jni.h"
#include "record/recorder/record_sticker_manager_jni.h"
#include "record/recorder_records/sticker_manager_model.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/harness/java_objects.h"
#include "tests/harness/jvm.h"

namespace {

using pxne::test::ClearException;
using pxne::test::Env;

const bool g_prepared = pxne::test::RunBeforeJvm([] { gltest::Xvfb::Ensure(); });

using pxne::test::JavaObject;

constexpr const char* kAdd = "(JILjava/lang/String;FFFFF)V";
constexpr const char* kAddBitmap = "(JILandroid/graphics/Bitmap;IIIFFFFF)V";
constexpr const char* kAddGif = "(JILjava/lang/String;FFFFFZJJZ)V";

// An ARGB_8888 bitmap of the stand-in, its bytes numbered.
jobject MakeBitmap(JNIEnv* env, jint width, jint height) {
  jclass config_cls = env->FindClass("android/graphics/Bitmap$Config");
  EXPECT_FALSE(ClearException(env));
  jobject config = env->GetStaticObjectField(
      config_cls, env->GetStaticFieldID(config_cls, "ARGB_8888", "Landroid/graphics/Bitmap$Config;"));
  EXPECT_FALSE(ClearException(env));
  jclass cls = env->FindClass("android/graphics/Bitmap");
  EXPECT_FALSE(ClearException(env));
  jmethodID create =
      env->GetStaticMethodID(cls, "createBitmap", "(IILandroid/graphics/Bitmap$Config;)Landroid/graphics/Bitmap;");
  EXPECT_FALSE(ClearException(env));
  jobject bitmap = env->CallStaticObjectMethod(cls, create, width, height, config);
  EXPECT_FALSE(ClearException(env));
  void* pixels = nullptr;
  AndroidBitmapInfo info;
  EXPECT_EQ(AndroidBitmap_getInfo(env, bitmap, &info), 0);
  EXPECT_EQ(AndroidBitmap_lockPixels(env, bitmap, &pixels), 0);
  for (uint32_t i = 0; i < info.height * info.stride; ++i) static_cast<uint8_t*>(pixels)[i] = static_cast<uint8_t>(i);
  AndroidBitmap_unlockPixels(env, bitmap);
  env->DeleteLocalRef(config);
  env->DeleteLocalRef(config_cls);
  env->DeleteLocalRef(cls);
  return bitmap;
}

void Recycle(JNIEnv* env, jobject bitmap) {
  jclass cls = env->GetObjectClass(bitmap);
  env->CallVoidMethod(bitmap, env->GetMethodID(cls, "recycle", "()V"));
  EXPECT_FALSE(ClearException(env));
  env->DeleteLocalRef(cls);
}

TEST(StickerManagerNatives, StickersOnTheGlobalManager) {
  JNIEnv* env = Env();
  ASSERT_TRUE(env);
  JavaObject recorder(env, "com/vantor/cliprasdk/recorder/NativeRecorder");
  JavaObject stickers(env, kStickerManagerClassName);
  const jlong m = recorder.Long("nativeGetGlobalStickerManager", "()J");
  std::shared_ptr<StickerManagerModel> model = StickerManagerModel::FindLive(m);
  ASSERT_TRUE(model);

  jstring path = env->NewStringUTF("/stickers/a.png");
  stickers.Void("nativeAddSticker", kAdd, m, jint{-3}, path, 0.25f, 0.5f, 0.1f, 0.2f, 0.3f);
  std::shared_ptr<Sticker> a = model->GetSticker(-3);  // widened with its sign
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->IsKindOf(ImageSticker::ClassTypeId()));
  EXPECT_EQ(a->path, "/stickers/a.png");
  EXPECT_FLOAT_EQ(a->rotation, 0.3f);
  EXPECT_TRUE(model->NeedsFullPass());

  // Run a pass so the next change shows alone.
  auto owner = std::make_shared<SceneNodeList>();
  std::shared_ptr<SceneNode> root = SceneNode::Create(owner, -1);
  model->SetInner(std::make_shared<ImageSticker>());
  model->UpdateAction(root.get(), 64, 64);
  ASSERT_NE(a->GetActionId(), 0);

  // A move is an option update of the same object; its rotation stays.
  stickers.Void("nativeUpdateStickerPosition", "(JIFFFF)V", m, jint{-3}, 0.75f, 0.25f, 0.5f, 0.5f);
  EXPECT_EQ(model->GetSticker(-3), a);
  EXPECT_FLOAT_EQ(a->x, 0.75f);
  EXPECT_FLOAT_EQ(a->rotation, 0.3f);
  EXPECT_FALSE(model->NeedsFullPass());
  EXPECT_EQ(model->ChangedCount(), 1u);
  stickers.Void("nativeUpdateStickerPosition", "(JIFFFF)V", m, jint{99}, 0.f, 0.f, 0.f, 0.f);
  EXPECT_EQ(model->ChangedCount(), 1u);
  model->UpdateAction(root.get(), 64, 64);

  // A GIF under the same id replaces the image with a full update.
  jstring dir = env->NewStringUTF("/stickers/dongtu");
  stickers.Void("nativeAddGifSticker", kAddGif, m, jint{-3}, dir, 0.5f, 0.5f, 0.2f, 0.2f, 0.f, jboolean{1},
                jlong{1000}, jlong{5000000}, jboolean{0});
  auto* gif = static_cast<GifSticker*>(model->GetSticker(-3)->IsKindOf(GifSticker::ClassTypeId()));
  ASSERT_TRUE(gif);
  EXPECT_TRUE(gif->mirror);
  EXPECT_FALSE(gif->face_tracked);
  EXPECT_EQ(gif->start, 1000);
  EXPECT_EQ(gif->duration, 5000000);
  EXPECT_TRUE(model->NeedsFullPass());
  EXPECT_EQ(model->GetRemoved().count(a->GetActionId()), 1u);

  stickers.Void("nativeRemoveSticker", "(JI)V", m, jint{-3});
  EXPECT_FALSE(model->GetSticker(-3));
  stickers.Void("nativeRemoveSticker", "(JI)V", m, jint{-3});

  // Without a coordinate system a point stays as it was.
  jfloatArray point = env->NewFloatArray(3);
  const jfloat in[3] = {0.25f, 0.75f, 9.f};
  env->SetFloatArrayRegion(point, 0, 3, in);
  stickers.Void("nativeMapToVideo", "(J[F)V", m, point);
  jfloat out[3];
  env->GetFloatArrayRegion(point, 0, 3, out);
  EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>(in, in + 3));

  env->DeleteLocalRef(point);
  env->DeleteLocalRef(dir);
  env->DeleteLocalRef(path);
  model.reset();
  recorder.Void("nativeDestroyGlobalStickerManager", "(J)V", m);
  EXPECT_FALSE(StickerManagerModel::FindLive(m));
}

TEST(StickerManagerNatives, BitmapCopiesAndArgumentChecks) {
  JNIEnv* env = Env();
  ASSERT_TRUE(env);
  JavaObject recorder(env, "com/vantor/cliprasdk/recorder/NativeRecorder");
  JavaObject stickers(env, kStickerManagerClassName);
  const jlong m = recorder.Long("nativeGetGlobalStickerManager", "()J");
  std::shared_ptr<StickerManagerModel> model = StickerManagerModel::FindLive(m);
  ASSERT_TRUE(model);

  // 100 x 50 pixels, stride 400: 20000 bytes, kept after Java recycles the bitmap.
  jobject bitmap = MakeBitmap(env, 100, 50);
  stickers.Void("nativeAddBitmapSticker", kAddBitmap, m, jint{1}, bitmap, jint{100}, jint{50}, jint{400}, 0.5f,
                0.5f, 0.2f, 0.1f, 0.f);
  Recycle(env, bitmap);
  auto* image = static_cast<ImageSticker*>(model->GetSticker(1)->IsKindOf(ImageSticker::ClassTypeId()));
  ASSERT_TRUE(image && image->bitmap);
  ASSERT_EQ(image->bitmap->pixels->size(), 20000u);
  EXPECT_EQ((*image->bitmap->pixels)[401], static_cast<uint8_t>(401));
  auto info = std::dynamic_pointer_cast<ImagePixelsInfo>(image->BuildActionInfo(nullptr, 64, 64, nullptr));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->tag, 16);
  EXPECT_EQ(info->pixels[19999], static_cast<uint8_t>(19999));

  // Sizes that claim more than the bitmap holds are refused.
  jobject small = MakeBitmap(env, 10, 10);
  struct {
    jint width, height, stride;
  } bad[] = {{10, 11, 40}, {10, 10, 44}, {11, 10, 40}, {0, 10, 40}, {10, -1, 40}, {-1, 10, -4}, {10, 10, 0}};
  for (const auto& b : bad) {
    stickers.Void("nativeAddBitmapSticker", kAddBitmap, m, jint{2}, small, b.width, b.height, b.stride, 0.f, 0.f,
                  0.f, 0.f, 0.f);
    EXPECT_FALSE(model->GetSticker(2)) << b.width << " " << b.height << " " << b.stride;
  }
  // A part of the bitmap is fine.
  stickers.Void("nativeAddBitmapSticker", kAddBitmap, m, jint{2}, small, jint{5}, jint{10}, jint{40}, 0.f, 0.f, 0.f,
                0.f, 0.f);
  EXPECT_TRUE(model->GetSticker(2));
  stickers.Void("nativeAddBitmapSticker", kAddBitmap, m, jint{3}, nullptr, jint{5}, jint{10}, jint{40}, 0.f, 0.f,
                0.f, 0.f, 0.f);
  EXPECT_FALSE(model->GetSticker(3));

  // Face points: fewer than six floats, by count or by length, are refused before reading.
  jstring dir = env->NewStringUTF("/none");
  stickers.Void("nativeAddGifSticker", kAddGif, m, jint{4}, dir, 0.5f, 0.5f, 0.2f, 0.2f, 0.f, jboolean{0},
                jlong{0}, jlong{0}, jboolean{1});
  model->UpdateAction(nullptr, 0, 0);
  jfloatArray three = env->NewFloatArray(3);
  stickers.Void("nativeSetFacePoint", "(JI[FI)V", m, jint{4}, three, jint{6});
  jfloatArray six = env->NewFloatArray(6);
  stickers.Void("nativeSetFacePoint", "(JI[FI)V", m, jint{4}, six, jint{2});
  stickers.Void("nativeSetFacePoint", "(JI[FI)V", m, jint{4}, nullptr, jint{6});
  stickers.Void("nativeSetFacePoint", "(JI[FI)V", m, jint{4}, six, jint{6});  // no coordinate system
  EXPECT_EQ(model->ChangedCount(), 0u);
  stickers.Void("nativeSetDisplaySize", "(JJII)V", m, jlong{0}, jint{1080}, jint{1920});
  ASSERT_TRUE(model->GetCoordinateSystem());
  EXPECT_EQ(model->GetCoordinateSystem()->display_width(), 1080u);
  jfloatArray one = env->NewFloatArray(1);
  stickers.Void("nativeMapToVideo", "(J[F)V", m, one);
  stickers.Void("nativeMapToVideo", "(J[F)V", m, nullptr);

  // Handle 0 and values that were never handles do nothing.
  jstring path = env->NewStringUTF("/x.png");
  for (jlong h : {jlong{0}, m + 8}) {
    stickers.Void("nativeAddSticker", kAdd, h, jint{9}, path, 0.f, 0.f, 0.f, 0.f, 0.f);
    stickers.Void("nativeAddBitmapSticker", kAddBitmap, h, jint{9}, small, jint{5}, jint{5}, jint{40}, 0.f, 0.f,
                  0.f, 0.f, 0.f);
    stickers.Void("nativeAddGifSticker", kAddGif, h, jint{9}, path, 0.f, 0.f, 0.f, 0.f, 0.f, jboolean{0}, jlong{0},
                  jlong{0}, jboolean{0});
    stickers.Void("nativeRemoveSticker", "(JI)V", h, jint{1});
    stickers.Void("nativeUpdateStickerPosition", "(JIFFFF)V", h, jint{1}, 0.f, 0.f, 0.f, 0.f);
    stickers.Void("nativeSetDisplaySize", "(JJII)V", h, jlong{0}, jint{1}, jint{1});
    stickers.Void("nativeSetFacePoint", "(JI[FI)V", h, jint{4}, six, jint{6});
    stickers.Void("nativeMapToVideo", "(J[F)V", h, six);
  }
  EXPECT_FALSE(model->GetSticker(9));
  EXPECT_TRUE(model->GetSticker(1));

  for (jobject o : {static_cast<jobject>(path), static_cast<jobject>(one), static_cast<jobject>(six),
                    static_cast<jobject>(three), static_cast<jobject>(dir), small, bitmap}) {
    env->DeleteLocalRef(o);
  }
  model.reset();
  recorder.Void("nativeDestroyGlobalStickerManager", "(J)V", m);
}

// The recorder's output natives on a prepared recorder: background by colour and by bitmap (copied,
// so Java may recycle it), global stickers, the camera texture before the preview only.
TEST(StickerManagerNatives, RecorderOutputNatives) {
  ASSERT_TRUE(g_prepared);
  JNIEnv* env = Env();
  ASSERT_TRUE(env);
  JavaObject r(env, "com/vantor/cliprasdk/recorder/NativeRecorder");
  const jlong h = r.Long("prepare", "(JZ)J", jlong{-1}, jboolean{true});
  ASSERT_NE(h, 0);
  EXPECT_GT(r.Int("createTexture", "(J)I", h), 0);
  EXPECT_EQ(r.Int("setBackground", "(JJLandroid/graphics/Bitmap;I)I", h, jlong{0xFF336699}, nullptr, jint{0}), 0);
  jobject bitmap = MakeBitmap(env, 8, 4);
  EXPECT_EQ(r.Int("setBackground", "(JJLandroid/graphics/Bitmap;I)I", h, jlong{-1}, bitmap, jint{5}), 0);
  Recycle(env, bitmap);
  EXPECT_EQ(r.Int("clearBackground", "(J)I", h), 0);
  const jlong m = r.Long("nativeGetGlobalStickerManager", "()J");
  EXPECT_EQ(r.Int("nativeUpdateGlobalStickers", "(JJ)I", h, m), 0);
  EXPECT_EQ(r.Int("nativeUpdateGlobalStickers", "(JJ)I", h, m + 8), -1);
  r.Void("takePhoto", "(JJ)V", h, jlong{0});
  EXPECT_EQ(r.Int("startPreview", "(J)I", h), 0);
  EXPECT_EQ(r.Int("createTexture", "(J)I", h), -20008011);
  EXPECT_EQ(r.Int("setVideoTempo", "(JF)I", h, -1.0f), -2);
  r.Void("nativeDestroyGlobalStickerManager", "(J)V", m);
  r.Void("release", "(J)V", h);
  env->DeleteLocalRef(bitmap);
}

}  // namespace
