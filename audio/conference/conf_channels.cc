/*
 * Carries PCM between conference streams and a 44.1 kHz mixer, with an optional voice-processing
 * pass on the input side. Records enter a decoder channel through Put, may be rewritten in its
 * input ring by ConfEchoStage, and are turned by Process into output samples that PullForMixer
 * takes in fixed blocks. The echo stage has to run before Process consumes the records;
 * echo_ready_ ties the two together, raised by the stage and lowered by Process. In the other
 * direction PushFromMixer resamples the mixer's planes and passes a record to a sink or a ring.
 */
#include "audio/conference/conf_channels.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "audio/conference/audio_rate.h"
#include "audio/conference/conf_voice_api.h"
#include "audio/dsp/conf_log.h"
#include "audio/sound_effect/sound_effect.h"

namespace {

// Both tables are indexed by rate code, so their entries must stay in AudioRateCode order: code 3
// gives mode 18 into 44.1 kHz and 19 out of it.
const int kDecoderModes[kAudioRateCodeCount] = {12, 14, 16, 18, 24, 20, 22, 11, 8, 26, 28, 30};
const int kEncoderModes[kAudioRateCodeCount] = {13, 15, 17, 19, 25, 21, 23, 11, 7, 27, 29, 31};

int32_t ValidCode(int32_t code) { return code >= 0 && code < kAudioRateCodeCount ? code : kAudioRate44100; }

int16_t Saturate(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }

// Samples per channel of a record, from its own channel count.
int FramesOf(const ConfPcmRecord& r) { return r.length >> (r.channels == 2 ? 2 : 1); }

// A stereo record becomes (left + right) / 2; a mono one is copied.
void MixDown(const ConfPcmRecord& r, int frames, int16_t* mono) {
  const auto* s = reinterpret_cast<const int16_t*>(r.data);
  if (r.channels == 2) {
    // The sum is taken in int, so two samples of 32767 give 65534 and then 32767 without overflow.
    // Division rounds toward zero: -3 and 0 give -1.
    for (int i = 0; i < frames; ++i) mono[i] = static_cast<int16_t>((s[2 * i] + s[2 * i + 1]) / 2);
  } else {
    memcpy(mono, s, static_cast<size_t>(frames) * sizeof(int16_t));
  }
}

// Reads one record into dst (the ring hands out a pointer into itself or into dst).
bool ReadRecord(AudioRingBuffer* ring, ConfPcmRecord* dst) {
  void* p = nullptr;
  if (AudioRingBuffer_Read(ring, &p, dst, 1) != 1) return false;
  if (p != dst) memcpy(dst, p, sizeof(ConfPcmRecord));
  return true;
}

}  // namespace

int ConfDecoderResampleMode(int32_t rate_code) { return kDecoderModes[ValidCode(rate_code)]; }
int ConfEncoderResampleMode(int32_t rate_code) { return kEncoderModes[ValidCode(rate_code)]; }

void ConfCrossfade_Init(ConfCrossfade* state) {
  memset(state->history, 0, sizeof(state->history));
  state->step = kConfCrossfadeStep;
  state->count = kConfCrossfadeLength;
}

// Without a break the last 11 samples are held back: with a = 441, out gets the held samples and
// x[0..429], and x[430..440] become the new history. out must not overlap x, because that history
// is read from x after out is written.
int ConfCrossfade_Apply(ConfCrossfade* state, const int16_t* x, int a, bool discontinuity, int16_t* out) {
  const int n = state->count;
  if (a < n) {
    // Shorter than the history: the channel pads planes to 11 samples, so this is only a guard.
    memcpy(out, state->history, static_cast<size_t>(a) * sizeof(int16_t));
    memmove(state->history, state->history + a, static_cast<size_t>(n - a) * sizeof(int16_t));
    memcpy(state->history + n - a, x, static_cast<size_t>(a) * sizeof(int16_t));
    return a;
  }
  int count;
  if (!discontinuity) {
    memcpy(out, state->history, static_cast<size_t>(n) * sizeof(int16_t));
    memcpy(out + n, x, static_cast<size_t>(a - n) * sizeof(int16_t));
    count = a;
  } else {
    // The weight w runs from 0 to 16380 in Q14, so the blend starts on the old tail and ends
    // almost fully on the new block. For i = 5, w is 8190: held 1000 and new 2000 give (8190 *
    // 2000 + 8194 * 1000) >> 14 = 1499.
    for (int i = 0; i < n; ++i) {
      const int32_t w = state->step * i;
      out[i] = static_cast<int16_t>((w * x[i] + (16384 - w) * state->history[i]) >> 14);
    }
    const int middle = a - 2 * n;
    if (middle > 0) memcpy(out + n, x + n, static_cast<size_t>(middle) * sizeof(int16_t));
    // The held tail is merged into the head of x instead of preceding it, so the block comes out
    // 11 samples shorter: 441 in gives 11 blended plus 419 copied, 430 in all. Below 22 samples
    // nothing is copied and the count covers only part of the blend.
    count = a - n;
  }
  memcpy(state->history, x + a - n, static_cast<size_t>(n) * sizeof(int16_t));
  return count;
}

