/*
 * Sets up and tears down the processing handle that the other calls work on. VantorAP_Create
 * allocates it zeroed, with its stages and default parameters. VantorAP_Init then fixes rates,
 * block lengths, band split and channel counts and prepares the stages for them, reading the
 * parameters set so far. Init may be repeated, since stages made earlier are kept and set up
 * again. A failed Create and VantorAP_Destroy both release through FreeStages.
 */
#include "audio_processing/vantor_apm.h"

#include <stdlib.h>
#include <string.h>

#include "audio_processing/common/apm_log.h"
#include "audio_processing/vantor_apm_internal.h"

namespace {

const char kVersion[] = "SDK_VERSION:2.0.2024090334d6736 FILE_NO_MODIFIED CLEAN master";

struct BlockRow {
  int rate;
  int block_10ms;
  int block_20ms;
};

// Samples per channel in 10 and 20 ms. At 22050 Hz 10 ms would be 220.5 samples, so both columns
// hold 441, which is 20 ms.
const BlockRow kBlocks[] = {
    {8000, 80, 160},   {16000, 160, 320}, {22050, 441, 441}, {24000, 240, 480},
    {32000, 320, 640}, {44100, 441, 882}, {48000, 480, 960},
};

int BlockFor(int rate, bool twenty_ms) {
  for (const BlockRow& row : kBlocks) {
    if (row.rate == rate) return twenty_ms ? row.block_20ms : row.block_10ms;
  }
  return 0;
}

// Walks all channel slots instead of mic_channels, because an earlier VantorAP_Init may have
// filled more than the current count. The banks, resamplers and howling detectors are passed on
// even when null. The pointers are not cleared, so the handle has to be freed right after.
void FreeStages(VantorAPHandle* h) {
  for (int c = 0; c < kApmMaxChannels; ++c) {
    ThreeBand_Destroy(h->bank_main[c]);
    ThreeBand_Destroy(h->bank_aec_dump[c]);
    ThreeBand_Destroy(h->bank_ns_dump[c]);
    if (h->aec[c]) Aec_Destory(h->aec[c]);
    if (h->ns[c]) VantorNs_Free(h->ns[c]);
    ApmResampler_Free(h->near_rs[c]);
    ApmResampler_Free(h->out_rs[c]);
    ApmResampler_Free(h->far_rs[c]);
    Howling_Free(h->hd[c]);
  }
  MusicDetector_Release(h->music);
  if (h->agc) Vantor_Agc_Destory(h->agc);
}

// Creates (when missing) and initialises one resampler per channel for a path.
int SetupResamplers(ApmResampler** table, int channels, int in_rate, int out_rate) {
  // Instances left by an earlier VantorAP_Init are reused with the new rates. When a later channel
  // fails, those already made stay in the table for FreeStages.
  for (int c = 0; c < channels; ++c) {
    if (!table[c]) {
      table[c] = ApmResampler_Create();
      if (!table[c]) {
        APM_LOG("resampler creation fails.\n");
        return VANTOR_AP_ERR_ALLOC;
      }
    }
    if (ApmResampler_Init(table[c], in_rate, out_rate) != 0) {
      APM_LOG("resampler initialization fails!\n");
      return VANTOR_AP_ERR_AEC_OR_RESAMPLER;
    }
  }
  return VANTOR_AP_OK;
}

void ClearStatus(VantorAPHandle* h) {
  memset(&h->aec_status, 0, sizeof(h->aec_status));
  memset(&h->howling_aec_status, 0, sizeof(h->howling_aec_status));
  memset(&h->agc_status, 0, sizeof(h->agc_status));
  h->aec_log_counter = 0;
  h->agc_log_counter = 0;
  h->aec_time_us = 0;
  h->agc_time_us = 0;
}

}  // namespace

void Apm_DumpMeta(VantorAPHandle* h, const int* values, int count) {
  if (h->dump_on) ApmDump_Meta(&h->dump, values, count);
}

