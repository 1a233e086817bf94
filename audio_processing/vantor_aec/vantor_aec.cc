/*
 * Runs an echo canceller behind a simple interface and adds delay alignment, leak detection, a
 * hardware canceller bypass and audio dumps. Playback enters through Aec_BufferFarend and capture
 * through Aec_Process, which aligns the far end, calls Vantor_Aec_Process and then measures leaked
 * echo in the output. Once a delay is known in delay-agnostic mode, the far end is fed from the
 * capture side instead of the playback side. Aec_Init must succeed before audio is processed, as
 * it sets the rates and frame sizes. Settings are kept in the instance so that Aec_ReInit can
 * apply them again.
 */
#include "audio_processing/vantor_aec/vantor_aec.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "audio_processing/apm_dump.h"
#include "audio_processing/common/apm_log.h"
#include "audio_processing/vantor_aec/echo_cancellation_vantor.h"
#include "audio_processing/vantor_aec/fingerprint.h"

namespace {

// Numbers the dump files of successive instances. It only grows, so a new instance never writes
// over the files of an earlier one.
std::atomic<int> g_dump_counter{0};

// The limits are tested before the cast, so 40000 becomes 32767; values in range are cut toward
// zero, so -1.7 becomes -1.
int16_t Saturate(float v) {
  if (v >= 32767.f) return 32767;
  if (v <= -32768.f) return -32768;
  return static_cast<int16_t>(v);
}

void ToPcm(const float* in, int16_t* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = Saturate(in[i]);
}

}  // namespace

// Created zeroed, and the code relies on that: a rate of 0 in leak or finder means not configured
// yet, and null dump files mean none are open.
struct VantorAec {
  int rate;
  int frame;
  int bands;
  int split_frame;
  int nlp_mode;
  int current_nlp_mode;
  int skew_mode;
  int metrics_mode;
  int delay_logging;
  int enable_mdf;
  int extended_filter;
  int refine_filter;
  int delay_agnostic;
  int enable_reinit;
  int dump;
  int hard_aec_used;
  // Set once the hardware canceller is found to leak; from then on the software canceller runs.
  int leak_switch;
  int device_mode;
  // Latest far frame, replayed into the canceller after a re-initialisation.
  float last_far[kAecFrame];
  int has_last_far;
  float far_level;
  // Loud far blocks still needed before far_loud is set.
  int far_loud_countdown;
  int far_loud;
  int started;
  // Delay found by the finder on the last capture frame, or -1 for none.
  int estimate;
  int estimate_applied;
  int far_calls;
  int process_calls;
  int leak_flag;
  int leak_ms;
  float leak_rate;
  int far_space;
  FILE* dump_near;
  FILE* dump_far;
  FILE* dump_out;
  FILE* dump_info;
  int dump_number;
  int delay_profile;
  EchoLeakDetector leak;
  EchoDelayFinder finder;
  EchoCancellation* ec;
};

