// The per-architecture half of native crash capture: the register image a walked frame carries,
// the sizes of the context copies the signal handler keeps, how a register image is filled from
// a signal's user context or from the register blocks ptrace returns, and the register text of
// the crashed thread. arm64 is the platform the library ships for; x86_64 is the build host,
// where the whole capture runs in the tests. Each adapter compiles on its own architecture only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#if defined(__aarch64__)
#define PXNE_CRASH_ARCH_ARM64 1
#elif defined(__x86_64__)
#define PXNE_CRASH_ARCH_X86_64 1
#endif

namespace crash_arch {

#if defined(PXNE_CRASH_ARCH_ARM64)

constexpr const char* kArchName = "arm64";
// The user context in the platform's layout: machine context with fault address, x0-x30, sp, pc
// and pstate, then the 4096-byte extension area.
constexpr size_t kUserContextBytes = 4560;
constexpr size_t kMcontextOffset = 176;
constexpr size_t kFpRecordBytes = 528;
constexpr uint32_t kFpRecordMagic = 0x46508001;
// ptrace's NT_PRSTATUS and NT_PRFPREG blocks.
constexpr size_t kGeneralRegsBytes = 272;
constexpr size_t kFpRegsBytes = 528;

struct RawContext {
  uint64_t flags = 0x80000006;
  uint64_t x[31] = {};
  uint64_t sp = 0;
  uint64_t pc = 0;
  uint32_t pstate = 0;
  uint32_t fpsr = 0;
  uint32_t fpcr = 0;
  uint64_t v[32][2] = {};
};

// The walker follows x29 (frame pointer) and x30 (link register).
inline uint64_t& Fp(RawContext& c) { return c.x[29]; }
inline uint64_t& Lr(RawContext& c) { return c.x[30]; }
inline uint64_t Fp(const RawContext& c) { return c.x[29]; }
inline uint64_t Lr(const RawContext& c) { return c.x[30]; }
// A return address points after the call; the call itself is one instruction back.
constexpr uint64_t kCallInstructionBytes = 4;

#elif defined(PXNE_CRASH_ARCH_X86_64)

constexpr const char* kArchName = "x86_64";
constexpr size_t kUserContextBytes = 968;  // sizeof(ucontext_t) on glibc x86_64
constexpr size_t kFpRecordBytes = 512;     // the fxsave area the context points to
constexpr size_t kGeneralRegsBytes = 216;  // struct user_regs_struct
constexpr size_t kFpRegsBytes = 512;       // struct user_fpregs_struct

// General registers in the order of the kernel's user_regs_struct. x86_64 has no link register:
// the walker's frame pointer and return address (walk_fp, walk_lr) are the frame record the
// saved rbp points to, so that the chain reads as on arm64, where a frame's x29 is its caller's
// record and x30 the return into that caller.
struct RawContext {
  uint64_t flags = 0x80000006;
  uint64_t r15 = 0, r14 = 0, r13 = 0, r12 = 0, rbp = 0, rbx = 0, r11 = 0, r10 = 0, r9 = 0, r8 = 0;
  uint64_t rax = 0, rcx = 0, rdx = 0, rsi = 0, rdi = 0, orig_rax = 0, rip = 0, cs = 0, eflags = 0;
  uint64_t rsp = 0, ss = 0;
  uint64_t walk_fp = 0, walk_lr = 0;
  uint8_t fxsave[512] = {};
};

inline uint64_t& Fp(RawContext& c) { return c.walk_fp; }
inline uint64_t& Lr(RawContext& c) { return c.walk_lr; }
inline uint64_t Fp(const RawContext& c) { return c.walk_fp; }
inline uint64_t Lr(const RawContext& c) { return c.walk_lr; }
// The byte before a return address lies inside the call instruction, whatever its length.
constexpr uint64_t kCallInstructionBytes = 1;

#endif

uint64_t& Sp(RawContext& c);
uint64_t& Pc(RawContext& c);
uint64_t Sp(const RawContext& c);
uint64_t Pc(const RawContext& c);

// Reads 8 bytes of the thread's stack copy; false outside it.
using StackReader = bool (*)(const void* stack, uint64_t address, uint64_t* value);

// From a copy of the user context (kUserContextBytes) and its FP record (kFpRecordBytes, all zero
// when none was taken). The stack reader lets x86_64 take the walker's frame record from the
// stack; arm64 needs nothing from it.
void FillFromUserContext(RawContext* out, const uint8_t* user_context, const uint8_t* fp_record,
                         StackReader reader, const void* stack);
// From the ptrace register blocks (kGeneralRegsBytes, kFpRegsBytes).
void FillFromThreadRegs(RawContext* out, const uint8_t* general, const uint8_t* fp, StackReader reader,
                        const void* stack);
// The stack slot a filled context's return address (Lr) was read from; 0 when it is a register
// (arm64's link register) or was not found.
uint64_t ReturnSlot(const RawContext& c);
// The stack pointer of a ptrace general register block.
uint64_t StackPointerOfRegs(const uint8_t* general);

// The signal context's parts the handler copies (signal context, no allocation): the fault-time
// stack pointer, and a pointer to the FP record when the context carries one.
uint64_t UserContextStackPointer(const void* ucontext);
const void* UserContextFpRecord(const void* ucontext);

// The register block of the crashed thread's section, lines ended by "\r\n" except the last.
std::string RegisterText(const RawContext& c);

}  // namespace crash_arch
