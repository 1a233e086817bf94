// The stack walker on synthetic stacks and mappings, the page arena, and the register image
// filled from a signal context's bytes. Built for the host and, under qemu, for arm64.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "crash/common/tarzo_crash_logger.h"
#include "base/thread/mutex.h"
#include "crash/native/native_arch.h"
#include "crash/native/page_arena.h"
#include "crash/native/tarzo_native_crash_stack.h"

using crash_arch::Fp;
using crash_arch::Lr;
using crash_arch::Pc;
using crash_arch::Sp;

namespace {

constexpr uint64_t kCall = crash_arch::kCallInstructionBytes;
constexpr uint64_t kLibStart = 0x7000000000ull;
constexpr uint64_t kLibSize = 0x20000;
constexpr uint64_t kOtherStart = 0x7100000000ull;
constexpr uint64_t kAnonStart = 0x6000000000ull;
constexpr uint64_t kStackStart = 0x7ff0000000ull;

class Lines {
 public:
  Lines() {
    TarzoCrashLogger::GetInstance().SetLogCallback([this](int32_t, const std::string&, const std::string& m) {
      MutexLock lock(&mutex_);
      lines_.push_back(m);
    });
  }
  ~Lines() { TarzoCrashLogger::GetInstance().SetLogCallback(nullptr); }
  bool Has(const std::string& text) {
    MutexLock lock(&mutex_);
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  Mutex mutex_;
  std::vector<std::string> lines_ PXNE_GUARDED_BY(mutex_);
};

MappingInfo Mapping(uint64_t start, uint64_t size, const char* name, bool executable = true, uint64_t offset = 0) {
  MappingInfo m;
  m.start = m.system_start = start;
  m.size = size;
  m.system_end = start + size;
  m.offset = offset;
  m.executable = executable;
  snprintf(m.name, sizeof(m.name), "%s", name);
  return m;
}

// A stack copy of 4 KiB at kStackStart with words placed by address.
struct Stack {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(4096, 0);
  void Put(uint64_t address, uint64_t value) { memcpy(&bytes[address - kStackStart], &value, 8); }
  StackCopy Copy() const { return {kStackStart, bytes.data(), bytes.size()}; }
};

struct Walk {
  PageArena arena;
  MappingList mappings{&arena, 16};
  FrameList frames{&arena, 16};
  ThreadDump thread;

