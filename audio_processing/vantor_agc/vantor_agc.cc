/*
 * Levels captured speech in 10 ms blocks by two routes: a digital compressor whose gain table is
 * rebuilt as the speech level moves, and a recommended microphone and boost level handed back to
 * the caller. The raw-capture call gathers clipping, voiced and quiet time and the noise floor;
 * the analysis call turns them into windows, level estimates and a new compression gain; the
 * processing call applies the gain, scores its own output for the next block and picks the
 * microphone level. Render audio is fed separately and holds back noise tracking and gain
 * increases while the far end is loud. All of this state sits in one handle with no locking here,
 * so calls on a handle must not overlap. Initialisation comes first, then the configuration, and a
 * later configuration change starts a fresh microphone calibration.
 */
#include "audio_processing/vantor_agc/vantor_agc.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "audio_processing/common/apm_log.h"
#include "audio_processing/common/filter_sections.h"
#include "audio_processing/common/level_meter.h"
#include "audio_processing/music/music_detector.h"
#include "audio_processing/vantor_agc/digital_agc.h"
#include "audio_processing/vantor_agc/voice_detector.h"

namespace {

// Samples per band in the longest block, 10 ms at 16 kHz. Stack buffers for two interleaved
// channels are sized from it, so a longer band length in Vantor_Agc_Init needs this raised too.
constexpr int kMaxBlock = 160;
constexpr int kBabbleHistory = 15;
// Doubles as the "nothing measured yet" mark: a level still near this value is replaced by its
// first reading instead of being smoothed from -50 dB upward.
constexpr float kStart = -50.0f;

}  // namespace

// Allocated with calloc and cleared with memset, so it has to stay plain data without
// constructors. Any member whose start value isn't zero must be set in Vantor_Agc_Init after the
// memset.
struct VantorAgcHandle {
  // Set-up.
  int initialised;
  int sample_rate;
  int channels;
  int bands;
  int band_length;
  int dc_removal;
  int agc_mode;
  int16_t mic_level_min;
  int16_t mic_level_max;

  // Configuration in use.
  int16_t comp_gain;
  // The target handed to the compressor. With an adaptive mode in charge this is 1, and the rest
  // of the requested target is reached through alph.
  int16_t target;
  int16_t limiter;
  int16_t adaptive_mode;
  int16_t analog_target;
  int16_t max_comp_gain;
  int limiter_only;
  int fixed_gain_only;
  // Linear factor put on the compressor's output; offset is the same step in dB, taken off the
  // levels that Vantor_Agc_GetStatus reports.
  float alph;
  float offset;
  int gain_step;
  // The caller's record as last accepted by Vantor_Agc_Set_Config. The current record beside it
  // starts from the effective values and is the one the gain control steers.
  VantorAgcConfig given;
  VantorAgcConfig current;

  // Level estimates, dB.
  float raw_level;
  float procd_level;
  float raw_speech;
  float procd_speech;
  float speech_peak;
  float noise;
  float out_noise;
  float babble;
  float babble_inst;
  float far_level;
  float trend;
  float main_max_gain;
  int tar_comp_gain;

  // Windows (ms) and ratios.
  int16_t voiced_ms;
  // Denominator of the speech ratio, advanced by Vantor_Agc_ProcessCaptureAudio, while the voiced
  // time above it is advanced by Vantor_Agc_ProcessCaptureRawAudio. The ratio means something as
  // long as both run once per block.
  int16_t speech_window_ms;
  int16_t quiet_ms;
  int16_t babble_window_ms;
  int16_t music_ms;
  int16_t music_window_ms;
  float speech_ratio_threshold;
  int16_t speech_window_min;
  int16_t window_reset;
  int16_t babble_window_min;
  int16_t music_window_min;
  float babble_ratio_threshold;
  float speech_ratio;
  int16_t speech_class;
  float babble_ratios[4];  // newest first
  int babble_run;
  float babble_history[kBabbleHistory];
  int16_t babble_class;
  float music_ratio;

  // Microphone control.
  int16_t mic_level;
  int16_t boost_level;
  int mic_step;
  int period;
  // Microphone decisions left at the quick setting (step 16, every 4 counts) before the control
  // settles to step 8 every 8 counts.
  int countdown;
  int64_t frame_counter;
  int64_t analysed_frame;  // frame counter at the last analysis
  int64_t decision_counter;
  int floor_count;
  int ceiling_count;
  int saturation_flag;
  int32_t boost_adjust_counter;
  int main_found;
  int calibrated;
  int far_active;
  // Processed blocks still to wait before levels and gains may adapt; 300 is 3 s.
  int hold;
  int music_run;
  int music_active;
  int analysis_flag;
  int low_level;
  // Raised by the analysis when the speech peak turns into NaN, and acted on at the start of the
  // next Vantor_Agc_ProcessCaptureAudio.
  int reinit;
  int noise_limit_events;

  // Saturation.
  int sat_run;
  int sat_hold;
  int32_t sat_events;

  // Render watchdog.
  int64_t render_calls;
  int64_t render_seen;

  // Output peak statistics.
  int32_t voiced_blocks;
  int32_t over_target;
  int32_t predicted_peak;
  float target_amp;
  float olp;

  DigitalAgc core[2];
  DcRemover dc;
  ActivityDetector noise_tracker;
  PeakLevelMeter meter_a;
  PeakLevelMeter meter_b;
  PeakLevelMeter meter_c;
  AgcVoiceDetector voice;
  float voice_score;
  MusicDetector* music;
  MusicInfo music_info;
  void* dump[5];  // never opened
};

