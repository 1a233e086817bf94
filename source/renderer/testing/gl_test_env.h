// GL test fixture: an Xvfb server of the test process's own (on a display number it picks
// itself, gone with the process), a render owner with a GL device whose EGL context is current,
// and a recorder of GL calls through the library's GL function tables.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/fs/file_system.h"
#include "source/renderer/render_hardware_interface/opengl/gl_api.h"
#include "source/renderer/render_hardware_interface/opengl/gl_device.h"
#include "source/renderer/render_hardware_interface/rhi_device.h"

namespace gltest {

// Starts Xvfb once per process and points DISPLAY and EGL_PLATFORM at it. A process with other
// threads (a JVM) should call Ensure before they start: the environment is then fixed before
// anyone reads it, and the fork happens while nothing else can hold a lock the child would need.
class Xvfb {
 public:
  static bool Ensure() { return Instance().display_ >= 0; }
  static int Display() { return Instance().display_; }

 private:
  static Xvfb& Instance() {
    static Xvfb* server = new Xvfb;
    return *server;
  }

  // The program's path, looked up before forking so that the child only calls exec.
  static std::string FindProgram(const char* name) {
    const char* path = getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      std::string candidate = dirs.substr(start, end - start) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
    return std::string();
  }

  Xvfb() {
    const std::string program = FindProgram("Xvfb");
    if (program.empty()) {
      fprintf(stderr, "Xvfb not found\n");
      return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // Everything the child needs is made here: between fork and exec it only calls
    // async-signal-safe functions.
    const int child_end = 3;  // the pipe's write end, moved past the standard streams
    const std::string fd_text = std::to_string(child_end);
    const char* argv[] = {"Xvfb", "-displayfd", fd_text.c_str(), "-nolisten", "tcp", "-screen", "0",
                          "640x480x24", "-noreset", nullptr};
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t parent = getpid();
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    // The death signal follows the thread that forks, not the process: the fork is made by a
    // thread that lives as long as the process, so a test's short-lived thread may start the
    // server without taking it down when it ends.
    auto forked = std::make_shared<std::promise<pid_t>>();
    std::future<pid_t> forked_pid = forked->get_future();
    std::thread([&, forked] {
      const pid_t child = fork();
      if (child == 0) {
        // The server goes with the test process, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        if (null_fd >= 0) {
          dup2(null_fd, 1);
          dup2(null_fd, 2);
        }
        if (dup2(fds[1], child_end) != child_end) _exit(126);  // dup2 clears close-on-exec
        // Signals the test process blocks or ignores are the server's to handle.
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        execv(program.c_str(), const_cast<char* const*>(argv));
        _exit(127);
      }
      forked->set_value(child);
      for (;;) pause();  // every signal is blocked here: this thread only keeps the server's parent
    }).detach();
    const pid_t pid = forked_pid.get();
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (null_fd >= 0) close(null_fd);
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      return;
    }
    pid_ = pid;
    // The server writes its display number once it accepts clients.
    std::string text;
    char buf[32];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p = {fds[0], POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;  // a JVM signals its threads
      if (r <= 0) break;
      ssize_t n = read(fds[0], buf, sizeof(buf));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (text.find('\n') == std::string::npos) {
      fprintf(stderr, "Xvfb did not start\n");
      Stop();
      return;
    }
    display_ = atoi(text.c_str());
    std::string name = ":" + std::to_string(display_);
    setenv("DISPLAY", name.c_str(), 1);
    setenv("EGL_PLATFORM", "x11", 1);
    atexit([] { Instance().Stop(); });
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int display_ = -1;
};

// What the render context is to render objects: the file-system service and the device.
class TestOwner : public RenderOwner {
 public:
  TestOwner() : fs_(CreateFileSystem()) {}
  std::shared_ptr<FileSystem>& GetFileService() override { return fs_; }
  RefPtr<RHIDevice>& GetDevice() override { return device_; }

 private:
  std::shared_ptr<FileSystem> fs_;
  RefPtr<RHIDevice> device_;
};

// Every GL call through the library's tables, with its arguments as text.
class GLCallRecorder {
 public:
  struct Call {
    std::string name;
    std::string args;
  };

