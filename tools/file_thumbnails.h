// RGBA pictures of a video file at requested times, one callback per time, decoded on a
// worker thread of the extractor's own. Setters run on the caller's thread before Start; times
// may be added at any time.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "base/thread/mutex.h"
#include "decoder/video/video_decoder.h"

class FFmpegDemuxer;
class ImageMatrix;
class FileThumbnails;

// Codes of the extractor.
constexpr int32_t kThumbErrorNullPacket = -20007001;
constexpr int32_t kThumbErrorMatrixInit = -20007002;
constexpr int32_t kThumbErrorConvert = -20007003;
constexpr int32_t kThumbErrorDecoder = -20007004;
constexpr int32_t kThumbErrorTimeOut = -20007005;
constexpr int32_t kThumbErrorPrepare = -20007007;
constexpr int32_t kThumbErrorStarted = -20007008;
constexpr int32_t kThumbErrorDstSize = -20003009;

// Where pictures go (the Java bridge, or a test's recorder). Called on the worker thread.
class ThumbnailsCallback {
 public:
  virtual ~ThumbnailsCallback() = default;
  virtual void OnPicError(int32_t code, int64_t time, bool flag) = 0;
  // The buffer is the extractor's own, overwritten by the next picture.
  virtual void OnPicAvailable(uint8_t* buffer, int64_t time, int32_t width, int32_t height, int32_t size) = 0;
  virtual void OnError(int32_t code) = 0;
  virtual void OnComplete() {}
};

class ThumbnailDecoderListener : public VideoDecoderListener {
 public:
  explicit ThumbnailDecoderListener(FileThumbnails* owner);
  ~ThumbnailDecoderListener() override;
  void OnDecodedFrame(VideoFrame* frame) override;
  void OnDecodedMsgHandle(int msg_id) override;

 private:
  friend class FileThumbnails;
  FileThumbnails* owner_;
  std::unique_ptr<ImageMatrix> matrix_;
  int32_t line_size_ = -1;
  int32_t height_ = -1;
  int32_t crop_[4] = {-1, -1, -1, -1};
  int32_t pixel_format_ = -1;
};

class FileThumbnails {
 public:
  FileThumbnails();
  ~FileThumbnails();
  FileThumbnails(const FileThumbnails&) = delete;
  FileThumbnails& operator=(const FileThumbnails&) = delete;

  // 0 or the demuxer's error. The callback is not owned.
  int32_t Prepare(const std::string& path, ThumbnailsCallback* callback);
  int32_t SetDstSize(int32_t width, int32_t height);
  void SetCutSize(int32_t mode, int32_t x, int32_t y, int32_t width, int32_t height);
  void AddPicTime(const int64_t* times, int32_t count);
  int32_t SetFastMode(bool on);
  void Start();
  void Cancel();
  void Release();

  bool key_frames_only() const { return key_frames_only_; }

 private:
  friend class ThumbnailDecoderListener;
  void WorkerLoop();
  void EndProbe();
  // Decodes, seeking when needed, until the first time in working is answered: true, or false
  // when the stream ended without its picture.
  bool ServeFirst();
  void SeekFor(int64_t time);
  // Answers every time still in working with the code (a batch the demuxer could not serve).
  void FailWorking(int32_t code);
  int OnFrameDecoded(VideoFrame* frame);
  int OnDecoderError(int msg_id);

  std::unique_ptr<FFmpegDemuxer> demuxer_;
  VideoDecoder* decoder_ = nullptr;
  std::unique_ptr<ThumbnailDecoderListener> listener_;
  int64_t duration_ = 0;
  int64_t last_video_pts_ = -1;
  uint8_t* output_ = nullptr;
  int32_t output_size_ = 0;
  int32_t cut_mode_ = 0;
  int32_t cut_x_ = 0, cut_y_ = 0, cut_width_ = 0, cut_height_ = 0;
  bool fast_mode_ = false;
  bool key_frames_only_ = true;
  float frame_rate_ = 30.0f;
  int32_t rotate_ = 0;
  int32_t dst_width_ = 0, dst_height_ = 0;
  std::atomic<bool> cancelled_{false};
  bool started_ = false;
  CondVar wake_;
  std::thread worker_;
  int32_t output_format_ = 7;
  ThumbnailsCallback* callback_ = nullptr;
  // Worker thread (and the frame callback, which the software decoder runs on it).
  std::set<int64_t> working_;
  std::set<int64_t> in_flight_;
  // The time being served and, in fast mode, the key frame that serves it (-1 otherwise).
  int64_t serving_ = -1;
  int64_t fast_target_ = -1;
  // The latest picture given out since the decoder started at a key frame: a later picture
  // answers the times after it up to its own.
  int64_t last_out_ = -1;
  // Packets went to the decoder since it was last emptied.
  bool decoder_fed_ = false;
  std::set<int64_t> pending_ PXNE_GUARDED_BY(mutex_);
  Mutex mutex_;
};
