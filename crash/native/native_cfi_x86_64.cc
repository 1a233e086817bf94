#include "crash/native/native_cfi_x86_64.h"

#if defined(PXNE_CRASH_ARCH_X86_64)

#include <elf.h>
#include <string.h>

#include "crash/native/tarzo_native_crash_stack.h"

namespace crash_cfi {

namespace {

constexpr int kRegisterCount = 17;
constexpr int kReturnRegister = 16;
constexpr int kRsp = 7;
// Bounds on what one step reads: an FDE or CIE longer than this is not followed.
constexpr uint64_t kMaxEntryBytes = 4096;
constexpr int kMaxRememberedStates = 8;

// Pointer encodings of the tables.
constexpr uint8_t kPeAbsptr = 0x00, kPeUleb = 0x01, kPeUdata2 = 0x02, kPeUdata4 = 0x03, kPeUdata8 = 0x04;
constexpr uint8_t kPeSleb = 0x09, kPeSdata2 = 0x0a, kPeSdata4 = 0x0b, kPeSdata8 = 0x0c;
constexpr uint8_t kPePcrel = 0x10, kPeDatarel = 0x30;

bool Read(const ThreadDump& thread, uint64_t address, void* out, size_t n) {
  return thread.read_code && thread.read_code(thread.code_source, address, static_cast<uint8_t*>(out), n);
}

// A run of bytes copied from the process, read front to back.
struct Cursor {
  const uint8_t* at;
  const uint8_t* end;
  uint64_t address;  // process address of at
  bool ok = true;

  uint8_t Byte() {
    if (at >= end) {
      ok = false;
      return 0;
    }
    ++address;
    return *at++;
  }
  uint64_t Fixed(size_t n) {
    if (static_cast<size_t>(end - at) < n) {
      ok = false;
      at = end;
      return 0;
    }
    uint64_t v = 0;
    memcpy(&v, at, n);
    at += n;
    address += n;
    return v;
  }
  uint64_t Uleb() {
    uint64_t v = 0;
    for (int shift = 0; ok; shift += 7) {
      const uint8_t b = Byte();
      if (shift < 64) v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) break;
    }
    return v;
  }
  int64_t Sleb() {
    int64_t v = 0;
    int shift = 0;
    uint8_t b = 0;
    do {
      b = Byte();
      if (shift < 64) v |= static_cast<int64_t>(b & 0x7f) << shift;
      shift += 7;
    } while (ok && (b & 0x80));
    if (shift < 64 && (b & 0x40)) v |= -(static_cast<int64_t>(1) << shift);
    return v;
  }
  // An encoded pointer; data_base for datarel.
  uint64_t Pointer(uint8_t encoding, uint64_t data_base) {
    const uint64_t field = address;
    uint64_t v = 0;
    switch (encoding & 0x0f) {
      case kPeAbsptr: v = Fixed(8); break;
      case kPeUleb: v = Uleb(); break;
      case kPeUdata2: v = Fixed(2); break;
      case kPeUdata4: v = Fixed(4); break;
      case kPeUdata8: v = Fixed(8); break;
      case kPeSleb: v = static_cast<uint64_t>(Sleb()); break;
      case kPeSdata2: v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(Fixed(2)))); break;
      case kPeSdata4: v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(Fixed(4)))); break;
      case kPeSdata8: v = Fixed(8); break;
      default: ok = false; return 0;
    }
    switch (encoding & 0x70) {
      case 0: break;
      case kPePcrel: v += field; break;
      case kPeDatarel: v += data_base; break;
      default: ok = false; return 0;
    }
    return v;
  }
};

enum class RuleKind { kSame, kUndefined, kOffset, kValOffset, kRegister };
struct Rule {
  RuleKind kind = RuleKind::kSame;
  int64_t value = 0;
};
struct Row {
  int cfa_register = kRsp;
  int64_t cfa_offset = 8;
  bool cfa_expression = false;
  Rule rules[kRegisterCount];
};

struct Cie {
  uint64_t code_align = 1;
  int64_t data_align = -8;
  uint64_t return_register = kReturnRegister;
  uint8_t fde_encoding = kPeAbsptr;
  bool augmented = false;
  const uint8_t* instructions = nullptr;
  const uint8_t* end = nullptr;
  uint64_t address = 0;
};

// An entry (CIE or FDE) at address: its bytes after the length word, into buffer.
bool ReadEntry(const ThreadDump& thread, uint64_t address, uint8_t* buffer, uint64_t* length) {
  uint32_t n = 0;
  if (!Read(thread, address, &n, 4)) return false;
  if (n == 0 || n == 0xffffffffu || n > kMaxEntryBytes) return false;  // no 64-bit entries here
  if (!Read(thread, address + 4, buffer, n)) return false;
  *length = n;
  return true;
}

