/*
 * Formats a message once, hands the whole text to the installed callback, then writes it to logcat
 * in pieces. Messages below warning priority or with a null format return before any formatting.
 * The callback pointer is the one piece of shared state and is atomic, so it can be replaced while
 * other threads log.
 */
#include "source/renderer/render_hardware_interface/renderer_log.h"

#include <android/log.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

constexpr int kMinLevel = RendererLogPriority(kZelLogWarn);
constexpr size_t kPiece = 1000;
const char kTag[] = "RENDERER";
std::atomic<RendererLogCallback> g_callback{nullptr};

void WritePrefixed(int level, const char* file, int line, const char* piece) {
  char prefix[160];
  // snprintf cuts an overlong prefix at 159 characters; the piece itself is appended in full.
  snprintf(prefix, sizeof(prefix), "[%s:%d] ", file, line);
  std::string text = prefix;
  text += piece;
  __android_log_write(level, kTag, text.c_str());
}

}  // namespace

const char* RendererLogBaseName(const char* path) {
  if (!path) return "";
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

RendererLogCallback SetRendererLogCallback(RendererLogCallback callback) {
  g_callback.store(callback);
  // Returns the callback just installed, not the one it replaced.
  return callback;
}

void RendererLog(const LogLocation& location, const char* format, ...) {
  if (location.level < kMinLevel || !format) return;
  std::vector<char> text(128);
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  if (n < 0) return;
  // The result excludes the terminator, so 127 characters fit in the 128 bytes, while 128 need a
  // resize to 129.
  if (static_cast<size_t>(n) >= text.size()) {
    text.resize(static_cast<size_t>(n) + 1);
    // The first vsnprintf used up the argument list, so it has to be restarted.
    va_start(args, format);
    n = vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (n < 0) return;
  }
  const char* file = location.file ? location.file : "";
  if (RendererLogCallback cb = g_callback.load()) cb(location.level, kTag, -1, file, location.line, "", text.data());

  size_t length = static_cast<size_t>(n);
  char* msg = text.data();
  // "[file:line] " plus a whole piece can pass the 1024 bytes that __android_log_print formats
  // into; the prefixed piece is written ready-made so its tail is not cut off.
  if (length <= kPiece) {
    WritePrefixed(location.level, file, location.line, msg);
    return;
  }
  for (size_t start = 0; start < length; start += kPiece) {
    // A length of 2500 gives pieces ending at 1000, 2000 and 2500; the last end falls on the
    // terminator.
    size_t end = start + kPiece < length ? start + kPiece : length;
    char saved = msg[end];
    msg[end] = '\0';
    if (start == 0) {
      WritePrefixed(location.level, file, location.line, msg);
    } else {
      __android_log_print(location.level, kTag, "%s", msg + start);
    }
    // The next piece starts at this character, so it must be put back first.
    msg[end] = saved;
  }
}