ConfDecoderChannel* ConfDecoderChannel::Create(uint32_t conf_id, int32_t rate_code, int32_t port, int32_t channels) {
  auto* c = new (std::nothrow) ConfDecoderChannel();
  if (!c) return nullptr;
  c->conf_id_ = conf_id;
  c->port_ = port;
  c->channels_ = channels == 2 ? 2 : 1;
  c->rate_code_ = ValidCode(rate_code);
  c->sample_rate_ = AudioCodeToRate(c->rate_code_);
  if (!c->Allocate()) {
    Destroy(c);
    return nullptr;
  }
  c->voice_ = ConfVoice().create(0, 0, 0, 0);
  if (!c->voice_) ConfLog("[audio]:[dec] creat VantorAP_Create Object faile!!\n");
  c->inited_ = 1;
  return c;
}

// Needs rate_code_ set beforehand, since it selects the resampler mode. Both planes are built even
// for a mono stream, because a later record can switch the channel to stereo.
bool ConfDecoderChannel::Allocate() {
  near_scratch_ = new (std::nothrow) ConfPcmRecord[kConfInputRecords]();
  far_scratch_ = new (std::nothrow) ConfPcmRecord[kConfInputRecords]();
  if (!near_scratch_ || !far_scratch_) return false;
  for (int p = 0; p < 2; ++p) {
    resampler_[p] = AudioResampler_Init(ConfDecoderResampleMode(rate_code_));
    fade_in_[p] = AudioFade_Create();
    fade_out_[p] = AudioFade_Create();
    ConfCrossfade_Init(&crossfade_[p]);
    if (!resampler_[p] || !fade_in_[p] || !fade_out_[p]) return false;
  }
  if (AudioRingBuffer_Create(&input_, kConfInputRecords, sizeof(ConfPcmRecord)) != 0 ||
      AudioRingBuffer_Create(&out_left_, kConfOutputRingSamples, sizeof(int16_t)) != 0 ||
      AudioRingBuffer_Create(&out_right_, kConfOutputRingSamples, sizeof(int16_t)) != 0) {
    return false;
  }
  AudioRingBuffer_Init(input_);
  AudioRingBuffer_Init(out_left_);
  AudioRingBuffer_Init(out_right_);
  return true;
}

void ConfDecoderChannel::Destroy(ConfDecoderChannel* c) {
  if (!c) return;
  delete c;
}

ConfDecoderChannel::~ConfDecoderChannel() {
  if (voice_) ConfVoice().destroy(voice_);
  for (int p = 0; p < 2; ++p) {
    AudioFade_Free(fade_in_[p]);
    AudioFade_Free(fade_out_[p]);
    AudioResampler_Release(resampler_[p]);
    // Effect handles hold time-stretch instances and FFT plans: the channel owns them.
    if (effects_[p]) SoundEffect_Destroy(effects_[p]);
  }
  if (input_) AudioRingBuffer_Free(input_);
  if (out_left_) AudioRingBuffer_Free(out_left_);
  if (out_right_) AudioRingBuffer_Free(out_right_);
  delete[] near_scratch_;
  delete[] far_scratch_;
}

