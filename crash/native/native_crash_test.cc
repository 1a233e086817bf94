// The whole native crash path in forked children: the handler, the dump sub-process tracing the
// crashed process, the dump file, chaining to earlier handlers, and the observer's time limit.
// Frames are checked against the probe library's symbols (readelf) and against a core file of
// the same crash read by gdb. Every crashing test forks; the parent makes at most the crash
// monitor, which a forked child must replace with its own.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits.h>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log/zel_log.h"
#include "base/log/zel_logger_manager.h"
#include "crash/capture/tarzo_android_crash_capture.h"
#include "crash/capture/tarzo_crash_log_file.h"
#include "crash/common/crash_util.h"
#include "crash/common/tarzo_crash_logger.h"
#include "crash/native/tarzo_native_crash_capture.h"
#include "crash/native/tarzo_native_crash_dump.h"
#include "crash/native/tarzo_native_crash_stack.h"
#include "crash/native/testing/capture_core.h"
#include "crash/native/testing/dump_frames.h"
#include "crash/sdk/tarzo_crash_sdk.h"
#include "crash/sdk/tarzo_crash_sdk_impl.h"
#include "tests/fixtures/base/base_test_util.h"

extern "C" {
void pxne_probe_segv(void);
void pxne_probe_abort(void);
void pxne_probe_abort_here(void);
void pxne_probe_fault(volatile int* where);
void pxne_probe_middle(volatile int* where);
void pxne_probe_raise(void);
void pxne_probe_assert(int value);
void pxne_probe_leaf(void);
void pxne_probe_bus(volatile int* beyond_file);
int pxne_probe_divide(int divisor);
void pxne_probe_illegal(void);
void pxne_probe_sort(void);
int pxne_probe_recurse(int depth);
}

// Sanitizers bring their own allocator (no tripwire over it) and terabytes of shadow mappings
// (no core file of them).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PXNE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define PXNE_SANITIZED 1
#endif
#endif
#ifndef PXNE_SANITIZED
#define PXNE_SANITIZED 0
#endif
#define PXNE_TRIPWIRE (!PXNE_SANITIZED)

namespace {
std::atomic<bool> g_tripwire{false};
}

#if PXNE_TRIPWIRE
// The heap, watched: a crashed process's handler must not take from it.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
namespace {
void Trip() {
  if (g_tripwire.load(std::memory_order_relaxed) &&
      TarzoNativeCrashCapture::HandlerTid() == static_cast<pid_t>(syscall(SYS_gettid))) {
    static const char kText[] = "heap used in the signal handler\n";
    if (write(2, kText, sizeof(kText) - 1) < 0) {
    }
    _exit(97);
  }
}
}  // namespace
extern "C" void* malloc(size_t n) {
  Trip();
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
  Trip();
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) {
  Trip();
  return __libc_realloc(p, n);
}
#endif

using crash_test::CrashFrames;
using crash_test::DumpAbsoluteFrames;
using crash_test::GdbFrames;
using crash_test::kGdbFrames;

