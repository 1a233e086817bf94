// A native crash under a real JVM: Java calls a native through interpreted frames, the native
// faults in the probe library, the capture dumps it, and the dump's frames are held against
// gdb's backtrace of a core of the same crash. The crash happens in a child process that starts
// a JVM of its own (this binary again, running only the disabled child test): a forked copy of
// a JVM has none of its threads and could not call Java.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crash/capture/tarzo_android_crash_capture.h"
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
#include "tests/harness/jvm.h"

extern "C" {
void pxne_probe_segv(void);
void pxne_probe_fault(volatile int* where);
}

extern char** environ;

// No core file of a sanitized process (terabytes of shadow mappings).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PXNE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PXNE_SANITIZED 1
#endif
#endif
#ifndef PXNE_SANITIZED
#define PXNE_SANITIZED 0
#endif

namespace {

constexpr const char* kChildDirVariable = "PXNE_JVM_CRASH_DIR";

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

std::string Real(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// The module of an address by the dump's maps, "" for an anonymous mapping (the JVM's code cache).
std::string MappedModule(const std::string& dump, uint64_t address) {
  const size_t maps = dump.find("maps:\n");
  if (maps == std::string::npos) return "";
  std::istringstream in(dump.substr(maps, dump.find("Dump Thread Num:") - maps));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string range, perms, offset, device, inode, path;
    if (!(f >> range >> perms >> offset >> device >> inode)) continue;
    f >> path;
    const size_t dash = range.find('-');
    if (dash == std::string::npos) continue;
    const uint64_t from = strtoull(range.substr(0, dash).c_str(), nullptr, 16);
    const uint64_t to = strtoull(range.substr(dash + 1).c_str(), nullptr, 16);
    if (address >= from && address < to) return path.empty() || path[0] != '/' ? "" : path;
  }
  return "";
}

// The child: the JVM's own fault handler stays for faults elsewhere; a fault in the probe is held
// once the capture has dumped it and passed it on, so the parent can take a core.
struct sigaction g_jvm_segv;
std::string* g_ready = nullptr;

void HoldProbeFault(int sig, siginfo_t* info, void* context) {
#if defined(__x86_64__)
  const auto pc = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
  const auto pc = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#endif
  const auto probe = reinterpret_cast<uintptr_t>(&pxne_probe_fault);
  if (pc >= probe && pc < probe + 64) {
    close(open(g_ready->c_str(), O_WRONLY | O_CREAT, 0600));
    for (;;) pause();
  }
  if (g_jvm_segv.sa_flags & SA_SIGINFO) {
    g_jvm_segv.sa_sigaction(sig, info, context);
  } else if (g_jvm_segv.sa_handler != SIG_DFL && g_jvm_segv.sa_handler != SIG_IGN) {
    g_jvm_segv.sa_handler(sig);
  } else {
    signal(sig, SIG_DFL);
  }
}

void JNICALL CrashInProbe(JNIEnv*, jclass) { pxne_probe_segv(); }

// Run on the held process itself. gdb finds no function around code of the JVM's code cache and
// takes the word at the stack pointer for its return address, a stale one there. The interpreter,
// its native entries and the call stub keep rbp frame records instead: the script reads that chain
// up from the probe's frame ("CHAIN" lines) to the first return into a library, then sets the
// registers to that caller's and lets gdb unwind the rest itself ("UNWOUND" lines). It then ends
// the process, which cannot go on from there.
constexpr const char* kChainThenUnwind = R"(python
import gdb
for thread in gdb.selected_inferior().threads():
    thread.switch()
    frame = gdb.newest_frame()
    while frame is not None and frame.name() != "pxne_probe_segv":
        frame = frame.older()
    if frame is None:
        continue
    inferior = gdb.selected_inferior()
    word = lambda at: int.from_bytes(bytes(inferior.read_memory(at, 8)), "little")
    record = int(frame.read_register("rbp"))
    for _ in range(64):
        saved, ret = word(record), word(record + 8)
        print("CHAIN %x" % ret)
        if gdb.solib_name(ret) is not None:
            gdb.execute("frame 0")
            gdb.execute("set $rsp = %d" % (record + 16))
            gdb.execute("set $rbp = %d" % saved)
            gdb.execute("set $pc = %d" % ret)
            caller = gdb.newest_frame()
            while caller is not None:
                if caller.type() not in (gdb.INLINE_FRAME, gdb.TAILCALL_FRAME):
                    name = gdb.solib_name(caller.pc()) or gdb.current_progspace().filename
                    print("UNWOUND %x %s %s" % (caller.pc(), name, caller.name()))
                caller = caller.older()
            break
        if saved <= record:
            break
        record = saved
    break
end
kill
)";

