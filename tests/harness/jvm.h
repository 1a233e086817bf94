// One real JVM per test binary, with the Android stand-ins on the system class path and the
// SDK's classes behind a class loader of their own (as an application's would be).
#pragma once
#include <jni.h>

#include <functional>
#include <string>
#include <vector>

namespace pxne::test {

struct JvmOptions {
  std::string android_jar;
  std::vector<std::string> sdk_class_path;  // jars or class directories behind the SDK loader
  std::vector<std::string> extra_options;
};

// Creates the process's JVM; returns false (with a message on stderr) when it cannot.
bool CreateJvm(const JvmOptions& options);

// Ends the process without exit's teardown: see jvm.cc.
[[noreturn]] void EndProcess(int status);
JavaVM* Vm();
// The environment of the calling thread, which must be attached (the main thread is).
JNIEnv* Env();
// The SDK class loader (a global reference).
jobject SdkLoader();
// Loads a class through the SDK loader; name in dotted or slash form. Local reference or null.
jclass FindSdkClass(JNIEnv* env, const char* name);
// System.load from a class of the SDK loader, so JNI_OnLoad sees the SDK's classes.
// Returns false and prints the Java exception when the load throws.
bool LoadLibraryThroughSdk(JNIEnv* env, const std::string& path);
// Describes and clears a pending exception; true when one was pending.
bool ClearException(JNIEnv* env);

// Runs fn on this thread below a native frame of a class of the SDK loader, so that FindClass
// inside it sees the SDK's classes (as it does in natives of SDK classes): below the static native
// "run(J)V" of class_name. When fn cannot be run that way the running test fails, since a test
// body that never ran must not pass.
void RunInSdkContext(JNIEnv* env, const std::function<void(JNIEnv*)>& fn,
                     const char* class_name = "pxnetest/InJava");

// A new android.content.Context stand-in (local reference) with the given package (or the
// stand-in's default when null), asset directory and external files directory.
jobject NewContext(JNIEnv* env, const char* package, const std::string& asset_dir,
                   const std::string& external_files_dir);

// Defaults used by the test main: the built jars and the test library.
JvmOptions DefaultOptions();

// Registers a step for the test main to run before it starts the JVM (not when it only lists the
// tests), while the process has no other thread: for set-up that forks or changes the environment.
// Meant for a namespace-scope initialiser; returns true.
bool RunBeforeJvm(void (*step)());
// Runs the registered steps in order.
void RunBeforeJvmSteps();

}  // namespace pxne::test
