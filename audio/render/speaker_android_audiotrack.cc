#include "audio/render/speaker_android_audiotrack.h"

#include <algorithm>
#include <system_error>

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"
#include "sdk/jni_env.h"
#include "sdk/jni_register.h"

namespace {

constexpr const char* kTag = "audio_render";
constexpr const char* kFile = "speaker_android_audiotrack";
#define AT_ERROR(...) ZelLogPrintf(kZelLogError, kZelLogModuleSdk, kFile, __LINE__, kTag, __VA_ARGS__)

constexpr const char* kTrackClass = "android/media/AudioTrack";
constexpr int kStreamMusic = 3;
constexpr int kChannelOutStereo = 12;
constexpr int kChannelOutMono = 4;
constexpr int kEncodingPcm16 = 2;
constexpr int kModeStream = 1;

struct MethodSpec {
  const char* name;
  const char* signature;
};
const MethodSpec kMethods[] = {
    {"write", "([BII)I"}, {"play", "()V"},  {"pause", "()V"},          {"flush", "()V"},
    {"stop", "()V"},      {"release", "()V"}, {"setStereoVolume", "(FF)I"}, {"getPlayState", "()I"},
    {"getPlaybackHeadPosition", "()I"},
};

float Clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

}  // namespace

SpeakerAndroidAudioTrack::~SpeakerAndroidAudioTrack() {
  // Owners stop and uninitialise first; a thread still running here would outlive its speaker.
  EndWriteThread();
  MutexLock lock(&ring_mutex_);
  if (ring_) AudioRingBuffer_Free(ring_);
  ring_ = nullptr;
}

bool SpeakerAndroidAudioTrack::HasTrackMethods(JNIEnv* env, jclass cls, bool default_constructor) {
  if (!env || !cls) return false;
  if (default_constructor && !env->GetMethodID(cls, "<init>", "()V")) {
    JniRegister::CheckException(env);
    return false;
  }
  for (const auto& m : kMethods) {
    if (!env->GetMethodID(cls, m.name, m.signature)) {
      JniRegister::CheckException(env);
      return false;
    }
  }
  return true;
}

bool SpeakerAndroidAudioTrack::LookUpMethods(JNIEnv* env, jclass cls) {
  jmethodID* slots[] = {&write_, &play_, &pause_, &flush_, &stop_, &release_, &set_stereo_volume_, &get_play_state_,
                        &get_head_position_};
  for (size_t i = 0; i < sizeof(kMethods) / sizeof(kMethods[0]); ++i) {
    *slots[i] = env->GetMethodID(cls, kMethods[i].name, kMethods[i].signature);
    if (!*slots[i]) JniRegister::CheckException(env);
  }
  return true;
}

int32_t SpeakerAndroidAudioTrack::state() const {
  RecursiveMutexLock lock(&state_mutex_);
  return state_;
}

