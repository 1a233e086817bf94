// The stack walker of the native dump: follows the frame-record chain through a thread's stack
// copy, and gives each frame its module and its address relative to that module. On x86_64 a
// frame's caller comes from its module's unwind table where there is one (read from the crashed
// process's loaded segments); without one, from the first return address above the stack
// pointer that follows a call. Stack words come only from the copy.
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
  // The lowest slot in [from, to) of the copy whose word, pointer tag stripped, lies in an
  // executable mapping.
  static bool ScanForReturnAddress(const ThreadDump& thread, const MappingList& mappings, uint64_t mask,
                                   uint64_t from, uint64_t to, uint64_t* slot, uint64_t* address);
  static bool IsCodeAddress(const MappingList& mappings, uint64_t address);
  // Whether the instruction just before address is a call (x86_64: E8 rel32 or one of the FF /2
  // forms; arm64: BL or BLR and their authenticating forms). These bytes decide only what they
  // can see: a return address always passes, an unrelated pointer into code rarely does.
  static bool FollowsCall(const uint8_t* before, size_t n);
  // A word of the stack that may be a return address: inside an executable mapping and, when
  // the thread has a code reader, right after a call.
  static bool IsReturnAddress(const ThreadDump& thread, const MappingList& mappings, uint64_t address);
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

 private:
  // x86_64 keeps its return addresses on the stack and its C library keeps no frame pointers.
  static bool GetCallerFrameX86(const ThreadDump& thread, const MappingList& mappings, FrameList* frames,
                                uint64_t mask);
};
