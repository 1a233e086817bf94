/*
 * Writes raw 16-bit samples of a processing handle into files under a directory shared by the
 * whole process. ApmDump_Start copies that directory into the set under its mutex; the write calls
 * then work from the set's copy and reach each file through Open, which makes it at the first
 * write. ApmDump_Init has to run before ApmDump_Start, because Start compares and frees what the
 * set already holds. The mutex guards the shared directory alone, so calls on one set need
 * ordering by the caller.
 */
#include "audio_processing/apm_dump.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio_processing/common/apm_log.h"
#include "base/thread/mutex.h"

namespace {

const char* const kNames[kApmDumpFileCount] = {
    "apm_near.pcm", "apm_far.pcm", "apm_out.pcm", "apm_aec_out.pcm", "apm_ans_out.pcm", "apm_agc_digital_gain.pcm",
    "apm_meta_info.pcm",
};

// Each handle keeps a copy of its own, so the process-wide one goes when it is replaced.
Mutex g_dump_dir_mutex;
char* g_dump_dir = nullptr;

// A copy of the current directory (free it), or null when none is set.
char* CopyDumpDir() {
  MutexLock lock(&g_dump_dir_mutex);
  return g_dump_dir ? strdup(g_dump_dir) : nullptr;
}

// A separator goes in only where the directory lacks one: "/a" and "/a/" both give
// "/a/apm_near.pcm". The result is false when the path was cut, so a shortened name is not opened.
bool MakePath(const char* dir, ApmDumpFile which, char* path, size_t size) {
  size_t dir_len = strlen(dir);
  const char* sep = (dir_len > 0 && dir[dir_len - 1] == '/') ? "" : "/";
  int n = snprintf(path, size, "%s%s%s", dir, sep, kNames[which]);
  return n > 0 && static_cast<size_t>(n) < size;
}

FILE* Open(ApmDumpSet* set, ApmDumpFile which) {
  ApmDumpEntry* e = &set->entries[which];
  if (e->file) return e->file;
  // A refusal sticks until ApmDump_Start takes a different directory, which keeps a failing file
  // from being retried and logged at each block.
  if (e->refused || !set->dir) return nullptr;
  char path[4096];
  if (!MakePath(set->dir, which, path, sizeof(path))) {
    e->refused = 1;
    return nullptr;
  }
  int fd;
  if (!e->created) {
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } else {
    // Appending after a pause: only to the very file made before.
    fd = open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  }
  struct stat st;
  // Device and inode identify the file, so another file put under the same name during a pause is
  // not appended to.
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                  (e->created && (st.st_dev != e->dev || st.st_ino != e->ino)))) {
    close(fd);
    fd = -1;
    // A passing fstat leaves no meaningful errno, so one is set for the log line below.
    errno = EEXIST;
  }
  if (fd < 0) {
    APM_LOG("dump file %s can not be opened, errno %d, no dump is written to it.\n", path, errno);
    e->refused = 1;
    return nullptr;
  }
  // The descriptor belongs to the stream from here on; only when fdopen fails does it still have
  // to be closed by hand.
  e->file = fdopen(fd, "ab");
  if (!e->file) {
    close(fd);
    e->refused = 1;
    return nullptr;
  }
  e->created = 1;
  e->dev = st.st_dev;
  e->ino = st.st_ino;
  return e->file;
}

}  // namespace

void ApmDump_SetDirectory(const char* dir) {
  char* copy = (dir && dir[0]) ? strdup(dir) : nullptr;
  char* previous;
  {
    // Readers copy the string under the same lock, so after the swap nobody still uses the
    // previous one and it can be freed outside the lock.
    MutexLock lock(&g_dump_dir_mutex);
    previous = g_dump_dir;
    g_dump_dir = copy;
  }
  free(previous);
}

const char* ApmDump_FileName(ApmDumpFile which) { return kNames[which]; }

FILE* ApmDump_CreateNamed(const char* name) {
  // Without a slash in the name the file can only land directly in the directory.
  if (!name || strchr(name, '/')) return nullptr;
  char* dir = CopyDumpDir();
  if (!dir) return nullptr;
  char path[4096];
  const size_t dir_len = strlen(dir);
  const char* sep = (dir_len > 0 && dir[dir_len - 1] == '/') ? "" : "/";
  const int n = snprintf(path, sizeof(path), "%s%s%s", dir, sep, name);
  free(dir);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(path)) return nullptr;
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    APM_LOG("dump file %s can not be opened, errno %d, no dump is written to it.\n", path, errno);
    return nullptr;
  }
  FILE* f = fdopen(fd, "wb");
  if (!f) close(fd);
  return f;
}

void ApmDump_Init(ApmDumpSet* set) { memset(set, 0, sizeof(*set)); }

void ApmDump_Start(ApmDumpSet* set) {
  char* dir = CopyDumpDir();
  // Same means both null or equal text. The entries then stay as they are, so dumping resumed
  // after a pause appends to its earlier files.
  const bool same = (dir == nullptr) == (set->dir == nullptr) && (!dir || strcmp(dir, set->dir) == 0);
  if (same) {
    free(dir);
    return;
  }
  // Another directory: files there are made anew.
  ApmDump_CloseAll(set);
  // Clearing the entries forgets the stream pointers, which is why the files are closed first.
  for (ApmDumpEntry& e : set->entries) e = ApmDumpEntry{};
  free(set->dir);
  set->dir = dir;
}

void ApmDump_Release(ApmDumpSet* set) {
  ApmDump_CloseAll(set);
  free(set->dir);
  set->dir = nullptr;
}

void ApmDump_Write(ApmDumpSet* set, ApmDumpFile which, const int16_t* samples, int count) {
  if (count <= 0) return;
  FILE* f = Open(set, which);
  if (!f) return;
  fwrite(samples, sizeof(int16_t), static_cast<size_t>(count), f);
  fflush(f);  // whole records on disk when the call returns, for whoever reads along
}

void ApmDump_Fill(ApmDumpSet* set, ApmDumpFile which, int16_t value, int count) {
  if (count <= 0) return;
  FILE* f = Open(set, which);
  if (!f) return;
  for (int i = 0; i < count; ++i) fwrite(&value, sizeof(value), 1, f);
  fflush(f);
}

void ApmDump_Meta(ApmDumpSet* set, const int* values, int count) {
  int16_t record[6];
  // The cap protects the six-element record; a count of zero or less copies nothing and is dropped
  // by ApmDump_Write.
  if (count > 6) count = 6;
  for (int i = 0; i < count; ++i) record[i] = static_cast<int16_t>(values[i]);
  ApmDump_Write(set, kApmDumpMeta, record, count);
}

// Keeps created, dev and ino, which Open needs to recognise the file when writing resumes.
void ApmDump_CloseAll(ApmDumpSet* set) {
  for (ApmDumpEntry& e : set->entries) {
    if (e.file) {
      fclose(e.file);
      e.file = nullptr;
    }
  }
}
