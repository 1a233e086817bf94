// Java strings as standard UTF-8. The JNI's own UTF form is modified UTF-8, which writes a
// character outside the Basic Multilingual Plane as two three-byte surrogates, so file names
// with such characters would name another file; these read the UTF-16 text instead.
#pragma once
#include <jni.h>

#include <string>

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const jchar* text, size_t length);
// False for null, or when the characters cannot be had (the Java exception is cleared).
bool JavaStringToUtf8(JNIEnv* env, jstring s, std::string* out);
