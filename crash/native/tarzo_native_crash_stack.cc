#include "crash/native/tarzo_native_crash_stack.h"

#include "crash/common/tarzo_crash_logger.h"
#include "crash/native/native_cfi_x86_64.h"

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

bool StackWalker::IsCodeAddress(const MappingList& mappings, uint64_t address) {
  for (const MappingInfo& m : mappings)
    if (m.executable && address >= m.system_start && address < m.system_end) return true;
  return false;
}

bool StackWalker::FollowsCall(const uint8_t* b, size_t n) {
#if defined(PXNE_CRASH_ARCH_X86_64)
  // b[n - k] is the k-th byte before the return address.
  auto at = [&](size_t k) -> int { return k <= n ? b[n - k] : -1; };
  if (at(5) == 0xe8) return true;  // call rel32
  // call r/m64 (FF /2), by length: ModRM alone, with SIB, with disp8, disp32, or both.
  if (at(2) == 0xff && (at(1) & 0xf8) == 0xd0) return true;                        // call reg
  if (at(2) == 0xff && (at(1) & 0xf8) == 0x10 && at(1) != 0x14 && at(1) != 0x15) return true;  // [reg]
  if (at(3) == 0xff && at(2) == 0x14 && (at(1) & 7) != 5) return true;             // [sib]
  if (at(7) == 0xff && at(6) == 0x14 && (at(5) & 7) == 5) return true;             // [sib + disp32]
  if (at(6) == 0xff && at(5) == 0x15) return true;                                 // [rip + disp32]
  if (at(3) == 0xff && (at(2) & 0xf8) == 0x50 && at(2) != 0x54) return true;      // [reg + disp8]
  if (at(4) == 0xff && at(3) == 0x54) return true;                                 // [sib + disp8]
  if (at(6) == 0xff && (at(5) & 0xf8) == 0x90 && at(5) != 0x94) return true;      // [reg + disp32]
  if (at(7) == 0xff && at(6) == 0x94) return true;                                 // [sib + disp32]
  return false;
#elif defined(PXNE_CRASH_ARCH_ARM64)
  if (n < 4) return false;
  uint32_t insn;
  memcpy(&insn, b + n - 4, 4);
  if ((insn & 0xfc000000u) == 0x94000000u) return true;  // BL
  if ((insn & 0xfffffc1fu) == 0xd63f0000u) return true;  // BLR
  if ((insn & 0xfefff800u) == 0xd63f0800u) return true;  // BLRAA, BLRAB, BLRAAZ, BLRABZ
  return false;
#else
  (void)b;
  (void)n;
  return true;
#endif
}

bool StackWalker::IsReturnAddress(const ThreadDump& thread, const MappingList& mappings, uint64_t address) {
  if (address < 4096 || !IsCodeAddress(mappings, address)) return false;
  if (!thread.read_code) return true;
  uint8_t before[8];
  if (!thread.read_code(thread.code_source, address - sizeof(before), before, sizeof(before))) return false;
  return FollowsCall(before, sizeof(before));
}

bool StackWalker::ScanForReturnAddress(const ThreadDump& thread, const MappingList& mappings, uint64_t mask,
                                       uint64_t from, uint64_t to, uint64_t* slot, uint64_t* address) {
  const StackCopy& stack = thread.stack;
  if (!stack.bytes || stack.length < 8) return false;
  if (from < stack.start) from = stack.start;
  if (from > ~0ull - 7) return false;
  from = (from + 7) & ~7ull;  // return addresses sit in aligned slots on both architectures
  const uint64_t end = stack.start + stack.length;
  if (to > end) to = end;
  for (uint64_t at = from; at < to && to - at >= 8; at += 8) {
    uint64_t word;
    if (!ReadStackWord(stack, at, &word)) return false;
    word = StripPointerTag(word, mappings, mask);
    if (IsReturnAddress(thread, mappings, word)) {
      *slot = at;
      *address = word;
      return true;
    }
  }
  return false;
}

