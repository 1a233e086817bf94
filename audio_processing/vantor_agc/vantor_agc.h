// Automatic gain control behind the processing interface: one for all microphone channels. Levels
// are dB below full scale, times 10 ms blocks. One thread at a time per handle.
#pragma once

#include <stdint.h>

struct VantorAgcHandle;

struct VantorAgcConfig {
  int16_t targetLevelDbfs;
  int16_t compressionGaindB;
  int16_t limiterEnable;
  int16_t gainAdaptiveMode;
  int16_t minBoostLevel;
  int16_t maxBoostLevel;
  int16_t boostLevelStep;
  int16_t boostIsAvailable;
  int16_t historyBoostLevel;
  int16_t historyMicLevel;
  int16_t historyDigitalGain;
};

struct VantorAgcStatus {
  int16_t curMicLevel;
  int16_t targetLevelDbfs;
  int16_t comGain;
  float farEndLeveldB;
  float rawDataLeveldB;
  float procdDataLeveldB;
  float rawLeveldB;
  float procdLeveldB;
  float noisyDataLeveldB;
  float outNoiseLeveldB;
  float babbleLeveldB;
  float mainSpeakerMaxGaindB;
  int16_t speechReliable;
  int16_t babbleClass;
  int32_t saturationCount;
  int16_t musicStrategy;
  int16_t boostIsAvailable;
  int16_t inBoostLevel;
  int16_t minBoostLevel;
  int16_t maxBoostLevel;
  int16_t boostLevelStep;
  int32_t boostAdjustCounter;
  int16_t rememberBoostLevel;
  int16_t rememberMicLevel;
  int16_t rememberCompGain;
  float olp;
};

VantorAgcHandle* Vantor_Agc_Create();
int Vantor_Agc_Init(VantorAgcHandle* agc, int sample_rate, int channels, int16_t mic_level_min,
                    int16_t mic_level_max, int agc_mode);
int Vantor_Agc_Set_Config(VantorAgcHandle* agc, VantorAgcConfig config);
// Re-applies target, compression gain and limiter of a record (the adaptation's own record).
int Vantor_Agc_Update_Config(VantorAgcHandle* agc, VantorAgcConfig config);
// The band arrays hold 3 pointers per channel, channel 0 first.
int Vantor_Agc_ProcessCaptureRawAudio(VantorAgcHandle* agc, const int16_t* const* raw_bands,
                                      const int16_t* const* bands, int num_bands, int samples, int dc_removal,
                                      int16_t* saturation);
int Vantor_Agc_AnalyzeCaptureAudio(VantorAgcHandle* agc, const int16_t* const* bands, int num_bands, int samples,
                                   int analysis_flag);
int Vantor_Agc_ProcessCaptureAudio(VantorAgcHandle* agc, const int16_t* const* in_bands, int16_t* const* out_bands,
                                   int num_bands, int samples, int16_t in_mic_level, int16_t* out_mic_level,
                                   int16_t in_boost_level, int16_t* out_boost_level, int reserved, int music_flag);
int Vantor_Agc_ProcessRenderAudio(VantorAgcHandle* agc, const int16_t* samples16, int samples);
int Vantor_Agc_GetStatus(VantorAgcHandle* agc, VantorAgcStatus* status);
int Vantor_Agc_Destory(VantorAgcHandle* agc);
