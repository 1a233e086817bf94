/*
 * Drives a hardware video encoder through a Java bridge object over JNI. InitEncode works out the
 * settings and InitEncodeInternal starts the codec; Encode then drains finished outputs, restarts
 * the codec if the frame no longer fits it, hands the frame over and records its details in
 * pending_. DrainOutputs, called from Encode, Flush and a timer task, puts outputs in ready_, and
 * DeliverReady pairs them with pending_ in turn for the callback. Codec failures go through
 * ProcessHWError, which restarts the codec or sets software_fallback_, after which Encode answers
 * -13. No lock is taken here, so calls and the timer task must not overlap.
 */
#include "encoder/video/mediacodec_encoder.h"

#include <android/native_window.h>
#include <android/native_window_jni.h>
#include <libyuv.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "base/rtc/rtc_log.h"
#include "base/rtc/rtc_time.h"
#include "base/rtc/rtc_util.h"
#include "encoder/video/soft_h264_encoder_factory.h"
#include "framework/frame/pixel_format.h"
#include "sdk/jni_helpers.h"
#include "stat/stat_manager.h"

namespace {
constexpr int32_t kLogInfo = 2;
constexpr int32_t kH264 = 3;
constexpr int32_t kH265 = 4;
// MediaCodec's H.264 profile and level values.
constexpr int32_t kAvcProfileBaseline = 1;
constexpr int32_t kAvcProfileMain = 2;
constexpr int32_t kAvcProfileHigh = 8;
constexpr int32_t kAvcProfileConstrainedBaseline = 65536;
constexpr int32_t kAvcProfileConstrainedHigh = 524288;
constexpr int32_t kAvcLevel31 = 512;
constexpr int32_t kAvcLevel41 = 4096;
constexpr const char* kEncoderClass = "com/vantor/ket/MediaCodecVideoEncoder";
constexpr const char* kOutputInfoClass = "com/vantor/ket/MediaCodecVideoEncoder$OutputBufferInfo";

// True if the software H.264 factory lists this codec type. ProcessHWError uses it to decide
// whether giving up the hardware is an option.
bool SoftwareServes(int32_t codec_type) {
  SoftH264EncoderFactory factory;
  for (const auto& f : factory.GetSupportedFormats())
    if (f.type == codec_type) return true;
  return false;
}

bool IsQcomPlatform() {
  std::string name = GetHardwareName();
  // Upper-casing makes the search below ignore case. The cast to unsigned char matters because
  // toupper is undefined for negative char values.
  for (auto& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return name.find("QCOM") != std::string::npos;
}

// A class held at load, or one found now through the SDK's loader.
jclass EncoderClass(JNIEnv* env, const char* name) {
  ClassReferenceHolder* holder = GetClassReferenceHolder();
  // A new local reference makes both paths return the same kind, so the caller's local frame frees
  // it either way. FindClass leaves an exception pending when it fails, which the caller has to
  // clear.
  if (holder && holder->Holds(name)) return static_cast<jclass>(env->NewLocalRef(holder->GetClass(name)));
  return env->FindClass(name);
}
}  // namespace

EncoderOptionDefaults::EncoderOptionDefaults() {
  family_options = {
      {1, {{"x264_preset", "veryfast"}, {"x264_tune", ""}, {"x264_profile", "main"}}},
      {17, {{"nvidia_preset", "llhp"}, {"nvidia_tune", "ll"}, {"nvidia_profile", "main"}, {"nvidia_multipass", "singlepass"}}},
      {16, {{"qsv_preset", "balanced"}, {"qsv_tune", "ultra-low"}, {"qsv_profile", "main"}}},
      {2, {{"x265_preset", "faster"}, {"x265_tune", "zerolatency"}, {"x265_profile", "main"}}},
      {3, {{"s265_preset", "medium"}, {"s265_tune", ""}, {"s265_profile", "main"}}},
  };
  // Copied after the table is filled; earlier, the copy would be empty.
  family_options_copy = family_options;
}

// Looks up the bridge's classes and members and creates the Java object. On failure j_encoder_
// stays null, and InitEncode then returns -1. With a null env only the label, the ssrc and the
// defaults are set.
MediaCodecEncoder::MediaCodecEncoder(JNIEnv* env, const VideoCodecFormat& format, jobject egl_context,
                                     std::function<int64_t()> clock)
    : clock_(std::move(clock)), software_available_(SoftwareServes), format_(format) {
  auto it = format.options.find("stream_label");
  if (it != format.options.end()) stream_label_ = it->second;
  it = format.options.find("ssrc");
  // strtoul gives 0 for text that does not start with a number.
  if (it != format.options.end()) ssrc_ = static_cast<uint32_t>(strtoul(it->second.c_str(), nullptr, 10));
  if (!env) return;
  RtcJniLocalFrame frame(env);
  jclass cls = EncoderClass(env, kEncoderClass);
  // The second lookup is skipped if the first failed, since a class lookup must not run with an
  // exception pending.
  jclass info = cls ? EncoderClass(env, kOutputInfoClass) : nullptr;
  if (!cls || !info) {
    CheckJavaException(env);
    RTC_LOG(kLogInfo) << "MediaCodecEncoder: the Java bridge class is missing";
    ProcessHWError(true);
    return;
  }
  // Method and field ids stay valid only while the class is loaded, and this global reference
  // keeps it loaded.
  j_class_ = static_cast<jclass>(env->NewGlobalRef(cls));
  // The signature must agree in order and type with the arguments in InitEncodeInternal: twelve
  // ints, a boolean and the EGL context. The compiler does not check variadic JNI calls against
  // it.
  j_init_ = env->GetMethodID(cls, "initEncode", "(IIIIIIIIIIIIZLcom/vantor/ket/EglBase14$Context;)Z");
  j_get_inputs_ = env->GetMethodID(cls, "getInputBuffers", "()[Ljava/nio/ByteBuffer;");
  j_dequeue_input_ = env->GetMethodID(cls, "dequeueInputBuffer", "()I");
  j_encode_buffer_ = env->GetMethodID(cls, "encodeBuffer", "(ZIIJ)Z");
  j_encode_texture_ = env->GetMethodID(cls, "encodeTexture", "(ZIIII[FIJ)Z");
  j_release_ = env->GetMethodID(cls, "release", "()V");
  j_set_rates_ = env->GetMethodID(cls, "setRates", "(II)Z");
  j_dequeue_output_ =
      env->GetMethodID(cls, "dequeueOutputBuffer", "()Lcom/vantor/ket/MediaCodecVideoEncoder$OutputBufferInfo;");
  j_release_output_ = env->GetMethodID(cls, "releaseOutputBuffer", "(I)Z");
  j_eos_ = env->GetMethodID(cls, "signalEndOfStream", "()I");
  j_input_surface_ = env->GetFieldID(cls, "inputSurface", "Landroid/view/Surface;");
  j_color_format_ = env->GetFieldID(cls, "colorFormat", "I");
  j_chip_name_ = env->GetFieldID(cls, "codecChipName", "Ljava/lang/String;");
  j_st_helper_ = env->GetFieldID(cls, "stHelper", "Lcom/vantor/ket/SurfaceTextureHelper;");
  j_multiplier_ = env->GetFieldID(cls, "bitrate_multiplier", "I");
  j_info_index_ = env->GetFieldID(info, "index", "I");
  j_info_buffer_ = env->GetFieldID(info, "buffer", "Ljava/nio/ByteBuffer;");
  j_info_key_ = env->GetFieldID(info, "isKeyFrame", "Z");
  j_info_pts_ = env->GetFieldID(info, "presentationTimestampUs", "J");
  j_info_eos_ = env->GetFieldID(info, "eos", "Z");
  if (CheckJavaException(env)) {
    // A bridge without the members this side calls cannot be driven.
    RTC_LOG(kLogInfo) << "MediaCodecEncoder: the Java bridge lacks a member";
    env->DeleteGlobalRef(j_class_);
    // Cleared so that the destructor does not delete the reference a second time.
    j_class_ = nullptr;
    ProcessHWError(true);
    return;
  }
  jmethodID ctor = env->GetMethodID(cls, "<init>", "()V");
  jobject object = ctor ? env->NewObject(cls, ctor) : nullptr;
  if (CheckJavaException(env) || !object) {
    ProcessHWError(true);
    return;
  }
  j_encoder_ = env->NewGlobalRef(object);
  // The argument is a local reference that ends with the native call, so a global one is kept for
  // later starts.
  if (egl_context) egl_context_ = env->NewGlobalRef(egl_context);
}

// Stops polling and drops the references held. The Java encoder's own release method is called
// from Release, not from here.
MediaCodecEncoder::~MediaCodecEncoder() {
  JNIEnv* env = RtcJniAttachCurrentThreadIfNeeded();
  if (poll_timer_ && queue_) queue_->StopTimerTask(poll_timer_);
  // The polling task holds a weak pointer to this cell, so a run that begins after this point
  // finds nothing and does not touch the dead object.
  owner_cell_.reset();
  DropReady();
  // Without an env the global references cannot be deleted.
  if (!env) return;
  RtcJniLocalFrame frame(env);
  ReleaseJavaInputs(env);
  if (native_window_) ANativeWindow_release(native_window_);
  if (input_surface_) env->DeleteGlobalRef(input_surface_);
  if (egl_context_) env->DeleteGlobalRef(egl_context_);
  if (j_encoder_) env->DeleteGlobalRef(j_encoder_);
  if (j_class_) env->DeleteGlobalRef(j_class_);
}

int64_t MediaCodecEncoder::Now() const { return clock_ ? clock_() : RtcTimeMillis(); }

// Clears and logs a pending Java exception and returns true if there was one. It has to follow a
// Java call before further JNI work, because most JNI functions must not be called with an
// exception pending.
bool MediaCodecEncoder::CheckJavaException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  jthrowable error = env->ExceptionOccurred();
  // Cleared before the toString call below, which could not run otherwise; error still refers to
  // the exception.
  env->ExceptionClear();
  std::string text;
  if (error) {
    jclass cls = env->GetObjectClass(error);
    jmethodID to_string = env->GetMethodID(cls, "toString", "()Ljava/lang/String;");
    auto j_text = to_string ? static_cast<jstring>(env->CallObjectMethod(error, to_string)) : nullptr;
    // toString can throw as well. That second exception is dropped and the message stays empty.
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
    } else if (j_text) {
      const char* chars = env->GetStringUTFChars(j_text, nullptr);
      if (chars) text = chars;
      if (chars) env->ReleaseStringUTFChars(j_text, chars);
    }
    if (j_text) env->DeleteLocalRef(j_text);
    env->DeleteLocalRef(cls);
    env->DeleteLocalRef(error);
  }
  RTC_LOG_TAG(kLogInfo, "MediaCodecVideo") << "Java JNI exception, msg: " << text;
  return true;
}

