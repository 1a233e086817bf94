#include "crash/native/native_arch.h"

#if defined(PXNE_CRASH_ARCH_X86_64)

#include <stdio.h>
#include <string.h>
#include <sys/user.h>
#include <ucontext.h>

namespace crash_arch {

static_assert(sizeof(ucontext_t) == kUserContextBytes, "user context size");
static_assert(sizeof(user_regs_struct) == kGeneralRegsBytes, "general register block size");
static_assert(sizeof(user_fpregs_struct) == kFpRegsBytes, "FP register block size");

namespace {

// The walker's record: the saved rbp of the frame points at (caller rbp, return address).
void TakeFrameRecord(RawContext* c, StackReader reader, const void* stack) {
  uint64_t fp = 0, lr = 0;
  if (reader && stack && reader(stack, c->rbp, &fp) && reader(stack, c->rbp + 8, &lr)) {
    c->walk_fp = fp;
    c->walk_lr = lr;
  }
}

}  // namespace

uint64_t& Sp(RawContext& c) { return c.rsp; }
uint64_t& Pc(RawContext& c) { return c.rip; }
uint64_t Sp(const RawContext& c) { return c.rsp; }
uint64_t Pc(const RawContext& c) { return c.rip; }

void FillFromUserContext(RawContext* out, const uint8_t* user_context, const uint8_t* fp, StackReader reader,
                         const void* stack) {
  ucontext_t uc;
  memcpy(&uc, user_context, sizeof(uc));
  const greg_t* g = uc.uc_mcontext.gregs;
  *out = RawContext();
  out->r8 = g[REG_R8], out->r9 = g[REG_R9], out->r10 = g[REG_R10], out->r11 = g[REG_R11];
  out->r12 = g[REG_R12], out->r13 = g[REG_R13], out->r14 = g[REG_R14], out->r15 = g[REG_R15];
  out->rdi = g[REG_RDI], out->rsi = g[REG_RSI], out->rbp = g[REG_RBP], out->rbx = g[REG_RBX];
  out->rdx = g[REG_RDX], out->rax = g[REG_RAX], out->rcx = g[REG_RCX], out->rsp = g[REG_RSP];
  out->rip = g[REG_RIP], out->eflags = g[REG_EFL];
  if (fp) memcpy(out->fxsave, fp, sizeof(out->fxsave));
  TakeFrameRecord(out, reader, stack);
}

void FillFromThreadRegs(RawContext* out, const uint8_t* general, const uint8_t* fp, StackReader reader,
                        const void* stack) {
  *out = RawContext();
  // RawContext keeps user_regs_struct's order from r15 on.
  static_assert(offsetof(RawContext, ss) - offsetof(RawContext, r15) + 8 == kGeneralRegsBytes - 6 * 8,
                "register order");
  user_regs_struct r;
  memcpy(&r, general, sizeof(r));
  out->r15 = r.r15, out->r14 = r.r14, out->r13 = r.r13, out->r12 = r.r12, out->rbp = r.rbp, out->rbx = r.rbx;
  out->r11 = r.r11, out->r10 = r.r10, out->r9 = r.r9, out->r8 = r.r8, out->rax = r.rax, out->rcx = r.rcx;
  out->rdx = r.rdx, out->rsi = r.rsi, out->rdi = r.rdi, out->orig_rax = r.orig_rax, out->rip = r.rip;
  out->cs = r.cs, out->eflags = r.eflags, out->rsp = r.rsp, out->ss = r.ss;
  if (fp) memcpy(out->fxsave, fp, sizeof(out->fxsave));
  TakeFrameRecord(out, reader, stack);
}

uint64_t ReturnSlot(const RawContext& c) { return c.rbp != 0 && c.walk_lr != 0 ? c.rbp + 8 : 0; }

uint64_t StackPointerOfRegs(const uint8_t* general) {
  user_regs_struct r;
  memcpy(&r, general, sizeof(r));
  return r.rsp;
}

uint64_t UserContextStackPointer(const void* ucontext) {
  return static_cast<uint64_t>(static_cast<const ucontext_t*>(ucontext)->uc_mcontext.gregs[REG_RSP]);
}

const void* UserContextFpRecord(const void* ucontext) {
  return static_cast<const ucontext_t*>(ucontext)->uc_mcontext.fpregs;
}

std::string RegisterText(const RawContext& c) {
  const struct {
    const char* name;
    uint64_t value;
  } regs[] = {{"rax", c.rax}, {"rbx", c.rbx}, {"rcx", c.rcx}, {"rdx", c.rdx}, {"rsi", c.rsi}, {"rdi", c.rdi},
              {"rbp", c.rbp}, {"r8", c.r8},   {"r9", c.r9},   {"r10", c.r10}, {"r11", c.r11}, {"r12", c.r12},
              {"r13", c.r13}, {"r14", c.r14}, {"r15", c.r15}};
  std::string out;
  char cell[40];
  const size_t count = sizeof(regs) / sizeof(regs[0]);
  for (size_t i = 0; i < count; ++i) {
    snprintf(cell, sizeof(cell), "  %-3s  %016llx", regs[i].name, static_cast<unsigned long long>(regs[i].value));
    out += cell;
    if (i % 4 == 3 || i + 1 == count) out += "\r\n";
  }
  char line[128];
  snprintf(line, sizeof(line), "  sp   %016llx  pc   %016llx  pstate %016llx\n",
           static_cast<unsigned long long>(c.rsp), static_cast<unsigned long long>(c.rip),
           static_cast<unsigned long long>(c.eflags));
  return out + line;
}

}  // namespace crash_arch

#endif