// The hex addresses after a marker at the start of a line.
std::vector<uint64_t> MarkedAddresses(const std::string& out, const std::string& marker) {
  std::vector<uint64_t> found;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(marker, 0) == 0) found.push_back(strtoull(line.c_str() + marker.size(), nullptr, 16));
  return found;
}

}  // namespace

// Run by the test below in a child process of its own.
TEST(NativeCrashUnderJvm, DISABLED_CrashChild) {
  const char* dir_text = getenv(kChildDirVariable);
  if (!dir_text) GTEST_SKIP() << "only as the child of the test below";
  const std::string dir = dir_text;
  g_ready = new std::string(dir + "/ready");
  const int log_fd = open((dir + "/crash_log.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  TarzoCrashLogger::GetInstance().SetLogCallback([log_fd](int32_t, const std::string& tag, const std::string& m) {
    const std::string line = tag + " " + m + "\n";
    if (write(log_fd, line.data(), line.size()) < 0) {
    }
  });
  auto core = crash_test::StartNativeCaptureCore(dir + "/crash/");
  // A JVM has many threads to suspend and list: no device bounds on a loaded machine.
  TarzoNativeCrashObserver::GetInstance().SetLimitsForTest(60000, 60000, 60000);
  TarzoNativeCrashDump::SetLimitsForTest(60000, 60000);

  JNIEnv* env = pxne::test::Env();
  jclass crasher = pxne::test::FindSdkClass(env, "pxnetest/NativeCrasher");
  ASSERT_NE(crasher, nullptr);
  JNINativeMethod m = {const_cast<char*>("crash"), const_cast<char*>("()V"), reinterpret_cast<void*>(&CrashInProbe)};
  ASSERT_EQ(env->RegisterNatives(crasher, &m, 1), 0);
  jmethodID via_java = env->GetStaticMethodID(crasher, "viaJava", "(I)V");
  ASSERT_NE(via_java, nullptr);

  struct sigaction hold = {};
  hold.sa_sigaction = &HoldProbeFault;
  hold.sa_flags = SA_SIGINFO;
  sigemptyset(&hold.sa_mask);
  ASSERT_EQ(sigaction(SIGSEGV, &hold, &g_jvm_segv), 0);
  auto module = std::make_shared<TarzoCrashModule>("probe");
  module->AddMatchKeyword("pxnecrashprobe");
  ASSERT_TRUE(core->RegisterModule(module));
  env->CallStaticVoidMethod(crasher, via_java, 2);
  ADD_FAILURE() << "the crash came back to Java";
}

