#include "encoder/bitstream/key_value_writer.h"

namespace {

template <typename T>
void Write(std::ostringstream& out, const char* separator, const char* assign, const char* key, T value) {
  if (out.tellp() > 0) out << separator;
  out << key << assign << value;
}

}  // namespace

void WriteKeyValueInt(std::ostringstream& out, const char* separator, const char* assign, const char* key,
                      int32_t value) {
  Write(out, separator, assign, key, value);
}

void WriteKeyValueUInt(std::ostringstream& out, const char* separator, const char* assign, const char* key,
                       uint32_t value) {
  Write(out, separator, assign, key, value);
}

void WriteKeyValueBool(std::ostringstream& out, const char* separator, const char* assign, const char* key,
                       bool value) {
  Write(out, separator, assign, key, value ? 1 : 0);
}

void WriteKeyValueLong(std::ostringstream& out, const char* separator, const char* assign, const char* key,
                       int64_t value) {
  Write(out, separator, assign, key, static_cast<long long>(value));
}

void WriteKeyValueFloat(std::ostringstream& out, const char* separator, const char* assign, const char* key,
                        float value) {
  Write(out, separator, assign, key, value);
}
