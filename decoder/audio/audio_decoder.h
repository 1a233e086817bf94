// The audio decoder interface: AudioPackets in, AudioFrames out to a listener, after a peak
// limiter for float samples and an optional conversion of rate, channels and sample format.
// Everything runs on the caller's thread.
#pragma once

#include "decoder/time_info_list.h"

#include <stdint.h>

#include <list>
#include <memory>
#include <mutex>

class AudioFrame;
class AudioPacket;

constexpr int32_t kAdecErrorState = -10006003;
constexpr int32_t kAdecErrorOpen = -10006005;
constexpr int32_t kAdecErrorNoDecoder = -10006006;
constexpr int32_t kAdecErrorDecode = -10006007;
constexpr int32_t kAdecErrorAllocContext = -10006008;
constexpr int32_t kAdecErrorReinit = -10006011;
constexpr int32_t kAdecInvalidData = 10006004;  // consumed, nothing decoded

struct AudioDecoderConfig {
  int32_t sampleRate = 44100;
  int32_t channels = 1;
  int32_t sampleFormat = -1;
  int32_t outSampleRate = 0;     // 0 keeps the decoded rate
  int32_t outChannels = 0;       // 0 keeps the decoded count
  int32_t outSampleFormat = -1;  // -1 keeps the decoded format
  int32_t codecId = 1000;
  int32_t codecType = 0;
};

class AudioDecoderListener {
 public:
  virtual ~AudioDecoderListener() = default;
  // The callee takes its own reference when it keeps the frame.
  virtual void OnDecodedFrame(AudioFrame* frame) = 0;
  virtual void OnDecodedMsgHandle(int msg_id) = 0;
};

struct AudioTimeInfo {
  int64_t pts = 0;
  int64_t extra = 0;
  bool output = true;
};

class AudioDecoder {
 public:
  AudioDecoder();
  virtual ~AudioDecoder();
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  virtual void SetCallback(AudioDecoderListener* listener);
  virtual int Init(const AudioDecoderConfig& config) = 0;
  virtual int Decode(AudioPacket* packet) = 0;
  // End of stream: the frames still inside come out, the resampler's tail with them.
  virtual void FlushCache() = 0;
  // Discards everything inside.
  virtual void Flush();
  virtual void Close() = 0;
  virtual void Release() { delete this; }

  void AddAudioTimeInfo(const AudioTimeInfo& info);
  bool TakeAudioTimeInfo(int64_t pts, AudioTimeInfo* out);
  void ClearAudioTimeInfo();

 protected:
  class Stage;
  // Hands one decoded frame through the limiter and the resampler to the listener.
  void Output(AudioFrame* frame);
  // The resampler's remaining samples as one last frame.
  void DrainResampler();
  // Drops the resampler with what it holds.
  void ResetResampler();

  AudioDecoderConfig mConfig;

 private:
  std::unique_ptr<Stage> stage_;
  TimeInfoList<AudioTimeInfo> time_infos_;
};

class FFmpegAudioDecoder;
AudioDecoder* NewAudioDecoderByType(int type);
AudioDecoder* CreateAudioDecoder(const AudioDecoderConfig& config, AudioDecoderListener* listener);