// Asks for two free slots to store one record, so the last slot stays empty. The length added to
// byte_budget_ is taken off again when Process consumes the record.
int ConfDecoderChannel::Put(const ConfPcmRecord& record) {
  if (AudioRingBuffer_AvailableWrite(input_) < 2) return -1;
  AudioRingBuffer_Write(input_, &record, 1);
  byte_budget_ += record.length;
  samples_received_ += static_cast<uint64_t>(record.length / 2 / channels_);
  return 0;
}

void ConfDecoderChannel::ApplyFades(int16_t* planes[2], int planes_used, int d) {
  if (fade_in_switch_) {
    for (int p = 0; p < planes_used; ++p) {
      const int r = AudioFade_Apply(fade_in_[p], planes[p], d, planes[p]);
      if (r < 0) ConfLog("[audio]:audio_fade_in return a error: outLen：%d!\n", r);
    }
  }
  if (fade_out_switch_) {
    for (int p = 0; p < planes_used; ++p) {
      AudioFade* f = fade_out_[p];
      // A fade-out that has run its table stays silent: the samples past its end are zeroed.
      const int left = f && f->position < f->length ? f->length - f->position : 0;
      const int r = AudioFade_Apply(f, planes[p], d, planes[p]);
      if (r < 0) {
        ConfLog("[audio]:audio_fade_out return a error: outLen：%d!\n", r);
        continue;
      }
      // left was taken before the fade ran. With length 4410, position 4200 and d = 441 it is 210,
      // so samples 210 to 440 are zeroed; once the table has run out, left is 0 and the whole
      // block is silenced.
      if (left < d) memset(planes[p] + left, 0, static_cast<size_t>(d - left) * sizeof(int16_t));
    }
  }
}

void ConfDecoderChannel::Process(int limit) {
  int done = 0;
  // Only the left ring's room is checked, because the right ring is written only along with the
  // left and with the same count. Records that find no room stay queued for a later call.
  while (AudioRingBuffer_AvailableRead(input_) > 0 &&
         AudioRingBuffer_AvailableWrite(out_left_) > static_cast<size_t>(kConfOutputRoomNeeded)) {
    if (!ReadRecord(input_, &record_)) break;
    if (record_.length > byte_budget_) {
      // Not accounted for: leave it queued rather than lose it.
      AudioRingBuffer_MoveReadPtr(input_, -1);
      break;
    }
    byte_budget_ -= record_.length;
    // The record has left the front of the input ring, so the number of prepared records there
    // drops by one. Without this the echo stage would skip a record it has not processed.
    if (echo_ready_ > 0) --echo_ready_;
    // The record's channel count holds from this record on, its own split included.
    if ((record_.channels == 1 || record_.channels == 2) && record_.channels != channels_) channels_ = record_.channels;
    const bool stereo = channels_ == 2;
    const int planes_used = stereo ? 2 : 1;
    const auto* s = reinterpret_cast<const int16_t*>(record_.data);
    int n = stereo ? record_.length / 4 : record_.length / 2;
    if (stereo) {
      for (int i = 0; i < n; ++i) {
        split_[0][i] = s[2 * i];
        split_[1][i] = s[2 * i + 1];
      }
    } else {
      memcpy(split_[0], s, static_cast<size_t>(n) * sizeof(int16_t));
    }

    bool discontinuity = false;
    const int32_t code = ValidCode(record_.rate_code);
    if (code != rate_code_) {
      // Both resamplers change mode even for a mono record, so that the second one fits the rate
      // if stereo follows.
      for (int p = 0; p < 2; ++p) AudioResampler_Reset(resampler_[p], ConfDecoderResampleMode(code));
      rate_code_ = code;
      sample_rate_ = AudioCodeToRate(code);
      discontinuity = true;
    }
    // Denoised streams are resampled as well: unresampled they would play at the wrong speed.
    int d = 0;
    AudioResampler_Process(resampler_[0], split_[0], resampled_[0], n, &d);
    // ConfCrossfade_Apply needs at least its 11 history samples for the normal path, so a shorter
    // plane is filled up with zeros: d = 7 gets 4 of them and becomes 11.
    if (d < kConfCrossfadeLength) {
      ConfLog("[audio]:[dec1] warning channelId: %d paylaodLen %d is too small !!\n", port_, record_.length);
      memset(resampled_[0] + d, 0, static_cast<size_t>(kConfCrossfadeLength - d) * sizeof(int16_t));
      d = kConfCrossfadeLength;
    }
    if (stereo) {
      int d2 = 0;
      AudioResampler_Process(resampler_[1], split_[1], resampled_[1], n, &d2);
      // The left plane sets the block length. A shorter right plane is padded and a longer one is
      // cut by using d, which gives both output rings the same count.
      if (d2 < d) {
        if (d2 < kConfCrossfadeLength) {
          ConfLog("[audio]:[dec2] warning channelId: %d paylaodLen %d is too small !!\n", port_, record_.length);
        }
        memset(resampled_[1] + d2, 0, static_cast<size_t>(d - d2) * sizeof(int16_t));
      }
    }

    int16_t* planes[2] = {resampled_[0], resampled_[1]};
    // With noise suppression on, the resampled planes go out directly, and neither the crossfade
    // history nor last_count_ is touched.
    if (!ns_switch_) {
      if (last_count_ == 0) last_count_ = d;
      const int64_t gap = llabs(static_cast<int64_t>(record_.pts_ms) - last_pts_);
      // The limit is ten times the previous block. At sample_rate_ 44100 with last_count_ 441, a
      // jump of 100 ms gives 4410 and is a break, while 99 ms gives 4365 and is not. A pts of 0 is
      // a break whatever the gap.
      if (gap * sample_rate_ / 1000 >= 10LL * last_count_ || record_.pts_ms == 0) discontinuity = true;
      if (record_.pts_ms == last_pts_ && last_pts_ != -1) {
        ConfLog("[audio]:[dec] channelId: %d have a same frame !!\n", port_);
        discontinuity = true;
      }
      last_count_ = d;
      int out = d;
      for (int p = 0; p < planes_used; ++p) {
        out = ConfCrossfade_Apply(&crossfade_[p], resampled_[p], d, discontinuity, faded_[p]);
      }
      d = out;
      planes[0] = faded_[0];
      planes[1] = faded_[1];
    }

    ApplyFades(planes, planes_used, d);
    AudioRingBuffer_Write(out_left_, planes[0], static_cast<size_t>(d));
    if (stereo) AudioRingBuffer_Write(out_right_, planes[1], static_cast<size_t>(d));
    last_pts_ = record_.pts_ms;
    if (limit > 0 && ++done >= limit) break;
  }
}

