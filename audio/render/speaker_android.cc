/*
 * Plays 16-bit PCM through OpenSL ES. SendDataToRender copies the owner's bytes into a ring, from
 * which the platform's buffer callback takes one 20 ms chunk at a time, or silence when less than
 * a chunk waits. Start or SendDataToRender launches playback once four chunks are in the ring;
 * after that each finished buffer brings in the next. ring_mutex_ guards the ring, the in-flight
 * list and the played count; where api_mutex_ is needed too, it is taken first. GetPos counts
 * finished data buffers, so it trails what was accepted.
 */
#include "audio/render/speaker_android.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "base/log/zel_log.h"
#include "base/rtc/rtc_log.h"
#include "base/thread/mutex.h"

namespace {

constexpr const char* kTag = "audio_render";
constexpr const char* kFile = "speaker_android";
#define SPK_ERROR(...) ZelLogPrintf(kZelLogError, kZelLogModuleSdk, kFile, __LINE__, kTag, __VA_ARGS__)
// Platform results are only checked into the stream log; Init goes on.
#define SL_CHECK(expr)                                                        \
  do {                                                                        \
    if ((expr) != SL_RESULT_SUCCESS) {                                        \
      RTC_LOG(kZelLogWarn) << "CHECK((result) == (((SLuint32) 0x00000000)))"; \
    }                                                                         \
  } while (0)

// The buffer queue holds this many chunks; the writer leaves them alone while they play.
constexpr int32_t kQueueBuffers = 2;

// OpenSL ES takes rates in millihertz: 44100 becomes 44100000. A rate outside the list gives 0,
// which Init passes on to CreateAudioPlayer.
SLuint32 ToSLRate(int32_t rate) {
  switch (rate) {
    case 8000: case 11025: case 12000: case 16000: case 22050: case 24000:
    case 32000: case 44100: case 48000: case 64000: case 88200: case 96000:
      return static_cast<SLuint32>(rate) * 1000;
    default:
      return 0;
  }
}

}  // namespace

std::shared_ptr<OpenSLEngine> OpenSLEngine::Acquire() {
  // Never destroyed: speakers may be released during process exit.
  static Mutex* mutex = new Mutex;
  // Weak, so speakers alive together share one engine without this entry keeping it alive; once
  // the last has let go, the next call builds a new one.
  static std::weak_ptr<OpenSLEngine>* current = new std::weak_ptr<OpenSLEngine>;
  MutexLock lock(mutex);
  if (auto live = current->lock()) return live;
  SLObjectItf object = nullptr;
  if (slCreateEngine(&object, 0, nullptr, 0, nullptr, nullptr) != SL_RESULT_SUCCESS || !object) return nullptr;
  if ((*object)->Realize(object, SL_BOOLEAN_FALSE) != SL_RESULT_SUCCESS) {
    (*object)->Destroy(object);
    return nullptr;
  }
  auto engine = std::make_shared<OpenSLEngine>();
  engine->object = object;
  SL_CHECK((*object)->GetInterface(object, SL_IID_ENGINE, &engine->engine));
  *current = engine;
  return engine;
}

SpeakerAndroid::SpeakerAndroid() : engine_(OpenSLEngine::Acquire()) {}

SpeakerAndroid::~SpeakerAndroid() {
  // Owners uninitialise first; one that did not still gets its player stopped and freed.
  if (player_object_ || mix_object_ || ring_) Uninit();
  engine_.reset();
}

// A curve of 60 dB per factor of ten: 100 gives 0, 50 gives -1806, 10 gives -6000. Zero has no
// logarithm and maps to the minimum; 200 gives +1806, which SetVolume cuts to the player's
// maximum.
int32_t SpeakerAndroid::VolumeToMillibel(int32_t percent) {
  if (percent <= 0) return SL_MILLIBEL_MIN;
  const long level = lround(6000.0 * log10(percent / 100.0));
  return level < SL_MILLIBEL_MIN ? SL_MILLIBEL_MIN : static_cast<int32_t>(level);
}

