// Noise suppressor behind the processing interface: one per microphone channel.
#pragma once

struct VantorNsHandle;

VantorNsHandle* VantorNs_Create();
void VantorNs_Free(VantorNsHandle* ns);
// 0; -1 for a null handle; -2 for a rate other than 8000, 16000, 32000 or 48000.
int VantorNs_Init(VantorNsHandle* ns, int sample_rate);
int VantorNs_set_policy(VantorNsHandle* ns, int level, float weight);
void VantorNs_set_frame_mode(VantorNsHandle* ns, int mode);
int VantorNs_set_music_flags(VantorNsHandle* ns, int music_held, int music_now);
// The lowest band of one frame, before echo cancellation.
void VantorNs_Analyze(VantorNsHandle* ns, const float* band0);
// All bands, after echo cancellation; in and out may be the same arrays.
int VantorNs_Process(VantorNsHandle* ns, const float* const* in, int num_bands, float* const* out);
