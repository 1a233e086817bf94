// What the OpenSL ES stand-in tells tests about its most recently created audio player: the PCM
// it played (taken from each buffer when the buffer's turn came, as a device reads it), when each
// buffer started, how long its callbacks took, and its volume and play state. The player's
// thread plays each buffer for as long as its samples last, in real time.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Audio players created and not yet destroyed.
int HostSLLivePlayers(void);
size_t HostSLCapturedSize(void);
// Copies up to max bytes of the played PCM; returns the count copied.
size_t HostSLCopyCaptured(void* out, size_t max);
// Per played buffer: its start on the monotonic clock (µs) and its size; returns the count.
size_t HostSLCopyBufferTimes(int64_t* start_us, uint32_t* sizes, size_t max);
// The longest time one buffer-queue callback took (µs), and how many callbacks ran.
int64_t HostSLMaxCallbackMicros(void);
int64_t HostSLCallbackCount(void);
int HostSLVolumeLevel(void);
int HostSLMuted(void);
int HostSLPlayState(void);
// The maximum volume level later players report (default 0).
void HostSLSetMaxVolumeLevel(int level);
// Later GetPosition calls fail while set.
void HostSLSetPositionFails(int fails);

#ifdef __cplusplus
}
#endif
