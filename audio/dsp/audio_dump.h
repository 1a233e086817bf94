// Debug PCM dumps: a process-wide registry of up to 50 open dump files and of switch files found
// present or absent. Dumps are written only below a dump directory; none is set by default, and
// then nothing is written.
#pragma once

#include <stdint.h>
#include <time.h>

constexpr int kAudioDumpSlots = 50;
constexpr int kAudioDumpNameBytes = 512;

// Sets the dump directory (a prefix, so it normally ends with '/'); empty or null clears it.
void AudioDump_SetDirectory(const char* directory);
// Where the time in dated file names comes from; null restores time().
void AudioDump_SetClock(time_t (*now)());

// Writes count elements of data to the dump file registered under name, registering it on first
// use (the file is name, or name + "HH-MM-SS.pcm" local time when with_date). Without data and
// with element size 2, count copies of fill are written. Returns the elements written.
int AudioDump_Write(const void* data, int element_size, int count, const char* name, int16_t fill, int with_date);
// 1 when a file exists at path (remembered either way while the tables have room).
int AudioDump_CheckSwitch(const char* path);
// Mode 0: -321. Modes 1 and 2 write (2 with the date), -1 and -2 likewise when the switch file
// (the dump path itself) exists. Nothing is written without a dump directory. Returns 0.
int AudioDump_Save(const void* data, int element_size, int count, const char* name, int16_t fill, int mode);
// Flushes and closes every dump file; empties the registry.
void AudioDump_CloseAll();
