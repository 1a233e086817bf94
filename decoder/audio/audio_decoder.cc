/*
 * Holds what decoders share after decoding: a peak limiter, an on-demand resampler and the
 * hand-over to the listener. A decoder passes each frame to Output, which limits it in place,
 * converts it if the configured output differs, and delivers it. Stage keeps the state that must
 * last between frames, such as the current peak, the resampler with its formats, and the time at
 * which the next sample would start. At end of stream DrainResampler uses that state to emit the
 * remaining samples, while ResetResampler throws them away.
 */
#include "decoder/audio/audio_decoder.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "decoder/decoder_log.h"
#include "encoder/bitstream/codec_id_map.h"
#include "framework/frame/frame_data_def.h"

constexpr char kLogTag[] = "audio_decoder";

namespace {

struct AudioFormatTriple {
  int32_t channels;
  int32_t rate;
  int32_t format;
};

// An unset field, 0 for channels or rate and -1 for format, matches anything. A wanted {0, 48000,
// -1} differs from {2, 44100, 3} by its rate but not from {2, 48000, 3}.
bool Differ(const AudioFormatTriple& a, const AudioFormatTriple& b) {
  if (a.channels && b.channels && a.channels != b.channels) return true;
  if (a.rate && b.rate && a.rate != b.rate) return true;
  return a.format != -1 && b.format != -1 && a.format != b.format;
}

// Strict comparison with no unset values, used to notice that the decoded format has changed since
// the resampler was built.
bool Same(const AudioFormatTriple& a, const AudioFormatTriple& b) {
  return a.channels == b.channels && a.rate == b.rate && a.format == b.format;
}

// The limiter's peak falls back toward 1.0 by half every this many seconds.
constexpr double kPeakReleaseSeconds = 0.5;

}  // namespace

class AudioDecoder::Stage {
 public:
  ~Stage() { FreeResampler(); }

  void FreeResampler() {
    if (swr) swr_free(&swr);
    swr = nullptr;
  }

  // Samples divided by a running peak so they stay within [-1, 1]; the peak releases over time
  // so one loud sample does not quieten the rest of the track.
  void Limit(AudioFrame* frame) {
    if (frame->mSampleFormat != 3 && frame->mSampleFormat != 7) return;
    float* s = reinterpret_cast<float*>(frame->Data());
    if (!s) return;
    const uint64_t count = frame->DataSize() / sizeof(float);
    const int32_t rate = frame->mSampleRate > 0 ? frame->mSampleRate : 44100;
    const int32_t channels = frame->mChannels > 0 ? frame->mChannels : 1;
    // Per-sample factor that halves the peak after half a second's worth of samples over all
    // channels. For mono at 44100 that is 22050 samples, so a peak of 4.0 is down to 2.0 after
    // half a second and to 1.0 after a full one, if nothing louder follows.
    const float release = static_cast<float>(exp(log(0.5) / (kPeakReleaseSeconds * rate * channels)));
    for (uint64_t i = 0; i < count; ++i) {
      const float m = fabsf(s[i]);
      // The peak rises before the division, so the loud sample itself is already held: 2.0 becomes
      // 1.0. It starts at 1.0 and never falls below it, so quiet audio is not amplified.
      if (m > peak) peak = m;
      s[i] /= peak;
      if (peak > 1.0f) peak = peak * release < 1.0f ? 1.0f : peak * release;
    }
  }

  AudioDecoderListener* listener = nullptr;
  float peak = 1.0f;
  SwrContext* swr = nullptr;
  AudioFormatTriple source{0, 0, -1};
  AudioFormatTriple target{0, 0, -1};
  int64_t next_pts = 0;
  int64_t last_extra = 0;
};

AudioDecoder::AudioDecoder() : stage_(new Stage()) {}

AudioDecoder::~AudioDecoder() {
  stage_.reset();
  ClearAudioTimeInfo();
}

void AudioDecoder::SetCallback(AudioDecoderListener* listener) { stage_->listener = listener; }

void AudioDecoder::Flush() { ClearAudioTimeInfo(); }

void AudioDecoder::AddAudioTimeInfo(const AudioTimeInfo& info) { time_infos_.Add(info); }

bool AudioDecoder::TakeAudioTimeInfo(int64_t pts, AudioTimeInfo* out) { return time_infos_.Take(pts, out); }

void AudioDecoder::ClearAudioTimeInfo() { time_infos_.Clear(); }

void AudioDecoder::ResetResampler() { stage_->FreeResampler(); }

