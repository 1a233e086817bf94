// One row of a RegisterNatives table, for every class whose natives the library binds.
#pragma once
#include <jni.h>

#define PXNE_JNI_NATIVE(name, signature, fn) \
  { const_cast<char*>(name), const_cast<char*>(signature), reinterpret_cast<void*>(&fn) }
