/*
 * Traces the threads of a crashed process with ptrace and writes a text dump of its stacks,
 * registers, mappings and library build ids. Init collects the thread ids and memory mappings from
 * /proc and puts the crashed thread first. WriteCrashDumpFile then attaches the threads, corrects
 * the mappings, walks the crashed stack and hands a list of write steps to StartDump. Memory and
 * register reads need attached threads, so they come after SuspendThreads and before
 * DetachThreads. The time limits for attaching and for the thread list both count from the start
 * of Init.
 */
#include "crash/native/tarzo_native_crash_dump.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "crash/capture/tarzo_crash_capture_impl.h"
#include "crash/capture/tarzo_crash_log_file.h"
#include "crash/common/crash_util.h"
#include "crash/common/tarzo_crash_logger.h"
#include "crash/native/tarzo_native_crash_stack.h"
#include "crash/sdk/crash_version_info.h"

namespace {

int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int OpenRaw(const char* path, int flags) {
  // The mode argument is 0 because the callers here open for reading and create nothing.
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, 0));
}

void CloseRaw(int fd) {
  if (fd >= 0) syscall(SYS_close, fd);
}

ssize_t ReadRaw(int fd, void* buffer, size_t size) {
  ssize_t n;
  do {
    // A signal that interrupts the read before data arrives gives EINTR, which is not an end of
    // file, so the call is repeated.
    n = syscall(SYS_read, fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

pid_t WaitRaw(pid_t pid, int* status, int options) {
  pid_t r;
  do {
    r = static_cast<pid_t>(syscall(SYS_wait4, pid, status, options, nullptr));
  } while (r < 0 && errno == EINTR);
  return r;
}

// Entries of a directory through getdents64.
struct DirReader {
  // Not owned: whoever opens the descriptor closes it, as there is no destructor.
  int fd = -1;
  bool eof = false;
  size_t count = 0;
  size_t offset = 0;
  // Records are read in place and begin with 64-bit fields, hence the 8-byte alignment.
  alignas(8) char buffer[536];

  // Returns a pointer into buffer, so a name is valid only until the next call, which may refill
  // it. A read error ends the listing just as the true end does, and once eof is set no further
  // system call is made.
  const char* Next() {
    for (;;) {
      if (offset < count) {
        struct Entry {
          uint64_t ino;
          int64_t off;
          uint16_t reclen;
          uint8_t type;
          char name[1];
        };
        const Entry* e = reinterpret_cast<const Entry*>(buffer + offset);
        // Records vary in length. With count 56 and two records of 24 and 32 bytes, offset goes 0,
        // 24, 56, and the next call refills.
        offset += e->reclen;
        return e->name;
      }
      if (eof) return nullptr;
      const long n = syscall(SYS_getdents64, fd, buffer, sizeof(buffer));
      if (n <= 0) {
        eof = true;
        return nullptr;
      }
      count = static_cast<size_t>(n);
      offset = 0;
    }
  }
};

// Without a match the result points at the terminating zero, so the caller must test the character
// found there.
const char* SkipTo(const char* p, char c) {
  while (*p && *p != c) ++p;
  return p;
}

// Fails when not one digit was consumed, and then leaves *p where it was.
bool ParseHexField(const char** p, uint64_t* value) {
  const char* end;
  *value = CrashParseHex(*p, &end);
  if (end == *p) return false;
  *p = end;
  return true;
}

}  // namespace

// Returns the line at the front of buffer without consuming it; call PopLine with its length
// before asking for the next one. The line is zero-terminated in place, and a zero counts as a
// line end too, so a second call without PopLine gives the same line again. A line that fills the
// whole buffer without an end stops the reading.
bool LineReader::GetNextLine(const char** line, size_t* length) {
  for (;;) {
    for (size_t i = 0; i < count; ++i) {
      if (buffer[i] == '\n' || buffer[i] == 0) {
        buffer[i] = 0;
        *line = buffer;
        *length = i;
        return true;
      }
    }
    if (count == sizeof(buffer)) return false;
    if (eof) {
      if (count == 0) return false;
      // The remaining bytes are the last line.
      buffer[count] = 0;
      *line = buffer;
      *length = count;
      return true;
    }
    // Appends behind the partial line already held. There is room for at least one byte, because a
    // full buffer returned above.
    const ssize_t n = ReadRaw(fd, buffer + count, sizeof(buffer) - count);
    if (n <= 0)
      eof = true;
    else
      count += static_cast<size_t>(n);
  }
}

void LineReader::PopLine(size_t length) {
  // The extra byte is the line end. A last line without one has length == count, say 5 and 5, and
  // the limit keeps take at 5 instead of 6, so count cannot wrap below zero.
  const size_t take = length + 1 > count ? count : length + 1;
  memmove(buffer, buffer + take, count - take);
  count -= take;
}

TarzoNativeCrashDump::TarzoNativeCrashDump()
    : threads_(&arena_, 8), mappings_(&arena_, 16), crash_frames_(&arena_, 16) {}

TarzoNativeCrashDump::~TarzoNativeCrashDump() { UnInit(); }

// Counts from the start of Init, not from the start of the running step. Time spent on enumeration
// and attaching therefore also uses up the limit of the thread list.
int64_t TarzoNativeCrashDump::ElapsedMs() const { return (MonotonicNs() - start_ns_) / 1000000; }

std::atomic<int64_t> TarzoNativeCrashDump::suspend_limit_for_test_ms_{0};
std::atomic<int64_t> TarzoNativeCrashDump::thread_list_limit_for_test_ms_{0};

// Zero or a negative value brings back the built-in limit.
void TarzoNativeCrashDump::SetLimitsForTest(int64_t suspend_ms, int64_t thread_list_ms) {
  suspend_limit_for_test_ms_.store(suspend_ms);
  thread_list_limit_for_test_ms_.store(thread_list_ms);
}

int64_t TarzoNativeCrashDump::SuspendLimitMs() {
  const int64_t ms = suspend_limit_for_test_ms_.load();
  return ms > 0 ? ms : kSuspendLimitMs;
}

int64_t TarzoNativeCrashDump::ThreadListLimitMs() {
  const int64_t ms = thread_list_limit_for_test_ms_.load();
  return ms > 0 ? ms : kThreadListLimitMs;
}

// Prepares the dump but attaches nothing yet. A failure to read the auxiliary vector is tolerated,
// while a missing context, an unreadable task directory or an empty mapping list makes it fail.
bool TarzoNativeCrashDump::Init(const NativeCrashContext* context, pid_t pid, pid_t ignore_tid,
                                std::shared_ptr<TarzoCrashLogFile> file,
                                std::shared_ptr<TarzoCrashSdkProvider> provider) {
  CRASH_LOG(kZelLogInfo, "Init");
  start_ns_ = MonotonicNs();
  if (!context) {
    CRASH_LOG(kZelLogError, "crash context empty");
    return false;
  }
  if (!TarzoAndroidCrashDump::Init(pid, context->crashed_tid, std::move(file), std::move(provider))) return false;
  siginfo_t info;
  memcpy(&info, context->siginfo, sizeof(info));
  fault_address_ = reinterpret_cast<uint64_t>(info.si_addr);
  signal_ = info.si_signo;
  code_ = info.si_code;
  context_ = context;
  // Has to come before EnumerateMappings, which takes the vdso address and the program's entry
  // point from auxv_. If it fails they stay 0, so no mapping is named as the vdso and none is
  // moved to the front.
  ReadAuxv();
  if (!EnumerateThreads(ignore_tid) || !EnumerateMappings()) {
    CRASH_LOG(kZelLogError, "Init failed");
    return false;
  }
  // The crashed thread must be at index 0: SuspendThreads gives up if that one cannot be attached,
  // and its timeout cuts the list from the end. The search starts at 1 because a match at 0 is
  // already in place.
  for (size_t i = 1; i < threads_.size(); ++i) {
    if (threads_[i] == context->crashed_tid) {
      CRASH_LOG(kZelLogInfo, "found crash tid in i(%zu)", i);
      threads_[i] = threads_[0];
      threads_[0] = context->crashed_tid;
      break;
    }
  }
  CRASH_LOG(kZelLogInfo, "Init end");
  return true;
}

void TarzoNativeCrashDump::UnInit() {
  CRASH_LOG(kZelLogInfo, "UnInit");
  // UnInit also runs from the destructor, so it covers the paths on which WriteCrashDumpFile
  // returned with threads still attached. After a normal dump DetachThreads finds nothing left to
  // do.
  Destroy();
  DetachThreads();
  CRASH_LOG(kZelLogInfo, "UnInit end");
}

bool TarzoNativeCrashDump::ReadAuxv() {
  memset(auxv_, 0, sizeof(auxv_));
  char path[255];
  if (!BuildProcPath(path, sizeof(path), pid_, "auxv")) {
    CRASH_LOG(kZelLogError, "ReadAuxv build proc path failed");
    return false;
  }
  const int fd = OpenRaw(path, O_RDONLY);
  if (fd < 0) {
    CRASH_LOG(kZelLogError, "ReadAuxv build proc path failed open path fail: %s, fd: %d; err: %d, %s", path, fd, errno,
              strerror(errno));
    return false;
  }
  bool stored = false;
  uint64_t pair[2];
  // The vector is a run of type and value pairs closed by type 0. A short read ends the loop as
  // well.
  while (ReadRaw(fd, pair, sizeof(pair)) == static_cast<ssize_t>(sizeof(pair)) && pair[0] != 0) {
    // The type is used as the index into auxv_, so larger types are dropped. 33 is
    // AT_SYSINFO_EHDR, the highest one this code looks up.
    if (pair[0] <= 33) {
      auxv_[pair[0]] = pair[1];
      stored = true;
    }
  }
  CloseRaw(fd);
  if (!stored) {
    CRASH_LOG(kZelLogError, "ReadAuxv fail");
    return false;
  }
  return true;
}

// Accepts plain decimal digits that fit a positive 32-bit value. The limit is tested after each
// digit, so the 64-bit sum cannot overflow: "2147483648" reaches 214748364, then 2147483648, and
// is refused.
bool TarzoNativeCrashDump::ParseTaskName(const char* name, int32_t* tid) {
  if (!name || !*name) return false;
  int64_t value = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > 2147483647) return false;
  }
  *tid = static_cast<int32_t>(value);
  return true;
}

