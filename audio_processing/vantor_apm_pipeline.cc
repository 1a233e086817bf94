/*
 * Runs the audio of one handle in both directions. A capture call of exactly one block, with
 * nothing held back, goes straight to CaptureStep; other lengths pass through the near_in and
 * near_out rings. CaptureStep separates the channels, resamples to the processing rate, runs
 * CaptureChain once or twice and resamples to the output rate. Render calls reach RenderChain the
 * same way, to feed the echo canceller and the gain control. Both directions use the same
 * channel_buf, block_in and scratch arrays and take no lock here, so calls on one handle must not
 * overlap.
 */
#include <string.h>

#include "audio_processing/common/apm_log.h"
#include "audio_processing/common/signal_util.h"
#include "audio_processing/vantor_apm.h"
#include "audio_processing/vantor_apm_internal.h"

namespace {

// Counted in 10 ms blocks: 500 blocks are 5 s between status lines, and the 400 below are 4 s
// between howling reports.
constexpr int kStatusLogPeriod = 500;
constexpr int kHowlingQuietBlocks = 400;
constexpr int kStageFailed = 100;

// Looks only at the first channels entries, so a null second entry does not matter on a mono
// handle. For a count of zero it returns true.
template <typename T>
bool EveryStage(T* const* stages, int channels) {
  for (int c = 0; c < channels; ++c) {
    if (!stages[c]) return false;
  }
  return true;
}

// At 22050 Hz 10 ms would be 220.5 samples, so a block there covers 20 ms, 441 samples, and
// CaptureStep runs the chain twice on it.
bool HasTwentyMsSide(const VantorAPHandle* h) { return h->near_rate == 22050 || h->out_rate == 22050; }

// Band pointer tables: 3 per channel, channel 0 first.
struct BandPointers {
  float* f[kApmMaxChannels * kApmMaxBands];
  int16_t* s[kApmMaxChannels * kApmMaxBands];
  int16_t* raw[kApmMaxChannels * kApmMaxBands];
};

// The tables point into the handle's own band arrays, so a stage given &bp.f[3 * c] as input and
// output works in place on channel c. Band 2 of channel 1 is entry 5.
void FillPointers(VantorAPHandle* h, BandPointers* p) {
  for (int c = 0; c < kApmMaxChannels; ++c) {
    for (int b = 0; b < kApmMaxBands; ++b) {
      p->f[3 * c + b] = h->fbands[c][b];
      p->s[3 * c + b] = h->sbands[c][b];
      p->raw[3 * c + b] = h->raw_bands[c][b];
    }
  }
}

// Copies the whole band array, unused bands included. Callers first check that there are exactly
// two microphones.
void CopyChannelZeroBands(VantorAPHandle* h) {
  memcpy(h->fbands[1], h->fbands[0], sizeof(h->fbands[0]));
}

// Merges a copy of the float bands of every channel and appends it, interleaved, to a dump.
void DumpMergedBands(VantorAPHandle* h, ApmDumpFile which, ThreeBandFilterBank* const* banks, TwoBandState* syn1,
                     TwoBandState* syn2) {
  const int n = h->samples_10ms;
  const int m = h->samples_band;
  for (int c = 0; c < h->mic_channels; ++c) {
    // scratch16 and scratch_float are overwritten here, so a caller must not keep anything in them
    // across a dump.
    int16_t* merged = h->scratch16;
    if (h->proc_rate == 32000) {
      int16_t low[kApmBandLength], high[kApmBandLength];
      FloatToS16Block(h->fbands[c][0], m, low);
      FloatToS16Block(h->fbands[c][1], m, high);
      // Synthesis filters carry history from block to block. The dump therefore brings its own
      // states and banks; sharing those of the real output would change the audio whenever dumping
      // is on.
      TwoBand_Synthesis(low, high, m, merged, &syn1[c], &syn2[c]);
    } else if (h->proc_rate == 48000) {
      const float* in[3] = {h->fbands[c][0], h->fbands[c][1], h->fbands[c][2]};
      ThreeBand_Synthesis(banks[c], in, static_cast<size_t>(m), h->scratch_float);
      FloatToS16Block(h->scratch_float, n, merged);
    } else {
      FloatToS16Block(h->fbands[c][0], n, merged);
    }
    for (int i = 0; i < n; ++i) h->dump_buf[i * h->mic_channels + c] = merged[i];
  }
  ApmDump_Write(&h->dump, which, h->dump_buf, n * h->mic_channels);
}

void LogParamsOnce(VantorAPHandle* h) {
  if (h->params_logged) return;
  const ApmParams& p = h->params;
  APM_LOG("Params::SampleRate = %d, MicNum = %d, RefNum = %d, AECon = %d, NlpMode = %d, DelayAgnostic = %d, "
          "ANSon = %d, AnsMode = %d, AGCon = %d, AgcMode = %d, AdapMode = %d, TarLevel = %d, ComGain = %d, "
          "HDon = %d, ptr = %p\n",
          h->proc_rate, h->mic_channels, h->ref_channels, h->aec_on, p.nlp_mode, p.delay_agnostic, h->ns_on,
          p.ns_mode, h->agc_on, p.agc_mode, p.agc_config.gainAdaptiveMode, p.agc_config.targetLevelDbfs,
          p.agc_config.compressionGaindB, h->hd_on, static_cast<void*>(h));
  h->params_logged = 1;
}

// 10 ms at the processing rate, per channel from channel_buf[c] + offset, in place.
int CaptureChain(VantorAPHandle* h, int offset) {
  const int n = h->samples_10ms;
  const int m = h->samples_band;
  const int k = h->num_bands;
  const int mics = h->mic_channels;
  const ApmParams& p = h->params;

  LogParamsOnce(h);
  // Returning before the band split leaves channel_buf as it was, so with every stage off the
  // samples pass without rounding or filter delay, and block_counter stands still.
  if (!h->aec_on && !h->ns_on && !h->agc_on && !h->hd_on) return 0;
  // The gain control must exist even when agc_on is 0, because it runs below whenever another
  // stage is on. The other stages are needed only when switched on, the three-band banks only at
  // 48 kHz.
  if (!h->agc || (h->aec_on && !EveryStage(h->aec, mics)) || (h->ns_on && !EveryStage(h->ns, mics)) ||
      (h->hd_on && !EveryStage(h->hd, mics)) || (k == 3 && !EveryStage(h->bank_main, mics))) {
    return -1;
  }

  BandPointers bp;
  FillPointers(h, &bp);

  // Band split.
  for (int c = 0; c < mics; ++c) {
    int16_t* block = h->channel_buf[c] + offset;
    S16ToFloatBlock(block, n, h->full_band);
    // 480 samples at 48 kHz become three bands of 160 and 320 at 32 kHz two of 160. At 16 or 8 kHz
    // the one band is the whole block, so m equals n.
    if (h->proc_rate == 32000) {
      TwoBand_Analysis(block, m, h->sbands[c][0], h->sbands[c][1], &h->analysis1[c], &h->analysis2[c]);
      S16ToFloatBlock(h->sbands[c][0], m, h->fbands[c][0]);
      S16ToFloatBlock(h->sbands[c][1], m, h->fbands[c][1]);
    } else if (h->proc_rate == 48000) {
      ThreeBand_Analysis(h->bank_main[c], h->full_band, static_cast<size_t>(n), &bp.f[3 * c]);
    } else {
      memcpy(h->fbands[c][0], h->full_band, sizeof(float) * static_cast<size_t>(n));
    }
  }
  // The order matters: raw_bands keeps the low band as it was before DC removal, for the raw input
  // of the gain control, while sbands is taken after it.
  for (int c = 0; c < mics; ++c) FloatToS16Block(h->fbands[c][0], m, h->raw_bands[c][0]);
  for (int c = 0; c < mics; ++c) DcRemover_ProcessFloat(&h->dc[c], h->fbands[c][0], m, h->fbands[c][0]);
  for (int c = 0; c < mics; ++c) FloatToS16Block(h->fbands[c][0], m, h->sbands[c][0]);

  if (Vantor_Agc_ProcessCaptureRawAudio(h->agc, bp.raw, bp.s, k, m, 1, &h->saturation) != 0) return -1;

  if (h->ns_on) {
    // The analysis gets the low band before the echo canceller rewrites it in place, so it has to
    // stay above that loop.
    for (int c = 0; c < mics; ++c) VantorNs_Analyze(h->ns[c], h->fbands[c][0]);
  }

  int echo = 0;
  if (h->aec_on) {
    for (int c = 0; c < mics; ++c) {
      int64_t start = ApmNowMicros();
      if (Aec_Process(h->aec[c], &bp.f[3 * c], k, &bp.f[3 * c], n, 0, 0) != 0) return -1;
      h->aec_time_us += ApmNowMicros() - start;
      Aec_GetStatus(h->aec[c], &h->aec_status);
      if (h->aec_status.ecSt != 0) echo = 1;
      // Channel 1 takes over the result of channel 0, and its own canceller does not run for this
      // block. The suppressor loop below does the same.
      if (p.copy_channel && mics == 2) {
        CopyChannelZeroBands(h);
        break;
      }
    }
    // From a counter of 0, the 500th block prints the line with the mean cost per block in
    // microseconds. The music_flag printed is still that of the previous block, since the detector
    // runs further down.
    if (h->aec_log_counter >= kStatusLogPeriod - 1) {
      const AecStatus& s = h->aec_status;
      APM_LOG("aec info - delayIdx = %d, ecSt = %d, nlpG = %0.2f, divN = %d, level = %d, diff = %d, sp = %d, "
              "del = %d, leak = %d, rate = %0.2f, change = %d, morenear = %d,ms = %d, cost = %0.2f.\n",
              s.delayIdx, s.ecSt, s.nlpG, s.divN, s.level, s.diff, s.sp, s.del, s.leak, s.rate, s.change,
              s.morenear, h->music_flag, static_cast<double>(h->aec_time_us) / kStatusLogPeriod);
      h->aec_log_counter = 0;
      h->aec_time_us = 0;
    } else {
      h->aec_log_counter++;
    }
  }
  if (h->dump_on) DumpMergedBands(h, kApmDumpAecOut, h->bank_aec_dump, h->aec_dump_syn1, h->aec_dump_syn2);

  FloatToS16Block(h->fbands[0][0], m, h->scratch16);
  MusicInfo music = {};
  // Judges channel 0 alone, by its low band after echo cancellation. A split signal has a low band
  // sampled at 16 kHz, hence the cap: 48000 gives 16000, while 8000 stays 8000.
  MusicDetector_Analyse(h->music, h->scratch16, m, m, h->proc_rate < 16000 ? h->proc_rate : 16000, &music);
  h->music_flag = music.music_held ? 1 : 0;

  if (h->ns_on) {
    for (int c = 0; c < mics; ++c) {
      VantorNs_set_music_flags(h->ns[c], music.music_held, music.music_now);
      if (VantorNs_Process(h->ns[c], &bp.f[3 * c], k, &bp.f[3 * c]) != 0) return -1;
      if (p.copy_channel && mics == 2) {
        CopyChannelZeroBands(h);
        break;
      }
    }
  }
  if (h->dump_on) DumpMergedBands(h, kApmDumpAnsOut, h->bank_ns_dump, h->ns_dump_syn1, h->ns_dump_syn2);

  // The gain control works on 16-bit bands. Without this conversion it would miss what echo
  // cancellation and noise suppression did to the float bands.
  for (int c = 0; c < mics; ++c) {
    for (int b = 0; b < k; ++b) FloatToS16Block(h->fbands[c][b], m, h->sbands[c][b]);
  }

  int64_t start = ApmNowMicros();
  int noise_flag = (h->ns_on || p.ext_ns_level > 0) ? 1 : 0;
  if (Vantor_Agc_AnalyzeCaptureAudio(h->agc, bp.s, k, m, noise_flag) != 0) return -1;
  ApmParams& wp = h->params;
  if (Vantor_Agc_ProcessCaptureAudio(h->agc, bp.s, bp.s, k, m, wp.mic_level_in, &wp.mic_level_out, wp.boost_level_in,
                                     &wp.boost_level_out, echo, h->music_flag) != 0) {
    return -1;
  }
  h->agc_time_us += ApmNowMicros() - start;
  // The gain control has run in either case. When it is switched off its samples are not copied
  // back, so the float bands go on without its gain, and the device levels are returned as they
  // came in.
  if (h->agc_on) {
    for (int c = 0; c < mics; ++c) {
      for (int b = 0; b < k; ++b) S16ToFloatBlock(h->sbands[c][b], m, h->fbands[c][b]);
    }
  } else {
    wp.mic_level_out = wp.mic_level_in;
    wp.boost_level_out = wp.boost_level_in;
  }

  Vantor_Agc_GetStatus(h->agc, &h->agc_status);
  if (h->agc_log_counter >= kStatusLogPeriod && p.agc_config.compressionGaindB != 0) {
    const VantorAgcStatus& s = h->agc_status;
    APM_LOG("vantor agc status, cost = %0.2f, curMicLevel = %d, rawDataLeveldB = %0.2f, procdDataLeveldB = %0.2f, "
            "comGain = %d, noisyDataLeveldB = %0.1f / %0.1f, babbleLeveldB = %0.2f, speechReliable = %d, "
            "olp = %0.4f.\n",
            static_cast<double>(h->agc_time_us) / kStatusLogPeriod, s.curMicLevel, s.rawDataLeveldB,
            s.procdDataLeveldB, s.comGain, s.noisyDataLeveldB, s.outNoiseLeveldB, s.babbleLeveldB,
            s.speechReliable, s.olp);
    h->agc_log_counter = 0;
    h->agc_time_us = 0;
  } else {
    h->agc_log_counter++;
  }
  if (h->dump_on) {
    // One gain value is repeated n times so that this dump keeps the time scale of the audio
    // dumps. A gain of 10 is written as 10000.
    ApmDump_Fill(&h->dump, kApmDumpAgcGain, static_cast<int16_t>(h->agc_status.comGain * 1000), n);
  }

  h->block_counter++;

  if (h->hd_on) {
    int result = 0;
    for (int c = 0; c < mics; ++c) result = Howling_Process(h->hd[c], &bp.f[3 * c], m);
    float loop_delay = Howling_LoopDelayMs(h->hd[0]);
    // A report needs a non-zero result, a previous result other than 2, and 400 blocks since the
    // last report: after one at block 1000 the next can come at 1400. A negative
    // last_howling_block lifts the waiting time.
    if (result != 0 && h->prev_howling_result != 2 &&
        (h->last_howling_block < 0 || h->block_counter - h->last_howling_block >= kHowlingQuietBlocks)) {
      h->howling_flag = 1;
      h->last_howling_block = h->block_counter;
      APM_LOG("Howling info howling happened at %0.2fs,loopdelayms %0.2fs\n",
              static_cast<double>(h->block_counter) / 100.0, loop_delay);
    } else {
      h->howling_flag = 0;
    }
    h->prev_howling_result = result;
    Howling_GetAecStatus(h->hd[0], &h->howling_aec_status);
    if (h->block_counter % kStatusLogPeriod == 0) {
      const AecStatus& s = h->howling_aec_status;
      APM_LOG("Howling info - delayIdx = %d, nlpG = %0.2f, divN = %d, del = %d, leak = %d\n", s.delayIdx, s.nlpG,
              s.divN, s.del, s.leak);
    }
  }

  // Band merge.
  for (int c = 0; c < mics; ++c) {
    int16_t* block = h->channel_buf[c] + offset;
    if (h->proc_rate == 48000) {
      const float* in[3] = {h->fbands[c][0], h->fbands[c][1], h->fbands[c][2]};
      ThreeBand_Synthesis(h->bank_main[c], in, static_cast<size_t>(m), h->scratch_float);
      FloatToS16Block(h->scratch_float, n, block);
    } else if (h->proc_rate == 32000) {
      // sbands may still hold samples the gain control changed although it is switched off, so
      // they are rewritten from the float bands before the merge.
      FloatToS16Block(h->fbands[c][0], m, h->sbands[c][0]);
      FloatToS16Block(h->fbands[c][1], m, h->sbands[c][1]);
      TwoBand_Synthesis(h->sbands[c][0], h->sbands[c][1], m, block, &h->synthesis1[c], &h->synthesis2[c]);
    } else {
      FloatToS16Block(h->fbands[c][0], n, block);
    }
  }
  return 0;
}

// One near block from in (all channels, interleaved) to out.
int CaptureStep(VantorAPHandle* h, const int16_t* in, int16_t* out) {
  const int mics = h->mic_channels;
  const int steps = HasTwentyMsSide(h) ? 2 : 1;
  if (h->dump_on) ApmDump_Write(&h->dump, kApmDumpNear, in, h->near_block * mics);

  for (int i = 0; i < h->near_block; ++i) {
    for (int c = 0; c < mics; ++c) h->channel_buf[c][i] = in[i * mics + c];
  }
  if (h->near_rate != h->proc_rate) {
    for (int c = 0; c < mics; ++c) {
      // Works in place, and the result can be longer than the input: 441 samples at 44.1 kHz
      // become 480 at 48 kHz.
      if (ApmResampler_Process(h->near_rs[c], h->channel_buf[c], h->channel_buf[c], h->near_block) != 0) {
        APM_LOG("something wrong when resampling.");
        return VANTOR_AP_ERR_PROCESS;
      }
    }
  }
  for (int s = 0; s < steps; ++s) {
    // With two steps at 16 kHz the first pass covers samples 0 to 159 and the second 160 to 319.
    if (CaptureChain(h, s * h->samples_10ms) != 0) {
      APM_LOG("something wrong when processing capture audio.\n");
      return VANTOR_AP_ERR_PROCESS;
    }
  }
  if (h->out_rate != h->proc_rate) {
    for (int c = 0; c < mics; ++c) {
      if (ApmResampler_Process(h->out_rs[c], h->channel_buf[c], h->channel_buf[c], h->samples_10ms * steps) != 0) {
        APM_LOG("something wrong when resampling.");
        return VANTOR_AP_ERR_PROCESS;
      }
    }
  }
  for (int i = 0; i < h->out_block; ++i) {
    for (int c = 0; c < mics; ++c) out[i * mics + c] = h->channel_buf[c][i];
  }
  if (h->dump_on) ApmDump_Write(&h->dump, kApmDumpOut, out, h->out_block * mics);
  return VANTOR_AP_OK;
}

int RenderChain(VantorAPHandle* h, int offset, int e) {
  const int refs = h->ref_channels;
  float* mix = h->scratch_float;
  for (int i = 0; i < e; ++i) {
    float sum = 0.0f;
    for (int r = 0; r < refs; ++r) sum += h->channel_buf[r][offset + i];
    // The mean, unlike the sum, keeps two loud reference channels within the 16-bit range needed
    // below.
    mix[i] = sum / static_cast<float>(refs);
  }
  int result = 0;
  if (h->aec_on) {
    for (int c = 0; c < h->mic_channels; ++c) {
      // A failure is remembered but does not keep the block from the other cancellers and the gain
      // control. Any non-zero result still makes RenderStep fail.
      if (Aec_BufferFarend(h->aec[c], mix, e) != 0) result = kStageFailed;
    }
  }
  FloatToS16Block(mix, e, h->scratch16);
  if (Vantor_Agc_ProcessRenderAudio(h->agc, h->scratch16, e) != 0) result = kStageFailed;
  return result;
}

int RenderStep(VantorAPHandle* h, const int16_t* in) {
  const int refs = h->ref_channels;
  for (int i = 0; i < h->far_block; ++i) {
    for (int r = 0; r < refs; ++r) h->channel_buf[r][i] = in[i * refs + r];
  }
  if (h->far_needs_resampling) {
    for (int r = 0; r < refs; ++r) {
      if (ApmResampler_Process(h->far_rs[r], h->channel_buf[r], h->channel_buf[r], h->far_block) != 0) {
        APM_LOG("something wrong when resampling.");
        return VANTOR_AP_ERR_PROCESS;
      }
    }
  }
  // The far end is handled at the echo rate, in 10 ms pieces: 441 samples at 22050 Hz become 320
  // at 16 kHz, two passes of 160.
  const int e = h->echo_rate / 100;
  const int steps = h->far_rate == 22050 ? 2 : 1;
  for (int s = 0; s < steps; ++s) {
    if (RenderChain(h, s * e, e) != 0) {
      APM_LOG("something wrong when processing render audio.\n");
      return VANTOR_AP_ERR_PROCESS;
    }
  }
  if (h->dump_on) ApmDump_Write(&h->dump, kApmDumpFar, in, h->far_block * refs);
  return VANTOR_AP_OK;
}

}  // namespace

