// The recorder: one plugin that, once prepared, owns the seven services of a recording (timeline,
// media source, video engine, audio engine, video encoder, audio encoder, muxer), links them,
// keeps the recorder state and the record parameters, runs every public operation as a
// synchronous task on its own thread, re-applies layout changes whenever its queue falls idle
// and receives the services' events as messages.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/thread/mutex.h"
#include "framework/core/tarzo_media_base_plugin.h"
#include "record/recorder/record_params.h"
#include "record/recorder/recorder_listener.h"
#include "record/recorder/texture_hook_slots.h"

struct ActionInfo;
class BackgroundAction;
class StickerManagerModel;
class VideoSourceSettings;
class AudioEncoderPlugin;
class AudioEngineService;
class AudioLayoutModel;
class RecordAudioSource;
class RecordBaseSource;
class VideoFrame;
class MediaSourceService;
class MuxerPlugin;
class RenderPlugin;
class TarzoPylonReporter;
class TimelinePlugin;
class VideoLayoutModel;
struct SceneDescription;

// Recorder states; gates test them as a bit set.
enum RecorderState : int32_t {
  kRecorderInited = 1,
  kRecorderPrepared = 2,
  kRecorderPreviewing = 4,
  kRecorderRecording = 8,
  kRecorderStopping = 16,
};

constexpr int32_t kRecorderErrState = -20008011;
// The output's file system cannot take a part.
constexpr int32_t kRecorderErrDiskFull = -10008003;
// A finished part's file holds no pictures, or no sound.
constexpr int32_t kRecorderErrNoVideo = -20004004;
constexpr int32_t kRecorderErrNoAudio = -20004005;
// A maximum duration shorter than one picture.
constexpr int32_t kRecorderErrDuration = -20008010;
// An output size the encoders cannot take.
constexpr int32_t kRecorderErrVideoSize = -20003009;

// Events to the listener.
constexpr int32_t kRecorderEventEncoderInfo = 20008004;
constexpr int32_t kRecorderEventDuration = 20008005;
constexpr int32_t kRecorderEventExit = 20008006;

class RecorderMultiSourcePlugin : public MediaBasePlugin {
 public:
  static constexpr int32_t kPluginId = 19;
  static constexpr int64_t kDefaultDurationLimit = 15000000;
  // A start needs this much room for its file: the header, the index and a first second.
  static constexpr int64_t kMinPartBytes = 1 << 20;

  RecorderMultiSourcePlugin(MicroCoreHandler* micro_core, int64_t report_id);
  ~RecorderMultiSourcePlugin() override;

  static int64_t TypeId();
  TarzoPlugin* QueryInterface(int64_t class_id) override;

  // Synchronous recorder tasks: they run on the recorder's thread and the caller waits.
  int32_t StartPreview();
  int32_t SetParam(int32_t key, int32_t value);
  int32_t SetVideoSize(int32_t width, int32_t height);
  // A rate of 0 is taken as 1.0.
  int32_t SetVideoTempo(float rate);

  // Settings and outputs of the preview (synchronous recorder tasks).
  static constexpr int32_t kRecorderErrArgument = -2;
  // Rates outside [kMinVideoTempo, kMaxVideoTempo], NaN included, are refused; 0 is taken as
  // 1.0. The bounds keep every time the rate multiplies or divides within 64 bits.
  static constexpr float kMinVideoTempo = 1.0f / 16.0f;
  static constexpr float kMaxVideoTempo = 16.0f;
  int32_t SetBackground(const BackgroundAction& background);
  int32_t UpdateGlobalStickers(const std::shared_ptr<StickerManagerModel>& stickers);
  // Previewing only; kRecorderErrArgument when the source has no layout item.
  int32_t TakePhoto(int64_t source_id);
  // Before the preview only: the camera's external texture.
  int32_t CreateTexture();
  // On the caller's thread; the layout update runs on the recorder's.
  void SetTextureCallback(const std::shared_ptr<TextureHook>& hook, const std::shared_ptr<VideoSourceSettings>& settings);

