// Every failure code of the system and its message, for the Java layer to show.
#pragma once
#include <jni.h>
#include <stdint.h>

#include <map>

struct ErrorCodeRow {
  int32_t code;
  const char* message;  // UTF-8
};

// The constant rows, in descending code order.
extern const ErrorCodeRow kErrorCodeRows[];
extern const int kErrorCodeRowCount;

constexpr const char* kUnknownErrorMessage = "unknown error message";

// Code to message, built from the rows at load and read-only afterwards.
class ErrorCodeMessages {
 public:
  static const ErrorCodeMessages& Get();
  // The message, or null when the code has no row.
  const char* Find(int32_t code) const;
  size_t size() const { return messages_.size(); }

 private:
  ErrorCodeMessages();
  std::map<int32_t, const char*> messages_;
};

// The message of the code, or "unknown error message"; valid for the life of the process.
const char* GetErrorCodeMessage(int32_t code);
const char* ErrorCodeToMessage(int32_t code);

constexpr const char* kErrorCodeClassName = "com/vantor/cliprasdk/common/VantorErrorCode";
void RegisterErrorCodeNatives(JNIEnv* env, const char* class_name);