namespace {

// False when either value is NaN, so a broken level is never taken for a fresh start value.
bool Near(float a, float b, float eps) { return fabsf(a - b) < eps; }

// The 16-bit ms counters stop at their top: a window that never closes must not wrap negative.
void Add10(int16_t* ms) {
  // 32757 is the last value that can take another 10 without passing 32767.
  if (*ms <= 32757) *ms = static_cast<int16_t>(*ms + 10);
}

// Converting NaN or an out-of-range float to an integer is undefined, so these cases are settled
// before the cast. The fraction is dropped toward zero: 99.9 gives 99 and -99.9 gives -99.
int16_t Trunc16(float v) {
  if (v != v) return 0;
  if (v > 32767.0f) return 32767;
  if (v < -32768.0f) return -32768;
  return static_cast<int16_t>(v);
}

// Mode, rate and release time are filled in before PeakMeter_Setup runs, so that it works from
// these values; the reset then starts the meter afresh.
void SetupMeter(PeakLevelMeter* m, int channels, float release) {
  m->mode = channels;
  m->sample_rate = 16000;
  m->release_time_ms = release;
  PeakMeter_Setup(m);
  PeakMeter_Reset(m);
}

// Used at initialisation and again when a broken level forces a restart mid-stream. Mode and rate
// are set before the preset and the reset.
void ResetNoiseTracker(VantorAgcHandle* agc) {
  agc->noise_tracker.mode = agc->channels;
  agc->noise_tracker.sample_rate = 16000;
  Activity_PresetMinus56(&agc->noise_tracker);
  Activity_Reset(&agc->noise_tracker);
}

// Band 0 of channel 0, or both channels' band 0 interleaved.
int Band0(const VantorAgcHandle* agc, const int16_t* const* bands, int16_t* out) {
  // Band pointers come three per channel, so bands[3] is band 0 of the second channel. The return
  // value counts samples of both channels, up to 320, and the output buffer must hold that many.
  const int n = agc->band_length;
  if (agc->channels == 1) {
    memcpy(out, bands[0], sizeof(int16_t) * static_cast<size_t>(n));
    return n;
  }
  for (int i = 0; i < n; ++i) {
    out[2 * i] = bands[0][i];
    out[2 * i + 1] = bands[3][i];
  }
  return 2 * n;
}

int PeakOf(const int16_t* x, int n) {
  int p = 0;
  for (int i = 0; i < n; ++i) {
    // The negation happens in int, so -32768 becomes 32768 without overflow; the return then caps
    // it at 32767.
    int v = x[i] < 0 ? -x[i] : x[i];
    if (v > p) p = v;
  }
  return p > 32767 ? 32767 : p;
}

// Builds the tables from the settings in use, writing straight into the cores, whereas
// Vantor_Agc_Update_Config builds its tables aside first.
int ComputeTables(VantorAgcHandle* agc) {
  for (int c = 0; c < agc->channels; ++c) {
    if (DigitalAgc_CalculateGainTable(agc->core[c].gain_table, agc->comp_gain, agc->target,
                                      static_cast<uint8_t>(agc->limiter), agc->analog_target) != 0) {
      return -1;
    }
  }
  return 0;
}

// The compression gain of the current record moved by delta, kept where Update_Config accepts
// it: never below 0, never above what the target in use allows.
void StepCurrentGain(VantorAgcHandle* agc, int delta) {
  // Starts from the gain in use, not from the current record, so a step that was never applied
  // can't add up. With target 1, maximum 22 and gain 18, a step of +6 asks for 24 and is held at
  // 23. This merely stores the wish; UpdateOrFail has to follow for it to take effect.
  int gain = agc->comp_gain + delta;
  const int top = agc->current.targetLevelDbfs + agc->max_comp_gain;
  if (gain > top) gain = top;
  if (gain < 0) gain = 0;
  agc->current.compressionGaindB = static_cast<int16_t>(gain);
}

// The checks every per-block call makes; logs with the operation's name.
int CheckBlock(VantorAgcHandle* agc, const char* op, int num_bands, int samples) {
  // The band length is zero until Vantor_Agc_Init has succeeded, so a non-empty block is refused
  // before then.
  if (samples != agc->band_length) {
    APM_LOG(":%s::wrong input sub frame size(%d), it should be %d.\n", op, samples, agc->band_length);
    return -1;
  }
  if (num_bands != agc->bands) {
    APM_LOG(":%s::wrong input bands number(%d), it should be %d.\n", op, num_bands, agc->bands);
    return -1;
  }
  return 0;
}

// True when every band the block uses has its pointer (3 per channel, channel 0 first).
template <typename T>
bool HasBands(T* const* bands, int channels, int num_bands) {
  // Callers that read band 0 alone pass 1 as the band count; Vantor_Agc_ProcessCaptureAudio passes
  // the real count because it reads and writes every band.
  for (int c = 0; c < channels; ++c) {
    for (int b = 0; b < num_bands; ++b) {
      if (!bands[3 * c + b]) return false;
    }
  }
  return true;
}

// Applies the current record. It travels by value, so a gain capped by Vantor_Agc_Update_Config
// shows up in comp_gain and is not written back to the record.
int UpdateOrFail(VantorAgcHandle* agc, const char* failure) {
  if (Vantor_Agc_Update_Config(agc, agc->current) != 0) {
    APM_LOG("%s", failure);
    return -1;
  }
  return 0;
}

// The voice detector and the music analysis run at 16 kHz; 8 kHz blocks are interpolated to
// twice their length so they see 10 ms at their rate.
void ToDetectorRate(const VantorAgcHandle* agc, const int16_t* y, int16_t* out) {
  if (agc->band_length == 160) {
    memcpy(out, y, sizeof(int16_t) * 160);
    return;
  }
  for (int i = 0; i < 80; ++i) {
    // The last sample has no successor in this block and is paired with itself. Samples 100 and
    // 200 come out as 100, 150, 200; the sum is formed in int and can't overflow.
    int next = i + 1 < 80 ? y[i + 1] : y[i];
    out[2 * i] = y[i];
    out[2 * i + 1] = static_cast<int16_t>((y[i] + next) / 2);
  }
}

}  // namespace

// Returns a zeroed handle that still needs Vantor_Agc_Init, or null. The music detector is made
// for 16 kHz mono, the form ToDetectorRate delivers; if it can't be made, the handle is freed
// before returning.
VantorAgcHandle* Vantor_Agc_Create() {
  VantorAgcHandle* agc = static_cast<VantorAgcHandle*>(calloc(1, sizeof(VantorAgcHandle)));
  if (!agc) {
    APM_LOG(":Vantor_Agc_Create::failed to create vantor agc.\n");
    return nullptr;
  }
  agc->initialised = 0;
  for (void*& d : agc->dump) d = nullptr;
  agc->music = MusicDetector_Create(16000, 1);
  if (!agc->music) {
    free(agc);
    APM_LOG(":Vantor_Agc_Create::failed to create vantor agc.\n");
    return nullptr;
  }
  return agc;
}

// Returns -1 for a null handle, -2 for an unsupported rate or channel count, -3 for an unknown
// mode and -4 when a core or its table fails. The argument checks come before the memset, so a
// refused argument leaves a running handle as it was.
int Vantor_Agc_Init(VantorAgcHandle* agc, int sample_rate, int channels, int16_t mic_level_min,
                    int16_t mic_level_max, int agc_mode) {
  if (!agc) {
    APM_LOG(":Vantor_Agc_Init::vantor agc handle is null.\n");
    return -1;
  }
  int bands;
  int length;
  switch (sample_rate) {
    case 8000: bands = 1; length = 80; break;
    case 16000: bands = 1; length = 160; break;
    case 32000: bands = 2; length = 160; break;
    case 48000: bands = 3; length = 160; break;
    default:
      APM_LOG(":Vantor_Agc_Init::input samplerate is not support.\n");
      return -2;
  }
  if (channels != 1 && channels != 2) {
    APM_LOG(":Vantor_Agc_Init::input channel number is not support.\n");
    return -2;
  }
  if (agc_mode != 1 && agc_mode != 2) {
    APM_LOG(":Vantor_Agc_Init::agcMode = %d is not support.\n", agc_mode);
    return -3;
  }
  // Every state restarts; the music analysis is kept.
  MusicDetector* music = agc->music;
  // This also clears the initialised flag, so after a failure further down Vantor_Agc_Set_Config
  // refuses the handle.
  memset(agc, 0, sizeof(*agc));
  agc->music = music;
  agc->sample_rate = sample_rate;
  agc->channels = channels;
  agc->bands = bands;
  agc->band_length = length;
  agc->agc_mode = agc_mode;
  agc->mic_level_min = mic_level_min;
  agc->mic_level_max = mic_level_max;

  agc->comp_gain = 9;
  agc->target = 9;
  agc->limiter = 1;
  agc->adaptive_mode = 0;
  agc->analog_target = 9;
  agc->max_comp_gain = 35;
  agc->alph = 1.0f;
  agc->offset = 0.0f;
  agc->gain_step = 1;
  agc->current.targetLevelDbfs = 9;
  agc->current.compressionGaindB = 9;
  agc->current.limiterEnable = 1;
  agc->current.historyBoostLevel = -1;
  agc->current.historyMicLevel = -1;
  agc->current.historyDigitalGain = 9;
  agc->given.targetLevelDbfs = 0;
  agc->given.compressionGaindB = 9;
  agc->given.limiterEnable = 1;
  agc->given.historyBoostLevel = -1;
  agc->given.historyMicLevel = -1;
  agc->given.historyDigitalGain = -1;

  for (int c = 0; c < channels; ++c) {
    if (DigitalAgc_Init(&agc->core[c]) != 0) {
      APM_LOG(":Vantor_Agc_Init::failed to init vantor agc core.\n");
      return -4;
    }
  }
  // The tables of the start configuration, so processing before the first Set_Config is sound.
  if (ComputeTables(agc) != 0) {
    APM_LOG(":Vantor_Agc_Init::failed to init vantor agc core.\n");
    return -4;
  }

  agc->mic_level = 225;
  agc->boost_level = 0;
  agc->raw_level = agc->procd_level = agc->raw_speech = agc->procd_speech = kStart;
  agc->speech_peak = agc->noise = agc->out_noise = agc->babble = agc->babble_inst = kStart;
  agc->far_level = agc->trend = kStart;
  agc->tar_comp_gain = agc->comp_gain;
  agc->speech_ratio_threshold = 0.3f;
  // 330 ms is 33 voiced blocks, and the reset limit of 3960 ms is twelve times that. A window that
  // hasn't gathered its voiced time by then is dropped.
  agc->speech_window_min = 330;
  agc->window_reset = 3960;
  agc->babble_window_min = 450;
  agc->music_window_min = 450;
  agc->babble_ratio_threshold = 0.2f;
  agc->main_max_gain = 30.0f;
  agc->hold = 300;
  // Starts at 1 while analysed_frame is 0, so the first analysis isn't mistaken for a second one
  // on the same frame, and the modulo checks don't fire at once.
  agc->frame_counter = 1;
  agc->decision_counter = 1;
  agc->mic_step = 16;
  agc->period = 4;
  agc->countdown = 4;
  agc->analysis_flag = 1;

  DcRemover_Setup(&agc->dc, channels, sample_rate);
  DcRemover_Reset(&agc->dc);
  ResetNoiseTracker(agc);
  SetupMeter(&agc->meter_a, channels, 15000.0f);
  SetupMeter(&agc->meter_b, channels, 15000.0f);
  SetupMeter(&agc->meter_c, channels, 10000.0f);
  AgcVoiceDetector_Init(&agc->voice);
  // Vantor_Agc_ProcessCaptureAudio divides by this, so it needs a non-zero value even before the
  // first configuration.
  agc->target_amp = 29000.0f;
  agc->initialised = 1;
  return 0;
}

