// Feeds bytes to a 64-byte block transform, keeping the partial block between calls.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

template <typename TransformFn>
void FeedBlocks(uint8_t (&buffer)[64], uint64_t* total_bytes, const void* data, size_t length,
                TransformFn transform) {
  const auto* p = static_cast<const uint8_t*>(data);
  // The running total also tells how full buffer is, so it must start at 0 and be read before
  // length is added. With 60 bytes waiting and 10 new, four complete the block and six wait for
  // the next call.
  size_t used = static_cast<size_t>(*total_bytes % 64);
  *total_bytes += length;
  if (used) {
    size_t take = 64 - used < length ? 64 - used : length;
    memcpy(buffer + used, p, take);
    used += take;
    p += take;
    length -= take;
    if (used < 64) return;
    transform(buffer);
  }
  for (; length >= 64; p += 64, length -= 64) transform(p);
  if (length) memcpy(buffer, p, length);
}