void ConfDecoderChannel::PullForMixer(MixerPullArgs* args) {
  if (!inited_) {
    args->count = 0;
    args->status = kMixerSourceSilence;
    return;
  }
  const size_t left = AudioRingBuffer_AvailableRead(out_left_);
  pulled_ms_ += 10;
  // A partial block is not handed out: its samples stay in the ring until a whole block is there,
  // and this call reports silence.
  if (left <= static_cast<size_t>(kConfMixerSamples - 1)) {
    ConfLog("[audio]:audio buffer pool ,can't get dec data \n");
    ConfLog("[audio]:[dec] channelId: %d dec bit buf is empty available_read RingBufHandle %d!!,ringBufHandleSamplesLen %d\n",
            port_, static_cast<int>(left), kConfOutputRingSamples);
    memset(args->planes, 0, kConfMixerPlaneSamples * sizeof(int16_t));
    args->count = 0;
    args->status = kMixerSourceSilence;
    return;
  }
  void* p = nullptr;
  AudioRingBuffer_Read(out_left_, &p, args->planes, kConfMixerSamples);
  if (p != args->planes) memcpy(args->planes, p, kConfMixerSamples * sizeof(int16_t));
  int16_t* second = args->planes + kConfMixerSamples;
  if (channels_ == 2 && AudioRingBuffer_AvailableRead(out_right_) > static_cast<size_t>(kConfMixerSamples - 1)) {
    AudioRingBuffer_Read(out_right_, &p, second, kConfMixerSamples);
    if (p != second) memcpy(second, p, kConfMixerSamples * sizeof(int16_t));
  } else {
    memcpy(second, args->planes, kConfMixerSamples * sizeof(int16_t));
  }
  args->count = kConfMixerSamples;
  args->status = kMixerSourceData;
}

