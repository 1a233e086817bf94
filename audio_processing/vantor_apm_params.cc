/*
 * Turns parameter calls into stored settings and, where the stage concerned is ready for them,
 * into calls on that stage. VantorAP_SetParam reads the value in the type its identifier expects,
 * updates the handle, forwards the change and in many cases adds a dump record through Meta.
 * Stages switched on late are created here with the current rate and then configured; switching
 * off keeps the instances. Apm_EchoConfigSequence and Apm_ApplyNsPolicy send the stored settings
 * of a stage together and also serve VantorAP_Init.
 */
#include <string.h>

#include "audio_processing/common/apm_log.h"
#include "audio_processing/vantor_apm.h"
#include "audio_processing/vantor_apm_internal.h"

namespace {

// Filled by position, so the values must keep the order of the fields in VantorAgcConfig.
constexpr VantorAgcConfig kDefaultAgcConfig = {1, 9, 1, 5, 0, 0, 0, 0, -1, -1, -1};

int ReadByte(const void* value) { return *static_cast<const uint8_t*>(value); }
// memcpy lets the caller's pointer have any alignment, but four readable bytes must be there; a
// single byte passed for an integer parameter would be read past its end.
int ReadInt(const void* value) {
  int32_t v;
  memcpy(&v, value, sizeof(v));
  return v;
}

// Records start with the identifier. Those passed here are all above 100, which keeps them
// distinct from the records tagged 2 and 3 of VantorAP_Init and VantorAP_Destroy.
void Meta(VantorAPHandle* h, int id, int value) {
  int record[2] = {id, value};
  Apm_DumpMeta(h, record, 2);
}

int SetAgcConfig(VantorAPHandle* h) {
  if (!h->agc) return VANTOR_AP_ERR_NULL;
  return Vantor_Agc_Set_Config(h->agc, h->params.agc_config);
}

// A 16-bit field of the gain configuration: 303 to 306 set it on every call, the others only when
// it changes (and then write their meta record).
int SetAgcField(VantorAPHandle* h, int id, int16_t* field, int value, bool only_on_change) {
  // Compares after the cut to 16 bits: 65537 becomes 1 and counts as unchanged when 1 is stored.
  if (only_on_change && *field == static_cast<int16_t>(value)) return VANTOR_AP_OK;
  *field = static_cast<int16_t>(value);
  int r = SetAgcConfig(h);
  Meta(h, id, value);
  return r;
}

// True for zero channels, as on a handle created with all switches off and not yet initialised.
bool EveryChannelHas(void* const* stages, int channels) {
  for (int c = 0; c < channels; ++c) {
    if (!stages[c]) return false;
  }
  return true;
}

// A failed creation is not returned: the slot stays null, and the Apm_EchoConfigSequence that both
// callers run next reports it as VANTOR_AP_ERR_NULL.
void CreateAndInitAec(VantorAPHandle* h, int c) {
  if (!h->aec[c]) h->aec[c] = Aec_Create();
  if (h->aec[c]) Aec_Init(h->aec[c], h->proc_rate, h->params.nlp_mode, 1);
}

// Creates a missing suppressor and initialises it; the first failing result.
int CreateAndInitNs(VantorAPHandle* h, int c) {
  if (!h->ns[c]) h->ns[c] = VantorNs_Create();
  if (!h->ns[c]) return VANTOR_AP_ERR_NULL;
  return VantorNs_Init(h->ns[c], h->proc_rate);
}

// Passes only rate, channels, levels and mode; the caller has to send agc_config afterwards.
int CreateAndInitAgc(VantorAPHandle* h) {
  if (!h->agc) h->agc = Vantor_Agc_Create();
  if (!h->agc) return VANTOR_AP_ERR_NULL;
  return Vantor_Agc_Init(h->agc, h->proc_rate, h->mic_channels, h->params.min_mic_level, h->params.max_mic_level,
                         h->params.agc_mode);
}

// Does nothing until the switch is on and each channel has a detector, so hd_on must be set before
// the call.
void SetHowlingModes(VantorAPHandle* h) {
  if (!h->hd_on || !EveryChannelHas(reinterpret_cast<void* const*>(h->hd), h->mic_channels)) return;
  for (int c = 0; c < h->mic_channels; ++c) Howling_SetMode(h->hd[c], h->params.howling_mode);
}

// v must be 0 or 1, as it is compared with hd_on. Missing detectors are created on switching on
// and kept when switched off.
int SetHowlingSwitch(VantorAPHandle* h, int v) {
  if (v && !h->hd_on) {
    for (int c = 0; c < h->mic_channels; ++c) {
      if (!h->hd[c]) Apm_SetupHowling(h, c);
    }
  }
  if (v == h->hd_on) return VANTOR_AP_OK;
  h->hd_on = static_cast<uint8_t>(v);
  SetHowlingModes(h);
  Meta(h, Config_Apm_bHDon, v);
  return VANTOR_AP_OK;
}

// Stores the whole record first and then brings the stages in line, so the settings are kept even
// when a later step fails. For a stage that is on, existing cancellers and suppressors are
// initialised again, whereas the single switches initialise only new ones.
int SetWholeConfig(VantorAPHandle* h, const VantorApConfig* cfg) {
  ApmParams& p = h->params;
  h->aec_on = cfg->aecOn;
  h->ns_on = cfg->ansOn;
  h->ns_requested = cfg->ansOn;
  h->agc_on = cfg->agcOn;
  p.nlp_mode = cfg->nlpMode;
  p.delay_agnostic = cfg->delayAgnostic;
  p.extended_filter = cfg->extendedFilter;
  p.refine_filter = cfg->refineFilter;
  p.ns_mode = cfg->ansMode;
  p.ns_frame_mode = cfg->ansFrameMode;
  p.agc_mode = cfg->agcMode;
  p.agc_config.targetLevelDbfs = static_cast<int16_t>(cfg->targetLevel);
  p.agc_config.compressionGaindB = static_cast<int16_t>(cfg->compressionGain);
  p.agc_config.limiterEnable = static_cast<int16_t>(cfg->limiter);
  p.agc_config.gainAdaptiveMode = static_cast<int16_t>(cfg->adaptiveMode);

  if (h->aec_on) {
    for (int c = 0; c < h->mic_channels; ++c) CreateAndInitAec(h, c);
  }
  if (h->ns_on) {
    for (int c = 0; c < h->mic_channels; ++c) CreateAndInitNs(h, c);
  }
  if (!h->agc) CreateAndInitAgc(h);

  int r = Apm_EchoConfigSequence(h);
  if (r == VANTOR_AP_OK && !EveryChannelHas(reinterpret_cast<void* const*>(h->ns), h->mic_channels)) {
    r = VANTOR_AP_ERR_NULL;
  }
  if (r == VANTOR_AP_OK && h->ns_on) {
    for (int c = 0; c < h->mic_channels; ++c) {
      r = VantorNs_set_policy(h->ns[c], p.ns_mode, p.noise_weight);
      if (r == 0) VantorNs_set_frame_mode(h->ns[c], p.ns_frame_mode);
    }
  }
  if (r == VANTOR_AP_OK) r = h->agc ? Vantor_Agc_Set_Config(h->agc, p.agc_config) : VANTOR_AP_ERR_NULL;
  if (r != VANTOR_AP_OK) APM_LOG("VantorAPM configuration is not set fully!\n");
  return r;
}

}  // namespace

