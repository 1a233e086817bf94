// x86_64 unwinding by the call frame information every module carries for its exceptions
// (.eh_frame, found through .eh_frame_hdr): where each function keeps its return address and
// the registers it saved, at every instruction. The C library and optimised code keep no frame
// pointers, and a scan of the stack cannot tell a return address from an old one left in a
// function's locals; these tables can. They are read from the crashed process's loaded
// segments through the thread's code reader.
#pragma once
#include <stdint.h>

#include "crash/native/native_types.h"

namespace crash_cfi {

enum class StepResult {
  kCaller,     // regs now hold the caller's
  kOutermost,  // the function's table marks its return address undefined: the stack ends here
  kNoTable,    // no table covers the pc (or one this reader does not follow)
};

// The registers a step reads and restores, in DWARF numbering: 0 rax, 1 rdx, 2 rcx, 3 rbx,
// 4 rsi, 5 rdi, 6 rbp, 7 rsp, 8-15 r8-r15, 16 the return address (rip).
struct Registers {
  uint64_t value[17] = {};
};

Registers FromContext(const crash_arch::RawContext& c);
void ToContext(const Registers& r, crash_arch::RawContext* c);

// One frame up from regs (the pc is regs.value[16]). Only the innermost frame's pc is where it
// stopped; every other one is a return address, looked up one byte back, inside its call.
StepResult Step(const ThreadDump& thread, const MappingList& mappings, bool innermost, Registers* regs);

}  // namespace crash_cfi
