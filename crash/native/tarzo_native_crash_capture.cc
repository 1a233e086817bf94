/*
 * Catches crash signals and has a separate process dump the crashed one. The thread that claims a
 * crash copies its signal information and registers into the capture's context, clones a child,
 * permits it to trace, sends a byte through a pipe and waits. The child writes the log file and
 * answers with its exit status. The signal then passes to the action installed before, or to the
 * default. An observer thread kills an overdue child, and later resets the state and reinstalls
 * the handlers if the process survives. Both threads coordinate through atomics and futexes.
 */
#include "crash/native/tarzo_native_crash_capture.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "crash/capture/tarzo_crash_capture_impl.h"
#include "crash/capture/tarzo_crash_log_file.h"
#include "crash/common/tarzo_crash_logger.h"
#include "crash/native/page_arena.h"
#include "crash/native/tarzo_native_crash_dump.h"
#include "base/thread/mutex.h"

#ifndef PR_SET_PTRACER
#define PR_SET_PTRACER 0x59616d61
#endif

// Before C++17, a static constexpr array that is indexed or iterated needs this definition as
// well, or linking fails.
constexpr int TarzoNativeCrashCapture::kSignals[];

namespace {

// The actions found in place for one signal, oldest first. InstallHandler appends and
// SignalHandler takes from the end, so repeated signals walk back from the newest action to the
// oldest.
struct SavedActionQueue {
  struct sigaction actions[TarzoNativeCrashCapture::kSavedActionsPerSignal];
  int count = 0;
};

SavedActionQueue g_saved[TarzoNativeCrashCapture::kSignalCount];
// The thread that holds the saved lists (0: nobody). Installs on ordinary threads and the
// handler in signal context both change them; a spin on an atomic is all signal context allows.
std::atomic<pid_t> g_saved_owner{0};
std::atomic<int32_t> g_install_count{0};
std::atomic<int> g_log_fd{-1};
// SafeFailure calls this hook in signal context, so it must keep to async-signal-safe work.
std::atomic<TarzoNativeCrashCapture::FailureHook> g_failure_hook{nullptr};
std::atomic<void (*)()> g_sub_process_hook{nullptr};
std::atomic<pid_t> g_handler_tid{0};
// A bound only for an observer that never parks (one blocked on a lock the crashed thread held).
constexpr int64_t kObserverParkMs = 1000;
// Likewise for an observer whose lines after a kill wait on a lock.
constexpr int64_t kKillLogMs = 2000;
// Made before any crash, so the handler never makes it.
TarzoNativeCrashCapture* g_capture = nullptr;

pid_t RawGettid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Takes the saved lists. In signal context the wait is bounded, and a thread interrupted while
// holding them never waits for itself: false then, and the caller goes on without them.
bool LockSaved(bool in_handler) {
  const pid_t self = RawGettid();
  for (int spins = 0;; ++spins) {
    // A weak exchange may fail with the lock free. It then leaves 0 in expected, so the test
    // against self holds only when this very thread is the owner.
    pid_t expected = 0;
    if (g_saved_owner.compare_exchange_weak(expected, self, std::memory_order_acquire)) return true;
    if (expected == self) return false;
    if (in_handler && spins > 200000) return false;
    sched_yield();
  }
}

void UnlockSaved() { g_saved_owner.store(0, std::memory_order_release); }

// --- async-signal-safe text ---------------------------------------------------------------

struct SafeText {
  char buffer[256];
  size_t length = 0;