// The first switch-on creates one mono 44.1 kHz handle per plane, whatever the command. Switching
// off only clears the flag; the handles stay until the destructor releases them. The result is 0
// even for an unknown command.
int ConfDecoderChannel::SetEffectSwitch(int command, bool on) {
  if (on) {
    for (int p = 0; p < 2; ++p) {
      if (!effects_[p]) effects_[p] = SoundEffect_Create(44100, 1);
    }
  }
  switch (command) {
    case kConfEffectPitch:
      effect_switch_[0] = on;
      break;
    case kConfEffectTempo:
      effect_switch_[1] = on;
      break;
    case kConfEffectRate:
      // The rate command owns the third switch.
      effect_switch_[2] = on;
      break;
    case kConfEffectNone:
      break;
    default:
      ConfLog("[audio]:set effect is erro!!");
      break;
  }
  return 0;
}

// The value is clamped and passed to the handles that exist, but not stored, so it has no effect
// before the first switch-on. A pitch of 15 becomes 12, a tempo change of -80 becomes -50.
int ConfDecoderChannel::SetEffectValue(int command, float value) {
  switch (command) {
    case kConfEffectPitch:
      value = std::min(12.0f, std::max(-12.0f, value));
      for (SoundEffectHandle* h : effects_) {
        if (h) SoundEffect_SetPitchSemiTones(h, value);
      }
      break;
    case kConfEffectTempo:
      value = std::min(100.0f, std::max(-50.0f, value));
      for (SoundEffectHandle* h : effects_) {
        if (h) SoundEffect_SetTempoChange(h, value);
      }
      break;
    case kConfEffectRate:
      value = std::min(100.0f, std::max(-50.0f, value));
      for (SoundEffectHandle* h : effects_) {
        if (h) SoundEffect_SetRateChange(h, value);
      }
      break;
    case kConfEffectNone:
      break;
    default:
      ConfLog("[audio]:do no thing effect");
      break;
  }
  return 0;
}

void ConfDecoderChannel::SetNoiseSuppressionLevel(int32_t level) {
  ns_level_ = level;
  if (voice_) ConfVoice().set_param(voice_, Config_Apm_iAnsMode, &ns_level_);
}

void ConfDecoderChannel::SetFade(int type, int64_t length_ms) {
  if (type < kAudioFadeLinearIn || type > kAudioFadeSineOut) return;
  const bool out = type == kAudioFadeLinearOut || type == kAudioFadeSineOut;
  (out ? fade_out_switch_ : fade_in_switch_) = length_ms > 0;
  if (length_ms < 1) return;
  AudioFade** slot = out ? fade_out_ : fade_in_;
  for (int p = 0; p < 2; ++p) {
    // Fades run after resampling, hence the fixed 44100 whatever the stream's own rate. The length
    // is passed in seconds: 1500 ms becomes 1.5.
    if (slot[p]) AudioFade_Init(slot[p], 44100, type, static_cast<double>(length_ms) / 1000.0);
  }
}