// Refused limiter, target or gain values return -1 with the previous configuration still in force;
// -2 means the gain tables could not be made. It also runs from Vantor_Agc_ProcessCaptureAudio
// with the stored record when the state restarts.
int Vantor_Agc_Set_Config(VantorAgcHandle* agc, VantorAgcConfig config) {
  if (!agc) {
    APM_LOG(":Vantor_Agc_Set_Config::vantor agc handle is null.\n");
    return -1;
  }
  if (!agc->initialised) {
    APM_LOG(":Vantor_Agc_Set_Config::vantor agc handle did not inited.\n");
    return -1;
  }
  if (config.limiterEnable > 1) {
    APM_LOG(":Vantor_Agc_Set_Config::faile to set vantor agc limiterEnable.\n");
    return -1;
  }
  if (config.targetLevelDbfs >= 32) {
    APM_LOG(":Vantor_Agc_Set_Config::faile to set vantor agc targetLevelDbfs, the ranger is [0, 30].\n");
    return -1;
  }
  if (config.compressionGaindB < 0) {
    APM_LOG(":Vantor_Agc_Set_Config::wrong agcConfig compressionGaindB, it must be > 0.\n");
    return -1;
  }
  // Read before the record is overwritten, because the adjustment count further down is cleared
  // when boost was unavailable until now.
  const int16_t previous_boost = agc->given.boostIsAvailable;
  agc->given = config;
  agc->comp_gain = config.compressionGaindB;
  agc->limiter = config.limiterEnable;
  agc->adaptive_mode = config.gainAdaptiveMode;
  // An unknown mode isn't an error: the call goes on with adaptation off.
  if (agc->adaptive_mode > 5 || agc->adaptive_mode < 0) {
    APM_LOG(":Vantor_Agc_Set_Config::set vantor agc Gain Adapitve Mode error, we set default "
            "VantorAgcGainAdaptiveOff.\n");
    agc->adaptive_mode = 0;
  }
  if (agc->limiter == 1 && agc->comp_gain == 0 && agc->adaptive_mode == 0) {
    agc->limiter_only = 1;
    agc->fixed_gain_only = 0;
    APM_LOG(":Vantor_Agc_Set_Config::use vantor agc as a limiter only.\n");
  } else if (agc->comp_gain > 0 && agc->adaptive_mode == 0) {
    agc->fixed_gain_only = 1;
    agc->limiter_only = 0;
    APM_LOG(":Vantor_Agc_Set_Config::use vantor agc as a fixed digital gainer only.\n");
  }
  // Highest compression gain in dB, indexed by adaptive mode 0 to 5.
  static const int16_t kMaxGain[6] = {35, 15, 22, 30, 30, 30};
  // A mode refused above keeps the previous maximum.
  if (config.gainAdaptiveMode >= 0 && config.gainAdaptiveMode <= 5) agc->max_comp_gain = kMaxGain[agc->adaptive_mode];
  if (agc->comp_gain > agc->max_comp_gain) agc->comp_gain = agc->max_comp_gain;
  if (agc->adaptive_mode == 5) {
    APM_LOG("Vantor_Agc_Set_Config::enable VantorAgcModeMainSpeakerAggressive mode, we will activate detection "
            "module to find the best digital gain quickly.\n");
  }
  agc->speech_ratio_threshold = 0.3f;
  agc->speech_window_min = 330;
  agc->window_reset = 3960;
  // The analysis starts from the mode's full maximum and pulls this toward the main speaker's
  // headroom.
  agc->main_max_gain = agc->max_comp_gain;

  if (agc->limiter_only || agc->fixed_gain_only) {
    agc->alph = 1.0f;
    agc->target = config.targetLevelDbfs;
  } else {
    // With adaptation the compressor always works to 1 dB below full scale, and the remaining
    // distance to the requested target is a plain factor on its output.
    agc->target = 1;
    // A negative target gives a huge amplitude: compare before the integer conversion.
    double amplitude = pow(10.0, (90.30873 - config.targetLevelDbfs) / 20.0);
    // 29203 is the amplitude 1 dB below full scale. A target of 9 gives 11626, hence a factor of
    // about 0.398 (-8 dB) and an offset of 8. Targets 0 and 1 reach 29203 and leave the factor at
    // 1.
    int e = amplitude > 29202.0 ? 29203 : static_cast<int>(amplitude);
    if (e > 29202) {
      agc->alph = 1.0f;
      agc->offset = 0.0f;
    } else {
      agc->alph = static_cast<float>(e) / 29203.0f;
      agc->offset = static_cast<float>(config.targetLevelDbfs - 1);
      if (!(agc->alph >= 0.0f && agc->alph <= 1.0f)) {
        agc->alph = 1.0f;
        agc->offset = 0.0f;
      }
    }
  }
  // In mode 2 the target is added on top of the gain: 9 dB with an adaptive mode becomes 9 + 1 =
  // 10. The sum can pass max_comp_gain, but not the limit of target plus maximum that
  // StepCurrentGain and Vantor_Agc_Update_Config use.
  if (agc->agc_mode == 2) agc->comp_gain = static_cast<int16_t>(agc->comp_gain + agc->target);
  agc->tar_comp_gain = agc->comp_gain;
  APM_LOG(":set vantor agc status, adaptive mode: %d, compGaindB = %d, tarCompGaindB = %d, maxCompGain = %d, "
          "boostIsAvailable = %d, minBoostLevel = %d, maxBoostLevel = %d, boostLevelStep = %d, alph = %0.2f, "
          "offset = %0.2f, %p\n",
          agc->adaptive_mode, agc->comp_gain, agc->tar_comp_gain, agc->max_comp_gain, config.boostIsAvailable,
          config.minBoostLevel, config.maxBoostLevel, config.boostLevelStep, static_cast<double>(agc->alph),
          static_cast<double>(agc->offset), static_cast<void*>(agc));
  agc->analog_target = agc->comp_gain;
  if (ComputeTables(agc) != 0) {
    APM_LOG(":Vantor_Agc_Set_Config::failed to Calculate Gain Table.\n");
    return -2;
  }
  if (previous_boost == 0) agc->boost_adjust_counter = 0;
  // The current record takes the effective target, gain, limiter and mode, not the requested ones,
  // so that later updates start from what the tables were made with.
  agc->current.targetLevelDbfs = agc->target;
  agc->current.compressionGaindB = agc->comp_gain;
  agc->current.limiterEnable = agc->limiter;
  agc->current.gainAdaptiveMode = agc->adaptive_mode;
  agc->current.minBoostLevel = config.minBoostLevel;
  agc->current.maxBoostLevel = config.maxBoostLevel;
  agc->current.boostLevelStep = config.boostLevelStep;
  agc->current.boostIsAvailable = config.boostIsAvailable;
  agc->current.historyBoostLevel = config.historyBoostLevel;
  agc->current.historyMicLevel = config.historyMicLevel;
  agc->current.historyDigitalGain = config.historyDigitalGain;
  // Makes the next Vantor_Agc_ProcessCaptureAudio in mode 1 calibrate the microphone level and
  // gain again.
  agc->calibrated = 0;
  agc->reinit = 0;
  // Full scale lowered by the target in use; a target of 1 gives about 29200. The predicted output
  // peak is compared with it.
  agc->target_amp = static_cast<float>(pow(10.0, 4.51545 - agc->target / 20.0));
  return 0;
}