void StackWalker::GetContextFrame(const ThreadDump& thread, const MappingList& mappings, uint64_t mask,
                                  FrameList* frames) {
  StackFrame frame;
  frame.context = thread.context;
  frame.pc = Pc(thread.context);
  Lr(frame.context) = StripPointerTag(Lr(thread.context), mappings, mask);
  frame.scan_from = Sp(thread.context);
  frame.return_slot = crash_arch::ReturnSlot(thread.context);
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
    CRASH_LOG(kZelLogError, "Unable to read last_fp from last_last_fp");
    return;
  }
  if (word != Fp(last.context)) return;
  if (!ReadStackWord(thread.stack, fp2 + 8, &word)) {
    CRASH_LOG(kZelLogError, "Unable to read last_lr from (last_last_fp + 8)");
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
      CRASH_LOG(kZelLogError, "Unable to read caller_fp from last_fp");
      return false;
    }
    uint64_t word;
    if (!ReadStackWord(thread.stack, fp + 8, &word)) {
      CRASH_LOG(kZelLogError, "Unable to read caller_lr from last_fp + 8: 0x%llx",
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

namespace {

// A frame found by the scan: its pc is the return address in slot. Between frames of one record
// (inherit) it keeps the chain's next record; otherwise it takes the record just below its
// return address when that looks like one, so the chain can go on from there.
bool PushScannedFrame(const ThreadDump& thread, const MappingList& mappings, uint64_t mask, FrameList* frames,
                      uint64_t slot, uint64_t address, bool inherit) {
  const StackFrame& last = frames->back();
  StackFrame caller;
  caller.context = last.context;
  Pc(caller.context) = address;
  Sp(caller.context) = slot + 8;
  caller.pc = address - crash_arch::kCallInstructionBytes;
  caller.module = "";
  caller.scan_from = slot + 8;
  if (inherit) {
    caller.return_slot = last.return_slot;
  } else {
    uint64_t record = 0, next_fp = 0, next_lr = 0;
    caller.return_slot = 0;
    Fp(caller.context) = 0;
    Lr(caller.context) = 0;
    if (slot >= 8 && StackWalker::ReadStackWord(thread.stack, slot - 8, &record) && record > slot &&
        StackWalker::ReadStackWord(thread.stack, record, &next_fp) &&
        StackWalker::ReadStackWord(thread.stack, record + 8, &next_lr)) {
      next_lr = StackWalker::StripPointerTag(next_lr, mappings, mask);
      if (StackWalker::IsCodeAddress(mappings, next_lr)) {
        Fp(caller.context) = next_fp;
        Lr(caller.context) = next_lr;
        caller.return_slot = record + 8;
      }
    }
  }
  return frames->push_back(caller);
}

}  // namespace

// The caller comes from the unwind table of the frame's module. Where a pc has none (code of no
// module, a table this reader does not follow), it is the first return address above the
// frame's stack pointer: found in the slot of the frame record that rbp points to, the frame
// kept a record and the caller's rbp is the one saved there; found below it (or with no record
// to read), the frame kept none and rbp is still the caller's. A return address already taken
// is never dropped for a record that cannot be read, and no word counts as a frame unless a
// call precedes it.
bool StackWalker::GetCallerFrameX86(const ThreadDump& thread, const MappingList& mappings, FrameList* frames,
                                    uint64_t mask) {
#if defined(PXNE_CRASH_ARCH_X86_64)
  const StackFrame& last = frames->back();
  const uint64_t sp = Sp(last.context);
  const uint64_t bp = last.context.rbp;
  {
    // The module's unwind table first: it knows where the return address is, and where the
    // stack ends.
    crash_cfi::Registers regs = crash_cfi::FromContext(last.context);
    const crash_cfi::StepResult step = crash_cfi::Step(thread, mappings, frames->size() == 1, &regs);
    if (step == crash_cfi::StepResult::kOutermost) {
      CRASH_LOG(kZelLogInfo, "StackWalker::GetCallerFrame: outermost frame");
      return false;
    }
    if (step == crash_cfi::StepResult::kCaller) {
      const uint64_t pc = regs.value[16], caller_sp = regs.value[7];
      if (pc < 4096 || caller_sp <= sp) {
        CRASH_LOG(kZelLogError, "Stackwalker::GetCallerFrame: Terminate");
        return false;
      }
      StackFrame caller;
      caller.context = last.context;
      crash_cfi::ToContext(regs, &caller.context);
      Fp(caller.context) = 0;
      Lr(caller.context) = 0;
      caller.pc = pc - crash_arch::kCallInstructionBytes;
      caller.module = "";
      caller.scan_from = caller_sp;
      caller.return_slot = 0;
      return frames->push_back(caller);
    }
  }
  // Code of no file (a JVM's interpreter, its native entries and call stubs) has no table but
  // keeps the frame-pointer chain, and its frames hold older return addresses of its own calls
  // below the record: a record above the stack pointer whose saved rbp goes on up the stack and
  // whose return address is code is the caller. The interpreter pushes the return address of a
  // Java call itself and jumps, so no call need precede it; a scanned word still needs one. A pc
  // in no code at all (a call through a null pointer) made no record: its caller is at sp.
  if (bp >= sp && IsCodeAddress(mappings, Pc(last.context)) && !FindModule(mappings, Pc(last.context))) {
    uint64_t saved_bp = 0, ret = 0;
    if (ReadStackWord(thread.stack, bp, &saved_bp) && ReadStackWord(thread.stack, bp + 8, &ret) &&
        (saved_bp == 0 || saved_bp > bp)) {
      ret = StripPointerTag(ret, mappings, mask);
      if (ret >= 4096 && IsCodeAddress(mappings, ret)) {
        StackFrame caller;
        caller.context = last.context;
        caller.context.rbp = saved_bp;
        Pc(caller.context) = ret;
        Sp(caller.context) = bp + 16;
        Fp(caller.context) = 0;
        Lr(caller.context) = 0;
        caller.pc = ret - crash_arch::kCallInstructionBytes;
        caller.module = "";
        caller.scan_from = bp + 16;
        caller.return_slot = 0;
        return frames->push_back(caller);
      }
    }
  }
  uint64_t slot = 0, address = 0;
  if (!ScanForReturnAddress(thread, mappings, mask, sp, ~0ull, &slot, &address)) {
    CRASH_LOG(kZelLogError, "StackWalker::GetCallerFrame: not find stack frame in GetCallerByStackScan");
    return false;
  }
  StackFrame caller;
  caller.context = last.context;
  uint64_t saved_bp = 0;
  if (bp >= sp && slot == bp + 8 && ReadStackWord(thread.stack, bp, &saved_bp)) caller.context.rbp = saved_bp;
  Pc(caller.context) = address;
  Sp(caller.context) = slot + 8;
  Fp(caller.context) = 0;
  Lr(caller.context) = 0;
  caller.pc = address - crash_arch::kCallInstructionBytes;
  caller.module = "";
  caller.scan_from = slot + 8;
  caller.return_slot = 0;
  return frames->push_back(caller);
#else
  (void)thread;
  (void)mappings;
  (void)frames;
  (void)mask;
  return false;
#endif
}

bool StackWalker::GetCallerFrame(const ThreadDump& thread, const MappingList& mappings, FrameList* frames,
                                 uint64_t mask) {
  if (frames->empty()) return false;
#if defined(PXNE_CRASH_ARCH_X86_64)
  return GetCallerFrameX86(thread, mappings, frames, mask);
#endif
  const uint64_t last_sp = Sp(frames->back().context);
  const uint64_t scan_from = frames->back().scan_from;
  const uint64_t return_slot = frames->back().return_slot;
  const uint64_t last_fp = Fp(frames->back().context);
  uint64_t slot = 0, address = 0;
  // Callers that keep no frame record left their return addresses below the slot the chain
  // reads next (a leaf function's caller right at its stack pointer).
  if (return_slot > scan_from &&
      ScanForReturnAddress(thread, mappings, mask, scan_from, return_slot, &slot, &address))
    return PushScannedFrame(thread, mappings, mask, frames, slot, address, true);
  if (GetCallerByStackScan(thread, mappings, frames, mask)) {
    StackFrame& caller = frames->back();
    const uint64_t pc = Pc(caller.context);
    const uint64_t sp = Sp(caller.context);
    const bool moved = frames->size() == 2 ? sp >= last_sp : sp > last_sp;
    if (pc >= 4096 && moved && IsCodeAddress(mappings, pc)) {
      caller.pc = pc - crash_arch::kCallInstructionBytes;
      caller.scan_from = return_slot != 0 ? return_slot + 8 : scan_from;
      caller.return_slot = last_fp != 0 ? last_fp + 8 : 0;
      return true;
    }
    CRASH_LOG(kZelLogError, "Stackwalker::GetCallerFrame: Terminate");
    frames->resize_down(frames->size() - 1);
  } else {
    CRASH_LOG(kZelLogError, "StackWalker::GetCallerFrame: not find stack frame in GetCallerByStackScan");
  }
  // The chain broke (a frame without a record, a register used for something else): the next
  // return address above what the chain already read.
  uint64_t from = scan_from;
  if (return_slot != 0 && return_slot + 8 > from) from = return_slot + 8;
  if (!ScanForReturnAddress(thread, mappings, mask, from, ~0ull, &slot, &address)) return false;
  return PushScannedFrame(thread, mappings, mask, frames, slot, address, false);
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
        CRASH_LOG(kZelLogError, "scanned_frames exceed max scan frames");
        break;
      }
    } else {
      CRASH_LOG(kZelLogError, "not find module for address");
    }
    if (!GetCallerFrame(thread, mappings, frames, mask)) break;
  }
  return true;
}
