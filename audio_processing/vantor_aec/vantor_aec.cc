#include "audio_processing/vantor_aec/vantor_aec.h"

#include <stdlib.h>
#include <string.h>

// Keeps the configuration and passes the near end through; the adaptive canceller fills in the
// processing behind these calls.
struct VantorAec {
  int sample_rate;
  int initialised;
  int nlp_mode;
  int enable_mdf;
  int extended_filter;
  int refine_filter;
  int delay_agnostic;
  int hard_aec_used;
  int device_mode;
  int reinit;
  int dump;
};

VantorAec* Aec_Create() { return static_cast<VantorAec*>(calloc(1, sizeof(VantorAec))); }

int Aec_Destory(VantorAec* aec) {
  free(aec);
  return 0;
}

int Aec_Init(VantorAec* aec, int sample_rate, int nlp_mode, int enable_mdf) {
  if (!aec) return -1;
  if (sample_rate != 8000 && sample_rate != 16000 && sample_rate != 32000 && sample_rate != 48000) return -1;
  aec->sample_rate = sample_rate;
  aec->nlp_mode = nlp_mode;
  aec->enable_mdf = enable_mdf;
  aec->extended_filter = 1;
  aec->initialised = 1;
  return 0;
}

int Aec_set_config(VantorAec* aec, int nlp_mode, int, int, int) {
  if (!aec) return -1;
  aec->nlp_mode = nlp_mode;
  return 0;
}

#define AEC_SETTER(name, field)      \
  int name(VantorAec* aec, int v) {  \
    if (!aec) return -1;             \
    aec->field = v;                  \
    return 0;                        \
  }
AEC_SETTER(Aec_EnableMdf, enable_mdf)
AEC_SETTER(Aec_SetExtendedFilter, extended_filter)
AEC_SETTER(Aec_SetRefineFilter, refine_filter)
AEC_SETTER(Aec_SetDelayAgnostic, delay_agnostic)
AEC_SETTER(Aec_SetHardAecUsed, hard_aec_used)
AEC_SETTER(Aec_SetAudioDeviceMode, device_mode)
AEC_SETTER(Aec_SetReinit, reinit)
AEC_SETTER(Aec_EnableAudioDump, dump)
#undef AEC_SETTER

int Aec_BufferFarend(VantorAec* aec, const float* far, int count) {
  if (!aec || !far || count < 0) return -1;
  return 0;
}

int Aec_Process(VantorAec* aec, float* const* near_bands, int num_bands, float* const* out_bands, int samples, int,
                int) {
  if (!aec || !aec->initialised || !near_bands || !out_bands || num_bands < 1 || num_bands > 3) return -1;
  int per_band = samples / num_bands;
  for (int b = 0; b < num_bands; ++b) {
    if (out_bands[b] != near_bands[b]) memcpy(out_bands[b], near_bands[b], sizeof(float) * static_cast<size_t>(per_band));
  }
  return 0;
}

int Aec_GetStatus(VantorAec* aec, AecStatus* status) {
  if (!aec || !status) return -1;
  memset(status, 0, sizeof(*status));
  status->del = -1;
  return 0;
}
