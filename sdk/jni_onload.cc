// The library's two entry points.
#include <android/log.h>
#include <jni.h>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "encoder/hw_encoder_permission.h"
#include "event/tarzo_pylon_jni.h"
#include "sdk/jni_globals.h"
#include "sdk/jni_helpers.h"
#include "sdk/jni_natives.h"
#include "sdk/jni_register.h"
#include "sdk/tarzo_log_jni.h"
#include "stat/manager/zel_stat_jni.h"

namespace {

// Classes of the hardware encoder bridge that native threads look up later.
const char* const kEncoderBridgeClasses[] = {
    "com/vantor/ket/MediaCodecVideoEncoder",
    "com/vantor/ket/MediaCodecVideoEncoder$OutputBufferInfo",
    "com/vantor/ket/EglBase",
    "com/vantor/ket/EglBase$Context",
    "com/vantor/ket/EglBase14$Context",
    "com/vantor/ket/SurfaceTextureHelper",
    "com/vantor/ket/VideoFrame",
    "com/vantor/ket/VideoFrame$Buffer",
    "com/vantor/ket/VideoRenderer$I420Frame",
    "com/vantor/ket/WrappedNativeI420Buffer",
};

// A library built with fast math (the host's SoundTouch, linked with crtfastmath) turns on
// flush-to-zero and denormals-are-zero in its load-time constructor, on the thread that loads us.
// That thread is the JVM's, which expects its own floating-point control back: the two modes are
// turned off again before the first call into Java.
void RestoreFloatingPointControl() {
#if defined(__x86_64__) || defined(__i386__)
  constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;
  _mm_setcsr(_mm_getcsr() & ~(kFlushToZero | kDenormalsAreZero));
#endif
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* reserved) {
  RestoreFloatingPointControl();
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) {
    __android_log_print(ANDROID_LOG_ERROR, "VyCore-Dev", "[%s %d] JNI_OnLoad failed", __FILE_NAME__, __LINE__);
    return -1;
  }
  JniRegister::Register(env);
  SetEncoderDevice(JniRegister::GetModel(), JniRegister::GetSdkInt());
  JniGlobals::OnLoad(vm);
  JniGlobals::CacheSdkClassLoader(env, kSdkCoreClassName);

  RegisterJavaNatives(env, JavaNativeRegistrations());

  JniGlobals::SetJavaVM(vm);
  JniGlobals::SetJniVersion(JNI_VERSION_1_6);
  InitGlobalJniVariables(JniRegister::GetJavaVM());
  LoadClassReferences({std::begin(kEncoderBridgeClasses), std::end(kEncoderBridgeClasses)});
  RegisterTarzoLogNatives(env);
  // The event reporter's load step ends with the statistics library's; neither can stop loading.
  TarzoPylonJni::OnLoad(vm, reserved);
  return JNI_VERSION_1_6;
}

extern "C" JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* /*vm*/, void* /*reserved*/) {
  FreeClassReferences();
  JniRegister::Clear();
  JniGlobals::OnUnload();
  // No copy of the machine outlives the unload: a scope opened later gets no environment
  // instead of a dead machine.
  ClearGlobalJniVariables();
  // Last: drops the statistics library's class, the global cache and the stored machine.
  Zel_stat_JNI_OnUnload();
}
