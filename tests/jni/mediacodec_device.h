// The device's codec list as the MediaCodecList stand-in reports it, set by tests and
// benchmarks of the platform decoder.
#pragma once

#include <jni.h>

#include <vector>

#include "tests/harness/jvm.h"

namespace mediacodec_test {

// One codec, its fields in the order the Java constructor takes them. The name and type pointers
// are not owned and must stay valid until SetCodecs has copied them into Java strings.
struct CodecEntry {
  const char* name;
  bool encoder;
  const char* type;
  int max_w;
  int max_h;
  std::vector<int> profiles;
  bool caps_throw;
};

// Replaces the device's codec list; false (the exception described) when Java refused it.
inline bool SetCodecs(const std::vector<CodecEntry>& list) {
  JNIEnv* env = pxne::test::Env();
  jclass info_cls = env->FindClass("android/media/MediaCodecInfo");
  // The signature must follow the argument order of NewObject below: name, encoder flag, type
  // array, two sizes, profile array, throw flag.
  jmethodID ctor = env->GetMethodID(info_cls, "<init>", "(Ljava/lang/String;Z[Ljava/lang/String;II[IZ)V");
  jclass string_cls = env->FindClass("java/lang/String");
  jobjectArray arr = env->NewObjectArray(static_cast<jsize>(list.size()), info_cls, nullptr);
  for (size_t i = 0; i < list.size(); ++i) {
    const CodecEntry& c = list[i];
    jobjectArray types = env->NewObjectArray(1, string_cls, nullptr);
    jstring t = env->NewStringUTF(c.type);
    env->SetObjectArrayElement(types, 0, t);
    jintArray profiles = env->NewIntArray(static_cast<jsize>(c.profiles.size()));
    // An empty profile list still reaches Java as a zero-length array, not null; only the copy is
    // skipped.
    if (!c.profiles.empty()) env->SetIntArrayRegion(profiles, 0, static_cast<jsize>(c.profiles.size()), c.profiles.data());
    jstring name = env->NewStringUTF(c.name);
    jobject info = env->NewObject(info_cls, ctor, name, static_cast<jboolean>(c.encoder), types, c.max_w, c.max_h,
                                  profiles, static_cast<jboolean>(c.caps_throw));
    // A refused entry ends the call before setCodecs runs, so no partial list is installed.
    if (pxne::test::ClearException(env)) return false;
    env->SetObjectArrayElement(arr, static_cast<jsize>(i), info);
    // Every pass makes five local references; freeing them here keeps a long list from filling the
    // JNI local reference table. The array still holds info.
    for (jobject o : {static_cast<jobject>(types), static_cast<jobject>(t), static_cast<jobject>(profiles),
                      static_cast<jobject>(name), info})
      env->DeleteLocalRef(o);
  }
  jclass list_cls = env->FindClass("android/media/MediaCodecList");
  // The whole array goes over in one call, so an empty list passes zero codecs.
  env->CallStaticVoidMethod(list_cls, env->GetStaticMethodID(list_cls, "setCodecs", "([Landroid/media/MediaCodecInfo;)V"),
                            arr);
  if (pxne::test::ClearException(env)) return false;
  for (jobject o : {static_cast<jobject>(arr), static_cast<jobject>(info_cls), static_cast<jobject>(string_cls),
                    static_cast<jobject>(list_cls)})
    env->DeleteLocalRef(o);
  return true;
}

// The HEVC entry has no profiles, so it takes the zero-length path in SetCodecs.
inline const std::vector<CodecEntry> kDevice = {
    {"OMX.host.avc.decoder", false, "video/avc", 1920, 1088, {1, 2, 8}, false},
    {"OMX.host.hevc.decoder", false, "video/hevc", 1920, 1088, {}, false},
};

}  // namespace mediacodec_test
