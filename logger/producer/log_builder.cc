#include "logger/producer/log_builder.h"

#include <lz4.h>

namespace {

void PutVarint(std::string* out, uint64_t value) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

// Always five bytes: values are at least 2^28.
void PutTime(std::string* out, uint32_t t) {
  out->push_back(static_cast<char>((t & 0x7F) | 0x80));
  out->push_back(static_cast<char>(((t >> 7) & 0x7F) | 0x80));
  out->push_back(static_cast<char>(((t >> 14) & 0x7F) | 0x80));
  out->push_back(static_cast<char>(((t >> 21) & 0x7F) | 0x80));
  out->push_back(static_cast<char>(t >> 28));
}

void PutField(std::string* out, char key, const char* bytes, size_t len) {
  out->push_back(key);
  PutVarint(out, len);
  out->append(bytes, len);
}

size_t PairLen(size_t k, size_t v) { return 1 + log_varint_size(k) + k + 1 + log_varint_size(v) + v; }

// A growing buffer starts at four times the first request and at least doubles.
void Reserve(std::string* buf, size_t add) {
  const size_t need = buf->size() + add;
  if (need <= buf->capacity()) return;
  buf->reserve(buf->capacity() == 0 ? add * 4 : std::max(buf->capacity() * 2, need));
}

// Reads a varint at pos; false when it runs past the end or beyond 10 bytes.
bool ReadVarint(const std::string& s, size_t* pos, uint64_t* value) {
  uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (*pos >= s.size()) return false;
    const uint8_t b = static_cast<uint8_t>(s[(*pos)++]);
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) {
      *value = v;
      return true;
    }
  }
  return false;
}

}  // namespace

size_t log_varint_size(uint64_t value) {
  if (value < (1ULL << 7)) return 1;
  if (value < (1ULL << 14)) return 2;
  if (value < (1ULL << 21)) return 3;
  if (value < (1ULL << 28)) return 4;
  return 5;
}

package_builder* package_builder_create(log_producer_manager* manager) {
  auto* builder = new package_builder();
  builder->manager = manager;
  return builder;
}

void package_builder_free(package_builder* builder) { delete builder; }

size_t package_builder_add_log(package_builder* builder, uint32_t log_time, size_t pair_count, char** keys,
                               const size_t* key_lens, char** values, const size_t* value_lens) {
  size_t log_len = 6;
  for (size_t i = 0; i < pair_count; ++i) {
    const size_t c = PairLen(key_lens[i], value_lens[i]);
    log_len += 1 + log_varint_size(c) + c;
  }
  const size_t total = 1 + log_varint_size(log_len) + log_len;
  std::string& out = builder->logs;
  Reserve(&out, total);
  out.push_back(0x0A);
  PutVarint(&out, log_len);
  out.push_back(0x08);
  PutTime(&out, log_time > kLogMinTime ? log_time : kLogMinTime);
  for (size_t i = 0; i < pair_count; ++i) {
    out.push_back(0x12);
    PutVarint(&out, PairLen(key_lens[i], value_lens[i]));
    PutField(&out, 0x0A, keys[i], key_lens[i]);
    PutField(&out, 0x12, values[i], value_lens[i]);
  }
  builder->byte_count += total;
  builder->log_count += 1;
  return total;
}

void package_builder_add_tag(package_builder* builder, const char* key, size_t key_len, const char* value,
                             size_t value_len) {
  const size_t c = PairLen(key_len, value_len);
  const size_t total = 1 + log_varint_size(c) + c;
  Reserve(&builder->tags, total);
  builder->tags.push_back(0x32);
  PutVarint(&builder->tags, c);
  PutField(&builder->tags, 0x0A, key, key_len);
  PutField(&builder->tags, 0x12, value, value_len);
  builder->byte_count += total;
}

void package_builder_set_source(package_builder* builder, const char* source, size_t len) {
  builder->source.assign(source, len);
  builder->byte_count += 1 + log_varint_size(len) + len;
}

std::string package_builder_serialize(const package_builder* builder) {
  std::string out;
  out.reserve(builder->logs.size() + builder->tags.size() + builder->source.size() + 8);
  out.append(builder->logs);
  PutField(&out, 0x22, builder->source.data(), builder->source.size());
  out.append(builder->tags);
  return out;
}

bool log_lz4_compress(const std::string& raw, std::string* out) {
  if (raw.size() > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) return false;
  const int bound = LZ4_compressBound(static_cast<int>(raw.size()));
  out->resize(static_cast<size_t>(bound));
  const int n = LZ4_compress_default(raw.data(), &(*out)[0], static_cast<int>(raw.size()), bound);
  if (n <= 0) return false;
  out->resize(static_cast<size_t>(n));
  return true;
}

bool log_lz4_decompress(const std::string& compressed, size_t raw_len, std::string* out) {
  if (raw_len == 0 || raw_len > static_cast<size_t>(LZ4_MAX_INPUT_SIZE) || compressed.size() > INT32_MAX) return false;
  out->resize(raw_len);
  const int n = LZ4_decompress_safe(compressed.data(), &(*out)[0], static_cast<int>(compressed.size()),
                                    static_cast<int>(raw_len));
  return n >= 0 && static_cast<size_t>(n) == raw_len;
}

package_bytes* serialize_package(const package_builder* builder, int32_t compress_type) {
  auto* bytes = new package_bytes();
  std::string raw = package_builder_serialize(builder);
  bytes->raw_len = raw.size();
  if (compress_type == 1) {
    if (!log_lz4_compress(raw, &bytes->data)) {
      delete bytes;
      return nullptr;
    }
  } else {
    bytes->data = std::move(raw);
  }
  bytes->compressed_len = bytes->data.size();
  return bytes;
}

void log_group_rewrite_times(std::string* group, uint32_t new_time) {
  const std::string& g = *group;
  size_t pos = 0;
  while (pos < g.size() && static_cast<uint8_t>(g[pos]) == 0x0A) {
    ++pos;
    uint64_t len = 0;
    if (!ReadVarint(g, &pos, &len) || len > g.size() - pos) return;
    const size_t end = pos + static_cast<size_t>(len);
    if (len >= 6 && static_cast<uint8_t>(g[pos]) == 0x08) {
      std::string t;
      PutTime(&t, new_time);
      group->replace(pos + 1, 5, t);
    }
    pos = end;
  }
}