void MediaCodecEncoder::PostEvent(int32_t kind, int32_t source, int32_t major, int32_t minor) {
  if (!callback_) return;
  auto event = std::make_shared<EncoderEvent>();
  event->kind = kind;
  event->source = source;
  event->text = imp_name_;
  event->major = major;
  event->minor = minor;
  callback_->OnEncoderEvent(event);
}

// Tells the log, the statistics and the callback about an error. It changes no encoder state;
// recovery is up to ProcessHWError.
void MediaCodecEncoder::ReportEncoderError(int32_t major, int32_t minor) {
  RTC_LOG(kLogInfo) << "MediaCodecEncoder error " << major << " / " << minor;
  if (StatManager* stat = GetGlobalStatManager()) {
    std::map<std::string, std::string> map{{"type", "5"},
                                           {"imp_name_", imp_name_},
                                           {"biz_type", std::to_string(business_type_)},
                                           {"ssrc", std::to_string(ssrc_)},
                                           {"major_err", std::to_string(major)},
                                           {"minor_err", std::to_string(minor)}};
    stat->Stat(kStatEventEncoderError, map, 1, {}, {}, nullptr);
  }
  PostEvent(kEncoderEventError, 5, major, minor);
}

// The rule for codec errors. The first error restarts the codec if reset_allowed; from the second
// on, if software can encode this type, software_fallback_ is set instead. Without a software
// encoder, later errors go on restarting. True means the codec was restarted and can be used
// again.
bool MediaCodecEncoder::ProcessHWError(bool reset_allowed) {
  const bool software = software_available_ && software_available_(format_.type);
  // Nothing in this file sets the count back, so two errors far apart still add up to a switch to
  // software.
  const int32_t before = hardware_errors_++;
  if (software && before >= 1) {
    if (business_type_ == 1) ResetEncoder();
    software_fallback_ = true;
    return false;
  }
  if (!reset_allowed) return false;
  if (!ResetEncoder()) {
    ReportEncoderError(kMcErrReset, -1);
    return false;
  }
  return true;
}

bool MediaCodecEncoder::ResetEncoder() {
  if (Release() != 0) return false;
  // Zero bitrate and frame rate make InitEncodeInternal keep the last ones.
  return InitEncodeInternal(width_, height_, 0, 0, use_surface_) == 0;
}