  void Put(char c) {
    // One byte stays free for the terminator that SafeFailure writes at length. Text beyond 255
    // characters is dropped.
    if (length + 1 < sizeof(buffer)) buffer[length++] = c;
  }
  void Put(const char* s) {
    while (s && *s) Put(*s++);
  }
  void PutNumber(long long v) {
    char digits[24];
    int n = 0;
    // Negating as unsigned also works for the lowest long long, whose positive value does not fit
    // the signed type. The digits come out lowest first and are put in reverse.
    unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    if (v < 0) Put('-');
    while (n) Put(digits[--n]);
  }
};

// Supports %d (a long long argument) and %s.
void FormatSafe(SafeText* out, const char* format, va_list args) {
  for (const char* p = format; *p; ++p) {
    if (*p != '%' || !p[1]) {
      out->Put(*p);
      continue;
    }
    ++p;
    if (*p == 'd')
      out->PutNumber(va_arg(args, long long));
    else if (*p == 's')
      out->Put(va_arg(args, const char*));
    else
      out->Put(*p);
  }
}

// Formats on the stack and calls write directly, so it can run in a signal handler. Each number
// must be passed as a long long, because FormatSafe reads that type for %d; hence the casts at the
// callers.
void SafeLog(int level, const char* format, ...) {
  const int fd = g_log_fd.load();
  if (fd < 0) return;
  SafeText text;
  text.Put(level >= kZelLogError ? "E " : level >= kZelLogWarn ? "W " : "I ");
  va_list args;
  va_start(args, format);
  FormatSafe(&text, format, args);
  va_end(args);
  text.Put('\n');
  ssize_t r;
  do {
    r = write(fd, text.buffer, text.length);
  } while (r < 0 && errno == EINTR);
}

void SafeFailure(const char* prefix, long long a, const char* middle = nullptr, long long b = 0) {
  SafeText text;
  text.Put(prefix);
  text.PutNumber(a);
  if (middle) {
    text.Put(middle);
    text.PutNumber(b);
  }
  text.buffer[text.length] = 0;
  SafeLog(kZelLogError, "crash failure: %s", text.buffer);
  if (auto hook = g_failure_hook.load()) hook(text.buffer);
}

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word");
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

// The position in kSignals is also the index into g_saved. A signal that is not in the list gives
// -1.
int SignalIndex(int signal) {
  for (int i = 0; i < TarzoNativeCrashCapture::kSignalCount; ++i)
    if (TarzoNativeCrashCapture::kSignals[i] == signal) return i;
  return -1;
}

// The argument of the raw rt_sigaction call below. Its mask is 8 bytes long, which is the size
// passed as the last argument.
struct KernelSigaction {
  void* handler;
  unsigned long flags;
  void* restorer;
  uint64_t mask;
};

// Goes straight to the kernel, past any wrapper around sigaction in the process.
void ResetToDefault(int signal) {
  KernelSigaction action = {reinterpret_cast<void*>(SIG_DFL), SA_RESTART, nullptr, 0};
  syscall(SYS_rt_sigaction, signal, &action, nullptr, 8);
}

void TriggerAgain(int signal, const siginfo_t* info) {
  // A hardware fault comes back by itself when the instruction runs again.
  const bool resend = signal == SIGABRT || !info || info->si_code <= 0;
  // Codes of 0 or less mark signals sent by a process or thread, such as kill (SI_USER, 0).
  // Returning from the handler would not bring those back.
  if (!resend) return;
  const pid_t pid = getpid();
  const pid_t tid = RawGettid();
  SafeLog(kZelLogInfo, "triggered again pid(%d), tid(%d) sig(%d) code(%d)", static_cast<long long>(pid),
          static_cast<long long>(tid), static_cast<long long>(signal),
          static_cast<long long>(info ? info->si_code : 0));
  // The signal is blocked while its handler runs, so this one stays pending until the handler
  // returns and then meets whatever action is installed by that time.
  const long r = syscall(SYS_tgkill, pid, tid, signal);
  SafeLog(kZelLogInfo, "triggered again with ret: %d", static_cast<long long>(r < 0 ? -1 : r));
  if (r < 0) _exit(1);
}

bool IsOurHandler(const struct sigaction& action) {
  // The flag is checked first because sa_sigaction and sa_handler may share storage: without
  // SA_SIGINFO the field is not known to hold this kind of handler.
  return (action.sa_flags & SA_SIGINFO) &&
         action.sa_sigaction == &TarzoNativeCrashCapture::SignalHandler;
}

// The mask holds back the other handled signals on this thread while the handler runs. SA_ONSTACK
// lets a thread with an alternate stack report an overflow of its normal one.
void BuildAction(struct sigaction* action) {
  memset(action, 0, sizeof(*action));
  action->sa_sigaction = &TarzoNativeCrashCapture::SignalHandler;
  action->sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action->sa_mask);
  for (int s : TarzoNativeCrashCapture::kSignals) sigaddset(&action->sa_mask, s);
}

// --- the child ----------------------------------------------------------------------------

struct ChildArgs {
  // These arguments lie at the low end of the child's stack block, while the stack grows down from
  // the high end.
  TarzoNativeCrashCapture* capture;
  pid_t crashed_pid;
};

int ChildEntry(void* argument) {
  // The copy has this thread alone; the locks the others held at the copy stay held in it.
  SoleThread::Enter();
  const ChildArgs* args = static_cast<const ChildArgs*>(argument);
  // A dump that outlives the crashed process (killed while the dump ran) has no one to end it.
  syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  // If the parent ended before the prctl took effect, no death signal would come. The parent's pid
  // has changed by then, and the child leaves with status 3.
  if (syscall(SYS_getppid) != args->crashed_pid) syscall(SYS_exit, 3);
  const int result = TarzoNativeCrashCapture::HandleSignalInSubProcess(args->capture, args->crashed_pid);
  syscall(SYS_exit, result);
  return result;
}

}  // namespace

// --- capture ------------------------------------------------------------------------------

