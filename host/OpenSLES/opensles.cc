// OpenSL ES stand-in: an engine, output mixes and PCM audio players over an Android simple buffer
// queue. Each realized player has a thread that, while playing, takes the queue's head buffer,
// copies its bytes into the capture (the moment a device would read them), waits for as long as
// those samples last at the player's rate and then calls the queue's callback, as a device's
// audio thread does.
#include <SLES/OpenSLES.h>
#include <SLES/OpenSLES_Android.h>
#include <SLES/host_opensles.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "base/thread/mutex.h"

namespace {

// Tests drive this through the OpenSL ES C interface and then read back what was played through
// the HostSL functions. slCreateEngine makes an Engine, whose table creates OutputMix and Player
// objects, and each must be realized before it hands out interfaces. Enqueue, Clear and
// SetPlayState change a Player under its mutex and wake its thread in Run, which plays the queue
// and calls back. Results go to a Capture shared by the Player and g_last, so the HostSL readers
// see the most recently created player even after it is destroyed. Interface ids are compared by
// address, so the entries of this array are the identities.
const SLInterfaceID_ kIids[8] = {
    {0x00000000, 0, 0, 0, {0, 0, 0, 0, 0, 0}}, {0x79216360, 0, 0, 1, {1, 0, 0, 0, 0, 1}},
    {0x8d97c260, 0, 0, 2, {1, 0, 0, 0, 0, 2}}, {0x97750f60, 0, 0, 3, {1, 0, 0, 0, 0, 3}},
    {0xef72b400, 0, 0, 4, {1, 0, 0, 0, 0, 4}}, {0x09e8ede0, 0, 0, 5, {1, 0, 0, 0, 0, 5}},
    {0x2bc99cc0, 0, 0, 6, {1, 0, 0, 0, 0, 6}}, {0x198e4940, 0, 0, 7, {1, 0, 0, 0, 0, 7}},
};

// Counts microseconds from the steady clock's own epoch. Run rebuilds a time_point of the same
// clock from such a value, so the two must keep using one clock.
int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What outlives a player, for tests.
struct Capture {
  // Guards the three vectors, which Run extends together: starts[i] and sizes[i] describe the same
  // buffer, and its bytes follow those of buffer i - 1 in pcm. The remaining fields are atomics,
  // so tests can read them without this lock. Run takes this mutex while holding the player's, so
  // code holding this one must not then lock a player.
  Mutex mutex;
  std::vector<uint8_t> pcm PXNE_GUARDED_BY(mutex);
  std::vector<int64_t> starts PXNE_GUARDED_BY(mutex);
  std::vector<uint32_t> sizes PXNE_GUARDED_BY(mutex);
  std::atomic<int64_t> max_callback_us{0};
  std::atomic<int64_t> callbacks{0};
  // Volume and mute are only recorded; the captured bytes are never scaled or silenced by them.
  std::atomic<int> volume{0};
  std::atomic<int> muted{0};
  std::atomic<int> play_state{SL_PLAYSTATE_STOPPED};
};

Mutex g_mutex;
// Replaced whenever a Player is constructed. This reference is what keeps the last capture
// readable after its player is gone.
std::shared_ptr<Capture> g_last PXNE_GUARDED_BY(g_mutex);
std::atomic<int> g_live_players{0};
// Upper limit that SetVolumeLevel enforces for every player. With the initial 0, a level of 1 is
// refused and -600 is accepted.
std::atomic<int> g_max_volume{0};
// Nonzero makes GetPosition fail, so a test can exercise a caller's error path.
std::atomic<int> g_position_fails{0};

// Returns a shared reference rather than a raw pointer, so the capture stays alive for the caller
// even if a new player replaces g_last once the lock is released.
std::shared_ptr<Capture> Last() {
  MutexLock lock(&g_mutex);
  return g_last;
}

struct Object;

// Every interface is a pointer to its table followed by the object it belongs to.
template <typename Table>
struct Itf {
  // Must stay the first member. Callers are given the address of this field, and OwnerOf casts
  // that address back to the whole Itf to find the owner.
  const Table* table;
  Object* owner;
};

// Base of the engine, mix and player. The self interface stores this, so an object must stay at
// the address where it was built; the creators allocate with new and ObjDestroy deletes.
struct Object {
  explicit Object(const SLObjectItf_* t) : self{t, this} {}
  virtual ~Object() = default;
  // Repeating this default call succeeds again; Player overrides it because it must start its
  // thread just once.
  virtual SLresult Realize() {
    realized = true;
    return SL_RESULT_SUCCESS;
  }
  virtual SLresult GetInterface(const SLInterfaceID iid, void* out) = 0;
  Itf<SLObjectItf_> self;
  bool realized = false;
};

// Recovers the object behind an interface handle. Neither cast is checked: T must be the owner's
// real type or a base of it, and the handle must come from an Itf built here.
template <typename T, typename Table>
T* OwnerOf(const Table* const* itf) {
  return static_cast<T*>(reinterpret_cast<const Itf<Table>*>(itf)->owner);
}

SLresult ObjRealize(SLObjectItf self, SLboolean) { return OwnerOf<Object>(self)->Realize(); }
SLresult ObjResume(SLObjectItf, SLboolean) { return SL_RESULT_SUCCESS; }
SLresult ObjGetState(SLObjectItf self, SLuint32* state) {
  if (!state) return SL_RESULT_PARAMETER_INVALID;
  *state = OwnerOf<Object>(self)->realized ? SL_OBJECT_STATE_REALIZED : SL_OBJECT_STATE_UNREALIZED;
  return SL_RESULT_SUCCESS;
}
SLresult ObjGetInterface(SLObjectItf self, const SLInterfaceID iid, void* out) {
  Object* o = OwnerOf<Object>(self);
  if (!out) return SL_RESULT_PARAMETER_INVALID;
  // Interfaces are refused until Realize has run, which is why a player's queue cannot be reached
  // before its thread has been started.
  if (!o->realized) return SL_RESULT_PRECONDITIONS_VIOLATED;
  return o->GetInterface(iid, out);
}
// The virtual destructor runs the right cleanup, and for a Player it blocks until the thread ends.
// Interfaces are members of the object, so every handle obtained from it dies here too.
void ObjDestroy(SLObjectItf self) { delete OwnerOf<Object>(self); }

const SLObjectItf_ kObjectTable = {ObjRealize, ObjResume, ObjGetState, ObjGetInterface, ObjDestroy};

struct OutputMix : Object {
  OutputMix() : Object(&kObjectTable), mix{&kMixTable, this} {}
  SLresult GetInterface(const SLInterfaceID iid, void* out) override {
    if (iid != SL_IID_OUTPUTMIX) return SL_RESULT_FEATURE_UNSUPPORTED;
    *static_cast<SLOutputMixItf*>(out) = &mix.table;
    return SL_RESULT_SUCCESS;
  }
  // Reports one device through the count and leaves the id array untouched.
  static SLresult GetDevices(SLOutputMixItf, SLint32* n, SLuint32*) {
    if (n) *n = 1;
    return SL_RESULT_SUCCESS;
  }
  static constexpr SLOutputMixItf_ kMixTable = {GetDevices};
  Itf<SLOutputMixItf_> mix;
};

struct Player : Object {
  Player(SLuint32 rate_milli_hz, SLuint32 channels);
  ~Player() override;
  SLresult Realize() override;
  SLresult GetInterface(const SLInterfaceID iid, void* out) override;
  void Run();