namespace {

constexpr const char* kProbeKeyword = "pxnecrashprobe";

struct Outcome {
  bool exited = false;
  int code = -1;
  int signal = 0;
  double seconds = 0;
  std::vector<std::string> dumps;  // names in the crash directory
  std::string dump;                // the first dump's text
  std::string handler_log;
  std::string crash_log;
  std::string desc;
  std::string callback;
};

std::vector<std::string> DumpNames(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' && CrashEndsWith(e->d_name, ".log")) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

struct Child {
  std::string dir;
  std::shared_ptr<TarzoCrashSdkImpl> core;
  int handler_fd = -1;
};

int g_hook_fd = -1;
void FailureToFile(const char* detail) {
  if (g_hook_fd < 0) return;
  const size_t n = strlen(detail);
  if (write(g_hook_fd, detail, n) < 0 || write(g_hook_fd, "\n", 1) < 0) {
  }
}

// Forks a child that sets up a crash core with native capture only (the Java hook needs a JVM),
// registers a module for the probe library, runs before_activate, activates, runs body, and
// exits 0 if it survives. limit_s bounds the wait; the outcome says how the child ended.
Outcome RunChild(const std::function<void(Child&)>& before_activate, const std::function<void(Child&)>& body,
                 bool activate = true, double limit_s = 60, const std::function<void(pid_t)>& while_running = {}) {
  base_test::TempDir tmp;
  const std::string crash_dir = tmp.File("crash");
  mkdir(crash_dir.c_str(), 0700);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    Child c;
    c.dir = tmp.path();
    const int log_fd = open(tmp.File("crash_log.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    TarzoCrashLogger::GetInstance().SetLogCallback([log_fd](int32_t, const std::string& tag, const std::string& m) {
      const std::string line = tag + " " + m + "\n";
      if (write(log_fd, line.data(), line.size()) < 0) {
      }
    });
    c.handler_fd = open(tmp.File("handler_log.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    TarzoNativeCrashCapture::SetHandlerLogFd(c.handler_fd);
    g_hook_fd = c.handler_fd;
    TarzoNativeCrashCapture::SetFailureHook(&FailureToFile);
    c.core = crash_test::StartNativeCaptureCore(crash_dir + "/");
    // A dump's own 3 s bound is for a device: on a loaded machine, under a sanitizer, walking and
    // writing may take longer. The test of that bound sets it again. So are the dump's bounds on
    // suspending the threads and writing their list, which would leave threads out.
    TarzoNativeCrashObserver::GetInstance().SetLimitsForTest(30000, 30000, 30000);
    TarzoNativeCrashDump::SetLimitsForTest(30000, 30000);
    const std::string callback_path = tmp.File("callback.txt");
    auto module = std::make_shared<TarzoCrashModule>("probe");
    module->AddMatchKeyword(kProbeKeyword);
    if (before_activate) before_activate(c);
    if (activate && !c.core->RegisterModule(module)) _exit(90);
    body(c);
    _exit(0);
  }
  Outcome out;
  int status = 0;
  bool done = false;
  while (!done) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r == pid) {
      done = true;
    } else if (out.seconds > limit_s) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      done = true;
    } else if (while_running) {
      while_running(pid);
    } else {
      usleep(2000);
    }
  }
  out.exited = WIFEXITED(status);
  out.code = out.exited ? WEXITSTATUS(status) : -1;
  out.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  out.dumps = DumpNames(crash_dir);
  if (!out.dumps.empty()) out.dump = base_test::ReadBytes(crash_dir + "/" + out.dumps[0]);
  out.handler_log = base_test::ReadBytes(tmp.File("handler_log.txt"));
  out.crash_log = base_test::ReadBytes(tmp.File("crash_log.txt"));
  out.desc = base_test::ReadBytes(crash_dir + "/.crash_desc_info");
  return out;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// "Dump Thread Num: N" of a dump, -1 without one.
int DumpedThreads(const std::string& dump) {
  std::smatch m;
  if (!std::regex_search(dump, m, std::regex("Dump Thread Num: (\\d+)\n"))) return -1;
  return std::stoi(m[1]);
}

// Sections of the threads besides the crashing one.
int OtherThreadSections(const std::string& dump) {
  int n = 0;
  for (size_t at = dump.find("Dump Thread: "); at != std::string::npos; at = dump.find("Dump Thread: ", at + 1)) ++n;
  return n;
}

// Path of the probe library as the crashed process mapped it.
std::string ProbePath(const std::string& dump) {
  std::smatch m;
  static const std::regex kLine("(/\\S*libpxnecrashprobe\\.so)");
  return std::regex_search(dump, m, kLine) ? m[1].str() : "";
}

// readelf's symbol table: name -> [value, value + size).
std::pair<uint64_t, uint64_t> SymbolRange(const std::string& library, const std::string& name) {
  std::istringstream in(Shell("readelf -Ws '" + library + "'"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string num, value, size, type, bind, vis, ndx, symbol;
    if (!(f >> num >> value >> size >> type >> bind >> vis >> ndx >> symbol)) continue;
    if (symbol == name && type == "FUNC") {
      const uint64_t v = strtoull(value.c_str(), nullptr, 16);
      return {v, v + strtoull(size.c_str(), nullptr, 10)};
    }
  }
  return {0, 0};
}

void CrashInProbe(Child&) { pxne_probe_segv(); }

}  // namespace

// Runs in the test process itself, no fork: a crash signal the capture only passes on (it was
// never activated) while another thread keeps installing, as the observer does after each
// crash and the application on each activation. The handler takes the earlier action from the
// saved list that the installs write.
TEST(NativeCrashHandlers, PassingOnWhileAnotherThreadInstallsKeepsTheSavedListWhole) {
  constexpr int kCount = TarzoNativeCrashCapture::kSignalCount;
  struct sigaction before[kCount];
  for (int i = 0; i < kCount; ++i) sigaction(TarzoNativeCrashCapture::kSignals[i], nullptr, &before[i]);
  TarzoNativeCrashObserver& observer = TarzoNativeCrashObserver::GetInstance();
  observer.SetLimitsForTest(5, 5, 5);
  static std::atomic<int> foreign{0};
  struct sigaction a = {};
  a.sa_handler = [](int) { foreign.fetch_add(1); };
  sigemptyset(&a.sa_mask);
  sigaction(SIGTRAP, &a, nullptr);
  TarzoNativeCrashCapture::InstallHandler();
  EXPECT_EQ(TarzoNativeCrashCapture::SavedActionCount(SIGTRAP), 1);

  std::atomic<bool> stop{false};
  std::thread installer([&] {
    while (!stop.load()) {
      TarzoNativeCrashCapture::InstallHandler();
      sched_yield();
    }
  });
  auto wait_for = [](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      usleep(1000);
    }
    return true;
  };
  int passed = 0;
  for (int i = 0; i < 20; ++i) {
    if (!wait_for([&] { return !observer.handling.load(); })) break;
    const int seen = foreign.load();
    raise(SIGTRAP);
    if (!wait_for([&] { return foreign.load() > seen; })) break;
    ++passed;
  }
  stop.store(true);
  installer.join();
  EXPECT_EQ(passed, 20) << "each signal reached the earlier handler";
  EXPECT_TRUE(wait_for([&] { return !observer.handling.load(); }));
  const int saved = TarzoNativeCrashCapture::SavedActionCount(SIGTRAP);
  EXPECT_GE(saved, 0);
  EXPECT_LE(saved, TarzoNativeCrashCapture::kSavedActionsPerSignal);
  for (int i = 0; i < kCount; ++i) sigaction(TarzoNativeCrashCapture::kSignals[i], &before[i], nullptr);
}