  Walk() {
    mappings.push_back(Mapping(kLibStart, kLibSize, "/data/app/pkg/lib/arm64/libalpha.so"));
    mappings.push_back(Mapping(kOtherStart, 0x10000, "/system/lib64/libc.so"));
    mappings.push_back(Mapping(kAnonStart, 0x10000, "", true));
    mappings.push_back(Mapping(kStackStart, 0x1000, "", false));
  }
  void Registers(uint64_t pc, uint64_t sp, uint64_t fp, uint64_t lr) {
    Pc(thread.context) = pc;
    Sp(thread.context) = sp;
    Fp(thread.context) = fp;
    Lr(thread.context) = lr;
  }
  void Run(const Stack& stack) {
    thread.stack = stack.Copy();
    EXPECT_TRUE(StackWalker::Walk(thread, mappings, &frames));
  }
};

}  // namespace

// The frame-record walk with a link register, as arm64 keeps it; x86_64 has its own below.
#if defined(PXNE_CRASH_ARCH_ARM64)
TEST(StackWalker, FollowsTheFrameRecordChainIntoModules) {
  Stack stack;
  const uint64_t fp1 = kStackStart + 0x100, fp2 = kStackStart + 0x200;
  stack.Put(fp1, fp2);
  stack.Put(fp1 + 8, kOtherStart + 0x800);  // return into libc
  stack.Put(fp2, 0);
  stack.Put(fp2 + 8, 0);
  Walk w;
  w.Registers(kLibStart + 0x1234, kStackStart + 0x40, fp1, kLibStart + 0x2000);
  w.Run(stack);
  ASSERT_EQ(w.frames.size(), 3u);
  EXPECT_EQ(w.frames[0].pc, 0x1234u);
  EXPECT_STREQ(w.frames[0].module, "/data/app/pkg/lib/arm64/libalpha.so");
  EXPECT_EQ(w.frames[1].pc, 0x2000u - kCall);
  EXPECT_STREQ(w.frames[1].module, "/data/app/pkg/lib/arm64/libalpha.so");
  EXPECT_EQ(w.frames[2].pc, 0x800u - kCall);
  EXPECT_STREQ(w.frames[2].module, "/system/lib64/libc.so");
}

TEST(StackWalker, ZeroFramePointerGivesOneCallerThenTerminates) {
  Lines lines;
  Stack stack;
  Walk w;
  w.Registers(kLibStart + 0x100, kStackStart + 0x40, 0, kLibStart + 0x300);
  w.Run(stack);
  ASSERT_EQ(w.frames.size(), 2u);
  EXPECT_EQ(w.frames[1].pc, 0x300u - kCall);
  EXPECT_EQ(Sp(w.frames[1].context), kStackStart + 0x40) << "the first caller may keep the sp";
  EXPECT_TRUE(lines.Has("Stackwalker::GetCallerFrame: Terminate"));
}

TEST(StackWalker, ChainLeavingTheCopyEnds) {
  Lines lines;
  Stack stack;
  const uint64_t fp1 = kStackStart + 0x100;
  stack.Put(fp1, kStackStart + 0x10000);  // outside the 4 KiB copy
  stack.Put(fp1 + 8, kLibStart + 0x500);
  Walk w;
  w.Registers(kLibStart + 0x100, kStackStart + 0x40, fp1, kLibStart + 0x300);
  w.Run(stack);
  ASSERT_EQ(w.frames.size(), 2u);
  EXPECT_TRUE(lines.Has("Unable to read caller_fp from last_fp"));
}

TEST(StackWalker, LowReturnAddressLeavesNoFrame) {
  Lines lines;
  Stack stack;
  const uint64_t fp1 = kStackStart + 0x100;
  stack.Put(fp1, kStackStart + 0x200);
  stack.Put(fp1 + 8, 0x800);  // below 4096
  Walk w;
  w.Registers(kLibStart + 0x100, kStackStart + 0x40, fp1, kLibStart + 0x300);
  w.Run(stack);
  ASSERT_EQ(w.frames.size(), 2u);
  EXPECT_TRUE(lines.Has("Stackwalker::GetCallerFrame: Terminate"));
}

TEST(StackWalker, PointerTagsAreMaskedOnlyBackIntoAModule) {
  Walk w;
  const uint64_t mask = StackWalker::MaskFor(w.mappings);
  EXPECT_EQ(mask, 0x7fffffffffull) << "every bit below the top module end's highest bit";
  const uint64_t tagged = kLibStart + 0x444 + (0x5aull << 48);
  EXPECT_EQ(StackWalker::StripPointerTag(tagged, w.mappings, mask), kLibStart + 0x444);
  const uint64_t nowhere = 0x6800000000ull + (0x5aull << 48);
  EXPECT_EQ(StackWalker::StripPointerTag(nowhere, w.mappings, mask), nowhere);

  Stack stack;
  const uint64_t fp1 = kStackStart + 0x100;
  stack.Put(fp1, fp1 + 0x80);
  stack.Put(fp1 + 8, kOtherStart + 0x40 + (0x2bull << 52));
  w.Registers(kLibStart + 0x100, kStackStart + 0x40, fp1, tagged);
  w.Run(stack);
  ASSERT_GE(w.frames.size(), 3u);
  EXPECT_EQ(w.frames[1].pc, 0x444u - kCall);
  EXPECT_EQ(w.frames[2].pc, 0x40u - kCall);
  EXPECT_STREQ(w.frames[2].module, "/system/lib64/libc.so");
}

TEST(StackWalker, AnonymousPcStaysAbsoluteAndTheWalkGoesOn) {
  Lines lines;
  Stack stack;
  const uint64_t fp1 = kStackStart + 0x100;
  stack.Put(fp1, 0);
  stack.Put(fp1 + 8, 0);
  Walk w;
  w.Registers(kAnonStart + 0x10, kStackStart + 0x40, fp1, kLibStart + 0x300);
  w.Run(stack);
  ASSERT_GE(w.frames.size(), 2u);
  EXPECT_EQ(w.frames[0].pc, kAnonStart + 0x10);
  EXPECT_STREQ(w.frames[0].module, "");
  EXPECT_EQ(w.frames[1].pc, 0x300u - kCall);
  EXPECT_TRUE(lines.Has("not find module for address"));
}
#endif

TEST(StackWalker, ResolvesAtMost31Frames) {
  Lines lines;
  Stack stack;
  // A chain of 40 records, each returning into the library.
  for (int i = 0; i < 40; ++i) {
    const uint64_t fp = kStackStart + 0x100 + 0x20 * i;
    stack.Put(fp, fp + 0x20);
    stack.Put(fp + 8, kLibStart + 0x1000 + 0x10 * i);
  }
  Walk w;
  w.Registers(kLibStart + 0x100, kStackStart + 0x40, kStackStart + 0x100, kLibStart + 0x300);
  w.Run(stack);
  EXPECT_EQ(w.frames.size(), 31u);
  EXPECT_TRUE(lines.Has("scanned_frames exceed max scan frames"));
}

// The crashed thread's registers as each adapter fills them: arm64 keeps x29 and x30, x86_64
// takes the record its rbp points to from the stack copy.
void Crashed(Walk& w, const Stack& stack, uint64_t pc, uint64_t sp, uint64_t frame_pointer, uint64_t link) {
#if defined(PXNE_CRASH_ARCH_ARM64)
  (void)stack;
  w.Registers(pc, sp, frame_pointer, link);
#else
  (void)link;  // no link register: a leaf's return address is on the stack
  std::vector<uint8_t> general(crash_arch::kGeneralRegsBytes, 0);
  memcpy(&general[4 * 8], &frame_pointer, 8);
  memcpy(&general[16 * 8], &pc, 8);
  memcpy(&general[19 * 8], &sp, 8);
  const StackCopy copy = stack.Copy();
  crash_arch::FillFromThreadRegs(&w.thread.context, general.data(), nullptr, &StackWalker::ReadStackWordOf, &copy);
#endif
}

// abort() from the library: the C library's frames keep no record, so the frame pointer is still
// the library function's; their return addresses lie below the record it points to.
TEST(StackWalker, FramesWithoutRecordsBelowTheNextRecordAreScanned) {
  Stack stack;
  const uint64_t sp = kStackStart + 0x40, r1 = kStackStart + 0x100, r2 = kStackStart + 0x200;
#if defined(PXNE_CRASH_ARCH_X86_64)
  stack.Put(sp, kOtherStart + 0x300);  // the leaf's return, at its stack pointer
#endif
  stack.Put(sp + 0x10, 0x1234);               // not an address of code
  stack.Put(sp + 0x18, kAnonStart + 0x10000); // just past a mapping
  stack.Put(sp + 0x20, kLibStart + 0x500);    // abort's return into the library
  stack.Put(r1, r2);
  stack.Put(r1 + 8, kLibStart + 0x900);
  stack.Put(r2, 0);
  stack.Put(r2 + 8, 0);
  Walk w;
  Crashed(w, stack, kOtherStart + 0x100, sp, r1, kOtherStart + 0x300);
  w.Run(stack);
  ASSERT_EQ(w.frames.size(), 4u);
  const struct {
    uint64_t pc;
    const char* module;
  } want[] = {{0x100, "/system/lib64/libc.so"},
              {0x300 - kCall, "/system/lib64/libc.so"},
              {0x500 - kCall, "/data/app/pkg/lib/arm64/libalpha.so"},
              {0x900 - kCall, "/data/app/pkg/lib/arm64/libalpha.so"}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(w.frames[i].pc, want[i].pc);
    EXPECT_STREQ(w.frames[i].module, want[i].module);
  }
}

// A frame pointer used for something else breaks the chain at once: the scan takes over, and
// a record found just below a scanned return address lets the chain go on.
TEST(StackWalker, ABrokenChainIsContinuedByTheScan) {
  Stack stack;
  const uint64_t sp = kStackStart + 0x40, r = kStackStart + 0x100, r2 = kStackStart + 0x200;
  stack.Put(sp + 0x40, kLibStart + 0x500);
  stack.Put(sp + 0x60, r);  // a record: the next one, then the return
  stack.Put(sp + 0x68, kLibStart + 0x700);
  stack.Put(r, r2);
  stack.Put(r + 8, kLibStart + 0x900);
  stack.Put(r2, 0);
  stack.Put(r2 + 8, 0);
  Walk w;
  Crashed(w, stack, kLibStart + 0x100, sp, 0x12345, 0);
  w.Run(stack);
  ASSERT_EQ(w.frames.size(), 4u);
  const uint64_t want[] = {0x100, 0x500 - kCall, 0x700 - kCall, 0x900 - kCall};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(w.frames[i].pc, want[i]) << i;
    EXPECT_STREQ(w.frames[i].module, "/data/app/pkg/lib/arm64/libalpha.so");
  }
}

