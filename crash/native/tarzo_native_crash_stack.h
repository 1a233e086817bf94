// The stack walker of the native dump: follows the frame-record chain through a thread's stack
// copy, and gives each frame its module and its address relative to that module. It reads
// nothing but the copy and the mapping list.
#pragma once

#include <stdint.h>

#include "crash/native/native_types.h"

class StackWalker {
 public:
  static constexpr int kMaxResolvedFrames = 31;

  // Always true; the frames found so far stay in the list.
  static bool Walk(const ThreadDump& thread, const MappingList& mappings, FrameList* frames);

  static void GetContextFrame(const ThreadDump& thread, const MappingList& mappings, uint64_t mask,
                              FrameList* frames);
  static bool GetCallerFrame(const ThreadDump& thread, const MappingList& mappings, FrameList* frames,
                             uint64_t mask);
  static bool GetCallerByStackScan(const ThreadDump& thread, const MappingList& mappings, FrameList* frames,
                                   uint64_t mask);
  static void FixLastReturnAddress(const ThreadDump& thread, const MappingList& mappings, FrameList* frames,
                                   uint64_t mask);
  static uint64_t StripPointerTag(uint64_t address, const MappingList& mappings, uint64_t mask);
  static bool ReadStackWord(const StackCopy& stack, uint64_t address, uint64_t* value);
  // The register-filling adapters read the stack copy through this.
  static bool ReadStackWordOf(const void* stack, uint64_t address, uint64_t* value);
  static bool IsUsableModule(const MappingInfo& mapping);
  static const MappingInfo* FindTopModule(const MappingList& mappings);
  static const MappingInfo* FindModule(const MappingList& mappings, uint64_t address);
  static uint64_t MaskFor(const MappingList& mappings);
};
