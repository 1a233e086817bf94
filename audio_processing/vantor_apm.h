// Voice processing for the conference mixer: echo cancellation, noise suppression, gain control
// and howling detection on 16-bit PCM in 10 ms steps, behind an opaque handle.
//
// A handle is used by one thread at a time; nothing here starts a thread or takes a lock.
// Results are 0 or a positive code (VANTOR_AP_*); a caller that reports failures as negative
// values maps them itself, and uses the output of a capture call only when it returned 0.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VantorAPHandle VantorAPHandle;

// Receives every log line of the module: the text and its length in bytes.
typedef long (*VantorApLogSink)(const char* text, long length);

enum {
  VANTOR_AP_OK = 0,
  VANTOR_AP_ERR_UNSUPPORTED = 1,    // rate not supported; capture before a successful init
  VANTOR_AP_ERR_AEC_OR_RESAMPLER = 2,
  VANTOR_AP_ERR_NS = 3,
  VANTOR_AP_ERR_AGC = 4,
  VANTOR_AP_ERR_HOWLING = 5,
  VANTOR_AP_ERR_PROCESS = 6,
  VANTOR_AP_ERR_CHANNELS = 7,
  VANTOR_AP_ERR_ALLOC = 200,
  VANTOR_AP_ERR_NULL = 201,
};

typedef enum VantorApParamId {
  Config_Apm_bAECon = 101,
  Config_Apm_iNlpMode = 102,
  Config_Apm_iDelayAgnostic = 103,
  Config_Apm_iExtendedFilter = 104,
  Config_Apm_iRefineFilter = 105,
  Config_Apm_bAecDump = 107,
  Config_Apm_bHardAecUsed = 108,
  Config_Apm_bANSon = 201,
  Config_Apm_iAnsMode = 202,
  Config_Apm_bAnsFrameMode = 203,
  Config_Apm_iExtNsLevel = 206,
  Config_Apm_bAGCon = 301,
  Config_Apm_iAgcMode = 302,
  Config_Apm_iTarLevel = 303,
  Config_Apm_iComGain = 304,
  Config_Apm_bLimiter = 305,
  Config_Apm_iAdapMode = 306,
  Config_Apm_iMicLevel = 307,
  Config_Apm_iMinMicLevel = 309,
  Config_Apm_iMaxMicLevel = 310,
  Config_Apm_bBoostAvailable = 311,
  Config_Apm_iMicBoostLevel = 312,
  Config_Apm_iMinBoostLevel = 314,
  Config_Apm_iMaxBoostLevel = 315,
  Config_Apm_iBoostLevelStep = 316,
  Config_Apm_iLearnedBoostLevel = 318,
  Config_Apm_iLearnedMicLevel = 319,
  Config_Apm_iLearnedGain = 320,
  Config_Apm_bHDon = 401,
  Config_Apm_iHowlingMode = 403,
  Config_Apm_stConfig = 501,
  Config_Apm_bDumpOn = 502,
  Config_Apm_bCopyChannel = 505,
  Config_Apm_iAudioDeviceMode = 506,
} VantorApParamId;

// The value behind Config_Apm_stConfig.
typedef struct VantorApConfig {
  uint8_t aecOn;
  uint8_t ansOn;
  uint8_t agcOn;
  int32_t nlpMode;
  int32_t delayAgnostic;
  int32_t extendedFilter;
  int32_t refineFilter;
  int32_t ansMode;
  int32_t ansFrameMode;
  int32_t agcMode;
  int32_t targetLevel;
  int32_t compressionGain;
  int32_t limiter;
  int32_t adaptiveMode;
} VantorApConfig;

// Switches: only bit 0 of each counts. Null when a stage cannot be made.
VantorAPHandle* VantorAP_Create(int aecOn, int ansOn, int agcOn, int hdOn);
int VantorAP_Init(VantorAPHandle* handle, int micChannels, int refChannels, int nearRate, int farRate,
                  int outRate);
int VantorAP_Destroy(VantorAPHandle* handle);

// in: count interleaved samples of all microphone channels. out must hold the output of the call
// (count x out rate / near rate, rounded up, samples); *outCount receives how many were written.
int VantorAP_ProcessCaptureAudio(VantorAPHandle* handle, const int16_t* in, int count, int16_t* out,
                                 uint32_t* outCount);
int VantorAP_ProcessRenderAudio(VantorAPHandle* handle, const int16_t* in, int count);
int VantorAP_SetParam(VantorAPHandle* handle, int id, const void* value);

// Process-wide; may be called at any time from any thread.
int VantorAP_SetLogCallback(VantorApLogSink sink);

// The directory debug dumps go to, process-wide; null or "" (the default) writes no dump at all.
// Dump files are created new in it (an existing file or link is never opened); a handle takes the
// directory when its dumping is switched on.
int VantorAP_SetDumpDirectory(const char* dir);

#ifdef __cplusplus
}
#endif