std::shared_ptr<TarzoNativeCrashCapture> TarzoNativeCrashCapture::GetInstance() {
  // Neither the capture nor the shared pointer is deleted at exit, so g_capture stays valid for a
  // crash during shutdown.
  static std::shared_ptr<TarzoNativeCrashCapture>* instance = [] {
    auto* made = new std::shared_ptr<TarzoNativeCrashCapture>(new TarzoNativeCrashCapture());
    g_capture = made->get();
    return made;
  }();
  return *instance;
}

void TarzoNativeCrashCapture::SetFailureHook(FailureHook hook) { g_failure_hook.store(hook); }
void TarzoNativeCrashCapture::SetHandlerLogFd(int fd) { g_log_fd.store(fd); }
void TarzoNativeCrashCapture::SetSubProcessHookForTest(void (*hook)()) { g_sub_process_hook.store(hook); }
pid_t TarzoNativeCrashCapture::HandlerTid() { return g_handler_tid.load(); }

int TarzoNativeCrashCapture::SavedActionCount(int signal) {
  const int index = SignalIndex(signal);
  if (index < 0 || !LockSaved(false)) return 0;
  const int count = g_saved[index].count;
  UnlockSaved();
  return count;
}

void TarzoNativeCrashCapture::Active() {
  TarzoNativeCrashObserver& observer = TarzoNativeCrashObserver::GetInstance();
  observer.active.store(1);
  // During a handled crash the handlers are left alone: installing now would undo the chaining to
  // older actions. The observer's CheckActive installs them after the reset, since active is
  // already set.
  if (!observer.handling.load()) InstallHandler();
}

// The handlers stay installed. A crash claimed from now on copies 0 into claim_state, so it is
// chained without a dump.
void TarzoNativeCrashCapture::Inactive() { TarzoNativeCrashObserver::GetInstance().active.store(0); }

void TarzoNativeCrashCapture::InstallHandler() {
  CRASH_LOG(kZelLogInfo, "install all handler begin with count: %d", g_install_count.fetch_add(1));
  struct sigaction action;
  BuildAction(&action);
  // Held from each install to its save: a crash in between finds the list that goes with it.
  if (!LockSaved(false)) return;
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction previous;
    if (sigaction(kSignals[i], &action, &previous) != 0) {
      CRASH_LOG(kZelLogError, "InstallHandler error: %d", kSignals[i]);
      TarzoCrashCaptureImpl::ReportInstallError(kSignals[i]);
      continue;
    }
    // The default disposition is what chaining falls back to anyway.
    if (IsOurHandler(previous) || (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_DFL)) continue;
    SavedActionQueue& queue = g_saved[i];
    // A full list drops its oldest entry and shifts the others down, keeping the newest at the
    // end.
    if (queue.count == kSavedActionsPerSignal) {
      memmove(&queue.actions[0], &queue.actions[1], sizeof(queue.actions[0]) * (kSavedActionsPerSignal - 1));
      --queue.count;
    }
    queue.actions[queue.count++] = previous;
  }
  UnlockSaved();
  CRASH_LOG(kZelLogInfo, "install all handler end with count: %d", g_install_count.load());
}

