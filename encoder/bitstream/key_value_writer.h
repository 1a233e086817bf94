// key=value lists for configuration and statistics dumps: the separator goes in front of every
// pair but the first in the stream.
#pragma once

#include <stdint.h>

#include <sstream>
#include <string>

void WriteKeyValueInt(std::ostringstream& out, const char* separator, const char* assign, const char* key,
                      int32_t value);
void WriteKeyValueUInt(std::ostringstream& out, const char* separator, const char* assign, const char* key,
                       uint32_t value);
void WriteKeyValueBool(std::ostringstream& out, const char* separator, const char* assign, const char* key,
                       bool value);
void WriteKeyValueLong(std::ostringstream& out, const char* separator, const char* assign, const char* key,
                       int64_t value);
void WriteKeyValueFloat(std::ostringstream& out, const char* separator, const char* assign, const char* key,
                        float value);
