// Helpers of the recorder's JNI tests: the bitmaps and PCM that Java pushes, and the decode
// check of a recorded part.
#pragma once

#include <android/bitmap.h>
#include <gtest/gtest.h>
#include <jni.h>
#include <math.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tests/fixtures/base/base_test_util.h"
#include "tests/harness/jvm.h"

namespace recorder_test {

// A Java ARGB_8888 bitmap of w x h, held globally; its pixels are written through the bitmap
// natives.
inline jobject NewBitmap(JNIEnv* env, int w, int h) {
  jclass bitmap = pxne::test::FindSdkClass(env, "android/graphics/Bitmap");
  jclass config = pxne::test::FindSdkClass(env, "android/graphics/Bitmap$Config");
  EXPECT_TRUE(bitmap && config);
  jobject argb = env->GetStaticObjectField(
      config, env->GetStaticFieldID(config, "ARGB_8888", "Landroid/graphics/Bitmap$Config;"));
  jobject local = env->CallStaticObjectMethod(
      bitmap,
      env->GetStaticMethodID(bitmap, "createBitmap", "(IILandroid/graphics/Bitmap$Config;)Landroid/graphics/Bitmap;"),
      w, h, argb);
  EXPECT_FALSE(pxne::test::ClearException(env));
  jobject global = env->NewGlobalRef(local);
  for (jobject o : {local, argb, static_cast<jobject>(bitmap), static_cast<jobject>(config)}) env->DeleteLocalRef(o);
  return global;
}

// Picture n of a pushed run: a ramp across, rows moving with n, so neighbours differ.
inline void Paint(JNIEnv* env, jobject bitmap, int n) {
  AndroidBitmapInfo info;
  void* pixels = nullptr;
  ASSERT_EQ(AndroidBitmap_getInfo(env, bitmap, &info), 0);
  ASSERT_EQ(AndroidBitmap_lockPixels(env, bitmap, &pixels), 0);
  auto* p = static_cast<uint8_t*>(pixels);
  for (uint32_t y = 0; y < info.height; ++y) {
    for (uint32_t x = 0; x < info.width; ++x) {
      uint8_t* px = p + y * info.stride + x * 4;
      px[0] = static_cast<uint8_t>(x * 255 / info.width);
      px[1] = static_cast<uint8_t>((y + n * 4) & 0xff);
      px[2] = static_cast<uint8_t>(n * 8);
      px[3] = 255;
    }
  }
  AndroidBitmap_unlockPixels(env, bitmap);
}

// A 440 Hz stereo 16-bit tone at 44.1 kHz, one Java byte array of samples_per_frame a call.
class Tone {
 public:
  explicit Tone(int samples_per_frame) : samples_(samples_per_frame) {}
  jbyteArray Next(JNIEnv* env) {
    std::vector<int16_t> pcm(static_cast<size_t>(samples_) * 2);
    for (int i = 0; i < samples_; ++i, ++at_) {
      pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(lround(6000 * sin(2 * M_PI * 440 * at_ / 44100.0)));
    }
    const jsize bytes = static_cast<jsize>(pcm.size() * 2);
    jbyteArray array = env->NewByteArray(bytes);
    env->SetByteArrayRegion(array, 0, bytes, reinterpret_cast<const jbyte*>(pcm.data()));
    return array;
  }

 private:
  int samples_;
  int64_t at_ = 0;
};

}  // namespace recorder_test
