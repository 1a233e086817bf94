/*
 * Turns one input file into one output file with two threads. The decode loop reads packets from
 * the demuxer and sends video through the decoder into the video filter and audio into an audio
 * filter; the encode loop feeds the filtered pictures to the encoder and writes the audio to the
 * muxer, while encoded video arrives through a listener and is written there. Init builds this
 * chain, Start launches or resumes the threads, Pause parks them, Stop joins them and Uninit
 * releases the stages, with state_ guarding that order under lock_. Loops and callbacks follow
 * control_, which changes under pause_mutex_ and is announced through condition variables.
 */
#include "tools/transcode/transcode2.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"
#include "decoder/demuxer/ffmpeg_demuxer.h"
#include "decoder/media_packet.h"
#include "encoder/video/video_encoder_config.h"
#include "event/tarzo_event_report.h"
#include "muxer/ffmpeg_muxer.h"
#include "sdk/jni_register.h"
#include "tools/tools_log.h"
#include "tools/transcode/video_filter_render_engine.h"

constexpr char kLogTag[] = "transcode2";

namespace {

constexpr int32_t kEventInit = 8001;
constexpr int32_t kEventError = 8005;
// How long one packet may go on being refused before DecodeLoop reports a stall and ends the run.
constexpr int64_t kRetryTimeoutMs = 10000;
// Back-off of a refused packet: from 1 µs, doubling, to this.
constexpr int64_t kRetrySleepMaxUs = 5000;
// Longest single timed wait: a loop that waits with it looks at its condition again at least this
// often, even if no wake-up comes.
constexpr auto kWaitStep = std::chrono::seconds(1);

// The last row is a sentinel. IsDeviceInWhiteList has no row count and stops at that text, so each
// table must end with it.
const char kWhiteList0[][64] = {"MI 5X", "WhiteListEnd"};
const char kWhiteList1[][64] = {"MI 5C", "WhiteListEnd"};

// key=value pairs joined by "&".
class Pairs {
 public:
  template <typename T>
  Pairs& Add(const char* key, const T& value) {
    // The separator goes in front of each pair but the first, so width 64 and height 48 give
    // width=64&height=48.
    if (!first_) out_ << "&";
    first_ = false;
    out_ << key << "=" << value;
    return *this;
  }
  Pairs& Add(const char* key, bool value) { return Add(key, value ? 1 : 0); }
  // A null text becomes an empty value, since streaming a null char pointer is undefined. Going
  // through std::string selects the template above rather than this overload again.
  Pairs& Add(const char* key, const char* value) { return Add(key, std::string(value ? value : "")); }
  std::string str() const { return out_.str(); }

 private:
  std::ostringstream out_;
  bool first_ = true;
};

std::string VideoText(const VideoStreamInfo& v) {
  return Pairs()
      .Add("duration", v.duration)
      .Add("codecId", v.codecId)
      .Add("width", v.width)
      .Add("height", v.height)
      .Add("rotate", v.rotate)
      .Add("colorSpace", v.colorSpace)
      .Add("colorRange", v.colorRange)
      .Add("duration", v.duration)
      .str();
}

std::string AudioText(const AudioStreamInfo& a) {
  return Pairs()
      .Add("duration", a.duration)
      .Add("codecId", a.codecId)
      .Add("sampleRate", a.sampleRate)
      .Add("channel", a.channel)
      .Add("format", a.sampleFormat)
      .str();
}

// Decoder codes that OnDecoderMessage turns into kTranscodeErrBackground. Two of them are
// positive, so this test has to come before the one that passes over codes not below zero.
bool IsDecoderBackgroundCode(int32_t code) { return code == 10004301 || code == 10004302 || code == -10004312; }

}  // namespace

int32_t IsDeviceInWhiteList(int32_t list) { return IsDeviceInWhiteList(list, JniRegister::GetModel()); }

// The whole name must match, case included. An unknown list or a null model gives 0.
int32_t IsDeviceInWhiteList(int32_t list, const char* model) {
  const char(*rows)[64] = list == 0 ? kWhiteList0 : list == 1 ? kWhiteList1 : nullptr;
  if (!rows) return 0;
  for (int i = 0; strcmp(rows[i], "WhiteListEnd") != 0; ++i)
    if (model && strcmp(model, rows[i]) == 0) return 1;
  return 0;
}

// ---- listeners ----

void TranscodeDecoderListener::OnDecodedFrame(VideoFrame* frame) { owner_->OnFrameDecoded(frame); }

void TranscodeDecoderListener::OnDecodedMsgHandle(int msg_id) { owner_->OnDecoderMessage(msg_id); }

void TranscodeEncoderListener::OnPacket(const std::shared_ptr<VideoPacket>& packet) { owner_->OnEncodedPacket(packet); }

void TranscodeEncoderListener::OnMessage(int32_t code) { owner_->OnEncoderMessage(code); }

void TranscodeFilterListenerImpl::OnProgress(int64_t time_us) {
  // Progress follows the video filter alone. The listener of the audio filters is made with video_
  // false, so a run without video calls no on_progress.
  if (video_) owner_->OnVideoProgress(time_us);
}

void TranscodeFilterListenerImpl::OnError(int32_t code) {
  TOOLS_LOG(kZelLogError, kLogTag, video_ ? "got vf error %d." : "got af error %d.", code);
  owner_->ReportError(code);
}

// Taking and dropping pause_mutex_ before the notify closes a gap. OnFrameDecoded tests for room
// and begins its wait under that mutex, so once it has been taken here the decoder's side has
// either not tested yet or is already waiting, and the wake-up can't be lost.
void TranscodeFilterListenerImpl::OnInputConsumed() {
  if (!video_) return;
  { MutexLock lock(&owner_->pause_mutex_); }
  owner_->decoder_room_cv_.NotifyAll();
}

// Same lock-then-notify order as for the input side, here for the encode loop's test of the output
// queues. Video and audio filters both come through, because that loop drains both.
void TranscodeFilterListenerImpl::OnOutputReady() {
  { MutexLock lock(&owner_->pause_mutex_); }
  owner_->encode_work_cv_.NotifyAll();
}

// ---- the transcoder ----

Transcode2::Transcode2() = default;

Transcode2::~Transcode2() {
  MutexLock lock(&lock_);
  // StopLocked leaves state_ at inited, so for a running or paused transcoder the next test holds
  // as well and both steps run.
  if (state_ == kTranscodePaused || state_ == kTranscodeRunning) StopLocked();
  if (state_ == kTranscodeInited) UninitLocked();
}