// Changes limiter, target, gain and tables while streaming. Unlike Vantor_Agc_Set_Config it leaves
// the caller's record, the level factor and the calibration state alone, which is why the analysis
// can call it repeatedly.
int Vantor_Agc_Update_Config(VantorAgcHandle* agc, VantorAgcConfig config) {
  if (!agc) {
    APM_LOG(":Vantor_Agc_Update_Config::vantor agc handle is null.\n");
    return -1;
  }
  if (!agc->initialised) {
    APM_LOG(":Vantor_Agc_Update_Config::vantor agc handle did not inited.\n");
    return -1;
  }
  // Everything is checked, and the new tables made, before anything is stored: a refused record
  // leaves the one in force untouched.
  if (config.limiterEnable > 1) {
    APM_LOG(":Vantor_Agc_Update_Config::faile to set vantor agc limiterEnable.\n");
    return -1;
  }
  if (config.targetLevelDbfs >= 32) {
    APM_LOG(":Vantor_Agc_Update_Config::faile to set vantor agc targetLevelDbfs, the ranger is [0, 30].\n");
    return -1;
  }
  if (config.compressionGaindB < 0) {
    APM_LOG(":Vantor_Agc_Update_Config::wrong agcConfig compressionGaindB, it must be > 0.\n");
    return -1;
  }
  // A gain that is too high is lowered rather than refused: with target 1 and a maximum of 30, a
  // request for 40 is applied as 31.
  int gain = config.compressionGaindB;
  if (gain > config.targetLevelDbfs + agc->max_comp_gain) gain = config.targetLevelDbfs + agc->max_comp_gain;
  int32_t tables[2][32];
  for (int c = 0; c < agc->channels; ++c) {
    if (DigitalAgc_CalculateGainTable(tables[c], static_cast<int16_t>(gain), config.targetLevelDbfs,
                                      static_cast<uint8_t>(config.limiterEnable), static_cast<int16_t>(gain)) != 0) {
      APM_LOG(":Vantor_Agc_Update_Config::failed to Calculate Gain Table.\n");
      return -2;
    }
  }
  agc->limiter = config.limiterEnable;
  agc->target = config.targetLevelDbfs;
  agc->comp_gain = static_cast<int16_t>(gain);
  agc->analog_target = agc->comp_gain;
  // Copied once the tables of all channels exist, so two channels can't end up with tables from
  // different settings.
  for (int c = 0; c < agc->channels; ++c) memcpy(agc->core[c].gain_table, tables[c], sizeof(tables[c]));
  return 0;
}

// raw_bands serve the clipping check and bands the noise estimate; band 0 is enough in both. The
// voice score and music probability read here are those left by the last
// Vantor_Agc_ProcessCaptureAudio. saturation may be null.
int Vantor_Agc_ProcessCaptureRawAudio(VantorAgcHandle* agc, const int16_t* const* raw_bands,
                                      const int16_t* const* bands, int num_bands, int samples, int dc_removal,
                                      int16_t* saturation) {
  if (!agc) {
    APM_LOG(":Vantor_Agc_ProcessCaptureRawAudio::vantor Agc handle is null.\n");
    return -1;
  }
  if (CheckBlock(agc, "Vantor_Agc_ProcessCaptureRawAudio", num_bands, samples) != 0) return -1;
  if (!raw_bands || !bands || !HasBands(raw_bands, agc->channels, 1) || !HasBands(bands, agc->channels, 1)) {
    return -1;
  }
  if (dc_removal != agc->dc_removal) agc->dc_removal = dc_removal;

  const int n = agc->band_length;
  int p0 = PeakOf(raw_bands[0], n);
  int p1 = agc->channels == 2 ? PeakOf(raw_bands[3], n) : 0;
  // Eight loud blocks in a row on either channel make one saturation event, and a single quieter
  // block restarts the count. Loud blocks short of the eighth leave *saturation as the caller set
  // it.
  if (p0 > 32000 || p1 > 32000) {
    agc->sat_run++;
    if (agc->sat_run > 7) {
      agc->sat_run = 0;
      // Counted down once per processed block. The microphone is lowered where the count is a
      // multiple of 100, so one event brings a step at 200 and another at 100.
      agc->sat_hold = 200;
      agc->sat_events++;
      if (saturation) *saturation = 1;
      APM_LOG(":Vantor_Agc_ProcessCaptureRawAudio::saturation happened.\n");
    }
  } else {
    agc->sat_run = 0;
    if (saturation) *saturation = 0;
  }

  int16_t signal[2 * kMaxBlock];
  int count = Band0(agc, bands, signal);
  // Works in place on the local copy, so the caller's samples keep their offset.
  if (agc->dc_removal > 0) DcRemover_Process(&agc->dc, signal, count, signal);

  int peak = p0 > p1 ? p0 : p1;
  // Far-end sound picked up by the microphone would count as noise, and nearly silent input (peak
  // 19 or less) would drag the floor down, so both are left out.
  if (!agc->far_active && peak > 19 && agc->hold == 0) {
    Activity_Decide(&agc->noise_tracker, signal, count);
    float floor = agc->noise_tracker.noise_floor;
    // The first floor is taken as it is. After that a fifth of the difference is followed per
    // block: -60 with a new floor of -50 becomes -58.
    agc->noise = Near(agc->noise, kStart, 0.01f) ? floor : 0.8f * agc->noise + 0.2f * floor;
  }

  if (agc->voice_score > 3.5f) Add10(&agc->voiced_ms);
  if (agc->adaptive_mode == 5) {
    // Probabilities from 0.35 up to 0.85 are undecided and add to neither counter.
    float p = agc->music_info.music_prob1;
    if (p >= 0.85f) Add10(&agc->music_ms);
    if (p < 0.35f) Add10(&agc->quiet_ms);
  } else if (agc->voice_score <= 7.1f) {
    // Scores above 3.5 and up to 7.1 count as voiced and as quiet alike, so the two times don't
    // add up to the window.
    Add10(&agc->quiet_ms);
  }
  return 0;
}

// Takes one mono block as long as a capture band and feeds it to each channel's core. This is the
// one place that raises far_active.
int Vantor_Agc_ProcessRenderAudio(VantorAgcHandle* agc, const int16_t* samples16, int samples) {
  if (!agc) {
    APM_LOG(":Vantor_Agc_ProcessRenderAudio::vantor agc handle is null.\n");
    return -1;
  }
  if (samples != agc->band_length || !samples16) {
    APM_LOG(":Vantor_Agc_ProcessRenderAudio::wrong input sub frame size(%d), it should be %d.\n", samples,
            agc->band_length);
    return -1;
  }
  for (int c = 0; c < agc->channels; ++c) DigitalAgc_AddFarend(&agc->core[c], samples16, samples);
  float m = PeakMeter_ProcessAverage(&agc->meter_c, samples16, samples);
  float level = 0.8f * agc->far_level + 0.2f * m;
  // Written so that a NaN level fails the comparison and lands on -90 too, instead of staying in
  // the average.
  agc->far_level = level > -90.0f ? level : -90.0f;
  agc->render_calls++;
  // The smoothing delays this: from the start value of -50, a meter reading held at -10 needs nine
  // blocks to bring the level above -16.
  agc->far_active = agc->far_level > -16.0f ? 1 : 0;
  return 0;
}