  GLCallRecorder() : saved_gl_(Gl()), saved_gles3_(Gles3()) {
    Log().clear();
    Active() = true;
    GLFunctionTable& gl = Gl();
    GLES3EntryPoints& es3 = Gles3();
#define PXNE_GL_ENTRY(name) Install<__COUNTER__>(gl.name, #name);
#include "source/renderer/render_hardware_interface/opengl/gl_functions.inc"
#undef PXNE_GL_ENTRY
#define PXNE_GLES3_ENTRY(name, type) Install<__COUNTER__>(es3.name, #name);
#include "source/renderer/render_hardware_interface/opengl/gles3_entry_points.inc"
#undef PXNE_GLES3_ENTRY
  }
  ~GLCallRecorder() {
    Active() = false;
    Gl() = saved_gl_;
    Gles3() = saved_gles3_;
  }
  GLCallRecorder(const GLCallRecorder&) = delete;
  GLCallRecorder& operator=(const GLCallRecorder&) = delete;

  void Clear() { Log().clear(); }
  int Count(const std::string& name) const {
    int n = 0;
    for (const Call& c : Log()) n += c.name == name;
    return n;
  }
  int Total() const { return static_cast<int>(Log().size()); }
  std::vector<std::string> Args(const std::string& name) const {
    std::vector<std::string> out;
    for (const Call& c : Log())
      if (c.name == name) out.push_back(c.args);
    return out;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const Call& c : Log()) out.push_back(c.name);
    return out;
  }
  // The functions the library reaches, before the recorder wrapped them.
  const GLFunctionTable& Real() const { return saved_gl_; }
  const GLES3EntryPoints& RealGles3() const { return saved_gles3_; }

  static std::vector<Call>& Log() {
    static std::vector<Call> log;
    return log;
  }

 private:
  static bool& Active() {
    static bool active = false;
    return active;
  }

  template <class T>
  static std::string Text(T v) {
    if constexpr (std::is_pointer<T>::value) {
      return v ? "ptr" : "null";
    } else if constexpr (std::is_floating_point<T>::value) {
      char b[32];
      snprintf(b, sizeof(b), "%g", static_cast<double>(v));
      return b;
    } else {
      return std::to_string(static_cast<long long>(v));
    }
  }

  template <size_t Id, class F>
  struct Trampoline;
  template <size_t Id, class R, class... A>
  struct Trampoline<Id, R (*)(A...)> {
    static inline R (*real)(A...) = nullptr;
    static inline const char* name = nullptr;
    static R Call(A... a) {
      if (Active()) {
        std::string args;
        ((args += (args.empty() ? "" : ","), args += Text(a)), ...);
        Log().push_back({name, args});
      }
      return real(a...);
    }
  };

  template <size_t Id, class F>
  static void Install(F& slot, const char* name) {
    if (!slot) return;
    using T = Trampoline<Id, F>;
    T::real = slot;
    T::name = name;
    slot = &T::Call;
  }

  GLFunctionTable saved_gl_;
  GLES3EntryPoints saved_gles3_;
};

// A GL device with its own current EGL context on a 1x1 pixel buffer, set up in the render
// context's order.
class GLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Xvfb::Ensure()) << "no X server for EGL";
    instance_ = MakeAttached<RHIInstance>(&owner_);
    RenderDeviceDesc desc;
    desc.Init();
    owner_.GetDevice() = instance_->CreateDevice(desc);
    ASSERT_TRUE(owner_.GetDevice());
    ASSERT_TRUE(device()->CreateGraphicsContext(nullptr)) << "EGL context set-up failed";
    device()->QueryCapabilities();
    device()->GetStateManager().QueryDrawFramebuffer();
  }
  void TearDown() override {
    owner_.GetDevice().reset();
    instance_.reset();
  }

  GLDevice* device() { return static_cast<GLDevice*>(owner_.GetDevice().Get()); }
  RenderOwner* owner() { return &owner_; }

  // Reads a region of a texture with the real GL, through a framebuffer of the test's own.
  std::vector<uint8_t> ReadTexture(GLuint texture, int width, int height, GLenum target = GL_TEXTURE_2D) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4, 0xcd);
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint fb = 0;
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    glDeleteFramebuffers(1, &fb);
    return out;
  }

  TestOwner owner_;
  RefPtr<RHIInstance> instance_;
};

}  // namespace gltest