bool TarzoNativeCrashDump::EnumerateThreads(pid_t ignore_tid) {
  char path[255];
  if (!BuildProcPath(path, sizeof(path), pid_, "task")) {
    CRASH_LOG(kZelLogError, "EnumerateThreads build proc path failed");
    return false;
  }
  DirReader reader;
  reader.fd = OpenRaw(path, O_RDONLY | O_DIRECTORY);
  if (reader.fd < 0) {
    CRASH_LOG(kZelLogError, "EnumerateThreads open task path failed");
    return false;
  }
  int32_t previous = -1;
  while (const char* name = reader.Next()) {
    if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
    int32_t tid;
    if (!ParseTaskName(name, &tid)) continue;
    // Drops a thread id that the directory listing returns twice in a row.
    if (tid == previous) continue;
    previous = tid;
    if (tid == ignore_tid) {
      CRASH_LOG(kZelLogInfo, "got ignore tid: %d, skip", tid);
      continue;
    }
    threads_.push_back(tid);
  }
  CloseRaw(reader.fd);
  // An empty list still counts as success here; SuspendThreads is where it turns into a failure.
  return true;
}

// Parses one line of /proc/<pid>/maps. "7000-8000 r-xp 00001000 fd:00 12 /x/liba.so" gives start
// 0x7000, size 0x1000, offset 0x1000, readable and executable. A malformed line returns false and
// adds nothing.
bool TarzoNativeCrashDump::ParseMapsLine(const char* line, uint64_t vdso, MappingList* mappings) {
  const char* p = line;
  uint64_t start, end, offset;
  if (!ParseHexField(&p, &start) || *p != '-') return false;
  ++p;
  if (!ParseHexField(&p, &end) || *p != ' ') return false;
  ++p;
  // Makes sure all four permission characters exist before p[0] and p[2] are read and p moves on.
  for (int i = 0; i < 4; ++i)
    if (!p[i]) return false;
  const bool executable = p[2] == 'x';
  const bool readable = p[0] == 'r';
  p += 4;
  if (*p != ' ') return false;
  ++p;
  if (!ParseHexField(&p, &offset) || *p != ' ') return false;
  // The fields before the path hold no slash, so the first one starts the path, and spaces inside
  // a path survive. Names such as [stack] have no slash and leave the mapping unnamed.
  const char* name = SkipTo(line, '/');
  const bool named = *name == '/';
  if (!named && start == vdso && vdso != 0) {
    name = "linux-gate.so";
    offset = 0;
  }
  const bool has_name = named || (start == vdso && vdso != 0);
  // Joins adjoining segments of one file, so that a library is one range for address lookups. With
  // r--p at 7000-8000 followed by r-xp at 8000-a000, the first entry grows to size 0x3000 and
  // becomes executable, keeping its own start and offset. A segment that is not executable is not
  // joined to an executable one.
  if (named && !mappings->empty()) {
    MappingInfo& last = mappings->back();
    if (last.system_end == start && !strcmp(last.name, name) &&
        (last.executable == executable || (!last.executable && executable))) {
      last.executable = last.executable || executable;
      last.readable = last.readable || readable;
      last.system_end = end;
      last.size = end - last.start;
      return true;
    }
  }
  MappingInfo m;
  m.start = m.system_start = start;
  m.size = end - start;
  m.system_end = end;
  m.offset = offset;
  m.executable = executable;
  m.readable = readable;
  if (has_name) {
    const size_t length = strlen(name);
    if (length <= 254) memcpy(m.name, name, length + 1);
  }
  mappings->push_back(m);
  return true;
}

