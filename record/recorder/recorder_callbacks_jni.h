// The Java objects the recorder reports to: the recording listener, a source's texture hook and
// the photo callback. Each holds a global reference to its Java object and calls it on whatever
// native thread the event comes, attaching that thread for the call only.
#pragma once

#include <jni.h>

#include "record/recorder/recorder_listener.h"

// Held and released as a plain holder of a Java object.
class JniObjectHolder {
 public:
  virtual ~JniObjectHolder() = default;
};

class AndRecorderCallback : public RecorderListener, public JniObjectHolder {
 public:
  AndRecorderCallback(JNIEnv* env, jobject listener);
  ~AndRecorderCallback() override;
  // False when the object is null or lacks a method.
  bool IsValid() const { return listener_ != nullptr; }

  void on_error(int32_t code) override;
  void on_info_back(int32_t p1, int64_t p2, int64_t p3, int64_t p4, int64_t p5) override;
  void on_duration(int64_t time) override;
  void on_exit(int32_t code, int64_t a, int64_t b) override;

 private:
  jobject listener_ = nullptr;
  jmethodID on_error_ = nullptr;
  jmethodID on_exit_ = nullptr;
  jmethodID on_duration_ = nullptr;
  jmethodID on_encoder_info_ = nullptr;
};

class AndTextureCallback : public TextureHook, public JniObjectHolder {
 public:
  AndTextureCallback(JNIEnv* env, jobject hook);
  ~AndTextureCallback() override;
  bool IsValid() const { return hook_ != nullptr; }

  int32_t OnPreTexture(int32_t texture, int32_t width, int32_t height) override;
  int32_t OnPostTexture(int32_t texture, int32_t width, int32_t height) override;
  void OnDestroyTexture() override;

 private:
  int32_t CallInt(jmethodID method, int32_t texture, int32_t width, int32_t height);

  jobject hook_ = nullptr;
  jmethodID on_pre_texture_ = nullptr;
  jmethodID on_post_texture_ = nullptr;
  jmethodID on_destroy_texture_ = nullptr;
};

class AndScreenshotCallback : public ScreenshotListener, public JniObjectHolder {
 public:
  AndScreenshotCallback(JNIEnv* env, jobject callback);
  ~AndScreenshotCallback() override;
  bool IsValid() const { return callback_ != nullptr; }

  // Sets every pixel's alpha to 255 and hands Java a copy of the picture.
  void on_screenshot(int32_t width, int32_t height, uint8_t* rgba, int32_t size) override;

 private:
  jobject callback_ = nullptr;
  jmethodID on_screenshot_ = nullptr;
};
