// The shipped library as an application gets it: its exported symbols, a load into a fresh JVM,
// and the fatal stop when a class it needs is not shipped.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/log/host_logcat.h"
#include "pxne_test_paths.h"

namespace {

std::set<std::string> DefinedDynamicSymbols(const char* path) {
  std::set<std::string> out;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return out;
  struct stat st;
  fstat(fd, &st);
  void* map = mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return out;
  auto* base = static_cast<const char*>(map);
  auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
  auto* sh = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_DYNSYM) continue;
    const char* strtab = base + sh[sh[i].sh_link].sh_offset;
    auto* syms = reinterpret_cast<const Elf64_Sym*>(base + sh[i].sh_offset);
    size_t n = sh[i].sh_size / sizeof(Elf64_Sym);
    for (size_t k = 1; k < n; ++k) {
      int bind = ELF64_ST_BIND(syms[k].st_info);
      if (syms[k].st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK))
        out.insert(strtab + syms[k].st_name);
    }
  }
  munmap(map, st.st_size);
  return out;
}

struct RunResult {
  int status = -1;
  std::vector<HostLogRecord> logcat;
  std::string output;  // standard output and error of the JVM, checked JNI's warnings included
};

// Runs jvm_runner with args; its logcat goes to a file we read back.
RunResult RunJvm(const std::vector<std::string>& args) {
  char logfile[] = "/tmp/pxne_logcat_XXXXXX";
  int lfd = mkstemp(logfile);
  close(lfd);
  char outfile[] = "/tmp/pxne_jvm_out_XXXXXX";
  int ofd = mkstemp(outfile);
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    setenv("PXNE_LOGCAT_FILE", logfile, 1);
    dup2(ofd, 1);
    dup2(ofd, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(PXNE_JVM_RUNNER));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(PXNE_JVM_RUNNER, argv.data());
    _exit(127);
  }
  close(ofd);
  RunResult r;
  waitpid(pid, &r.status, 0);
  {
    std::ifstream out(outfile, std::ios::binary);
    r.output.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
  }
  unlink(outfile);
  std::ifstream in(logfile, std::ios::binary);
  int prio;
  size_t tag_len, text_len;
  while (in >> prio >> tag_len >> text_len) {
    in.get();
    std::string tag(tag_len, '\0'), text(text_len, '\0');
    in.read(&tag[0], tag_len);
    in.read(&text[0], text_len);
    in.get();
    r.logcat.push_back({prio, tag, text});
  }
  unlink(logfile);
  return r;
}

}  // namespace

TEST(ShippedLibrary, ExportsExactlyTheTwoEntryPoints) {
  EXPECT_EQ(DefinedDynamicSymbols(PXNE_LIB_PATH), (std::set<std::string>{"JNI_OnLoad", "JNI_OnUnload"}));
  // The test library is the same code with everything visible.
  EXPECT_GT(DefinedDynamicSymbols(PXNE_TEST_LIB_PATH).size(), 20u);
}

TEST(ShippedLibrary, LoadsIntoAFreshJvmAndBridgesJavaLogs) {
  std::string work = std::string(PXNE_BINARY_DIR) + "/tests/main_job_work";
  ASSERT_EQ(system(("rm -rf " + work).c_str()), 0);
  RunResult r = RunJvm({"--lib", PXNE_LIB_PATH, "--main", "pxnehost.MainJob", work});
  ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  // The shipped library under checked JNI, as the main job drives it.
  EXPECT_EQ(r.output.find("WARNING in native method"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("WARNING: JNI local refs"), std::string::npos) << r.output;
  bool bridged = false;
  for (auto& rec : r.logcat)
    if (rec.tag == "MainJob" && rec.text == "[NONE] (MainJob.java:63): MainJob: stream log bridge works\n")
      bridged = rec.prio == 0;
  EXPECT_TRUE(bridged);
}

TEST(ShippedLibrary, MissingEncoderBridgeClassStopsTheProcess) {
  // The SDK classes without com/vantor/ket/VideoFrame.
  std::string jar = std::string(PXNE_BINARY_DIR) + "/tests/sdk_without_videoframe.jar";
  std::string cmd = "python3 -c \"import zipfile,sys; s=zipfile.ZipFile(sys.argv[1]); d=zipfile.ZipFile(sys.argv[2],'w');"
                    "[d.writestr(i, s.read(i)) for i in s.infolist() if i.filename!='com/vantor/ket/VideoFrame.class']\" " +
                    std::string(PXNE_SDK_JAR) + " " + jar;
  ASSERT_EQ(system(cmd.c_str()), 0);
  RunResult r = RunJvm({"--sdk-path", jar, "--lib", PXNE_LIB_PATH});
  ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
  EXPECT_EQ(WTERMSIG(r.status), SIGABRT);
  const HostLogRecord* report = nullptr;
  for (auto& rec : r.logcat)
    if (rec.tag == "rtc") report = &rec;
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->prio, 6);
  EXPECT_EQ(report->text.rfind("\n\n#\n# Fatal error in classreferenceholder, line ", 0), 0u) << report->text;
  EXPECT_NE(report->text.find("\n# last system error: "), std::string::npos);
  EXPECT_NE(report->text.find("\n# Check failed: !jni->ExceptionCheck()\n# error during FindClass: "
                              "com/vantor/ket/VideoFrame\n#\n"),
            std::string::npos)
      << report->text;
}