// Reads past the records already prepared, processes the rest in pairs, then rewinds and writes
// them back, so order and count in both rings stay the same. With 5 records on each side and 3
// prepared, it skips 3, reads 2, rewinds 5 and sets echo_ready_ to 5.
int ConfEchoStage(ConfDecoderChannel* near, ConfDecoderChannel* far) {
  if (!near || !far || (!near->ec_switch_ && !near->ns_switch_)) return 0;
  ConfVoiceApi& api = ConfVoice();
  VantorAPHandle* h = near->voice_;
  if (!near->echo_inited_) {
    near->echo_inited_ = 1;
    ConfVoiceInstallLogSinkOnce();
    if (h) {
      const int r = api.init(h, 1, 1, near->sample_rate_, far->sample_rate_, near->sample_rate_);
      if (r != 0) ConfLog("[audio]:[aec] VantorAP_Init failed ret %d\n", r);
      int32_t v = 5;
      api.set_param(h, Config_Apm_iNlpMode, &v);
      v = 3;
      api.set_param(h, Config_Apm_iDelayAgnostic, &v);
      // The level set for the stream before the first run holds; 3 when none was set.
      v = near->ns_level_;
      api.set_param(h, Config_Apm_iAnsMode, &v);
    }
  }
  if (h) {
    int16_t ec = near->ec_switch_;
    api.set_param(h, Config_Apm_bAECon, &ec);
    int16_t ns = near->ns_switch_;
    api.set_param(h, Config_Apm_bANSon, &ns);
  }

  AudioRingBuffer* near_ring = near->input_;
  AudioRingBuffer* far_ring = far->input_;
  const size_t near_count = AudioRingBuffer_AvailableRead(near_ring);
  const size_t far_count = AudioRingBuffer_AvailableRead(far_ring);
  // Skip what an earlier run already prepared.
  const int near_skip = std::min<int>(near->echo_ready_, static_cast<int>(near_count));
  const int far_skip = std::min<int>(far->echo_ready_, static_cast<int>(far_count));
  AudioRingBuffer_MoveReadPtr(near_ring, near_skip);
  AudioRingBuffer_MoveReadPtr(far_ring, far_skip);
  // Taken after the skip and before any read, these are the places of the first unprepared
  // records, where the results are written back.
  const size_t near_start = near_ring->read_pos;
  const size_t far_start = far_ring->read_pos;
  if (near_count != far_count) {
    ConfLog("[audio]:[aec] near and far record count mismatch near %d far %d\n", static_cast<int>(near_count),
            static_cast<int>(far_count));
  }
  ConfPcmRecord* near_rec = near->near_scratch_;
  ConfPcmRecord* far_rec = near->far_scratch_;
  int pairs = 0;
  while (pairs < kConfInputRecords && AudioRingBuffer_AvailableRead(near_ring) > 0 &&
         AudioRingBuffer_AvailableRead(far_ring) > 0) {
    ConfPcmRecord& nr = near_rec[pairs];
    ConfPcmRecord& fr = far_rec[pairs];
    ReadRecord(near_ring, &nr);
    ReadRecord(far_ring, &fr);
    ++pairs;
    const int near_frames = FramesOf(nr);
    const int far_frames = FramesOf(fr);
    // Stops only when both records are shorter than 10 ms, which is 160 frames at 16 kHz. The pair
    // is already counted, so it goes back as read and counts as prepared.
    if (near_frames < AudioCodeToRate(ValidCode(nr.rate_code)) / 100 &&
        far_frames < AudioCodeToRate(ValidCode(fr.rate_code)) / 100) {
      break;
    }
    if (h) {
      MixDown(nr, near_frames, near->near_mono_);
      MixDown(fr, far_frames, near->far_mono_);
      // The far plane goes in first, so that the processor has the reference when it handles the
      // near plane of the same pair.
      int r = api.process_render(h, near->far_mono_, far_frames);
      if (r != 0) ConfLog("[audio]:[aec] VantorAP_ProcessRenderAudio failed ret %d\n", r);
      uint32_t out_count = 0;
      r = api.process_capture(h, near->near_mono_, near_frames, near->voice_out_, &out_count);
      if (r != 0 || out_count < 1) {
        ConfLog("[audio]:[aec] VantorAP_ProcessCaptureAudio failed ret %d outLen %u\n", r, out_count);
      }
      // Only what the call wrote is used; on failure the record keeps its input.
      if (r == 0) {
        // The output is mono and goes to both channels of a stereo record. If 150 samples come
        // back for 160 frames, the last 10 become zero; the cap keeps the copy within the record.
        const int written = static_cast<int>(std::min<uint32_t>(out_count, static_cast<uint32_t>(near_frames)));
        auto* d = reinterpret_cast<int16_t*>(nr.data);
        for (int i = 0; i < near_frames; ++i) {
          const int16_t v = i < written ? near->voice_out_[i] : 0;
          if (nr.channels == 2) {
            d[2 * i] = v;
            d[2 * i + 1] = v;
          } else {
            d[i] = v;
          }
        }
      }
    }
    // Muting waits until the record has served as reference. The zeros return to the far ring with
    // the write-back below, so the far channel's Process then works on them.
    if (far->mute_after_reference_) memset(fr.data, 0, fr.length);
  }
  AudioRingBuffer_MoveReadPtr(near_ring, -(pairs + near_skip));
  AudioRingBuffer_MoveReadPtr(far_ring, -(pairs + far_skip));
  AudioRingBuffer_WriteAt(near_ring, near_start, static_cast<size_t>(pairs), near_rec);
  AudioRingBuffer_WriteAt(far_ring, far_start, static_cast<size_t>(pairs), far_rec);
  near->echo_ready_ = near_skip + pairs;
  far->echo_ready_ = far_skip + pairs;
  return std::min(near->echo_ready_, far->echo_ready_);
}

