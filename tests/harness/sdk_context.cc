// RunInSdkContext, apart from jvm.cc because it reports through the running test.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "tests/harness/jvm.h"

namespace pxne::test {
namespace {

// Lives on the stack of RunBelowNativeOf and crosses Java as a jlong address, which holds only
// because the call returns before that frame ends.
struct Call {
  const std::function<void(JNIEnv*)>* fn;
  bool ran;
};

void JNICALL RunCallback(JNIEnv* env, jclass, jlong call) {
  auto* c = reinterpret_cast<Call*>(call);
  // Set before fn runs, so a body that returns early or leaves a Java exception pending still
  // counts as run.
  c->ran = true;
  (*c->fn)(env);
}

// The class (a global reference) with its native bound, or null.
jclass BoundClass(JNIEnv* env, const char* class_name) {
  static std::mutex mutex;
  // Only successes are stored, so a failed lookup or registration is tried again on the next call.
  static auto* classes = new std::map<std::string, jclass>();
  std::lock_guard<std::mutex> lock(mutex);
  auto it = classes->find(class_name);
  if (it != classes->end()) return it->second;
  jclass local = FindSdkClass(env, class_name);
  if (!local) return nullptr;
  JNINativeMethod m = {const_cast<char*>("run"), const_cast<char*>("(J)V"), reinterpret_cast<void*>(&RunCallback)};
  if (env->RegisterNatives(local, &m, 1) != 0) {
    ClearException(env);
    env->DeleteLocalRef(local);
    return nullptr;
  }
  // A local reference dies with its native frame; the cached class must outlive it and serve other
  // threads.
  auto global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  (*classes)[class_name] = global;
  return global;
}

// True when fn ran.
bool RunBelowNativeOf(JNIEnv* env, const char* class_name, const std::function<void(JNIEnv*)>& fn) {
  jclass cls = BoundClass(env, class_name);
  if (!cls) return false;
  jmethodID run = env->GetStaticMethodID(cls, "run", "(J)V");
  if (!run) {
    ClearException(env);
    return false;
  }
  Call call{&fn, false};
  // The method called is the bound native itself, so fn has a frame of this class beneath it and
  // FindClass there uses this class's loader.
  env->CallStaticVoidMethod(cls, run, reinterpret_cast<jlong>(&call));
  ClearException(env);
  return call.ran;
}

}  // namespace

void RunInSdkContext(JNIEnv* env, const std::function<void(JNIEnv*)>& fn, const char* class_name) {
  if (!RunBelowNativeOf(env, class_name, fn)) ADD_FAILURE() << class_name << " could not run the test body";
}

}  // namespace pxne::test