bool ParseCie(const ThreadDump& thread, uint64_t address, uint8_t* buffer, Cie* cie) {
  uint64_t length = 0;
  if (!ReadEntry(thread, address, buffer, &length)) return false;
  Cursor c{buffer, buffer + length, address + 4};
  if (c.Fixed(4) != 0) return false;  // a CIE's id in .eh_frame
  const uint8_t version = c.Byte();
  if (version != 1 && version != 3) return false;
  char augmentation[16] = {};
  for (size_t i = 0;; ++i) {
    const uint8_t ch = c.Byte();
    if (!c.ok || i + 1 >= sizeof(augmentation)) return false;
    if (ch == 0) break;
    augmentation[i] = static_cast<char>(ch);
  }
  if (strstr(augmentation, "eh")) return false;
  cie->code_align = c.Uleb();
  cie->data_align = c.Sleb();
  cie->return_register = version == 1 ? c.Byte() : c.Uleb();
  if (augmentation[0] == 'z') {
    cie->augmented = true;
    const uint64_t size = c.Uleb();
    if (size > static_cast<uint64_t>(c.end - c.at)) return false;
    const uint8_t* data_end = c.at + size;
    for (const char* a = augmentation + 1; *a && c.ok; ++a) {
      if (*a == 'R') {
        cie->fde_encoding = c.Byte();
      } else if (*a == 'P') {
        const uint8_t encoding = c.Byte();
        c.Pointer(encoding & 0x7f, 0);
      } else if (*a == 'L') {
        c.Byte();
      } else if (*a != 'S' && *a != 'B') {
        return false;
      }
    }
    if (!c.ok) return false;
    c.address += data_end - c.at;
    c.at = data_end;
  } else if (augmentation[0] != 0) {
    return false;
  }
  cie->instructions = c.at;
  cie->end = c.end;
  cie->address = c.address;
  return c.ok && cie->return_register < kRegisterCount;
}