  // Recording control: synchronous recorder tasks. A stop returns at once; the part finishes
  // when the audio encoder's time reaches the final duration, or, should audio stop coming,
  // once no progress has arrived for the stop wait.
  int32_t StartRecord(const std::string& path, int64_t max_duration);
  int32_t StopRecord();
  int32_t CancelRecord();
  int32_t Seek(int64_t time);
  static constexpr int64_t kDefaultStopWaitMs = 3000;
  void SetStopWaitForTesting(int64_t ms);

  // Source requests: synchronous recorder tasks.
  int32_t AddSource(const std::shared_ptr<RecordBaseSource>& source);
  int32_t UpdateSource(const std::shared_ptr<RecordBaseSource>& source);
  int32_t RemoveSource(int64_t source_id);
  int32_t AddVideoBuffer(int64_t source_id, int32_t texture_id);
  int32_t AddVideoBufferBitmap(int64_t source_id, std::shared_ptr<VideoFrame> frame);
  // Takes the malloc block pcm of length bytes; it is freed here unless a frame took it.
  int32_t AddAudioBuffer(int64_t source_id, uint8_t* pcm, int32_t length);

  // On the caller's thread: the recorder keeps only weak references; the bridge owns them.
  void SetCallback(const std::shared_ptr<RecorderListener>& listener);
  void SetScreenshotCallback(const std::shared_ptr<ScreenshotListener>& callback);

  // The start steps that configure the encoders and the muxer from the record parameters; each
  // 0 or the service's code. Recorder thread, or a synchronous task from elsewhere.
  int32_t InitAudioEncoder();
  int32_t InitVideoEncoder();
  int32_t InitMuxer(const std::string& path);

  // Views, for owners and tests; each a synchronous task.
  int32_t GetRecorderState();
  float GetRate();
  RecordParams GetRecordParams();
  int64_t GetReportId() const { return report_id_; }
  std::shared_ptr<TimelinePlugin> GetTimelineService();
  std::shared_ptr<MediaSourceService> GetMediaSourceService();
  std::shared_ptr<RenderPlugin> GetVideoEngineService();
  std::shared_ptr<AudioEngineService> GetAudioEngineService();
  std::shared_ptr<TarzoPlugin> GetVideoEncoderService();
  std::shared_ptr<AudioEncoderPlugin> GetAudioEncoderService();
  std::shared_ptr<MuxerPlugin> GetMuxerService();
  std::shared_ptr<VideoLayoutModel> GetVideoLayoutModel();
  std::shared_ptr<AudioLayoutModel> GetAudioLayoutModel();

  // The plugin's own steps.
  int32_t IdleProcess() override;
  int32_t OnPrepare() override;
  int32_t OnStop() override;
  int32_t OnUnprepare() override;

  // Message handling, on the recorder's thread.
  int32_t OnAudioProgress(bool valid, int64_t end_time);
  int32_t OnVideoProgress(bool valid, int64_t end_time);
  // The muxer could not write the part: onError now, a failed exit at the finish.
  int32_t OnMuxerError(int32_t code);
  // A file source of the part failed (its file could not be read): the part ends with the code.
  int32_t OnSourceError(int64_t source_id, int32_t code);
  // The end of the pictures the media source has sent for the part.
  void OnSourceVideoProgress(int64_t end_time);
  int32_t DeliverScreenshot(const std::shared_ptr<PluginMsg>& msg);

  // Layout passes, on the recorder's thread.
  void UpdateLayout();
  void RebuildAudioLayout();

  // The two render requests of the layout pass; tests wrap them. A synchronous task.
  struct RenderRequests {
    std::function<int32_t(RenderPlugin*, const std::shared_ptr<SceneDescription>&)> scene;
    std::function<int32_t(RenderPlugin*, int32_t, const std::shared_ptr<ActionInfo>&)> option;
  };
  void SetRenderRequestsForTesting(RenderRequests requests);