int VantorAP_ProcessCaptureAudio(VantorAPHandle* h, const int16_t* in, int count, int16_t* out, uint32_t* outCount) {
  if (!h) {
    APM_LOG("the pointer to struct VantorAPHandle is not valid.\n");
    return VANTOR_AP_ERR_NULL;
  }
  if (!in || !out || !outCount || count < 0) {
    APM_LOG("the pointer to audio is not valid.\n");
    return VANTOR_AP_ERR_NULL;
  }
  if (!h->initialized) {
    APM_LOG("APM initialization fails, VantorAP_ProcessCaptureAudio() doesn't process near and return out signal\n");
    return VANTOR_AP_ERR_UNSUPPORTED;
  }
  if (h->dump_on) {
    int meta[2] = {5, count};
    Apm_DumpMeta(h, meta, 2);
  }

  const int block = h->near_block * h->mic_channels;
  // A whole block goes straight through only while nothing is held back, or it would overtake
  // the samples of earlier calls.
  if (count == block && SampleRing_Held(&h->near_in) == 0 && SampleRing_Held(&h->near_out) == 0) {
    int r = CaptureStep(h, in, out);
    // A failed step may have written part of out: it reports nothing written.
    *outCount = r == VANTOR_AP_OK ? static_cast<uint32_t>(static_cast<int64_t>(count) * h->out_rate / h->near_rate) : 0;
    return r;
  }

  SampleRing_Write(&h->near_in, in, count);
  while (SampleRing_Held(&h->near_in) >= block) {
    SampleRing_ReadExact(&h->near_in, h->block_in, block);
    int r = CaptureStep(h, h->block_in, h->block_out);
    // Output of blocks finished earlier in this call stays in near_out, although the call reports
    // nothing written.
    if (r != VANTOR_AP_OK) {
      *outCount = 0;
      return r;
    }
    SampleRing_Write(&h->near_out, h->block_out, h->out_block * h->mic_channels);
  }

  int n;
  if (h->near_rate == h->out_rate) {
    n = count;
  } else {
    // Carries the lost fraction between calls. For 100 samples from 48000 to 44100 Hz x is 91.875:
    // the first call asks for 91 and keeps 0.875, the second reaches 1.75, asks for 92 and keeps
    // 0.75.
    float x = static_cast<float>(count) * static_cast<float>(h->out_rate) / static_cast<float>(h->near_rate);
    n = static_cast<int>(x);
    float fraction = x - static_cast<float>(n);
    if (fraction > 0.000001f) {
      h->out_remainder += fraction;
      if (h->out_remainder > 1.0f) {
        h->out_remainder -= 1.0f;
        n += 1;
      }
    }
  }
  // Too few finished samples is no error: the call returns OK with a count of 0.
  if (SampleRing_ReadOrSilence(&h->near_out, out, n)) {
    *outCount = static_cast<uint32_t>(n);
  } else {
    *outCount = 0;
  }
  return VANTOR_AP_OK;
}

