// The native dump, taken from outside the crashed process by the dump sub-process: its auxiliary
// vector, threads and mappings from /proc, registers and stacks through ptrace, and the sections
// of the dump file made of them. Nothing here relies on the crashed process's memory or locks.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include "crash/dump/tarzo_android_crash_dump.h"
#include "crash/native/native_types.h"

struct ThreadInfo {
  char name[64] = "none";
  int32_t tgid = -1;
  int32_t tid = 0;
  int32_t ppid = -1;
  uint64_t stack_pointer = 0;
  alignas(16) uint8_t general[crash_arch::kGeneralRegsBytes] = {};
  alignas(16) uint8_t fp[crash_arch::kFpRegsBytes] = {};
};

// Lines of a file read with raw reads through a 512-byte buffer.
struct LineReader {
  int fd = -1;
  bool eof = false;
  size_t count = 0;
  char buffer[512];

  // The text up to the first NUL or line feed; false when the buffer is full without one, or at
  // the end. PopLine(length) removes it.
  bool GetNextLine(const char** line, size_t* length);
  void PopLine(size_t length);
};

class TarzoNativeCrashDump : public TarzoAndroidCrashDump {
 public:
  static constexpr int64_t kSuspendLimitMs = 1000;
  static constexpr int64_t kThreadListLimitMs = 2000;
  static constexpr uint64_t kMaxStackBytes = 32768;
  // How far above an overflowed stack pointer its stack may begin: the kernel keeps a gap of
  // 256 pages below the main thread's stack, a thread's guard page is one page or a few.
  static constexpr uint64_t kGuardReachBytes = 1 << 20;

  TarzoNativeCrashDump();
  ~TarzoNativeCrashDump() override;
  // The two bounds above are for a device; a test on a loaded machine under a sanitizer sets
  // longer ones (0 puts the device's back). Read in the dump sub-process, so set before a crash.
  static void SetLimitsForTest(int64_t suspend_ms, int64_t thread_list_ms);
  bool IsNativeDump() const override { return true; }

  bool Init(const NativeCrashContext* context, pid_t pid, pid_t ignore_tid, std::shared_ptr<TarzoCrashLogFile> file,
            std::shared_ptr<TarzoCrashSdkProvider> provider);
  void UnInit();

  bool SuspendThreads();
  bool DetachThreads();
  void AdjustLoadBiases();
  bool GetThreadInfo(pid_t tid, ThreadInfo* info);
  void ReadStack(ThreadDump* thread, uint64_t stack_pointer);
  static void CopyFromProcess(void* destination, pid_t pid, uint64_t address, size_t length);
  const MappingInfo* FindMapping(uint64_t address) const;

  // 0 written; 1 no frame in a registered module; 2 matched but not written; -1 suspension
  // failed; -2 the crashed thread could not be walked.
  int32_t WriteCrashDumpFile();
  bool DumpCrashStack(ThreadDump* thread, FrameList* frames);
  std::string MatchModule(const std::vector<std::string>& keywords);
  // The matcher's work on a walked frame list; returns the module keyword ("" for none).
  static std::string MatchFrames(const FrameList& frames, const std::string& app_keyword,
                                 const std::vector<std::string>& keywords, StackInfo* stack_info,
                                 std::vector<StackInfoItem>* items, std::string* stat_stack);
  void WriteThreadSection(const ThreadDump& thread, const FrameList& frames, bool crashed);
  bool WriteThreadList();
  bool WriteSoBuildIdInfo();
  bool WriteMappingInfo();

  static const char* SignalName(int32_t signal);
  static const char* SignalCodeName(int32_t code);
  // One /proc/<pid>/maps line into the list: false when the line is malformed and skipped.
  static bool ParseMapsLine(const char* line, uint64_t vdso, MappingList* mappings);
  // A /proc/<pid>/task entry: all decimal digits without overflow.
  static bool ParseTaskName(const char* name, int32_t* tid);
  static std::string FrameLine(size_t index, const StackFrame& frame);

  const MappingList& mappings() const { return mappings_; }
  const ArenaVector<int32_t>& threads() const { return threads_; }
  const std::vector<StackInfoItem>& items() const { return items_; }
  const std::string& stat_stack() const { return stat_stack_; }
  uint64_t auxv(int type) const { return type >= 0 && type < 34 ? auxv_[type] : 0; }
  // The walked frames of the crashed thread (after WriteCrashDumpFile or DumpCrashStack).
  const FrameList& crash_frames() const { return crash_frames_; }

 private:
  bool ReadAuxv();
  bool EnumerateThreads(pid_t ignore_tid);
  bool EnumerateMappings();
  int64_t ElapsedMs() const;
  static int64_t SuspendLimitMs();
  static int64_t ThreadListLimitMs();

  static std::atomic<int64_t> suspend_limit_for_test_ms_;
  static std::atomic<int64_t> thread_list_limit_for_test_ms_;

  PageArena arena_;
  int64_t start_ns_ = 0;
  uint64_t fault_address_ = 0;
  const NativeCrashContext* context_ = nullptr;
  int32_t signal_ = 0;
  int32_t code_ = 0;
  bool suspended_ = false;
  ArenaVector<int32_t> threads_;
  MappingList mappings_;
  uint64_t auxv_[34] = {};
  ThreadDump crash_thread_;
  FrameList crash_frames_;
  std::string app_keyword_;
  std::vector<StackInfoItem> items_;
  std::string stat_stack_;
};