#if defined(PXNE_CRASH_ARCH_X86_64)
// A leaf keeps no frame: its caller is the return address at the stack pointer, and the frame
// pointer, still the caller's, gives the caller's caller.
TEST(StackWalker, ALeafsCallerComesFromTheStackPointer) {
  Stack stack;
  const uint64_t sp = kStackStart + 0x40, r1 = kStackStart + 0x80, r2 = kStackStart + 0xc0;
  stack.Put(sp, kLibStart + 0x300);
  stack.Put(r1, r2);
  stack.Put(r1 + 8, kLibStart + 0x600);
  stack.Put(r2, 0);
  stack.Put(r2 + 8, 0);
  Walk w;
  Crashed(w, stack, kLibStart + 0x100, sp, r1, 0);
  w.Run(stack);
  ASSERT_EQ(w.frames.size(), 3u);
  EXPECT_EQ(w.frames[0].pc, 0x100u);
  EXPECT_EQ(w.frames[1].pc, 0x300u - kCall);
  EXPECT_EQ(w.frames[2].pc, 0x600u - kCall);
}
#endif

TEST(StackWalker, StackWordsComeOnlyFromInsideTheCopy) {
  Stack stack;
  stack.Put(kStackStart + 4088, 42);
  const StackCopy copy = stack.Copy();
  uint64_t v = 0;
  EXPECT_TRUE(StackWalker::ReadStackWord(copy, kStackStart + 4088, &v));
  EXPECT_EQ(v, 42u);
  EXPECT_FALSE(StackWalker::ReadStackWord(copy, kStackStart + 4089, &v));
  EXPECT_FALSE(StackWalker::ReadStackWord(copy, kStackStart - 8, &v));
  EXPECT_FALSE(StackWalker::ReadStackWord(copy, ~0ull - 3, &v));
  EXPECT_FALSE(StackWalker::ReadStackWord(StackCopy(), kStackStart, &v));
}

