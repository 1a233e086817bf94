// The filters between the transcoder's decode side and its encode side: the interface, its
// configuration and listener, the end-of-stream marker, the pass-through filter and the factory.
// The decode side pushes items (shared media objects) into a filter's input, the encode side
// takes them from its output.
#pragma once

#include <stdint.h>

#include <deque>
#include <memory>

#include "base/thread/mutex.h"
#include "framework/frame/frame_data_def.h"

// Pushed into a filter to end its stream; filters pass it on behind the stream's data.
class TranscodeEndOfStream : public MediaObject {
 public:
  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();
};

using TranscodeItem = std::shared_ptr<MediaObject>;

// Calls come from the filter's worker thread, or from the pushing or popping thread.
class TranscodeFilterListener {
 public:
  virtual ~TranscodeFilterListener() = default;
  // End time (µs) of the item just handled.
  virtual void OnProgress(int64_t time_us) = 0;
  virtual void OnError(int32_t code) = 0;
  virtual void OnInputConsumed() = 0;
  virtual void OnOutputReady() = 0;
};

struct TranscodeFilterConfig {
  int32_t crop_x = 0;
  int32_t crop_y = 0;
  int32_t crop_width = 0;
  int32_t crop_height = 0;
  int32_t output_width = 0;
  int32_t output_height = 0;
  int32_t background_color = 0;  // 0xRRGGBB
  int32_t crop_mode = 0;
  TranscodeFilterListener* listener = nullptr;  // not owned
  // Audio filters.
  int32_t input_sample_rate = 44100;
  int32_t input_channels = 1;
  int32_t input_sample_format = -1;
  int32_t codec_id = 1000;
  int32_t output_sample_rate = 0;
  int32_t output_channels = 0;
  int32_t output_sample_format = -1;
};

// Queues of at most this many items feed and drain every filter.
constexpr size_t kTranscodeQueueCapacity = 4;

// A queue of shared items under its own lock.
class TranscodeQueue {
 public:
  void Push(const TranscodeItem& item);
  // The first item, or empty.
  TranscodeItem Front();
  bool Pop();
  size_t Size();
  bool Empty() { return Size() == 0; }
  void Clear();

 private:
  Mutex mutex_;
  std::deque<TranscodeItem> items_ PXNE_GUARDED_BY(mutex_);
};

// The interface, and the pass-through filter itself: one queue is both input and output.
class TranscodeFilter {
 public:
  TranscodeFilter() = default;
  TranscodeFilter(const TranscodeFilter&) = delete;
  TranscodeFilter& operator=(const TranscodeFilter&) = delete;
  virtual ~TranscodeFilter();

  virtual void* QueryInterface(int64_t type_id);
  static int64_t TypeId();

  virtual int32_t Init(const TranscodeFilterConfig* config);
  virtual int32_t Start() { return 0; }
  virtual void Pause() {}
  virtual void Stop() {}
  virtual void Uninit() {}
  virtual void Release() { delete this; }

  virtual bool IsOutputEmpty();
  virtual bool IsInputFull();
  virtual size_t InputCount();
  // A copy of the first output item; empty when there is none.
  virtual TranscodeItem FrontOutput();
  virtual void PopOutput();
  // Callers test IsInputFull first.
  virtual void PushInput(const TranscodeItem& item);
  virtual void Clear();

 protected:
  TranscodeFilterListener* listener_ = nullptr;

 private:
  Mutex mutex_;
  std::deque<TranscodeItem> items_ PXNE_GUARDED_BY(mutex_);
};

// A filter whose worker runs between an input queue and an output queue; every change to them
// wakes the worker.
class QueuedTranscodeFilter : public TranscodeFilter {
 public:
  bool IsOutputEmpty() override { return output_.Empty(); }
  bool IsInputFull() override { return input_.Size() >= kTranscodeQueueCapacity; }
  size_t InputCount() override { return input_.Size(); }
  TranscodeItem FrontOutput() override { return output_.Front(); }
  void PopOutput() override;
  void PushInput(const TranscodeItem& item) override;
  // Tells the listener the input is consumed.
  void Clear() override;

 protected:
  virtual void WakeWorker() = 0;

  TranscodeQueue input_;
  TranscodeQueue output_;
};

// The stages of the transcoder and of each of its filters.
enum TranscodeState : int32_t { kTranscodeUninited = 0, kTranscodeInited = 1, kTranscodePaused = 2, kTranscodeRunning = 3 };

// Where a filter's worker thread stands: ended, working, or held by a pause.
enum Alive : int32_t { kAliveEnd = 0, kAliveRun = 1, kAlivePause = 2 };

enum TranscodeFilterType : int32_t {
  kTranscodeFilterVideo = 0,
  kTranscodeFilterPassThrough = 1,
  kTranscodeFilterAudio = 3,
};

// A new filter of the type, or null.
TranscodeFilter* CreateTranscodeFilter(int32_t type);

// The item as a T when its kind test says so.
template <typename T>
std::shared_ptr<T> TranscodeItemAs(const TranscodeItem& item) {
  return CastTo<T>(item);
}
