// liblog stand-in. Keeps every record in memory for tests; PXNE_LOGCAT_FILE appends them to a
// file (for child processes) and PXNE_LOGCAT_STDERR=1 echoes them.
#include <android/log.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>

#include "base/thread/mutex.h"
#include "host_logcat.h"

namespace {

// Device liblog formats __android_log_print into a 1024-byte buffer.
constexpr size_t kPrintBufferSize = 1024;
constexpr size_t kMaxKept = 200000;

struct Store {
  Mutex mu;
  std::deque<HostLogRecord> records PXNE_GUARDED_BY(mu);
  size_t total PXNE_GUARDED_BY(mu) = 0;  // writes ever made
};

// Allocated once and never freed, so code that still logs while the process exits finds a live
// store.
Store& store() {
  static Store* s = new Store;
  return *s;
}

const char kPrioLetters[] = "??VDIWEFS";

int Record(int prio, const char* tag, const char* text) {
  // Building a std::string from a null pointer is undefined, so null becomes an empty string
  // first.
  if (!tag) tag = "";
  if (!text) text = "";
  Store& s = store();
  {
    MutexLock lock(&s.mu);
    s.records.push_back({prio, tag, text});
    if (s.records.size() > kMaxKept) s.records.pop_front();
    ++s.total;
    if (const char* path = getenv("PXNE_LOGCAT_FILE")) {
      if (FILE* f = fopen(path, "ab")) {
        // The lengths go first so that logcat can read tag and text by byte count even when the
        // text holds newlines: priority 4, tag "ab" and text "hi" give "4 2 2", then "abhi".
        // Writing under the mutex keeps records of different threads apart.
        fprintf(f, "%d %zu %zu\n", prio, strlen(tag), strlen(text));
        fwrite(tag, 1, strlen(tag), f);
        fwrite(text, 1, strlen(text), f);
        fputc('\n', f);
        fclose(f);
      }
    }
  }
  const char* echo = getenv("PXNE_LOGCAT_STDERR");
  if (echo && echo[0] == '1') {
    char letter = (prio >= 0 && prio <= 8) ? kPrioLetters[prio] : '?';
    fprintf(stderr, "%c/%s: %s\n", letter, tag, text);
  }
  return 1;
}

}  // namespace

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
  return Record(prio, tag, text);
}

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  // Longer text is cut to 1023 bytes plus the terminator.
  char buf[kPrintBufferSize];
  vsnprintf(buf, sizeof(buf), fmt, ap);
  return Record(prio, tag, buf);
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = __android_log_vprint(prio, tag, fmt, ap);
  va_end(ap);
  return r;
}

std::vector<HostLogRecord> HostLogcatSnapshot() {
  Store& s = store();
  MutexLock lock(&s.mu);
  return {s.records.begin(), s.records.end()};
}

// Leaves total alone, so marks taken before a clear still work in HostLogcatSince.
void HostLogcatClear() {
  Store& s = store();
  MutexLock lock(&s.mu);
  s.records.clear();
}

size_t HostLogcatMark() {
  Store& s = store();
  MutexLock lock(&s.mu);
  return s.total;
}

std::vector<HostLogRecord> HostLogcatSince(size_t mark) {
  Store& s = store();
  MutexLock lock(&s.mu);
  // Running number of the oldest record kept. With total 10 and 4 records kept it is 6: mark 8
  // starts at position 2, mark 3 at 0, and mark 12 is cut to 4, which gives nothing.
  size_t first_kept = s.total - s.records.size();
  size_t from = mark > first_kept ? mark - first_kept : 0;
  if (from > s.records.size()) from = s.records.size();
  return {s.records.begin() + from, s.records.end()};
}
