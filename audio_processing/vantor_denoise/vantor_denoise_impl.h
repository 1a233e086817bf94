// Noise suppressor of the captured signal: one handle per microphone channel. A handle frames
// 10 ms input into the blocks of its frequency-domain core (10 or 20 ms), runs the voice activity
// decision and switches the core to music mode on music. Samples are floats on the 16-bit scale.
// One thread at a time per handle; no locks, no allocation after create.
#pragma once

#include <stdint.h>

struct VantorNsHandle;

VantorNsHandle* VantorNs_Create();
void VantorNs_Free(VantorNsHandle* ns);
// 0; -1 for a null handle; -2 for a rate other than 8000, 16000, 32000 or 48000.
int VantorNs_Init(VantorNsHandle* ns, int sample_rate);
// Levels 0..3 (table in the source); 0 also for the level in force; -1 for any other level.
// The weight is only logged.
int VantorNs_set_policy(VantorNsHandle* ns, int level, float weight);
// 0: 10 ms core blocks, non-zero: 20 ms (8 kHz keeps 20 ms blocks).
void VantorNs_set_frame_mode(VantorNsHandle* ns, int mode);
int VantorNs_set_music_flags(VantorNsHandle* ns, int music_held, int music_now);
// The lowest band of one frame, before echo cancellation.
void VantorNs_Analyze(VantorNsHandle* ns, const float* band0);
// All bands, after echo cancellation; in and out may be the same arrays. 0; -1 null handle;
// -2 when the band count differs from the handle's (nothing written).
int VantorNs_Process(VantorNsHandle* ns, const float* const* in, int num_bands, float* const* out);

// For tests and status: the core's state in brief.
struct VantorNsInfo {
  int policy;         // the handle's level, -1 after init
  int core_level;     // the level applied to the core
  int music_mode;
  int block_length;   // core block in samples
  int analysis_length;
  int block_index;    // analysed blocks - 1
  float overdrive;
  float gain_floor;
  int bypass_counter;
  int last_activity;
};
int VantorNs_GetInfo(const VantorNsHandle* ns, VantorNsInfo* info);
// The noise spectrum of the latest analysed block, magnitude-length values (0 with no handle).
int VantorNs_NoiseSpectrum(const VantorNsHandle* ns, float* out, int max_bins);