// Any channel count but 1 means stereo here, whereas the decoder channel takes any count but 2 as
// mono. A ring is created only when there is no sink.
ConfEncoderChannel* ConfEncoderChannel::Create(uint32_t conf_id, int32_t rate_code, int32_t channels, int32_t port,
                                               ConfEncoderSink sink, void* context) {
  auto* c = new (std::nothrow) ConfEncoderChannel();
  if (!c) return nullptr;
  c->conf_id_ = conf_id;
  c->port_ = port;
  c->rate_code_ = ValidCode(rate_code);
  c->channels_ = channels == 1 ? 1 : 2;
  c->sink_ = sink;
  c->context_ = context;
  bool ok = true;
  for (int p = 0; p < 2; ++p) {
    c->resampler_[p] = AudioResampler_Init(ConfEncoderResampleMode(c->rate_code_));
    ok = ok && c->resampler_[p];
  }
  if (ok && !sink) {
    ok = AudioRingBuffer_Create(&c->ring_, 10, sizeof(ConfSinkRecord)) == 0;
    if (ok) AudioRingBuffer_Init(c->ring_);
  }
  c->inited_ = ok ? 1 : 0;
  if (!ok) {
    Destroy(c);
    return nullptr;
  }
  return c;
}

int ConfEncoderChannel::Destroy(ConfEncoderChannel* c) {
  if (!c) return -1;
  const int result = c->inited_ ? 0 : -1;
  for (int p = 0; p < 2; ++p) AudioResampler_Release(c->resampler_[p]);
  if (c->ring_) AudioRingBuffer_Free(c->ring_);
  delete c;
  return result;
}

int ConfEncoderChannel::PushFromMixer(const MixerPushArgs& args) {
  int cl = 0;
  int cr = 0;
  AudioResampler_Process(resampler_[0], args.planes, out_[0], kConfMixerSamples, &cl);
  AudioResampler_Process(resampler_[1], args.planes + kConfMixerSamples, out_[1], kConfMixerSamples, &cr);
  const int c = std::min(cl, cr);
  auto* d = reinterpret_cast<int16_t*>(record_.data);
  if (channels_ == 1) {
    // Each side is halved before adding, so the sum stays within 16 bits: 32767 twice gives 16383
    // + 16383 = 32766. Each half rounds down, so 3 and 5 give 1 + 2 = 3.
    for (int i = 0; i < c; ++i) d[i] = Saturate((out_[1][i] >> 1) + (out_[0][i] >> 1));
  } else {
    for (int i = 0; i < c; ++i) {
      d[2 * i] = out_[0][i];
      d[2 * i + 1] = out_[1][i];
    }
  }
  record_.length = c * channels_ * 2;
  record_.port = port_;
  record_.rate_code = rate_code_;
  record_.channels = channels_;
  if (sink_) {
    // record_ is reused by the next push, so a sink must copy what it wants to keep. A refusal is
    // counted and logged, and the record is not offered again.
    if (sink_(context_, &record_) != 0) {
      ++failures_;
      ConfLog("[audio]:conf %u chl %u :put enc data failed Num:%d\n", conf_id_, static_cast<unsigned>(port_), failures_);
    }
  } else if (ring_) {
    // When fewer than two slots are free the new record is dropped and the queued ones stay.
    if (AudioRingBuffer_AvailableWrite(ring_) < 2) {
      ConfLog("[audio]:[enc]ChannelId :%d mix to enc bit buf is full !!\n", port_);
    } else {
      AudioRingBuffer_Write(ring_, &record_, 1);
    }
  }
  return c;
}
