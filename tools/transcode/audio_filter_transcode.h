// The audio filter of a transcode: the compressed packets of one input stream are decoded to
// signed 16-bit samples and encoded again to AAC on a worker thread of its own; the encoder's
// packets collect in the output.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <thread>

#include "base/thread/mutex.h"
#include "tools/transcode/transcode_filter.h"

class AudioDecoder;
class AudioEncoder;
class AudioFilterDecoderListener;
class AudioFilterEncoderListener;
class AudioPacket;
struct AudioEncoderParams;

class AudioFilterTranscode : public QueuedTranscodeFilter {
 public:
  AudioFilterTranscode();
  ~AudioFilterTranscode() override;

  // Makes the decoder and the encoder; -1 when either cannot be made. The worker starts with
  // Start.
  int32_t Init(const TranscodeFilterConfig* config) override;
  int32_t Start() override;
  void Pause() override;
  void Stop() override;
  void Uninit() override;

  int32_t GetState() const { return state_; }

 private:
  friend class AudioFilterDecoderListener;
  friend class AudioFilterEncoderListener;

  void Worker();
  bool CanWork();
  void ProcessOne();
  void OnDecodedFrame(AudioFrame* frame);
  void OnEncoded(AudioPacket* packet);
  void ReportError(int32_t code);
  void Signal();
  void WakeWorker() override { Signal(); }

  TranscodeFilterConfig config_;
  Mutex process_mutex_;
  Mutex wait_mutex_;
  CondVar wait_cv_;
  std::atomic<int32_t> alive_{kAliveEnd};
  std::thread worker_;
  std::atomic<int32_t> state_{kTranscodeUninited};
  AudioDecoder* decoder_ = nullptr;
  AudioEncoder* encoder_ = nullptr;
  std::unique_ptr<AudioFilterDecoderListener> decoder_listener_;
  std::unique_ptr<AudioFilterEncoderListener> encoder_listener_;
  std::unique_ptr<AudioEncoderParams> encoder_params_;
};