// Turns millisecond settings into whole seconds. A maximum of 5000 gives 5, and one below 1000
// gives 600. The interval is rounded and kept between 1 and that maximum: with a maximum of 5,
// 2600 gives 3, 400 gives 1 and 9000 gives 5. Zero or less means the maximum itself.
void MediaCodecEncoder::ComputeBusinessZeroKeyInterval(int32_t gop_ms, int32_t max_gop_ms) {
  max_key_frame_interval_s_ = max_gop_ms >= 1000 ? max_gop_ms / 1000 : 600;
  if (gop_ms <= 0) {
    key_frame_interval_ = max_key_frame_interval_s_;
  } else {
    key_frame_interval_ = std::max(1, std::min((gop_ms + 500) / 1000, max_key_frame_interval_s_));
  }
}

// Picks profile, level, rate mode and key interval by business type, then starts the codec and
// reports the outcome. After a switch to software it returns 0 without doing anything, and the
// caller learns of the switch from Encode.
int32_t MediaCodecEncoder::InitEncode(const VideoEncoderCodecConfig& config, int32_t business_type) {
  if (software_fallback_) return 0;
  business_type_ = business_type;
  if (business_type_ == 0 && config.width > 0 && config.height > 0) {
    // Comparing the longer and shorter sides treats portrait and landscape alike: 720x1280 and
    // 1280x720 get the same answer.
    const int32_t longer = std::max(config.width, config.height), shorter = std::min(config.width, config.height);
    if (longer < defaults_.min_longer_side || shorter < defaults_.min_shorter_side) {
      software_fallback_ = true;
      // The same code that Encode returns once software has to take over.
      return -13;
    }
  }
  if (config.fps == 0) {
    // A frame rate below 1 cannot pace anything.
    RTC_LOG(kLogInfo) << "MediaCodecEncoder: frame rate 0 refused";
    return -1;
  }
  JNIEnv* env = RtcJniAttachCurrentThreadIfNeeded();
  if (!env || !j_encoder_) return -1;
  RtcJniLocalFrame frame(env);

  if (business_type_ == 1 || business_type_ == 2) {
    static const int32_t kProfiles[] = {kAvcProfileConstrainedBaseline, kAvcProfileBaseline, kAvcProfileMain,
                                        kAvcProfileConstrainedHigh, kAvcProfileHigh};
    // Profiles 1 to 5 select table entries 0 to 4, so 3 gives Main. Other values give -1, as do an
    // unlisted level and a rate mode outside 0 to 2.
    h264_profile_ = format_.profile >= 1 && format_.profile <= 5 ? kProfiles[format_.profile - 1] : -1;
    h264_level_ = format_.value_2 == kH264LevelIndex31   ? kAvcLevel31
                  : format_.value_2 == kH264LevelIndex41 ? kAvcLevel41
                                                         : -1;
    bitrate_mode_ = format_.rate_mode >= 0 && format_.rate_mode <= 2 ? format_.rate_mode : -1;
    key_frame_interval_ = static_cast<int32_t>(config.gop);
  } else {
    if (defaults_.bitrate_multiplier >= 1) {
      // Written to the Java object before InitEncodeInternal calls initEncode on it.
      env->SetIntField(j_encoder_, j_multiplier_, defaults_.bitrate_multiplier);
      CheckJavaException(env);
    }
    ComputeBusinessZeroKeyInterval(static_cast<int32_t>(config.gop), static_cast<int32_t>(config.max_gop_ms));
    bitrate_mode_ = defaults_.bitrate_mode;
    // Settings 2, 3 and 4 are choices of this table rather than MediaCodec values: 2 gives
    // constrained baseline, although MediaCodec's Main is also 2. Other non-negative values pass
    // through unchanged, and negative ones give baseline.
    int32_t profile = defaults_.h264_profile < 0 ? kAvcProfileBaseline : defaults_.h264_profile;
    if (profile == 2) profile = kAvcProfileConstrainedBaseline;
    else if (profile == 3) profile = kAvcProfileConstrainedHigh;
    else if (profile == 4) profile = kAvcProfileHigh;
    h264_profile_ = profile;
    h264_level_ = defaults_.h264_level < 0 ? kAvcLevel31 : defaults_.h264_level;
  }
  h265_profile_ = defaults_.h265_profile < 0 ? 1 : defaults_.h265_profile;
  h265_level_ = defaults_.h265_level < 0 ? 256 : defaults_.h265_level;

  b_frames_ = config.b_frames;
  // A non-zero switch field lets the codec's own B-frame count replace the general one, even with
  // 0.
  if (format_.type == kH264 && config.extra_11 != 0) b_frames_ = config.extra_10;
  if (format_.type == kH265 && config.extra_8 != 0) b_frames_ = config.extra_9;
  // Two frame durations for each configured B-frame, later taken off the decode times. With 2
  // B-frames at 30 fps it is 2 * 33333 * 2 = 133332 microseconds.
  b_frame_delay_us_ = config.fps > 0 ? static_cast<int64_t>(config.b_frames) * (1000000 / config.fps) * 2 : 0;
  drop_frames_ = config.drop_frames;
  texture_outside_ = config.texture_outside;

  // The bitrate comes from a different field on Qcom hardware. A value of 0 leaves the last
  // bitrate in force.
  const int32_t kbps = static_cast<int32_t>(IsQcomPlatform() ? config.maxb_kbps : config.sb_kbps);
  const int64_t start = Now();
  const int32_t rc = InitEncodeInternal(config.width, config.height, kbps, config.fps, config.use_texture);
  const int64_t cost = Now() - start;
  // Sent for failed starts too, with the result code in res.
  if (StatManager* stat = GetGlobalStatManager()) {
    std::map<std::string, std::string> map{{"manufacturer", std::to_string(kImplementationConstant)},
                                           {"imp_name_", imp_name_},
                                           {"ssrc", std::to_string(ssrc_)},
                                           {"biz_type", std::to_string(business_type_)},
                                           {"cost", std::to_string(cost)},
                                           {"res", std::to_string(rc)}};
    // insert does not overwrite, so the entries set above win over equal keys from the
    // configuration dump.
    for (const auto& kv : DumpCodecConfig(config)) map.insert(kv);
    stat->Stat(kStatEventEncoderInit, map, 1, {}, {}, nullptr);
  }
  return rc;
}