namespace {

void DumpPcm(FILE* f, const float* x, int n) {
  if (!f) return;
  int16_t pcm[kAecFrame];
  ToPcm(x, pcm, n);
  fwrite(pcm, sizeof(int16_t), static_cast<size_t>(n), f);
}

// Records the order of events: 1 for a far block, 2 for a near frame, 3 for a re-initialisation.
void DumpMarker(VantorAec* aec, int16_t marker) {
  if (aec->dump && aec->dump_info) fwrite(&marker, sizeof(marker), 1, aec->dump_info);
}

void CloseDumps(VantorAec* aec) {
  FILE** files[] = {&aec->dump_near, &aec->dump_far, &aec->dump_out, &aec->dump_info};
  for (FILE** f : files) {
    if (*f) {
      fflush(*f);
      fclose(*f);
      *f = nullptr;
    }
  }
}

// Far block of split-frame samples to the layer below, unless a working hardware canceller
// handles the echo.
int FarFeed(VantorAec* aec, const float* far, int count) {
  // The count must be a whole number of split frames, otherwise -2 is returned.
  if (count <= 0 || count % aec->split_frame != 0) return -2;
  if (aec->dump) {
    DumpPcm(aec->dump_far, far, count);
    DumpMarker(aec, 1);
  }
  int result = 0;
  // The canceller gets far audio just when it also processes the near end, so its far buffer does
  // not fill up behind a hardware canceller.
  if (!aec->hard_aec_used || aec->leak_switch) {
    result = EchoCancellation_BufferFarend(aec->ec, far, aec->split_frame);
    aec->far_space = kAecFarBlocks - AecCore_FarBlocksAvailable(EchoCancellation_Core(aec->ec));
  }
  // Kept even when the frame was not fed, so that a later re-initialisation has a far frame to
  // start from.
  memcpy(aec->last_far, far, sizeof(float) * static_cast<size_t>(aec->split_frame));
  aec->has_last_far = 1;
  if (aec->started) {
    // Blocks shorter than 128 samples (8000 Hz) are measured over what they hold.
    const int n = count < kAecPart ? count : kAecPart;
    float level = 0.f;
    for (int i = 0; i < n; ++i) level += fabsf(far[i]);
    level /= static_cast<float>(n);
    const float old = aec->far_level;
    // Rises fast and falls slowly: from 0, a level of 1000 gives 900, and a silent block after it
    // gives 810.
    aec->far_level = level > old ? 0.9f * level + 0.1f * old : 0.1f * level + 0.9f * old;
    // Counts 500 loud blocks in total, not in a row. far_loud then stays set, as neither Aec_Init
    // nor Aec_ReInit clears it.
    if (aec->far_level > 500.f && aec->far_loud_countdown > 0) {
      if (--aec->far_loud_countdown == 0) aec->far_loud = 1;
    }
  }
  return result;
}

// Pushes the stored switches to the core; Aec_ReInit calls it after the lower layer has been
// initialised again.
void ApplySwitches(VantorAec* aec) {
  AecCore* core = EchoCancellation_Core(aec->ec);
  AecCore_EnableMdf(core, aec->enable_mdf);
  AecCore_SetRefinedFilter(core, aec->refine_filter);
  AecCore_SetExtendedFilter(core, aec->extended_filter);
  AecCore_SetDelayAgnostic(core, aec->delay_agnostic);
  AecCore_EnableDump(core, aec->dump, aec->enable_reinit);
}

}  // namespace

VantorAec* Aec_Create() {
  VantorAec* aec = static_cast<VantorAec*>(calloc(1, sizeof(VantorAec)));
  if (!aec) return nullptr;
  aec->ec = EchoCancellation_Create();
  if (!aec->ec) {
    free(aec);
    return nullptr;
  }
  aec->far_loud_countdown = 500;
  aec->estimate = -1;
  // A nonzero default keeps the modulo checks on frame lengths from dividing by zero before
  // Aec_Init has run.
  aec->split_frame = kAecFrame;
  APM_LOG("[AEC] Aec_Create.\n");
  return aec;
}

// Closes the dump files first, then frees the canceller and the instance; a null instance gives
// -1.
int Aec_Destory(VantorAec* aec) {
  if (!aec) return -1;
  if (aec->dump_near || aec->dump_far || aec->dump_out || aec->dump_info) {
    CloseDumps(aec);
    APM_LOG("[AEC] dump files are closed, outer, %d, %0x.\n", aec->dump_number,
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(aec)));
  }
  EchoCancellation_Free(aec->ec);
  free(aec);
  APM_LOG("[AEC] Aec_Destory.\n");
  return 0;
}

