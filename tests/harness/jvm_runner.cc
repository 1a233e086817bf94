// Starts a fresh JVM, loads a library through the SDK class loader and optionally calls
//   static void main(String[])   of a class behind the same loader.
// Usage: jvm_runner [--sdk-path DIR_OR_JAR]... [--lib PATH] [--main CLASS [ARGS...]]
// Exit status: 0 on success, 3 when the library does not load, 4 when the call throws.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/harness/jvm.h"

namespace {

int Run(int argc, char** argv) {
  pxne::test::JvmOptions options = pxne::test::DefaultOptions();
  std::vector<std::string> sdk_paths;
  std::string lib, main_class;
  std::vector<std::string> main_args;
  int i = 1;
  for (; i < argc; ++i) {
    if (!strcmp(argv[i], "--sdk-path") && i + 1 < argc) {
      sdk_paths.push_back(argv[++i]);
    } else if (!strcmp(argv[i], "--lib") && i + 1 < argc) {
      lib = argv[++i];
    } else if (!strcmp(argv[i], "--main") && i + 1 < argc) {
      main_class = argv[++i];
      for (++i; i < argc; ++i) main_args.push_back(argv[i]);
    } else {
      fprintf(stderr, "usage: %s [--sdk-path P]... [--lib PATH] [--main CLASS ARGS...]\n", argv[0]);
      return 2;
    }
  }
  if (!sdk_paths.empty()) options.sdk_class_path = sdk_paths;
  if (!pxne::test::CreateJvm(options)) return 2;
  JNIEnv* env = pxne::test::Env();
  if (!lib.empty() && !pxne::test::LoadLibraryThroughSdk(env, lib)) return 3;
  if (!main_class.empty()) {
    jclass cls = pxne::test::FindSdkClass(env, main_class.c_str());
    if (!cls) {
      fprintf(stderr, "class %s not found\n", main_class.c_str());
      return 4;
    }
    jmethodID m = env->GetStaticMethodID(cls, "main", "([Ljava/lang/String;)V");
    if (!m) {
      pxne::test::ClearException(env);
      return 4;
    }
    jobjectArray arr = env->NewObjectArray(static_cast<jsize>(main_args.size()),
                                           env->FindClass("java/lang/String"), nullptr);
    for (size_t k = 0; k < main_args.size(); ++k)
      env->SetObjectArrayElement(arr, static_cast<jsize>(k), env->NewStringUTF(main_args[k].c_str()));
    env->CallStaticVoidMethod(cls, m, arr);
    if (pxne::test::ClearException(env)) return 4;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { pxne::test::EndProcess(Run(argc, argv)); }