void Apm_SetDefaultParams(VantorAPHandle* h) {
  ApmParams& p = h->params;
  // Clearing first gives each field not named below the value 0. VantorAP_Create is the caller, so
  // a repeated VantorAP_Init keeps what was set since.
  memset(&p, 0, sizeof(p));
  p.nlp_mode = 4;
  p.delay_agnostic = 3;
  p.extended_filter = 1;
  p.refine_filter = 0;
  p.ns_mode = 3;
  p.ns_frame_mode = 1;
  p.noise_weight = 1.0f;
  p.agc_mode = 2;
  p.mic_level_in = 210;
  p.mic_level_out = 210;
  p.min_mic_level = 0;
  p.max_mic_level = 255;
  p.boost_level_in = -1;
  p.boost_level_out = -1;
  p.agc_config = kDefaultAgcConfig;
  p.howling_mode = 2;
  h->dump_on = 0;
}

int Apm_EchoConfigSequence(VantorAPHandle* h) {
  // Comes before the switch check, so a channel without a canceller gives VANTOR_AP_ERR_NULL even
  // while the stage is off.
  if (!EveryChannelHas(reinterpret_cast<void* const*>(h->aec), h->mic_channels)) return VANTOR_AP_ERR_NULL;
  if (!h->aec_on) return VANTOR_AP_OK;
  const ApmParams& p = h->params;
  int r = VANTOR_AP_OK;
  for (int c = 0; c < h->mic_channels; ++c) {
    VantorAec* aec = h->aec[c];
    // A failing step ends the sequence for this channel only; the next channel still gets its own.
    if ((r = Aec_set_config(aec, p.nlp_mode, 0, 0, 1)) != 0) continue;
    if ((r = Aec_EnableMdf(aec, 1)) != 0) continue;
    if ((r = Aec_SetExtendedFilter(aec, p.extended_filter)) != 0) continue;
    if ((r = Aec_SetDelayAgnostic(aec, p.delay_agnostic)) != 0) continue;
    if ((r = Aec_EnableAudioDump(aec, p.aec_dump)) != 0) continue;
    if ((r = Aec_SetRefineFilter(aec, p.refine_filter)) != 0) continue;
    r = Aec_SetHardAecUsed(aec, p.hard_aec_used);
  }
  return r;
}

