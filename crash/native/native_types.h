// The records of the native dump: mappings of the crashed process, a thread's stack copy and
// register image, and the frames the walker makes of them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crash/native/native_arch.h"
#include "crash/native/page_arena.h"

struct MappingInfo {
  uint64_t start = 0;  // the load base once adjusted
  uint64_t size = 0;
  uint64_t system_start = 0;
  uint64_t system_end = 0;
  uint64_t offset = 0;
  uint8_t executable = 0;
  uint8_t readable = 1;  // the stack copy skips a guard page, which ptrace would read as zeros
  char name[255] = {};
};

using MappingList = ArenaVector<MappingInfo>;

struct StackCopy {
  uint64_t start = 0;
  const uint8_t* bytes = nullptr;
  uint64_t length = 0;
};

// Reads n bytes of the crashed process's code at address; false when they cannot be read.
using CodeReader = bool (*)(const void* source, uint64_t address, uint8_t* out, size_t n);

struct ThreadDump {
  char name[64] = {};
  int32_t tid = 0;
  crash_arch::RawContext context;
  StackCopy stack;
  // The code before a scanned return address, to tell a return from any word that points into
  // code. Without a reader every such word counts.
  CodeReader read_code = nullptr;
  const void* code_source = nullptr;
};

struct StackFrame {
  uint64_t pc = 0;  // absolute until resolved, then relative to its module
  const char* module = "";  // a mapping's name (lives as long as the mapping list)
  crash_arch::RawContext context;
  // Stack bookkeeping of the return-address scan: the lowest address that may still hold a
  // return of this frame's callees' callers, and the slot the context's return address came
  // from (0 when it came from a register).
  uint64_t scan_from = 0;
  uint64_t return_slot = 0;
};

using FrameList = ArenaVector<StackFrame>;

// What the crashing thread copies for the dump: written once, by the handler, before the dump
// sub-process is made.
struct NativeCrashContext {
  int32_t pipe_read = -1;
  int32_t pipe_write = -1;
  int64_t crash_time = 0;
  alignas(16) uint8_t siginfo[128] = {};
  int32_t crashed_tid = 0;
  alignas(16) uint8_t user_context[crash_arch::kUserContextBytes] = {};
  alignas(16) uint8_t fp_record[crash_arch::kFpRecordBytes] = {};
  bool has_fp_record = false;
};
