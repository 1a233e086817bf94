/* Crash probes for the native capture's tests: a short chain of frames with frame pointers that
   ends in a fault, so a walk and a debugger can be checked against the same crash; the C
   library's abort, raise and assert called from a probe frame; and a fault in a leaf function
   that keeps no frame. */
#undef NDEBUG
#include <assert.h>
#include <signal.h>
#include <stdlib.h>

#define PROBE __attribute__((noinline, visibility("default")))

volatile int pxne_probe_sink;

PROBE void pxne_probe_fault(volatile int* where) {
  *where = 1;
  pxne_probe_sink++;
}

PROBE void pxne_probe_middle(volatile int* where) {
  pxne_probe_fault(where);
  pxne_probe_sink++;
}

PROBE void pxne_probe_segv(void) {
  pxne_probe_middle((volatile int*)0);
  pxne_probe_sink++;
}

PROBE void pxne_probe_abort(void) {
  abort();
  pxne_probe_sink++;
}

/* SIGABRT sent by the thread to itself as abort() does, but from a frame of the probe: the
   x86_64 walk follows frame pointers, which the C library's own frames do not keep. */
PROBE void pxne_probe_abort_here(void) {
#if defined(__x86_64__)
  long pid, tid, ret;
  __asm__ volatile("syscall" : "=a"(pid) : "a"(39L) : "rcx", "r11", "memory");  /* getpid */
  __asm__ volatile("syscall" : "=a"(tid) : "a"(186L) : "rcx", "r11", "memory"); /* gettid */
  __asm__ volatile("syscall"
                   : "=a"(ret)
                   : "a"(234L), "D"(pid), "S"(tid), "d"((long)SIGABRT)
                   : "rcx", "r11", "memory"); /* tgkill */
  (void)ret;
#else
  abort();
#endif
  pxne_probe_sink++;
}

PROBE void pxne_probe_raise(void) {
  raise(SIGABRT);
  pxne_probe_sink++;
}

PROBE void pxne_probe_assert(int value) {
  assert(value == 42);
  pxne_probe_sink++;
}

/* A leaf that sets up no frame: its caller's return address is right at the stack pointer and
   the frame pointer is still the caller's. */
#if defined(__x86_64__)
__asm__(".text\n"
        ".globl pxne_probe_leaf_fault\n"
        ".type pxne_probe_leaf_fault, @function\n"
        "pxne_probe_leaf_fault:\n"
        ".cfi_startproc\n"
        "  movl $1, (%rdi)\n"
        "  ret\n"
        ".cfi_endproc\n"
        ".size pxne_probe_leaf_fault, .-pxne_probe_leaf_fault\n");
void pxne_probe_leaf_fault(volatile int* where);
#else
PROBE void pxne_probe_leaf_fault(volatile int* where) { *where = 1; }
#endif

PROBE void pxne_probe_leaf_caller(volatile int* where) {
  pxne_probe_leaf_fault(where);
  pxne_probe_sink++;
}

PROBE void pxne_probe_leaf(void) {
  pxne_probe_leaf_caller((volatile int*)0);
  pxne_probe_sink++;
}

/* The other fault kinds: a bus error on a mapping past its file's end, an integer division by
   zero, an undefined instruction. */
PROBE void pxne_probe_bus(volatile int* beyond_file) {
  *beyond_file = 1;
  pxne_probe_sink++;
}

PROBE int pxne_probe_divide(int divisor) {
  int result = 1000 / divisor;
  pxne_probe_sink++;
  return result;
}

PROBE void pxne_probe_illegal(void) {
  __builtin_trap();
}

/* A fault in a callback that the C library's sort calls: the library's own frames, without
   frame pointers, lie between the faulting probe frame and the probe frame that sorted. */
static int pxne_probe_compare(const void* a, const void* b) {
  *(volatile int*)0 = *(const int*)a - *(const int*)b;
  return 0;
}

PROBE void pxne_probe_sort(void) {
  int values[4] = {4, 3, 2, 1};
  qsort(values, 4, sizeof(values[0]), pxne_probe_compare);
  pxne_probe_sink += values[0];
}

/* Endless recursion with a frame of its own each time, for the overflow of a thread's stack. */
PROBE int pxne_probe_recurse(int depth) {
  volatile char pad[64];
  pad[0] = (char)depth;
  if (pxne_probe_sink < 0) return 0;
  return pxne_probe_recurse(depth + 1) + pad[0];
}