TEST(StackWalker, UsableModulesAndTheTopOne) {
  PageArena arena;
  MappingList list(&arena, 4);
  EXPECT_EQ(StackWalker::FindTopModule(list), nullptr);
  EXPECT_EQ(StackWalker::MaskFor(list), ~0ull);
  list.push_back(Mapping(0x10000, 0x1000, "/a.so", false, 0));        // offset 0: usable
  list.push_back(Mapping(0x20000, 0x1000, "/b.so", false, 0x1000));   // data segment: not
  list.push_back(Mapping(0x30000, 0x800, "/c.so", true, 0));          // too small
  list.push_back(Mapping(0x40000, 0x1000, "", true, 0));              // unnamed
  EXPECT_TRUE(StackWalker::IsUsableModule(list[0]));
  EXPECT_FALSE(StackWalker::IsUsableModule(list[1]));
  EXPECT_FALSE(StackWalker::IsUsableModule(list[2]));
  EXPECT_FALSE(StackWalker::IsUsableModule(list[3]));
  ASSERT_NE(StackWalker::FindTopModule(list), nullptr);
  EXPECT_STREQ(StackWalker::FindTopModule(list)->name, "/a.so");
  EXPECT_EQ(StackWalker::FindModule(list, 0x20010), nullptr);
}

TEST(PageArena, ServesPiecesFromPagesAndFreesThemAtOnce) {
  PageArena arena;
  EXPECT_EQ(arena.Allocate(0), nullptr);
  auto* a = static_cast<uint8_t*>(arena.Allocate(100));
  auto* b = static_cast<uint8_t*>(arena.Allocate(100));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(arena.page_count(), 1u) << "the second piece comes from the same page";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  memset(a, 1, 100);
  memset(b, 2, 100);
  EXPECT_EQ(a[99], 1);
  auto* big = static_cast<uint8_t*>(arena.Allocate(16000));
  ASSERT_NE(big, nullptr);
  memset(big, 3, 16000);
  const size_t page = static_cast<size_t>(getpagesize());
  EXPECT_EQ(arena.page_count(), 1u + (16000 + 16 + page - 1) / page);
  ArenaVector<int> values(&arena, 2);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(values.push_back(i));
  values.erase(0);
  EXPECT_EQ(values.size(), 99u);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values.back(), 99);
  arena.FreeAll();
  EXPECT_EQ(arena.page_count(), 0u);
}

