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
