// The processing handle, shared by the interface, the pipeline and the parameters.
#pragma once

#include <stdint.h>

#include "audio_processing/apm_dump.h"
#include "audio_processing/common/filter_sections.h"
#include "audio/dsp/sample_fifo.h"
#include "audio_processing/common/two_band_filter.h"
#include "audio_processing/howling/howling_detector.h"
#include "audio_processing/music/music_detector.h"
#include "audio_processing/resampler/apm_resampler.h"
#include "audio_processing/three_band_filter_bank.h"
#include "audio_processing/vantor_aec/vantor_aec.h"
#include "audio_processing/vantor_agc/vantor_agc.h"
#include "audio_processing/vantor_apm.h"
#include "audio_processing/vantor_denoise/vantor_denoise_impl.h"

// Sizes the per-channel tables in the handle; VantorAP_Init refuses larger counts before it
// indexes them.
constexpr int kApmMaxChannels = 2;
constexpr int kApmMaxBands = 3;
constexpr int kApmBandLength = 160;
// 10 ms at 48000 Hz, which splits into three bands of kApmBandLength samples.
constexpr int kApmFullBandLength = 480;
// 20 ms at 48000 Hz for one channel, the longest block VantorAP_Init can choose.
constexpr int kApmChannelBlock = 960;

// Requested settings. VantorAP_SetParam writes them and VantorAP_Init reads them again when it
// prepares the stages, so they outlive a stage that is off or not yet created.
struct ApmParams {
  int nlp_mode;
  int delay_agnostic;
  int extended_filter;
  int refine_filter;
  uint8_t aec_dump;
  int hard_aec_used;
  int ns_mode;
  int ns_frame_mode;
  float noise_weight;
  // A value of 1 or more keeps ns_on at 0.
  int ext_ns_level;
  int agc_mode;
  int16_t mic_level_in;
  int16_t mic_level_out;
  int16_t min_mic_level;
  int16_t max_mic_level;
  int16_t boost_level_in;
  int16_t boost_level_out;
  VantorAgcConfig agc_config;
  int howling_mode;
  uint8_t copy_channel;
  int audio_device_mode;
  uint8_t reserved_204;
  uint8_t reserved_317;
};

// Owns the stages it points to; FreeStages releases them. VantorAP_Create zeroes the whole struct,
// so a null stage pointer means not created yet.
struct VantorAPHandle {
  // Stage switches.
  uint8_t aec_on;
  uint8_t ns_on;         // effective: off while an external suppressor reports a level
  // Keeps the request while ns_on is forced to 0, so that ns_on can return when ext_ns_level drops
  // below 1.
  uint8_t ns_requested;
  uint8_t agc_on;
  uint8_t hd_on;

  VantorNsHandle* ns[kApmMaxChannels];
  VantorAec* aec[kApmMaxChannels];
  HowlingDetector* hd[kApmMaxChannels];
  // One instance serves all microphone channels, unlike the stages above.
  VantorAgcHandle* agc;
  DcRemover dc[kApmMaxChannels];

  ApmResampler* near_rs[kApmMaxChannels];
  ApmResampler* out_rs[kApmMaxChannels];
  ApmResampler* far_rs[kApmMaxChannels];

  // Null until VantorAP_Init has run with a processing rate of 48000.
  ThreeBandFilterBank* bank_main[kApmMaxChannels];
  ThreeBandFilterBank* bank_aec_dump[kApmMaxChannels];
  ThreeBandFilterBank* bank_ns_dump[kApmMaxChannels];

  TwoBandState analysis1[kApmMaxChannels], analysis2[kApmMaxChannels];
  TwoBandState synthesis1[kApmMaxChannels], synthesis2[kApmMaxChannels];
  TwoBandState aec_dump_syn1[kApmMaxChannels], aec_dump_syn2[kApmMaxChannels];
  TwoBandState ns_dump_syn1[kApmMaxChannels], ns_dump_syn2[kApmMaxChannels];

  int near_rate;
  int far_rate;
  int out_rate;
  int proc_rate;
  int num_bands;
  int echo_rate;
  // Samples per channel, not in total. near_block and out_block span the same time, 10 or 20 ms.
  int near_block;
  int far_block;
  int out_block;
  int samples_10ms;
  int samples_band;
  int mic_channels;
  int ref_channels;
  uint8_t far_needs_resampling;

  SampleRing near_in;
  SampleRing near_out;
  SampleRing far_in;

  float full_band[kApmFullBandLength];
  // Indexed by channel, band and sample; samples_band never exceeds the last dimension.
  float fbands[kApmMaxChannels][kApmMaxBands][kApmBandLength];
  int16_t sbands[kApmMaxChannels][kApmMaxBands][kApmBandLength];
  int16_t raw_bands[kApmMaxChannels][kApmMaxBands][kApmBandLength];
  int16_t channel_buf[kApmMaxChannels][kApmChannelBlock];
  // One block of all channels read from or for the rings.
  int16_t block_in[kApmMaxChannels * kApmChannelBlock];
  int16_t block_out[kApmMaxChannels * kApmChannelBlock];
  int16_t scratch16[kApmFullBandLength];
  int16_t dump_buf[kApmMaxChannels * kApmFullBandLength];
  float scratch_float[kApmFullBandLength];

  float out_remainder;

  ApmParams params;

  uint8_t dump_on;
  ApmDumpSet dump;

  int64_t block_counter;
  int64_t last_howling_block;
  uint8_t howling_flag;
  int prev_howling_result;
  int16_t saturation;
  AecStatus aec_status;
  AecStatus howling_aec_status;
  VantorAgcStatus agc_status;
  int aec_log_counter;
  int agc_log_counter;
  int64_t aec_time_us;
  int64_t agc_time_us;
  uint8_t params_logged;
  uint8_t music_flag;
  MusicDetector* music;

  // Cleared at the start of VantorAP_Init and set at its end, so it stays 0 after a failed call.
  uint8_t initialized;
};

// Shared by the interface and the parameters.
void Apm_SetDefaultParams(VantorAPHandle* h);
int Apm_EchoConfigSequence(VantorAPHandle* h);
int Apm_ApplyNsPolicy(VantorAPHandle* h);
int Apm_SetupHowling(VantorAPHandle* h, int ch);
void Apm_DumpMeta(VantorAPHandle* h, const int* values, int count);
