// The voice-processing entry points the conference channels call, through one table that starts
// on the real functions. Tests swap entries for a recorder to see the calls.
#pragma once

#include "audio_processing/vantor_apm.h"

struct ConfVoiceApi {
  decltype(&::VantorAP_Create) create = &::VantorAP_Create;
  decltype(&::VantorAP_Init) init = &::VantorAP_Init;
  decltype(&::VantorAP_SetParam) set_param = &::VantorAP_SetParam;
  decltype(&::VantorAP_ProcessRenderAudio) process_render = &::VantorAP_ProcessRenderAudio;
  decltype(&::VantorAP_ProcessCaptureAudio) process_capture = &::VantorAP_ProcessCaptureAudio;
  decltype(&::VantorAP_SetLogCallback) set_log_callback = &::VantorAP_SetLogCallback;
  decltype(&::VantorAP_Destroy) destroy = &::VantorAP_Destroy;
};

// Process-wide. Entries are swapped only while no channel exists.
ConfVoiceApi& ConfVoice();

// Installs the module's log sink (Android log, priority 4, tag "aven") the first time only: the
// sink is process-wide, and later engines must not race to set it again.
void ConfVoiceInstallLogSinkOnce();

// Back to the real functions, and the next install happens again.
void ConfVoiceResetForTesting();