TEST(NativeCrash, SegvInALibraryGivesACompleteDumpThenTheProcessDiesOfIt) {
  const Outcome out = RunChild(
      [](Child& c) {
        // The logger's own lines, once in its file, go into the dump's log section.
        ZelLoggerManager::GetInstance()->GetConfig()->SetLogDirectory(c.dir);
        ZelLogModuleConfig* config = ZelLoggerManager::GetInstance()->GetController(6)->GetConfig();
        config->SetLogcatEnabled(false);
        config->SetFileEnabled(true);
        config->SetFileLevel(kZelLogInfo);
        ZelLogPrintf(kZelLogInfo, 6, "probe.cc", 1, "Probe", "the line before the crash");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ZelLoggerManager::GetInstance()->CaptureOwnLog(10).find("the line before the crash") ==
               std::string::npos) {
          if (std::chrono::steady_clock::now() > deadline) _exit(81);
          usleep(5000);
        }
        g_tripwire.store(true);
        // Another thread, parked, for the thread list.
        std::thread([] {
          for (;;) pause();
        }).detach();
      },
      &CrashInProbe);
  EXPECT_TRUE(!out.exited && out.signal == SIGSEGV) << "exit " << out.code << " signal " << out.signal;
  EXPECT_LT(out.seconds, 3.0);
  ASSERT_EQ(out.dumps.size(), 1u) << out.crash_log << out.handler_log;
  const std::string& d = out.dump;
  EXPECT_TRUE(Has(out.dumps[0], "_jni.log"));
  EXPECT_EQ(d.rfind("CrashModule: pxnecrashprobe\nStackInfo: 0|0|", 0), 0u) << d.substr(0, 200);
  for (const char* part :
       {"Log Type: jni\n", "wk_crashModule: pxnecrashprobe\n", "wk_crash_type: 0\n",
        "signal 11 (SIGSEGV), code 1 (none), fault addr 0000000000000000\n", "  sp   ", "\r\n", "solib build id:\n",
        "maps:\n", "Dump Thread Num: ", "Dump Thread: ", "meminfo:\n", "status:\n",
        "##CRASH_INFO_END_FLAG##\n", "##ALL_INFO_END_FLAG##\n"})
    EXPECT_TRUE(Has(d, part)) << part;
  const size_t log = d.find("##CRASH_INFO_END_FLAG##\n");
  const size_t own = d.find("\n--------- beginning of zel_logger\n", log);
  EXPECT_NE(d.find("logcat:\n", log), std::string::npos);
  ASSERT_NE(own, std::string::npos) << d.substr(log);
  EXPECT_LT(own, d.find("[Probe]the line before the crash\n", own)) << d.substr(log);
  EXPECT_LT(d.find("[Probe]the line before the crash\n", own), d.find("##ALL_INFO_END_FLAG##"));
  // The crashing thread, the parked one, and whatever threads the statistics channel runs.
  EXPECT_GE(DumpedThreads(d), 2);
  // A thread that ends, or cannot be suspended within the handler's time limit on a loaded
  // machine, is counted but has no section.
  EXPECT_LE(OtherThreadSections(d), DumpedThreads(d) - 1);
  EXPECT_GE(OtherThreadSections(d), 1);
  EXPECT_FALSE(Has(out.handler_log, "heap used")) << out.handler_log;
  EXPECT_TRUE(Has(out.handler_log, "no old handlers"));
  EXPECT_TRUE(Has(out.handler_log, "status(0)"));

  // Frames: fault, middle and segv of the probe, each inside its symbol as readelf gives it.
  const std::string library = ProbePath(d);
  ASSERT_FALSE(library.empty());
  const auto frames = CrashFrames(d);
  ASSERT_GE(frames.size(), 3u) << d;
  const char* names[] = {"pxne_probe_fault", "pxne_probe_middle", "pxne_probe_segv"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(frames[i].second, library);
    const auto range = SymbolRange(library, names[i]);
    ASSERT_NE(range.first, 0u);
    EXPECT_GE(frames[i].first, range.first);
    EXPECT_LT(frames[i].first, range.second);
  }
  // The build id line agrees with readelf's note.
  const std::string notes = Shell("readelf -n '" + library + "'");
  std::smatch id;
  ASSERT_TRUE(std::regex_search(notes, id, std::regex("Build ID: ([0-9a-f]+)")));
  EXPECT_TRUE(Has(d, library + ": " + id[1].str() + "\n"));

  // The child kept the description for the next start, and reported nothing else.
  EXPECT_EQ(out.desc.rfind("pxnecrashprobe|", 0), 0u) << out.desc;
  EXPECT_TRUE(Has(out.desc, "|0|")) << "native type";
  EXPECT_FALSE(Has(out.crash_log, "callback in async thread"));
}

