// The producer's string: a heap block of a 32-bit length, a 32-bit count of free bytes, the
// bytes and a NUL, handled by a pointer to its first byte so that it passes as a C text.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef char* log_str;

log_str log_str_new_len(const void* init, size_t len);
log_str log_str_new(const char* text);
// Capacity for len bytes, length 0.
log_str log_str_new_empty(size_t len);
log_str log_str_dup(const log_str s);
size_t log_str_len(const log_str s);
size_t log_str_avail(const log_str s);
// Each may move the string: use the returned pointer.
log_str log_str_cpy(log_str s, const char* text);
log_str log_str_cat_len(log_str s, const void* bytes, size_t len);
log_str log_str_cat(log_str s, const char* text);
log_str log_str_cat_printf(log_str s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void log_str_free(log_str s);