bool TarzoNativeCrashDump::EnumerateMappings() {
  const uint64_t vdso = auxv_[AT_SYSINFO_EHDR];
  const uint64_t entry = auxv_[AT_ENTRY];
  char path[255];
  if (!BuildProcPath(path, sizeof(path), pid_, "maps")) {
    CRASH_LOG(kZelLogError, "EnumerateMappings build proc path failed");
    return false;
  }
  LineReader reader;
  reader.fd = OpenRaw(path, O_RDONLY);
  if (reader.fd < 0) {
    CRASH_LOG(kZelLogError, "EnumerateMappings open map failed");
    return false;
  }
  const char* line;
  size_t length;
  while (reader.GetNextLine(&line, &length)) {
    // The result is ignored on purpose: a line that does not parse is skipped and the rest is
    // still read.
    ParseMapsLine(line, vdso, &mappings_);
    reader.PopLine(length);
  }
  CloseRaw(reader.fd);
  // Moves the mapping that holds the program's entry point to the front and shifts the earlier
  // ones up by one: a, b, main, c becomes main, a, b, c. From then on the list is not sorted by
  // address.
  if (entry) {
    for (size_t i = 0; i < mappings_.size(); ++i) {
      const MappingInfo& m = mappings_[i];
      if (entry >= m.start && entry - m.start < m.size) {
        // Copied before the shift, because m refers to slot i, which the loop overwrites first.
        const MappingInfo found = m;
        for (size_t j = i; j > 0; --j) mappings_[j] = mappings_[j - 1];
        mappings_[0] = found;
        break;
      }
    }
  }
  return !mappings_.empty();
}

