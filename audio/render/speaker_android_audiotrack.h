// The speaker over the Java android.media.AudioTrack in streaming mode, or over the replacement
// class the SDK's Java layer names. PCM goes into a 16-chunk ring; a write thread of its own
// takes 20 ms chunks out and writes them to the track, whose blocking write paces it.
#pragma once

#include <jni.h>

#include <atomic>
#include <thread>
#include <vector>

#include "audio/dsp/audio_ring_buffer.h"
#include "audio/render/speaker.h"
#include "base/thread/mutex.h"

class SpeakerAndroidAudioTrack : public Speaker {
 public:
  enum State : int32_t { kUninit = 0, kStopped = 1, kPaused = 2, kPlaying = 3 };

  SpeakerAndroidAudioTrack() = default;
  ~SpeakerAndroidAudioTrack() override;

  // 1 on success; -1 format, -2 channels, -3 no JNI environment, -4 initialised already, -5 the
  // device refuses the rate, -6 the Java constructor threw.
  int32_t Init(const AudioRenderParams& params) override;
  void Uninit() override;
  void Start() override;
  void Pause() override;
  void Stop() override;
  void Flush() override;
  void SetMute(bool mute) override;
  void SetVolume(int32_t percent) override;
  int32_t SendDataToRender(const uint8_t* data, int32_t length) override;
  int64_t GetPos() override;

  int32_t state() const;
  int32_t chunk_bytes() const { return chunk_.load(); }
  int64_t written_bytes() const { return written_.load(); }
  bool uses_replacement_class() const { return replacement_; }
  const AudioRenderParams& params() const { return params_; }

  // Whether cls has every method the speaker calls, with its signature (an exception raised by
  // a missing one is cleared).
  static bool HasTrackMethods(JNIEnv* env, jclass cls, bool default_constructor);

 protected:
  // Starts the write thread; false when it cannot be started.
  virtual bool StartWriteThread();
  void WriteLoop();

 private:
  bool LookUpMethods(JNIEnv* env, jclass cls);
  void ApplyVolume(JNIEnv* env, float level);
  int32_t PlayState(JNIEnv* env);
  // Clears the run flag, wakes the writer and joins it.
  void EndWriteThread();
  bool CallVoid(JNIEnv* env, jmethodID method, const char* exception_text);

  AudioRenderParams params_;
  // Recursive: Flush pauses and resumes, and Uninit stops, through the public calls while they hold it.
  mutable RecursiveMutex state_mutex_;
  int32_t state_ PXNE_GUARDED_BY(state_mutex_) = kUninit;
  int32_t volume_ PXNE_GUARDED_BY(state_mutex_) = 100;
  bool replacement_ = false;

  Mutex ring_mutex_;
  CondVar ring_cv_;
  AudioRingBuffer* ring_ PXNE_GUARDED_BY(ring_mutex_) = nullptr;
  std::vector<uint8_t> scratch_ PXNE_GUARDED_BY(ring_mutex_);
  std::atomic<bool> run_{false};
  std::thread thread_;

  std::atomic<int32_t> chunk_{0};
  std::atomic<int32_t> bytes_per_second_{0};
  std::atomic<int64_t> written_{0};

  jobject track_ = nullptr;
  jmethodID write_ = nullptr;
  jmethodID play_ = nullptr;
  jmethodID pause_ = nullptr;
  jmethodID flush_ = nullptr;
  jmethodID stop_ = nullptr;
  jmethodID release_ = nullptr;
  jmethodID set_stereo_volume_ = nullptr;
  jmethodID get_play_state_ = nullptr;
  jmethodID get_head_position_ = nullptr;
};