#if defined(PXNE_CRASH_ARCH_ARM64)
// A user context image as the kernel lays it out: registers after the fault address, then the
// FP/SIMD record first in the extension area.
TEST(Arm64Registers, FilledFromTheUserContextImageAndPrinted) {
  std::vector<uint8_t> uc(crash_arch::kUserContextBytes, 0);
  auto put64 = [&](size_t at, uint64_t v) { memcpy(&uc[at], &v, 8); };
  for (int i = 0; i < 31; ++i) put64(184 + 8 * i, 0x1000 + i);
  put64(432, 0x7ff000);    // sp
  put64(440, 0x400123);    // pc
  put64(448, 0x60000000);  // pstate
  const uint32_t magic = crash_arch::kFpRecordMagic, size = 528, fpsr = 0x10, fpcr = 0x20;
  memcpy(&uc[464], &magic, 4);
  memcpy(&uc[468], &size, 4);
  memcpy(&uc[472], &fpsr, 4);
  memcpy(&uc[476], &fpcr, 4);
  uc[480] = 0xab;  // v0's first byte
  EXPECT_EQ(crash_arch::UserContextStackPointer(uc.data()), 0x7ff000u);
  const void* fp = crash_arch::UserContextFpRecord(uc.data());
  ASSERT_EQ(fp, &uc[464]);
  crash_arch::RawContext c;
  crash_arch::FillFromUserContext(&c, uc.data(), static_cast<const uint8_t*>(fp), nullptr, nullptr);
  EXPECT_EQ(c.flags, 0x80000006u);
  EXPECT_EQ(c.x[29], 0x101du);
  EXPECT_EQ(c.sp, 0x7ff000u);
  EXPECT_EQ(c.pc, 0x400123u);
  EXPECT_EQ(c.fpsr, 0x10u);
  EXPECT_EQ(c.fpcr, 0x20u);
  EXPECT_EQ(c.v[0][0] & 0xff, 0xabu);
  const std::string text = crash_arch::RegisterText(c);
  EXPECT_EQ(text.substr(0, 48), "  x0   0000000000001000  x1   0000000000001001  ");
  EXPECT_NE(text.find("  x28  000000000000101c  x29  000000000000101d  x30  000000000000101e\r\n"), std::string::npos);
  EXPECT_NE(text.find("  sp   00000000007ff000  pc   0000000000400123  pstate 0000000060000000\n"),
            std::string::npos);

  memset(&uc[464], 0, 4);
  EXPECT_EQ(crash_arch::UserContextFpRecord(uc.data()), nullptr) << "no FP record without its magic";
}

TEST(Arm64Registers, FilledFromThePtraceBlocks) {
  std::vector<uint8_t> general(crash_arch::kGeneralRegsBytes, 0), fp(crash_arch::kFpRegsBytes, 0);
  for (int i = 0; i < 31; ++i) {
    const uint64_t v = 0x2000 + i;
    memcpy(&general[8 * i], &v, 8);
  }
  const uint64_t sp = 0x7ee000, pc = 0x500000;
  memcpy(&general[248], &sp, 8);
  memcpy(&general[256], &pc, 8);
  const uint32_t fpsr = 7;
  memcpy(&fp[512], &fpsr, 4);
  EXPECT_EQ(crash_arch::StackPointerOfRegs(general.data()), sp);
  crash_arch::RawContext c;
  crash_arch::FillFromThreadRegs(&c, general.data(), fp.data(), nullptr, nullptr);
  EXPECT_EQ(c.x[30], 0x201eu);
  EXPECT_EQ(c.pc, pc);
  EXPECT_EQ(c.fpsr, 7u);
}
#endif