// Starts the codec with the settings stored in the members and resets the counters and queues. It
// serves the first start as well as restarts; a kbps or fps of 0 keeps the last value. Returns 0,
// or -1 after the error has been counted and reported.
int32_t MediaCodecEncoder::InitEncodeInternal(int32_t width, int32_t height, int32_t kbps, int32_t fps,
                                              bool use_surface) {
  if (software_fallback_) return 0;
  JNIEnv* env = RtcJniAttachCurrentThreadIfNeeded();
  if (!env || !j_encoder_) return -1;
  RtcJniLocalFrame frame(env);
  if (kbps > 0) last_kbps_ = kbps;
  if (fps > 0) last_fps_ = fps;
  // A start uses at most 30 fps: a configured 60 becomes 30. SetRates may raise it again, up to
  // 60.
  last_fps_ = std::min(last_fps_, 30);
  width_ = width;
  height_ = height;
  // Size of one 4:2:0 picture without line padding: 1280x720 gives 1382400 bytes.
  yuv_size_ = width * height * 3 / 2;
  frames_received_ = frames_encoded_ = frames_dropped_ = 0;
  consecutive_drops_ = 0;
  running_ts_us_ = 0;
  interval_start_ms_ = Now();
  interval_frames_ = 0;
  interval_bytes_ = interval_qp_ = interval_encode_ms_ = 0;
  last_input_ms_ = last_output_ms_ = -1;
  last_drain_ms_ = 0;
  // Frame records and waiting outputs are dropped together, because those of the previous run must
  // not be paired with the new codec's.
  pending_.clear();
  DropReady();
  // Marks that no decode time has gone out yet, so the first output's time is not raised.
  last_dts_us_ = INT64_MIN;
  drop_next_input_ = false;
  use_surface_ = use_surface;

  const bool h265 = format_.type == kH265;
  const jboolean ok = env->CallBooleanMethod(
      j_encoder_, j_init_, business_type_, format_.type, h265 ? h265_profile_ : h264_profile_,
      h265 ? h265_level_ : h264_level_, width_, height_, last_kbps_, last_fps_, key_frame_interval_, bitrate_mode_,
      b_frames_, format_.flag_3 ? 1 : 0, static_cast<jboolean>(texture_outside_),
      use_surface_ ? egl_context_ : nullptr);
  const bool thrown = CheckJavaException(env);
  // Posted before the result is judged, so listeners get it for a failed start as well.
  PostEvent(kEncoderEventInitResult, 1);
  // A return value means nothing after an exception, so thrown comes first. Here minor code -2
  // marks an exception and -1 a refusal by the bridge.
  if (thrown || !ok) {
    ProcessHWError(false);
    ReportEncoderError(kMcErrInitEncode, thrown ? -2 : -1);
    return -1;
  }
  if (use_surface_) {
    if (texture_outside_) {
      jobject surface = env->GetObjectField(j_encoder_, j_input_surface_);
      CheckJavaException(env);
      if (surface) {
        // ANativeWindow_fromSurface returns a window with a reference of its own, so the previous
        // one is released before it is replaced.
        if (native_window_) ANativeWindow_release(native_window_);
        if (input_surface_) env->DeleteGlobalRef(input_surface_);
        input_surface_ = env->NewGlobalRef(surface);
        native_window_ = ANativeWindow_fromSurface(env, surface);
        PostEvent(kEncoderEventSurfaceChanged, 0);
      }
    }
  } else {
    auto buffers = static_cast<jobjectArray>(env->CallObjectMethod(j_encoder_, j_get_inputs_));
    const bool thrown_inputs = CheckJavaException(env);
    if (thrown_inputs || !buffers) {
      ProcessHWError(false);
      ReportEncoderError(kMcErrGetInputBuffers, thrown_inputs ? -2 : -1);
      return -1;
    }
    const jint color = env->GetIntField(j_encoder_, j_color_format_);
    CheckJavaException(env);
    // The codec's colour format decides the layout EncodeFromBuffer writes. A format not listed
    // here fails the start, as there is no conversion for it.
    if (color == 19) {
      encoder_fourcc_ = "YU12";
    } else if (color == 21 || color == 0x7FA30C00) {
      encoder_fourcc_ = "NV12";
    } else if (color == 39 || color == 0x7FA30C04) {
      encoder_fourcc_ = "NV21";
    } else {
      ProcessHWError(false);
      ReportEncoderError(kMcErrColorFormat, 0);
      return -1;
    }
    // A second configuration without a release would leak the first set.
    ReleaseJavaInputs(env);
    const jsize count = env->GetArrayLength(buffers);
    for (jsize i = 0; i < count; ++i) {
      jobject buffer = env->GetObjectArrayElement(buffers, i);
      const jlong capacity = buffer ? env->GetDirectBufferCapacity(buffer) : -1;
      if (CheckJavaException(env)) {
        // Drops the buffers collected so far, so a failed start does not leave a partial list.
        ReleaseJavaInputs(env);
        ProcessHWError(false);
        ReportEncoderError(kMcErrInputCapacity, -2);
        return -1;
      }
      if (capacity < yuv_size_) {
        // Not a direct buffer, or too small for one picture: the conversion would overrun it.
        ReleaseJavaInputs(env);
        ProcessHWError(false);
        ReportEncoderError(kMcErrInputCapacity, -1);
        return -1;
      }
      // Global references outlast this call. They are stored in array order, because the index
      // from dequeueInputBuffer is later used to look into this list.
      input_buffers_.push_back(env->NewGlobalRef(buffer));
      // Freed inside the loop so that local references do not pile up with the number of buffers.
      env->DeleteLocalRef(buffer);
    }
  }

  // Set once the steps above have succeeded; Encode, Flush and Release test it first.
  initialised_ = true;
  // The task reaches the encoder through this cell and holds it weakly. Release and the destructor
  // drop the cell, and a restart makes a new one, so a late task of an earlier run does nothing.
  owner_cell_ = std::make_shared<OwnerCell>(OwnerCell{this});
  std::weak_ptr<OwnerCell> weak = owner_cell_;
  poll_task_ = CoreTask::create(Location("InitEncodeInternal", "media_encoder_jni:1154"), "MEDIACODEC_ENCODE",
                                kCoreTaskCommand, [weak] {
                                  auto cell = weak.lock();
                                  if (cell && cell->encoder) cell->encoder->RunOutputPoll();
                                });
  // Polling is not started here; Encode arms it after the first frame it accepts.
  poll_armed_ = false;
  auto chip = static_cast<jstring>(env->GetObjectField(j_encoder_, j_chip_name_));
  CheckJavaException(env);
  chip_name_ = chip ? RtcJavaToStdString(env, chip) : std::string();
  return 0;
}

void MediaCodecEncoder::ReleaseJavaInputs(JNIEnv* env) {
  for (jobject b : input_buffers_) env->DeleteGlobalRef(b);
  input_buffers_.clear();
}