// A recursion that runs its thread's stack into the guard page: the handler runs on the
// thread's alternate stack, and the dump shows the recursion from the stack above the guard.
TEST(NativeCrash, AStackOverflowDumpShowsTheRecursion) {
  const Outcome out = RunChild({}, [](Child&) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 128 * 1024);
    pthread_t thread;
    const int made = pthread_create(
        &thread, &attr,
        [](void*) -> void* {
          static uint8_t alternate[64 * 1024];
          stack_t ss = {};
          ss.ss_sp = alternate;
          ss.ss_size = sizeof(alternate);
          if (sigaltstack(&ss, nullptr) != 0) _exit(82);
          pxne_probe_recurse(0);
          return nullptr;
        },
        nullptr);
    if (made != 0) _exit(83);
    pthread_join(thread, nullptr);
  });
  EXPECT_EQ(out.signal, SIGSEGV) << out.code;
  ASSERT_EQ(out.dumps.size(), 1u) << out.crash_log;
  // An instrumented frame can be larger than the guard page, so the stack pointer may step past
  // it into a readable neighbour; the frames below must still show the recursion.
  if (!PXNE_SANITIZED) {
    EXPECT_TRUE(Has(out.crash_log, "below its stack, copied from")) << out.crash_log;
  }
  const std::string library = ProbePath(out.dump);
  ASSERT_FALSE(library.empty());
  const auto range = SymbolRange(library, "pxne_probe_recurse");
  ASSERT_NE(range.first, 0u);
  const auto frames = CrashFrames(out.dump);
  ASSERT_EQ(frames.size(), static_cast<size_t>(StackWalker::kMaxResolvedFrames)) << out.dump.substr(0, 4000);
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].second, library);
    EXPECT_GE(frames[i].first, range.first);
    EXPECT_LT(frames[i].first, range.second);
    // Every caller returns to the same call.
    if (i >= 2) EXPECT_EQ(frames[i].first, frames[1].first);
  }
}

// abort() stops inside the C library, whose frames keep no frame pointers on x86_64: the
// walker's scan still finds the probe frame that called it, so both are dumped.
TEST(NativeCrash, AbortIsRaisedAgainToTheForeignHandlerItFound) {
  static int foreign_fd = -1;
  for (const bool from_probe : {false, true}) {
    SCOPED_TRACE(from_probe ? "SIGABRT from the probe" : "abort()");
    const Outcome out = RunChild(
        [](Child& c) {
          foreign_fd = c.handler_fd;
          struct sigaction a = {};
          a.sa_handler = [](int s) {
            const char text[] = "foreign handler\n";
            if (write(foreign_fd, text, sizeof(text) - 1) < 0) {
            }
            _exit(40 + (s == SIGABRT));
          };
          sigaction(SIGABRT, &a, nullptr);
        },
        from_probe ? +[](Child&) { pxne_probe_abort_here(); } : +[](Child&) { pxne_probe_abort(); });
    EXPECT_TRUE(out.exited);
    EXPECT_EQ(out.code, 41) << "the foreign handler runs with SIGABRT";
    EXPECT_TRUE(Has(out.handler_log, "status(0)")) << "the dump sub-process ran";
    EXPECT_TRUE(Has(out.handler_log, "set next old handler"));
    EXPECT_TRUE(Has(out.handler_log, "triggered again pid("));
    EXPECT_TRUE(Has(out.handler_log, "foreign handler"));
    ASSERT_EQ(out.dumps.size(), 1u) << out.crash_log;
    EXPECT_TRUE(Has(out.dump, "signal 6 (SIGABRT), code -6 (SI_TKILL)"));
    EXPECT_TRUE(Has(out.dump, "CrashModule: pxnecrashprobe\n")) << out.dump.substr(0, 300);
  }
}