#if defined(PXNE_CRASH_ARCH_X86_64)
// x86_64 has no link register: the walker takes the frame record rbp points to.
TEST(X8664Registers, WalkerRecordComesFromTheSavedFramePointer) {
  Stack stack;
  const uint64_t rbp = kStackStart + 0x80;
  stack.Put(rbp, kStackStart + 0x100);
  stack.Put(rbp + 8, kLibStart + 0x77);
  const StackCopy copy = stack.Copy();
  std::vector<uint8_t> general(crash_arch::kGeneralRegsBytes, 0);
  memcpy(&general[4 * 8], &rbp, 8);  // rbp follows r15, r14, r13, r12
  crash_arch::RawContext c;
  crash_arch::FillFromThreadRegs(&c, general.data(), nullptr, &StackWalker::ReadStackWordOf, &copy);
  EXPECT_EQ(c.rbp, rbp);
  EXPECT_EQ(Fp(c), kStackStart + 0x100);
  EXPECT_EQ(Lr(c), kLibStart + 0x77);
}
#endif

#if defined(PXNE_CRASH_ARCH_X86_64)
namespace {

// Code bytes of the synthetic library: a call (E8 rel32) before each return address the test
// names, anything else elsewhere.
struct Code {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kLibSize, 0x90);
  void CallBefore(uint64_t address) { bytes[address - kLibStart - 5] = 0xe8; }
  void IndirectCallBefore(uint64_t address) {
    bytes[address - kLibStart - 2] = 0xff;
    bytes[address - kLibStart - 1] = 0xd0;
  }
  static bool Read(const void* source, uint64_t address, uint8_t* out, size_t n) {
    const Code* code = static_cast<const Code*>(source);
    if (address < kLibStart || address + n > kLibStart + kLibSize) return false;
    memcpy(out, &code->bytes[address - kLibStart], n);
    return true;
  }
};

void X86Registers(Walk& w, const Code& code, uint64_t pc, uint64_t sp, uint64_t rbp) {
  w.thread.context = crash_arch::RawContext();
  w.thread.context.rip = pc;
  w.thread.context.rsp = sp;
  w.thread.context.rbp = rbp;
  w.thread.read_code = &Code::Read;
  w.thread.code_source = &code;
}

}  // namespace

// Code of no file (a JVM's interpreter and stubs) is walked by its frame records, past the older
// return addresses its frames hold below them, to a return address that no call precedes (the
// interpreter pushes it and jumps), and on into a module. A pc in no code made no record: the
// caller's return address is at the stack pointer, and the record above it is the caller's.
TEST(X8664StackWalker, CodeOfNoFileIsWalkedByItsFrameRecords) {
  const uint64_t sp = kStackStart + 0x40, r1 = kStackStart + 0x100, r2 = kStackStart + 0x180,
                 r3 = kStackStart + 0x200;
  const uint64_t ret_a = kLibStart + 0x500, ret_b = kLibStart + 0x900, entry = kAnonStart + 0x200;
  Code code;
  code.CallBefore(ret_a);
  code.CallBefore(ret_b);
  {
    Stack stack;
    stack.Put(sp + 0x10, ret_a);  // an older return address inside the frame
    stack.Put(r1, r2);
    stack.Put(r1 + 8, entry);
    stack.Put(r2, r3);
    stack.Put(r2 + 8, entry);
    stack.Put(r3, 0);
    stack.Put(r3 + 8, ret_b);
    Walk w;
    X86Registers(w, code, kAnonStart + 0x10, sp, r1);
    w.Run(stack);
    ASSERT_EQ(w.frames.size(), 4u);
    const uint64_t want[] = {kAnonStart + 0x10, entry - kCall, entry - kCall, 0x900 - kCall};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(w.frames[i].pc, want[i]) << i;
    EXPECT_EQ(Sp(w.frames[1].context), r1 + 16);
    EXPECT_EQ(w.frames[2].context.rbp, r3);
    EXPECT_STREQ(w.frames[3].module, "/data/app/pkg/lib/arm64/libalpha.so");
  }
  {
    Stack stack;
    stack.Put(sp, ret_a);
    stack.Put(r1, 0);
    stack.Put(r1 + 8, ret_b);
    Walk w;
    X86Registers(w, code, 0, sp, r1);
    w.Run(stack);
    ASSERT_EQ(w.frames.size(), 3u);
    EXPECT_EQ(w.frames[1].pc, 0x500u - kCall);
    EXPECT_EQ(w.frames[2].pc, 0x900u - kCall);
  }
}

