/* Crash probes for the native capture's tests: a short chain of frames with frame pointers that
   ends in a fault, so a walk and a debugger can be checked against the same crash. */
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