// Stops the codec and frees what belongs to the run. It returns 0 at once if nothing is running,
// so it can be called repeatedly. Bitrate, frame rate and size stay in the members for a restart.
int32_t MediaCodecEncoder::Release() {
  if (!initialised_) return 0;
  JNIEnv* env = RtcJniAttachCurrentThreadIfNeeded();
  if (!env) return -1;
  RtcJniLocalFrame frame(env);
  // Polling ends before the codec is released, so no timer run tries to drain it afterwards.
  if (poll_timer_ && queue_) queue_->StopTimerTask(poll_timer_);
  poll_timer_.reset();
  poll_task_.reset();
  poll_armed_ = false;
  owner_cell_.reset();
  picture_ids_.Reset();
  DropReady();
  ReleaseJavaInputs(env);
  env->CallVoidMethod(j_encoder_, j_release_);
  const bool thrown = CheckJavaException(env);
  PostEvent(kEncoderEventDestroyed, 2);
  // Cleared before the error handling below, which can come back here through ResetEncoder and
  // must then find nothing to release.
  initialised_ = false;
  if (thrown) {
    ProcessHWError(false);
    ReportEncoderError(kMcErrRelease, -2);
    return -1;
  }
  use_surface_ = false;
  if (native_window_) ANativeWindow_release(native_window_);
  native_window_ = nullptr;
  if (input_surface_) env->DeleteGlobalRef(input_surface_);
  input_surface_ = nullptr;
  return 0;
}

int32_t MediaCodecEncoder::RegisterEncodeCompleteCallback(VideoEncoderCallback* callback) {
  // Kept as a plain pointer, so the callback must stay alive while it is registered. Null is
  // allowed: the uses here test for it.
  callback_ = callback;
  return 0;
}

// Business type 0 takes both texture formats. For other types a 2D texture does not count as a
// texture, and the frame goes down the buffer path.
bool MediaCodecEncoder::IsTextureFrame(const RawVideoFrame& frame) const {
  if (business_type_ == 0) {
    return frame.format == kEncoderPixelFormatTextureOES || frame.format == kEncoderPixelFormatTexture2D;
  }
  return frame.format == kEncoderPixelFormatTextureOES;
}

// Takes one frame. It returns 0 also when the frame is dropped, -13 once software has to take
// over, and -7 before a successful start. Finished outputs are collected first, which shortens the
// queue before its limit is tested.
int32_t MediaCodecEncoder::Encode(const std::shared_ptr<RawVideoFrame>& frame, int32_t frame_request) {
  if (software_fallback_) return -13;
  if (!initialised_) {
    ReportEncoderError(kMcErrNotInitialised, 0);
    return -7;
  }
  if (!frame) return -1;
  JNIEnv* env = RtcJniAttachCurrentThreadIfNeeded();
  if (!env) return -1;
  RtcJniLocalFrame local(env);
  // Flush compares this count with frames_encoded_ to learn when the last output has arrived.
  ++frames_received_;
  const int64_t encode_start = Now();
  // A failed drain has already gone through the error rule once; applying it again here would
  // count one failure twice and skip the reset.
  if (!DrainOutputs(env) && (software_fallback_ || !initialised_)) return FailResult();
  if (drop_next_input_) {
    drop_next_input_ = false;
    // A dropped frame still advances the running time, so later frames keep their place in the
    // timeline.
    running_ts_us_ += FrameDurationUs();
    ++frames_dropped_;
    return 0;
  }
  if (drop_frames_ && static_cast<int32_t>(pending_.size()) >= kQueueLimit) {
    running_ts_us_ += FrameDurationUs();
    // The kStuckDrops-th drop in a row counts as a stuck codec and goes through the error rule;
    // earlier ones just lose their frame.
    if (consecutive_drops_++ >= kStuckDrops - 1) {
      RTC_LOG(kLogInfo) << "Encoder got stuck.";
      ReportEncoderError(kMcErrStuck, 0);
      consecutive_drops_ = 0;
      ProcessHWError(true);
      return FailResult();
    }
    ++frames_dropped_;
    return 0;
  }
  consecutive_drops_ = 0;
  // Has to come before an input buffer is dequeued, because a restart replaces the buffers and
  // their indices.
  if (!ReconfigureIfNeeded(*frame)) return -1;
  // A reconfigured codec starts its counts again, and this frame is its first: uncounted, the
  // flush would stop one output short.
  if (frames_received_ == 0) frames_received_ = 1;

  bool key_frame = frame_request == kEncodeKeyFrame;
  // For business type 1 a key frame request within 600 ms of the last delivered key frame becomes
  // an ordinary frame. After a key frame at 1000, a request at 1600 is ignored and one at 1601 is
  // met.
  if (key_frame && business_type_ == 1 && last_key_frame_ms_ >= 0 && Now() - last_key_frame_ms_ <= 600) {
    key_frame = false;
  }
  bool ok = true;
  if (!IsTextureFrame(*frame)) {
    // The bridge returns a buffer index, -1 if none is free now, or -2 on failure.
    const jint index = env->CallIntMethod(j_encoder_, j_dequeue_input_);
    const bool thrown = CheckJavaException(env);
    if (thrown || index == -2) {
      ReportEncoderError(kMcErrDequeueInput, thrown ? -2 : -1);
      ProcessHWError(true);
      return FailResult();
    }
    if (index == -1) {
      // The first frame of a run is forgotten if no buffer is free: neither the drop count nor the
      // running time moves, and the next frame counts as the first.
      if (frames_received_ < 2) {
        frames_received_ = 0;
      } else {
        running_ts_us_ += FrameDurationUs();
        ++frames_dropped_;
      }
      return 0;
    }
    ok = EncodeFromBuffer(env, key_frame, *frame, index);
  } else if (!texture_outside_) {
    ok = EncodeFromTexture(env, key_frame, *frame);
  }
  if (!ok) {
    ProcessHWError(true);
    return FailResult();
  }
  // One record for each frame accepted, in order. DeliverReady relies on that order to match
  // outputs with frames.
  PendingFrameInfo info;
  info.timestamp_ms = frame->timestamp_ms;
  info.pts_us = frame->pts_us;
  info.encode_start_ms = encode_start;
  // The same formula as the timestamp given to the codec in EncodeFromBuffer and
  // EncodeFromTexture; the two have to stay equal.
  info.queued_us = business_type_ == 0 ? frame->timestamp_ms * 1000 : running_ts_us_;
  memcpy(info.user_data, frame->user_data, sizeof(info.user_data));
  info.rotation = frame->rotation;
  info.color_space = frame->color_space;
  pending_.push_back(info);
  // An output drained before its record existed may be waiting in ready_, and the new record can
  // release it.
  DeliverReady(false);
  last_input_ms_ = running_ts_us_ / 1000;
  running_ts_us_ += FrameDurationUs();
  // The first poll comes after 20 ms and later ones at 100 ms, so outputs arrive even if no
  // further frame does.
  if (!poll_armed_ && poll_task_) ArmPoll(20);
  return 0;
}