void TarzoNativeCrashCapture::SignalHandler(int signal, siginfo_t* info, void* context) {
  // The interrupted code may be between a failed call and its read of errno, so each return from
  // this handler puts the old value back.
  const int saved_errno = errno;
  const pid_t tid = RawGettid();
  SafeLog(kZelLogInfo, "SignalHandler: %d, tid: %d", static_cast<long long>(signal), static_cast<long long>(tid));
  TarzoNativeCrashObserver& observer = TarzoNativeCrashObserver::GetInstance();
  if (tid == observer.observer_tid.load()) {
    // Recorded at the next start: the observer never takes part in dumping.
    SafeLog(kZelLogError, "Observer thread Crash!! %d, %d", static_cast<long long>(signal),
            static_cast<long long>(info ? info->si_code : 0));
    for (;;) {
      timespec hour = {3600, 0};
      nanosleep(&hour, nullptr);
    }
  }
  const int index = SignalIndex(signal);
  if (index < 0) {
    SafeLog(kZelLogError, "can not handle sig: %d", static_cast<long long>(signal));
    errno = saved_errno;
    return;
  }
  // Read before the claim: if the owner finishes between a failed claim and the wait, the number
  // has already moved on and WaitHandleEnd returns at once instead of missing the wake.
  const uint32_t end_seen = observer.end_sequence();
  if (!observer.TryClaim(tid)) {
    SafeLog(kZelLogInfo, "ignore tid(%d) signal(%d)", static_cast<long long>(tid), static_cast<long long>(signal));
    observer.WaitHandleEnd(end_seen);
    SafeLog(kZelLogInfo, "raise next for ignore tid(%d) signal(%d)", static_cast<long long>(tid),
            static_cast<long long>(signal));
    TriggerAgain(signal, info);
    errno = saved_errno;
    return;
  }
  g_handler_tid.store(tid);
  // Only an active capture dumps; a fault of the handling thread itself (claim state -1) chains.
  if (observer.claim_state.load() > 0) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_sigaction == &SignalHandler &&
        !(current.sa_flags & SA_SIGINFO)) {
      SafeLog(kZelLogInfo, "Reset signal handler with right flags");
      struct sigaction repaired;
      memset(&repaired, 0, sizeof(repaired));
      repaired.sa_sigaction = &SignalHandler;
      repaired.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&repaired.sa_mask);
      sigaddset(&repaired.sa_mask, signal);
      if (sigaction(signal, &repaired, nullptr) != 0) {
        SafeLog(kZelLogError, "Reset signal handler failed, use default handler");
        ResetToDefault(signal);
      }
      SafeLog(kZelLogError, "Signal no info raise again");
      g_handler_tid.store(0);
      // Without SA_SIGINFO this call carries no signal information to dump from.
      siginfo_t none;
      memset(&none, 0, sizeof(none));
      // The zeroed code is 0, which makes TriggerAgain resend whatever the signal was.
      TriggerAgain(signal, &none);
      errno = saved_errno;
      return;
    }
    // Step 1 must be set before the wait, since it moves the observer on to waiting for step 2,
    // the state WaitObserverParked looks for.
    observer.BeginHandle();
    observer.WaitObserverParked(kObserverParkMs);
    if (g_capture) HandleSignal(g_capture, signal, info, context);
    observer.EndHandle();
  }
  SavedActionQueue& queue = g_saved[index];
  if (!LockSaved(true)) {
    SafeLog(kZelLogInfo, "old handlers busy");
    ResetToDefault(signal);
  } else if (queue.count == 0) {
    UnlockSaved();
    SafeLog(kZelLogInfo, "no old handlers");
    ResetToDefault(signal);
  } else {
    SafeLog(kZelLogInfo, "set next old handler");
    // Taking the newest entry also removes it. With two saved actions, the first round installs
    // the second of them and leaves one; if the signal comes back here, the next round installs
    // that one, and after it the default.
    const struct sigaction next = queue.actions[--queue.count];
    const bool set = sigaction(signal, &next, nullptr) == 0;
    UnlockSaved();
    if (!set) {
      SafeLog(kZelLogInfo, "set next old handler fail");
      ResetToDefault(signal);
    }
  }
  // Only now may the waiting threads go on: the action has been replaced, so the signals they
  // raise again meet the next handler rather than this one.
  observer.NotifyHandleEnd();
  g_handler_tid.store(0);
  SafeLog(kZelLogInfo, "raise next");
  TriggerAgain(signal, info);
  errno = saved_errno;
}

bool TarzoNativeCrashCapture::HandleSignal(TarzoNativeCrashCapture* capture, int signal, siginfo_t* info,
                                           void* context) {
  SafeLog(kZelLogInfo, "HandleSignal: %d, signo: %d, code: %d, si_pid: %d", static_cast<long long>(signal),
          static_cast<long long>(info ? info->si_signo : 0), static_cast<long long>(info ? info->si_code : 0),
          static_cast<long long>(info ? info->si_pid : 0));
  SafeLog(kZelLogInfo, "HandleSignal is trusted, set dumpable");
  // A process that is not dumpable refuses ptrace from an unprivileged tracer, so this comes
  // before the child is told to start. A failure is logged and the dump is still tried.
  const int dumpable = prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  if (dumpable != 0)
    SafeLog(kZelLogError, "set dump able fail: %d; err: %d", static_cast<long long>(dumpable),
            static_cast<long long>(errno));
  else
    SafeLog(kZelLogInfo, "PR_SET_DUMPABLE ok");
  const int result = CreateSubProcess(capture, info, context);
  SafeLog(kZelLogInfo, "HandleSignal: %d, signo: %d, code: %d, result: %d", static_cast<long long>(signal),
          static_cast<long long>(info ? info->si_signo : 0), static_cast<long long>(info ? info->si_code : 0),
          static_cast<long long>(result));
  if (result < 0) {
    SafeFailure("CreateSubProcessFail: ", result);
    return false;
  }
  return result == 0;
}

