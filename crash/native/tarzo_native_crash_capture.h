// Native crash capture: one signal handler for the signals that mean a crash, a dump of the
// crashed process written by a sub-process that traces it from outside, and then the signal
// passed on to whatever handled it before. The handler runs in signal context and only does
// async-signal-safe work on memory set aside before the crash: raw system calls, atomics and
// futexes, and copies into the capture instance. Statistics of the crash are taken in the dump
// sub-process (as crash-time records) or at the next start; the upload happens at the next start.
#pragma once

#include <signal.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <thread>

#include "crash/capture/tarzo_capture_base.h"
#include "crash/native/native_types.h"

class TarzoNativeCrashCapture : public TarzoCaptureBase {
 public:
  // The signals that mean a crash, in installing order. SIGXCPU and SIGXFSZ (resource limits,
  // often ignored on purpose) and the termination and notification signals are left alone.
  static constexpr int kSignals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS, SIGSTKFLT};
  static constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
  // The dump sub-process runs ordinary code (stdio, strings, a 64 KiB ELF read buffer): a
  // stack of a few pages would overflow in it.
  static constexpr size_t kSubProcessStackBytes = 512 * 1024;
  // Earlier actions kept per signal; an older one is dropped when a newer one would not fit.
  static constexpr int kSavedActionsPerSignal = 8;

  // Called in signal context when a dump could not be had ("CreateSubProcessFail: -2",
  // "SubProcessExitWith pid: 12, Status: 9"): it must be async-signal-safe.
  using FailureHook = void (*)(const char* detail);

  static std::shared_ptr<TarzoNativeCrashCapture> GetInstance();

  static void InstallHandler();
  static void SignalHandler(int signal, siginfo_t* info, void* context);
  static bool HandleSignal(TarzoNativeCrashCapture* capture, int signal, siginfo_t* info, void* context);
  // 0 when the child ended with status 0; its exit code or raw wait status otherwise; -1 no
  // stack; -2 the clone failed.
  static int CreateSubProcess(TarzoNativeCrashCapture* capture, siginfo_t* info, void* context);
  // The child: 0 dump handled, 1 the dump's Init failed, 2 writing failed.
  static int HandleSignalInSubProcess(TarzoNativeCrashCapture* capture, pid_t crashed_pid);

  static void SetFailureHook(FailureHook hook);
  // Handler diagnostics (signal context has no logger): lines written to fd as they happen;
  // -1 drops them.
  static void SetHandlerLogFd(int fd);
  // Runs in the dump sub-process before anything else (tests stall a dump with it).
  static void SetSubProcessHookForTest(void (*hook)());
  // The thread now inside the handler, 0 when none.
  static pid_t HandlerTid();
  static int SavedActionCount(int signal);

  NativeCrashContext& context() { return context_; }

 protected:
  bool Register() override { return true; }
  void UnRegister() override {}
  void Active() override;
  void Inactive() override;

 private:
  NativeCrashContext context_;
};

class TarzoNativeCrashObserver {
 public:
  static TarzoNativeCrashObserver& GetInstance();

  bool TryClaim(pid_t tid);
  void BeginHandle();
  void EndHandle();
  void NotifyHandleEnd();
  // Until the observer waits for the dump's end, at most ms: until then it may hold the
  // logger's lock or the allocator's, and a dump child cloned meanwhile would inherit them held.
  void WaitObserverParked(int64_t ms);
  // After a dump that ended by a signal, until the observer has logged its kill, at most ms:
  // it kills before it logs, and the process may end as soon as the dump has.
  void WaitKillLogged(int64_t ms);
  // Waits once for the end of the handling that another thread claimed.
  void WaitHandleEnd(uint32_t seen);
  uint32_t end_sequence() const { return end_seq_.load(); }
  void Reset();

  // Shorter limits for tests; the process's own are 30 s for a claim to begin, 3 s for a dump
  // and 30 s for the application to revive.
  void SetLimitsForTest(int64_t claim_wait_ms, int64_t handle_ms, int64_t revive_ms);

  std::atomic<int32_t> active{-1};
  std::atomic<int64_t> crash_time{0};
  std::atomic<int32_t> handling_tid{0};
  std::atomic<int32_t> claim_state{-1};
  std::atomic<bool> handling{false};
  std::atomic<int32_t> step{0};
  std::atomic<int32_t> observer_tid{0};
  std::atomic<int32_t> child_pid{0};

 private:
  TarzoNativeCrashObserver();
  // Until the thread is parked, at most wait_ms (-1: no limit).
  void StartThread(int64_t wait_ms);
  // In a child forked after the monitor was made: fresh state and an observer thread of its own.
  void RestartInChild();
  void ObserverLoop();
  void WakeObserver();
  // Waits until the wake sequence moves past seen or ms pass (-1: no limit).
  void WaitWake(uint32_t seen, int64_t ms);
  // Until the step reaches wanted or ms pass.
  void WaitStep(int32_t wanted, int64_t ms);
  void SleepMs(int64_t ms);
  void CheckActive();

  std::atomic<uint32_t> wake_seq_{0};
  std::atomic<uint32_t> end_seq_{0};
  // The step the observer waits for while it touches nothing but atomics (0: busy).
  static constexpr int32_t kParkedIdle = -1;  // waiting for a crash
  std::atomic<int32_t> parked_for_{0};
  std::atomic<bool> kill_logged_{false};
  std::atomic<int64_t> claim_wait_ms_{30000};
  std::atomic<int64_t> handle_ms_{3000};
  std::atomic<int64_t> revive_ms_{30000};
  std::thread thread_;
};