int32_t SpeakerAndroid::Init(const AudioRenderParams& params) {
  MutexLock api(&api_mutex_);
  params_ = params;
  if (player_object_ || mix_object_) {
    SPK_ERROR("speaker Init twice");
    return -4;
  }
  if (!engine_ || !engine_->engine) {
    SPK_ERROR("speaker Init without engine");
    return -1;
  }
  const SLuint32 channels = params.channels == 2 ? 2 : 1;
  SLDataLocator_AndroidSimpleBufferQueue locator = {SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE, kQueueBuffers};
  SLDataFormat_PCM format = {SL_DATAFORMAT_PCM,
                             static_cast<SLuint32>(params.channels),
                             ToSLRate(params.sample_rate),
                             SL_PCMSAMPLEFORMAT_FIXED_16,
                             16,
                             channels == 2 ? (SL_SPEAKER_FRONT_LEFT | SL_SPEAKER_FRONT_RIGHT) : SL_SPEAKER_FRONT_CENTER,
                             SL_BYTEORDER_LITTLEENDIAN};
  SLDataSource source = {&locator, &format};

  SLEngineItf engine = engine_->engine;
  SL_CHECK((*engine)->CreateOutputMix(engine, &mix_object_, 0, nullptr, nullptr));
  if (mix_object_) {
    SL_CHECK((*mix_object_)->Realize(mix_object_, SL_BOOLEAN_FALSE));
    SL_CHECK((*mix_object_)->GetInterface(mix_object_, SL_IID_OUTPUTMIX, &mix_));
  }
  SLDataLocator_OutputMix mix_locator = {SL_DATALOCATOR_OUTPUTMIX, mix_object_};
  SLDataSink sink = {&mix_locator, nullptr};
  // OpenSL ES hands out these interfaces only if they were requested at creation; the play
  // interface needs no request.
  const SLInterfaceID ids[2] = {SL_IID_BUFFERQUEUE, SL_IID_VOLUME};
  const SLboolean required[2] = {SL_BOOLEAN_TRUE, SL_BOOLEAN_TRUE};
  SL_CHECK((*engine)->CreateAudioPlayer(engine, &player_object_, &source, &sink, 2, ids, required));
  if (!player_object_) {
    SPK_ERROR("speaker CreateAudioPlayer failed. sampleRate %d channels %d", params.sample_rate, params.channels);
  } else {
    SL_CHECK((*player_object_)->Realize(player_object_, SL_BOOLEAN_FALSE));
    SL_CHECK((*player_object_)->GetInterface(player_object_, SL_IID_PLAY, &play_));
    SL_CHECK((*player_object_)->GetInterface(player_object_, SL_IID_VOLUME, &volume_));
    SL_CHECK((*player_object_)->GetInterface(player_object_, SL_IID_ANDROIDSIMPLEBUFFERQUEUE, &queue_));
  }
  // Playback cannot do without the queue. play_ and volume_ may stay null after a failed lookup,
  // so their uses are guarded.
  if (!queue_) {
    SPK_ERROR("speaker CreateAudioPlayer Play.abq is NULL");
    if (player_object_) (*player_object_)->Destroy(player_object_);
    if (mix_object_) (*mix_object_)->Destroy(mix_object_);
    player_object_ = mix_object_ = nullptr;
    play_ = nullptr;
    volume_ = nullptr;
    mix_ = nullptr;
    return -1;
  }
  SL_CHECK((*queue_)->RegisterCallback(queue_, &SpeakerAndroid::OnBufferQueueThunk, this));
  if (play_) {
    SL_CHECK((*play_)->SetCallbackEventsMask(play_, 0x1F));
    SL_CHECK((*play_)->SetPositionUpdatePeriod(play_, 30));
  }
  if (volume_) SL_CHECK((*volume_)->SetMute(volume_, SL_BOOLEAN_FALSE));

  // Whole sample frames per chunk, so a chunk never splits a sample.
  bytes_per_second_.store(params.sample_rate * params.channels * 2);
  // 44100 Hz stereo gives 882 * 2 * 2 = 3528 bytes; 11025 Hz mono gives 220 * 2 = 440.
  const int32_t chunk = params.sample_rate / 50 * params.channels * 2;
  chunk_.store(chunk);
  handed_.store(0);
  MutexLock lock(&ring_mutex_);
  // The buffer queue plays from the caller's memory without copying, so the silence has to last as
  // long as the player.
  silence_.assign(static_cast<size_t>(std::max(chunk, 0)), 0);
  scratch_.assign(silence_.size(), 0);
  in_flight_.clear();
  played_data_bytes_ = 0;
  // The size is a multiple of the chunk and reads take one chunk each, so a chunk lies in one
  // piece and can be played in place.
  if (AudioRingBuffer_Create(&ring_, static_cast<size_t>(chunk) * kSpeakerRingChunks, 1) == 0) {
    AudioRingBuffer_Init(ring_);
  }
  return 0;
}