// Schedules one run of the polling task. Without a queue nothing is armed, and outputs are then
// collected just in Encode and Flush.
void MediaCodecEncoder::ArmPoll(uint32_t delay_ms) {
  if (!queue_ || !poll_task_) return;
  uint64_t id = 0;
  int32_t error = 0;
  poll_timer_ = queue_->StartTimerTask(poll_task_, delay_ms, &id, false, &error);
  poll_armed_ = poll_timer_ != nullptr;
}

bool MediaCodecEncoder::RunOutputPoll() {
  if (!poll_armed_ || software_fallback_) return false;
  // Encode has drained less than 100 ms ago, so this run only schedules the next.
  if (Now() - last_drain_ms_ < 100) {
    ArmPoll(100);
    return true;
  }
  JNIEnv* env = RtcJniAttachCurrentThreadIfNeeded();
  if (!env) return false;
  std::weak_ptr<OwnerCell> cell = owner_cell_;
  {
    RtcJniLocalFrame frame(env);
    DrainOutputs(env);
  }
  // A failed drain can restart or release the codec, which clears poll_armed_. This run then ends,
  // and the next accepted frame arms polling again.
  if (cell.expired() || !poll_armed_) return false;
  LogEncodeStatistics(false);
  ArmPoll(100);
  return true;
}

// Compares the frame with the running configuration and restarts the codec if the input kind, the
// size, the EGL context or the key interval has changed. True means the codec fits the frame.
bool MediaCodecEncoder::ReconfigureIfNeeded(const RawVideoFrame& frame) {
  bool needed = false;
  const bool texture = IsTextureFrame(frame);
  if (texture != use_surface_) {
    // Closes the statistics interval while the old settings still apply.
    LogEncodeStatistics(true);
    needed = true;
  }
  if (frame.width != width_ || frame.height != height_) {
    LogEncodeStatistics(true);
    width_ = frame.width;
    height_ = frame.height;
    needed = true;
  }
  if (texture && (frame.egl_context_changed || frame.shared_context != shared_context_)) {
    std::shared_ptr<void> helper = frame.surface_helper;
    // Done before the restart below, since InitEncodeInternal passes egl_context_ to the bridge.
    SetEglContext(frame.shared_context, frame.egl_context, helper);
    needed = true;
  }
  if (key_interval_changed_) {
    key_interval_changed_ = false;
    needed = true;
  }
  if (!needed) return true;
  Release();
  // The input kind is passed from the frame because Release has cleared use_surface_. The zeros
  // keep the bitrate and frame rate.
  const bool ok = InitEncodeInternal(width_, height_, 0, 0, texture) == 0;
  PostEvent(kEncoderEventReconfigured, 4);
  return ok;
}

void MediaCodecEncoder::SetEglContext(uint64_t shared_context, void* egl_context, const std::shared_ptr<void>&) {
  // An id of 0 leaves the current context as it is.
  if (shared_context == 0) return;
  shared_context_ = shared_context;
  JNIEnv* env = RtcJniAttachCurrentThreadIfNeeded();
  if (!env) return;
  if (egl_context_) env->DeleteGlobalRef(egl_context_);
  egl_context_ = nullptr;
  // Only an EGL-context registry given at construction supplies contexts; the factory gives none.
  (void)egl_context;
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    RTC_LOG(kLogInfo) << "error calling NewGlobalRef for EGL Context.";
  }
}

// Converts an I420 frame into the codec's input buffer and queues it. False sends Encode to the
// error rule.
bool MediaCodecEncoder::EncodeFromBuffer(JNIEnv* env, bool key_frame, const RawVideoFrame& frame, int32_t index) {
  // The index comes from the bridge, so it is checked against the list before use.
  if (use_surface_ || index < 0 || index >= static_cast<int32_t>(input_buffers_.size())) return false;
  // Failures here go through the error rule once, in Encode.
  auto* dst = static_cast<uint8_t*>(env->GetDirectBufferAddress(input_buffers_[index]));
  if (CheckJavaException(env)) return false;
  if (!dst || !frame.DataY() || !frame.DataU() || !frame.DataV()) return false;
  uint32_t fourcc = libyuv::FOURCC_I420;
  if (encoder_fourcc_ == "NV12") fourcc = libyuv::FOURCC_NV12;
  if (encoder_fourcc_ == "NV21") fourcc = libyuv::FOURCC_NV21;
  // Lines are packed at width_, so the picture takes the yuv_size_ bytes each buffer was checked
  // for at the start. ReconfigureIfNeeded has already made width_ and height_ equal to the
  // frame's.
  if (libyuv::ConvertFromI420(frame.DataY(), frame.lineSize_[0], frame.DataU(), frame.lineSize_[1], frame.DataV(),
                              frame.lineSize_[2], dst, width_, width_, height_, fourcc) != 0) {
    return false;
  }
  const int64_t ts = business_type_ == 0 ? frame.timestamp_ms * 1000 : running_ts_us_;
  const jboolean ok = env->CallBooleanMethod(j_encoder_, j_encode_buffer_, static_cast<jboolean>(key_frame), index,
                                             yuv_size_, static_cast<jlong>(ts));
  const bool thrown = CheckJavaException(env);
  if (thrown || !ok) {
    ReportEncoderError(kMcErrEncodeBuffer, thrown ? -2 : -1);
    return false;
  }
  return true;
}

// Hands a texture to the bridge, which draws it on the codec's input surface. The local matrix
// reference is dropped after the call, whatever its result.
bool MediaCodecEncoder::EncodeFromTexture(JNIEnv* env, bool key_frame, const RawVideoFrame& frame) {
  if (!use_surface_) return false;
  jfloatArray matrix = env->NewFloatArray(16);
  if (!matrix) {
    CheckJavaException(env);
    return false;
  }
  env->SetFloatArrayRegion(matrix, 0, 16, frame.transform);
  const int32_t is_2d = frame.format == kEncoderPixelFormatTextureOES ? 0 : 1;
  static const int32_t kModes[] = {1, 2, 3, 3, 0};
  // Tags 0 to 4 map to modes 1, 2, 3, 3 and 0, and other tags to 3. The flag adds bit 0x10, so tag
  // 1 with the flag set gives 18.
  int32_t mode = frame.tag >= 0 && frame.tag <= 4 ? kModes[frame.tag] : 3;
  if (frame.texture_flag != 0) mode |= 0x10;
  const int64_t ts = business_type_ == 0 ? frame.timestamp_ms * 1000 : running_ts_us_;
  const jboolean ok =
      env->CallBooleanMethod(j_encoder_, j_encode_texture_, static_cast<jboolean>(key_frame), frame.texture_id, is_2d,
                             frame.texture_width, frame.texture_height, matrix, mode, static_cast<jlong>(ts));
  const bool thrown = CheckJavaException(env);
  env->DeleteLocalRef(matrix);
  if (thrown || !ok) {
    ReportEncoderError(kMcErrEncodeTexture, thrown ? -2 : -1);
    return false;
  }
  return true;
}