int VantorAP_ProcessRenderAudio(VantorAPHandle* h, const int16_t* in, int count) {
  if (!h) {
    APM_LOG("the pointer to struct VantorAPHandle is not valid.\n");
    return VANTOR_AP_ERR_NULL;
  }
  if (!in || count < 0) {
    APM_LOG("the pointer to audio is not valid.\n");
    return VANTOR_AP_ERR_NULL;
  }
  if (h->dump_on) {
    int meta[2] = {4, count};
    Apm_DumpMeta(h, meta, 2);
  }
  // With echo cancellation off the far end is dropped and reported as OK, even before a successful
  // init.
  if (!h->aec_on) return VANTOR_AP_OK;
  // Before a successful init there is no block length to gather the far end in.
  if (!h->initialized) return VANTOR_AP_ERR_UNSUPPORTED;

  const int block = h->far_block * h->ref_channels;
  if (count == block && SampleRing_Held(&h->far_in) == 0) return RenderStep(h, in);
  SampleRing_Write(&h->far_in, in, count);
  // Takes out whole blocks only; a shorter rest waits in far_in for the next call.
  while (SampleRing_ReadExact(&h->far_in, h->block_in, block)) {
    int r = RenderStep(h, h->block_in);
    if (r != VANTOR_AP_OK) return r;
  }
  return VANTOR_AP_OK;
}
