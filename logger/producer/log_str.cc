#include "logger/producer/log_str.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct log_str_header {
  uint32_t len;
  uint32_t free;
  char buf[];
};

constexpr size_t kMaxPrealloc = 1024 * 1024;

log_str_header* Header(const log_str s) {
  return reinterpret_cast<log_str_header*>(s - sizeof(log_str_header));
}

// Room for add_len more bytes: twice the needed length below 1 MiB, else 1 MiB more.
log_str MakeRoom(log_str s, size_t add_len) {
  log_str_header* h = Header(s);
  if (h->free >= add_len) return s;
  size_t new_len = h->len + add_len;
  new_len = new_len < kMaxPrealloc ? new_len * 2 : new_len + kMaxPrealloc;
  if (new_len > UINT32_MAX) return nullptr;
  auto* grown = static_cast<log_str_header*>(realloc(h, sizeof(log_str_header) + new_len + 1));
  if (!grown) return nullptr;
  grown->free = static_cast<uint32_t>(new_len - grown->len);
  return grown->buf;
}

}  // namespace

log_str log_str_new_len(const void* init, size_t len) {
  if (len > UINT32_MAX) return nullptr;
  auto* h = static_cast<log_str_header*>(malloc(sizeof(log_str_header) + len + 1));
  if (!h) return nullptr;
  h->len = init ? static_cast<uint32_t>(len) : 0;
  h->free = init ? 0 : static_cast<uint32_t>(len);
  if (init && len) memcpy(h->buf, init, len);
  h->buf[h->len] = '\0';
  return h->buf;
}

log_str log_str_new(const char* text) { return log_str_new_len(text ? text : "", text ? strlen(text) : 0); }

log_str log_str_new_empty(size_t len) { return log_str_new_len(nullptr, len); }

log_str log_str_dup(const log_str s) { return s ? log_str_new_len(s, log_str_len(s)) : nullptr; }

size_t log_str_len(const log_str s) { return s ? Header(s)->len : 0; }

size_t log_str_avail(const log_str s) { return s ? Header(s)->free : 0; }

log_str log_str_cpy(log_str s, const char* text) {
  const size_t len = strlen(text);
  log_str_header* h = Header(s);
  if (h->len + h->free < len) {
    s = MakeRoom(s, len - h->len);
    if (!s) return nullptr;
    h = Header(s);
  }
  memcpy(s, text, len);
  s[len] = '\0';
  h->free += h->len;
  h->free -= static_cast<uint32_t>(len);
  h->len = static_cast<uint32_t>(len);
  return s;
}

log_str log_str_cat_len(log_str s, const void* bytes, size_t len) {
  s = MakeRoom(s, len);
  if (!s) return nullptr;
  log_str_header* h = Header(s);
  if (len) memcpy(s + h->len, bytes, len);
  h->len += static_cast<uint32_t>(len);
  h->free -= static_cast<uint32_t>(len);
  s[h->len] = '\0';
  return s;
}

log_str log_str_cat(log_str s, const char* text) { return log_str_cat_len(s, text, strlen(text)); }

log_str log_str_cat_printf(log_str s, const char* fmt, ...) {
  char stack_buf[1024];
  size_t buf_len = strlen(fmt) * 2;
  char* buf = stack_buf;
  if (buf_len > sizeof(stack_buf)) {
    buf = static_cast<char*>(malloc(buf_len));
    if (!buf) return nullptr;
  } else {
    buf_len = sizeof(stack_buf);
  }
  // Doubles the heap buffer until the result fits.
  for (;;) {
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buf, buf_len, fmt, ap);
    va_end(ap);
    if (n >= 0 && static_cast<size_t>(n) < buf_len) break;
    if (buf != stack_buf) free(buf);
    buf_len *= 2;
    buf = static_cast<char*>(malloc(buf_len));
    if (!buf) return nullptr;
  }
  log_str out = log_str_cat(s, buf);
  if (buf != stack_buf) free(buf);
  return out;
}

void log_str_free(log_str s) {
  if (s) free(Header(s));
}