TEST(NativeCrash, AForeignSegvHandlerIsRestoredAndRunsOnTheRepeatedFault) {
  static int foreign_fd = -1;
  const Outcome out = RunChild(
      [](Child& c) {
        foreign_fd = c.handler_fd;
        struct sigaction a = {};
        a.sa_flags = SA_SIGINFO;
        a.sa_sigaction = [](int, siginfo_t* info, void*) {
          struct sigaction now;
          sigaction(SIGSEGV, nullptr, &now);
          const bool mine = now.sa_sigaction != &TarzoNativeCrashCapture::SignalHandler;
          const char text[] = "foreign segv handler\n";
          if (write(foreign_fd, text, sizeof(text) - 1) < 0) {
          }
          _exit(info->si_code == SEGV_MAPERR && mine ? 50 : 51);
        };
        sigaction(SIGSEGV, &a, nullptr);
      },
      &CrashInProbe);
  EXPECT_TRUE(out.exited);
  EXPECT_EQ(out.code, 50);
  EXPECT_EQ(out.dumps.size(), 1u);
}

// A thread that another tracer holds cannot be suspended: it is left out of the dump, which
// is still written for the crashed thread.
TEST(NativeCrash, AThreadThatCannotBeAttachedIsLeftOut) {
  const Outcome out = RunChild(
      [](Child&) {
        static std::atomic<pid_t> sleeper{0};
        std::thread([] {
          sleeper.store(static_cast<pid_t>(syscall(SYS_gettid)));
          for (;;) pause();
        }).detach();
        while (sleeper.load() == 0) usleep(1000);
        int ready[2];
        if (pipe(ready) != 0) _exit(70);
        const pid_t tracer = fork();
        if (tracer == 0) {
          prctl(PR_SET_PDEATHSIG, SIGKILL);
          const char ok = ptrace(PTRACE_SEIZE, sleeper.load(), nullptr, nullptr) == 0 ? 'y' : 'n';
          if (write(ready[1], &ok, 1) != 1) _exit(1);
          for (;;) pause();
        }
        char ok = 0;
        if (read(ready[0], &ok, 1) != 1 || ok != 'y') _exit(71);
      },
      &CrashInProbe);
  EXPECT_EQ(out.signal, SIGSEGV) << out.code;
  ASSERT_EQ(out.dumps.size(), 1u) << out.crash_log;
  EXPECT_TRUE(std::regex_search(out.crash_log, std::regex("suspend thread \\d+ fail")));
  // Every thread but the one another tracer holds is dumped.
  EXPECT_GE(DumpedThreads(out.dump), 1);
  EXPECT_EQ(OtherThreadSections(out.dump), DumpedThreads(out.dump) - 1);
}