int64_t Transcode2::NowMs() {
  if (hooks_.now_ms) return hooks_.now_ms();
  timespec ts;
  // Seconds and nanoseconds are joined into milliseconds: 2 s and 345678901 ns give 2345.
  // DecodeLoop uses the difference of two readings, not the value itself.
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Transcode2::SleepUs(int64_t us) {
  if (hooks_.sleep_us) {
    hooks_.sleep_us(us);
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(us));
}

bool Transcode2::WhiteListed(int32_t list) {
  return (hooks_.model ? IsDeviceInWhiteList(list, hooks_.model()) : IsDeviceInWhiteList(list)) == 1;
}

VideoFilterRenderEngine* Transcode2::GetVideoFilter() const {
  // Null while there is no video filter, so callers test the result before using it.
  return video_filter_ ? static_cast<VideoFilterRenderEngine*>(video_filter_->QueryInterface(VideoFilterRenderEngine::TypeId()))
                       : nullptr;
}

// Becomes true when both loops have left. A run that ends by itself does not change state_, so
// Stop or Uninit is still needed to join the threads.
bool Transcode2::RunEnded() { return decode_done_ && encode_done_; }

// Checks what can be judged without opening the input; whether the crop fits the picture is
// decided in SetupVideo. When several things are wrong the order decides the code: paths, then
// crop, then output size, then neither stream wanted.
int32_t Transcode2::CheckParam(const TranscodeParam& p) {
  if (!p.inputPath || !p.outputPath) {
    // The callback is told as set or not: no addresses leave the process.
    TOOLS_LOG(kZelLogError, kLogTag, "input=%s,output=%s,cb=%d", p.inputPath ? p.inputPath : "(null)",
              p.outputPath ? p.outputPath : "(null)", p.cb ? 1 : 0);
    return kTranscodeErrNoPath;
  }
  if (p.needVideo) {
    // With cropMode 0 the crop fields are not looked at and may hold anything.
    if (p.cropMode != 0 && (p.cropX < 0 || p.cropY < 0 || p.cropWidth < 1 || p.cropHeight < 1)) {
      TOOLS_LOG(kZelLogError, kLogTag, "crop:mode=%d,x=%d,y=%d,width=%d,height=%d", p.cropMode, p.cropX, p.cropY,
                p.cropWidth, p.cropHeight);
      return kTranscodeErrCrop;
    }
    if (!IsEncodableVideoSize(p.outputWidth, p.outputHeight)) {
      TOOLS_LOG(kZelLogError, kLogTag, "output:width=%d,height=%d", p.outputWidth, p.outputHeight);
      return kTranscodeErrOutputSize;
    }
  }
  if (!p.needVideo && !p.needAudio) {
    TOOLS_LOG(kZelLogError, kLogTag, "needv=%d,needa=%d,startT=%ld,endT=%ld", p.needVideo ? 1 : 0, p.needAudio ? 1 : 0,
              static_cast<long>(p.startTime), static_cast<long>(p.endTime));
    return kTranscodeErrParams;
  }
  return 0;
}

// Success moves state_ to inited. On failure state_ stays uninited, the pipeline is released and
// the stored parameters are put back, so Init can be called again. A null param gives -1, a wrong
// state -4.
int32_t Transcode2::Init(const TranscodeParam* param) {
  if (!param) return -1;
  const int32_t checked = CheckParam(*param);
  if (checked != 0) return checked;
  MutexLock lock(&lock_);
  if (state_ != kTranscodeUninited) {
    TOOLS_LOG(kZelLogError, kLogTag, "wrong state %d, Init func need uninit.", state_.load());
    return -4;
  }
  // A failed Init leaves what an earlier one stored.
  const TranscodeParam old_param = param_;
  const std::string old_input = input_path_, old_output = output_path_;
  const TranscodeEncoderSettings old_settings = settings_;
  param_ = *param;
  // The caller's texts live only for this call.
  input_path_ = param->inputPath;
  output_path_ = param->outputPath;
  // The copied struct still points at the caller's texts until here. The pointers are taken after
  // both strings have been assigned, because an assignment may move a string's buffer.
  param_.inputPath = input_path_.c_str();
  param_.outputPath = output_path_.c_str();
  settings_.reportId = param_.reportId;
  white_list0_ = WhiteListed(0);
  // The event text starts with the parameters, and BuildPipeline appends the streams it finds and
  // the actual range. It is sent once Init has succeeded, and not for a negative reportId.
  event_text_ = "InitPty:" + Pairs()
                                 .Add("inputPath", param_.inputPath)
                                 .Add("outputPath", param_.outputPath)
                                 .Add("cb", param_.cb != nullptr)
                                 .Add("needv", param_.needVideo)
                                 .Add("needa", param_.needAudio)
                                 .Add("startT", param_.startTime)
                                 .Add("endT", param_.endTime)
                                 .Add("cropMode", param_.cropMode)
                                 .Add("crop_x", param_.cropX)
                                 .Add("crop_y", param_.cropY)
                                 .Add("crop_width", param_.cropWidth)
                                 .Add("crop_height", param_.cropHeight)
                                 .Add("output_width", param_.outputWidth)
                                 .Add("output_height", param_.outputHeight)
                                 .Add("useHWDecoder", param_.useHWDecoder)
                                 .Add("useHWEncoder", settings_.useHWEncoder)
                                 .Add("EncQuality", settings_.EncQuality)
                                 .Add("EncGop", settings_.EncGop)
                                 .Add("EncBps", settings_.EncBps)
                                 .Add("EncFps", settings_.EncFps)
                                 .Add("EncCrf", settings_.EncCrf)
                                 .Add("EncColorSpace", settings_.EncColorSpace)
                                 .Add("EncColorRange", settings_.EncColorRange)
                                 .str();
  const int32_t rc = BuildPipeline();
  if (rc != 0) {
    param_ = old_param;
    input_path_ = old_input;
    output_path_ = old_output;
    // The pointers in old_param refer to buffers that the assignments above may have replaced, so
    // they are taken again from the restored strings. Null stays null when no earlier Init had
    // stored a path.
    param_.inputPath = param_.inputPath ? input_path_.c_str() : nullptr;
    param_.outputPath = param_.outputPath ? output_path_.c_str() : nullptr;
    // SetupVideo writes output size, colours and input format into settings_. Without this step a
    // refused input would change what SetParam had stored.
    settings_ = old_settings;
    return rc;
  }
  {
    // Cleared after the pipeline is built, so that an error a stage reported during set-up does
    // not count as the failure of the run to come.
    MutexLock error(&error_mutex_);
    error_reported_ = false;
  }
  run_failed_ = false;
  last_progress_ = -1;
  if (param_.reportId >= 0) TarzoPylonReporter::ReportById(param_.reportId, kEventInit, event_text_, false);
  state_ = kTranscodeInited;
  return 0;
}

// Opens the input, sets up the stages for its streams, works out the time range and opens the
// muxer. SetupVideo and SetupAudio leave what they have made in the members when they fail, so
// each error return here goes through ReleaseAll first.
int32_t Transcode2::BuildPipeline() {
  demuxer_.reset(new FFmpegDemuxer());
  muxer_ = new FFmpegMuxer();
  muxer_config_.reset(new MuxerConfig());
  // A file that cannot be opened shows no streams and ends as an empty range below.
  demuxer_->Open(input_path_);
  muxer_config_->path = output_path_;
  // Bit 0 asks for video and bit 1 for audio: video alone is 1, audio alone 2, both 3.
  demuxer_->SetStreamMask((param_.needAudio ? 2 : 0) + (param_.needVideo ? 1 : 0));
  const int32_t count = demuxer_->GetStreamCount();
  const int32_t best = demuxer_->GetVideoStreamIndex();
  event_text_ += ";find " + std::to_string(count) + " streams.";
  for (int32_t i = 0; i < count; ++i) {
    IndexedStreamInfo info;
    const int32_t got = demuxer_->GetStreamInfoByIndex(i, &info);
    if (got == -2) {
      TOOLS_LOG(kZelLogWarn, kLogTag, "not best video. ignore video stream %d.", i);
      continue;
    }
    if (got != 0) continue;
    if (info.videoFilled) {
      if (i != best) {
        TOOLS_LOG(kZelLogWarn, kLogTag, "not best video. ignore video stream %d.", i);
        continue;
      }
      if (!param_.needVideo) continue;
      event_text_ += "&video:" + VideoText(info.video);
      if (decoder_ || encoder_ || video_filter_) {
        TOOLS_LOG(kZelLogWarn, kLogTag, "already have one stream. ignore video stream %d.", i);
        continue;
      }
      const int32_t rc = SetupVideo(i, info.video);
      if (rc != 0) {
        ReleaseAll();
        return rc;
      }
    } else if (info.audioFilled) {
      if (!param_.needAudio) continue;
      event_text_ += "&audio:" + AudioText(info.audio);
      const int32_t rc = SetupAudio(i, info.audio);
      if (rc != 0) {
        ReleaseAll();
        return rc;
      }
    } else {
      TOOLS_LOG(kZelLogWarn, kLogTag, "ignore other streams. maybe subtitle or cover.");
    }
  }
  // A start before the input's beginning is its beginning: the output holds the input from its
  // first picture, as long as the input.
  actual_start_ = std::max<int64_t>(param_.startTime, 0);
  // Kept in the input's time, not the output's: OnFrameDecoded compares it with a picture's time
  // before the start is subtracted.
  next_output_time_ = static_cast<double>(actual_start_);
  // endTime 0 means up to the end of the longest stream set up, and a later endTime is cut to it.
  // With streams of 8 and 10 seconds, 0 and 12000000 both give 10000000.
  actual_end_ = param_.endTime == 0 ? end_pts_ : std::min(param_.endTime, end_pts_);
  if (actual_end_ <= actual_start_) {
    TOOLS_LOG(kZelLogError, kLogTag, "%s",
              Pairs()
                  .Add("mEndPts", end_pts_)
                  .Add("mActualStartTime", actual_start_.load())
                  .Add("mActualEndTime", actual_end_.load())
                  .str()
                  .c_str());
    ReleaseAll();
    return kTranscodeErrRange;
  }
  if (!have_audio_ && !have_video_) {
    TOOLS_LOG(kZelLogError, kLogTag, "no audio && no video, please check input stream.");
    ReleaseAll();
    return kTranscodeErrNoStream;
  }
  // Opened last, so a refused input leaves no output file behind. A run that fails removes the
  // output only when it made it.
  struct stat before;
  // Asked before the muxer opens the path, since afterwards a file would be there either way.
  // lstat does not follow links, so an existing link counts as an output that was there before.
  output_created_ = lstat(output_path_.c_str(), &before) != 0;
  const int32_t opened = muxer_->Open(*muxer_config_);
  if (opened != 0) {
    TOOLS_LOG(kZelLogError, kLogTag, "muxer open failed %d", opened);
    ReleaseAll();
    return opened;
  }
  // Packets that still come from before the start after these seeks are sorted out by their times
  // in RouteVideo and RouteAudio.
  if (param_.startTime >= 1) {
    if (have_audio_) demuxer_->Seek(param_.startTime, false, false);
    if (have_video_) demuxer_->Seek(param_.startTime, true, false);
  }
  event_text_ += "&imp:" + Pairs().Add("mActualStartTime", actual_start_.load()).Add("mActualEndTime", actual_end_.load()).str();
  return 0;
}

// Builds the stages from the back: encoder, then filter, then decoder. The filter needs the
// encoder's input surface to draw into, and the decoder needs the filter's texture.
int32_t Transcode2::SetupVideo(int32_t /*index*/, const VideoStreamInfo& v) {
  // A quarter turn swaps the sides: 1920x1080 with rotate 90 is shown as 1080x1920. The crop
  // rectangle is meant in the coordinates of this shown picture.
  const bool turned = v.rotate == 90 || v.rotate == 270;
  const int32_t shown_w = turned ? v.height : v.width;
  const int32_t shown_h = turned ? v.width : v.height;
  CropRect crop{0, 0, shown_w, shown_h};
  if (param_.cropMode != 0) {
    crop = CropRect{param_.cropX, param_.cropY, param_.cropWidth, param_.cropHeight};
    // An origin at or past the edge leaves nothing to crop and is refused, which also keeps the
    // subtractions below above zero. A rectangle that merely reaches over the edge is cut: x 700
    // and width 500 in a picture 1080 wide give width 380.
    if (crop.x >= shown_w || crop.y >= shown_h) {
      TOOLS_LOG(kZelLogError, kLogTag, "crop:mode=%d,x=%d,y=%d,width=%d,height=%d", param_.cropMode, crop.x, crop.y,
                crop.width, crop.height);
      return kTranscodeErrCrop;
    }
    // The rectangle stays inside the picture.
    if (crop.width > shown_w - crop.x) {
      TOOLS_LOG(kZelLogWarn, kLogTag, "crop_width %d is too large than edge, using %d", crop.width, shown_w - crop.x);
      crop.width = shown_w - crop.x;
    }
    if (crop.height > shown_h - crop.y) {
      TOOLS_LOG(kZelLogWarn, kLogTag, "crop_height %d is too large than edge, using %d", crop.height, shown_h - crop.y);
      crop.height = shown_h - crop.y;
    }
  }
  encoder_listener_.reset(new TranscodeEncoderListener(this));
  settings_.outputWidth = param_.outputWidth;
  settings_.outputHeight = param_.outputHeight;
  // These three are set for each video input and replace what SetParam stored under keys 4, 12 and
  // 13. The colour values are the input's own.
  settings_.EncFeature = 1;
  settings_.EncColorSpace = v.colorSpace;
  settings_.EncColorRange = v.colorRange;
  // List 1 is asked first, so a device on it gets format 5 whatever useHWEncoder says and never
  // asks for the input surface, which is fetched for format 10 alone. If neither case applies, the
  // format stored by SetParam stays.
  if (WhiteListed(1)) {
    settings_.EncInputFormat = 5;
  } else if (settings_.useHWEncoder == 0 || settings_.useHWEncoder == 3) {
    settings_.EncInputFormat = 10;
  }
  encoder_.reset(new TarzoVideoEncoder());
  if (hooks_.make_encoder) encoder_->SetEncoderMakerForTesting(hooks_.make_encoder);
  encoder_->SetListener(encoder_listener_.get());
  // While this flag is set OnEncoderMessage logs negative codes without reporting them, so a
  // failed attempt that is followed by a working encoder does not spoil the run. The result of
  // Init decides.
  encoder_setting_up_ = true;
  int32_t rc = encoder_->Init(&settings_);
  encoder_setting_up_ = false;
  if (rc != 0) {
    TOOLS_LOG(kZelLogError, kLogTag, "create video encoder failed %d", rc);
    return rc;
  }
  // The filter draws straight into the platform encoder's input surface when it has one; the
  // frames it hands over then only carry the timing.
  SurfaceProvider* surface = settings_.EncInputFormat == 10 ? encoder_->GetInputSurface() : nullptr;
  if (surface && hooks_.wrap_surface) surface = hooks_.wrap_surface(surface);
  if (white_list0_) {
    spare_encoder_.reset(new TarzoVideoEncoder());
    if (hooks_.make_encoder) spare_encoder_->SetEncoderMakerForTesting(hooks_.make_encoder);
    encoder_setting_up_ = true;
    spare_encoder_->Init(&settings_);
    encoder_setting_up_ = false;
  }
  video_filter_listener_.reset(new TranscodeFilterListenerImpl(this, true));
  video_filter_ = CreateTranscodeFilter(kTranscodeFilterVideo);
  TranscodeFilterConfig fc;
  fc.crop_x = crop.x;
  fc.crop_y = crop.y;
  fc.crop_width = crop.width;
  fc.crop_height = crop.height;
  fc.output_width = param_.outputWidth;
  fc.output_height = param_.outputHeight;
  fc.background_color = param_.cropBackColor;
  fc.crop_mode = param_.cropMode;
  fc.listener = video_filter_listener_.get();
  rc = video_filter_ ? video_filter_->Init(&fc) : -1;
  if (rc != 0) {
    TOOLS_LOG(kZelLogError, kLogTag, "video filter init failed %d", rc);
    return rc;
  }
  VideoFilterRenderEngine* engine = GetVideoFilter();
  int32_t texture = 0;
  if (engine) {
    engine->SetOutputDepth(5);
    texture = engine->GetTextureId();
    if (surface) engine->SetOutputSurface(surface);
  }
  decoder_listener_.reset(new TranscodeDecoderListener(this));
  VideoDecoderConfig dc;
  // The decoder gets the stored size together with the rotation, not the shown size that the crop
  // above works with.
  dc.mWidth = static_cast<uint32_t>(v.width);
  dc.mHeight = static_cast<uint32_t>(v.height);
  dc.mCodec = v.codecId;
  dc.mRotate = v.rotate;
  dc.mDisplayAspectRatio = v.displayAspectRatio;
  dc.mColorSpace = v.colorSpace;
  dc.mColorRange = v.colorRange;
  dc.mHFlip = v.hFlip;
  dc.mVFlip = v.vFlip;
  dc.mFrameRate = 0;
  // A platform decoder renders into the filter's texture; the filter latches each picture on its
  // own thread, whose context the texture belongs to.
  dc.mOutputTextureId = texture >= 1 ? texture : 0;
  dc.mSurface = nullptr;
  dc.mCodecType = param_.useHWDecoder ? 0 : kVideoDecoderFFmpeg;
  dc.mThreads = 4;
  dc.mOutputFormat = -1;
  dc.mReportId = param_.reportId;
  auto make = hooks_.make_decoder ? hooks_.make_decoder : &createVideoDecoder;
  decoder_ = make(dc, decoder_listener_.get());
  if (!decoder_) TOOLS_LOG(kZelLogError, kLogTag, "create videodec failed.");
  if (white_list0_) spare_decoder_ = make(dc, decoder_listener_.get());
  muxer_config_->has_video = true;
  muxer_config_->video_codec = kVideoCodecH264;
  muxer_config_->width = param_.outputWidth;
  muxer_config_->height = param_.outputHeight;
  muxer_config_->rotation = 0;
  // end_pts_ collects the longest duration among the streams set up; a negative value means that
  // there is none yet.
  if (end_pts_ < 0 || v.duration > end_pts_) end_pts_ = v.duration;
  // A missing decoder is not an error of this method: it returns 0 with have_video_ false, and the
  // loops then leave video out. If there is no audio either, BuildPipeline refuses the input with
  // kTranscodeErrNoStream.
  have_video_ = decoder_ && encoder_ && video_filter_;
  return 0;
}

int32_t Transcode2::SetupAudio(int32_t index, const AudioStreamInfo& a) {
  // AAC of profile 1 takes the pass-through filter and other audio the audio filter. The muxer is
  // set up for AAC in both cases.
  const bool pass = a.codecId == kAudioCodecAac && a.profile == 1;
  TranscodeFilter* filter = CreateTranscodeFilter(pass ? kTranscodeFilterPassThrough : kTranscodeFilterAudio);
  if (!filter) return kTranscodeErrAudioFormat;
  // Stored before its Init, so that a filter whose Init fails is still found and released by
  // ReleaseAll.
  audio_filters_[index] = filter;
  if (!audio_filter_listener_) audio_filter_listener_.reset(new TranscodeFilterListenerImpl(this, false));
  TranscodeFilterConfig fc;
  fc.listener = audio_filter_listener_.get();
  fc.input_sample_rate = a.sampleRate;
  fc.input_channels = a.channel;
  fc.input_sample_format = a.sampleFormat;
  fc.codec_id = a.codecId;
  fc.output_sample_rate = a.sampleRate;
  fc.output_channels = a.channel;
  fc.output_sample_format = 1;
  if (filter->Init(&fc) != 0) {
    TOOLS_LOG(kZelLogError, kLogTag, "failed to create Afilter, cfg : %s", ("&audio:" + AudioText(a)).c_str());
    return kTranscodeErrAudioFormat;
  }
  audio_pass_through_ = pass;
  muxer_config_->has_audio = true;
  muxer_config_->audio_codec = kAudioCodecAac;
  muxer_config_->channels = fc.output_channels;
  muxer_config_->sample_rate = fc.output_sample_rate;
  muxer_config_->sample_format = 1;
  if (end_pts_ < 0 || a.duration > end_pts_) end_pts_ = a.duration;
  have_audio_ = true;
  return 0;
}

// Takes down whatever exists, so it also serves a half-built pipeline. The listeners go after the
// stages that were given plain pointers to them. No loop thread may be running: Init calls this
// before there is one, and UninitLocked after the threads are joined.
void Transcode2::ReleaseAll() {
  if (muxer_) {
    muxer_->Close(0);
    muxer_->Destroy();
    muxer_ = nullptr;
  }
  encoder_.reset();
  spare_encoder_.reset();
  if (video_filter_) {
    video_filter_->Uninit();
    video_filter_->Release();
    video_filter_ = nullptr;
  }
  for (VideoDecoder** d : {&decoder_, &spare_decoder_}) {
    if (!*d) continue;
    (*d)->Close();
    (*d)->Release();
    *d = nullptr;
  }
  for (auto& kv : audio_filters_) {
    kv.second->Uninit();
    kv.second->Release();
  }
  audio_filters_.clear();
  if (demuxer_) {
    demuxer_->Close();
    demuxer_.reset();
  }
  muxer_config_.reset();
  decoder_listener_.reset();
  video_filter_listener_.reset();
  encoder_listener_.reset();
  audio_filter_listener_.reset();
  have_video_ = false;
  have_audio_ = false;
  // A negative end_pts_ lets the next input find its own maximum. Left at 10000000 it would
  // stretch the range of a following file of 4 seconds.
  end_pts_ = -1;
  actual_start_ = -1;
  actual_end_ = -1;
  next_output_time_ = -1.0;
}

// The value changes under pause_mutex_, under which the waiting places test it, and the wake-up
// follows the change. A thread therefore can't see the old value and then sleep through the
// notify.
void Transcode2::SetControl(int32_t value) {
  {
    MutexLock lock(&pause_mutex_);
    control_ = value;
  }
  WakeAll();
}

// One condition for each place that can wait: the paused decode loop, the encode loop without
// work, the decoder callback in front of a full filter and the encoder callback during a pause.
void Transcode2::WakeAll() {
  decode_resume_cv_.NotifyAll();
  encode_work_cv_.NotifyAll();
  decoder_room_cv_.NotifyAll();
  encoder_resume_cv_.NotifyAll();
}

// Begins a run from inited or resumes a paused one. Counters, end flags and threads are set up in
// the inited case alone, so a resume goes on where it was. A call while running returns 0 and
// changes nothing; another state gives -1.
int32_t Transcode2::Start() {
  MutexLock lock(&lock_);
  switch (state_.load()) {
    case kTranscodeInited:
      packets_written_ = 0;
      video_packets_written_ = 0;
      mux_failed_ = false;
      {
        // OnEncodedPacket reads muxer_open_ under this mutex and drops what arrives while it is
        // false.
        MutexLock lock(&encoder_listener_mutex_);
        muxer_open_ = true;
      }
      retry_wait_ms_ = retry_last_ms_ = 0;
      retry_sleep_us_ = 1;
      decode_done_ = false;
      encode_done_ = false;
      // Set before the threads exist: a stop value left over from an earlier run would make
      // DecodeLoop leave at once.
      SetControl(kControlRun);
      decode_thread_ = std::thread(&Transcode2::DecodeLoop, this);
      encode_thread_ = std::thread(&Transcode2::EncodeLoop, this);
      break;
    case kTranscodePaused:
      SetControl(kControlRun);
      break;
    case kTranscodeRunning:
      TOOLS_LOG(kZelLogWarn, kLogTag, "already running. ignore func call");
      return 0;
    default:
      TOOLS_LOG(kZelLogError, kLogTag, "wrong state %d, not init or pause", state_.load());
      return -1;
  }
  if (video_filter_) video_filter_->Start();
  for (auto& kv : audio_filters_) kv.second->Start();
  state_ = kTranscodeRunning;
  return 0;
}

// Parks the threads without joining them. A step already begun runs to its end before its loop
// sees the new value, and Pause does not wait for that.
void Transcode2::Pause() {
  MutexLock lock(&lock_);
  if (state_ == kTranscodePaused) {
    TOOLS_LOG(kZelLogWarn, kLogTag, "already pause. ignore func call");
    return;
  }
  if (state_ != kTranscodeRunning) {
    TOOLS_LOG(kZelLogError, kLogTag, "wrong state %d, not running", state_.load());
    return;
  }
  if (video_filter_) video_filter_->Pause();
  for (auto& kv : audio_filters_) kv.second->Pause();
  SetControl(kControlPause);
  state_ = kTranscodePaused;
}

void Transcode2::Stop() {
  MutexLock lock(&lock_);
  if (state_ != kTranscodePaused && state_ != kTranscodeRunning) {
    TOOLS_LOG(kZelLogError, kLogTag, "wrong state %d, not running or pause", state_.load());
    return;
  }
  StopLocked();
}

// Needs lock_ held. The stop value goes out before the joins, because a loop parked in a pause
// would otherwise not return. It must not be reached from on_exit, which runs on the encode
// thread: that thread would have to join itself.
void Transcode2::StopLocked() {
  SetControl(kControlStop);
  if (video_filter_) video_filter_->Stop();
  for (auto& kv : audio_filters_) kv.second->Stop();
  if (decode_thread_.joinable()) decode_thread_.join();
  if (encode_thread_.joinable()) encode_thread_.join();
  // Waits for a decoder or encoder callback that is still inside its locked part before the state
  // says that the run is over.
  MutexLock decoder_side(&decoder_listener_mutex_);
  MutexLock encoder_side(&encoder_listener_mutex_);
  state_ = kTranscodeInited;
}

// Also ends a run in progress, since StopLocked brings the state to the inited one tested next.
// Without a preceding Init it logs and returns.
void Transcode2::Uninit() {
  MutexLock lock(&lock_);
  if (state_ == kTranscodePaused || state_ == kTranscodeRunning) StopLocked();
  if (state_ != kTranscodeInited) {
    TOOLS_LOG(kZelLogError, kLogTag, "wrong state %d, not inited.", state_.load());
    return;
  }
  UninitLocked();
}

void Transcode2::UninitLocked() {
  ReleaseAll();
  MutexLock error(&error_mutex_);
  error_reported_ = false;
  state_ = kTranscodeUninited;
}

// Accepted before Init alone, because the settings are handed to the encoder while the pipeline is
// built. The return value reports a wrong state and nothing else: unsupported and unknown keys are
// logged and still give 0.
int32_t Transcode2::SetParam(int32_t key, int32_t value) {
  MutexLock lock(&lock_);
  if (state_ != kTranscodeUninited) {
    TOOLS_LOG(kZelLogError, kLogTag, "wrong state %d, not uninited", state_.load());
    return -4;
  }
  TranscodeEncoderSettings& s = settings_;
  switch (key) {
    case 0: s.useHWEncoder = value; break;
    case 1:
    case 2:
      TOOLS_LOG(kZelLogError, kLogTag, "not support. using Init param instead.");
      break;
    case 3: s.EncInputFormat = value; break;
    case 4: s.EncFeature = value; break;
    case 5: s.EncQuality = value; break;
    case 6:
      if (value < 1) {
        TOOLS_LOG(kZelLogError, kLogTag, "SetParam. VY_VIDEO_GOP_SIZE, value %d invalid. using default value 1", 1);
        value = 1;
      }
      s.EncGop = value;
      break;
    case 7: s.EncBps = value; break;
    case 8:
      // A value below 1 leaves the stored rate as it is. OnFrameDecoded divides by EncFps, so zero
      // must not get in.
      if (value < 1) {
        TOOLS_LOG(kZelLogError, kLogTag, "SetParam. VY_VIDEO_FPS, value %d invalid. using default value %d", value,
                  s.EncFps);
      } else {
        s.EncFps = value;
      }
      break;
    case 9: s.key9 = value; break;
    case 10: s.key10 = value; break;
    case 11: s.EncCrf = value; break;
    case 12: s.EncColorSpace = value; break;
    case 13: s.EncColorRange = value; break;
    default:
      TOOLS_LOG(kZelLogError, kLogTag, "unknown key %d, value %d", key, value);
      if (key == 1000) s.EncBitrateMode = value;
      break;
  }
  return 0;
}

// Length of the chosen range in microseconds. ReleaseAll sets both ends to -1, which gives 0 after
// Uninit.
int64_t Transcode2::GetDuration() { return actual_end_ - actual_start_; }

// ---- errors and progress ----

void Transcode2::ReportError(int32_t code) {
  TOOLS_LOG(kZelLogError, kLogTag, "occur error, callback errorcode and stop.");
  // on_error is called with this mutex held, so an error from another thread waits until the
  // callback has returned.
  MutexLock lock(&error_mutex_);
  // Set for later errors too, before the test that keeps the callback to one call. Reporting does
  // not stop the loops; the flag makes the encode loop discard the output at its end.
  run_failed_ = true;
  if (error_reported_) return;
  error_reported_ = true;
  if (param_.reportId >= 0) TarzoPylonReporter::ReportById(param_.reportId, kEventError, std::to_string(code), false);
  if (param_.cb) param_.cb->on_error(code);
}

void Transcode2::OnVideoProgress(int64_t time_us) {
  // The span is the divisor below, so an empty range gives no progress. With a span of 10000000 a
  // time of 2500000 is 25 percent.
  const int64_t span = actual_end_ - actual_start_;
  if (!param_.cb || span <= 0) return;
  int32_t percent = static_cast<int32_t>(static_cast<double>(time_us) / static_cast<double>(span) * 100);
  // 100 is said once the run has ended well (the encode loop's end), never before an error.
  if (percent > 99) percent = 99;
  last_progress_ = percent;
  param_.cb->on_progress(percent);
}

// For use on a loop thread: it tells the others to stop but joins nothing, since a thread can't
// join itself. state_ stays as it is until Stop or Uninit.
void Transcode2::EndRunFromInside() { SetControl(kControlStop); }

// ---- decode side ----

void Transcode2::DecodeLoop() {
  // A packet that a stage refuses stays here and is offered again on the next round, so it is
  // neither lost nor overtaken by the one after it.
  std::shared_ptr<MediaPacket> held;
  bool video_ended = false, audio_ended = false;
  while (control_ != kControlStop) {
    if (control_ == kControlPause) {
      MutexLock pause(&pause_mutex_);
      while (control_ == kControlPause) decode_resume_cv_.Wait(&pause);
      if (control_ == kControlStop) break;
    }
    MutexLock step(&decode_loop_mutex_);
    // Looked at again because a pause or stop may have come while this thread waited for the
    // mutex; the next round deals with it.
    if (control_ != kControlRun) continue;
    if (!held) {
      held = MakeSharedFrame(demuxer_->ReadPacket(), false);
      if (!held) {
        // Not the end of the input but a read that failed, or a stream that ended short of its
        // index: what comes out would be missing part of the input.
        const int32_t read_error = demuxer_->GetReadError();
        if (read_error != 0) {
          TOOLS_LOG(kZelLogError, kLogTag, "demuxer read failed %d", read_error);
          // The run still ends in the usual way after this: the end markers below go through the
          // stages, the encode loop closes the file and then discards it because run_failed_ is
          // set.
          ReportError(read_error);
        }
        auto eos = std::make_shared<TranscodeEndOfStream>();
        if (!video_ended && have_video_) {
          // The decoder is flushed before the marker is queued, so pictures that it hands out
          // during the flush stand ahead of the end of the stream.
          decoder_->FlushCache(false);
          video_filter_->PushInput(eos);
        }
        if (!audio_ended && have_audio_ && !audio_filters_.empty()) audio_filters_.begin()->second->PushInput(eos);
        break;
      }
    }
    bool retry = false;
    int32_t rc = 0;
    if (held->type & kPacketVideo) {
      rc = RouteVideo(held.get(), &video_ended, &retry);
    } else if (held->type & kPacketAudio) {
      rc = RouteAudio(held.get(), &audio_ended, &retry);
    } else {
      TOOLS_LOG(kZelLogWarn, kLogTag, "ignore known pack type %d.", held->type);
    }
    if (retry) {
      const int64_t now = NowMs();
      // Sums the gaps between refusals of the same packet, and the first refusal adds nothing.
      // Refusals at 5000, 5004 and 5011 ms make 11 ms; the sum starts again from zero once a
      // packet is taken.
      if (retry_last_ms_ != 0) retry_wait_ms_ += now - retry_last_ms_;
      retry_last_ms_ = now;
      if (retry_wait_ms_ >= kRetryTimeoutMs) {
        TOOLS_LOG(kZelLogWarn, kLogTag, "retry timeout");
        retry_wait_ms_ = retry_last_ms_ = 0;
        ReportError(kTranscodeErrStall);
        // Nothing moves any more: the run ends here rather than retrying for ever.
        step.Unlock();
        // The encode loop sees the stop as well and closes the file, which counts as failed
        // because of the error just reported.
        EndRunFromInside();
        break;
      }
      step.Unlock();
      SleepUs(retry_sleep_us_);
      // The sleeps run 1, 2, 4 and so on up to 4096 µs, and then stay at 5000.
      retry_sleep_us_ = std::min(retry_sleep_us_ * 2, kRetrySleepMaxUs);
      continue;
    }
    retry_wait_ms_ = retry_last_ms_ = 0;
    retry_sleep_us_ = 1;
    held.reset();
    // An error costs this packet and marks the run as failed, but reading goes on with the next
    // packet.
    if (rc != 0) {
      TOOLS_LOG(kZelLogError, kLogTag, "decoder occur error %d", rc);
      ReportError(rc);
    }
    // A stream that is not there counts as ended. Leaving here spares reading the rest of the
    // input once both streams have passed the end time.
    if ((video_ended || !have_video_) && (audio_ended || !have_audio_)) break;
  }
  decode_done_ = true;
}

// Hands one video packet to the decoder. When the decoder can't take it yet, retry is set and 0
// returned, and the caller must bring the same packet again; another decoder code is returned as
// it is.
int32_t Transcode2::RouteVideo(MediaPacket* packet, bool* video_ended, bool* retry) {
  if (!have_video_ || *video_ended) return 0;
  auto* video = static_cast<VideoPacket*>(packet->IsKindOf(VideoPacket::TypeId()));
  if (!video) return 0;
  const int64_t start = actual_start_, end = actual_end_;
  // Parameter packets go to the decoder whatever time they carry.
  if (packet->type != (kPacketVideo | kPacketConfig)) {
    // The end is recognised at a key frame alone. Packets come in decoding order, so one past the
    // end may be followed by pictures that are shown before it.
    if (packet->type == (kPacketVideo | kPacketKeyFrame) && packet->mPts >= end) {
      decoder_->FlushCache(false);
      video_filter_->PushInput(std::make_shared<TranscodeEndOfStream>());
      *video_ended = true;
      return 0;
    }
    const int64_t last = packet->mPts + packet->GetDuration();
    // The packet is decoded all the same, because wanted pictures may refer to it. With start
    // 100000, one at 40000 lasting 40000 is marked, while one at 80000 lasting as long reaches
    // into the range and is not.
    if (!(last > start && packet->mPts < end)) packet->discard = true;
  }
  const int32_t rc = decoder_->Decode(video);
  if (rc == kVdecTryAgain) {
    *retry = true;
    return 0;
  }
  return rc;
}

int32_t Transcode2::RouteAudio(MediaPacket* packet, bool* audio_ended, bool* retry) {
  if (!have_audio_ || *audio_ended || audio_filters_.empty()) return 0;
  TranscodeFilter* filter = audio_filters_.begin()->second;
  const int64_t start = actual_start_, end = actual_end_;
  const bool config = (packet->type & kPacketConfig) != 0;
  // Audio before a later start is dropped whole: lowered by the start its times would be
  // negative. From the input's beginning the encoder's own lead-in keeps the times it has.
  const bool after_start = start > 0 ? packet->mPts >= start : packet->mPts > start - 50000;
  // Parameter packets pass at any time. With start 0 a packet at -21000 passes and one at -60000
  // does not; with start 1000000 one at 999000 does not. Packets that are too early match neither
  // branch and are dropped with 0.
  if (config || (after_start && packet->mPts < end)) {
    // Asked before the times are changed: a refused packet comes back through here, and would
    // otherwise have the start subtracted once per attempt.
    if (filter->IsInputFull()) {
      *retry = true;
      return 0;
    }
    if (!config && start > 0) {
      // The presentation time is lowered first, because a decoding time from before the start
      // takes the lowered value in place of a negative one. With start 1000000, times 1010000 and
      // 990000 both become 10000.
      packet->mPts -= start;
      packet->mDts = packet->mDts >= start ? packet->mDts - start : packet->mPts;
    }
    // The filter's pointer needs a reference of its own, since the decode loop still holds the
    // packet and lets go of it after this step.
    packet->AddRef();
    filter->PushInput(MakeSharedFrame<MediaObject>(packet, false));
  } else if (packet->mPts >= end) {
    filter->PushInput(std::make_shared<TranscodeEndOfStream>());
    *audio_ended = true;
  }
  return 0;
}

// Holds its caller until the video filter has room, which keeps the decoder from running ahead,
// and also through a pause. It then drops pictures that are out of range or too many for the
// output rate, and moves the rest to the output's time.
void Transcode2::OnFrameDecoded(VideoFrame* raw) {
  auto frame = MakeSharedFrame(raw, true);
  if (!frame || control_ == kControlStop) return;
  for (;;) {
    // Tested under the lock its wake-up takes, so no wake-up falls between test and wait.
    MutexLock pause(&pause_mutex_);
    if (control_ == kControlStop) return;
    if (control_ == kControlRun && !video_filter_->IsInputFull()) break;
    decoder_room_cv_.WaitFor(&pause, kWaitStep);
  }
  MutexLock lock(&decoder_listener_mutex_);
  if (control_ != kControlRun) return;
  const int64_t start = actual_start_, end = actual_end_;
  int64_t pts = frame->mPts, duration = frame->GetDuration();
  if (pts >= end || pts + duration <= start) {
    TOOLS_LOG(kZelLogWarn, kLogTag, "ignore frame, %s",
              (std::string("pts=") + std::to_string(pts) + ";startTime=" + std::to_string(start) +
               ";endTime=" + std::to_string(end))
                  .c_str());
    return;
  }
  if (pts >= start && pts + duration < end) {
    // Thins the pictures to EncFps, with 1000 µs of tolerance. From start 0 at 30 per second, the
    // picture at 0 passes and moves the mark to 33333; the one at 16667 is below 32333 and is left
    // out; the one at 33333 passes. An input slower than EncFps keeps its pictures.
    if (pts < static_cast<int64_t>(next_output_time_ - 1000)) return;
  } else {
    // Pictures that touch or cross an edge of the range are not subject to the rate test. One from
    // before the start is moved onto it, and one that runs over the end is shortened: 980000
    // lasting 40000 with end 1000000 lasts 20000.
    if (pts < start) pts = start;
    duration = std::min(end, pts + duration) - pts;
  }
  next_output_time_ += static_cast<double>(1000000.0f / static_cast<float>(settings_.EncFps));
  // The output counts from zero: input time 1500000 with start 1000000 becomes 500000.
  frame->mPts = pts - start;
  frame->mDts = frame->mPts;
  frame->mDuration = duration;
  video_filter_->PushInput(frame);
}

void Transcode2::OnDecoderMessage(int32_t code) {
  TOOLS_LOG(kZelLogError, kLogTag, "got dec msg %d.", code);
  // Other codes that are not negative are just notices and end with the log line above.
  if (IsDecoderBackgroundCode(code)) {
    ReportError(kTranscodeErrBackground);
  } else if (code < 0) {
    ReportError(code);
  }
}

// ---- encode side ----

bool Transcode2::EncodeLoopHasWork(const TranscodeItem& held) {
  // Also called with pause_mutex_ held, so nothing in here may take that mutex. In any state but
  // run there is no work, which sends the encode loop into its wait.
  if (control_ != kControlRun) return false;
  // A picture the encoder refused counts as work even when the queues are empty; otherwise it
  // would lie here until the filter delivers another.
  if (held) return true;
  if (video_filter_ && !video_filter_->IsOutputEmpty()) return true;
  for (auto& kv : audio_filters_)
    if (!kv.second->IsOutputEmpty()) return true;
  return false;
}

void Transcode2::EncodeLoop() {
  TranscodeItem held;
  bool video_ended = false, audio_ended = false;
  int64_t busy_sleep_us = 1;
  for (;;) {
    if (!EncodeLoopHasWork(held)) {
      MutexLock pause(&pause_mutex_);
      while (control_ != kControlStop && !EncodeLoopHasWork(held)) encode_work_cv_.WaitFor(&pause, kWaitStep);
      // A stop always leads here, because EncodeLoopHasWork is then false. Items still in the
      // filters' queues are left behind.
      if (control_ == kControlStop) break;
    }
    MutexLock step(&encode_loop_mutex_);
    if (control_ != kControlRun) continue;
    if (have_video_ && !video_ended) {
      if (!held && !video_filter_->IsOutputEmpty()) {
        held = video_filter_->FrontOutput();
        video_filter_->PopOutput();
      }
      if (held) {
        int32_t rc;
        if (auto frame = TranscodeItemAs<VideoFrame>(held)) {
          rc = encoder_->Encode(frame);
        } else {
          // An item that is not a picture is the end marker. The encoder is flushed and no more
          // video is taken in this run.
          rc = encoder_->Flush();
          video_ended = true;
        }
        // The picture stays in held for the next round. The sleep doubles from 1 µs to at most
        // 2000, and the audio below waits too until the encoder has taken the picture.
        if (rc == kTranscodeEncBusy) {
          step.Unlock();
          SleepUs(busy_sleep_us);
          busy_sleep_us = std::min<int64_t>(busy_sleep_us * 2, 2000);
          continue;
        }
        busy_sleep_us = 1;
        held.reset();
        if (rc != 0) {
          TOOLS_LOG(kZelLogError, kLogTag, "encode occur error %d", rc);
          ReportError(rc);
        }
      }
    }
    // Takes at most one item from each filter per round, so audio and video advance side by side.
    // A packet that could not be written is popped as well and not tried again.
    for (auto& kv : audio_filters_) {
      TranscodeFilter* filter = kv.second;
      if (filter->IsOutputEmpty()) continue;
      TranscodeItem item = filter->FrontOutput();
      if (auto packet = TranscodeItemAs<AudioPacket>(item)) {
        const int32_t rc = muxer_->WritePacket(packet.get());
        if (rc != 0) {
          TOOLS_LOG(kZelLogError, kLogTag, "write audio packet failed %d", rc);
          mux_failed_ = true;
          ReportError(rc);
        } else if (!(packet->type & kPacketConfig)) {
          // Parameter packets are not counted, because the number decides after the loop whether
          // the file holds any media at all.
          ++packets_written_;
        }
      } else {
        audio_ended = true;
      }
      filter->PopOutput();
    }
    if ((video_ended || !have_video_) && (audio_ended || !have_audio_)) break;
  }
  // False after a stop in the middle. Neither the check for missing pictures nor the final 100
  // percent applies then.
  const bool finished = (video_ended || !have_video_) && (audio_ended || !have_audio_);
  // This has to come before the file is closed, since OnEncodedPacket drops packets once
  // muxer_open_ is false.
  if (have_video_ && !video_ended) {
    // Stopped in the middle: what the encoder holds still goes into the file.
    encoder_->Flush();
  }
  int32_t closed = 0;
  {
    // No video packet is being written while the file is finished.
    MutexLock lock(&encoder_listener_mutex_);
    // Changed under the same lock as the close, so a packet arriving later finds the flag down and
    // does not touch a finished file.
    muxer_open_ = false;
    closed = muxer_->Close(0);
  }
  if (closed != 0) {
    TOOLS_LOG(kZelLogError, kLogTag, "muxer close failed %d", closed);
    mux_failed_ = true;
    ReportError(closed);
  } else if (packets_written_ == 0) {
    // A file without a single packet has no header either: no clean end for it.
    TOOLS_LOG(kZelLogError, kLogTag, "muxer wrote nothing");
    mux_failed_ = true;
    ReportError(kMuxErrHeader);
  }
  if (!mux_failed_ && finished && have_video_ && video_packets_written_ == 0) {
    // The input's video gave not one picture (its data missing or undecodable): whatever audio
    // came through, this is not the transcode that was asked for.
    TOOLS_LOG(kZelLogError, kLogTag, "video ended before any frame was written");
    ReportError(kTranscodeErrNoStream);
  }
  // A run that reported an error leaves no output that could pass for its result.
  if (run_failed_) RemoveUnfinishedOutput();
  // A run that got to the end of its range is done, whatever frame last reported progress.
  if (finished && have_video_ && !run_failed_ && last_progress_ < 100 && param_.cb) {
    last_progress_ = 100;
    param_.cb->on_progress(100);
  }
  // Called once at the end of each run, whether finished, stopped or failed, after the file has
  // been closed or removed. encode_done_ follows it, so RunEnded stays false until the callback
  // has returned.
  if (param_.cb) param_.cb->on_exit();
  encode_done_ = true;
}

// The output of a failed run (a write, its index, the input or a stage failed) would look like
// a result to the application; a regular file this run made goes, anything else it was written
// to is only named.
void Transcode2::RemoveUnfinishedOutput() {
  if (!param_.outputPath) return;
  const char* path = param_.outputPath;
  struct stat st;
  if (lstat(path, &st) != 0) return;
  // Tested with lstat, so a link is not a regular file and stays. A file that was there before
  // Init stays too, even though this run wrote to it.
  if (output_created_ && S_ISREG(st.st_mode) && unlink(path) == 0) {
    TOOLS_LOG(kZelLogError, kLogTag, "output %s could not be finished, removed", path);
  } else {
    TOOLS_LOG(kZelLogError, kLogTag, "output %s could not be finished", path);
  }
}

void Transcode2::OnEncodedPacket(const std::shared_ptr<VideoPacket>& packet) {
  if (!packet) return;
  // A pause holds the encoder's thread here with its packet until the run resumes or stops;
  // nothing is dropped for it.
  if (control_ == kControlPause) {
    MutexLock pause(&pause_mutex_);
    while (control_ == kControlPause) encoder_resume_cv_.Wait(&pause);
  }
  // Every packet goes in until the encode loop closes the file, also after a stop: one left out
  // would leave the frames that refer to it undecodable.
  MutexLock lock(&encoder_listener_mutex_);
  if (!muxer_open_) return;
  const int32_t rc = muxer_->WritePacket(packet.get());
  if (rc != 0) {
    TOOLS_LOG(kZelLogError, kLogTag, "write video packet failed %d", rc);
    mux_failed_ = true;
    ReportError(rc);
  } else if (!(packet->type & kPacketConfig)) {
    ++packets_written_;
    // Counted apart from the total, so that the encode loop can tell a file with sound but no
    // picture from a complete one.
    ++video_packets_written_;
  }
}

void Transcode2::OnEncoderMessage(int32_t code) {
  TOOLS_LOG(kZelLogError, kLogTag, "got enc msg %d.", code);
  if (code == 10003001 || code == 10003002) {
    TOOLS_LOG(kZelLogWarn, kLogTag, "video encoder queue is full or empty : flag : %d", code);
    return;
  }
  // The encoder's other notices (initialised, surface changed, reconfigured) are no failures.
  if (code >= 0) return;
  if (encoder_setting_up_) {
    // Set-up either ends with a working encoder (the next one took over) or fails as a whole,
    // and then every frame is refused with an error of its own.
    TOOLS_LOG(kZelLogWarn, kLogTag, "video encoder failed while being set up, %d not reported", code);
    return;
  }
  // Two encoder codes are reported as kTranscodeErrBackground, like the decoder's in
  // OnDecoderMessage, so the application gets the same code from either side.
  ReportError(code == -10003009 || code == -10003011 ? kTranscodeErrBackground : code);
}
