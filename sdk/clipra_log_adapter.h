// Connects the SDK to the logging core as module 3: configures the logger when the SDK core
// starts, maps Java log levels, requests uploads of a time window and gives the log uuid to Java.
#pragma once
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>

class ClipraLogAdapter {
 public:
  enum State : uint8_t { kIdle = 0, kStarting = 1, kStarted = 2 };
  static constexpr int kInitialJavaLevel = 4;

  static ClipraLogAdapter& GetInstance();

  // True for the one call that starts the adapter. The logger is configured once, by the first
  // call (this one or a later one) that finds the application context cached.
  bool Init();
  // Stores the Java level (used by a later configuration too) and sets module 3's sink levels.
  void SetLogLevel(int java_level);
  // Asks for the files of module 3 over [start, end] (seconds since the epoch); a window that
  // reaches into the future also uploads what is logged until its end.
  void UploadLog(int64_t start, int64_t end);
  std::string GetLogUuid();

  // Java log priorities 2..7 to the logger's levels; anything else is NONE.
  static int MapLogLevel(int java_level);
  // The render engine's log callback, of the renderer's callback type (level, tag, module, file,
  // line, function, text; the result is ignored): text is written verbatim.
  static int LogCallback(int level, const char* tag, int module, const char* file, int line, const char* function,
                         const char* text);

  // Makes the statistics managers that log uploads send through: a new proxy each time.
  class StatManagerFactory;

  State state() const { return static_cast<State>(state_.load()); }
  int java_level() const { return java_level_.load(); }
  bool configured() const { return configured_.load(); }

 private:
  ClipraLogAdapter() = default;
  void ConfigureIfContextCached();
  void ConfigureLogger();

  std::atomic<uint8_t> state_{kIdle};
  std::atomic<int32_t> java_level_{kInitialJavaLevel};
  std::once_flag configure_once_;
  std::atomic<bool> configured_{false};
};