// Sets the format and default switches; a failure below is returned before the stored settings
// change. Calling it again drops an earlier skew mode, delay profile and delay estimate.
int Aec_Init(VantorAec* aec, int sample_rate, int nlp_mode, int enable_mdf) {
  if (!aec || !aec->ec) return -1;
  const int r = EchoCancellation_Init(aec->ec, sample_rate, 48000);
  if (r != 0) return r;
  aec->nlp_mode = nlp_mode;
  aec->current_nlp_mode = nlp_mode;
  aec->skew_mode = 0;
  aec->metrics_mode = 0;
  aec->delay_logging = 1;
  EchoCancellation_SetConfig(aec->ec, nlp_mode, 0, 0, 1);
  aec->enable_mdf = enable_mdf;
  aec->extended_filter = 1;
  aec->refine_filter = 0;
  aec->delay_agnostic = 0;
  aec->enable_reinit = 0;
  aec->rate = sample_rate;
  aec->frame = sample_rate / 100;
  // 48000 gives 3 bands, 32000 gives 2, and 16000 or 8000 give 1.
  aec->bands = sample_rate >= 32000 ? sample_rate / 16000 : 1;
  aec->split_frame = sample_rate == 8000 ? 80 : kAecFrame;
  aec->estimate = -1;
  aec->estimate_applied = 0;
  APM_LOG("[AEC] Aec_Init.\n");
  // There are 100 frames a second, so split_frame * 100 is the sample rate of one band: 80 gives
  // 8000.
  EchoLeakDetector_Configure(&aec->leak, aec->split_frame * 100);
  aec->delay_profile = 0;
  aec->finder.margin_ms = 30;
  EchoDelayFinder_Configure(&aec->finder, 0, aec->split_frame * 100, aec->split_frame);
  EchoDelayFinder_Reset(&aec->finder);
  return 0;
}

int Aec_set_config(VantorAec* aec, int nlp_mode, int skew_mode, int metrics_mode, int delay_logging) {
  if (!aec || !aec->ec) return -1;
  aec->nlp_mode = nlp_mode;
  // Matching the two modes here keeps the next capture call from sending the same configuration
  // again.
  aec->current_nlp_mode = nlp_mode;
  aec->skew_mode = skew_mode;
  aec->metrics_mode = metrics_mode;
  aec->delay_logging = delay_logging;
  APM_LOG("[AEC] Aec_set_config:log %d,nlpmode %d \n", delay_logging, nlp_mode);
  return EchoCancellation_SetConfig(aec->ec, nlp_mode, skew_mode, metrics_mode, delay_logging);
}

int Aec_EnableMdf(VantorAec* aec, int enable) {
  if (!aec || !aec->ec) return -1;
  aec->enable_mdf = enable;
  AecCore_EnableMdf(EchoCancellation_Core(aec->ec), enable);
  return 0;
}

int Aec_SetExtendedFilter(VantorAec* aec, int enable) {
  if (!aec || !aec->ec) return -1;
  aec->extended_filter = enable;
  AecCore_SetExtendedFilter(EchoCancellation_Core(aec->ec), enable);
  return 0;
}

int Aec_SetRefineFilter(VantorAec* aec, int enable) {
  if (!aec || !aec->ec) return -1;
  aec->refine_filter = enable ? 1 : 0;
  AecCore_SetRefinedFilter(EchoCancellation_Core(aec->ec), aec->refine_filter);
  return 0;
}

int Aec_SetDelayAgnostic(VantorAec* aec, int mode) {
  if (!aec || !aec->ec) return -1;
  aec->delay_agnostic = mode ? 1 : 0;
  APM_LOG("[AEC] Aec_SetDelayAgnostic:mode %d \n", mode);
  AecCore_SetDelayAgnostic(EchoCancellation_Core(aec->ec), aec->delay_agnostic);
  return 0;
}

// Takes effect after Aec_Init, which sets the profile back to 0. Changing it resets the finder, so
// the delay has to be found anew.
int Aec_SetDelayProfile(VantorAec* aec, int profile) {
  if (!aec || !aec->ec) return -1;
  aec->delay_profile = profile;
  if (aec->finder.rate > 0) {
    EchoDelayFinder_Configure(&aec->finder, profile, aec->finder.rate, aec->finder.block);
    EchoDelayFinder_Reset(&aec->finder);
  }
  return 0;
}

