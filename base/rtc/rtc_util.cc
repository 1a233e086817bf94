/*
 * Helpers around the log and the encoders: a printf-style entry that formats into a fixed buffer
 * and passes the result to the stream log, a locked id map, a locked dump file and a ring buffer.
 * The map and the dump file take their own mutex in each operation. The ring buffer has no lock,
 * so callers sharing one between threads must serialise access.
 */
#include "base/rtc/rtc_util.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/system_properties.h>

#include <algorithm>

#include "base/rtc/rtc_log.h"
#include "base/thread/mutex.h"

void RtcLogPrintf(int severity, const char* tag, const char* file, int line, const char* format, ...) {
  if (severity < RtcLogCallSiteMinSeverity()) return;
  char buf[2048] = {0};
  int pos = snprintf(buf, 2047, "[%s]", tag ? tag : "");
  if (pos < 0) pos = 0;
  // snprintf returns the length it wanted, not what it stored. The clamp keeps the next write
  // inside the buffer when the tag was cut; a tag "enc" gives 5 and leaves room for 2042
  // characters.
  if (pos > 2046) pos = 2046;
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf + pos, sizeof(buf) - pos, format, ap);
  va_end(ap);
  buf[sizeof(buf) - 1] = '\0';
  // The finished text is streamed as data, so percent signs in it are not interpreted again.
  RtcLogMessage(file, line, severity).stream() << buf;
}

std::string Location::ToString() const {
  char buf[256];
  snprintf(buf, sizeof(buf), "%s@%s", function_, position_);
  return buf;
}

bool IsScreenShareStreamName(const std::string& name) { return name == "kyvern_video_screen_share"; }

std::string GetHardwareName() {
  // Zeroed so that the result is an empty string if nothing is written.
  char value[PROP_VALUE_MAX] = {0};
  __system_property_get("ro.hardware", value);
  return value;
}

void* RtcIdMap::Find(int id) {
  MutexLock lock(&mutex_);
  // The subscript may insert an entry, so even a lookup changes the map and needs the lock.
  return map_[id];
}

void RtcIdMap::Set(int id, void* object) {
  MutexLock lock(&mutex_);
  map_[id] = object;
}

void RtcIdMap::Erase(int id) {
  MutexLock lock(&mutex_);
  // Drops the entry only; the map does not own the object and does not delete it.
  map_.erase(id);
}

const std::string& PcmDumpFile::Directory() {
  // Never deleted, so the reference stays valid during static destruction.
  static const std::string* dir = new std::string("/sdcard");
  return *dir;
}

void PcmDumpFile::Open(const char* name, const char* mode) {
  MutexLock lock(&mutex_);
  writes_ = 0;
  // An open file is kept, whatever the new name, and only the write count restarts. Call Close
  // first to switch files.
  if (file_) return;
  char path[512];
  snprintf(path, sizeof(path), "%s/%s", Directory().c_str(), name);
  file_ = fopen(path, mode);
}

bool PcmDumpFile::Write(const void* data, size_t length) {
  MutexLock lock(&mutex_);
  if (!file_) return false;
  fwrite(data, 1, length, file_);
  // Flushes the first write after Open and then every fifteenth, which limits what is lost if the
  // process dies.
  if (writes_ % 15 == 0) fflush(file_);
  ++writes_;
  return true;
}

void PcmDumpFile::Close() {
  MutexLock lock(&mutex_);
  if (!file_) return;
  fflush(file_);
  fclose(file_);
  // Makes a second Close harmless, including the destructor's, and lets Open open a file again.
  file_ = nullptr;
}

RingBuffer* RingBufferCreate(size_t element_count, size_t element_size) {
  if (element_count == 0 || element_size == 0) return nullptr;
  // Rejects sizes whose product would overflow and lead to a block smaller than the positions
  // assume.
  if (element_count > SIZE_MAX / element_size) return nullptr;
  auto* b = static_cast<RingBuffer*>(malloc(sizeof(RingBuffer)));
  if (!b) return nullptr;
  b->data = static_cast<char*>(malloc(element_count * element_size));
  if (!b->data) {
    free(b);
    return nullptr;
  }
  b->element_count = element_count;
  b->element_size = element_size;
  // Needs data and both sizes set, since it clears the whole block. The caller releases the result
  // with RingBufferFree.
  RingBufferInit(b);
  return b;
}

