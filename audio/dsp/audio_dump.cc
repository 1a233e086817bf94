/*
 * Appends raw audio to debug files that stay open between calls, all held in one registry behind a
 * mutex. A write looks for its name among the open slots and, on a miss, creates the file in the
 * first free one, so later writes under that name continue it. Saving joins the directory prefix
 * and the name, may require a switch file at that path, and then writes the same way. Functions
 * ending in Locked take no lock themselves; the caller must hold the mutex.
 */
#include "audio/dsp/audio_dump.h"

#include <stdio.h>
#include <string.h>

#include "base/thread/mutex.h"


namespace {

// A slot is free exactly when file is null. The name is the lookup key and lacks the time that a
// dated file carries on disk.
struct DumpSlot {
  char name[kAudioDumpNameBytes];
  FILE* file;
};

struct Registry {
  Mutex mutex;
  char directory[kAudioDumpNameBytes] = {};
  DumpSlot slots[kAudioDumpSlots] = {};
  char absent[kAudioDumpSlots][kAudioDumpNameBytes] = {};
  char present[kAudioDumpSlots][kAudioDumpNameBytes] = {};
  time_t (*now)() = nullptr;
};

// Never deleted, so no destructor runs at exit and late callers still find a live mutex and slots.
Registry& Reg() {
  static Registry* registry = new Registry();
  return *registry;
}

time_t Now(const Registry& reg) { return reg.now ? reg.now() : time(nullptr); }

bool InTable(const char table[][kAudioDumpNameBytes], const char* path) {
  for (int i = 0; i < kAudioDumpSlots; ++i) {
    if (table[i][0] && strcmp(table[i], path) == 0) return true;
  }
  return false;
}

// A full table drops the path silently; later checks of it then go to the file system again.
void Remember(char table[][kAudioDumpNameBytes], const char* path) {
  for (int i = 0; i < kAudioDumpSlots; ++i) {
    if (!table[i][0]) {
      snprintf(table[i], kAudioDumpNameBytes, "%s", path);
      return;
    }
  }
}

int WriteLocked(Registry& reg, const void* data, int element_size, int count, const char* name, int16_t fill,
                int with_date) {
  if (!name || count <= 0 || element_size <= 0 || strlen(name) >= kAudioDumpNameBytes) return 0;
  if (!data && element_size != 2) return 0;
  FILE* file = nullptr;
  for (auto& slot : reg.slots) {
    if (slot.file && strcmp(slot.name, name) == 0) {
      file = slot.file;
      break;
    }
  }
  if (!file) {
    DumpSlot* empty = nullptr;
    for (auto& slot : reg.slots) {
      if (!slot.file) {
        empty = &slot;
        break;
      }
    }
    if (!empty) return 0;
    char path[kAudioDumpNameBytes + 32];
    if (with_date) {
      // The time is read only at opening: writes at 10:00:00 and 10:00:05 under one name both go
      // to the 10-00-00 file.
      time_t t = Now(reg);
      struct tm local;
      localtime_r(&t, &local);
      snprintf(path, sizeof(path), "%s%02d-%02d-%02d.pcm", name, local.tm_hour, local.tm_min, local.tm_sec);
    } else {
      snprintf(path, sizeof(path), "%s", name);
    }
    // Opening truncates, so an undated name written again after AudioDump_CloseAll starts its file
    // afresh.
    file = fopen(path, "wb");
    if (!file) return 0;
    snprintf(empty->name, sizeof(empty->name), "%s", name);
    empty->file = file;
  }
  if (data) return static_cast<int>(fwrite(data, static_cast<size_t>(element_size), static_cast<size_t>(count), file));
  int16_t chunk[256];
  for (auto& v : chunk) v = fill;
  int written = 0;
  // A count of 600 goes out as 256, 256 and 88. A short write ends the loop, and what was written
  // so far is returned.
  while (written < count) {
    int n = count - written < 256 ? count - written : 256;
    size_t got = fwrite(chunk, sizeof(int16_t), static_cast<size_t>(n), file);
    written += static_cast<int>(got);
    if (got != static_cast<size_t>(n)) break;
  }
  return written;
}

int CheckSwitchLocked(Registry& reg, const char* path) {
  // A remembered answer sticks: a switch file created after a recorded miss goes unnoticed.
  if (InTable(reg.present, path)) return 1;
  if (InTable(reg.absent, path)) return 0;
  FILE* f = fopen(path, "rb");
  if (f) {
    fclose(f);
    Remember(reg.present, path);
    return 1;
  }
  Remember(reg.absent, path);
  return 0;
}

}  // namespace

void AudioDump_SetDirectory(const char* directory) {
  Registry& reg = Reg();
  MutexLock lock(&reg.mutex);
  snprintf(reg.directory, sizeof(reg.directory), "%s", directory ? directory : "");
}

void AudioDump_SetClock(time_t (*now)()) {
  Registry& reg = Reg();
  MutexLock lock(&reg.mutex);
  reg.now = now;
}

int AudioDump_Write(const void* data, int element_size, int count, const char* name, int16_t fill, int with_date) {
  Registry& reg = Reg();
  MutexLock lock(&reg.mutex);
  return WriteLocked(reg, data, element_size, count, name, fill, with_date);
}

int AudioDump_CheckSwitch(const char* path) {
  if (!path || strlen(path) >= kAudioDumpNameBytes) return 0;
  Registry& reg = Reg();
  MutexLock lock(&reg.mutex);
  return CheckSwitchLocked(reg, path);
}

int AudioDump_Save(const void* data, int element_size, int count, const char* name, int16_t fill, int mode) {
  if (mode == 0) return -321;
  if (mode != 1 && mode != 2 && mode != -1 && mode != -2) return 0;
  if (!name) return 0;
  Registry& reg = Reg();
  MutexLock lock(&reg.mutex);
  // Without a dump directory a name would land relative to the working directory.
  if (!reg.directory[0]) return 0;
  char path[kAudioDumpNameBytes];
  if (snprintf(path, sizeof(path), "%s%s", reg.directory, name) >= static_cast<int>(sizeof(path))) return 0;
  // In mode -1 the switch file is also the dump, so the first write truncates it; mode -2 writes
  // to a dated file beside it.
  if (mode < 0 && !CheckSwitchLocked(reg, path)) return 0;
  WriteLocked(reg, data, element_size, count, path, fill, mode == 2 || mode == -2);
  return 0;
}

void AudioDump_CloseAll() {
  Registry& reg = Reg();
  MutexLock lock(&reg.mutex);
  for (auto& slot : reg.slots) {
    if (slot.file) {
      fflush(slot.file);
      fclose(slot.file);
    }
    slot.file = nullptr;
    slot.name[0] = '\0';
  }
}
