#include "crash/native/tarzo_native_crash_stack.h"

#include "crash/common/tarzo_crash_logger.h"

using crash_arch::Fp;
using crash_arch::Lr;
using crash_arch::Pc;
using crash_arch::Sp;

bool StackWalker::IsUsableModule(const MappingInfo& m) {
  return m.name[0] != 0 && m.size >= 4096 && (m.offset == 0 || m.executable);
}

const MappingInfo* StackWalker::FindTopModule(const MappingList& mappings) {
  const MappingInfo* top = nullptr;
  for (const MappingInfo& m : mappings)
    if (IsUsableModule(m) && (!top || m.start + m.size > top->start + top->size)) top = &m;
  return top;
}

const MappingInfo* StackWalker::FindModule(const MappingList& mappings, uint64_t address) {
  for (const MappingInfo& m : mappings)
    if (IsUsableModule(m) && address >= m.start && address - m.start < m.size) return &m;
  return nullptr;
}

uint64_t StackWalker::MaskFor(const MappingList& mappings) {
  const MappingInfo* top = FindTopModule(mappings);
  if (!top) return ~0ull;
  uint64_t mask = top->start + top->size;
  for (int shift = 1; shift <= 32; shift <<= 1) mask |= mask >> shift;
  return mask;
}

uint64_t StackWalker::StripPointerTag(uint64_t address, const MappingList& mappings, uint64_t mask) {
  const uint64_t stripped = address & mask;
  if (stripped != address && FindModule(mappings, stripped)) return stripped;
  return address;
}

bool StackWalker::ReadStackWord(const StackCopy& stack, uint64_t address, uint64_t* value) {
  if (!stack.bytes || stack.length == 0) return false;
  if (address > ~0ull - 8 || address < stack.start) return false;
  if (address + 8 > stack.start + stack.length) return false;
  memcpy(value, stack.bytes + (address - stack.start), 8);
  return true;
}

bool StackWalker::ReadStackWordOf(const void* stack, uint64_t address, uint64_t* value) {
  return ReadStackWord(*static_cast<const StackCopy*>(stack), address, value);
}

void StackWalker::GetContextFrame(const ThreadDump& thread, const MappingList& mappings, uint64_t mask,
                                  FrameList* frames) {
  StackFrame frame;
  frame.context = thread.context;
  frame.pc = Pc(thread.context);
  Lr(frame.context) = StripPointerTag(Lr(thread.context), mappings, mask);
  frames->push_back(frame);
}

void StackWalker::FixLastReturnAddress(const ThreadDump& thread, const MappingList& mappings, FrameList* frames,
                                       uint64_t mask) {
  if (frames->size() < 2) return;
  StackFrame& last = frames->back();
  if (!(Sp(last.context) < Fp(last.context))) return;
  const uint64_t fp2 = Fp((*frames)[frames->size() - 2].context);
  if (fp2 == 0) return;
  uint64_t word;
  if (!ReadStackWord(thread.stack, fp2, &word)) {
    CRASH_LOG(kCrashLogError, "Unable to read last_fp from last_last_fp");
    return;
  }
  if (word != Fp(last.context)) return;
  if (!ReadStackWord(thread.stack, fp2 + 8, &word)) {
    CRASH_LOG(kCrashLogError, "Unable to read last_lr from (last_last_fp + 8)");
    return;
  }
  Lr(last.context) = StripPointerTag(word, mappings, mask);
}

bool StackWalker::GetCallerByStackScan(const ThreadDump& thread, const MappingList& mappings, FrameList* frames,
                                       uint64_t mask) {
  FixLastReturnAddress(thread, mappings, frames, mask);
  const StackFrame& last = frames->back();
  const uint64_t fp = Fp(last.context);
  uint64_t caller_fp = 0, caller_lr = 0, caller_sp = Sp(last.context);
  if (fp != 0) {
    if (!ReadStackWord(thread.stack, fp, &caller_fp)) {
      CRASH_LOG(kCrashLogError, "Unable to read caller_fp from last_fp");
      return false;
    }
    uint64_t word;
    if (!ReadStackWord(thread.stack, fp + 8, &word)) {
      CRASH_LOG(kCrashLogError, "Unable to read caller_lr from last_fp + 8: 0x%llx",
                static_cast<unsigned long long>(fp + 8));
      return false;
    }
    caller_lr = StripPointerTag(word, mappings, mask);
    caller_sp = fp + 16;
  } else {
    caller_lr = StripPointerTag(0, mappings, mask);
  }
  StackFrame caller;
  caller.context = last.context;
  Fp(caller.context) = caller_fp;
  Lr(caller.context) = caller_lr;
  Sp(caller.context) = caller_sp;
  Pc(caller.context) = Lr(last.context);
  caller.module = "";
  return frames->push_back(caller);
}

bool StackWalker::GetCallerFrame(const ThreadDump& thread, const MappingList& mappings, FrameList* frames,
                                 uint64_t mask) {
  if (frames->empty()) return false;
  const uint64_t last_sp = Sp(frames->back().context);
  if (!GetCallerByStackScan(thread, mappings, frames, mask)) {
    CRASH_LOG(kCrashLogError, "StackWalker::GetCallerFrame: not find stack frame in GetCallerByStackScan");
    return false;
  }
  StackFrame& caller = frames->back();
  const uint64_t pc = Pc(caller.context);
  const uint64_t sp = Sp(caller.context);
  const bool moved = frames->size() == 2 ? sp >= last_sp : sp > last_sp;
  if (pc < 4096 || !moved) {
    CRASH_LOG(kCrashLogError, "Stackwalker::GetCallerFrame: Terminate");
    frames->resize_down(frames->size() - 1);
    return false;
  }
  caller.pc = pc - crash_arch::kCallInstructionBytes;
  return true;
}

bool StackWalker::Walk(const ThreadDump& thread, const MappingList& mappings, FrameList* frames) {
  const uint64_t mask = MaskFor(mappings);
  GetContextFrame(thread, mappings, mask, frames);
  int resolved = 0;
  while (!frames->empty()) {
    StackFrame& frame = frames->back();
    if (const MappingInfo* module = FindModule(mappings, frame.pc)) {
      frame.module = module->name;
      frame.pc -= module->start;
      if (++resolved >= kMaxResolvedFrames) {
        CRASH_LOG(kCrashLogError, "scanned_frames exceed max scan frames");
        break;
      }
    } else {
      CRASH_LOG(kCrashLogError, "not find module for address");
    }
    if (!GetCallerFrame(thread, mappings, frames, mask)) break;
  }
  return true;
}