  static SLresult SetPlayState(SLPlayItf self, SLuint32 state);
  static SLresult GetPlayState(SLPlayItf self, SLuint32* state);
  static SLresult GetDuration(SLPlayItf, SLmillisecond* ms) {
    // All bits set is OpenSL ES's value for an unknown time, as a queue has no fixed length.
    if (ms) *ms = 0xFFFFFFFF;
    return SL_RESULT_SUCCESS;
  }
  static SLresult GetPosition(SLPlayItf self, SLmillisecond* ms);
  // Accepts the callback and drops it. No play events are raised here, so events_mask and
  // update_period serve only their own getters.
  static SLresult RegisterPlayCallback(SLPlayItf, slPlayCallback, void*) { return SL_RESULT_SUCCESS; }
  static SLresult SetEventsMask(SLPlayItf self, SLuint32 mask) {
    OwnerOf<Player>(self)->events_mask = mask;
    return SL_RESULT_SUCCESS;
  }
  static SLresult GetEventsMask(SLPlayItf self, SLuint32* mask) {
    if (mask) *mask = OwnerOf<Player>(self)->events_mask;
    return SL_RESULT_SUCCESS;
  }
  static SLresult SetUpdatePeriod(SLPlayItf self, SLmillisecond ms) {
    OwnerOf<Player>(self)->update_period = ms;
    return SL_RESULT_SUCCESS;
  }
  static SLresult GetUpdatePeriod(SLPlayItf self, SLmillisecond* ms) {
    if (ms) *ms = OwnerOf<Player>(self)->update_period;
    return SL_RESULT_SUCCESS;
  }
  static SLresult SetVolumeLevel(SLVolumeItf self, SLmillibel level);
  static SLresult GetVolumeLevel(SLVolumeItf self, SLmillibel* level);
  static SLresult GetMaxVolumeLevel(SLVolumeItf, SLmillibel* level) {
    if (level) *level = static_cast<SLmillibel>(g_max_volume.load());
    return SL_RESULT_SUCCESS;
  }
  static SLresult SetMute(SLVolumeItf self, SLboolean mute);
  static SLresult GetMute(SLVolumeItf self, SLboolean* mute);
  static SLresult Enqueue(SLAndroidSimpleBufferQueueItf self, const void* buffer, SLuint32 size);
  static SLresult Clear(SLAndroidSimpleBufferQueueItf self);
  static SLresult GetQueueState(SLAndroidSimpleBufferQueueItf self, SLAndroidSimpleBufferQueueState* state);
  static SLresult RegisterQueueCallback(SLAndroidSimpleBufferQueueItf self, slAndroidSimpleBufferQueueCallback cb,
                                        void* ctx);