// A copy of the crash logger's sink that another thread makes under the logger's lock blocks for
// good: at the crash that thread holds the lock, and so does the dump sub-process's copy of the
// process. The sub-process still logs and writes its dump.
namespace {
std::mutex g_holding_mu;
std::condition_variable g_holding_cv;
bool g_holding = false;
thread_local bool t_stall_copies = false;
struct StallingCopy {
  StallingCopy() = default;
  StallingCopy(const StallingCopy&) {
    if (!t_stall_copies) return;
    {
      std::lock_guard<std::mutex> lock(g_holding_mu);
      g_holding = true;
    }
    g_holding_cv.notify_all();
    for (;;) pause();
  }
};

// Before activation: the sink that a marked thread cannot copy, writing where RunChild reads.
void InstallStallingSink(Child& c) {
  const int log_fd = open((c.dir + "/crash_log.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  StallingCopy stall;
  TarzoCrashLogger::GetInstance().SetLogCallback([log_fd, stall](int32_t, const std::string& tag, const std::string& m) {
    const std::string line = tag + " " + m + "\n";
    if (write(log_fd, line.data(), line.size()) < 0) {
    }
  });
}

// Right before the crash: from here on whoever logs in this process waits.
void HoldTheLoggersLock() {
  std::thread([] {
    t_stall_copies = true;
    CRASH_LOG(kZelLogInfo, "a line from the thread that holds the lock");
  }).detach();
  std::unique_lock<std::mutex> lock(g_holding_mu);
  if (!g_holding_cv.wait_for(lock, std::chrono::seconds(30), [] { return g_holding; })) _exit(84);
}
}  // namespace

TEST(NativeCrash, ALockAnotherThreadHoldsAtTheCrashDoesNotStallTheDump) {
  const Outcome out = RunChild(&InstallStallingSink,
                               [](Child& c) {
                                 HoldTheLoggersLock();
                                 CrashInProbe(c);
                               },
                               true, 40);
  EXPECT_EQ(out.signal, SIGSEGV) << out.code;
  ASSERT_EQ(out.dumps.size(), 1u) << out.handler_log;
  EXPECT_TRUE(Has(out.dump, "##ALL_INFO_END_FLAG##\n"));
  EXPECT_TRUE(Has(out.handler_log, "status(0)")) << out.handler_log;
  EXPECT_TRUE(Has(out.crash_log, "DoDump End 0")) << out.crash_log;
}

TEST(NativeCrash, TwoCrashingThreadsGiveOneDump) {
  const Outcome out = RunChild({}, [](Child&) {
    static pthread_barrier_t barrier;
    pthread_barrier_init(&barrier, nullptr, 2);
    std::thread other([] {
      pthread_barrier_wait(&barrier);
      pxne_probe_segv();
    });
    pthread_barrier_wait(&barrier);
    pxne_probe_segv();
    other.join();
  });
  EXPECT_EQ(out.signal, SIGSEGV);
  EXPECT_EQ(out.dumps.size(), 1u);
  EXPECT_EQ(out.crash_log.find("HandleSignalInSubProcess targetPID"),
            out.crash_log.rfind("HandleSignalInSubProcess targetPID"))
      << "one dump sub-process";
}

TEST(NativeCrash, AnInactiveCaptureWritesNothing) {
  const Outcome out = RunChild({}, [](Child& c) {
    c.core->capture()->Deactivate();
    pxne_probe_segv();
  });
  EXPECT_EQ(out.signal, SIGSEGV);
  EXPECT_TRUE(out.dumps.empty());
  EXPECT_FALSE(Has(out.handler_log, "begin handle"));
  EXPECT_TRUE(Has(out.handler_log, "no old handlers"));
}

TEST(NativeCrash, TerminationSignalsAreNotCrashes) {
  const Outcome out = RunChild({}, [](Child&) {
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (pipe(fds) != 0) _exit(91);
    close(fds[0]);
    if (write(fds[1], "x", 1) != -1 || errno != EPIPE) _exit(92);
    raise(SIGTERM);
    _exit(93);
  });
  EXPECT_EQ(out.signal, SIGTERM);
  EXPECT_TRUE(out.dumps.empty());
  EXPECT_TRUE(out.handler_log.empty()) << out.handler_log;
}

// Also while another thread holds the logger's lock: the observer logs only once it has killed.
TEST(NativeCrash, AStalledDumpIsKilledAfterAboutThreeSeconds) {
  // The monitor made before the fork, as in an application that forks after the capture
  // started: the child needs an observer thread of its own to bound the dump.
  TarzoNativeCrashObserver::GetInstance();
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "the logger's lock held" : "nothing held");
    const Outcome out = RunChild(
        [held](Child& c) {
          if (held) InstallStallingSink(c);
          TarzoNativeCrashObserver::GetInstance().SetLimitsForTest(30000, 3000, 30000);
          TarzoNativeCrashCapture::SetSubProcessHookForTest([] {
            for (;;) pause();
          });
        },
        held ? +[](Child& c) {
          HoldTheLoggersLock();
          CrashInProbe(c);
        }
             : &CrashInProbe,
        true, 40);
    EXPECT_EQ(out.signal, SIGSEGV);
    EXPECT_GT(out.seconds, 2.8);
    // The held case also waits for its thread to take the lock and for the kill's line that
    // never comes; an observer that never kills leaves the process to the 40 s limit.
    EXPECT_LT(out.seconds, held ? 25.0 : 10.0);
    EXPECT_TRUE(out.dumps.empty());
    EXPECT_TRUE(std::regex_search(out.handler_log, std::regex("SubProcessExitWith pid: \\d+, Status: 9\n")))
        << out.handler_log;
    // With the lock held the observer's lines wait for good; the process is gone by then.
    if (!held) {
      EXPECT_TRUE(Has(out.crash_log, "handle time out. step: 1"));
    }
  }
}