// Looks at the block before the gain is applied and may replace the gain tables, so it belongs
// ahead of Vantor_Agc_ProcessCaptureAudio for the same block. Most blocks just update meters;
// decisions fall on the block where a window closes.
int Vantor_Agc_AnalyzeCaptureAudio(VantorAgcHandle* agc, const int16_t* const* bands, int num_bands, int samples,
                                   int analysis_flag) {
  if (!agc) {
    APM_LOG(":Vantor_Agc_AnalyzeCaptureAudio::vantor agc handle is null.\n");
    return -1;
  }
  if (CheckBlock(agc, "Vantor_Agc_AnalyzeCaptureAudio", num_bands, samples) != 0) return -1;
  if (!bands || !HasBands(bands, agc->channels, 1)) return -1;
  const int n = agc->band_length;
  const int mode = agc->adaptive_mode;

  // Low-level signal: too few or too many zero crossings for speech, or too little energy.
  {
    const int16_t* x = bands[0];
    const int32_t limit = agc->sample_rate == 8000 ? 5500 : 11000;
    int crossings = 0;
    int32_t energy = 0;
    for (int i = 1; i < n; ++i) {
      if ((x[i] >= 0) != (x[i - 1] >= 0)) crossings++;
    }
    for (int i = 0; i < n && energy < limit; ++i) energy += x[i] * x[i];
    if (n < 2) {
      agc->low_level = 1;
    } else {
      agc->low_level = (crossings < 6 || energy < 500 || (crossings > 15 && energy <= limit) || crossings > 19) ? 1 : 0;
    }
  }

  // A block whose processing never came (a failure in between) still counts as a frame, so the
  // periodic checks below run once per period and not again on every following block.
  if (agc->analysed_frame == agc->frame_counter) agc->frame_counter++;
  agc->analysed_frame = agc->frame_counter;

  if (analysis_flag != agc->analysis_flag) {
    // The flag shifts the output noise estimate by 20 dB, so adaptation waits 200 blocks after a
    // change.
    agc->hold = 200;
    agc->analysis_flag = analysis_flag;
  }

  int16_t signal[2 * kMaxBlock];
  int count = Band0(agc, bands, signal);
  // meter_a is brought up to date with this block, while meter_b still holds the output level of
  // the last processed one.
  PeakMeter_ProcessAverage(&agc->meter_a, signal, count);
  const float level_a = agc->meter_a.level;
  const float level_b = agc->meter_b.level;

  // Speech ratio over a window of at least 330 ms of voiced blocks.
  if (agc->voiced_ms >= agc->speech_window_min) {
    // 330 ms voiced within 500 ms gives 0.66, class 4. The small constant keeps the division
    // defined for an empty window.
    float ratio = agc->voiced_ms / (agc->speech_window_ms + 0.00001f);
    agc->speech_ratio = ratio;
    if (ratio > 0.7f) {
      agc->speech_class = 5;
    } else if (ratio > 0.5f) {
      agc->speech_class = 4;
    } else if (ratio > 0.3f) {
      agc->speech_class = 3;
    } else if (ratio > 0.1f) {
      agc->speech_class = 2;
    } else if (ratio > 0.0f) {
      agc->speech_class = 1;
    }
    if (ratio > 0.45f) {
      // An extra count per well-voiced window brings the next microphone decision closer.
      agc->decision_counter++;
      if (Near(agc->raw_speech, kStart, 0.001f)) {
        agc->raw_speech = level_a;
        agc->procd_speech = level_b;
      } else {
        agc->raw_speech = 0.9f * agc->raw_speech + 0.1f * level_a;
        agc->procd_speech = 0.9f * agc->procd_speech + 0.1f * level_b;
      }
    }
    if (ratio >= agc->speech_ratio_threshold) {
      float x = level_a;
      float p = agc->speech_peak;
      if (Near(p, kStart, 0.01f)) {
        p = x;
      } else {
        float dist = fabsf(x - p);
        // The further the level is from the peak, the faster the peak follows. From -30, a level
        // of -18 is 12 dB away and moves it to -20.4, while -28 moves it just to -29.6.
        float w = dist >= 10.0f ? 0.2f : dist >= 7.0f ? 0.35f : dist >= 4.0f ? 0.5f : 0.8f;
        p = w * p + (1.0f - w) * x;
      }
      // True for NaN alone. The peak is put back to its start value, and the next processing call
      // rebuilds the remaining state.
      if (p != p) {
        p = kStart;
        agc->reinit = 1;
      }
      agc->speech_peak = p;
    }
    agc->voiced_ms = 0;
    agc->speech_window_ms = 0;
  } else if (agc->speech_window_ms > agc->window_reset) {
    // Too little speech for almost 4 s: the old window is dropped so that stray voiced blocks
    // don't add up to a ratio.
    agc->speech_ratio = 0.0f;
    agc->speech_class = 0;
    agc->voiced_ms = 0;
    agc->speech_window_ms = 0;
  }
  // Non-zero on the block that closed a window, because Vantor_Agc_ProcessCaptureAudio clears it
  // at its end. The gain decisions below therefore run once per window, not on each block.
  const float ratio = agc->speech_ratio;

  // Babble: long runs of blocks without speech-like pitch, measured after the gain.
  if (!(agc->quiet_ms < agc->babble_window_min || agc->speech_class > 2 || agc->hold > 0)) {
    float* r = agc->babble_ratios;
    // Shifted from the oldest end so that no ratio is overwritten before it has been copied.
    r[3] = r[2];
    r[2] = r[1];
    r[1] = r[0];
    r[0] = agc->quiet_ms / (agc->babble_window_ms + 0.00001f);
    bool run = mode == 5 ? (r[3] > 0.8f && r[2] > 0.85f && r[0] > 0.9f && r[1] > 0.85f)
                         : (r[3] > 0.6f && r[2] > 0.65f && r[0] > 0.7f && r[1] > 0.65f);
    if (run) {
      agc->babble_run++;
      // Reached when four windows in a row were nearly all quiet, with stricter limits in mode 5.
      // The level is the one after the gain, since that is what the listener hears.
      agc->babble_inst = 0.8f * agc->babble_inst + 0.2f * level_b;
      memmove(agc->babble_history + 1, agc->babble_history, sizeof(float) * (kBabbleHistory - 1));
      agc->babble_history[0] = agc->babble_inst;
      // Fifteen matching windows fill the history once over, so the mean covers recent windows and
      // a single one hardly shifts the class.
      if (agc->babble_run > 14) {
        float v = 0.0f;
        for (float h : agc->babble_history) v += h;
        v /= kBabbleHistory;
        agc->babble = Near(agc->babble, kStart, 0.01f) ? v : 0.2f * v + 0.8f * agc->babble;
        float b = agc->babble;
        // Louder babble gives a higher class; -30 dB, for example, is class 2.
        agc->babble_class = b > -20.0f ? 4 : b > -26.0f ? 3 : b > -32.0f ? 2 : b > -40.0f ? 1 : 0;
        agc->babble_run = 0;
      }
    }
    agc->quiet_ms = 0;
    agc->babble_window_ms = 0;
  } else if (agc->babble_window_ms > agc->window_reset) {
    for (float& r : agc->babble_ratios) r = 0.0f;
  }

  // Music (mode 5): the level estimates follow sustained music as they follow speech.
  if (mode == 5 && agc->hold == 0 && agc->music_ms >= agc->music_window_min) {
    agc->music_ratio = agc->music_ms / (agc->music_window_ms + 0.00001f);
    if (agc->music_ratio >= 0.85f) {
      if (Near(agc->raw_speech, kStart, 0.001f)) {
        agc->raw_speech = level_a;
        agc->procd_speech = level_b;
      } else {
        agc->raw_speech = 0.9f * agc->raw_speech + 0.1f * level_a;
        agc->procd_speech = 0.9f * agc->procd_speech + 0.1f * level_b;
      }
    }
    agc->music_ms = 0;
    agc->music_window_ms = 0;
  } else if (agc->music_window_ms > agc->window_reset) {
    agc->music_ratio = 0.0f;
  }

  const float peak = agc->speech_peak;
  // Main speaker: the maximum gain is limited to the headroom of the loudest talker.
  if (ratio >= agc->speech_ratio_threshold && ratio >= 0.5f && agc->hold == 0 && (mode == 4 || mode == 5)) {
    float g = agc->main_max_gain;
    // The peak is negative dB, so its magnitude is the headroom: a peak of -18 leaves 18 dB.
    float l = fabsf(peak);
    const float* r = agc->babble_ratios;
    if (g > l) {
      float w = 0.7f;
      // A steady talker is the main speaker in mode 5 too. Only music found it here in that mode,
      // and the maximum gain only approaches a steady talker's headroom from above, so the branch
      // below was never reached either: the main speaker stayed unfound and the gain at its start.
      bool found_now = ratio > 0.6f || (mode == 5 && agc->music_ratio > 0.85f);
      if (found_now && !agc->main_found) {
        // The first finding jumps most of the way. From 30 with 18 dB of headroom the maximum
        // becomes 20.4, where an ordinary window would give 26.4. The flag then stays set until
        // the state restarts, so the jump happens once.
        w = 0.2f;
        agc->main_found = 1;
      }
      float ng = w * g + (1.0f - w) * l;
      if (ng < 8.0f) ng = 8.0f;
      // Follows the negative of the maximum gain: held at 24 it approaches -24. Below -23 it
      // permits the microphone control to raise the boost.
      agc->trend = 0.8f * agc->trend - 0.2f * ng;
      if (fabsf(ng - g) > 1.0f) {
        APM_LOG(":mainSpeakerMaxGaindB -- = %0.2f -> %0.2f\n", static_cast<double>(g), static_cast<double>(ng));
      }
      agc->main_max_gain = ng;
    } else {
      bool proceed = mode == 4 ? (ratio > 0.6f || (r[0] < 0.2f && r[1] < 0.2f))
                               : ((r[0] < 0.2f && r[1] < 0.2f) || agc->music_ratio > 0.85f);
      // Raising the maximum needs more evidence than lowering it: processed speech must also stand
      // 16 dB above the babble, or the babble would be lifted with it.
      if (proceed && agc->procd_speech - agc->babble > 16.0f) {
        float w;
        if (!agc->main_found) {
          w = 0.2f;
          agc->main_found = 1;
        } else if (agc->noise_limit_events < 3) {
          w = agc->babble >= -41.0f ? 0.8f : 0.7f;
        } else {
          // After three microphone reductions for noise the digital maximum may climb faster to
          // make up for them, and the count starts again.
          w = 0.6f;
          agc->noise_limit_events = 0;
        }
        float ng = w * g + (1.0f - w) * l;
        if (ng > agc->max_comp_gain) ng = agc->max_comp_gain;
        agc->trend = 0.8f * agc->trend - 0.2f * ng;
        if (fabsf(ng - g) > 1.0f) {
          APM_LOG(":mainSpeakerMaxGaindB update++ = %0.2f -> %0.2f\n", static_cast<double>(g),
                  static_cast<double>(ng));
        }
        agc->main_max_gain = ng;
      }
    }
  }

  // Compression gain toward the headroom of the speech peak.
  if (ratio >= agc->speech_ratio_threshold && agc->hold == 0) {
    // Leaves 2 dB of room and rounds down to an even number, so small changes in the peak don't
    // move the gain. A peak of -17.5 gives 15.5 and then 14.
    float want = 2.0f * floorf(fabsf(peak + 2.0f) * 0.5f);
    if (agc->main_max_gain < want) want = agc->main_max_gain;
    int tar = static_cast<int>(want);
    // Comes after the upper limit, so the lower bound of target + 1 wins if the two conflict.
    if (tar < agc->target + 1) tar = agc->target + 1;
    agc->tar_comp_gain = tar;
    // So much digital gain in a quiet room means the microphone can give more, so its quick step
    // setting is started again.
    if (tar > 21 && agc->noise < -41.0f && agc->out_noise < -41.0f && agc->main_found) {
      agc->mic_step = 16;
      agc->period = 4;
      agc->countdown = 4;
    }
    int d = abs(tar - agc->comp_gain);
    // Small differences close by 1 dB per window and larger ones by a third: 12 dB apart moves by
    // 4.
    int step = d < 5 ? 1 : static_cast<int>(lroundf(d / 3.0f));
    if (agc->music_active) step = 0;
    if (!agc->limiter_only && !agc->fixed_gain_only) {
      // An increase needs low output noise, an audible output level and a quiet far end. A
      // decrease needs none of these, so a gain that is too high can come down at once.
      if (tar > agc->comp_gain && agc->out_noise < -41.0f && agc->procd_level > -35.0f && !agc->far_active) {
        // The modes that look for a main speaker don't raise the gain until one is found. A step
        // of 0 just applies the present gain again.
        if ((mode == 4 || mode == 5) && !agc->main_found) step = 0;
        StepCurrentGain(agc, step);
        if (UpdateOrFail(agc, ":Vantor_Agc_AnalyzeCaptureAudio::vantor agc set config failed.\n") != 0) return -1;
      } else if (tar < agc->comp_gain) {
        StepCurrentGain(agc, -step);
        if (UpdateOrFail(agc, ":Vantor_Agc_AnalyzeCaptureAudio::vantor agc set config failed.\n") != 0) return -1;
      }
    }
  }

  // Every 8 s: a loud noise floor after the gain pulls the gain down.
  if (agc->frame_counter % 800 == 0 && !agc->limiter_only && !agc->fixed_gain_only) {
    if (agc->out_noise > -38.0f) {
      StepCurrentGain(agc, agc->comp_gain < 7 ? -4 : -2);
      APM_LOG(":output noise level was limited, compressionGaindB --, %d, %0.2f\n", agc->current.compressionGaindB,
              static_cast<double>(agc->out_noise));
      if (UpdateOrFail(agc, ":Vantor_Agc_AnalyzeCaptureAudio::vantor agc set config failed.\n") != 0) return -1;
    }
    if (agc->babble > -28.0f && !agc->main_found) {
      // Starts from the gain the noise check has already applied, so both cuts can fall in one
      // pass: 10 goes to 8 for noise and then to 6 for babble.
      StepCurrentGain(agc, agc->comp_gain < 7 ? -4 : -2);
      APM_LOG(":output babble noise level was limited, compressionGaindB --, %d, %0.2f\n",
              agc->current.compressionGaindB, static_cast<double>(agc->babble));
      if (UpdateOrFail(agc, ":Vantor_Agc_AnalyzeCaptureAudio::vantor agc set config failed.\n") != 0) return -1;
    }
  }
  return 0;
}