  static constexpr SLPlayItf_ kPlayTable = {SetPlayState,  GetPlayState,  GetDuration,
                                            GetPosition,   RegisterPlayCallback, SetEventsMask,
                                            GetEventsMask, SetUpdatePeriod, GetUpdatePeriod};
  static constexpr SLVolumeItf_ kVolumeTable = {SetVolumeLevel, GetVolumeLevel, GetMaxVolumeLevel, SetMute, GetMute};
  static constexpr SLAndroidSimpleBufferQueueItf_ kQueueTable = {Enqueue, Clear, GetQueueState, RegisterQueueCallback};

  Itf<SLPlayItf_> play;
  Itf<SLVolumeItf_> volume;
  Itf<SLAndroidSimpleBufferQueueItf_> queue;
  const SLuint32 rate_milli_hz;
  const SLuint32 channels;
  // The buffer being played stays at the head of the queue until it ends, so it takes one of these
  // slots: one playing and one waiting make the next Enqueue fail.
  const uint32_t max_buffers = 2;
  SLuint32 events_mask = 0;
  SLmillisecond update_period = 1000;
  std::shared_ptr<Capture> capture = std::make_shared<Capture>();

  Mutex mutex;
  // Signalled after changes to quit, state, buffers or generation; Run is the only waiter and
  // checks its conditions again after each wake.
  CondVar cv;
  bool quit PXNE_GUARDED_BY(mutex) = false;
  SLuint32 state PXNE_GUARDED_BY(mutex) = SL_PLAYSTATE_STOPPED;
  struct Buffer {
    // Borrowed from the caller of Enqueue. The bytes are not copied until Run starts the buffer,
    // so they must stay valid and unchanged until then.
    const uint8_t* data;
    uint32_t size;
  };
  // This queue and the fields below it, up to callback_context, are also touched only with mutex
  // held.
  std::deque<Buffer> buffers;
  // Bumped by Clear, so a buffer that was playing does not call back.
  uint64_t generation = 0;
  // Counts accepted buffers over the player's life and is reported as the queue index. Clear and
  // stopping do not reset it.
  uint32_t enqueued_total = 0;
  uint64_t played_frames = 0;
  slAndroidSimpleBufferQueueCallback callback = nullptr;
  void* callback_context = nullptr;
  // Not joinable until Realize succeeds, which is how the destructor handles a player that was
  // never realized.
  std::thread thread;
};

// The capture is published here rather than in Realize, so creating a player already switches the
// HostSL readers to its empty capture.
Player::Player(SLuint32 rate, SLuint32 ch)
    : Object(&kObjectTable), play{&kPlayTable, this}, volume{&kVolumeTable, this}, queue{&kQueueTable, this},
      rate_milli_hz(rate), channels(ch) {
  g_live_players.fetch_add(1);
  MutexLock lock(&g_mutex);
  g_last = capture;
}

// Setting quit under the mutex keeps the thread from missing it between testing its condition and
// going to sleep. The join must finish before the members Run uses are destroyed. Since it waits
// for a running callback, a player must not be destroyed from its own callback, nor while holding
// a lock that the callback needs.
Player::~Player() {
  {
    MutexLock lock(&mutex);
    quit = true;
  }
  cv.NotifyAll();
  if (thread.joinable()) thread.join();
  // Counted down after the join, so a live count of zero also means that no player thread is still
  // running.
  g_live_players.fetch_sub(1);
}

SLresult Player::Realize() {
  // Assigning to a std::thread that is still joinable ends the process, so a second call has to be
  // refused before the assignment below.
  if (realized) return SL_RESULT_PRECONDITIONS_VIOLATED;
  realized = true;
  thread = std::thread([this] { Run(); });
  return SL_RESULT_SUCCESS;
}

// Both queue ids lead to the same interface. An unknown id leaves out unwritten.
SLresult Player::GetInterface(const SLInterfaceID iid, void* out) {
  if (iid == SL_IID_PLAY) {
    *static_cast<SLPlayItf*>(out) = &play.table;
  } else if (iid == SL_IID_VOLUME) {
    *static_cast<SLVolumeItf*>(out) = &volume.table;
  } else if (iid == SL_IID_ANDROIDSIMPLEBUFFERQUEUE || iid == SL_IID_BUFFERQUEUE) {
    *static_cast<SLAndroidSimpleBufferQueueItf*>(out) = &queue.table;
  } else {
    return SL_RESULT_FEATURE_UNSUPPORTED;
  }
  return SL_RESULT_SUCCESS;
}

// Thread body, which holds mutex except while waiting or in the callback. Each pass waits for the
// playing state and a buffer, captures the head, sleeps for its duration, then removes it and
// calls back. Pausing or stopping in the middle of a buffer does not cut it short: it finishes and
// calls back, and the next one is held until the state is playing again.
void Player::Run() {
  // The rate is in thousandths of a hertz and a sample has 2 bytes. For 48000000 and 2 channels
  // this is 48000 * 2 * 2 / 1e6 = 0.192 bytes per microsecond, so 1920 bytes last about 10 ms.
  const double bytes_per_us = rate_milli_hz / 1000.0 * channels * 2 / 1e6;
  int64_t deadline = 0;
  MutexLock lock(&mutex);
  for (;;) {
    while (!(quit || (state == SL_PLAYSTATE_PLAYING && !buffers.empty()))) cv.Wait(&lock);
    if (quit) return;
    const Buffer head = buffers.front();
    // Remembered so that, after the wait, a Clear that happened meanwhile can be noticed.
    const uint64_t gen = generation;
    const int64_t now = NowMicros();
    // Buffers follow each other without a gap while the queue keeps up.
    if (deadline < now) deadline = now;
    {
      MutexLock c(&capture->mutex);
      // Copied while the player's mutex is still held. Once Clear has returned, the thread
      // therefore no longer reads the buffers that were queued, and their memory may be reused.
      capture->pcm.insert(capture->pcm.end(), head.data, head.data + head.size);
      capture->starts.push_back(deadline);
      capture->sizes.push_back(head.size);
    }
    deadline += static_cast<int64_t>(head.size / bytes_per_us);
    const auto until = std::chrono::steady_clock::time_point(std::chrono::microseconds(deadline));
    // Wakes caused by Enqueue, Clear or SetPlayState only resume the wait; the buffer ends when
    // its time is up or when quit is set.
    while (!quit && cv.WaitUntil(&lock, until)) {
    }
    if (quit) return;
    // After a Clear, the queue is empty or its front is a newer buffer, so popping would be
    // undefined or lose that one. The cleared buffer adds no frames and gets no callback, though
    // its bytes stay in the capture.
    if (gen != generation) continue;
    // Removed before the callback, so that the callback finds a free slot for its own Enqueue.
    buffers.pop_front();
    // Whole frames: 1920 bytes in stereo are 1920 / 4 = 480.
    played_frames += head.size / (channels * 2);
    slAndroidSimpleBufferQueueCallback cb = callback;
    void* ctx = callback_context;
    // The callback usually enqueues the next buffer, and Enqueue locks this mutex, so holding it
    // across the call would deadlock. The callback and its context were copied first, so a pair
    // registered meanwhile takes effect from the next buffer.
    lock.Unlock();
    if (cb) {
      const int64_t t0 = NowMicros();
      cb(reinterpret_cast<SLAndroidSimpleBufferQueueItf>(&queue.table), ctx);
      const int64_t took = NowMicros() - t0;
      int64_t seen = capture->max_callback_us.load();
      // Raises the stored maximum to took if that is larger. When the exchange fails, seen is
      // reloaded with the current value and the test is repeated.
      while (took > seen && !capture->max_callback_us.compare_exchange_weak(seen, took)) {
      }
      capture->callbacks.fetch_add(1);
    }
    lock.Lock();
  }
}

SLresult Player::SetPlayState(SLPlayItf self, SLuint32 s) {
  Player* p = OwnerOf<Player>(self);
  // The valid states are consecutive, so a range test covers stopped, paused and playing.
  if (s < SL_PLAYSTATE_STOPPED || s > SL_PLAYSTATE_PLAYING) return SL_RESULT_PARAMETER_INVALID;
  {
    MutexLock lock(&p->mutex);
    p->state = s;
    // Stopping rewinds the position; queued buffers stay.
    if (s == SL_PLAYSTATE_STOPPED) p->played_frames = 0;
  }
  p->capture->play_state.store(static_cast<int>(s));
  p->cv.NotifyAll();
  return SL_RESULT_SUCCESS;
}

SLresult Player::GetPlayState(SLPlayItf self, SLuint32* s) {
  Player* p = OwnerOf<Player>(self);
  if (!s) return SL_RESULT_PARAMETER_INVALID;
  MutexLock lock(&p->mutex);
  *s = p->state;
  return SL_RESULT_SUCCESS;
}

// Advances only when a buffer completes, so it moves in steps of one buffer and not smoothly. With
// the rate in thousandths of a hertz, frames * 1000000 / rate gives milliseconds: 48000 * 1000000
// / 48000000 = 1000.
SLresult Player::GetPosition(SLPlayItf self, SLmillisecond* ms) {
  Player* p = OwnerOf<Player>(self);
  if (!ms) return SL_RESULT_PARAMETER_INVALID;
  if (g_position_fails.load()) return SL_RESULT_INTERNAL_ERROR;
  MutexLock lock(&p->mutex);
  *ms = static_cast<SLmillisecond>(p->played_frames * 1000000ull / p->rate_milli_hz);
  return SL_RESULT_SUCCESS;
}

SLresult Player::SetVolumeLevel(SLVolumeItf self, SLmillibel level) {
  Player* p = OwnerOf<Player>(self);
  // Only the upper end is checked. A refused level leaves the recorded one as it was.
  if (level > g_max_volume.load()) return SL_RESULT_PARAMETER_INVALID;
  p->capture->volume.store(level);
  return SL_RESULT_SUCCESS;
}

SLresult Player::GetVolumeLevel(SLVolumeItf self, SLmillibel* level) {
  if (level) *level = static_cast<SLmillibel>(OwnerOf<Player>(self)->capture->volume.load());
  return SL_RESULT_SUCCESS;
}

SLresult Player::SetMute(SLVolumeItf self, SLboolean mute) {
  OwnerOf<Player>(self)->capture->muted.store(mute ? 1 : 0);
  return SL_RESULT_SUCCESS;
}

SLresult Player::GetMute(SLVolumeItf self, SLboolean* mute) {
  if (mute) *mute = OwnerOf<Player>(self)->capture->muted.load() ? SL_BOOLEAN_TRUE : SL_BOOLEAN_FALSE;
  return SL_RESULT_SUCCESS;
}

// Does not block: a full queue is reported as an error at once. Buffers may be queued in any play
// state and wait there until playback starts.
SLresult Player::Enqueue(SLAndroidSimpleBufferQueueItf self, const void* buffer, SLuint32 size) {
  Player* p = OwnerOf<Player>(self);
  if (!buffer || size == 0) return SL_RESULT_PARAMETER_INVALID;
  {
    MutexLock lock(&p->mutex);
    if (p->buffers.size() >= p->max_buffers) return SL_RESULT_BUFFER_INSUFFICIENT;
    p->buffers.push_back({static_cast<const uint8_t*>(buffer), size});
    ++p->enqueued_total;
  }
  p->cv.NotifyAll();
  return SL_RESULT_SUCCESS;
}

// Empties the queue without waiting for the buffer being played. That buffer's time still runs out
// in Run before a newly queued one starts, and the changed generation suppresses its callback.
SLresult Player::Clear(SLAndroidSimpleBufferQueueItf self) {
  Player* p = OwnerOf<Player>(self);
  {
    MutexLock lock(&p->mutex);
    p->buffers.clear();
    ++p->generation;
  }
  p->cv.NotifyAll();
  return SL_RESULT_SUCCESS;
}

SLresult Player::GetQueueState(SLAndroidSimpleBufferQueueItf self, SLAndroidSimpleBufferQueueState* s) {
  Player* p = OwnerOf<Player>(self);
  if (!s) return SL_RESULT_PARAMETER_INVALID;
  MutexLock lock(&p->mutex);
  // Includes the buffer being played, which leaves the queue only at its end.
  s->count = static_cast<SLuint32>(p->buffers.size());
  s->index = p->enqueued_total;
  return SL_RESULT_SUCCESS;
}

// Replaces any earlier pair. Both fields change under one lock, so Run never combines a new
// callback with an old context. A null callback means buffers finish silently and are not counted
// in callbacks.
SLresult Player::RegisterQueueCallback(SLAndroidSimpleBufferQueueItf self, slAndroidSimpleBufferQueueCallback cb,
                                       void* ctx) {
  Player* p = OwnerOf<Player>(self);
  MutexLock lock(&p->mutex);
  p->callback = cb;
  p->callback_context = ctx;
  return SL_RESULT_SUCCESS;
}


struct Engine : Object {
  Engine() : Object(&kObjectTable), engine{&kEngineTable, this} {}
  SLresult GetInterface(const SLInterfaceID iid, void* out) override {
    if (iid != SL_IID_ENGINE) return SL_RESULT_FEATURE_UNSUPPORTED;
    *static_cast<SLEngineItf*>(out) = &engine.table;
    return SL_RESULT_SUCCESS;
  }