int Aec_SetHardAecUsed(VantorAec* aec, int used) {
  if (!aec || !aec->ec) return -1;
  aec->hard_aec_used = used;
  APM_LOG("[AEC] IsHardAecUsed: %d \n", used);
  return 0;
}

int Aec_SetAudioDeviceMode(VantorAec* aec, int mode) {
  if (!aec || !aec->ec) return -1;
  aec->device_mode = mode;
  APM_LOG("[AEC] set audio device mode: %d \n", mode);
  AecCore_SetDeviceMode(EchoCancellation_Core(aec->ec), mode);
  return 0;
}

// Just sets a request; the next capture frame that goes through the software canceller carries it
// out, and Aec_ReInit clears it on success.
int Aec_SetReinit(VantorAec* aec, int flag) {
  if (!aec || !aec->ec) return -1;
  aec->enable_reinit = flag;
  APM_LOG("[AEC] Aec_SetReinit.\n");
  return 0;
}

// Switching off stops the writing here but leaves the files open, so switching on again continues
// the same files. They are closed in Aec_Destory.
int Aec_EnableAudioDump(VantorAec* aec, int enable) {
  if (!aec || !aec->ec) return -1;
  aec->dump = enable ? 1 : 0;
  AecCore_EnableDump(EchoCancellation_Core(aec->ec), aec->dump, aec->enable_reinit);
  if (aec->dump && !aec->dump_near && !aec->dump_far && !aec->dump_out && !aec->dump_info) {
    // The atomic increment gives instances created on different threads different file numbers.
    const int number = g_dump_counter.fetch_add(1);
    const char* patterns[] = {"near_outer_%d.pcm", "far_outer_%d.pcm", "out_outer_%d.pcm", "aec_info_%d.log"};
    FILE** files[] = {&aec->dump_near, &aec->dump_far, &aec->dump_out, &aec->dump_info};
    for (int i = 0; i < 4; ++i) {
      char name[64];
      snprintf(name, sizeof(name), patterns[i], number);
      *files[i] = ApmDump_CreateNamed(name);
    }
    aec->dump_number = number;
    APM_LOG("[AEC] dump files are created, outer, %d, %0x.\n", number,
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(aec)));
  }
  APM_LOG("[AEC] Aec_EnableAudioDump %d.\n", enable);
  return 0;
}

int Aec_ReInit(VantorAec* aec) {
  if (!aec || !aec->ec) return -1;
  const int r = EchoCancellation_Init(aec->ec, aec->rate, 48000);
  // On failure enable_reinit keeps its value, so a pending request is tried again on the next
  // frame.
  if (r != 0) return r;
  APM_LOG("[AEC] Aec_ReInit: enable_reinit = %d, delay_agnostic = %d, extended_filter = %d, refine_filter = %d, "
          "enable_mdf = %d \n",
          aec->enable_reinit, aec->delay_agnostic, aec->extended_filter, aec->refine_filter, aec->enable_mdf);
  aec->current_nlp_mode = aec->nlp_mode;
  // The stored configuration and switches go in after the initialisation, so the canceller matches
  // the instance's fields again.
  EchoCancellation_SetConfig(aec->ec, aec->nlp_mode, aec->skew_mode, aec->metrics_mode, aec->delay_logging);
  ApplySwitches(aec);
  DumpMarker(aec, 3);
  aec->enable_reinit = 0;
  return 0;
}

int Aec_BufferFarend(VantorAec* aec, const float* far, int count) {
  if (!aec || !aec->ec || !far) return -1;
  if (count <= 0 || count % aec->split_frame != 0) return -2;
  int16_t pcm[kAecFrame];
  ToPcm(far, pcm, aec->split_frame);
  // The leak detector sees the playback signal before the early return below, so it keeps working
  // in aligned mode.
  if (aec->leak.rate > 0) EchoLeakDetector_Far(&aec->leak, pcm, aec->split_frame);
  if (aec->delay_agnostic && aec->finder.rate > 0) {
    EchoDelayFinder_Far(&aec->finder, pcm);
    // Once aligned, the far end reaches the canceller from the capture side.
    if (aec->estimate >= 0) {
      aec->far_calls++;
      return 0;
    }
  }
  const int r = FarFeed(aec, far, count);
  aec->far_calls++;
  return r;
}

