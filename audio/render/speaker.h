// The device output of the preview: interleaved 16-bit PCM in, the played position out. Owners
// call every operation from one thread (the render plugin's); each speaker has its own threads.
#pragma once

#include <stdint.h>

struct AudioRenderParams {
  // System sample format code; only 1 (16-bit interleaved) plays.
  int32_t sample_format = -1;
  int32_t frame_samples = 1024;
  int32_t sample_rate = 44100;
  int32_t channels = 1;
};

class Speaker {
 public:
  Speaker() = default;
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;
  virtual ~Speaker() = default;

  virtual void SetListener(void* listener) { listener_ = listener; }
  // Negative on failure.
  virtual int32_t Init(const AudioRenderParams& params) = 0;
  virtual void Uninit() = 0;
  virtual void Start() = 0;
  virtual void Pause() = 0;
  virtual void Resume() { Start(); }
  virtual void Stop() = 0;
  virtual void Flush() = 0;
  virtual void SetMute(bool mute) = 0;
  virtual void SetVolume(int32_t percent) = 0;
  // Callers use this instead of delete.
  virtual void Release() { delete this; }
  virtual void Reserved1() {}
  virtual void Reserved2() {}
  // The bytes taken; the rest is offered again later.
  virtual int32_t SendDataToRender(const uint8_t* data, int32_t length) = 0;
  // Microseconds played.
  virtual int64_t GetPos() = 0;
  virtual bool IsAvailable() { return true; }

 protected:
  void* listener_ = nullptr;
};

class SpeakerFactory {
 public:
  // 0: none; 1: the AudioTrack speaker; other values: AudioTrack for the listed models or when
  // the SDK's Java flag asks for it, else OpenSL ES.
  static Speaker* Create(int32_t type);
  // Whether the device model or the Java flag asks for AudioTrack output.
  static bool WantsAudioTrack();
};

// Shared by both speakers: 20 ms chunks, 16 of them in the ring, playback from 4.
constexpr int32_t kSpeakerRingChunks = 16;
constexpr int32_t kSpeakerStartChunks = 4;