void RingBufferInit(RingBuffer* b) {
  if (!b) return;
  b->read_pos = 0;
  b->write_pos = 0;
  b->wrapped = 0;
  memset(b->data, 0, b->element_count * b->element_size);
}

void RingBufferFree(RingBuffer* b) {
  if (!b) return;
  free(b->data);
  free(b);
}

size_t RingBufferAvailableRead(const RingBuffer* b) {
  if (!b) return 0;
  // wrapped means the writer has gone round once more than the reader. With 8 elements, read 6 and
  // write 2, that is 8 + 2 - 6 = 4 readable. Equal positions mean full when it is set and empty
  // when it is not.
  if (b->wrapped) return b->element_count + b->write_pos - b->read_pos;
  return b->write_pos - b->read_pos;
}

size_t RingBufferAvailableWrite(const RingBuffer* b) {
  if (!b) return 0;
  return b->element_count - RingBufferAvailableRead(b);
}

size_t RingBufferWrite(RingBuffer* b, const void* source, size_t n) {
  if (!b || !source) return 0;
  const char* src = static_cast<const char*>(source);
  const size_t total = std::min(n, RingBufferAvailableWrite(b));
  size_t left = total;
  const size_t to_end = b->element_count - b->write_pos;
  // With 8 elements, write position 6 and 4 to store, two go to the end and two to the front,
  // leaving position 2. A write that just fits leaves the position at element_count, and the next
  // one wraps from there.
  if (to_end < left) {
    memcpy(b->data + b->write_pos * b->element_size, src, to_end * b->element_size);
    src += to_end * b->element_size;
    left -= to_end;
    b->write_pos = 0;
    b->wrapped = 1;
  }
  memcpy(b->data + b->write_pos * b->element_size, src, left * b->element_size);
  b->write_pos += left;
  return total;
}

// destination is required even with out_ptr, because data crossing the end must be joined there. A
// pointer into the buffer stays good only until a later write reuses those elements.
size_t RingBufferRead(RingBuffer* b, void** out_ptr, void* destination, size_t n) {
  if (!b || !destination) return 0;
  char* dst = static_cast<char*>(destination);
  const size_t count = std::min(n, RingBufferAvailableRead(b));
  const size_t to_end = b->element_count - b->read_pos;
  if (to_end < count) {
    memcpy(dst, b->data + b->read_pos * b->element_size, to_end * b->element_size);
    memcpy(dst + to_end * b->element_size, b->data, (count - to_end) * b->element_size);
    if (out_ptr) *out_ptr = destination;
  } else if (out_ptr) {
    *out_ptr = b->data + b->read_pos * b->element_size;
  } else {
    memcpy(dst, b->data + b->read_pos * b->element_size, count * b->element_size);
  }
  // Consumes the elements, also when only a pointer was handed out.
  RingBufferMoveReadPtr(b, static_cast<int>(count));
  return count;
}

int RingBufferMoveReadPtr(RingBuffer* b, int n) {
  if (!b) return 0;
  const long readable = static_cast<long>(RingBufferAvailableRead(b));
  const long writable = static_cast<long>(RingBufferAvailableWrite(b));
  long moved = n;
  if (moved > readable) moved = readable;
  // A negative move makes elements already read readable again, limited to the free space so it
  // cannot pass the writer.
  if (moved < -writable) moved = -writable;
  long pos = static_cast<long>(b->read_pos) + moved;
  const long count = static_cast<long>(b->element_count);
  // Strictly greater: the read position may rest at element_count, as the write position does.
  // From 6 of 8, moving 4 gives 10, which becomes 2 and clears wrapped.
  if (pos > count) {
    pos -= count;
    b->wrapped = 0;
  }
  // Going back over the start: from 1 of 8, moving -3 gives -2, which becomes 6 and sets wrapped
  // again.
  if (pos < 0) {
    pos += count;
    b->wrapped = 1;
  }
  b->read_pos = static_cast<size_t>(pos);
  return static_cast<int>(moved);
}