// Copies memory of an attached, stopped thread in 8-byte words. A word that cannot be read becomes
// zero and the copy goes on, so the caller gets no error. For length 20 it reads at 0, 8 and 16
// and keeps 4 bytes of the last word.
void TarzoNativeCrashDump::CopyFromProcess(void* destination, pid_t pid, uint64_t address, size_t length) {
  uint8_t* out = static_cast<uint8_t*>(destination);
  for (size_t done = 0; done < length; done += 8) {
    // PTRACE_PEEKDATA returns the data itself, and -1 is a valid word, so errno is the only sign
    // of failure and must be cleared first.
    errno = 0;
    long word = ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(address + done), nullptr);
    if (errno != 0) word = 0;
    const size_t take = length - done < 8 ? length - done : 8;
    memcpy(out + done, &word, take);
  }
}

// Moves the start of some libraries down to their load bias, for files whose lowest loadable
// address is not 0. It reads through pid_, so it has to run while that thread is attached;
// otherwise the header reads as zeros, fails the ELF magic test and the mapping stays as it was.
void TarzoNativeCrashDump::AdjustLoadBiases() {
  for (MappingInfo& m : mappings_) {
    if (!m.executable || m.name[0] != '/') continue;
    uint8_t header[64];
    CopyFromProcess(header, pid_, m.start, sizeof(header));
    if (memcmp(header, ELFMAG, SELFMAG) != 0) continue;
    Elf64_Ehdr eh;
    memcpy(&eh, header, sizeof(eh));
    if (eh.e_type != ET_DYN) continue;
    uint64_t lowest = ~0ull, dynamic = 0, dynamic_count = 0;
    // The caps of 256 headers here and 4096 dynamic entries below bound the work when the memory
    // holds a damaged header.
    for (uint16_t i = 0; i < eh.e_phnum && i < 256; ++i) {
      Elf64_Phdr ph;
      CopyFromProcess(&ph, pid_, m.start + eh.e_phoff + static_cast<uint64_t>(i) * sizeof(ph), sizeof(ph));
      if (ph.p_type == PT_LOAD && ph.p_vaddr < lowest) lowest = ph.p_vaddr;
      if (ph.p_type == PT_DYNAMIC) {
        dynamic = ph.p_vaddr;
        dynamic_count = ph.p_memsz / 16;
      }
    }
    // A lowest address of 0 needs no shift, ~0 means no loadable segment was found, and one above
    // m.start would make the subtraction wrap.
    if (lowest == 0 || lowest == ~0ull || lowest > m.start) continue;
    const uint64_t base = m.start - lowest;
    for (uint64_t i = 0; i < dynamic_count && i < 4096; ++i) {
      uint64_t tag;
      CopyFromProcess(&tag, pid_, base + dynamic + i * 16, 8);
      if (tag == 0x6000000f || tag == 0x60000011) {
        // Size must grow before start moves, since it uses the old start. With start 0x7f00008000
        // and lowest 0x8000, base is 0x7f00000000 and size grows by 0x8000, so the end stays put.
        // system_start keeps the address where the mapping really begins.
        m.size += m.start - base;
        m.start = base;
        break;
      }
      if (tag == DT_NULL) break;
    }
  }
}

// Attaches the threads in list order and waits for each to stop. Threads that fail are removed, so
// afterwards threads_ holds exactly the attached ones, which DetachThreads relies on. Failing on
// the first thread, the crashed one, empties the list and the dump.
bool TarzoNativeCrashDump::SuspendThreads() {
  if (suspended_) return true;
  size_t i = 0;
  while (i < threads_.size()) {
    const int32_t tid = threads_[i];
    errno = 0;
    const long attached = ptrace(PTRACE_ATTACH, tid, nullptr, nullptr);
    bool ok = false;
    if (attached == 0 || errno == 0) {
      int status = 0;
      // PTRACE_ATTACH only requests the stop, and registers and memory can be read once it has
      // happened. __WALL makes the wait cover threads that were not created with SIGCHLD as their
      // exit signal.
      if (WaitRaw(tid, &status, __WALL) >= 0) {
        CRASH_LOG(kZelLogInfo, "suspend thread(%d) success", tid);
        ok = true;
      } else {
        ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
      }
    }
    if (!ok) {
      if (i == 0) {
        CRASH_LOG(kZelLogError, "thread suspend first thread(%d) fail", tid);
        threads_.clear();
        break;
      }
      CRASH_LOG(kZelLogError, "suspend thread %d fail", tid);
      // i stays the same, because the next thread has moved into this slot.
      threads_.erase(i);
    } else {
      ++i;
    }
    const int64_t elapsed = ElapsedMs();
    if (elapsed > SuspendLimitMs() && i < threads_.size()) {
      CRASH_LOG(kZelLogWarn, "thread suspend timeout(%d), cur: %zu, size: %zu", static_cast<int>(elapsed), i,
                threads_.size());
      // i is the number of threads attached so far. With i 12 and 40 threads, entries 12 to 39 are
      // dropped, none of which has been attached.
      threads_.resize_down(i);
    }
  }
  suspended_ = true;
  return !threads_.empty();
}

