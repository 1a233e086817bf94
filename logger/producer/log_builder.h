// One package under construction and its protobuf form (a log group): logs are encoded once,
// as they are added, each time as a 5-byte varint so that a resend can rewrite times in place.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

struct log_producer_manager;

// Times at or below this are written as this value, so every time takes 5 varint bytes.
constexpr uint32_t kLogMinTime = 1263563523;

struct package_builder {
  uint32_t create_time = 0;  // wall-clock seconds of the first log
  size_t byte_count = 104;
  int32_t log_count = 0;
  std::string logs;  // Log messages back to back
  std::string tags;  // LogTag messages
  std::string source;
  log_producer_manager* manager = nullptr;
};

// A package ready to send. Without compression both lengths are the serialised length.
struct package_bytes {
  size_t compressed_len = 0;
  size_t raw_len = 0;
  std::string data;
};

package_builder* package_builder_create(log_producer_manager* manager);
void package_builder_free(package_builder* builder);
// Appends one log; returns the bytes it added.
size_t package_builder_add_log(package_builder* builder, uint32_t log_time, size_t pair_count, char** keys,
                               const size_t* key_lens, char** values, const size_t* value_lens);
void package_builder_add_tag(package_builder* builder, const char* key, size_t key_len, const char* value,
                             size_t value_len);
void package_builder_set_source(package_builder* builder, const char* source, size_t len);

size_t log_varint_size(uint64_t value);
// The serialised log group: Logs, Source, LogTags.
std::string package_builder_serialize(const package_builder* builder);
// compress_type 1: one LZ4 block; 0: the serialised bytes. Null when compression fails.
package_bytes* serialize_package(const package_builder* builder, int32_t compress_type);
// Overwrites the time of every Log at the start of a serialised group.
void log_group_rewrite_times(std::string* group, uint32_t new_time);
// LZ4 helpers; false on failure.
bool log_lz4_compress(const std::string& raw, std::string* out);
bool log_lz4_decompress(const std::string& compressed, size_t raw_len, std::string* out);