// Words that point into code but follow no call (a function pointer, a stale code address) are
// not frames; frames with a record and frames without one alternate as they lie on the stack.
TEST(X8664StackWalker, OnlyReturnAddressesAfterACallAreFrames) {
  Stack stack;
  Code code;
  const uint64_t sp = kStackStart + 0x40, r1 = kStackStart + 0x100, r2 = kStackStart + 0x180;
  const uint64_t ret_a = kLibStart + 0x500, ret_b = kLibStart + 0x900, ret_c = kLibStart + 0xd00;
  code.CallBefore(ret_a);
  code.IndirectCallBefore(ret_b);
  code.CallBefore(ret_c);
  stack.Put(sp + 0x08, kLibStart + 0x2000);  // a function pointer: no call before it
  stack.Put(sp + 0x10, 0x1234);
  stack.Put(sp + 0x20, ret_a);  // the frameless frame 0's caller
  stack.Put(r1 - 0x10, kLibStart + 0x3000);  // a stale code word in the caller's locals
  stack.Put(r1, r2);
  stack.Put(r1 + 8, ret_b);  // the caller's record
  stack.Put(r2, 0);
  stack.Put(r2 + 8, ret_c);
  Walk w;
  X86Registers(w, code, kLibStart + 0x100, sp, r1);
  w.Run(stack);
  ASSERT_EQ(w.frames.size(), 4u);
  const uint64_t want[] = {0x100, 0x500 - kCall, 0x900 - kCall, 0xd00 - kCall};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w.frames[i].pc, want[i]) << i;
  EXPECT_EQ(Sp(w.frames[1].context), sp + 0x28);
  EXPECT_EQ(w.frames[1].context.rbp, r1) << "a frame without a record keeps its caller's rbp";
  EXPECT_EQ(w.frames[2].context.rbp, r2) << "a record gives the saved rbp";
}

// rbp used for something else (no stack address): the return address found is kept and the
// walk goes on above it.
TEST(X8664StackWalker, AFramePointerOutsideTheStackKeepsTheReturnAddress) {
  Stack stack;
  Code code;
  const uint64_t sp = kStackStart + 0x40;
  const uint64_t ret_a = kLibStart + 0x500, ret_b = kLibStart + 0x900;
  code.CallBefore(ret_a);
  code.CallBefore(ret_b);
  stack.Put(sp, ret_a);
  stack.Put(sp + 0x30, ret_b);
  Walk w;
  X86Registers(w, code, kLibStart + 0x100, sp, 0x5555);
  w.Run(stack);
  ASSERT_EQ(w.frames.size(), 3u);
  EXPECT_EQ(w.frames[1].pc, 0x500u - kCall);
  EXPECT_EQ(w.frames[2].pc, 0x900u - kCall);
}

TEST(X8664StackWalker, CallFormsBeforeAReturnAddress) {
  const struct {
    std::vector<uint8_t> bytes;
    bool call;
  } cases[] = {
      {{0xe8, 1, 2, 3, 4}, true},                    // call rel32
      {{0x41, 0xff, 0xd3}, true},                    // call r11
      {{0xff, 0x10}, true},                          // call [rax]
      {{0xff, 0x14, 0x24}, true},                    // call [rsp]
      {{0xff, 0x15, 1, 2, 3, 4}, true},              // call [rip + disp32]
      {{0xff, 0x50, 0x08}, true},                    // call [rax + 8]
      {{0xff, 0x54, 0x24, 0x08}, true},              // call [rsp + 8]
      {{0xff, 0x90, 1, 2, 3, 4}, true},              // call [rax + disp32]
      {{0xff, 0x94, 0x24, 1, 2, 3, 4}, true},        // call [rsp + disp32]
      {{0xff, 0xe0}, false},                         // jmp rax
      {{0xff, 0x25, 1, 2, 3, 4}, false},             // jmp [rip + disp32]
      {{0xe9, 1, 2, 3, 4}, false},                   // jmp rel32
      {{0x0f, 0x1f, 0x44, 0x00, 0x00}, false},       // nop
      {{0xc3}, false},                               // ret
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> before(8, 0x90);
    std::copy(c.bytes.begin(), c.bytes.end(), before.end() - c.bytes.size());
    EXPECT_EQ(StackWalker::FollowsCall(before.data(), before.size()), c.call) << int(c.bytes[0]) << " " << int(c.bytes[1]);
  }
}
#endif