// Collects outputs until the bridge has none left. False means that an error has already been
// through ProcessHWError, so callers must not apply the rule again.
bool MediaCodecEncoder::DrainOutputs(JNIEnv* env) {
  // RunOutputPoll reads this to skip a drain that would follow too soon.
  last_drain_ms_ = Now();
  while (true) {
    jobject info = env->CallObjectMethod(j_encoder_, j_dequeue_output_);
    if (CheckJavaException(env)) {
      ProcessHWError(true);
      ReportEncoderError(kMcErrDequeueOutput, -2);
      return false;
    }
    if (!info) return true;
    const jint index = env->GetIntField(info, j_info_index_);
    if (index == -1) {
      env->DeleteLocalRef(info);
      ProcessHWError(true);
      ReportEncoderError(kMcErrOutputIndex, -1);
      return false;
    }
    // The end-of-stream marker carries no picture and ends the drain as a success.
    if (env->GetBooleanField(info, j_info_eos_)) {
      env->DeleteLocalRef(info);
      return true;
    }
    jobject buffer = env->GetObjectField(info, j_info_buffer_);
    const bool key = env->GetBooleanField(info, j_info_key_);
    const int64_t pts_us = env->GetLongField(info, j_info_pts_);
    // Freed on each turn, because one drain can handle many outputs within a single local frame.
    env->DeleteLocalRef(info);
    last_output_ms_ = pts_us / 1000;

    // The capacity is taken as the encoded size, so the bridge must supply a buffer that spans
    // exactly the encoded bytes.
    const jlong capacity = buffer ? env->GetDirectBufferCapacity(buffer) : -1;
    auto* address = buffer ? static_cast<uint8_t*>(env->GetDirectBufferAddress(buffer)) : nullptr;
    if (CheckJavaException(env) || (buffer && !address)) {
      if (buffer) env->DeleteLocalRef(buffer);
      ProcessHWError(true);
      ReportEncoderError(kMcErrOutputAddress, -2);
      return false;
    }
    // Posted for the first output; nothing in this file clears the flag, so restarts do not repeat
    // it.
    if (!first_output_) {
      first_output_ = true;
      PostEvent(kEncoderEventFirstFrame, 6);
    }
    // Queued even without data, when there is no callback or the buffer is empty, so that the
    // output still uses up its frame's record and the pairing stays in step.
    ReadyOutput ready;
    ready.key = key;
    ready.pts_us = pts_us;
    if (callback_ && address && capacity > 0) {
      ready.size = static_cast<int32_t>(capacity);
      bool has_start_code = !FindNaluIndices(address, static_cast<size_t>(ready.size)).empty();
      if (format_.type == kH264 && !has_start_code) {
        // Hand the buffer back first, so the codec is not left a buffer short.
        env->CallBooleanMethod(j_encoder_, j_release_output_, index);
        CheckJavaException(env);
        env->DeleteLocalRef(buffer);
        ProcessHWError(true);
        return false;
      }
      // Copied because the codec may reuse the buffer once it is released below. If the allocation
      // fails, the output is counted but not passed on.
      ready.data = static_cast<uint8_t*>(malloc(static_cast<size_t>(ready.size)));
      if (ready.data) memcpy(ready.data, address, static_cast<size_t>(ready.size));
    }
    const jboolean released = env->CallBooleanMethod(j_encoder_, j_release_output_, index);
    const bool thrown = CheckJavaException(env);
    if (buffer) env->DeleteLocalRef(buffer);
    if (thrown || !released) {
      // The copy is not in ready_ yet, so nothing else would free it.
      free(ready.data);
      ProcessHWError(true);
      ReportEncoderError(kMcErrReleaseOutput, thrown ? -2 : -1);
      return false;
    }
    ready_.push_back(ready);
    DeliverReady(false);
  }
}

void MediaCodecEncoder::DeliverReady(bool force) {
  // Outputs are in decode order and the frames' information in queue order: pair them in turn.
  constexpr size_t kMaxHeld = 4;
  // An output waits for a record unless forced. Up to four may wait; when a fifth arrives without
  // a record, the oldest goes out alone with its own timestamp.
  while (!ready_.empty() && (!pending_.empty() || force || ready_.size() > kMaxHeld)) {
    const ReadyOutput output = ready_.front();
    ready_.pop_front();
    if (pending_.empty()) {
      DeliverOutput(output, nullptr);
    } else {
      const PendingFrameInfo pending = pending_.front();
      pending_.pop_front();
      DeliverOutput(output, &pending);
    }
  }
}

// Frees the copies that were not delivered.
void MediaCodecEncoder::DropReady() {
  for (auto& r : ready_) free(r.data);
  ready_.clear();
}

// Builds the encoded frame from an output and its record, passes it to the callback and updates
// the statistics. A null info means that no record was found.
void MediaCodecEncoder::DeliverOutput(const ReadyOutput& output, const PendingFrameInfo* info) {
  PendingFrameInfo pending;
  if (info) {
    pending = *info;
  } else {
    // No frame recorded for it: its own time stands for the queued one.
    pending.timestamp_ms = output.pts_us / 1000;
    pending.queued_us = output.pts_us;
  }
  const int64_t pts_us = output.pts_us;
  const bool key = output.key;
  int32_t result = 0;
  if (output.data) {
    uint8_t* copy = output.data;
    const int32_t size = output.size;
    auto out = std::make_shared<EncodedVideoFrame>(copy, size, width_, height_, static_cast<int32_t>(ssrc_),
                                                   pts_us / 1000, pts_us, key ? 1 : 2, pending.rotation,
                                                   format_.type);
    out->pts_us = pts_us;
    out->color_space = pending.color_space;
    memcpy(out->user_data, pending.user_data, sizeof(out->user_data));
    out->encode_start_ms = pending.encode_start_ms;
    out->encode_end_ms = Now();
    out->temporal_id = 0;
    out->reference_distance = 1;
    out->screen_coding = 1;
    out->key_frame = key ? 1 : 0;
    int qp = -1;
    const bool parsed = format_.type == kH265 ? parser_.ParseH265Bitstream(copy, static_cast<size_t>(size))
                                              : parser_.ParseBitstream(static_cast<const uint8_t*>(copy),
                                                                       static_cast<size_t>(size));
    // The QP is read from the bitstream itself. If parsing fails, the frame is sent without one
    // and adds nothing to the sum.
    if (parsed && parser_.GetLastSliceQp(&qp) && qp >= 0) {
      interval_qp_ += qp;
      out->qp = static_cast<uint8_t>(qp);
    }
    out->picture_id = static_cast<uint16_t>(picture_ids_.NextPictureId());
    // Outputs come in decode order, so with B-frames their presentation times go back and
    // forth: the decode times are the queued inputs' times in order, less the delay. Without
    // B-frames an output's own time is its decode time, whatever its pairing with the records.
    int64_t dts = business_type_ == 0 ? pending.timestamp_ms * 1000
                  : b_frames_ == 0    ? pts_us - b_frame_delay_us_
                                      : pending.queued_us - b_frame_delay_us_;
    // The pairing slips when a surface-fed codec runs more than the held outputs ahead of the
    // Encode calls (a busy plugin thread): the later records are earlier pictures'. The muxer
    // refuses a decode time that does not rise, and with it the part, so it rises by one at least.
    if (last_dts_us_ != INT64_MIN && dts <= last_dts_us_) dts = last_dts_us_ + 1;
    // The raised value is stored, so late records climb one by one: after 500000, computed times
    // of 480000 and 490000 go out as 500001 and 500002.
    last_dts_us_ = dts;
    out->dts_us = dts;
    // Starts the 600 ms window in which Encode turns down key frame requests.
    if (key && business_type_ == 1) last_key_frame_ms_ = Now();
    result = callback_ ? callback_->OnEncodedFrame(out) : 0;
  }
  // Without a recorded start time the encoding cost counts as 0.
  const int64_t encode_ms = pending.encode_start_ms >= 1 ? Now() - pending.encode_start_ms : 0;
  ++frames_encoded_;
  ++interval_frames_;
  interval_bytes_ += output.size;
  interval_encode_ms_ += encode_ms;
  LogEncodeStatistics(false);
  // With -2 the callback asks for less input, and Encode then drops the next frame.
  if (result == -2) drop_next_input_ = true;
}

