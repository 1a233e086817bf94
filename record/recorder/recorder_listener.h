// What the recorder reports to Java, as interfaces the JNI callback objects implement: the
// recording listener, the photo callback and a source's texture hook.
#pragma once

#include <stdint.h>

#include <atomic>

class RecorderListener {
 public:
  virtual ~RecorderListener() = default;
  virtual void on_error(int32_t code) = 0;
  virtual void on_info_back(int32_t p1, int64_t p2, int64_t p3, int64_t p4, int64_t p5) = 0;
  virtual void on_duration(int64_t time) = 0;
  // code: 0 for a recorded part, else why it is no recording.
  virtual void on_exit(int32_t code, int64_t a, int64_t b) = 0;
};

class ScreenshotListener {
 public:
  virtual ~ScreenshotListener() = default;
  // rgba: width x height x 4 bytes, which the callee may change.
  virtual void on_screenshot(int32_t width, int32_t height, uint8_t* rgba, int32_t size) = 0;
};

// Hooks around a source's camera texture, called on the render thread.
class TextureHook {
 public:
  enum Flags : int32_t { kPreTexture = 1, kPostTexture = 2, kTransformBuffer = 4, kInspectBuffer = 8 };

  virtual ~TextureHook() = default;
  virtual int32_t OnPreTexture(int32_t texture, int32_t width, int32_t height) = 0;
  virtual int32_t OnPostTexture(int32_t texture, int32_t width, int32_t height) = 0;
  virtual void* TransformBuffer(void* buffer) { return buffer; }
  virtual int32_t InspectBuffer(void*) { return 0; }
  virtual void OnDestroyTexture() = 0;

  // The source served: rebound on the caller's thread while the render thread checks it.
  std::atomic<int32_t> id{0};
  int32_t flags = 0;
};