// Returns 0 when the child ended with status 0, -1 when its stack could not be mapped or the wait
// failed, and -2 when clone failed. Otherwise it gives the child's exit code, or the raw wait
// status if a signal ended it: an exit with 2 gives 2, a plain SIGKILL gives 9.
int TarzoNativeCrashCapture::CreateSubProcess(TarzoNativeCrashCapture* capture, siginfo_t* info, void* context) {
  SafeLog(kZelLogInfo, "Enter sub process begin pid=%d, tid=%d", static_cast<long long>(getpid()),
          static_cast<long long>(RawGettid()));
  PageArena arena;
  uint8_t* stack = static_cast<uint8_t*>(arena.Allocate(kSubProcessStackBytes));
  if (!stack) {
    SafeLog(kZelLogError, "alloc stack error");
    return -1;
  }
  // The context must be complete before clone, pipe ends included. The child gets a copy of the
  // memory, so later writes here do not reach it.
  NativeCrashContext& c = capture->context_;
  c.crashed_tid = 0;
  memset(c.siginfo, 0, sizeof(c.siginfo));
  memset(c.user_context, 0, sizeof(c.user_context));
  memset(c.fp_record, 0, sizeof(c.fp_record));
  c.has_fp_record = false;
  if (info) memcpy(c.siginfo, info, sizeof(c.siginfo) < sizeof(*info) ? sizeof(c.siginfo) : sizeof(*info));
  if (context) {
    memcpy(c.user_context, context, sizeof(c.user_context));
    // The floating-point state is reached through a pointer, so it is copied separately. It may be
    // absent, and has_fp_record tells the dump which case holds.
    if (const void* fp = crash_arch::UserContextFpRecord(context)) {
      memcpy(c.fp_record, fp, sizeof(c.fp_record));
      c.has_fp_record = true;
    }
  }
  c.crashed_tid = RawGettid();
  c.crash_time = TarzoNativeCrashObserver::GetInstance().crash_time.load();
  ChildArgs* args = reinterpret_cast<ChildArgs*>(stack);
  args->capture = capture;
  args->crashed_pid = getpid();
  int fds[2] = {-1, -1};
  // Without a pipe the dump still runs: both ends are -1, the child's read fails instead of
  // waiting, and only the handshake is lost.
  if (syscall(SYS_pipe2, fds, 0) != 0) fds[0] = fds[1] = -1;
  c.pipe_read = fds[0];
  c.pipe_write = fds[1];
  memset(stack + kSubProcessStackBytes - 16, 0, 16);
  uint8_t* top = stack + ((kSubProcessStackBytes - 16) & ~static_cast<size_t>(15));
  // Without CLONE_VM and CLONE_FILES the child has its own memory and descriptors, so each side
  // closes its own pipe ends. The flags name no exit signal, so no SIGCHLD is raised and the wait
  // below needs __WALL.
  const pid_t child = clone(&ChildEntry, top, CLONE_FS | CLONE_UNTRACED, args);
  if (child < 0) {
    if (fds[0] >= 0) syscall(SYS_close, fds[0]);
    if (fds[1] >= 0) syscall(SYS_close, fds[1]);
    c.pipe_read = c.pipe_write = -1;
    SafeLog(kZelLogError, "enter sub process failed due to clone child proc");
    return -2;
  }
  SafeLog(kZelLogInfo, "create sub process success: %d", static_cast<long long>(child));
  TarzoNativeCrashObserver& observer = TarzoNativeCrashObserver::GetInstance();
  // From here on the observer can end the child at the deadline.
  observer.child_pid.store(child);
  if (fds[0] >= 0) syscall(SYS_close, fds[0]);
  // Under Yama's restricted mode a process may trace its descendants but not its parent, so the
  // child must be named here before it gets the go byte. Where Yama is absent the call fails,
  // which is only logged.
  const int ptracer = prctl(PR_SET_PTRACER, child, 0, 0, 0);
  if (ptracer != 0)
    SafeLog(kZelLogError, "set ptracer fail for %d: %d; err: %d", static_cast<long long>(child),
            static_cast<long long>(ptracer), static_cast<long long>(errno));
  else
    SafeLog(kZelLogInfo, "PR_SET_PTRACER ok for %d", static_cast<long long>(child));
  SafeLog(kZelLogInfo, "SendContinueSignalToChild");
  const char go = '*';
  long written;
  do {
    written = syscall(SYS_write, fds[1], &go, 1);
  } while (written < 0 && errno == EINTR);
  if (written < 0) SafeLog(kZelLogError, "SendContinueSignalToChild sys_write failed: %d", -1ll);
  SafeLog(kZelLogInfo, "wait child(%d) proc finish......", static_cast<long long>(child));
  int status = 0;
  long waited;
  do {
    waited = syscall(SYS_wait4, child, &status, __WALL, nullptr);
  } while (waited < 0 && errno == EINTR);
  // The pid is free for reuse once reaped: the observer must not kill it any more.
  observer.child_pid.store(0);
  // Gives the observer time to log the kill, since raising the signal next may end the process and
  // lose those lines.
  if (waited >= 0 && WIFSIGNALED(status)) observer.WaitKillLogged(kKillLogMs);
  int ret = waited < 0 ? -1 : static_cast<int>(waited);
  SafeLog(kZelLogInfo, "child(%d) finish with ret(%d), status(%d)", static_cast<long long>(child),
          static_cast<long long>(ret), static_cast<long long>(status));
  if (fds[1] >= 0) syscall(SYS_close, fds[1]);
  c.pipe_read = c.pipe_write = -1;
  SafeLog(kZelLogInfo, "sys close");
  int result = 0;
  if (waited < 0) {
    result = -1;
  } else if (status != 0) {
    SafeFailure("SubProcessExitWith pid: ", child, ", Status: ", status);
    result = WIFEXITED(status) ? WEXITSTATUS(status) : status;
  }
  arena.FreeAll();
  return result;
}

