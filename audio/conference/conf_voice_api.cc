/*
 * Keeps one process-wide function table and registers the Android log sink through it, so a
 * recorder swapped in beforehand sees the registration too.
 */
#include "audio/conference/conf_voice_api.h"

#include <android/log.h>

#include <atomic>

namespace {

ConfVoiceApi g_api;
std::atomic<bool> g_sink_installed{false};

long VoiceLogSink(const char* text, long length) {
  if (!text || length <= 0) return 0;
  __android_log_print(ANDROID_LOG_INFO, "aven", "%.*s", static_cast<int>(length), text);
  return length;
}

}  // namespace

ConfVoiceApi& ConfVoice() { return g_api; }

void ConfVoiceInstallLogSinkOnce() {
  // The exchange lets just one of several concurrent callers through.
  if (g_sink_installed.exchange(true, std::memory_order_acq_rel)) return;
  g_api.set_log_callback(&VoiceLogSink);
}

void ConfVoiceResetForTesting() {
  g_api = ConfVoiceApi();
  g_sink_installed.store(false);
}