void SpeakerAndroid::OnBufferQueueThunk(SLAndroidSimpleBufferQueueItf, void* context) {
  static_cast<SpeakerAndroid*>(context)->OnBufferQueue();
}

// Runs on a platform thread when a buffer finishes. in_flight_ mirrors the platform's queue,
// oldest first, so its front tells whether that buffer was data or silence.
void SpeakerAndroid::OnBufferQueue() {
  MutexLock lock(&ring_mutex_);
  if (!in_flight_.empty()) {
    if (in_flight_.front()) played_data_bytes_ += chunk_.load();
    in_flight_.pop_front();
  }
  // The chain ends here after Stop or Flush; clearing enqueued_ lets a later launch begin a new
  // one.
  if (!running_.load()) {
    enqueued_.store(false);
    return;
  }
  EnqueueNext();
}

// Needs ring_mutex_. A refused buffer is not recorded, as no callback will come for it.
bool SpeakerAndroid::Enqueue(const uint8_t* data, bool is_data) {
  if (!queue_) return false;
  if ((*queue_)->Enqueue(queue_, data, static_cast<SLuint32>(chunk_.load())) != SL_RESULT_SUCCESS) {
    RTC_LOG(kZelLogWarn) << "CHECK((rv) == (((SLuint32) 0x00000000)))";
    return false;
  }
  in_flight_.push_back(is_data);
  return true;
}

// Needs ring_mutex_. Less than a full chunk stays in the ring: with 1764 of 3528 bytes waiting,
// silence is queued and the data goes out once the chunk is complete.
void SpeakerAndroid::EnqueueNext() {
  const int32_t chunk = chunk_.load();
  void* ptr = nullptr;
  if (ring_ && chunk > 0 && AudioRingBuffer_AvailableRead(ring_) >= static_cast<size_t>(chunk) &&
      AudioRingBuffer_Read(ring_, &ptr, scratch_.data(), static_cast<size_t>(chunk)) == static_cast<size_t>(chunk)) {
    if (Enqueue(static_cast<const uint8_t*>(ptr), true)) handed_.fetch_add(chunk);
    return;
  }
  // An underrun: keep the queue going without waiting on this thread.
  if (!silence_.empty()) Enqueue(silence_.data(), false);
}

// Needs ring_mutex_. Fills both places, so one buffer plays while the callback supplies the next.
void SpeakerAndroid::Launch() {
  if (!queue_) {
    SPK_ERROR("speaker Launch Play.abq is NULL");
    return;
  }
  for (int i = 0; i < kQueueBuffers; ++i) EnqueueNext();
  enqueued_.store(true);
}

void SpeakerAndroid::Start() {
  MutexLock api(&api_mutex_);
  if (play_) SL_CHECK((*play_)->SetPlayState(play_, SL_PLAYSTATE_PLAYING));
  running_.store(true);
  // After Pause the buffers are still queued and the new play state is enough; launching again
  // would queue extra ones.
  if (enqueued_.load()) return;
  MutexLock lock(&ring_mutex_);
  const int32_t chunk = chunk_.load();
  if (ring_ && chunk > 0 &&
      AudioRingBuffer_AvailableRead(ring_) >= static_cast<size_t>(chunk) * kSpeakerStartChunks) {
    Launch();
  }
}

void SpeakerAndroid::Pause() {
  MutexLock api(&api_mutex_);
  if (play_) SL_CHECK((*play_)->SetPlayState(play_, SL_PLAYSTATE_PAUSED));
}

void SpeakerAndroid::ClearQueue(const char* missing_text) {
  if (!queue_) {
    SPK_ERROR("%s", missing_text);
    return;
  }
  SL_CHECK((*queue_)->Clear(queue_));
  in_flight_.clear();
}

// running_ drops before the locks are taken, so a callback arriving meanwhile does not refill the
// queue. Unlike Flush, this keeps the ring's data.
void SpeakerAndroid::Stop() {
  running_.store(false);
  MutexLock api(&api_mutex_);
  if (play_) SL_CHECK((*play_)->SetPlayState(play_, SL_PLAYSTATE_STOPPED));
  MutexLock lock(&ring_mutex_);
  ClearQueue("speaker Stop Play.abq is NULL");
  // Nothing is queued any more: a later Start launches again.
  enqueued_.store(false);
  played_data_bytes_ = 0;
}