// The return value becomes the child's exit status: 0 when no step failed, 1 when the file, the
// provider or the dump's setup is lacking, and 2 when writing fails.
int TarzoNativeCrashCapture::HandleSignalInSubProcess(TarzoNativeCrashCapture* capture, pid_t crashed_pid) {
  // A fault in the dump itself must end the child, not wait in its copy of the handler for a
  // crash that its copy believes is being handled.
  for (int s : kSignals) ResetToDefault(s);
  NativeCrashContext& c = capture->context_;
  CRASH_LOG(kZelLogInfo, "HandleSignalInSubProcess targetPID=%d, targetTID=%d, curPID=%d, curTID=%d",
            static_cast<int>(crashed_pid), c.crashed_tid, static_cast<int>(getpid()), static_cast<int>(RawGettid()));
  // While the child held a write end itself, its read could not see end of file if the crashed
  // process went away without sending the byte.
  if (c.pipe_write >= 0) syscall(SYS_close, c.pipe_write);
  char received = 0;
  long got;
  do {
    // Holds the dump back until the parent has allowed tracing. A failed read is logged and the
    // dump goes on.
    got = syscall(SYS_read, c.pipe_read, &received, 1);
  } while (got < 0 && errno == EINTR);
  CRASH_LOG(kZelLogInfo, "WaitForContinueSignal, receivedMessage=%c, ret=%d", received ? received : ' ',
            static_cast<int>(got));
  if (got < 0) CRASH_LOG(kZelLogError, "WaitForContinueSignalsys_read failed: %d", -1);
  if (c.pipe_read >= 0) syscall(SYS_close, c.pipe_read);
  if (auto hook = g_sub_process_hook.load()) hook();

  siginfo_t info;
  memcpy(&info, c.siginfo, sizeof(info));
  // The crash's own records are taken here, outside the crashed process's signal context.
  TarzoCrashCaptureImpl::ReportCrashBegin(kCrashTypeNative, "Code: " + std::to_string(info.si_signo) +
                                                                ", SubCode: " + std::to_string(info.si_code));
  const std::shared_ptr<TarzoCrashLogFile>& file = capture->log_file_;
  CRASH_LOG(kZelLogInfo, "Start Dump with crashtime: %d, %p", static_cast<int>(c.crash_time),
            static_cast<void*>(file.get()));
  const std::shared_ptr<TarzoCrashSdkProvider> provider = capture->provider();
  if (!file || !provider) {
    CRASH_LOG(kZelLogInfo, "Dump Init fail");
    return 1;
  }
  file->MakeName(c.crash_time, *provider, "jni");
  CRASH_LOG(kZelLogInfo, "create crash filename");
  int result = 0;
  {
    TarzoNativeCrashDump dump;
    if (!dump.Init(&c, crashed_pid, TarzoNativeCrashObserver::GetInstance().observer_tid.load(), file,
                   provider)) {
      CRASH_LOG(kZelLogInfo, "Dump Init fail");
      return 1;
    }
    // A negative result is a failure and 0 leads to the callback. A positive one skips the
    // callback yet leaves the exit status at 0.
    const int32_t written = dump.WriteCrashDumpFile();
    dump.UnInit();
    CRASH_LOG(kZelLogInfo, "DoDump End %d", written);
    if (written < 0) {
      TarzoCrashCaptureImpl::ReportCrashFailure(kCrashTypeNative, "WriteCrashDumpFileFail: " + std::to_string(written));
      result = 2;
    } else if (written == 0 && capture->callback_) {
      CRASH_LOG(kZelLogInfo, "callback: module=%s, path=%s", dump.module_name().c_str(), file->GetFullPath().c_str());
      StackInfo stack_info = dump.stack_info();
      // The callback runs in the child. What it changes in memory is lost with this process; what
      // it writes to files remains.
      capture->callback_(dump.module_name(), kCrashTypeNative, 0, stack_info, file);
    }
  }
  CRASH_LOG(kZelLogInfo, "HandleSignalInSubProcess End targetPID=%d, targetTID=%d, curPID=%d, curTID=%d",
            static_cast<int>(crashed_pid), c.crashed_tid, static_cast<int>(getpid()), static_cast<int>(RawGettid()));
  return result;
}

// --- observer -----------------------------------------------------------------------------

namespace {
TarzoNativeCrashObserver* g_observer = nullptr;
}  // namespace