int Apm_ApplyNsPolicy(VantorAPHandle* h) {
  if (!EveryChannelHas(reinterpret_cast<void* const*>(h->ns), h->mic_channels)) return VANTOR_AP_ERR_NULL;
  int first = VANTOR_AP_OK;
  for (int c = 0; c < h->mic_channels; ++c) {
    int r = VantorNs_set_policy(h->ns[c], h->params.ns_mode, h->params.noise_weight);
    // The frame mode is set only after the policy was accepted. A failing channel does not stop
    // the others, and the first failure is the one returned.
    if (r == 0) VantorNs_set_frame_mode(h->ns[c], h->params.ns_frame_mode);
    if (first == VANTOR_AP_OK) first = r;
  }
  return first;
}

// value must point to what the identifier expects: a byte, a 32-bit integer or a whole
// VantorApConfig. Stages created by a call before VantorAP_Init are initialised again there.
int VantorAP_SetParam(VantorAPHandle* h, int id, const void* value) {
  if (!h) return VANTOR_AP_ERR_NULL;
  if (id == 106) return VANTOR_AP_OK;
  if (id == 503 || id == 504) {
    APM_LOG("Check the params ID, %d is not supported!\n", id);
    return VANTOR_AP_OK;
  }
  // Every other known identifier reads its value.
  if (!value) {
    // Must name each identifier whose case below reads the value; one left out would dereference
    // null. Unknown identifiers go on to the default case of the main switch.
    switch (id) {
      case 101: case 102: case 103: case 104: case 105: case 107: case 108:
      case 201: case 202: case 203: case 204: case 205: case 206:
      case 301: case 302: case 303: case 304: case 305: case 306: case 307: case 309: case 310:
      case 311: case 312: case 314: case 315: case 316: case 317: case 318: case 319: case 320:
      case 401: case 403: case 501: case 502: case 505: case 506:
        APM_LOG("The value of the params ID %d is NULL!\n", id);
        return VANTOR_AP_ERR_NULL;
      default:
        break;
    }
  }

  ApmParams& p = h->params;
  VantorAgcConfig& cfg = p.agc_config;
  switch (id) {
    case Config_Apm_bAECon: {
      // Reduced to 0 or 1, so that a byte of 5 counts as on and compares equal to a switch already
      // at 1.
      int v = ReadByte(value) != 0;
      if (v == h->aec_on) return VANTOR_AP_OK;
      int r = VANTOR_AP_OK;
      if (v) {
        for (int c = 0; c < h->mic_channels; ++c) {
          if (h->aec[c]) {
            Aec_SetReinit(h->aec[c], v);
          } else {
            CreateAndInitAec(h, c);
          }
        }
        // Has to precede Apm_EchoConfigSequence, which returns without configuring while aec_on is
        // 0.
        h->aec_on = 1;
        r = Apm_EchoConfigSequence(h);
      } else {
        h->aec_on = 0;
      }
      Meta(h, id, v);
      return r;
    }
    case Config_Apm_iNlpMode: {
      int v = ReadInt(value);
      int r = VANTOR_AP_OK;
      if (h->aec_on && v != p.nlp_mode) {
        p.nlp_mode = v;
        for (int c = 0; c < h->mic_channels; ++c) r = Aec_set_config(h->aec[c], v, 0, 0, 1);
      }
      Meta(h, id, v);
      return r;
    }
    case Config_Apm_iDelayAgnostic:
    case Config_Apm_iExtendedFilter:
    case Config_Apm_iRefineFilter: {
      int v = ReadInt(value);
      int* field = id == Config_Apm_iDelayAgnostic ? &p.delay_agnostic
                   : id == Config_Apm_iExtendedFilter ? &p.extended_filter
                                                      : &p.refine_filter;
      // Stored and forwarded only while the canceller is on; otherwise the record below carries
      // the old value.
      if (h->aec_on && v != *field) {
        *field = v;
        for (int c = 0; c < h->mic_channels; ++c) {
          if (id == Config_Apm_iDelayAgnostic) Aec_SetDelayAgnostic(h->aec[c], v);
          else if (id == Config_Apm_iExtendedFilter) Aec_SetExtendedFilter(h->aec[c], v);
          else Aec_SetRefineFilter(h->aec[c], v);
        }
      }
      Meta(h, id, *field);
      return VANTOR_AP_OK;
    }
    case Config_Apm_bAecDump: {
      int v = ReadByte(value);
      if (h->aec_on) {
        // Covers each instance present, also beyond mic_channels. While the canceller is off the
        // value is only stored, and Apm_EchoConfigSequence sends it on switching on.
        for (int c = 0; c < kApmMaxChannels; ++c) {
          if (h->aec[c]) Aec_EnableAudioDump(h->aec[c], v);
        }
      }
      if (v != p.aec_dump) {
        p.aec_dump = static_cast<uint8_t>(v);
        Meta(h, id, v);
      }
      return VANTOR_AP_OK;
    }
    case Config_Apm_bHardAecUsed: {
      int v = ReadByte(value);
      if (v != p.hard_aec_used) {
        p.hard_aec_used = v;
        if (h->aec_on) {
          for (int c = 0; c < h->mic_channels; ++c) Aec_SetHardAecUsed(h->aec[c], v);
        }
      }
      Meta(h, id, p.hard_aec_used);
      return VANTOR_AP_OK;
    }
    case Config_Apm_bANSon: {
      int v = ReadByte(value) != 0;
      int r = VANTOR_AP_OK;
      if (v && !h->ns_on) {
        for (int c = 0; c < h->mic_channels; ++c) {
          // Existing suppressors are not initialised again. r keeps the first failure over all
          // channels.
          int init = h->ns[c] ? VANTOR_AP_OK : CreateAndInitNs(h, c);
          if (r == VANTOR_AP_OK) r = init;
        }
      }
      if (v == h->ns_on) return r;
      if (v) {
        h->ns_on = h->ns_requested = p.ext_ns_level < 1;
        if (h->ns_on) {
          int policy = Apm_ApplyNsPolicy(h);
          if (r == VANTOR_AP_OK) r = policy;
        }
      } else {
        h->ns_on = h->ns_requested = 0;
      }
      Meta(h, id, v);
      return r;
    }
    case Config_Apm_iAnsMode:
    case Config_Apm_bAnsFrameMode: {
      int v = id == Config_Apm_iAnsMode ? ReadInt(value) : ReadByte(value);
      int* field = id == Config_Apm_iAnsMode ? &p.ns_mode : &p.ns_frame_mode;
      int r = VANTOR_AP_OK;
      if (v != *field) {
        *field = v;
        // While off the value is only stored; the policy goes out when Config_Apm_bANSon switches
        // the suppressor on.
        if (h->ns_on) r = Apm_ApplyNsPolicy(h);
      }
      Meta(h, id, v);
      return r;
    }
    case 204:
      p.reserved_204 = static_cast<uint8_t>(ReadByte(value));
      Meta(h, id, p.reserved_204);
      return VANTOR_AP_OK;
    case 205:
    case Config_Apm_bHDon:
      return SetHowlingSwitch(h, ReadByte(value) != 0);
    case Config_Apm_iExtNsLevel: {
      int v = ReadInt(value);
      p.ext_ns_level = v;
      // Follows the level in both directions: with ns_requested at 1, level 2 switches the
      // suppressor off and level 0 on again.
      h->ns_on = h->ns_requested && v < 1;
      Meta(h, id, v);
      return VANTOR_AP_OK;
    }
    case Config_Apm_bAGCon: {
      int v = ReadByte(value) != 0;
      if (v && !h->agc) {
        int r = CreateAndInitAgc(h);
        if (r != VANTOR_AP_OK) return r;
        Vantor_Agc_Set_Config(h->agc, cfg);
      }
      if (v == h->agc_on) return VANTOR_AP_OK;
      h->agc_on = static_cast<uint8_t>(v);
      int r = SetAgcConfig(h);
      Meta(h, id, v);
      return r;
    }
    case Config_Apm_iAgcMode: {
      int v = ReadInt(value);
      // Any value other than 1 selects 2, so 0 and 3 both become 2; the record below keeps the
      // value as passed.
      p.agc_mode = v == 1 ? 1 : 2;
      int r = VANTOR_AP_ERR_NULL;
      if (h->agc) {
        // A mode change initialises the gain control anew, so the configuration has to be sent
        // again after it, as in VantorAP_Init.
        r = Vantor_Agc_Init(h->agc, h->proc_rate, h->mic_channels, p.min_mic_level, p.max_mic_level, p.agc_mode);
        if (r == VANTOR_AP_OK) Vantor_Agc_Set_Config(h->agc, cfg);
      }
      Meta(h, id, v);
      return r;
    }
    case Config_Apm_iTarLevel: return SetAgcField(h, id, &cfg.targetLevelDbfs, ReadInt(value), false);
    case Config_Apm_iComGain: return SetAgcField(h, id, &cfg.compressionGaindB, ReadInt(value), false);
    case Config_Apm_bLimiter: return SetAgcField(h, id, &cfg.limiterEnable, ReadByte(value), false);
    case Config_Apm_iAdapMode: return SetAgcField(h, id, &cfg.gainAdaptiveMode, ReadInt(value), false);
    case Config_Apm_iMicLevel:
      p.mic_level_in = static_cast<int16_t>(ReadInt(value));
      Meta(h, id, p.mic_level_in);
      return VANTOR_AP_OK;
    // Only stored, like the maximum below: both reach the gain control at its next
    // Vantor_Agc_Init, for example through VantorAP_Init or Config_Apm_iAgcMode.
    case Config_Apm_iMinMicLevel:
      p.min_mic_level = static_cast<int16_t>(ReadInt(value));
      Meta(h, id, p.min_mic_level);
      return VANTOR_AP_OK;
    case Config_Apm_iMaxMicLevel:
      p.max_mic_level = static_cast<int16_t>(ReadInt(value));
      Meta(h, id, p.max_mic_level);
      return VANTOR_AP_OK;
    case Config_Apm_bBoostAvailable: return SetAgcField(h, id, &cfg.boostIsAvailable, ReadByte(value), true);
    case Config_Apm_iMicBoostLevel:
      p.boost_level_in = static_cast<int16_t>(ReadInt(value));
      Meta(h, id, p.boost_level_in);
      return VANTOR_AP_OK;
    case Config_Apm_iMinBoostLevel: return SetAgcField(h, id, &cfg.minBoostLevel, ReadInt(value), true);
    case Config_Apm_iMaxBoostLevel: return SetAgcField(h, id, &cfg.maxBoostLevel, ReadInt(value), true);
    case Config_Apm_iBoostLevelStep: return SetAgcField(h, id, &cfg.boostLevelStep, ReadInt(value), true);
    case 317: {
      int v = ReadByte(value);
      if (v != p.reserved_317) {
        p.reserved_317 = static_cast<uint8_t>(v);
        if (h->agc) Meta(h, id, v);
      }
      return VANTOR_AP_OK;
    }
    case Config_Apm_iLearnedBoostLevel: return SetAgcField(h, id, &cfg.historyBoostLevel, ReadInt(value), true);
    case Config_Apm_iLearnedMicLevel: return SetAgcField(h, id, &cfg.historyMicLevel, ReadInt(value), true);
    case Config_Apm_iLearnedGain: return SetAgcField(h, id, &cfg.historyDigitalGain, ReadInt(value), true);
    case Config_Apm_iHowlingMode:
      p.howling_mode = ReadInt(value);
      SetHowlingModes(h);
      Meta(h, id, p.howling_mode);
      return VANTOR_AP_OK;
    case Config_Apm_stConfig: {
      VantorApConfig record;
      // value needs sizeof(VantorApConfig) readable bytes, at any alignment.
      memcpy(&record, value, sizeof(record));
      return SetWholeConfig(h, &record);
    }
    case Config_Apm_bDumpOn: {
      int v = ReadByte(value) != 0;
      if (v == h->dump_on) return VANTOR_AP_OK;
      h->dump_on = static_cast<uint8_t>(v);
      if (v) {
        // Started before the record is written, so that the switch itself goes to the new dump.
        // Switching off writes no record, as dump_on is already 0.
        ApmDump_Start(&h->dump);
        Meta(h, id, v);
      } else {
        ApmDump_CloseAll(&h->dump);
      }
      return VANTOR_AP_OK;
    }
    case Config_Apm_bCopyChannel: {
      int v = ReadByte(value);
      if (v != p.copy_channel) {
        p.copy_channel = static_cast<uint8_t>(v);
        Meta(h, id, v);
      }
      return VANTOR_AP_OK;
    }
    case Config_Apm_iAudioDeviceMode: {
      int v = ReadInt(value);
      p.audio_device_mode = v;
      if (h->aec_on) {
        for (int c = 0; c < h->mic_channels; ++c) Aec_SetAudioDeviceMode(h->aec[c], v);
      }
      APM_LOG("Config_Apm_iAudioDeviceMode %d \n", v);
      int r = VANTOR_AP_OK;
      if (h->agc_on) {
        // Replaces a target set earlier through Config_Apm_iTarLevel: mode 2 gives 9, any other
        // mode 1. With the gain control off the target stays as it was.
        cfg.targetLevelDbfs = v == 2 ? 9 : 1;
        r = SetAgcConfig(h);
      }
      Meta(h, id, v);
      return r;
    }
    default:
      // Unknown identifiers are logged but succeed, so the result does not tell a caller whether a
      // parameter exists.
      APM_LOG("Check the params ID, %d is not supported!\n", id);
      return VANTOR_AP_OK;
  }
}