// Runs instructions from loc until the row for target; initial is the CIE's row (restore).
bool Execute(const Cie& cie, const uint8_t* begin, const uint8_t* end, uint64_t instructions_address, uint64_t loc,
             uint64_t target, const Row* initial, Row* row) {
  Cursor c{begin, end, instructions_address};
  Row remembered[kMaxRememberedStates];
  int depth = 0;
  auto set = [&](uint64_t reg, RuleKind kind, int64_t value) {
    if (reg < kRegisterCount) row->rules[reg] = Rule{kind, value};
  };
  while (c.ok && c.at < c.end) {
    const uint8_t op = c.Byte();
    const uint8_t high = op & 0xc0, low = op & 0x3f;
    uint64_t advance = 0;
    if (high == 0x40) {
      advance = low * cie.code_align;
    } else if (high == 0x80) {
      set(low, RuleKind::kOffset, static_cast<int64_t>(c.Uleb()) * cie.data_align);
    } else if (high == 0xc0) {
      if (low < kRegisterCount) row->rules[low] = initial ? initial->rules[low] : Rule();
    } else {
      switch (op) {
        case 0x00: break;  // nop
        case 0x01: {       // set_loc
          const uint64_t to = c.Pointer(cie.fde_encoding, 0);
          if (to > target) return c.ok;
          loc = to;
          break;
        }
        case 0x02: advance = c.Byte() * cie.code_align; break;
        case 0x03: advance = c.Fixed(2) * cie.code_align; break;
        case 0x04: advance = c.Fixed(4) * cie.code_align; break;
        case 0x05: {
          const uint64_t reg = c.Uleb();
          set(reg, RuleKind::kOffset, static_cast<int64_t>(c.Uleb()) * cie.data_align);
          break;
        }
        case 0x06: {
          const uint64_t reg = c.Uleb();
          if (reg < kRegisterCount) row->rules[reg] = initial ? initial->rules[reg] : Rule();
          break;
        }
        case 0x07: set(c.Uleb(), RuleKind::kUndefined, 0); break;
        case 0x08: set(c.Uleb(), RuleKind::kSame, 0); break;
        case 0x09: {
          const uint64_t reg = c.Uleb();
          set(reg, RuleKind::kRegister, static_cast<int64_t>(c.Uleb()));
          break;
        }
        case 0x0a:
          if (depth >= kMaxRememberedStates) return false;
          remembered[depth++] = *row;
          break;
        case 0x0b: {
          if (depth == 0) return false;
          // The remembered row holds the CFA rule too, as the compilers' own unwinders take it.
          *row = remembered[--depth];
          break;
        }
        case 0x0c:
          row->cfa_register = static_cast<int>(c.Uleb());
          row->cfa_offset = static_cast<int64_t>(c.Uleb());
          row->cfa_expression = false;
          break;
        case 0x0d:
          row->cfa_register = static_cast<int>(c.Uleb());
          row->cfa_expression = false;
          break;
        case 0x0e: row->cfa_offset = static_cast<int64_t>(c.Uleb()); break;
        case 0x0f: {  // def_cfa_expression: not evaluated
          const uint64_t size = c.Uleb();
          if (size > static_cast<uint64_t>(c.end - c.at)) return false;
          c.at += size;
          c.address += size;
          row->cfa_expression = true;
          break;
        }
        case 0x10:    // expression
        case 0x16: {  // val_expression
          const uint64_t reg = c.Uleb();
          const uint64_t size = c.Uleb();
          if (size > static_cast<uint64_t>(c.end - c.at)) return false;
          c.at += size;
          c.address += size;
          // A register restored by an expression is not known afterwards.
          set(reg, RuleKind::kUndefined, 0);
          if (reg == static_cast<uint64_t>(cie.return_register)) return false;
          break;
        }
        case 0x11: {
          const uint64_t reg = c.Uleb();
          set(reg, RuleKind::kOffset, c.Sleb() * cie.data_align);
          break;
        }
        case 0x12:
          row->cfa_register = static_cast<int>(c.Uleb());
          row->cfa_offset = c.Sleb() * cie.data_align;
          row->cfa_expression = false;
          break;
        case 0x13: row->cfa_offset = c.Sleb() * cie.data_align; break;
        case 0x14: {
          const uint64_t reg = c.Uleb();
          set(reg, RuleKind::kValOffset, static_cast<int64_t>(c.Uleb()) * cie.data_align);
          break;
        }
        case 0x15: {
          const uint64_t reg = c.Uleb();
          set(reg, RuleKind::kValOffset, c.Sleb() * cie.data_align);
          break;
        }
        case 0x2e: c.Uleb(); break;  // GNU_args_size
        case 0x2f: {                 // GNU_negative_offset_extended
          const uint64_t reg = c.Uleb();
          set(reg, RuleKind::kOffset, -static_cast<int64_t>(c.Uleb()) * cie.data_align);
          break;
        }
        default: return false;
      }
    }
    if (advance != 0) {
      if (loc + advance > target) return c.ok;
      loc += advance;
    }
  }
  return c.ok;
}

// The FDE that covers pc, through the module's .eh_frame_hdr search table.
bool FindFde(const ThreadDump& thread, const MappingList& mappings, uint64_t pc, uint64_t* fde) {
  const MappingInfo* module = StackWalker::FindModule(mappings, pc);
  if (!module || !module->executable) return false;
  const uint64_t base = module->start;
  Elf64_Ehdr eh;
  if (!Read(thread, base, &eh, sizeof(eh)) || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum > 64)
    return false;
  uint64_t hdr = 0;
  for (int i = 0; i < eh.e_phnum && hdr == 0; ++i) {
    Elf64_Phdr ph;
    if (!Read(thread, base + eh.e_phoff + static_cast<uint64_t>(i) * sizeof(ph), &ph, sizeof(ph))) return false;
    if (ph.p_type == PT_GNU_EH_FRAME) hdr = base + ph.p_vaddr;
  }
  if (hdr == 0) return false;
  uint8_t head[32];
  if (!Read(thread, hdr, head, sizeof(head))) return false;
  if (head[0] != 1 || head[3] != (kPeDatarel | kPeSdata4)) return false;
  Cursor c{head + 4, head + sizeof(head), hdr + 4};
  c.Pointer(head[1], hdr);  // the .eh_frame address, not needed
  const uint64_t count = c.Pointer(head[2], hdr);
  if (!c.ok || count == 0 || count > (1u << 24)) return false;
  const uint64_t table = c.address;
  // The last entry whose start is at or before pc.
  uint64_t low = 0, high = count;
  while (high - low > 1) {
    const uint64_t mid = low + (high - low) / 2;
    int32_t start;
    if (!Read(thread, table + mid * 8, &start, 4)) return false;
    if (hdr + static_cast<int64_t>(start) <= pc) low = mid;
    else high = mid;
  }
  int32_t entry[2];
  if (!Read(thread, table + low * 8, entry, 8)) return false;
  if (hdr + static_cast<int64_t>(entry[0]) > pc) return false;
  *fde = hdr + static_cast<int64_t>(entry[1]);
  return true;
}

}  // namespace