int Vantor_Aec_Process(VantorAec* aec, float* const* near_bands, int num_bands, float* const* out_bands, int samples,
                       int reported_delay_ms, int skew) {
  if (!aec || !aec->ec || !near_bands || !out_bands) return -1;
  if (num_bands != aec->bands) return -1;
  for (int b = 0; b < num_bands; ++b) {
    if (!near_bands[b] || !out_bands[b]) return -1;
  }
  // samples is the total over the bands: with 3 bands it must be 3 * split_frame. Other lengths
  // give -2, and a wrong band count gives -1.
  if (samples <= 0 || samples % aec->split_frame != 0) return -2;
  const int per_band = samples / num_bands;
  if (per_band != aec->split_frame) return -2;
  aec->started = 1;

  // While a loud far end still waits for alignment the current mode is marked 0. That differs from
  // a nonzero nlp_mode, so once alignment has been applied the branch below sends the
  // configuration again.
  if (aec->delay_agnostic && !aec->estimate_applied && aec->far_loud) {
    aec->current_nlp_mode = 0;
  } else if (aec->current_nlp_mode != aec->nlp_mode) {
    aec->current_nlp_mode = aec->nlp_mode;
    APM_LOG("[AEC] Vantor_Aec_Process:changeback to nlpmode %d \n", aec->nlp_mode);
    EchoCancellation_SetConfig(aec->ec, aec->nlp_mode, aec->skew_mode, aec->metrics_mode, aec->delay_logging);
  }

  // With a working hardware canceller the near end passes through unchanged; bands processed in
  // place need no copy.
  if (aec->hard_aec_used && !aec->leak_switch) {
    for (int b = 0; b < num_bands; ++b) {
      if (out_bands[b] != near_bands[b])
        memcpy(out_bands[b], near_bands[b], sizeof(float) * static_cast<size_t>(per_band));
    }
    // leak_ms comes from the previous Aec_Process call. This frame still passes through, and the
    // software canceller takes over on the next one.
    if (aec->leak_ms > 200) {
      aec->leak_switch = 1;
      APM_LOG("[AEC] hard aec have echo leak %d\n", aec->leak_ms);
    }
  } else {
    if (aec->enable_reinit) {
      Aec_ReInit(aec);
      // Replays the latest far frame, so the fresh canceller does not start without a far end.
      if (aec->has_last_far) EchoCancellation_BufferFarend(aec->ec, aec->last_far, aec->split_frame);
      APM_LOG("[AEC] Vantor_Aec_ReInit.\n");
    }
    if (aec->dump) {
      DumpPcm(aec->dump_near, near_bands[0], per_band);
      DumpMarker(aec, 2);
    }
    const int r = EchoCancellation_Process(aec->ec, near_bands, aec->bands, out_bands, aec->split_frame,
                                           reported_delay_ms, skew);
    if (r != 0) return r;
  }
  // Covers both paths, whereas the near dump is written just on the software path.
  if (aec->dump && aec->dump_out) DumpPcm(aec->dump_out, out_bands[0], per_band);
  return 0;
}