// Runs in a fixed order: gain, detectors and meters, output factor, then the microphone level.
// Several rules write the recommendation in turn and the later one wins, so their order is part of
// the behaviour. The two output pointers may be null, and on -1 nothing is written to them.
int Vantor_Agc_ProcessCaptureAudio(VantorAgcHandle* agc, const int16_t* const* in_bands, int16_t* const* out_bands,
                                   int num_bands, int samples, int16_t in_mic_level, int16_t* out_mic_level,
                                   int16_t in_boost_level, int16_t* out_boost_level, int reserved, int music_flag) {
  (void)reserved;
  if (!agc) {
    APM_LOG(":Vantor_Agc_ProcessCaptureAudio::vantor agc handle is null.\n");
    return -1;
  }
  if (CheckBlock(agc, "Vantor_Agc_ProcessCaptureAudio", num_bands, samples) != 0) return -1;
  if (!in_bands || !out_bands || !HasBands(in_bands, agc->channels, num_bands) ||
      !HasBands(out_bands, agc->channels, num_bands)) {
    return -1;
  }
  const int n = agc->band_length;
  const int g = in_mic_level;
  const int c = in_boost_level;
  const VantorAgcConfig& cfg = agc->given;

  // Recovery after a NaN level. Vantor_Agc_Set_Config restores gain and tables but doesn't touch
  // level estimates or history, so these are put back here one by one.
  if (agc->reinit) {
    agc->calibrated = 0;
    agc->far_active = 0;
    ResetNoiseTracker(agc);
    PeakMeter_Reset(&agc->meter_a);
    PeakMeter_Reset(&agc->meter_b);
    Vantor_Agc_Set_Config(agc, agc->given);
    for (float& r : agc->babble_ratios) r = 0.0f;
    for (float& h : agc->babble_history) h = 0.0f;
    agc->music_ratio = 0.0f;
    agc->raw_level = agc->procd_level = agc->raw_speech = agc->procd_speech = kStart;
    agc->speech_peak = agc->noise = agc->out_noise = agc->babble = agc->babble_inst = agc->far_level = kStart;
    agc->decision_counter = 1;
    agc->period = 8;
    agc->countdown = 4;
    agc->main_found = 0;
    agc->hold = 100;
    agc->reinit = 0;
    agc->render_calls = 0;
    agc->render_seen = 0;
    APM_LOG(":Vantor_Agc_ProcessCaptureAudio::reinit vantor agc.\n");
  }

  if (agc->music_active) {
    // Speech again: the strategy lets go after as long a run without music as it took to start,
    // so a talker misjudged for a while is levelled again.
    if (music_flag >= 1) {
      // Both directions need 200 blocks (2 s) in a row; one block of the other kind starts the
      // count again.
      agc->music_run = 0;
    } else if (++agc->music_run >= 200) {
      agc->music_active = 0;
      agc->music_run = 0;
    }
  } else if (music_flag < 1) {
    agc->music_run = 0;
  } else if (++agc->music_run >= 200) {
    agc->music_active = 1;
    agc->music_run = 0;
    APM_LOG(":Vantor_Agc_ProcessCaptureAudio::agc music strategy is activated.\n");
  }

  int out = g;
  int out_boost = c;
  agc->mic_level = static_cast<int16_t>(g);
  agc->boost_level = static_cast<int16_t>(c);
  // The windows grow with each processed block. The music window does so in all modes, though it
  // is evaluated in mode 5 alone.
  Add10(&agc->speech_window_ms);
  Add10(&agc->babble_window_ms);
  Add10(&agc->music_window_ms);

  if (agc->voice_score > 3.5f) {
    agc->voiced_blocks++;
    // Estimates the output peak with one Q16 table entry, in 64 bits because the product can pass
    // 32 bits. An entry of 131072 (gain 2) and a peak of 20000 predict 40000, about 1.37 times a
    // target amplitude of 29200, which isn't counted as over.
    int64_t predicted = static_cast<int64_t>(PeakOf(in_bands[0], n)) * agc->core[0].gain_table[30] / 65536;
    agc->predicted_peak = static_cast<int32_t>(predicted);
    if (predicted / agc->target_amp > 1.5f) agc->over_target++;
    agc->olp = static_cast<float>(agc->over_target) / static_cast<float>(agc->voiced_blocks);
  }

  // A failure leaves before frame_counter moves; the analysis makes up for that frame on the next
  // block.
  if (DigitalAgc_Process(&agc->core[0], in_bands, num_bands, out_bands, agc->sample_rate) != 0) return -1;
  if (agc->channels == 2 &&
      DigitalAgc_Process(&agc->core[1], in_bands + 3, num_bands, out_bands + 3, agc->sample_rate) != 0) {
    return -1;
  }

  int16_t y[kMaxBlock];
  if (agc->channels == 1) {
    memcpy(y, out_bands[0], sizeof(int16_t) * static_cast<size_t>(n));
  } else {
    // The sum of two samples is formed in int, so halving it always fits 16 bits again.
    for (int i = 0; i < n; ++i) y[i] = static_cast<int16_t>((out_bands[0][i] + out_bands[3][i]) >> 1);
  }
  agc->frame_counter++;
  int16_t y16[160];
  ToDetectorRate(agc, y, y16);
  agc->voice_score = AgcVoiceDetector_Process(&agc->voice, y16);
  if (agc->adaptive_mode == 5) MusicDetector_Analyse(agc->music, y16, 160, 160, 16000, &agc->music_info);

  int16_t signal[2 * kMaxBlock];
  // Measured before the output factor below is applied. The processed levels are therefore on the
  // compressor's scale, and Vantor_Agc_GetStatus subtracts the offset to report what the caller
  // receives.
  int count = Band0(agc, out_bands, signal);
  PeakMeter_ProcessAverage(&agc->meter_b, signal, count);

  if (agc->hold == 0) {
    if (Near(agc->raw_level, kStart, 0.001f)) {
      agc->raw_level = agc->meter_a.level;
      agc->procd_level = agc->meter_b.level;
    } else {
      agc->raw_level = 0.8f * agc->raw_level + 0.2f * agc->meter_a.level;
      agc->procd_level = 0.8f * agc->procd_level + 0.2f * agc->meter_b.level;
    }
    // Noise after the gain: a floor of -55 with the flag set and a gain of 12 gives -63. While the
    // far end is active the last value is kept.
    if (!agc->far_active) agc->out_noise = agc->noise - (agc->analysis_flag >= 1 ? 20.0f : 0.0f) + agc->comp_gain;
  }

  if (!agc->limiter_only && !agc->fixed_gain_only) {
    for (int ch = 0; ch < agc->channels; ++ch) {
      for (int b = 0; b < num_bands; ++b) {
        int16_t* x = out_bands[3 * ch + b];
        // Applied to all bands alike, because scaling band 0 alone would change the sound's colour
        // at 32 and 48 kHz.
        for (int i = 0; i < n; ++i) x[i] = Trunc16(agc->alph * x[i]);
      }
    }
  }

  // Microphone level recommendation.
  const float peak = agc->speech_peak;
  if (agc->decision_counter % agc->period == 0 || agc->sat_hold > 0) {
    const int step = agc->mic_step;
    if (agc->sat_hold == 0) {
      // Speech peaks between -16 and -8 dB leave the level as it is. Raising also needs a low
      // noise floor, since a higher microphone level lifts the noise too.
      if (peak < -16.0f && agc->noise < -41.0f) {
        if (g + step < agc->mic_level_max) {
          out = g + step;
          agc->floor_count = 0;
        } else {
          out = agc->mic_level_max;
          // Counts decisions that ran into the top of the range; more than five are a condition
          // for raising the boost.
          agc->ceiling_count++;
        }
      }
      if (peak > -8.0f) {
        if (g - step > 25) {
          out = g - step;
          agc->ceiling_count = 0;
        } else {
          // 25 is the lowest level recommended, so the microphone is never turned down to silence.
          // Decisions stuck here are counted toward lowering the boost.
          out = 25;
          agc->floor_count++;
        }
      }
      if (cfg.boostIsAvailable && !agc->far_active) {
        const int bstep = cfg.boostLevelStep;
        // Microphone units that go with one boost step, to offset part of the jump: a step of 10
        // gives 83. Lowering the boost then sets the level to 108, and raising it sets the level
        // to 83 below the maximum.
        const int moved = static_cast<int>(bstep / 3.0f * 25.0f);
        if (agc->floor_count > 5 && (agc->trend > -5.0f || agc->saturation_flag) && c - bstep >= cfg.minBoostLevel) {
          out_boost = c - bstep;
          out = moved + 25 < agc->mic_level_max ? moved + 25 : agc->mic_level_max;
          agc->mic_step = 16;
          agc->period = 4;
          agc->countdown = 4;
          agc->floor_count = 0;
          agc->saturation_flag = 0;
          agc->boost_adjust_counter++;
          APM_LOG(":vantor agc boost gain had been adjusted more lower, outMicBoostLevel = %d, outMicLevel = %d, "
                  "boostAdjustCounter = %d\n",
                  out_boost, out, agc->boost_adjust_counter);
        } else if (agc->ceiling_count > 5 && agc->trend < -23.0f && c + bstep <= cfg.maxBoostLevel) {
          out_boost = c + bstep;
          out = agc->mic_level_max - moved > 25 ? agc->mic_level_max - moved : 25;
          agc->mic_step = 16;
          agc->period = 4;
          agc->countdown = 4;
          agc->ceiling_count = 0;
          agc->saturation_flag = 0;
          agc->boost_adjust_counter++;
          APM_LOG(":vantor agc boost gain had been adjusted more higher, outMicBoostLevel = %d, outMicLevel = %d, "
                  "boostAdjustCounter = %d\n",
                  out_boost, out, agc->boost_adjust_counter);
        }
      }
      if (agc->noise > -35.0f && g > 33 && agc->main_found) {
        // Replaces whatever was chosen above, so with a loud noise floor the level goes down even
        // if the speech is weak.
        out = g - 8;
        APM_LOG("::capture noise was limited, outMicLevel --, %d, %0.2f\n", out, static_cast<double>(agc->noise));
        agc->noise_limit_events++;
      }
      // No increase while the far end plays, as that would make the echo louder.
      if (agc->far_active && g < out) out = g;
    } else {
      int d = g - step;
      // From level 200 with step 16 this gives 184, then no change until the count reaches 100.
      // Once a step would go below 26, the level is pinned at 25, and more than five such blocks
      // set the flag that allows a lower boost.
      if (agc->sat_hold % 100 == 0 && d > 25) {
        out = d;
      } else if (d < 26) {
        out = 25;
        agc->floor_count++;
        if (agc->floor_count > 5) agc->saturation_flag = 1;
      }
      agc->sat_hold--;
    }
    // No change, or the quick decisions used up, settles the control at the smaller and slower
    // step.
    if (agc->countdown < 1 || out == g) {
      agc->mic_step = 8;
      agc->period = 8;
    } else {
      agc->countdown--;
    }
  }
  // The period counts blocks: the counter moves every block (and once more per reliable speech
  // window), so the watchdog below sees every eighth count.
  agc->decision_counter++;

  if (agc->frame_counter % 1000 == 0 && agc->agc_mode == 1 && agc->noise > -38.0f && g > 33 && !agc->main_found) {
    out = g - 8;
    APM_LOG(":capture noise was limited, outMicLevel --, %d, %d, %0.2f\n", out, g, static_cast<double>(agc->noise));
    agc->noise_limit_events++;
  }
  // In the first blocks, before a main speaker is known, the level may drop but not rise. In any
  // mode but 1 the microphone is left to the caller.
  if ((!agc->main_found && g < out && agc->hold > 0) || agc->agc_mode != 1) out = g;

  // One calibration from the history values after each configuration.
  if (!agc->calibrated && agc->agc_mode == 1) {
    if (cfg.boostIsAvailable && cfg.boostLevelStep > 0) {
      APM_LOG(":boost is availabled, history mic level: %d, histoy boost level: %d, histoy digital gain: %d\n",
              cfg.historyMicLevel, cfg.historyBoostLevel, cfg.historyDigitalGain);
      // The remembered microphone level belongs to one boost setting, so it is reused when the
      // device still has that setting.
      if (c == cfg.historyBoostLevel) {
        out = cfg.historyMicLevel < 1 ? g : cfg.historyMicLevel;
        agc->current.compressionGaindB = cfg.historyDigitalGain < 1 ? agc->comp_gain : cfg.historyDigitalGain;
      } else {
        // Otherwise starts at about two thirds of the boost range, on a whole step: a maximum of
        // 30 with step 10 gives 2 steps, a boost of 20.
        int k = static_cast<int>(0.67f * cfg.maxBoostLevel / cfg.boostLevelStep);
        if (k < 1) k = 1;
        int b = cfg.boostLevelStep * k;
        out_boost = b < cfg.maxBoostLevel ? b : cfg.maxBoostLevel;
        agc->current.compressionGaindB = agc->comp_gain;
        agc->boost_adjust_counter = 1;
        APM_LOG(":windows boost level was inited:inMicBoostLevel = %d, outMicBoostLevel = %d, boostLevelStep = %d, "
                "maxBoostLevel = %d\n",
                c, out_boost, cfg.boostLevelStep, cfg.maxBoostLevel);
      }
    } else if (c == cfg.historyBoostLevel || c == 0) {
      APM_LOG(":boost is disabled, history mic level: %d, histoy boost level: %d, histoy digital gain: %d\n",
              cfg.historyMicLevel, cfg.historyBoostLevel, cfg.historyDigitalGain);
      out = cfg.historyMicLevel < 1 ? g : cfg.historyMicLevel;
      agc->current.compressionGaindB = cfg.historyDigitalGain < 1 ? agc->comp_gain : cfg.historyDigitalGain;
    }
    // Also applies when there is no history: a present level of 40 is raised to 80, and a
    // remembered 240 is lowered to 225.
    int clamped = out < 80 ? 80 : (out > 225 ? 225 : out);
    if (clamped != out) {
      APM_LOG(":do calibration for miclevel, the history miclevel is %d, changed to %d\n", out, clamped);
      out = clamped;
    }
    int gain = agc->current.compressionGaindB;
    // Starts within 4 to 20 dB even if more was configured; the analysis can move the gain further
    // from there.
    int clamped_gain = gain < 4 ? 4 : (gain > 20 ? 20 : gain);
    if (clamped_gain != gain) {
      APM_LOG(":do calibration for digitalgain, the history digitalgain is %ddB, changed to %ddB\n", gain,
              clamped_gain);
      agc->current.compressionGaindB = static_cast<int16_t>(clamped_gain);
    }
    // On failure the calibrated flag stays clear, so the next block tries again.
    if (Vantor_Agc_Update_Config(agc, agc->current) != 0) {
      APM_LOG(":Vantor_Agc_ProcessCaptureAudio::vantor agc update config failed.\n");
      return -1;
    }
    agc->calibrated = 1;
  }
  // Comes last among the microphone rules so that music keeps both levels where the caller has
  // them.
  if (agc->calibrated && agc->music_active && agc->agc_mode == 1) {
    out = g;
    out_boost = c;
  }
  if (agc->hold > 0) agc->hold--;

  // far_active is normally updated by the render call alone. If render audio stops while loud,
  // this clears the flag; without it, noise tracking and gain increases would stay blocked.
  if ((agc->decision_counter & 7) == 0 && agc->render_calls > 0) {
    if (agc->render_calls == agc->render_seen) {
      agc->far_active = 0;
      agc->far_level = kStart;
      agc->render_calls = 0;
      agc->render_seen = 0;
      APM_LOG(":Vantor_Agc_ProcessCaptureAudio, there is no render audio delivered into apm.\n");
    } else {
      agc->render_seen = agc->render_calls;
    }
  }

  if (agc->agc_mode == 1) {
    // The early, still moving recommendations aren't remembered. Count 20 stores the first values;
    // afterwards the level and gain follow by a fifth, so 200 with a new level of 150 becomes 190.
    if (agc->decision_counter == 20) {
      agc->current.historyBoostLevel = static_cast<int16_t>(out_boost);
      agc->current.historyMicLevel = static_cast<int16_t>(out);
      agc->current.historyDigitalGain = agc->comp_gain;
    } else if (agc->decision_counter > 20) {
      agc->current.historyBoostLevel = static_cast<int16_t>(out_boost);
      agc->current.historyMicLevel = static_cast<int16_t>(0.8f * agc->current.historyMicLevel + 0.2f * out);
      agc->current.historyDigitalGain =
          static_cast<int16_t>(0.8f * agc->current.historyDigitalGain + 0.2f * agc->comp_gain);
    }
  }
  // Marks the window's ratio as used, so the next analysis doesn't change the gain a second time
  // for the same speech.
  agc->speech_ratio = 0.0f;
  if (out_mic_level) *out_mic_level = static_cast<int16_t>(out);
  if (out_boost_level) *out_boost_level = static_cast<int16_t>(out_boost);
  return 0;
}