// Active calls this before it installs the handlers, so along that path the handler finds the
// observer made and does not start a thread in signal context.
TarzoNativeCrashObserver& TarzoNativeCrashObserver::GetInstance() {
  static TarzoNativeCrashObserver* instance = [] {
    auto* made = new TarzoNativeCrashObserver();
    made->StartThread(-1);
    g_observer = made;
    // A forked child has the monitor but not its thread: without one nothing would bound its
    // dumps or reopen the capture after a survived crash.
    pthread_atfork(nullptr, nullptr, [] {
      if (g_observer) g_observer->RestartInChild();
    });
    return made;
  }();
  return *instance;
}

// A negative wait_ms waits without limit. Otherwise the call returns after about that time, even
// if the thread has not reported yet.
void TarzoNativeCrashObserver::StartThread(int64_t wait_ms) {
  observer_tid.store(0);
  thread_ = std::thread([this] { ObserverLoop(); });
  thread_.detach();
  // The handler must know the observer's tid before it could ever crash, and a fork must not
  // copy the thread's first log line half done: the child would inherit the logger's lock held.
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (observer_tid.load() == 0 || parked_for_.load() != kParkedIdle) {
    if (wait_ms >= 0) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 >= wait_ms) return;
    }
    sched_yield();
  }
}

void TarzoNativeCrashObserver::RestartInChild() {
  // A crash the parent was handling is not this process's: its crashing thread is gone.
  crash_time.store(0);
  handling_tid.store(0);
  child_pid.store(0);
  claim_state.store(-1);
  step.store(0);
  handling.store(false);
  // The copied value may still say idle from the parent's observer, which would let StartThread
  // return before the new thread is ready.
  parked_for_.store(0);
  // A sanitizer's allocator can come through a fork with a lock that another thread of the
  // parent held, and the new thread then never starts: the fork goes on without it.
  StartThread(kObserverParkMs);
}

TarzoNativeCrashObserver::TarzoNativeCrashObserver() = default;

void TarzoNativeCrashObserver::SetLimitsForTest(int64_t claim_wait_ms, int64_t handle_ms, int64_t revive_ms) {
  claim_wait_ms_.store(claim_wait_ms);
  handle_ms_.store(handle_ms);
  revive_ms_.store(revive_ms);
}

void TarzoNativeCrashObserver::WakeObserver() {
  // The number changes before the wake. An observer that read the old number but does not sleep
  // yet is then turned back by the kernel's comparison, so the wake is not lost.
  wake_seq_.fetch_add(1);
  Futex(&wake_seq_, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

void TarzoNativeCrashObserver::WaitWake(uint32_t seen, int64_t ms) {
  if (ms < 0) {
    Futex(&wake_seq_, FUTEX_WAIT_PRIVATE, seen, nullptr);
    return;
  }
  // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 second and 500000000
  // nanoseconds. The wait can also end early, so callers check their condition again.
  timespec timeout = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  Futex(&wake_seq_, FUTEX_WAIT_PRIVATE, seen, &timeout);
}

void TarzoNativeCrashObserver::WaitStep(int32_t wanted, int64_t ms) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  // Publishes the awaited step. WaitObserverParked takes a 2 here as the sign that the observer is
  // timing the dump.
  parked_for_.store(wanted);
  for (;;) {
    // The sequence is read before the step, so a step set after the check makes the futex wait
    // return at once.
    const uint32_t seen = wake_seq_.load();
    if (step.load() >= wanted) break;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed >= ms) break;
    // Only the remaining time is waited, so an early wake does not extend the limit: with 3000 ms
    // allowed and 1200 elapsed, the next wait is 1800.
    WaitWake(seen, ms - elapsed);
  }
  parked_for_.store(0);
}

// Polls about once per millisecond. Running out of time is no failure: it logs a warning and lets
// the dump proceed.
void TarzoNativeCrashObserver::WaitObserverParked(int64_t ms) {
  // Signal context: a poll on an atomic and nanosleep, nothing else.
  for (int64_t waited = 0; parked_for_.load() != 2 && waited < ms; ++waited) {
    timespec tick = {0, 1000000};
    nanosleep(&tick, nullptr);
  }
  if (parked_for_.load() != 2) SafeLog(kZelLogWarn, "observer not parked, dump goes on");
}

void TarzoNativeCrashObserver::WaitKillLogged(int64_t ms) {
  // Signal context, as WaitObserverParked.
  for (int64_t waited = 0; !kill_logged_.load() && waited < ms; ++waited) {
    timespec tick = {0, 1000000};
    nanosleep(&tick, nullptr);
  }
}