int32_t SpeakerAndroidAudioTrack::Init(const AudioRenderParams& params) {
  RecursiveMutexLock lock(&state_mutex_);
  params_ = params;
  if (state_ != kUninit) {
    AT_ERROR("Init occur error state %d", state_);
    return -4;
  }
  if (params.sample_format != 1) {
    AT_ERROR("Init failed format not support, %d", params.sample_format);
    return -1;
  }
  if (params.channels != 1 && params.channels != 2) {
    AT_ERROR("Init failed channel not support, %d", params.channels);
    return -2;
  }
  const int channel_config = params.channels == 2 ? kChannelOutStereo : kChannelOutMono;
  ScopedJniEnv env;
  if (!env.IsValid()) {
    AT_ERROR("Init failed jni_env_handle is null");
    return -3;
  }
  JNIEnv* e = env.GetEnv();
  jobject local = nullptr;
  jclass cls = nullptr;
  jclass replacement = JniRegister::Record().audio_output_class;
  // A named class is used only when it really offers the track's methods.
  replacement_ = replacement && HasTrackMethods(e, replacement, true);
  if (replacement && !replacement_) AT_ERROR("extend audioTrack class lacks methods, using AudioTrack");
  if (replacement_) {
    cls = static_cast<jclass>(e->NewLocalRef(replacement));
    local = e->NewObject(cls, e->GetMethodID(cls, "<init>", "()V"));
    if (JniRegister::CheckException(e) || !local) {
      AT_ERROR("extend audioTrack constructor exception. ");
      e->DeleteLocalRef(cls);
      return -6;
    }
  } else {
    cls = e->FindClass(kTrackClass);
    if (!cls) {
      JniRegister::CheckException(e);
      AT_ERROR("Init failed device not support. sampleRate %d", params.sample_rate);
      return -5;
    }
    jmethodID min_size = e->GetStaticMethodID(cls, "getMinBufferSize", "(III)I");
    const jint minimum =
        min_size ? e->CallStaticIntMethod(cls, min_size, params.sample_rate, channel_config, kEncodingPcm16) : -1;
    if (JniRegister::CheckException(e) || minimum < 0) {
      AT_ERROR("Init failed device not support. sampleRate %d", params.sample_rate);
      e->DeleteLocalRef(cls);
      return -5;
    }
    jmethodID ctor = e->GetMethodID(cls, "<init>", "(IIIIII)V");
    local = ctor ? e->NewObject(cls, ctor, kStreamMusic, params.sample_rate, channel_config, kEncodingPcm16, minimum,
                                kModeStream)
                 : nullptr;
    if (JniRegister::CheckException(e) || !local) {
      AT_ERROR("audioTrack constructor exception. sample_rate %d, channel %d, bufferSize %d", params.sample_rate,
               params.channels, minimum);
      e->DeleteLocalRef(cls);
      return -6;
    }
  }
  track_ = e->NewGlobalRef(local);
  e->DeleteLocalRef(local);
  LookUpMethods(e, cls);
  e->DeleteLocalRef(cls);

  bytes_per_second_.store(params.sample_rate * params.channels * 2);
  chunk_.store(params.sample_rate / 50 * params.channels * 2);
  written_.store(0);
  {
    MutexLock ring(&ring_mutex_);
    if (ring_) AudioRingBuffer_Free(ring_);
    ring_ = nullptr;
    scratch_.assign(static_cast<size_t>(chunk_.load()), 0);
    if (AudioRingBuffer_Create(&ring_, static_cast<size_t>(chunk_.load()) * kSpeakerRingChunks, 1) == 0) {
      AudioRingBuffer_Init(ring_);
    }
  }
  state_ = kStopped;
  ApplyVolume(e, volume_ / 100.0f);
  return 1;
}

bool SpeakerAndroidAudioTrack::CallVoid(JNIEnv* env, jmethodID method, const char* exception_text) {
  if (!env || !track_ || !method) return true;
  env->CallVoidMethod(track_, method);
  if (JniRegister::CheckException(env)) {
    if (exception_text) AT_ERROR("%s", exception_text);
    return false;
  }
  return true;
}

void SpeakerAndroidAudioTrack::ApplyVolume(JNIEnv* env, float level) {
  if (!env || !track_ || !set_stereo_volume_) return;
  const float v = Clamp01(level);
  env->CallIntMethod(track_, set_stereo_volume_, v, v);
  JniRegister::CheckException(env);
}

int32_t SpeakerAndroidAudioTrack::PlayState(JNIEnv* env) {
  if (!env || !track_ || !get_play_state_) return -1;
  const jint s = env->CallIntMethod(track_, get_play_state_);
  if (JniRegister::CheckException(env)) return -1;
  return s;
}

