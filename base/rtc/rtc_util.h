// Small helpers beside the stream log: printf entry, code locations, and pieces the encoders use.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <map>
#include <string>

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"

// Printf-style stream log line; the caller's tag goes in brackets at the start of the text.
void RtcLogPrintf(int severity, const char* tag, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
#define RTC_LOG_PRINTF(severity, tag, ...) RtcLogPrintf((severity), (tag), __FILE__, __LINE__, __VA_ARGS__)

// Where a task was posted from: function name and "file:line". Owns nothing.
class Location {
 public:
  Location() : function_(""), position_("") {}
  Location(const char* function, const char* position) : function_(function), position_(position) {}
  const char* function_name() const { return function_; }
  const char* position() const { return position_; }
  // "%s@%s", cut to 255 characters.
  std::string ToString() const;

 private:
  const char* function_;
  const char* position_;
};

#define RTC_STRINGIFY_INNER(x) #x
#define RTC_STRINGIFY(x) RTC_STRINGIFY_INNER(x)
#define RTC_FROM_HERE Location(__func__, __FILE_NAME__ ":" RTC_STRINGIFY(__LINE__))

bool IsScreenShareStreamName(const std::string& name);

// The system property "ro.hardware", empty when unset.
std::string GetHardwareName();

class RtcIdMap {
 public:
  // The object registered under id; an absent id gets an empty entry and null is returned.
  void* Find(int id);
  void Set(int id, void* object);
  void Erase(int id);

 private:
  Mutex mutex_;
  std::map<int, void*> map_ PXNE_GUARDED_BY(mutex_);
};

class RtcRandom {
 public:
  explicit RtcRandom(uint64_t seed) : state_(seed) {}
  uint64_t state() const { return state_; }

 private:
  uint64_t state_;
};

// A raw dump file below the fixed dump directory "/sdcard".
class PcmDumpFile {
 public:
  ~PcmDumpFile() { Close(); }
  void Open(const char* name, const char* mode);
  bool Write(const void* data, size_t length);
  void Close();
  static const std::string& Directory();

 private:
  Mutex mutex_;
  FILE* file_ = nullptr;
  int writes_ = 0;
};

// C-style ring buffer of fixed-size elements. Every operation accepts null.
struct RingBuffer {
  size_t read_pos;
  size_t write_pos;
  size_t element_count;
  size_t element_size;
  int wrapped;
  char* data;
};

RingBuffer* RingBufferCreate(size_t element_count, size_t element_size);
void RingBufferInit(RingBuffer* buffer);
void RingBufferFree(RingBuffer* buffer);
size_t RingBufferAvailableRead(const RingBuffer* buffer);
size_t RingBufferAvailableWrite(const RingBuffer* buffer);
size_t RingBufferWrite(RingBuffer* buffer, const void* source, size_t n);
// With out_ptr and no wrap, *out_ptr points into the buffer and nothing is copied.
size_t RingBufferRead(RingBuffer* buffer, void** out_ptr, void* destination, size_t n);
int RingBufferMoveReadPtr(RingBuffer* buffer, int n);
