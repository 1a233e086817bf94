#include "base/usage/usage_counters.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "base/thread/mutex.h"

// The file is little-endian; slots are written with native stores.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "counter file layout is little-endian");

namespace {

struct State {
  std::atomic<int64_t> counters[UsageCounters::kCount] = {};
  int64_t* mirrors[UsageCounters::kCount] = {};
  Mutex attach_mutex;
  std::atomic<bool> attached{false};
};

State& GetState() {
  static State* state = new State();
  return *state;
}

// Raises the slot to value unless a racing increment already stored a larger total, so the
// file ends exact once increments stop.
void StoreMax(int64_t* slot, int64_t value) {
  int64_t seen = __atomic_load_n(slot, __ATOMIC_RELAXED);
  while (seen < value &&
         !__atomic_compare_exchange_n(slot, &seen, value, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

}  // namespace

void UsageCounters::Increment(int index) {
  if (index < 0 || index >= kCount) return;
  State& s = GetState();
  int64_t value = s.counters[index].fetch_add(1, std::memory_order_relaxed) + 1;
  if (s.attached.load(std::memory_order_acquire)) StoreMax(s.mirrors[index], value);
}

std::map<int, int64_t> UsageCounters::Snapshot() {
  State& s = GetState();
  std::map<int, int64_t> out;
  for (int i = 0; i < kCount; ++i) out[i] = s.counters[i].load(std::memory_order_relaxed);
  return out;
}

bool UsageCounters::AttachFile(const std::string& path) {
  State& s = GetState();
  MutexLock lock(&s.attach_mutex);
  if (s.attached.load(std::memory_order_relaxed)) return true;

  long page = sysconf(_SC_PAGESIZE);
  const off_t length = std::max<off_t>(page > 0 ? page : 0, static_cast<off_t>(kFileBytes));
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char zero = 0;
  if (pwrite(fd, &zero, 1, length - 1) != 1) {
    close(fd);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kFileBytes)) {
    close(fd);
    return false;
  }
  void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    close(fd);
    return false;
  }
  // The descriptor and the mapping stay for the life of the process.
  auto* slots = static_cast<int64_t*>(map);
  for (int i = 0; i < kCount; ++i) {
    __atomic_store_n(&slots[i], 0, __ATOMIC_RELAXED);
    s.mirrors[i] = &slots[i];
  }
  s.attached.store(true, std::memory_order_release);
  return true;
}

std::map<int, int64_t> UsageCounters::ReadFile(const std::string& path) {
  std::map<int, int64_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t bytes[kFileBytes];
  size_t n = fread(bytes, 1, sizeof(bytes), f);
  fclose(f);
  if (n < sizeof(bytes)) return out;
  for (int i = 0; i < kCount; ++i) {
    uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = (v << 8) | bytes[i * 8 + b];
    out[i] = static_cast<int64_t>(v);
  }
  return out;
}
