#include "crash/native/native_arch.h"

#if defined(PXNE_CRASH_ARCH_ARM64)

#include <stdio.h>
#include <string.h>

namespace crash_arch {
namespace {

// Offsets in the user context (machine context at kMcontextOffset) and the ptrace blocks.
constexpr size_t kRegsOffset = kMcontextOffset + 8;  // after the fault address
constexpr size_t kSpOffset = kRegsOffset + 31 * 8;
constexpr size_t kPcOffset = kSpOffset + 8;
constexpr size_t kPstateOffset = kPcOffset + 8;
constexpr size_t kReservedOffset = 464;

uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

}  // namespace

uint64_t& Sp(RawContext& c) { return c.sp; }
uint64_t& Pc(RawContext& c) { return c.pc; }
uint64_t Sp(const RawContext& c) { return c.sp; }
uint64_t Pc(const RawContext& c) { return c.pc; }

void FillFromUserContext(RawContext* out, const uint8_t* uc, const uint8_t* fp, StackReader, const void*) {
  *out = RawContext();
  for (int i = 0; i < 31; ++i) out->x[i] = Load64(uc + kRegsOffset + 8 * i);
  out->sp = Load64(uc + kSpOffset);
  out->pc = Load64(uc + kPcOffset);
  out->pstate = static_cast<uint32_t>(Load64(uc + kPstateOffset));
  if (fp) {
    out->fpsr = Load32(fp + 8);
    out->fpcr = Load32(fp + 12);
    memcpy(out->v, fp + 16, sizeof(out->v));
  }
}

void FillFromThreadRegs(RawContext* out, const uint8_t* general, const uint8_t* fp, StackReader, const void*) {
  *out = RawContext();
  for (int i = 0; i < 31; ++i) out->x[i] = Load64(general + 8 * i);
  out->sp = Load64(general + 248);
  out->pc = Load64(general + 256);
  out->pstate = static_cast<uint32_t>(Load64(general + 264));
  if (fp) {
    memcpy(out->v, fp, sizeof(out->v));
    out->fpsr = Load32(fp + 512);
    out->fpcr = Load32(fp + 516);
  }
}

uint64_t ReturnSlot(const RawContext&) { return 0; }

uint64_t StackPointerOfRegs(const uint8_t* general) { return Load64(general + 248); }

uint64_t UserContextStackPointer(const void* ucontext) {
  return Load64(static_cast<const uint8_t*>(ucontext) + kSpOffset);
}

const void* UserContextFpRecord(const void* ucontext) {
  const uint8_t* record = static_cast<const uint8_t*>(ucontext) + kReservedOffset;
  return Load32(record) == kFpRecordMagic ? record : nullptr;
}

std::string RegisterText(const RawContext& c) {
  std::string out;
  char cell[40];
  for (int i = 0; i < 31; ++i) {
    snprintf(cell, sizeof(cell), "  x%-2d  %016llx", i, static_cast<unsigned long long>(c.x[i]));
    out += cell;
    if (i % 4 == 3 || i == 30) out += "\r\n";
  }
  char line[128];
  snprintf(line, sizeof(line), "  sp   %016llx  pc   %016llx  pstate %016llx\n", static_cast<unsigned long long>(c.sp),
           static_cast<unsigned long long>(c.pc), static_cast<unsigned long long>(c.pstate));
  return out + line;
}

}  // namespace crash_arch

#endif