// Capture entry point. The far end has to be aligned and fed before Vantor_Aec_Process runs, and
// the leak is measured on its output afterwards.
int Aec_Process(VantorAec* aec, float* const* near_bands, int num_bands, float* const* out_bands, int samples,
                int reported_delay_ms, int skew) {
  if (!aec || !aec->ec) return -1;
  // Arguments that do not fit skip the alignment and are turned down by Vantor_Aec_Process, which
  // picks the error code.
  if (aec->delay_agnostic && aec->finder.rate > 0 && near_bands && near_bands[0] && num_bands == aec->bands &&
      samples == aec->split_frame * num_bands) {
    int16_t pcm[kAecFrame], aligned16[kAecFrame];
    float aligned[kAecFrame];
    ToPcm(near_bands[0], pcm, aec->split_frame);
    const int changes_before = aec->finder.changes;
    const float found = EchoDelayFinder_Near(&aec->finder, pcm, aligned16);
    const int e = found >= 0.f ? static_cast<int>(found) : -1;
    for (int i = 0; i < aec->split_frame; ++i) aligned[i] = aligned16[i];
    // The test uses the estimate from the previous frame, so the first frame with a delay takes
    // the other branch and switches over.
    if (aec->estimate >= 0) {
      FarFeed(aec, aligned, aec->split_frame);
    } else if (e >= 0) {
      AecCore_SetActiveBlocks(EchoCancellation_Core(aec->ec), 10);
      APM_LOG("[AEC] Aec_ReInitFarendBuffer.\n");
      // Blocks queued from the playback side are not aligned and must go before aligned ones
      // enter. A delay of 100 or more also restarts the canceller, and feeding comes last so the
      // aligned frame follows both steps.
      EchoCancellation_ResetFarBuffer(aec->ec);
      if (e >= 100) Aec_ReInit(aec);
      FarFeed(aec, aligned, aec->split_frame);
      aec->estimate_applied = 1;
    }
    if (aec->finder.changes != changes_before) AecCore_HoldRequest(EchoCancellation_Core(aec->ec));
    // Stored last, because the branches above need the old value. If the delay is lost this
    // becomes -1 and Aec_BufferFarend feeds the canceller again.
    aec->estimate = e;
  }
  const int r = Vantor_Aec_Process(aec, near_bands, num_bands, out_bands, samples, reported_delay_ms, skew);
  // Errors and an unconfigured leak detector end here, so such frames are not counted in
  // process_calls.
  if (r < 0 || aec->leak.rate == 0) return r;
  int16_t pcm[kAecFrame];
  const int per_band = samples / num_bands;
  ToPcm(out_bands[0], pcm, per_band);
  // On the hardware path the output equals the near end, so this measures what the hardware
  // canceller let through.
  aec->leak_flag = EchoLeakDetector_Output(&aec->leak, pcm, per_band);
  aec->leak_ms = static_cast<int>(aec->leak.leak_ms);
  // Share of active far-end time with leaked echo: 300 ms out of 6000 ms gives 0.05. The small
  // term avoids dividing by zero before the far end has been active.
  aec->leak_rate = aec->leak.leak_ms / (aec->leak.far_active_ms + 0.0001f);
  aec->process_calls++;
  return r;
}

// Fills a snapshot from the core, the canceller and this instance; the status is cleared first, so
// unset fields read 0.
int Aec_GetStatus(VantorAec* aec, AecStatus* status) {
  if (!aec || !status || !aec->ec) return -1;
  memset(status, 0, sizeof(*status));
  AecCore* core = EchoCancellation_Core(aec->ec);
  status->delayIdx = core->delay_index;
  status->ecSt = core->echo_state;
  status->nlpG = core->mean_nlp_gain;
  status->divN = core->extreme_divergence;
  status->level = EchoCancellation_OutputPeak(aec->ec);
  // In delay-agnostic mode the far feed moves to the capture side, so the difference is taken from
  // the counts of outer calls.
  status->diff = aec->delay_agnostic ? aec->far_calls - aec->process_calls : EchoCancellation_CallDifference(aec->ec);
  status->sp = aec->far_space;
  status->del = aec->delay_agnostic ? aec->estimate : -1;
  status->leak = aec->leak_ms;
  status->rate = aec->leak_rate;
  status->change = aec->finder.changes;
  status->morenear = aec->finder.near_blocks - aec->finder.far_blocks;
  return 0;
}