bool SpeakerAndroidAudioTrack::StartWriteThread() {
  try {
    thread_ = std::thread([this] { WriteLoop(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void SpeakerAndroidAudioTrack::EndWriteThread() {
  {
    MutexLock ring(&ring_mutex_);
    run_.store(false);
  }
  ring_cv_.NotifyAll();
  if (thread_.joinable()) thread_.join();
}

void SpeakerAndroidAudioTrack::Start() {
  RecursiveMutexLock lock(&state_mutex_);
  if (state_ != kStopped && state_ != kPaused) {
    AT_ERROR("Start occur error state %d", state_);
    return;
  }
  ScopedJniEnv env;
  if (env.IsValid() && !CallVoid(env.GetEnv(), play_, "AudioTrack play exception. maybe IllegalStateException.")) {
    return;
  }
  run_.store(true);
  if (!StartWriteThread()) {
    // The track plays but nothing feeds it: undo, report, and keep the state.
    run_.store(false);
    AT_ERROR("thread constructor failed");
    if (env.IsValid()) CallVoid(env.GetEnv(), pause_, nullptr);
    return;
  }
  state_ = kPlaying;
}

void SpeakerAndroidAudioTrack::Pause() {
  RecursiveMutexLock lock(&state_mutex_);
  if (state_ != kPlaying) {
    AT_ERROR("Pause occur error state %d", state_);
    return;
  }
  {
    MutexLock ring(&ring_mutex_);
    run_.store(false);
  }
  ring_cv_.NotifyAll();
  ScopedJniEnv env;
  if (env.IsValid()) CallVoid(env.GetEnv(), pause_, "AudioTrack pause exception. maybe IllegalStateException.");
  if (thread_.joinable()) thread_.join();
  state_ = kPaused;
}

void SpeakerAndroidAudioTrack::Stop() {
  RecursiveMutexLock lock(&state_mutex_);
  if (state_ != kPaused && state_ != kPlaying) {
    AT_ERROR("Stop occur error state %d", state_);
    return;
  }
  {
    MutexLock ring(&ring_mutex_);
    run_.store(false);
  }
  ring_cv_.NotifyAll();
  ScopedJniEnv env;
  if (env.IsValid()) CallVoid(env.GetEnv(), stop_, "AudioTrack stop exception. maybe IllegalStateException.");
  if (thread_.joinable()) thread_.join();
  state_ = kStopped;
}

void SpeakerAndroidAudioTrack::Flush() {
  RecursiveMutexLock lock(&state_mutex_);
  if (state_ == kUninit) {
    AT_ERROR("Flush occur error state %d", state_);
    return;
  }
  ScopedJniEnv env;
  JNIEnv* e = env.IsValid() ? env.GetEnv() : nullptr;
  const bool was_playing = PlayState(e) == kPlaying;
  if (was_playing) Pause();
  CallVoid(e, flush_, nullptr);
  {
    MutexLock ring(&ring_mutex_);
    if (ring_) AudioRingBuffer_Init(ring_);
    written_.store(0);
  }
  if (was_playing) Resume();
}

void SpeakerAndroidAudioTrack::Uninit() {
  RecursiveMutexLock lock(&state_mutex_);
  if (state_ == kUninit) {
    AT_ERROR("Uninit occur error state %d", state_);
    return;
  }
  if (state_ == kPaused || state_ == kPlaying) Stop();
  {
    MutexLock ring(&ring_mutex_);
    if (ring_) AudioRingBuffer_Free(ring_);
    ring_ = nullptr;
  }
  ScopedJniEnv env;
  if (env.IsValid() && track_) {
    CallVoid(env.GetEnv(), release_, nullptr);
    env->DeleteGlobalRef(track_);
  }
  track_ = nullptr;
  state_ = kUninit;
}

void SpeakerAndroidAudioTrack::SetVolume(int32_t percent) {
  RecursiveMutexLock lock(&state_mutex_);
  if (state_ == kUninit) {
    AT_ERROR("SetVolume occur error state %d", state_);
    return;
  }
  volume_ = percent;
  ScopedJniEnv env;
  if (env.IsValid()) ApplyVolume(env.GetEnv(), percent / 100.0f);
}

void SpeakerAndroidAudioTrack::SetMute(bool mute) {
  RecursiveMutexLock lock(&state_mutex_);
  if (state_ == kUninit) {
    AT_ERROR("SetMute occur error state %d", state_);
    return;
  }
  ScopedJniEnv env;
  if (env.IsValid()) ApplyVolume(env.GetEnv(), mute ? 0.0f : volume_ / 100.0f);
}

int32_t SpeakerAndroidAudioTrack::SendDataToRender(const uint8_t* data, int32_t length) {
  {
    RecursiveMutexLock lock(&state_mutex_);
    if (state_ == kUninit) {
      AT_ERROR("SendDataToRender occur error state %d", state_);
      return 0;
    }
  }
  if (!data || length <= 0) return 0;
  size_t taken = 0;
  bool wake = false;
  {
    MutexLock ring(&ring_mutex_);
    const size_t chunk = static_cast<size_t>(chunk_.load());
    if (!ring_ || chunk == 0 || AudioRingBuffer_AvailableWrite(ring_) < chunk * kSpeakerStartChunks) return 0;
    taken = AudioRingBuffer_Write(ring_, data, static_cast<size_t>(length));
    wake = AudioRingBuffer_AvailableRead(ring_) >= chunk * kSpeakerStartChunks;
  }
  if (wake) ring_cv_.NotifyAll();
  return static_cast<int32_t>(taken);
}

int64_t SpeakerAndroidAudioTrack::GetPos() {
  RecursiveMutexLock lock(&state_mutex_);
  if (state_ == kUninit) {
    AT_ERROR("GetPos occur error state %d", state_);
    return 0;
  }
  const int32_t rate = params_.sample_rate;
  if (rate <= 0) return 0;
  ScopedJniEnv env;
  JNIEnv* e = env.IsValid() ? env.GetEnv() : nullptr;
  const int32_t s = PlayState(e);
  if (s != kPaused && s != kPlaying) return 0;
  int64_t frames = 0;
  if (get_head_position_) {
    frames = static_cast<uint32_t>(e->CallIntMethod(track_, get_head_position_));
    if (JniRegister::CheckException(e)) frames = 0;
  } else if (bytes_per_second_.load() > 0) {
    frames = written_.load() * rate / bytes_per_second_.load();
  }
  return frames * 1000000 / rate;
}

void SpeakerAndroidAudioTrack::WriteLoop() {
  ScopedJniEnv env;
  JNIEnv* e = env.IsValid() ? env.GetEnv() : nullptr;
  const int32_t chunk = chunk_.load();
  jbyteArray array = nullptr;
  if (e && chunk > 0) {
    jbyteArray local = e->NewByteArray(chunk);
    if (JniRegister::CheckException(e)) local = nullptr;
    array = local;
  }
  while (run_.load()) {
    bool have = false;
    {
      MutexLock ring(&ring_mutex_);
      while (run_.load() && !(ring_ && AudioRingBuffer_AvailableRead(ring_) >= static_cast<size_t>(chunk))) {
        ring_cv_.Wait(&ring);
      }
      if (!run_.load()) break;
      void* ptr = nullptr;
      if (AudioRingBuffer_Read(ring_, &ptr, scratch_.data(), static_cast<size_t>(chunk)) == static_cast<size_t>(chunk)) {
        // Copied before the lock goes: the writer may reuse the chunk's bytes at once.
        if (array) {
          e->SetByteArrayRegion(array, 0, chunk, static_cast<const jbyte*>(ptr));
          JniRegister::CheckException(e);
        }
        have = true;
      }
    }
    if (!have) continue;
    if (array && track_ && write_) {
      e->CallIntMethod(track_, write_, array, 0, chunk);
      JniRegister::CheckException(e);
    }
    written_.fetch_add(chunk);
  }
  if (array) e->DeleteLocalRef(array);
}
