// Debug dumps of one processing handle: raw 16-bit samples into files of the directory the app
// set. Files are always created new; an existing file or a link in their place is never opened.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

enum ApmDumpFile {
  kApmDumpNear,
  kApmDumpFar,
  kApmDumpOut,
  kApmDumpAecOut,
  kApmDumpAnsOut,
  kApmDumpAgcGain,
  kApmDumpMeta,
  kApmDumpFileCount,
};

struct ApmDumpEntry {
  FILE* file;
  int created;  // made by this handle; reopened only while it is the same file
  int refused;  // creation or reopening failed: no further attempts
  dev_t dev;
  ino_t ino;
};

struct ApmDumpSet {
  char* dir;  // a copy of the process-wide directory when dumping was switched on; null: none
  ApmDumpEntry entries[kApmDumpFileCount];
};

// Process-wide directory; null or "" switches dumps off for handles switched on afterwards.
void ApmDump_SetDirectory(const char* dir);

void ApmDump_Init(ApmDumpSet* set);
// Takes the current directory (dumping switched on).
void ApmDump_Start(ApmDumpSet* set);
void ApmDump_Write(ApmDumpSet* set, ApmDumpFile which, const int16_t* samples, int count);
void ApmDump_Fill(ApmDumpSet* set, ApmDumpFile which, int16_t value, int count);
// A meta record: up to 6 values, each truncated to 16 bits.
void ApmDump_Meta(ApmDumpSet* set, const int* values, int count);
// Flushes and closes this handle's files.
void ApmDump_CloseAll(ApmDumpSet* set);
// Closes them and frees the set's copy of the directory (the handle goes).
void ApmDump_Release(ApmDumpSet* set);

const char* ApmDump_FileName(ApmDumpFile which);

// A new file of this name in the directory the app set ("wb"), never an existing file or a link;
// null when no directory is set or the file cannot be made (logged).
FILE* ApmDump_CreateNamed(const char* name);