  // Validates the source, sink and wanted interfaces before allocating, so a refused request
  // creates no player and leaves g_last alone. The new player keeps no pointer to the engine or
  // the mix.
  static SLresult CreateAudioPlayer(SLEngineItf, SLObjectItf* out, SLDataSource* src, SLDataSink* sink, SLuint32 n,
                                    const SLInterfaceID* ids, const SLboolean* required) {
    if (!out || !src || !sink || !src->pLocator || !src->pFormat || !sink->pLocator) return SL_RESULT_PARAMETER_INVALID;
    *out = nullptr;
    // The locators and the format arrive as untyped pointers. Each structure begins with a type
    // tag, and the tags are tested below before the other fields are relied on.
    auto* loc = static_cast<SLDataLocator_AndroidSimpleBufferQueue*>(src->pLocator);
    auto* fmt = static_cast<SLDataFormat_PCM*>(src->pFormat);
    auto* mix = static_cast<SLDataLocator_OutputMix*>(sink->pLocator);
    if (loc->locatorType != SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE || loc->numBuffers == 0) {
      return SL_RESULT_PARAMETER_INVALID;
    }
    if (mix->locatorType != SL_DATALOCATOR_OUTPUTMIX || !mix->outputMix) return SL_RESULT_PARAMETER_INVALID;
    if (fmt->formatType != SL_DATAFORMAT_PCM || fmt->bitsPerSample != SL_PCMSAMPLEFORMAT_FIXED_16 ||
        fmt->containerSize != 16 || fmt->endianness != SL_BYTEORDER_LITTLEENDIAN) {
      return SL_RESULT_CONTENT_UNSUPPORTED;
    }
    if (fmt->numChannels < 1 || fmt->numChannels > 2) return SL_RESULT_CONTENT_UNSUPPORTED;
    // Rates are in thousandths of a hertz, so 44100000 is 44.1 kHz. A plain 44100 matches nothing
    // and is refused.
    const SLuint32 rates[] = {8000000,  11025000, 12000000, 16000000, 22050000, 24000000,
                              32000000, 44100000, 48000000, 64000000, 88200000, 96000000};
    if (std::find(std::begin(rates), std::end(rates), fmt->samplesPerSec) == std::end(rates)) {
      return SL_RESULT_CONTENT_UNSUPPORTED;
    }
    for (SLuint32 i = 0; i < n; ++i) {
      const SLInterfaceID id = ids ? ids[i] : nullptr;
      const bool known = id == SL_IID_BUFFERQUEUE || id == SL_IID_ANDROIDSIMPLEBUFFERQUEUE || id == SL_IID_VOLUME ||
                         id == SL_IID_PLAY;
      // An unknown interface is tolerated only when the caller marked it as not required; without
      // a required array, every entry counts as required. A null ids array with n above 0 makes
      // each entry unknown.
      if (!known && (!required || required[i])) return SL_RESULT_FEATURE_UNSUPPORTED;
    }
    auto* p = new Player(fmt->samplesPerSec, fmt->numChannels);
    *out = &p->self.table;
    return SL_RESULT_SUCCESS;
  }