Registers FromContext(const crash_arch::RawContext& c) {
  Registers r;
  const uint64_t v[kRegisterCount] = {c.rax, c.rdx, c.rcx, c.rbx, c.rsi, c.rdi, c.rbp, c.rsp, c.r8,
                                      c.r9,  c.r10, c.r11, c.r12, c.r13, c.r14, c.r15, c.rip};
  memcpy(r.value, v, sizeof(v));
  return r;
}

void ToContext(const Registers& r, crash_arch::RawContext* c) {
  uint64_t* fields[kRegisterCount] = {&c->rax, &c->rdx, &c->rcx, &c->rbx, &c->rsi, &c->rdi,
                                      &c->rbp, &c->rsp, &c->r8,  &c->r9,  &c->r10, &c->r11,
                                      &c->r12, &c->r13, &c->r14, &c->r15, &c->rip};
  for (int i = 0; i < kRegisterCount; ++i) *fields[i] = r.value[i];
}

StepResult Step(const ThreadDump& thread, const MappingList& mappings, bool innermost, Registers* regs) {
  const uint64_t pc = regs->value[kReturnRegister];
  // A return address may lie just past its function (a call that does not return): its call
  // is one byte back.
  const uint64_t lookup = innermost ? pc : pc - 1;
  uint64_t fde_address = 0;
  if (!thread.read_code || !FindFde(thread, mappings, lookup, &fde_address)) return StepResult::kNoTable;
  uint8_t fde_bytes[kMaxEntryBytes], cie_bytes[kMaxEntryBytes];
  uint64_t fde_length = 0;
  if (!ReadEntry(thread, fde_address, fde_bytes, &fde_length)) return StepResult::kNoTable;
  Cursor f{fde_bytes, fde_bytes + fde_length, fde_address + 4};
  const uint64_t cie_pointer = f.Fixed(4);
  if (!f.ok || cie_pointer == 0) return StepResult::kNoTable;
  Cie cie;
  if (!ParseCie(thread, fde_address + 4 - cie_pointer, cie_bytes, &cie)) return StepResult::kNoTable;
  const uint64_t begin = f.Pointer(cie.fde_encoding, 0);
  const uint64_t range = f.Pointer(cie.fde_encoding & 0x0f, 0);
  if (cie.augmented) {
    const uint64_t size = f.Uleb();
    if (size > static_cast<uint64_t>(f.end - f.at)) return StepResult::kNoTable;
    f.at += size;
    f.address += size;
  }
  if (!f.ok || lookup < begin || lookup - begin >= range) return StepResult::kNoTable;

  Row initial;
  if (!Execute(cie, cie.instructions, cie.end, cie.address, begin, ~0ull, nullptr, &initial))
    return StepResult::kNoTable;
  Row row = initial;
  if (!Execute(cie, f.at, f.end, f.address, begin, lookup, &initial, &row)) return StepResult::kNoTable;
  if (row.rules[cie.return_register].kind == RuleKind::kUndefined) return StepResult::kOutermost;
  if (row.cfa_expression || row.cfa_register < 0 || row.cfa_register >= kRegisterCount)
    return StepResult::kNoTable;
  const uint64_t cfa = regs->value[row.cfa_register] + static_cast<uint64_t>(row.cfa_offset);
  Registers caller = *regs;
  for (int i = 0; i < kRegisterCount; ++i) {
    const Rule& rule = row.rules[i];
    switch (rule.kind) {
      case RuleKind::kSame: break;
      case RuleKind::kUndefined: caller.value[i] = 0; break;
      case RuleKind::kOffset: {
        uint64_t word;
        if (!StackWalker::ReadStackWord(thread.stack, cfa + static_cast<uint64_t>(rule.value), &word))
          return StepResult::kNoTable;
        caller.value[i] = word;
        break;
      }
      case RuleKind::kValOffset: caller.value[i] = cfa + static_cast<uint64_t>(rule.value); break;
      case RuleKind::kRegister:
        if (rule.value < 0 || rule.value >= kRegisterCount) return StepResult::kNoTable;
        caller.value[i] = regs->value[rule.value];
        break;
    }
  }
  caller.value[kReturnRegister] = caller.value[cie.return_register];
  caller.value[kRsp] = cfa;
  *regs = caller;
  return StepResult::kCaller;
}

}  // namespace crash_cfi

#endif