void TarzoNativeCrashObserver::SleepMs(int64_t ms) {
  timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  // An interrupted nanosleep writes the time still left back into the same variable, so the loop
  // resumes rather than starting over.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// One thread at a time can move handling_tid away from 0. The owner claiming again also gets true,
// but with the state untouched: after BeginHandle claim_state is -1, so its second signal is
// chained, not dumped again.
bool TarzoNativeCrashObserver::TryClaim(pid_t tid) {
  int32_t expected = 0;
  if (handling_tid.compare_exchange_strong(expected, tid)) {
    crash_time.store(static_cast<int64_t>(time(nullptr)));
    handling.store(true);
    // Takes the active setting as it is at the claim, before the observer is woken, so switching
    // the capture off later does not stop this dump.
    claim_state.store(active.load());
    WakeObserver();
    return true;
  }
  return expected == tid;
}

void TarzoNativeCrashObserver::BeginHandle() {
  SafeLog(kZelLogInfo, "begin handle");
  kill_logged_.store(false);
  step.store(1);
  claim_state.store(-1);
  WakeObserver();
}

// Step 2 ends the observer's timed wait early. It is set whether or not the dump succeeded.
void TarzoNativeCrashObserver::EndHandle() {
  SafeLog(kZelLogInfo, "end handle");
  step.store(2);
  WakeObserver();
}

void TarzoNativeCrashObserver::NotifyHandleEnd() {
  end_seq_.fetch_add(1);
  // Wakes every waiting thread, since each one has its own signal to raise again.
  Futex(&end_seq_, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr);
}

void TarzoNativeCrashObserver::WaitHandleEnd(uint32_t seen) {
  while (end_seq_.load() == seen) {
    // An interruption or a number that has already changed leads back to the loop's test. Another
    // error ends the wait, so the thread does not spin on a failing call.
    if (Futex(&end_seq_, FUTEX_WAIT_PRIVATE, seen, nullptr) != 0 && errno != EINTR && errno != EAGAIN) break;
  }
}

void TarzoNativeCrashObserver::Reset() {
  crash_time.store(0);
  child_pid.store(-1);
  claim_state.store(-1);
  step.store(0);
  handling.store(false);
  // Freed last: a crash that claims from here on keeps the state its claim sets.
  handling_tid.store(0);
  // Also frees threads still waiting when the handling thread never reported its end.
  NotifyHandleEnd();
}

void TarzoNativeCrashObserver::CheckActive() {
  // Chaining has replaced the handler of the crashed signal, so a process that survived needs them
  // installed again.
  if (active.load() > 0 && !handling.load()) TarzoNativeCrashCapture::InstallHandler();
}

void TarzoNativeCrashObserver::ObserverLoop() {
  observer_tid.store(RawGettid());
  CRASH_LOG(kZelLogInfo, "Observer tid: %d", observer_tid.load());
  for (;;) {
    parked_for_.store(kParkedIdle);
    for (;;) {
      // Read before the flag: a claim made after the check changes the number, and the wait
      // returns at once.
      const uint32_t seen = wake_seq_.load();
      if (handling.load()) break;
      WaitWake(seen, -1);
    }
    parked_for_.store(0);
    // Nothing before the kill may block: the logger's lock may be held by the crashed thread or
    // by one the dump has stopped, and without the kill the crashed thread waits for good.
    if (step.load() == 0) WaitStep(1, claim_wait_ms_.load());
    // Still 0 here means that a crash was claimed but no dump began in time, as with an inactive
    // capture. Nothing is killed then and the state is simply reset.
    const int32_t setup = step.load();
    int32_t at_limit = 0;
    int32_t child = 0;
    if (setup != 0) {
      // The dump's time runs out, unless it ends before.
      WaitStep(2, handle_ms_.load());
      // A 1 means that the time ran out with the dump unfinished, a 2 that it ended.
      at_limit = step.load();
      child = child_pid.load();
      int32_t expected = child;
      // The exchange succeeds only while child_pid still holds the pid just read. Once
      // CreateSubProcess has reaped the child and stored 0, no kill is sent.
      if (child >= 1 && child_pid.compare_exchange_strong(expected, 0)) syscall(SYS_kill, child, SIGKILL);
    }
    CRASH_LOG(kZelLogInfo, "watch crashing...");
    if (setup == 0) {
      CRASH_LOG(kZelLogInfo, "wait handle timeout, reset & check active");
    } else {
      CRASH_LOG(kZelLogInfo, "handle setup: %d", setup);
      if (at_limit == 1) CRASH_LOG(kZelLogWarn, "handle timeout over 3s handle step still 1");
      CRASH_LOG(kZelLogInfo, "handle time out. step: %d, pid: %d", at_limit, child);
      // Releases a crashed thread that waits in WaitKillLogged.
      kill_logged_.store(true);
      CRASH_LOG(kZelLogInfo, "handle end wait app revive");
      // If the raised signal ends the process, it does so during this pause. One still alive
      // afterwards is made ready for its next crash.
      SleepMs(revive_ms_.load());
      CRASH_LOG(kZelLogInfo, "handle app revive");
    }
    Reset();
    CheckActive();
  }
}
