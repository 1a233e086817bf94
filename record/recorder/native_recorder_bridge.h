// The native peer behind a Java recorder handle: the recording's micro core, the recorder plugin
// and the Java callback objects. It starts the plugin on creation, tears it down on release and
// forwards every other call to the plugin. Its calls may come on any Java thread.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "base/thread/mutex.h"
#include "record/recorder/recorder_listener.h"

class AndRecorderCallback;
class AndScreenshotCallback;
class AndTextureCallback;
class MicroCoreHandler;
class RecorderMultiSourcePlugin;

class NativeRecorderBridge {
 public:
  // Returns at once; the plugin's prepare step runs on its thread ahead of any later call.
  explicit NativeRecorderBridge(int64_t report_id);
  // Drops the callbacks (photo, texture, listener) and then the micro core.
  ~NativeRecorderBridge();
  NativeRecorderBridge(const NativeRecorderBridge&) = delete;
  NativeRecorderBridge& operator=(const NativeRecorderBridge&) = delete;

  // Pause, unprepare and uninit; after it every forwarded call answers -1.
  void Release();

  int32_t StartPreview();
  int32_t SetParam(int32_t key, int32_t value);
  int32_t SetVideoSize(int32_t width, int32_t height);
  int32_t SetVideoTempo(float rate);
  int32_t StartRecord(const std::string& path, int64_t max_duration);
  int32_t StopRecord();
  int32_t CancelRecord();
  int32_t Seek(int64_t time);

  // Each replaces the one of its kind; an empty one clears it.
  void SetCallback(std::shared_ptr<AndRecorderCallback> listener);
  void SetScreenshotCallback(std::shared_ptr<AndScreenshotCallback> callback);
  void SetTextureCallback(std::shared_ptr<AndTextureCallback> callback);

  // Empty after Release.
  std::shared_ptr<RecorderMultiSourcePlugin> GetPlugin();

 private:
  std::shared_ptr<MicroCoreHandler> micro_core_;
  Mutex mutex_;
  std::shared_ptr<RecorderMultiSourcePlugin> plugin_ PXNE_GUARDED_BY(mutex_);
  std::shared_ptr<AndRecorderCallback> listener_ PXNE_GUARDED_BY(mutex_);
  std::shared_ptr<AndTextureCallback> texture_callback_ PXNE_GUARDED_BY(mutex_);
  std::shared_ptr<AndScreenshotCallback> photo_callback_ PXNE_GUARDED_BY(mutex_);
};