void MediaCodecEncoder::LogEncodeStatistics(bool forced) {
  const int64_t d = Now() - interval_start_ms_;
  // Logs after 10 seconds, or at once if forced. An interval shorter than 1 ms is skipped, as the
  // divisions below need a non-zero length.
  if (d < 1 || !(d > 9999 || forced)) return;
  const int32_t frames = std::max(interval_frames_, 1);
  // Bits per millisecond are kbps: 1250000 bytes in 10000 ms give 1000. The frame rate is rounded
  // to the nearest: 299 frames in 10000 ms give 30.
  RTC_LOG(kLogInfo) << "MediaCodec encoded " << frames_encoded_ << " bitrate " << interval_bytes_ * 8 / d
                    << " kbps target " << last_kbps_ << " fps " << (interval_frames_ * 1000 + d / 2) / d
                    << " encode ms " << interval_encode_ms_ / frames << " qp " << interval_qp_ / frames;
  interval_start_ms_ = Now();
  interval_frames_ = 0;
  interval_bytes_ = interval_qp_ = interval_encode_ms_ = 0;
}

// Signals the end of the stream and waits for the remaining outputs. It returns 0 even if the
// signal fails or some outputs do not arrive.
int32_t MediaCodecEncoder::Flush() {
  if (!initialised_) return -7;
  JNIEnv* env = RtcJniAttachCurrentThreadIfNeeded();
  if (!env) return -1;
  RtcJniLocalFrame frame(env);
  const jint rc = env->CallIntMethod(j_encoder_, j_eos_);
  if (CheckJavaException(env) || rc != 0) return 0;
  // Polls at 10 ms steps for at most 100 rounds, about a second plus the time the drains take.
  for (int round = 0; round < 100 && frames_received_ != frames_encoded_; ++round) {
    if (!DrainOutputs(env)) break;
    if (frames_received_ == frames_encoded_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Sends out what still waits for a record, since no more records will come.
  DeliverReady(true);
  return 0;
}

// Changes bitrate and frame rate while running. 1500900 bps becomes 1500 kbps. Less than 1000 bps
// or a frame rate of 0 leaves that value alone, and frame rates are capped at 60.
int32_t MediaCodecEncoder::SetRates(uint32_t bitrate_bps, uint32_t frame_rate) {
  if (software_fallback_) return 0;
  const int32_t kbps = static_cast<int32_t>(bitrate_bps / 1000);
  const int32_t fps = static_cast<int32_t>(std::min<uint32_t>(frame_rate, 60));
  if (kbps == last_kbps_ && fps == last_fps_) return 0;
  if (bitrate_bps >= 1000) last_kbps_ = kbps;
  if (fps != 0) last_fps_ = fps;
  // Before a start the values are just stored; a start that passes 0 picks them up.
  if (!initialised_ || !j_encoder_) return 0;
  JNIEnv* env = RtcJniAttachCurrentThreadIfNeeded();
  if (!env) return -1;
  RtcJniLocalFrame frame(env);
  const jboolean ok = env->CallBooleanMethod(j_encoder_, j_set_rates_, last_kbps_, last_fps_);
  const bool thrown = CheckJavaException(env);
  if (thrown || !ok) {
    ProcessHWError(true);
    ReportEncoderError(kMcErrSetRates, thrown ? -2 : -1);
    // After a switch to software the rates no longer concern this encoder, so the caller sees
    // success.
    return software_fallback_ ? 0 : -1;
  }
  return 0;
}

// Takes the task queue that polling needs, or a new key interval in milliseconds for business type
// 0. Other messages are ignored with 0.
int32_t MediaCodecEncoder::HandleControlMessage(const std::shared_ptr<EncoderParam>& param) {
  if (!param) return 0;
  if (param->kind == EncoderQueueParam::kEncoderControlTaskQueue) {
    if (auto* q = dynamic_cast<EncoderQueueParam*>(param.get())) queue_ = q->queue;
  } else if (param->kind == 8 && business_type_ == 0) {
    // The codec is not touched here; ReconfigureIfNeeded restarts it at the next frame.
    key_interval_changed_ = true;
    // The stored maximum goes in as milliseconds and comes back unchanged: 5 becomes 5000 and then
    // 5 again.
    ComputeBusinessZeroKeyInterval(static_cast<int32_t>(param->value), max_key_frame_interval_s_ * 1000);
  }
  return 0;
}

// Writes the answer into the parameter. An unknown kind leaves it unchanged and still returns 0,
// so the result does not show whether the property is supported.
int32_t MediaCodecEncoder::QueryProperty(const std::shared_ptr<EncoderParam>& param) {
  if (!param) return -1;
  switch (param->kind) {
    case kEncoderPropertyHardware:
      param->value = 1;
      break;
    case kEncoderPropertyWidthAlignment:
      param->value = 16;
      break;
    case kEncoderPropertyImplName:
      param->text = imp_name_;
      break;
    default:
      break;
  }
  return 0;
}