// Fills a snapshot and changes nothing in the handle. The record is zeroed first, so a field
// without a value here reads 0.
int Vantor_Agc_GetStatus(VantorAgcHandle* agc, VantorAgcStatus* status) {
  if (!agc) {
    APM_LOG(":Vantor_Agc_GetStatus::vantor agc handle is null.\n");
    return -1;
  }
  if (!status) return -1;
  memset(status, 0, sizeof(*status));
  const float off = agc->offset;
  status->curMicLevel = agc->mic_level;
  status->targetLevelDbfs = agc->target;
  // The gain the caller really gets, after the output factor: a compressor gain of 18 with an
  // offset of 8 reports 10.
  float gain = agc->comp_gain - off;
  status->comGain = static_cast<int16_t>(gain > 0.0f ? gain : 0.0f);
  // The estimates aren't settled during the waiting time, so the start value is reported for all
  // of them unless a main speaker is already known.
  if (agc->hold > 0 && !agc->main_found) {
    status->farEndLeveldB = status->rawDataLeveldB = status->procdDataLeveldB = status->rawLeveldB = kStart;
    status->procdLeveldB = status->noisyDataLeveldB = status->outNoiseLeveldB = status->babbleLeveldB = kStart;
  } else {
    status->farEndLeveldB = agc->far_level;
    status->rawDataLeveldB = agc->raw_speech;
    status->procdDataLeveldB = agc->procd_speech - off;
    status->rawLeveldB = agc->raw_level;
    status->procdLeveldB = agc->procd_level - off;
    status->noisyDataLeveldB = agc->noise;
    status->outNoiseLeveldB = agc->out_noise - off;
    status->babbleLeveldB = agc->babble - off;
  }
  status->mainSpeakerMaxGaindB = agc->main_max_gain;
  status->speechReliable = agc->speech_class;
  status->babbleClass = agc->babble_class;
  status->saturationCount = agc->sat_events;
  status->musicStrategy = static_cast<int16_t>(agc->music_active);
  status->boostIsAvailable = agc->given.boostIsAvailable;
  status->inBoostLevel = agc->boost_level;
  status->minBoostLevel = agc->given.minBoostLevel;
  status->maxBoostLevel = agc->given.maxBoostLevel;
  status->boostLevelStep = agc->given.boostLevelStep;
  status->boostAdjustCounter = agc->boost_adjust_counter;
  // Until the control has run for a while the caller gets its own history values back, so storing
  // them early doesn't replace good ones with start-up values.
  if (agc->decision_counter < 21) {
    status->rememberBoostLevel = agc->given.historyBoostLevel;
    status->rememberMicLevel = agc->given.historyMicLevel;
    status->rememberCompGain = agc->given.historyDigitalGain;
  } else {
    status->rememberBoostLevel = agc->current.historyBoostLevel;
    status->rememberMicLevel = agc->current.historyMicLevel;
    status->rememberCompGain = agc->current.historyDigitalGain;
  }
  status->olp = agc->olp;
  return 0;
}

// Accepts null and returns 0 then too. The music detector is released first because its pointer
// lives in the block being freed; the handle must not be used afterwards.
int Vantor_Agc_Destory(VantorAgcHandle* agc) {
  if (agc) {
    MusicDetector_Release(agc->music);
    free(agc);
  }
  APM_LOG(":Vantor_Agc_Destory.\n");
  return 0;
}