 private:
  template <typename F>
  int32_t RunTask(int32_t allowed, F&& body) {
    return ReceiveSyncTask([this, allowed, &body]() -> int32_t {
      if (!InState(allowed)) return kRecorderErrState;
      return body();
    });
  }
  bool InState(int32_t allowed) const { return (state_value_ & allowed) != 0; }
  void SendEvent(int32_t code, int64_t p1, int64_t p2, int64_t p3, int64_t p4, int64_t p5);
  int32_t OnEncoderEvent();
  // The render engine's start failure, or 0. A synchronous task.
  int32_t RenderEngineError();
  // The first failure of the part reaches Java once.
  void ReportPartError(int32_t code);
  int32_t DoAddSource(const std::shared_ptr<RecordBaseSource>& source);
  int32_t DoRemoveSource(int64_t source_id);
  int32_t AddVirtualAudioSourceIfNeed();
  void RemoveVirtualAudioSource();
  int32_t InitAudioEngine();
  int32_t PlayServices();
  void FinishStop(bool timed_out);
  // One picture's time at the record frame rate, 0 without one.
  int64_t FrameUs() const;
  // Whether a stopping part's pictures have reached its end.
  bool StopVideoDone() const;
  int64_t NowMs() const;
  int32_t FinishRecord(bool cancel);
  void StopServices();
  void StopService(const std::shared_ptr<TarzoPlugin>& service);
  // missing, when given, gets the code of a stream the closed file holds nothing of, or 0. With
  // cancel, the muxer's report of audio that never came is no failure of the file.
  int64_t CloseMuxer(bool flag, int32_t* missing = nullptr, bool cancel = false);
  // Removes the file of a part that is no recording (a failed write or start).
  void DropPartFile();
  void Teardown();
  RecordAudioFormat AudioFormat() const;
  std::shared_ptr<RecorderListener> Listener();
  std::shared_ptr<ScreenshotListener> Screenshot();

  // Recorder thread only.
  int32_t state_value_ = kRecorderInited;
  float rate_ = 1.0f;
  int64_t duration_limit_ = kDefaultDurationLimit;
  int64_t video_time_ = 0;
  int64_t audio_time_ = 0;
  int64_t final_duration_ = 0;
  // The end of the pictures sent towards the render engine for this part, -1 before the first.
  int64_t source_video_time_ = -1;
  // The stopping part has pictures, so its finish waits for them too.
  bool stop_waits_for_video_ = false;
  int64_t part_start_ = 0;
  int64_t recorded_end_ = 0;
  // The file the part being recorded made (empty when the path was there before: that is not
  // ours to remove), and the part's first failure.
  std::string part_path_;
  int32_t part_error_ = 0;
  // Why the render engine could not start, or 0.
  int32_t render_error_ = 0;
  int64_t next_source_id_ = 1;
  std::shared_ptr<RecordAudioSource> virtual_audio_source_;
  int64_t sid_ = 0;
  int64_t stop_wait_ms_ = kDefaultStopWaitMs;
  // Monotonic ms of the stop or of the last progress since.
  int64_t stop_progress_at_ = 0;
  std::shared_ptr<VideoLayoutModel> video_layout_;
  std::shared_ptr<AudioLayoutModel> audio_layout_;
  std::shared_ptr<TimelinePlugin> mTimelineService;
  std::shared_ptr<MediaSourceService> mMediaSourceService;
  std::shared_ptr<RenderPlugin> mVideoEngineService;
  std::shared_ptr<AudioEngineService> mAudioEngineService;
  std::shared_ptr<TarzoPlugin> mVideoEncoderService;
  std::shared_ptr<AudioEncoderPlugin> mAudioEncoderService;
  std::shared_ptr<MuxerPlugin> mMuxerService;
  const int64_t report_id_;
  std::unique_ptr<TarzoPylonReporter> reporter_;
  std::shared_ptr<RecordParams> params_;
  RenderRequests render_requests_;

  TextureHookSlots texture_hooks_;

  // Set on the Java caller's thread, used on the recorder's.
  Mutex callback_mutex_;
  std::weak_ptr<ScreenshotListener> photo_callback_ PXNE_GUARDED_BY(callback_mutex_);
  std::weak_ptr<RecorderListener> listener_ PXNE_GUARDED_BY(callback_mutex_);
};