// Tries every thread even after one failure, and clears suspended_ in any case, so a second call
// does nothing.
bool TarzoNativeCrashDump::DetachThreads() {
  if (!suspended_) return true;
  bool all = true;
  for (int32_t tid : threads_) {
    const bool ok = ptrace(PTRACE_DETACH, tid, nullptr, nullptr) == 0;
    CRASH_LOG(kZelLogInfo, "detach %d %s", tid, ok ? "success" : "fail");
    all = all && ok;
  }
  suspended_ = false;
  return all;
}

// Takes names and ids from /proc and registers through ptrace, so the thread must be attached and
// stopped. It returns false when the thread group, the parent or either register set is missing.
bool TarzoNativeCrashDump::GetThreadInfo(pid_t tid, ThreadInfo* info) {
  *info = ThreadInfo();
  info->tid = tid;
  char path[255];
  if (BuildProcPath(path, sizeof(path), tid, "status")) {
    LineReader reader;
    reader.fd = OpenRaw(path, O_RDONLY);
    if (reader.fd >= 0) {
      const char* line;
      size_t length;
      while (reader.GetNextLine(&line, &length)) {
        int32_t value;
        if (!strncmp(line, "Tgid:\t", 6) && CrashParseDecimal(line + 6, &value)) info->tgid = value;
        if (!strncmp(line, "PPid:\t", 6) && CrashParseDecimal(line + 6, &value)) info->ppid = value;
        if (!strncmp(line, "Name:\t", 6)) snprintf(info->name, sizeof(info->name), "%s", line + 6);
        reader.PopLine(length);
      }
      CloseRaw(reader.fd);
    }
  }
  iovec general = {info->general, sizeof(info->general)};
  iovec fp = {info->fp, sizeof(info->fp)};
  const bool regs = ptrace(PTRACE_GETREGSET, tid, reinterpret_cast<void*>(NT_PRSTATUS), &general) == 0 &&
                    ptrace(PTRACE_GETREGSET, tid, reinterpret_cast<void*>(NT_PRFPREG), &fp) == 0;
  if (info->tgid == -1 || info->ppid == -1 || !regs) return false;
  info->stack_pointer = crash_arch::StackPointerOfRegs(info->general);
  return true;
}

const MappingInfo* TarzoNativeCrashDump::FindMapping(uint64_t address) const {
  // A linear search, because the list is not in address order. Comparing address - start with size
  // avoids computing an end address that could overflow.
  for (const MappingInfo& m : mappings_)
    if (address >= m.start && address - m.start < m.size) return &m;
  return nullptr;
}