namespace {

// Converts into a new frame sized by what the resampler gave; input null drains.
AudioFrame* Convert(SwrContext* swr, const AudioFormatTriple& target, const AudioFrame* in, int64_t pts,
                    int64_t extra) {
  const int in_samples = in ? static_cast<int>(const_cast<AudioFrame*>(in)->GetSampleCount()) : 0;
  // An upper bound that includes samples the resampler still holds from earlier calls; the real
  // count is known after the conversion.
  const int capacity = swr_get_out_samples(swr, in_samples);
  if (capacity <= 0) return nullptr;
  const int32_t bps = AudioFrame::GetBytesPerSample(target.format);
  const bool planar = FindSampleFormat(target.format).planar != 0;
  auto* out = new AudioFrame(target.rate, target.channels, target.format, static_cast<uint32_t>(capacity), pts);
  out->mDecodeTag = extra;
  if (!out->Data()) {
    out->Release();
    return nullptr;
  }
  const uint32_t capacity_plane = out->DataSize() / static_cast<uint32_t>(target.channels);
  uint8_t* out_planes[8] = {};
  for (int i = 0; i < target.channels && i < 8; ++i) out_planes[i] = out->Data() + i * capacity_plane;
  const uint8_t* in_planes[8] = {};
  if (in) {
    const uint32_t in_plane = in->DataSize() / static_cast<uint32_t>(in->mChannels > 0 ? in->mChannels : 1);
    for (int i = 0; i < in->mChannels && i < 8; ++i) in_planes[i] = in->Data() + i * in_plane;
  }
  // Nothing produced is not necessarily an error: the resampler may have kept the input for a
  // later call. The caller gets null either way.
  const int got = swr_convert(swr, out_planes, capacity, in ? in_planes : nullptr, in_samples);
  if (got <= 0) {
    out->Release();
    return nullptr;
  }
  // Size the frame by what came out; planar planes close up behind each other.
  const uint32_t plane_bytes = static_cast<uint32_t>(got) * bps * (planar ? 1 : target.channels);
  if (planar) {
    // Planes were laid out for the full capacity. With 1100 samples of room, 1000 produced and 4
    // bytes each, the second plane moves from offset 4400 to 4000. The ranges overlap, hence
    // memmove, and going upward keeps later planes intact until their turn.
    for (int i = 1; i < target.channels && i < 8; ++i) memmove(out->Data() + i * plane_bytes, out_planes[i], plane_bytes);
  }
  out->mBuffer->mDataSize = plane_bytes * (planar ? target.channels : 1);
  return out;
}

}  // namespace

void AudioDecoder::Output(AudioFrame* frame) {
  Stage* st = stage_.get();
  if (!frame || !st->listener) return;
  st->Limit(frame);
  const AudioFormatTriple source{frame->mChannels, frame->mSampleRate, frame->mSampleFormat};
  if (st->swr && !Same(st->source, source)) st->FreeResampler();
  const AudioFormatTriple wanted{mConfig.outChannels, mConfig.outSampleRate, mConfig.outSampleFormat};
  AudioFrame* out = frame;
  // From here on out carries one reference of its own, whether it is the input or a converted
  // frame, so the releases below leave the caller's reference alone.
  frame->AddRef();
  if (Differ(source, wanted)) {
    if (!st->swr) {
      // Output fields left unset are filled from the source, since the resampler needs a complete
      // format on both sides.
      AudioFormatTriple target{wanted.channels ? wanted.channels : source.channels,
                               wanted.rate ? wanted.rate : source.rate,
                               wanted.format != -1 ? wanted.format : source.format};
      AVChannelLayout in_layout, out_layout;
      av_channel_layout_default(&in_layout, source.channels);
      av_channel_layout_default(&out_layout, target.channels);
      int ret = swr_alloc_set_opts2(&st->swr, &out_layout, static_cast<AVSampleFormat>(ToAVSampleFormat(target.format)),
                                    target.rate, &in_layout,
                                    static_cast<AVSampleFormat>(ToAVSampleFormat(source.format)), source.rate, 0,
                                    nullptr);
      if (ret >= 0) ret = swr_init(st->swr);
      av_channel_layout_uninit(&in_layout);
      av_channel_layout_uninit(&out_layout);
      if (ret < 0) {
        DECODER_LOG(kZelLogError, kLogTag, "init sound conversion error %d", ret);
        // With no resampler the frame is delivered unconverted, and the next frame that differs
        // tries the setup again.
        st->FreeResampler();
      } else {
        st->source = source;
        st->target = target;
      }
    }
    if (st->swr) {
      AudioFrame* converted = Convert(st->swr, st->target, frame, frame->mPts, frame->mDecodeTag);
      out->Release();
      out = converted;
    }
  }
  // Null here means the conversion gave no frame, so there is nothing to deliver and the stored
  // time stays as it was.
  if (!out) return;
  st->next_pts = out->mPts + out->GetDuration();
  st->last_extra = out->mDecodeTag;
  st->listener->OnDecodedFrame(out);
  out->Release();
}

void AudioDecoder::DrainResampler() {
  Stage* st = stage_.get();
  if (!st->swr || !st->listener) return;
  // The tail starts where the last delivered frame ended and reuses its tag. It skips the limiter
  // because these samples passed through it before resampling.
  AudioFrame* tail = Convert(st->swr, st->target, nullptr, st->next_pts, st->last_extra);
  if (tail) {
    st->next_pts = tail->mPts + tail->GetDuration();
    st->listener->OnDecodedFrame(tail);
    tail->Release();
  }
}