  static SLresult CreateOutputMix(SLEngineItf, SLObjectItf* out, SLuint32, const SLInterfaceID*, const SLboolean*) {
    if (!out) return SL_RESULT_PARAMETER_INVALID;
    auto* m = new OutputMix();
    *out = &m->self.table;
    return SL_RESULT_SUCCESS;
  }

  static constexpr SLEngineItf_ kEngineTable = {CreateAudioPlayer, CreateOutputMix};
  Itf<SLEngineItf_> engine;
};

}  // namespace

extern "C" {

// These hold addresses of array elements, and the lookups above compare those addresses. An id
// structure with equal contents stored elsewhere would not match.
const SLInterfaceID SL_IID_NULL = &kIids[0];
const SLInterfaceID SL_IID_OBJECT = &kIids[1];
const SLInterfaceID SL_IID_ENGINE = &kIids[2];
const SLInterfaceID SL_IID_OUTPUTMIX = &kIids[3];
const SLInterfaceID SL_IID_PLAY = &kIids[4];
const SLInterfaceID SL_IID_VOLUME = &kIids[5];
const SLInterfaceID SL_IID_BUFFERQUEUE = &kIids[6];
const SLInterfaceID SL_IID_ANDROIDSIMPLEBUFFERQUEUE = &kIids[7];

// Engine options and requested interfaces are ignored. The engine comes back unrealized, so the
// caller must realize it before asking for SL_IID_ENGINE, and must destroy it in the end.
SLresult slCreateEngine(SLObjectItf* out, SLuint32, const SLEngineOption*, SLuint32, const SLInterfaceID*,
                        const SLboolean*) {
  if (!out) return SL_RESULT_PARAMETER_INVALID;
  auto* e = new Engine();
  *out = &e->self.table;
  return SL_RESULT_SUCCESS;
}

int HostSLLivePlayers(void) { return g_live_players.load(); }

size_t HostSLCapturedSize(void) {
  auto c = Last();
  if (!c) return 0;
  MutexLock lock(&c->mutex);
  return c->pcm.size();
}

// Copies from the start of the capture and consumes nothing, so repeated calls return the same
// leading bytes. While a player runs, the capture may have grown since HostSLCapturedSize was
// called; max bounds the copy.
size_t HostSLCopyCaptured(void* out, size_t max) {
  auto c = Last();
  if (!c || !out) return 0;
  MutexLock lock(&c->mutex);
  const size_t n = std::min(max, c->pcm.size());
  if (n) memcpy(out, c->pcm.data(), n);
  return n;
}

// Either array may be null to skip it; one that is given needs room for max entries. Times are
// steady-clock microseconds, useful for differences between buffers but not as wall-clock times.
size_t HostSLCopyBufferTimes(int64_t* start_us, uint32_t* sizes, size_t max) {
  auto c = Last();
  if (!c) return 0;
  MutexLock lock(&c->mutex);
  const size_t n = std::min(max, c->starts.size());
  for (size_t i = 0; i < n; ++i) {
    if (start_us) start_us[i] = c->starts[i];
    if (sizes) sizes[i] = c->sizes[i];
  }
  return n;
}

// Longest time one callback of the latest player has taken so far, or 0 before any player exists.
int64_t HostSLMaxCallbackMicros(void) {
  auto c = Last();
  return c ? c->max_callback_us.load() : 0;
}
int64_t HostSLCallbackCount(void) {
  auto c = Last();
  return c ? c->callbacks.load() : 0;
}
int HostSLVolumeLevel(void) {
  auto c = Last();
  return c ? c->volume.load() : 0;
}
int HostSLMuted(void) {
  auto c = Last();
  return c ? c->muted.load() : 0;
}
// Returns 0 before any player exists, which differs from SL_PLAYSTATE_STOPPED, so a test can tell
// the two apart.
int HostSLPlayState(void) {
  auto c = Last();
  return c ? c->play_state.load() : 0;
}
// Applies to all players from then on. Levels already recorded are not lowered to a new limit.
void HostSLSetMaxVolumeLevel(int level) { g_max_volume.store(level); }
void HostSLSetPositionFails(int fails) { g_position_fails.store(fails); }

}  // extern "C"
