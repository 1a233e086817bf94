/*
 * Runs one recorder plugin for a Java handle, from start to teardown. The constructor starts the
 * plugin and then publishes it in plugin_, and Release takes it out again. Each forwarded call
 * goes through GetPlugin, which copies the shared pointer under the mutex, and then calls the
 * plugin with the mutex free. An empty plugin_ is the one sign of a released bridge and makes
 * those calls answer -1.
 */
#include "record/recorder/native_recorder_bridge.h"

#include <utility>

#include "framework/core/clock.h"
#include "framework/core/micro_core.h"
#include "framework/core/plugin_helper.h"
#include "record/recorder/recorder_callbacks_jni.h"
#include "record/recorder/recorder_multi_source_plugin.h"

// The plugin gets a raw pointer to the micro core, so the core has to outlive the plugin's
// teardown. It also gets its clock before CommonInit, and is prepared before it is played.
NativeRecorderBridge::NativeRecorderBridge(int64_t report_id) : micro_core_(MakeMicroCoreHandler()) {
  auto plugin = std::make_shared<RecorderMultiSourcePlugin>(micro_core_.get(), report_id);
  plugin->SetClock(MakeMediaClock());
  plugin->CommonInit();
  PluginHelper::Prepare(plugin, false);
  PluginHelper::Play(plugin, false);
  MutexLock lock(&mutex_);
  plugin_ = std::move(plugin);
}

NativeRecorderBridge::~NativeRecorderBridge() {
  // Has to come first, because the plugin still points at the micro core that is cleared below.
  // After an earlier Release it finds no plugin and does nothing.
  Release();
  std::shared_ptr<AndScreenshotCallback> photo;
  std::shared_ptr<AndTextureCallback> texture;
  std::shared_ptr<AndRecorderCallback> listener;
  {
    MutexLock lock(&mutex_);
    photo = std::move(photo_callback_);
    texture = std::move(texture_callback_);
    listener = std::move(listener_);
  }
  // Reset only after the lock is gone, since destroying a callback can call into Java.
  photo.reset();
  texture.reset();
  listener.reset();
  if (micro_core_) micro_core_->Clear();
  micro_core_.reset();
}

void NativeRecorderBridge::Release() {
  std::shared_ptr<RecorderMultiSourcePlugin> plugin;
  {
    MutexLock lock(&mutex_);
    // Moving the pointer out under the lock lets just one caller do the teardown. A second or
    // concurrent Release sees null and returns.
    plugin = std::move(plugin_);
  }
  if (!plugin) return;
  PluginHelper::Pause(plugin, false);
  PluginHelper::Unprepare(plugin, false);
  // Behind the two messages on the plugin's queue: the teardown has run when it returns.
  plugin->CommonUninit();
}

std::shared_ptr<RecorderMultiSourcePlugin> NativeRecorderBridge::GetPlugin() {
  MutexLock lock(&mutex_);
  // The returned copy keeps the plugin object alive for the caller even if Release empties the
  // member meanwhile.
  return plugin_;
}

int32_t NativeRecorderBridge::StartPreview() {
  auto plugin = GetPlugin();
  return plugin ? plugin->StartPreview() : -1;
}

int32_t NativeRecorderBridge::SetParam(int32_t key, int32_t value) {
  auto plugin = GetPlugin();
  return plugin ? plugin->SetParam(key, value) : -1;
}

int32_t NativeRecorderBridge::SetVideoSize(int32_t width, int32_t height) {
  auto plugin = GetPlugin();
  return plugin ? plugin->SetVideoSize(width, height) : -1;
}

int32_t NativeRecorderBridge::SetVideoTempo(float rate) {
  auto plugin = GetPlugin();
  return plugin ? plugin->SetVideoTempo(rate) : -1;
}

void NativeRecorderBridge::SetCallback(std::shared_ptr<AndRecorderCallback> listener) {
  std::shared_ptr<AndRecorderCallback> old;
  std::shared_ptr<RecorderMultiSourcePlugin> plugin;
  {
    MutexLock lock(&mutex_);
    old = std::move(listener_);
    // Copied, not moved, because the same listener is handed to the plugin below.
    listener_ = listener;
    plugin = plugin_;
  }
  if (plugin) plugin->SetCallback(listener);
  // The old one goes outside the lock: its destructor reaches Java.
}

void NativeRecorderBridge::SetScreenshotCallback(std::shared_ptr<AndScreenshotCallback> callback) {
  std::shared_ptr<AndScreenshotCallback> old;
  std::shared_ptr<RecorderMultiSourcePlugin> plugin;
  {
    MutexLock lock(&mutex_);
    old = std::move(photo_callback_);
    photo_callback_ = callback;
    plugin = plugin_;
  }
  if (plugin) plugin->SetScreenshotCallback(callback);
}

void NativeRecorderBridge::SetTextureCallback(std::shared_ptr<AndTextureCallback> callback) {
  // Declared outside the locked block so that the replaced callback is destroyed after the unlock.
  // The plugin is not told here: it needs the source's video settings too, so the JNI layer passes
  // it the callback itself.
  std::shared_ptr<AndTextureCallback> old;
  {
    MutexLock lock(&mutex_);
    old = std::move(texture_callback_);
    texture_callback_ = std::move(callback);
  }
}

int32_t NativeRecorderBridge::StartRecord(const std::string& path, int64_t max_duration) {
  auto plugin = GetPlugin();
  return plugin ? plugin->StartRecord(path, max_duration) : -1;
}

int32_t NativeRecorderBridge::StopRecord() {
  auto plugin = GetPlugin();
  return plugin ? plugin->StopRecord() : -1;
}

int32_t NativeRecorderBridge::CancelRecord() {
  auto plugin = GetPlugin();
  return plugin ? plugin->CancelRecord() : -1;
}

int32_t NativeRecorderBridge::Seek(int64_t time) {
  auto plugin = GetPlugin();
  return plugin ? plugin->Seek(time) : -1;
}