// Below the native lie the interpreter's native entry, the interpreted frames of NativeCrasher
// and the call stub, all in the JVM's code cache, with no unwind table; then libjvm, whose
// tables the walk reads again. The dump is held against three references, in order:
//  - gdb's backtrace of a core, from the fault down to the first frame in the code cache (the
//    native entry, which the probe's table finds);
//  - the frame-record chain in the held process's memory through the code cache, where gdb's
//    own guess (the word at the stack pointer) lands on a stale return address;
//  - gdb's backtrace from the first caller in libjvm, with the registers set to that frame's,
//    down through libjvm and the test program to the start of the process.
// Every frame is the same address in the same module (or the code cache for both).
TEST(NativeCrashUnderJvm, FramesAgreeWithGdbThroughTheJvm) {
  if (PXNE_SANITIZED) GTEST_SKIP() << "no core file of a sanitized process";
#if !defined(__x86_64__)
  GTEST_SKIP() << "the frame-record chain read here is x86_64's";
#endif
  if (Shell("command -v gdb").empty()) GTEST_SKIP() << "gdb missing";
  char exe[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
  base_test::TempDir scripts;
  const std::string frames_script = scripts.File("frames.gdb");
  const std::string chain_script = scripts.File("chain.gdb");
  for (const auto& [path, text] : {std::make_pair(frames_script, crash_test::kGdbFrames),
                                   std::make_pair(chain_script, kChainThenUnwind)}) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    fputs(text, f);
    fclose(f);
  }

  std::string dump, gdb_out, live_out, child_out, crash_log;
  std::vector<std::pair<uint64_t, std::string>> top;
  // On a busy machine gdb now and then writes a core it cannot read its libraries back from:
  // the crash is made again for a usable one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    base_test::TempDir tmp;
    mkdir(tmp.File("crash").c_str(), 0700);
    const std::string ready = tmp.File("ready");
    const std::string core = tmp.File("core");
    const std::string output = tmp.File("child.txt");

    // Small reservations (heap, class space, code cache, malloc arenas), and no compiler threads:
    // gdb writes every mapping into the core, reserved or not, and a JVM's defaults on a large
    // machine make that gigabytes. The interpreter keeps the Java frames interpreted either way.
    std::string jvm_options =
        "-Xint -Xms8m -Xmx32m -XX:+UseSerialGC -XX:ReservedCodeCacheSize=8m -XX:CompressedClassSpaceSize=16m";
    std::vector<std::string> env_texts;
    for (char** e = environ; *e; ++e) {
      if (strncmp(*e, "JAVA_TOOL_OPTIONS=", 18) == 0)
        jvm_options = std::string(*e + 18) + " " + jvm_options;
      else if (strncmp(*e, kChildDirVariable, strlen(kChildDirVariable)) != 0 && strncmp(*e, "MALLOC_ARENA_MAX=", 17) != 0)
        env_texts.push_back(*e);
    }
    env_texts.push_back("JAVA_TOOL_OPTIONS=" + jvm_options);
    env_texts.push_back("MALLOC_ARENA_MAX=1");
    env_texts.push_back(std::string(kChildDirVariable) + "=" + tmp.path());
    std::vector<char*> envp;
    for (auto& t : env_texts) envp.push_back(&t[0]);
    envp.push_back(nullptr);
    std::string a0 = exe, a1 = "--gtest_also_run_disabled_tests",
                a2 = "--gtest_filter=NativeCrashUnderJvm.DISABLED_CrashChild";
    char* argv[] = {&a0[0], &a1[0], &a2[0], nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    bool held = false;
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(120)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      if (!held && access(ready.c_str(), F_OK) == 0) {
        held = true;
        const std::string attach = "gdb -batch -nx -ex 'set pagination off' -ex 'set backtrace past-main on' -p " + std::to_string(pid);
        Shell(attach + " -ex 'gcore " + core + "' >/dev/null 2>&1");
        live_out = Shell(attach + " -x '" + chain_script + "' 2>/dev/null");
        kill(pid, SIGKILL);
      } else {
        usleep(5000);
      }
    }
    child_out = base_test::ReadBytes(output);
    crash_log = base_test::ReadBytes(tmp.File("crash_log.txt"));
    ASSERT_TRUE(held) << child_out << crash_log;
    dump.clear();
    if (DIR* d = opendir(tmp.File("crash").c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.' && CrashEndsWith(e->d_name, ".log"))
          dump = base_test::ReadBytes(tmp.File("crash") + "/" + e->d_name);
      closedir(d);
    }
    // The dump runs in a copy of the process, which keeps glibc's locks as the JVM's other threads
    // held them at the crash (one malloc arena here, for a small core). When one was held, the copy
    // waits until the observer kills it, as it should, and there is no dump: the crash is made again.
    if (dump.empty() && crash_log.find("handle timeout over") != std::string::npos) continue;
    gdb_out = Shell("gdb -batch -nx -ex 'set pagination off' -ex 'set backtrace past-main on' -x '" + frames_script +
                    "' '" + std::string(exe) + "' '" + core + "' 2>/dev/null");
    top = crash_test::GdbFrames(gdb_out);
    if (!top.empty() && top[0].second != "None") break;
  }
  ASSERT_FALSE(dump.empty()) << crash_log << child_out;
  EXPECT_EQ(dump.rfind("CrashModule: pxnecrashprobe\n", 0), 0u) << dump.substr(0, 200);

  const auto where = [&](uint64_t pc) {
    const std::string module = MappedModule(dump, pc);
    return module.empty() ? std::string("(code cache)") : Real(module);
  };
  // The reference: gdb's frames down to the first in the code cache, the chain through it, and
  // gdb's frames from libjvm on (the chain's last return address is their first frame).
  std::vector<std::pair<uint64_t, std::string>> want;
  for (const auto& f : top) {
    want.push_back({f.first, where(f.first)});
    if (want.back().second == "(code cache)") break;
  }
  const size_t gdb_top = want.size();
  ASSERT_GE(gdb_top, 4u) << gdb_out;
  ASSERT_EQ(want.back().second, "(code cache)") << gdb_out;
  const std::vector<uint64_t> chain = MarkedAddresses(live_out, "CHAIN ");
  const std::vector<uint64_t> unwound = MarkedAddresses(live_out, "UNWOUND ");
  // The chain's first record is the probe's own, whose return address gdb already showed.
  ASSERT_GE(chain.size(), 3u) << live_out;
  ASSERT_EQ(chain[0], want.back().first) << live_out;
  for (size_t i = 1; i + 1 < chain.size(); ++i) want.push_back({chain[i], where(chain[i])});
  const size_t chain_end = want.size();
  ASSERT_GE(unwound.size(), 3u) << live_out;
  ASSERT_EQ(unwound[0], chain.back()) << live_out;
  for (uint64_t pc : unwound) want.push_back({pc, where(pc)});

  const auto got = crash_test::DumpAbsoluteFrames(dump);
  std::ostringstream table;
  for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    const char* from = i < gdb_top ? "gdb bt" : i < chain_end ? "chain" : "gdb from libjvm";
    table << i << "  dump " << std::hex << (i < got.size() ? got[i].first : 0) << " "
          << (i < got.size() ? where(got[i].first) : "") << "  " << from << " "
          << (i < want.size() ? want[i].first : 0) << " " << (i < want.size() ? want[i].second : "") << std::dec
          << "\n";
  }
  // The dump stops at its resolved-frame limit; frames of the code cache do not count there.
  size_t n = 0;
  for (size_t resolved = 0; n < want.size() && resolved < StackWalker::kMaxResolvedFrames; ++n)
    if (want[n].second != "(code cache)") ++resolved;
  EXPECT_EQ(got.size(), n) << table.str() << gdb_out << live_out;
  for (size_t i = 0; i < std::min(n, got.size()); ++i) {
    EXPECT_EQ(got[i].first, want[i].first) << "frame " << i << "\n" << table.str();
    if (want[i].second == "(code cache)")
      EXPECT_TRUE(got[i].second.empty()) << "frame " << i << " " << got[i].second;
    else
      EXPECT_EQ(Real(got[i].second), want[i].second) << "frame " << i;
  }
  // Through Java: the native entry, three interpreted frames returning to the same place in the
  // interpreter, and the call stub, then libjvm.
  EXPECT_EQ(chain_end - gdb_top, 4u) << table.str();
  if (chain_end - gdb_top == 4u) {
    EXPECT_EQ(want[gdb_top].first, want[gdb_top + 1].first);
    EXPECT_EQ(want[gdb_top].first, want[gdb_top + 2].first);
  }
  EXPECT_NE(want[chain_end].second.find("libjvm.so"), std::string::npos) << table.str();
  if (getenv("PXNE_PRINT_FRAMES")) {
    printf("%s%s%s", table.str().c_str(), gdb_out.c_str(), live_out.c_str());
    fflush(stdout);
  }
}