void SpeakerAndroid::Flush() {
  running_.store(false);
  SLuint32 state = SL_PLAYSTATE_STOPPED;
  {
    MutexLock api(&api_mutex_);
    if (play_) SL_CHECK((*play_)->GetPlayState(play_, &state));
  }
  const bool was_playing = state == SL_PLAYSTATE_PLAYING;
  // Pause and Resume lock api_mutex_ themselves, so it is not held across either call.
  if (was_playing) Pause();
  {
    MutexLock api(&api_mutex_);
    MutexLock lock(&ring_mutex_);
    ClearQueue("speaker Flush Play.abq is NULL");
    enqueued_.store(false);
    if (ring_) AudioRingBuffer_Init(ring_);
    // The position starts again from 0; the plugin takes such a step back as its new reference
    // without turning its clock back.
    handed_.store(0);
    played_data_bytes_ = 0;
  }
  // The ring is empty now, so sound returns only when four new chunks have arrived.
  if (was_playing) Resume();
}

void SpeakerAndroid::Uninit() {
  // Empties the buffer queue first, so no queued buffer points into the ring when it is freed. A
  // callback still arriving before the player is destroyed returns early, as running_ is false.
  Stop();
  MutexLock api(&api_mutex_);
  {
    MutexLock lock(&ring_mutex_);
    if (ring_) AudioRingBuffer_Free(ring_);
    ring_ = nullptr;
  }
  // Destroying the player joins its callback thread; no ring lock may be held here.
  if (player_object_) (*player_object_)->Destroy(player_object_);
  player_object_ = nullptr;
  play_ = nullptr;
  volume_ = nullptr;
  queue_ = nullptr;
  if (mix_object_) (*mix_object_)->Destroy(mix_object_);
  mix_object_ = nullptr;
  mix_ = nullptr;
}

// Muting happens at the player, which goes on consuming buffers, so GetPos keeps advancing.
void SpeakerAndroid::SetMute(bool mute) {
  MutexLock api(&api_mutex_);
  if (volume_) SL_CHECK((*volume_)->SetMute(volume_, mute ? SL_BOOLEAN_TRUE : SL_BOOLEAN_FALSE));
}

void SpeakerAndroid::SetVolume(int32_t percent) {
  MutexLock api(&api_mutex_);
  if (!volume_) return;
  int32_t level = VolumeToMillibel(percent);
  SLmillibel max_level = 0;
  if ((*volume_)->GetMaxVolumeLevel(volume_, &max_level) == SL_RESULT_SUCCESS) level = std::min<int32_t>(level, max_level);
  SL_CHECK((*volume_)->SetVolumeLevel(volume_, static_cast<SLmillibel>(level)));
}

int32_t SpeakerAndroid::SendDataToRender(const uint8_t* data, int32_t length) {
  if (!data || length <= 0) return 0;
  MutexLock lock(&ring_mutex_);
  const int32_t chunk = chunk_.load();
  if (!ring_ || chunk <= 0) return 0;
  const size_t free_bytes = AudioRingBuffer_AvailableWrite(ring_);
  if (free_bytes < static_cast<size_t>(chunk) * kSpeakerStartChunks) return 0;
  // The chunks in the buffer queue are played from the ring in place: never write over them.
  const size_t room = free_bytes - static_cast<size_t>(chunk) * kQueueBuffers;
  // With 14112 bytes free and 3528-byte chunks, room is 7056: an offer of 1764 fits whole, one of
  // 10000 is cut to 7056. With one byte less free, the check above returns 0 and the owner offers
  // again later.
  const size_t taken = AudioRingBuffer_Write(ring_, data, std::min(room, static_cast<size_t>(length)));
  if (running_.load() && !enqueued_.load() &&
      AudioRingBuffer_AvailableRead(ring_) >= static_cast<size_t>(chunk) * kSpeakerStartChunks) {
    Launch();
  }
  return static_cast<int32_t>(taken);
}

int64_t SpeakerAndroid::GetPos() {
  const int32_t bps = bytes_per_second_.load();
  if (bps <= 0) return 0;
  int64_t played;
  {
    MutexLock lock(&ring_mutex_);
    // Counted when the platform has played a buffer, silence left out, so the clock stands
    // still while the queue runs dry.
    played = played_data_bytes_;
  }
  // Multiplies before dividing to keep whole milliseconds, then scales to microseconds: 70560
  // bytes at 176400 per second give 400, so 400000.
  return played * 1000 / bps * 1000;
}
