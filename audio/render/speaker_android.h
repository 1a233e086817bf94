// The speaker over OpenSL ES: an audio player on an Android simple buffer queue of 2 buffers,
// fed with 20 ms chunks taken in place from a 16-chunk ring. The queue's callback comes on the
// platform's audio thread and never blocks: with too little data it plays silence, which does
// not count as played.
#pragma once

#include <SLES/OpenSLES.h>
#include <SLES/OpenSLES_Android.h>

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "audio/dsp/audio_ring_buffer.h"
#include "audio/render/speaker.h"
#include "base/thread/mutex.h"

// The process's OpenSL ES engine.
struct OpenSLEngine {
  SLObjectItf object = nullptr;
  SLEngineItf engine = nullptr;
  // A live engine if one is held anywhere, else a new one; null when the platform refuses.
  static std::shared_ptr<OpenSLEngine> Acquire();
};

class SpeakerAndroid : public Speaker {
 public:
  SpeakerAndroid();
  ~SpeakerAndroid() override;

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

  // The millibel level of a volume in percent, before the interface's cap.
  static int32_t VolumeToMillibel(int32_t percent);
  int32_t chunk_bytes() const { return chunk_.load(); }
  int32_t ring_bytes() const { return chunk_.load() * kSpeakerRingChunks; }
  int64_t handed_bytes() const { return handed_.load(); }

 private:
  static void OnBufferQueueThunk(SLAndroidSimpleBufferQueueItf queue, void* context);
  void OnBufferQueue();
  // Ring mutex held, like everything below.
  void Launch() PXNE_REQUIRES(ring_mutex_);
  // The next chunk, or silence when less than one is buffered.
  void EnqueueNext() PXNE_REQUIRES(ring_mutex_);
  bool Enqueue(const uint8_t* data, bool is_data) PXNE_REQUIRES(ring_mutex_);
  void ClearQueue(const char* missing_text) PXNE_REQUIRES(ring_mutex_);

  AudioRenderParams params_;
  std::shared_ptr<OpenSLEngine> engine_;
  SLObjectItf mix_object_ = nullptr;
  SLOutputMixItf mix_ = nullptr;
  SLObjectItf player_object_ = nullptr;
  SLPlayItf play_ = nullptr;
  SLVolumeItf volume_ = nullptr;
  SLAndroidSimpleBufferQueueItf queue_ = nullptr;

  Mutex api_mutex_;
  // Guards the ring, the buffer queue's contents and the position counts; the callback takes it
  // only briefly and never waits for data.
  Mutex ring_mutex_;
  AudioRingBuffer* ring_ PXNE_GUARDED_BY(ring_mutex_) = nullptr;
  std::vector<uint8_t> silence_ PXNE_GUARDED_BY(ring_mutex_);
  // The ring's gather buffer; whole chunks from chunk boundaries never need it.
  std::vector<uint8_t> scratch_ PXNE_GUARDED_BY(ring_mutex_);
  // What each buffer in the queue holds, oldest first: data (true) or silence.
  std::deque<bool> in_flight_ PXNE_GUARDED_BY(ring_mutex_);
  int64_t played_data_bytes_ PXNE_GUARDED_BY(ring_mutex_) = 0;
  std::atomic<bool> running_{false};
  std::atomic<bool> enqueued_{false};
  std::atomic<int32_t> chunk_{0};
  std::atomic<int32_t> bytes_per_second_{0};
  std::atomic<int64_t> handed_{0};
};