int Apm_SetupHowling(VantorAPHandle* h, int ch) {
  if (!h->hd[ch]) {
    h->hd[ch] = Howling_Create();
    if (!h->hd[ch]) {
      APM_LOG("Howling Detection creation fails.\n");
      return VANTOR_AP_ERR_HOWLING;
    }
  }
  // The detector is set up for at most 16000 Hz: a processing rate of 48000 gives 16000 with three
  // bands, 8000 stays 8000. Before VantorAP_Init the rate is 0, so the detector is only created
  // and its setup waits for that call.
  int rate = h->proc_rate < 16000 ? h->proc_rate : 16000;
  if (rate > 0) Howling_Setup(h->hd[ch], rate, h->params.howling_mode, h->num_bands);
  return VANTOR_AP_OK;
}

VantorAPHandle* VantorAP_Create(int aecOn, int ansOn, int agcOn, int hdOn) {
  // Zeroed memory is needed: a null pointer is how FreeStages and the later setup tell that a
  // stage was never made.
  VantorAPHandle* h = static_cast<VantorAPHandle*>(calloc(1, sizeof(VantorAPHandle)));
  if (!h) {
    APM_LOG("Create:: malloc fails.\n");
    return nullptr;
  }
  h->music = MusicDetector_Create(16000, 0);
  if (!h->music) {
    APM_LOG("fail to malloc memory.\n");
    free(h);
    return nullptr;
  }
  h->aec_on = aecOn & 1;
  h->ns_on = ansOn & 1;
  h->ns_requested = ansOn & 1;
  h->agc_on = agcOn & 1;
  h->hd_on = hdOn & 1;
  // Provisional counts, so that the loops below make one instance for each enabled stage;
  // VantorAP_Init replaces them.
  h->mic_channels = (h->aec_on || h->ns_on || h->agc_on || h->hd_on) ? 1 : 0;
  h->ref_channels = h->aec_on ? 1 : 0;

  // The first failure stops all later creation, so one cleanup path can handle a partly built
  // handle.
  const char* failure = nullptr;
  for (int c = 0; c < h->mic_channels && !failure; ++c) {
    if (h->aec_on && !(h->aec[c] = Aec_Create())) failure = "AEC creation fails.\n";
  }
  for (int c = 0; c < h->mic_channels && !failure; ++c) {
    if (h->ns_on && !(h->ns[c] = VantorNs_Create())) failure = "ANS creation fails.\n";
  }
  // Created whatever agcOn says, as VantorAP_Init initialises the gain control in every case.
  if (!failure && !(h->agc = Vantor_Agc_Create())) failure = "AGC creation fails.\n";
  for (int c = 0; c < h->mic_channels && !failure; ++c) {
    if (h->hd_on && !(h->hd[c] = Howling_Create())) failure = "Howling Detection creation fails.\n";
  }
  if (failure) {
    APM_LOG("%s", failure);
    FreeStages(h);
    free(h);
    return nullptr;
  }

  Apm_SetDefaultParams(h);
  ApmDump_Init(&h->dump);
  ClearStatus(h);
  // Block numbers start at 0, so -1 matches none of them.
  h->last_howling_block = -1;
  APM_LOG("VantorAPM(Addr:%p) Create.\n", static_cast<void*>(h));
  APM_LOG("VantorAPM Version: %s.\n", kVersion);
  return h;
}

namespace {
// Empty and silent: the owner of a ring empties it by its indexes.
void ResetRing(SampleRing* ring) {
  SampleFifo_Clear(ring);
  ring->read = 0;
  ring->write = 0;
}
}  // namespace