// A crashed process killed while its dump runs takes the dump sub-process with it; this
// process takes in the orphan to see it end.
TEST(NativeCrash, ADumpDoesNotOutliveTheCrashedProcess) {
  TarzoNativeCrashObserver::GetInstance();
  static int pid_pipe[2] = {-1, -1};
  ASSERT_EQ(pipe2(pid_pipe, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  pid_t dump = 0;
  RunChild(
      [](Child&) {
        TarzoNativeCrashCapture::SetSubProcessHookForTest([] {
          const pid_t self = static_cast<pid_t>(syscall(SYS_getpid));
          if (write(pid_pipe[1], &self, sizeof(self)) < 0) {
          }
          for (;;) pause();
        });
      },
      &CrashInProbe, true, 40, [&](pid_t crashed) {
        // Called again until the child is done: each call waits a while for the dump's pid.
        pollfd ready = {pid_pipe[0], POLLIN, 0};
        if (dump == 0 && poll(&ready, 1, 200) == 1 &&
            read(pid_pipe[0], &dump, sizeof(dump)) == static_cast<ssize_t>(sizeof(dump))) {
          kill(crashed, SIGKILL);
        }
      });
  ASSERT_GT(dump, 0) << "the dump sub-process started";
  // The dump's process descriptor turns readable when it ends, whoever its parent is by then.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, dump, 0));
  ASSERT_GE(pidfd, 0);
  pollfd gone = {pidfd, POLLIN, 0};
  const bool ended = poll(&gone, 1, 20000) == 1;
  close(pidfd);
  if (ended) waitpid(dump, nullptr, __WALL);
  if (!ended) {
    kill(dump, SIGKILL);
    waitpid(dump, nullptr, __WALL);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  close(pid_pipe[0]);
  close(pid_pipe[1]);
  EXPECT_TRUE(ended);
}

// A crash the process survives (its earlier handler jumps out of the fault): the observer
// reopens the capture, the next install saves only that handler again, never the capture's own,
// and the next crash is dumped too.
TEST(NativeCrash, ASurvivedCrashReopensTheCaptureForTheNext) {
  TarzoNativeCrashObserver::GetInstance();  // made before the fork, as above
  static sigjmp_buf jump;
  const Outcome out = RunChild(
      [](Child&) {
        TarzoNativeCrashObserver::GetInstance().SetLimitsForTest(30000, 30000, 100);
        struct sigaction a = {};
        a.sa_handler = [](int) { siglongjmp(jump, 1); };
        sigaction(SIGSEGV, &a, nullptr);
      },
      [](Child&) {
        if (!sigsetjmp(jump, 1)) pxne_probe_segv();
        struct sigaction now = {};
        for (int i = 0; i < 500; ++i) {
          sigaction(SIGSEGV, nullptr, &now);
          if (TarzoNativeCrashObserver::GetInstance().handling_tid.load() == 0 &&
              now.sa_sigaction == &TarzoNativeCrashCapture::SignalHandler)
            break;
          usleep(10000);
        }
        if (now.sa_sigaction != &TarzoNativeCrashCapture::SignalHandler) _exit(60);
        if (TarzoNativeCrashCapture::SavedActionCount(SIGSEGV) != 1) _exit(61);
        if (!sigsetjmp(jump, 1)) pxne_probe_segv();
        _exit(62);
      });
  EXPECT_TRUE(out.exited);
  EXPECT_EQ(out.code, 62);
  size_t ends = 0;
  for (size_t at = out.crash_log.find("DoDump End 0"); at != std::string::npos;
       at = out.crash_log.find("DoDump End 0", at + 1))
    ++ends;
  EXPECT_EQ(ends, 2u) << "both crashes dumped" << out.crash_log << out.handler_log;
  EXPECT_FALSE(out.dumps.empty());
}

struct GdbCase {
  const char* name;
  int signal;
  void (*body)(Child&);
};

int g_bus_fd = -1;
void CrashOnABusError(Child& c) {
  const std::string path = c.dir + "/short";
  g_bus_fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, g_bus_fd, 0);
  if (page == MAP_FAILED) _exit(80);
  pxne_probe_bus(static_cast<volatile int*>(page));
}

void CrashOnASecondThread(Child&) {
  std::thread([] { pxne_probe_segv(); }).join();
}

// gdb cannot attach while the dump child traces the process: the crash is held in a foreign
// handler once the dump is done, a core file is taken, and gdb reads the frames from it. Every
// physical frame gdb finds below the signal handler is in the dump, address for address and
// module for module, in order, and the dump has no other (up to its 31 resolved frames).
// PXNE_PRINT_FRAMES=1 prints both lists side by side.
TEST(NativeCrash, FramesAgreeWithGdbOnACoreOfTheSameCrash) {
  if (PXNE_SANITIZED) GTEST_SKIP() << "no core file of a sanitized process";
  if (Shell("command -v gdb").empty()) GTEST_SKIP() << "gdb missing";
  const GdbCase cases[] = {
      {"segv", SIGSEGV, &CrashInProbe},
      {"bus", SIGBUS, &CrashOnABusError},
      {"fpe", SIGFPE, [](Child&) { pxne_probe_divide(0); }},
      {"ill", SIGILL, [](Child&) { pxne_probe_illegal(); }},
      {"abort", SIGABRT, [](Child&) { pxne_probe_abort(); }},
      {"raise", SIGABRT, [](Child&) { pxne_probe_raise(); }},
      {"assert", SIGABRT, [](Child&) { pxne_probe_assert(7); }},
      {"leaf", SIGSEGV, [](Child&) { pxne_probe_leaf(); }},
      {"second thread", SIGSEGV, &CrashOnASecondThread},
      {"under two library callers", SIGSEGV, [](Child&) { pxne_probe_sort(); }},
  };
  static int held_signal = 0;
  static std::string* ready_path = nullptr;
  base_test::TempDir scripts;
  const std::string script = scripts.File("frames.gdb");
  {
    FILE* f = fopen(script.c_str(), "w");
    ASSERT_TRUE(f);
    fputs(kGdbFrames, f);
    fclose(f);
  }
  for (const GdbCase& c : cases) {
    SCOPED_TRACE(c.name);
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    Outcome out;
    std::string gdb_out;
    std::vector<std::pair<uint64_t, std::string>> want;
    // On a busy machine gdb now and then writes a core it cannot read its libraries back from
    // (no frame has a module): the crash is made again for a usable one.
    for (int attempt = 0; attempt < 3; ++attempt) {
      base_test::TempDir tmp;
      const std::string core = tmp.File("core");
      const std::string ready = tmp.File("ready");
      delete ready_path;
      ready_path = new std::string(ready);
      held_signal = c.signal;
      bool cored = false;
      out = RunChild(
          [](Child&) {
            struct sigaction a = {};
            a.sa_handler = [](int) {
              close(open(ready_path->c_str(), O_WRONLY | O_CREAT, 0600));
              for (;;) pause();
            };
            sigaction(held_signal, &a, nullptr);
          },
          c.body, true, 40, [&](pid_t pid) {
            if (!cored && access(ready.c_str(), F_OK) == 0) {
              cored = true;
              Shell("gdb -batch -nx -p " + std::to_string(pid) + " -ex 'gcore " + core + "' >/dev/null 2>&1");
              kill(pid, SIGKILL);
            } else {
              usleep(2000);
            }
          });
      ASSERT_TRUE(cored);
      gdb_out = Shell("gdb -batch -nx -ex 'set pagination off' -ex 'set backtrace past-main on' -x '" + script +
                      "' '" + std::string(exe) + "' '" + core + "' 2>/dev/null");
      want = GdbFrames(gdb_out);
      if (!want.empty() && want[0].second != "None") break;
    }
    ASSERT_EQ(out.dumps.size(), 1u) << out.crash_log;
    EXPECT_EQ(out.dump.rfind("CrashModule: pxnecrashprobe\n", 0), 0u) << out.dump.substr(0, 200);
    ASSERT_GE(want.size(), 3u) << gdb_out;
    ASSERT_NE(want[0].second, "None") << gdb_out;
    const auto got = DumpAbsoluteFrames(out.dump);
    const size_t n = std::min<size_t>(want.size(), StackWalker::kMaxResolvedFrames);
    std::ostringstream table;
    for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
      table << i << "  dump " << (i < got.size() ? got[i].first : 0) << " " << (i < got.size() ? got[i].second : "")
            << "  gdb " << (i < want.size() ? want[i].first : 0) << " " << (i < want.size() ? want[i].second : "")
            << "\n";
    }
    auto real = [](const std::string& path) {
      char resolved[PATH_MAX];
      return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
    };
    EXPECT_EQ(got.size(), n) << table.str() << gdb_out;
    for (size_t i = 0; i < std::min(n, got.size()); ++i) {
      EXPECT_EQ(got[i].first, want[i].first) << "frame " << i << "\n" << table.str();
      EXPECT_EQ(real(got[i].second), real(want[i].second)) << "frame " << i;
    }
    if (getenv("PXNE_PRINT_FRAMES")) {
      printf("%s\n%s", c.name, table.str().c_str());
      fflush(stdout);
    }
  }
}