namespace {

// Code and unwind tables of the crashed process through the crashed thread, which is attached
// while the walks run: in one call where the kernel allows it, else word by word.
bool ReadProcessCode(const void* source, uint64_t address, uint8_t* out, size_t n) {
  const pid_t tid = *static_cast<const pid_t*>(source);
  iovec local = {out, n};
  iovec remote = {reinterpret_cast<void*>(address), n};
  // A partial copy counts as a failure and the whole range is read again word by word. Unlike
  // CopyFromProcess, an unreadable word makes the call fail instead of reading as zero.
  if (process_vm_readv(tid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(n)) return true;
  for (size_t done = 0; done < n; done += 8) {
    errno = 0;
    const long word = ptrace(PTRACE_PEEKDATA, tid, reinterpret_cast<void*>(address + done), nullptr);
    if (errno != 0) return false;
    memcpy(out + done, &word, n - done < 8 ? n - done : 8);
  }
  return true;
}

}  // namespace

// Copies the stack from the page that holds the stack pointer up to the end of its mapping.
// thread->tid must be set and attached. If no stack is found or the arena has no room,
// thread->stack stays empty.
void TarzoNativeCrashDump::ReadStack(ThreadDump* thread, uint64_t stack_pointer) {
  thread->stack = StackCopy();
  const uint64_t page = static_cast<uint64_t>(getpagesize());
  // Rounds down to the page start: with 4 KiB pages 0x7ffc1234 becomes 0x7ffc1000.
  uint64_t start = stack_pointer & ~(page - 1);
  const MappingInfo* m = FindMapping(start);
  if (!m || !m->readable) {
    // An overflow leaves the stack pointer in the guard page below the stack (or in the gap
    // below the main thread's): the frames are in the stack right above it.
    const MappingInfo* above = nullptr;
    // Looks for the nearest mapping that begins above start within kGuardReachBytes. All mappings
    // are compared, since their order is not by address.
    for (const MappingInfo& candidate : mappings_)
      if (candidate.system_start > start && candidate.system_start - start <= kGuardReachBytes &&
          (!above || candidate.system_start < above->system_start))
        above = &candidate;
    if (!above || !above->readable) return;
    CRASH_LOG(kZelLogInfo, "stack pointer %llx below its stack, copied from %llx",
              static_cast<unsigned long long>(stack_pointer), static_cast<unsigned long long>(above->system_start));
    start = above->system_start;
    m = above;
  }
  uint64_t length = m->start + m->size - start;
  // Stacks grow downwards, so the cap keeps the innermost frames and loses the outermost callers.
  if (length > kMaxStackBytes) length = kMaxStackBytes;
  uint8_t* copy = static_cast<uint8_t*>(arena_.Allocate(length));
  if (!copy) return;
  CopyFromProcess(copy, thread->tid, start, length);
  thread->stack.start = start;
  thread->stack.bytes = copy;
  thread->stack.length = length;
}

// Collects the crashed thread's name, stack copy and registers, then walks the stack into frames.
// It fails when the thread's details cannot be read or the walk fails.
bool TarzoNativeCrashDump::DumpCrashStack(ThreadDump* thread, FrameList* frames) {
  *thread = ThreadDump();
  thread->tid = tid_;
  ThreadInfo info;
  if (!GetThreadInfo(tid_, &info)) {
    CRASH_LOG(kZelLogWarn, "DumpCrashStack: failed to get thread info: %d", tid_);
    return false;
  }
  snprintf(thread->name, sizeof(thread->name), "%s", info.name);
  thread->read_code = &ReadProcessCode;
  thread->code_source = &tid_;
  const bool has_context = context_ != nullptr;
  // The registers saved at the signal are preferred, because by now the crashed thread itself is
  // stopped inside the signal handling.
  const uint64_t sp =
      has_context ? crash_arch::UserContextStackPointer(context_->user_context) : info.stack_pointer;
  // Must come before the registers are filled in, as that step reads stack words from the copy
  // made here.
  ReadStack(thread, sp);
  if (has_context) {
    crash_arch::FillFromUserContext(&thread->context, context_->user_context,
                                    context_->has_fp_record ? context_->fp_record : nullptr,
                                    &StackWalker::ReadStackWordOf, &thread->stack);
  } else {
    crash_arch::FillFromThreadRegs(&thread->context, info.general, info.fp, &StackWalker::ReadStackWordOf,
                                   &thread->stack);
  }
  return StackWalker::Walk(*thread, mappings_, frames);
}

std::string TarzoNativeCrashDump::MatchModule(const std::vector<std::string>& keywords) {
  module_name_ = MatchFrames(crash_frames_, app_keyword_, keywords, &stack_info_, &items_, &stat_stack_);
  return module_name_;
}

// Finds the frames that lie in libraries of interest. Keyword "audio" matches a path ending in
// "libaudio.so". The first match sets the module, tag and message, while later matches only add
// items. An empty app_keyword lets frames of all paths through.
std::string TarzoNativeCrashDump::MatchFrames(const FrameList& frames, const std::string& app_keyword,
                                              const std::vector<std::string>& keywords, StackInfo* stack_info,
                                              std::vector<StackInfoItem>* items, std::string* stat_stack) {
  items->clear();
  std::string module;
  for (size_t i = 0; i < frames.size(); ++i) {
    const StackFrame& frame = frames[i];
    const std::string path = frame.module;
    if (!app_keyword.empty() && path.find(app_keyword) == std::string::npos) continue;
    if (stack_info->appFirstIndex < 0) stack_info->appFirstIndex = static_cast<int32_t>(i);
    for (const std::string& keyword : keywords) {
      if (keyword.empty() || !CrashEndsWith(path, "lib" + keyword + ".so")) continue;
      StackInfoItem item;
      item.index = static_cast<int32_t>(i);
      item.buildId = GetBuildId(path);
      // The item holds the pc in decimal, whereas crashTag below holds it as 16 hex digits: 0x1f
      // is "31" here and "000000000000001f" there.
      item.frame = std::to_string(frame.pc);
      items->push_back(std::move(item));
      if (module.empty()) {
        stack_info->moduleFirstIndex = static_cast<int32_t>(i);
        char tag[17];
        snprintf(tag, sizeof(tag), "%016llx", static_cast<unsigned long long>(frame.pc));
        stack_info->crashTag = tag;
        const size_t lib = path.find("lib/");
        // Keeps what follows the first "lib/": "/data/app/x/lib/arm64/libaudio.so" becomes
        // "arm64/libaudio.so".
        stack_info->crashMsg = lib == std::string::npos ? path : path.substr(lib + 4);
        module = keyword;
      }
      // A frame gives at most one item, and the earlier keyword in the list wins.
      break;
    }
  }
  CRASH_LOG(kZelLogInfo, "matchingModule: %s", module.c_str());
  *stat_stack = TarzoCrashCaptureImpl::FormatStackItems(*items);
  stack_info->stackId = TarzoCrashCaptureImpl::MakeStackId(*stat_stack);
  return module;
}

// The table is indexed by the Linux signal number, so its order must not change: entry 11 is
// SIGSEGV and entry 31 is SIGSYS.
const char* TarzoNativeCrashDump::SignalName(int32_t signal) {
  static const char* const kNames[] = {
      "UNKNOWN", "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",  "SIGTRAP", "SIGABRT", "SIGBUS",
      "SIGFPE",  "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2", "SIGPIPE", "SIGALRM", "SIGTERM",
      "SIGSTKFLT", "SIGCHLD", "SIGCONT", "SIGSTOP", "SIGTSTP", "SIGTTIN", "SIGTTOU", "SIGURG",
      "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO", "SIGPWR",  "SIGSYS"};
  if (signal == -1) return "DUMP_REQUESTED";
  if (signal < 0 || signal > 31) return "UNKNOWN";
  return kNames[signal];
}

// Names the codes that are shared by all signals. Codes specific to one signal give "none", so a
// SIGSEGV with code 1 is written as "code 1 (none)".
const char* TarzoNativeCrashDump::SignalCodeName(int32_t code) {
  switch (code) {
    case 0: return "SI_USER";
    case 128: return "SI_KERNEL";
    case -1: return "SI_QUEUE";
    case -2: return "SI_TIMER";
    case -3: return "SI_MESGQ";
    case -4: return "SI_ASYNCIO";
    case -5: return "SI_SIGIO";
    case -6: return "SI_TKILL";
    case -7: return "SI_DETHREAD";
    default: return "none";
  }
}

// The path is appended outside the fixed buffer, so a long one is not cut. Index 3 and pc 0x1a2b
// give "    #03 pc 0000000000001a2b  " followed by the path.
std::string TarzoNativeCrashDump::FrameLine(size_t index, const StackFrame& frame) {
  char line[64];
  snprintf(line, sizeof(line), "    #%02zu pc %016llx  ", index, static_cast<unsigned long long>(frame.pc));
  return line + std::string(frame.module);
}

// The signal line and the registers are written for the crashed thread alone. Other threads get a
// short header with the keys "pd" and "td" in place of "pid" and "tid".
void TarzoNativeCrashDump::WriteThreadSection(const ThreadDump& thread, const FrameList& frames, bool crashed) {
  if (crashed) {
    Write("Process Name: '" + process_name_ + "'\n");
    Write("Thread Name: '" + std::string(thread.name) + "'\n");
    Write("pid: " + std::to_string(pid_) + ", tid: " + std::to_string(thread.tid) + "  >>> " + process_name_ +
          " <<<\n");
    char line[160];
    snprintf(line, sizeof(line), "signal %d (%s), code %d (%s), fault addr %016llx\n", signal_, SignalName(signal_),
             code_, SignalCodeName(code_), static_cast<unsigned long long>(fault_address_));
    Write(line);
    Write(crash_arch::RegisterText(thread.context));
  } else {
    Write("Dump Thread: " + std::string(thread.name) + "\n");
    Write("pd: " + std::to_string(pid_) + ", td: " + std::to_string(thread.tid) + "\n");
  }
  for (size_t i = 0; i < frames.size(); ++i) Write(FrameLine(i, frames[i]) + "\n");
}

bool TarzoNativeCrashDump::WriteThreadList() {
  CRASH_LOG(kZelLogInfo, "WriteThreadList");
  // This counts all attached threads, including the crashed one that is skipped below, so fewer
  // sections than this follow.
  Write("Dump Thread Num: " + std::to_string(threads_.size()) + "\n");
  for (size_t i = 0; i < threads_.size(); ++i) {
    if (threads_[i] == tid_) continue;
    ThreadInfo info;
    if (!GetThreadInfo(threads_[i], &info)) continue;
    ThreadDump thread;
    snprintf(thread.name, sizeof(thread.name), "%s", info.name);
    thread.tid = threads_[i];
    thread.read_code = &ReadProcessCode;
    // Code is read through the crashed thread for the other threads as well, since all of them
    // share one address space.
    thread.code_source = &tid_;
    ReadStack(&thread, info.stack_pointer);
    crash_arch::FillFromThreadRegs(&thread.context, info.general, info.fp, &StackWalker::ReadStackWordOf,
                                   &thread.stack);
    FrameList frames(&arena_, 16);
    StackWalker::Walk(thread, mappings_, &frames);
    WriteThreadSection(thread, frames, false);
    const int64_t elapsed = ElapsedMs();
    // Tested after a thread has been written, so even when the limit has already passed one more
    // thread still gets its section. The last thread needs no test.
    if (i + 1 < threads_.size() && elapsed > ThreadListLimitMs()) {
      CRASH_LOG(kZelLogWarn, "write thread list timeout: %d, cur: %u, size: %d", static_cast<int>(elapsed),
                static_cast<unsigned>(i), static_cast<int>(threads_.size()));
      break;
    }
  }
  CRASH_LOG(kZelLogInfo, "WriteThreadList end");
  return true;
}

bool TarzoNativeCrashDump::WriteSoBuildIdInfo() {
  CRASH_LOG(kZelLogInfo, "WriteSoBuildIdInfo");
  Write("solib build id:\n");
  std::vector<std::string> written;
  for (const MappingInfo& m : mappings_) {
    const std::string name = m.name;
    // Demands at least one character beyond the keyword and ".so": with a 10-character keyword a
    // name needs 14 or more.
    if (name.size() <= app_keyword_.size() + 3 || !CrashEndsWith(name, ".so")) continue;
    if (!app_keyword_.empty() && name.find(app_keyword_) == std::string::npos) continue;
    // A library can have several entries when its segments were not joined, and its build id is
    // written once.
    if (std::find(written.begin(), written.end(), name) != written.end()) continue;
    written.push_back(name);
    Write(name + ": " + GetBuildId(name) + "\n");
  }
  CRASH_LOG(kZelLogInfo, "WriteSoBuildIdInfo end");
  return true;
}

// Copies the maps file again line by line, because mappings_ has joined segments and lost the
// original permissions. If the file cannot be opened, lines are built from mappings_ with fixed
// permissions, offset and device.
bool TarzoNativeCrashDump::WriteMappingInfo() {
  CRASH_LOG(kZelLogInfo, "WriteMappingInfo");
  Write("maps:\n");
  char path[255];
  int fd = -1;
  if (!BuildProcPath(path, sizeof(path), pid_, "maps")) {
    CRASH_LOG(kZelLogError, "write maps info from maps path failed with pid: %d", pid_);
  } else if ((fd = OpenRaw(path, O_RDONLY)) < 0) {
    CRASH_LOG(kZelLogError, "write maps open map file failed");
  }
  if (fd >= 0) {
    LineReader reader;
    reader.fd = fd;
    const char* line;
    size_t length;
    while (reader.GetNextLine(&line, &length)) {
      Write(std::string(line, length) + "\n");
      reader.PopLine(length);
    }
    CloseRaw(fd);
    CRASH_LOG(kZelLogInfo, "WriteMappingInfo end from file");
    return true;
  }
  for (const MappingInfo& m : mappings_) {
    if (!StackWalker::IsUsableModule(m)) continue;
    char line[320];
    snprintf(line, sizeof(line), "%llx-%llx r--- 00000000 00:00 0  %s\n", static_cast<unsigned long long>(m.start),
             static_cast<unsigned long long>(m.start + m.size), m.name);
    Write(line);
  }
  CRASH_LOG(kZelLogInfo, "WriteMappingInfo end from data");
  return true;
}

// Returns 0 when all was written, 1 when no frame matched a module, 2 when writing failed, -1 when
// threads could not be suspended and -2 when the crashed stack could not be read. On -1 and -2 the
// detaching is left to UnInit.
int32_t TarzoNativeCrashDump::WriteCrashDumpFile() {
  CRASH_LOG(kZelLogInfo, "WriteCrashDumpFile");
  if (!SuspendThreads()) {
    CRASH_LOG(kZelLogError, "suspend thread failed");
    return -1;
  }
  AdjustLoadBiases();
  crash_frames_.clear();
  if (!DumpCrashStack(&crash_thread_, &crash_frames_)) {
    CRASH_LOG(kZelLogError, "dump crash stack failed");
    return -2;
  }
  CRASH_LOG(kZelLogInfo, "dump crash stack success");
  stack_info_.stackDeep = static_cast<int64_t>(crash_frames_.size());
  // Must be set before StartDump, as the module matching and the build id list both filter by it.
  app_keyword_ = provider_->GetSDKInfo()[CrashVersionInfo::kAppName];
  // The crashed thread's section stands before the list of other threads, which can run into its
  // time limit.
  const DumpStep steps[] = {
      [this] { return WriteBasicInfo(); },
      [this] { return WriteCustomInfo(); },
      [this] {
        WriteThreadSection(crash_thread_, crash_frames_, true);
        return true;
      },
      [this] { return WriteSoBuildIdInfo(); },
      [this] { return WriteMappingInfo(); },
      [this] { return WriteThreadList(); },
      [this] { return WriteMemInfo(); },
      [this] { return WriteStatusInfo(); },
      [this] { return WriteLine("##CRASH_INFO_END_FLAG##"); },
      [this] { return WriteLogcat(); },
      [this] { return WriteLine("##ALL_INFO_END_FLAG##"); },
  };
  const bool written = StartDump([this](const std::vector<std::string>& k) { return MatchModule(k); }, steps,
                                 sizeof(steps) / sizeof(steps[0]));
  CRASH_LOG(kZelLogInfo, "WriteCrashDumpFile end, resume thread");
  // Done before the reports below, so the crashed process is not kept stopped while they are made.
  DetachThreads();
  // items_ is filled by MatchModule during StartDump. This test comes first, so a dump without a
  // matching frame returns 1 even if writing failed.
  if (items_.empty()) {
    TarzoCrashCaptureImpl::ReportCrashNoDump(kCrashTypeNative);
    return 1;
  }
  CrashPairs extra;
  extra["launch_time"] = FormatLocalTime(GetLaunchTimeValue(provider_->GetLaunchTime()), "%Y%m%d%H%M%S", 32);
  extra["crash_time"] = FormatNowLocalTime("%Y%m%d%H%M%S", 32);
  extra["log_name"] = file_->GetName();
  TarzoCrashCaptureImpl::ReportCrashDumped(kCrashTypeNative, written, &stack_info_, stat_stack_, file_->GetName(),
                                           extra);
  return written ? 0 : 2;
}