// An early return leaves initialized at 0, even when a previous call had succeeded. Stage
// switches, parameters and the dump state are not reset.
int VantorAP_Init(VantorAPHandle* h, int mic, int ref, int near_rate, int far_rate, int out_rate) {
  if (!h) return VANTOR_AP_ERR_NULL;

  h->initialized = 0;
  ResetRing(&h->near_in);
  ResetRing(&h->near_out);
  ResetRing(&h->far_in);
  h->last_howling_block = -1;
  h->howling_flag = 0;
  h->prev_howling_result = 0;
  h->block_counter = 0;
  h->out_remainder = 0.0f;
  memset(h->analysis1, 0, sizeof(h->analysis1));
  memset(h->analysis2, 0, sizeof(h->analysis2));
  memset(h->synthesis1, 0, sizeof(h->synthesis1));
  memset(h->synthesis2, 0, sizeof(h->synthesis2));
  memset(h->aec_dump_syn1, 0, sizeof(h->aec_dump_syn1));
  memset(h->aec_dump_syn2, 0, sizeof(h->aec_dump_syn2));
  memset(h->ns_dump_syn1, 0, sizeof(h->ns_dump_syn1));
  memset(h->ns_dump_syn2, 0, sizeof(h->ns_dump_syn2));
  h->mic_channels = mic;
  h->ref_channels = ref;
  h->near_rate = near_rate;
  h->far_rate = far_rate;
  h->out_rate = out_rate;

  // Each side asks for 20 ms when the other runs at 22050 Hz, so that both blocks cover the same
  // time. Near 44100 with out 22050 gives 882 and 441 samples; near 22050 with out 48000 gives 441
  // and 960.
  h->near_block = BlockFor(near_rate, out_rate == 22050);
  h->out_block = BlockFor(out_rate, near_rate == 22050);
  h->far_block = BlockFor(far_rate, false);
  if (h->near_block == 0) {
    APM_LOG("sampling rate [%d] is not supported for near channel currently.\n", near_rate);
    return VANTOR_AP_ERR_UNSUPPORTED;
  }
  if (h->out_block == 0) {
    APM_LOG("sampling rate [%d] is not supported for out channel currently.\n", out_rate);
    return VANTOR_AP_ERR_UNSUPPORTED;
  }
  if (h->far_block == 0) {
    APM_LOG("sampling rate [%d] is not supported for far channel currently.\n", far_rate);
    return VANTOR_AP_ERR_UNSUPPORTED;
  }

  // The lower of the two rates decides, rounded up to one of four processing rates. Near 48000
  // with out 22050 gives 32000 Hz and two bands; 44100 on both sides gives 48000 Hz and three.
  int low = near_rate < out_rate ? near_rate : out_rate;
  if (low <= 8000) {
    h->proc_rate = 8000;
    h->num_bands = 1;
  } else if (low <= 16000) {
    h->proc_rate = 16000;
    h->num_bands = 1;
  } else if (low <= 32000) {
    h->proc_rate = 32000;
    h->num_bands = 2;
  } else {
    h->proc_rate = 48000;
    h->num_bands = 3;
  }
  h->samples_10ms = h->proc_rate / 100;
  // Gives 80 samples at 8000 Hz and 160 at the other three rates (480 / 3 at 48000), which fits
  // kApmBandLength.
  h->samples_band = h->samples_10ms / h->num_bands;

  // Has to come before the loops below, which index tables of kApmMaxChannels entries with these
  // counts.
  if (mic > kApmMaxChannels || ref > kApmMaxChannels) {
    APM_LOG("The number of both microphone and reference channel shall be not greater than %d.\n", kApmMaxChannels);
    return VANTOR_AP_ERR_CHANNELS;
  }
  // Without a channel a block has no length, and the buffering could never make progress.
  if (mic < 1 || ref < 1) {
    APM_LOG("The number of both microphone and reference channel shall be not less than %d.\n", 1);
    return VANTOR_AP_ERR_CHANNELS;
  }

  int r;
  if (near_rate != h->proc_rate &&
      (r = SetupResamplers(h->near_rs, mic, near_rate, h->proc_rate)) != VANTOR_AP_OK) {
    return r;
  }
  if (out_rate != h->proc_rate && (r = SetupResamplers(h->out_rs, mic, h->proc_rate, out_rate)) != VANTOR_AP_OK) {
    return r;
  }
  h->echo_rate = h->proc_rate == 8000 ? 8000 : 16000;
  // Off only when processing runs at 8000 or 16000 Hz and the far rate equals echo_rate. At 32000
  // or 48000 Hz a far rate of 16000 still gets a 16000 to 16000 resampler.
  h->far_needs_resampling = !((h->proc_rate == 8000 || h->proc_rate == 16000) && far_rate == h->echo_rate);
  if (h->far_needs_resampling && (r = SetupResamplers(h->far_rs, ref, far_rate, h->echo_rate)) != VANTOR_AP_OK) {
    return r;
  }

  // An existing instance is initialised even while its switch is off, because switching it on
  // later through VantorAP_SetParam does not call Aec_Init on it.
  if (h->aec_on || h->aec[0] || h->aec[1]) {
    for (int c = 0; c < mic; ++c) {
      if (!h->aec[c] && !(h->aec[c] = Aec_Create())) {
        APM_LOG("AEC creation fails.\n");
        return VANTOR_AP_ERR_AEC_OR_RESAMPLER;
      }
      if (Aec_Init(h->aec[c], h->proc_rate, h->params.nlp_mode, 1) != 0) {
        APM_LOG("Vantor AEC initialization fails!\n");
        return VANTOR_AP_ERR_AEC_OR_RESAMPLER;
      }
    }
    Apm_EchoConfigSequence(h);
  }

  if (h->ns_on || h->ns[0] || h->ns[1]) {
    for (int c = 0; c < mic; ++c) {
      if (!h->ns[c] && !(h->ns[c] = VantorNs_Create())) {
        APM_LOG("ANS creation fails.\n");
        return VANTOR_AP_ERR_NS;
      }
      if (VantorNs_Init(h->ns[c], h->proc_rate) != 0) {
        APM_LOG("Vantor ANS initialization fails!\n");
        return VANTOR_AP_ERR_NS;
      }
    }
    if (h->ns_on) Apm_ApplyNsPolicy(h);
  }

  if (!h->agc && !(h->agc = Vantor_Agc_Create())) {
    APM_LOG("AGC Create() fails.\n");
    return VANTOR_AP_ERR_AGC;
  }
  if (Vantor_Agc_Init(h->agc, h->proc_rate, mic, h->params.min_mic_level, h->params.max_mic_level,
                      h->params.agc_mode) != 0) {
    APM_LOG("Vantor AGC initialization fails!\n");
    return VANTOR_AP_ERR_AGC;
  }
  Vantor_Agc_Set_Config(h->agc, h->params.agc_config);

  if (h->hd_on || h->hd[0] || h->hd[1]) {
    for (int c = 0; c < mic; ++c) {
      if ((r = Apm_SetupHowling(h, c)) != VANTOR_AP_OK) return r;
    }
  }

  for (int c = 0; c < mic; ++c) {
    DcRemover_Setup(&h->dc[c], 1, h->proc_rate);
    DcRemover_Reset(&h->dc[c]);
  }

  // Only 48000 Hz needs these banks. The two-band states lie inside the handle and were cleared
  // above.
  if (h->proc_rate == 48000) {
    for (int c = 0; c < mic; ++c) {
      ThreeBandFilterBank** banks[3] = {&h->bank_main[c], &h->bank_aec_dump[c], &h->bank_ns_dump[c]};
      for (ThreeBandFilterBank** bank : banks) {
        if (!*bank && !(*bank = ThreeBand_Create(kApmFullBandLength))) {
          APM_LOG("fail to malloc memory.\n");
          return VANTOR_AP_ERR_ALLOC;
        }
      }
    }
  }

  ClearStatus(h);
  h->initialized = 1;
  // Dump record tagged 2. Rates are divided by ten, so 22050 is written as 2205; every rate in
  // kBlocks divides without remainder.
  int meta[6] = {2, mic, ref, near_rate / 10, far_rate / 10, out_rate / 10};
  Apm_DumpMeta(h, meta, 6);
  APM_LOG("VantorAP(Addr:%p) Init.\n", static_cast<void*>(h));
  return VANTOR_AP_OK;
}

int VantorAP_Destroy(VantorAPHandle* h) {
  if (!h) {
    APM_LOG("The input pointer is NULL, no need to destroy!\n");
    return VANTOR_AP_ERR_NULL;
  }
  // The closing record, tagged 3, has to be written before ApmDump_Release.
  if (h->dump_on) {
    int meta[1] = {3};
    Apm_DumpMeta(h, meta, 1);
  }
  ApmDump_Release(&h->dump);
  FreeStages(h);
  h->params_logged = 0;
  APM_LOG("VantorAPM(Addr:%p) Destroy.\n", static_cast<void*>(h));
  free(h);
  return VANTOR_AP_OK;
}

int VantorAP_SetLogCallback(VantorApLogSink sink) {
  ApmSetLogSink(sink);
  return VANTOR_AP_OK;
}

int VantorAP_SetDumpDirectory(const char* dir) {
  ApmDump_SetDirectory(dir);
  return VANTOR_AP_OK;
}
