/*
 * Drives the Java class android.media.MediaCodec from native code. A table of classes and member
 * ids, shared by the whole process, is bound under a mutex on first use, and the codec methods
 * fetch it through Binding. Create stores the request, Configure picks a codec from the platform
 * list and creates it, and Start prepares the objects that the buffer calls need. Input goes
 * through DequeueInput and QueueInput; output goes through DequeueOutput, GetOutput and
 * ReleaseOutput, with buffer_info_ carrying the metadata from the first to the second. Stop drops
 * the buffer references, and Release also gives up the codec. Java exceptions are checked after
 * the codec calls and reported as result codes or log lines.
 */
#include "decoder/video/android/mediacodec_jni.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"
#include "decoder/decoder_log.h"
#include "sdk/jni_env.h"
#include "sdk/jni_register.h"

constexpr char kLogTag[] = "video_decoder";

namespace {

// The Java members, bound once per process.
struct JavaBinding {
  // Leaves -1 once: both 0 and 1 are final, so a failed binding is not tried again in this
  // process.
  int state = -1;  // -1 not tried, 0 failed, 1 bound
  // Global references that are not deleted anywhere here, so they stay usable from every thread
  // for the life of the process.
  jclass list = nullptr, codec = nullptr, format = nullptr, info = nullptr, byte_buffer = nullptr;
  jmethodID to_string = nullptr;
  // Two ways to walk the codec list: the static count and index pair is required, while the
  // constructor with getCodecInfos is optional and may be null.
  jmethodID get_codec_count = nullptr, list_ctor = nullptr, get_codec_info_at = nullptr, get_codec_infos = nullptr;
  jmethodID is_encoder = nullptr, get_supported_types = nullptr, get_name = nullptr, get_caps = nullptr;
  // These three may be null on a platform without them; test them before a call, as Fits does for
  // the size check.
  jmethodID is_feature_supported = nullptr, get_video_caps = nullptr, is_size_supported = nullptr;
  jfieldID profile_levels = nullptr, profile = nullptr, level = nullptr;
  jmethodID create_by_name = nullptr, configure = nullptr, start = nullptr, stop = nullptr, flush = nullptr,
            release = nullptr, set_output_surface = nullptr, set_on_frame_rendered = nullptr,
            get_output_format = nullptr, get_input_buffers = nullptr, get_input_buffer = nullptr,
            get_output_buffers = nullptr, get_output_buffer = nullptr, dequeue_input = nullptr,
            dequeue_output = nullptr, queue_input = nullptr, release_output = nullptr;
  jmethodID create_video_format = nullptr, create_audio_format = nullptr, set_integer = nullptr,
            get_integer = nullptr, set_byte_buffer = nullptr;
  jmethodID info_ctor = nullptr;
  jfieldID info_size = nullptr, info_offset = nullptr, info_pts = nullptr, info_flags = nullptr;
  // True when buffers are looked up in the arrays that Start fetches, false when they are asked
  // for one at a time by index.
  bool use_arrays = false;
};

// Guards the one-time filling of g_binding. Readers use the table after the lock is dropped, which
// works because nothing writes to it once state is 1.
Mutex g_binding_mutex;
JavaBinding g_binding;

// Turns a class name into a global reference. The local reference from FindClass is tied to the
// current thread and native call, so it can't be kept in the shared table.
jclass GlobalClass(JNIEnv* env, const char* name) {
  jclass local = env->FindClass(name);
  if (!local || env->ExceptionCheck()) {
    // A failed FindClass leaves a Java exception pending, and most JNI calls are not allowed until
    // it is cleared.
    env->ExceptionClear();
    DECODER_LOG(kZelLogError, kLogTag, "Unable to find class %s", name);
    return nullptr;
  }
  auto global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  return global;
}

// A member id, or null (logged) when the class lacks it; required members fail the binding.
template <typename Id, typename Lookup>
bool Member(JNIEnv* env, Id* out, Lookup lookup, const char* name, const char* class_name, bool required) {
  *out = lookup();
  // A failed lookup returns null and also raises NoSuchMethodError or NoSuchFieldError; it has to
  // be cleared before the next lookup runs.
  if (env->ExceptionCheck()) env->ExceptionClear();
  if (*out) return true;
  DECODER_LOG(kZelLogError, kLogTag, "Unable to find the member %s in %s", name, class_name);
  // A missing optional member still counts as success, so *out may be null after a true result.
  return !required;
}

// Called by Binding with g_binding_mutex held. A failure can leave the table partly filled; state
// 0 then keeps Binding from handing it out.
bool BindLocked(JNIEnv* env) {
  JavaBinding& b = g_binding;
  b.list = GlobalClass(env, "android/media/MediaCodecList");
  // Each lookup runs only if the one before it worked, so a non-null byte_buffer proves that all
  // five classes were found.
  b.codec = b.list ? GlobalClass(env, "android/media/MediaCodec") : nullptr;
  b.format = b.codec ? GlobalClass(env, "android/media/MediaFormat") : nullptr;
  b.info = b.format ? GlobalClass(env, "android/media/MediaCodec$BufferInfo") : nullptr;
  b.byte_buffer = b.info ? GlobalClass(env, "java/nio/ByteBuffer") : nullptr;
  if (!b.byte_buffer) return false;
  jclass object = env->FindClass("java/lang/Object");
  jclass codec_info = env->FindClass("android/media/MediaCodecInfo");
  jclass caps = env->FindClass("android/media/MediaCodecInfo$CodecCapabilities");
  jclass video_caps = env->FindClass("android/media/MediaCodecInfo$VideoCapabilities");
  jclass profile_level = env->FindClass("android/media/MediaCodecInfo$CodecProfileLevel");
  if (env->ExceptionCheck()) env->ExceptionClear();
  if (!object || !codec_info || !caps || !profile_level) {
    DECODER_LOG(kZelLogError, kLogTag, "Unable to find class %s", "android/media/MediaCodecInfo");
    return false;
  }
  // These helpers return a lookup to be run later, so that Member can check for an exception right
  // after it. The inner lambda copies c, n and s because those parameters are gone by the time
  // Member calls it. A null class gives a null id instead of a JNI call on null.
  auto m = [&](jclass c, const char* n, const char* s) { return [=] { return c ? env->GetMethodID(c, n, s) : nullptr; }; };
  auto sm = [&](jclass c, const char* n, const char* s) {
    return [=] { return c ? env->GetStaticMethodID(c, n, s) : nullptr; };
  };
  auto f = [&](jclass c, const char* n, const char* s) { return [=] { return c ? env->GetFieldID(c, n, s) : nullptr; }; };
  bool ok = true;
  // The &= operator does not short-circuit: after one failure the remaining lookups still run, so
  // the log lists every missing member in one pass.
  ok &= Member(env, &b.to_string, m(object, "toString", "()Ljava/lang/String;"), "toString", "Object", true);
  ok &= Member(env, &b.get_codec_count, sm(b.list, "getCodecCount", "()I"), "getCodecCount", "MediaCodecList", true);
  ok &= Member(env, &b.list_ctor, m(b.list, "<init>", "(I)V"), "<init>", "MediaCodecList", false);
  ok &= Member(env, &b.get_codec_info_at, sm(b.list, "getCodecInfoAt", "(I)Landroid/media/MediaCodecInfo;"),
               "getCodecInfoAt", "MediaCodecList", true);
  ok &= Member(env, &b.get_codec_infos, m(b.list, "getCodecInfos", "()[Landroid/media/MediaCodecInfo;"),
               "getCodecInfos", "MediaCodecList", false);
  ok &= Member(env, &b.is_encoder, m(codec_info, "isEncoder", "()Z"), "isEncoder", "MediaCodecInfo", true);
  ok &= Member(env, &b.get_supported_types, m(codec_info, "getSupportedTypes", "()[Ljava/lang/String;"),
               "getSupportedTypes", "MediaCodecInfo", true);
  ok &= Member(env, &b.get_name, m(codec_info, "getName", "()Ljava/lang/String;"), "getName", "MediaCodecInfo", true);
  ok &= Member(env, &b.get_caps,
               m(codec_info, "getCapabilitiesForType",
                 "(Ljava/lang/String;)Landroid/media/MediaCodecInfo$CodecCapabilities;"),
               "getCapabilitiesForType", "MediaCodecInfo", true);
  ok &= Member(env, &b.is_feature_supported, m(caps, "isFeatureSupported", "(Ljava/lang/String;)Z"),
               "isFeatureSupported", "MediaCodecInfo$CodecCapabilities", false);
  ok &= Member(env, &b.get_video_caps,
               m(caps, "getVideoCapabilities", "()Landroid/media/MediaCodecInfo$VideoCapabilities;"),
               "getVideoCapabilities", "MediaCodecInfo$CodecCapabilities", false);
  // Optional, and video_caps was not among the classes required above. With this id null, Fits
  // leaves out the size test and goes on to the type test.
  ok &= Member(env, &b.is_size_supported, m(video_caps, "isSizeSupported", "(II)Z"), "isSizeSupported",
               "MediaCodecInfo$VideoCapabilities", false);
  ok &= Member(env, &b.profile_levels,
               f(caps, "profileLevels", "[Landroid/media/MediaCodecInfo$CodecProfileLevel;"), "profileLevels",
               "MediaCodecInfo$CodecCapabilities", true);
  ok &= Member(env, &b.profile, f(profile_level, "profile", "I"), "profile", "MediaCodecInfo$CodecProfileLevel", true);
  ok &= Member(env, &b.level, f(profile_level, "level", "I"), "level", "MediaCodecInfo$CodecProfileLevel", true);
  ok &= Member(env, &b.create_by_name, sm(b.codec, "createByCodecName", "(Ljava/lang/String;)Landroid/media/MediaCodec;"),
               "createByCodecName", "MediaCodec", true);
  ok &= Member(env, &b.configure,
               m(b.codec, "configure", "(Landroid/media/MediaFormat;Landroid/view/Surface;Landroid/media/MediaCrypto;I)V"),
               "configure", "MediaCodec", true);
  ok &= Member(env, &b.start, m(b.codec, "start", "()V"), "start", "MediaCodec", true);
  ok &= Member(env, &b.stop, m(b.codec, "stop", "()V"), "stop", "MediaCodec", true);
  ok &= Member(env, &b.flush, m(b.codec, "flush", "()V"), "flush", "MediaCodec", true);
  ok &= Member(env, &b.release, m(b.codec, "release", "()V"), "release", "MediaCodec", true);
  ok &= Member(env, &b.set_output_surface, m(b.codec, "setOutputSurface", "(Landroid/view/Surface;)V"),
               "setOutputSurface", "MediaCodec", false);
  ok &= Member(env, &b.set_on_frame_rendered,
               m(b.codec, "setOnFrameRenderedListener",
                 "(Landroid/media/MediaCodec$OnFrameRenderedListener;Landroid/os/Handler;)V"),
               "setOnFrameRenderedListener", "MediaCodec", false);
  ok &= Member(env, &b.get_output_format, m(b.codec, "getOutputFormat", "()Landroid/media/MediaFormat;"),
               "getOutputFormat", "MediaCodec", true);
  ok &= Member(env, &b.get_input_buffers, m(b.codec, "getInputBuffers", "()[Ljava/nio/ByteBuffer;"),
               "getInputBuffers", "MediaCodec", false);
  ok &= Member(env, &b.get_input_buffer, m(b.codec, "getInputBuffer", "(I)Ljava/nio/ByteBuffer;"), "getInputBuffer",
               "MediaCodec", false);
  ok &= Member(env, &b.get_output_buffers, m(b.codec, "getOutputBuffers", "()[Ljava/nio/ByteBuffer;"),
               "getOutputBuffers", "MediaCodec", false);
  ok &= Member(env, &b.get_output_buffer, m(b.codec, "getOutputBuffer", "(I)Ljava/nio/ByteBuffer;"),
               "getOutputBuffer", "MediaCodec", false);
  ok &= Member(env, &b.dequeue_input, m(b.codec, "dequeueInputBuffer", "(J)I"), "dequeueInputBuffer", "MediaCodec", true);
  ok &= Member(env, &b.dequeue_output,
               m(b.codec, "dequeueOutputBuffer", "(Landroid/media/MediaCodec$BufferInfo;J)I"), "dequeueOutputBuffer",
               "MediaCodec", true);
  ok &= Member(env, &b.queue_input, m(b.codec, "queueInputBuffer", "(IIIJI)V"), "queueInputBuffer", "MediaCodec", true);
  ok &= Member(env, &b.release_output, m(b.codec, "releaseOutputBuffer", "(IZ)V"), "releaseOutputBuffer",
               "MediaCodec", true);
  ok &= Member(env, &b.create_video_format,
               sm(b.format, "createVideoFormat", "(Ljava/lang/String;II)Landroid/media/MediaFormat;"),
               "createVideoFormat", "MediaFormat", true);
  ok &= Member(env, &b.create_audio_format,
               sm(b.format, "createAudioFormat", "(Ljava/lang/String;II)Landroid/media/MediaFormat;"),
               "createAudioFormat", "MediaFormat", true);
  ok &= Member(env, &b.set_integer, m(b.format, "setInteger", "(Ljava/lang/String;I)V"), "setInteger", "MediaFormat", true);
  ok &= Member(env, &b.get_integer, m(b.format, "getInteger", "(Ljava/lang/String;)I"), "getInteger", "MediaFormat", true);
  ok &= Member(env, &b.set_byte_buffer, m(b.format, "setByteBuffer", "(Ljava/lang/String;Ljava/nio/ByteBuffer;)V"),
               "setByteBuffer", "MediaFormat", true);
  ok &= Member(env, &b.info_ctor, m(b.info, "<init>", "()V"), "<init>", "MediaCodec$BufferInfo", true);
  ok &= Member(env, &b.info_size, f(b.info, "size", "I"), "size", "MediaCodec$BufferInfo", true);
  ok &= Member(env, &b.info_offset, f(b.info, "offset", "I"), "offset", "MediaCodec$BufferInfo", true);
  ok &= Member(env, &b.info_pts, f(b.info, "presentationTimeUs", "J"), "presentationTimeUs", "MediaCodec$BufferInfo", true);
  ok &= Member(env, &b.info_flags, f(b.info, "flags", "I"), "flags", "MediaCodec$BufferInfo", true);
  // The method and field ids stay valid without these references, as they last as long as the
  // class is loaded.
  for (jclass c : {object, codec_info, caps, video_caps, profile_level})
    if (c) env->DeleteLocalRef(c);
  if (!ok) return false;
  // The four buffer getters are optional one by one, but one complete pair is required. The
  // by-index pair wins when both exist. With getInputBuffer present and getOutputBuffer absent,
  // the array pair is used for both directions, so the two styles are not mixed.
  if (b.get_input_buffer && b.get_output_buffer) {
    b.use_arrays = false;
  } else if (b.get_input_buffers && b.get_output_buffers) {
    b.use_arrays = true;
  } else {
    DECODER_LOG(kZelLogError, kLogTag, "Unable to find get Output/Input Buffer/Buffers");
    return false;
  }
  return true;
}

// Returns the shared table, or null if binding failed. Pass a non-null env: a null one on the
// first call would record failure for the whole process, which is why the callers test env first.
const JavaBinding* Binding(JNIEnv* env) {
  MutexLock lock(&g_binding_mutex);
  if (g_binding.state == -1) {
    g_binding.state = env && BindLocked(env) ? 1 : 0;
    if (g_binding.state == 0) DECODER_LOG(kZelLogError, kLogTag, "MediaCodec jni init failed");
  }
  return g_binding.state == 1 ? &g_binding : nullptr;
}

// Copies the characters into a std::string, so the result outlives the Java string and any local
// frame it came from. A null string gives an empty result. The caller still owns the reference s.
std::string JavaString(JNIEnv* env, jstring s) {
  if (!s) return {};
  const char* chars = env->GetStringUTFChars(s, nullptr);
  std::string out = chars ? chars : "";
  if (chars) env->ReleaseStringUTFChars(s, chars);
  return out;
}

bool StartsWith(const std::string& name, const char* prefix) {
  const size_t n = std::min(name.size(), strlen(prefix));
  return name.compare(0, n, prefix, n) == 0;
}

// Rules out codecs by name before any capability is queried. For example,
// "OMX.google.h264.decoder" goes by its prefix and a name ending in ".secure" goes by its suffix.
// The comparison is case sensitive.
bool SkippedByName(const std::string& name) {
  static const char* const kPrefixes[] = {"OMX.PV.",           "OMX.google.",         "OMX.ARICENT.",
                                          "OMX.SEC.WMV.Decoder", "OMX.SEC.MP3.Decoder", "OMX.MTK.VIDEO.DECODER.VC1",
                                          "OMX.SEC.vp8.dec",   "OMX.sprd.h264.decoder"};
  static const char* const kSuffixes[] = {".secure", ".sw.dec", ".hevcswvdec"};
  for (const char* p : kPrefixes)
    if (StartsWith(name, p)) return true;
  for (const char* s : kSuffixes) {
    const size_t n = strlen(s);
    // The strict less-than keeps the subtraction from wrapping around and means that a name made
    // up of the suffix alone does not match.
    if (n < name.size() && name.compare(name.size() - n, n, s) == 0) return true;
  }
  return false;
}

// Converts the one-bit profile values of CodecProfileLevel to the numbering the caller uses: a
// listed 8 becomes 100, so it satisfies a request for profile 100. Values outside the table give
// -1, which equals no positive request.
int32_t MapProfile(int32_t value) {
  switch (value) {
    case 1: return 66;
    case 2: return 77;
    case 4: return 88;
    case 8: return 100;
    case 16: return 110;
    case 32: return 122;
    case 64: return 144;
    default: return -1;
  }
}

// One codec information object against the request.
bool Fits(JNIEnv* env, const JavaBinding& b, jobject info, const std::string& mime, const CodecFormat& format,
          int32_t profile) {
  // The tests run in the order name, direction, capabilities, size, type, profile, and the first
  // one to fail decides. On the early returns the caller's local frame collects the references
  // that are left.
  auto name_obj = static_cast<jstring>(env->CallObjectMethod(info, b.get_name));
  // JNI calls follow even after a true result here and below, so this code relies on
  // CheckException leaving no exception pending.
  if (JniRegister::CheckException(env)) return false;
  const std::string name = JavaString(env, name_obj);
  env->DeleteLocalRef(name_obj);
  if (SkippedByName(name)) return false;
  const bool encoder = env->CallBooleanMethod(info, b.is_encoder);
  if (JniRegister::CheckException(env) || encoder) return false;
  jstring j_mime = env->NewStringUTF(mime.c_str());
  jobject caps = env->CallObjectMethod(info, b.get_caps, j_mime);
  env->DeleteLocalRef(j_mime);
  // getCapabilitiesForType throws when the codec does not handle the given type, so a codec for
  // another mime normally drops out here; the warning is expected while the list is walked.
  if (JniRegister::CheckException(env) || !caps) {
    DECODER_LOG(kZelLogWarn, kLogTag, "Exception occurred in MediaCodecInfo.getCapabilitiesForType");
    return false;
  }
  bool fits = true;
  if (b.get_video_caps && b.is_size_supported) {
    // Null for a codec that is not a video codec. The size test is then skipped, which matters
    // because for audio width and height hold the sample rate and channel count.
    jobject video = env->CallObjectMethod(caps, b.get_video_caps);
    if (JniRegister::CheckException(env)) video = nullptr;
    if (video) {
      bool ok = env->CallBooleanMethod(video, b.is_size_supported, format.width, format.height);
      if (JniRegister::CheckException(env)) ok = false;
      // Some codecs state their limits for landscape only. A 1080x1920 request that is refused is
      // tried again as 1920x1080; a refused landscape size gets no second try.
      if (!ok && format.width < format.height) {
        DECODER_LOG(kZelLogWarn, kLogTag, "width %d < height %d swap and tryAgain.", format.width, format.height);
        ok = env->CallBooleanMethod(video, b.is_size_supported, format.height, format.width);
        if (JniRegister::CheckException(env)) ok = false;
      }
      env->DeleteLocalRef(video);
      fits = ok;
    }
  }
  if (fits) {
    auto types = static_cast<jobjectArray>(env->CallObjectMethod(info, b.get_supported_types));
    if (JniRegister::CheckException(env)) types = nullptr;
    bool type_ok = false;
    const jsize n = types ? env->GetArrayLength(types) : 0;
    for (jsize i = 0; i < n && !type_ok; ++i) {
      auto t = static_cast<jstring>(env->GetObjectArrayElement(types, i));
      const std::string type = JavaString(env, t);
      if (t) env->DeleteLocalRef(t);
      // The mime has to begin with the supported type, case included. The empty check is needed
      // because an empty type would be a prefix of every mime and let the codec through.
      type_ok = !type.empty() && mime.compare(0, type.size(), type) == 0;
    }
    if (types) env->DeleteLocalRef(types);
    fits = type_ok;
  }
  // Profile 0 means no profile was asked for and skips this test. Codecs whose names begin with
  // the 20 characters of this literal skip it too, whatever profiles they list.
  if (fits && profile != 0 && name.compare(0, std::min<size_t>(name.size(), 20), "OMX.LUMEVideoDecoder", 0,
                                           std::min<size_t>(name.size(), 20)) != 0) {
    auto levels = static_cast<jobjectArray>(env->GetObjectField(caps, b.profile_levels));
    bool listed = false;
    const jsize n = levels ? env->GetArrayLength(levels) : 0;
    for (jsize i = 0; i < n && !listed; ++i) {
      jobject pl = env->GetObjectArrayElement(levels, i);
      if (pl) {
        listed = MapProfile(env->GetIntField(pl, b.profile)) == profile;
        env->DeleteLocalRef(pl);
      }
    }
    if (levels) env->DeleteLocalRef(levels);
    fits = listed;
  }
  env->DeleteLocalRef(caps);
  return fits;
}

}  // namespace

// Walks the platform list in its own order and stops at the first codec that Fits accepts, so list
// order decides between several matches.
std::string FindMediaCodecName(const std::string& mime, const CodecFormat& format, int32_t profile) {
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  if (!env) {
    DECODER_LOG(kZelLogError, kLogTag, "jni attach failed.");
    return {};
  }
  const JavaBinding* b = Binding(env);
  if (!b) return {};
  // The frame frees the local references made during the walk in one go. No return may be placed
  // between this and PopLocalFrame.
  env->PushLocalFrame(64);
  std::vector<jobject> infos;
  jobjectArray array = nullptr;
  int32_t count = 0;
  if (JniRegister::GetSdkInt() >= 21 && b->list_ctor && b->get_codec_infos) {
    jobject list = env->NewObject(b->list, b->list_ctor, 0);
    if (!JniRegister::CheckException(env) && list) {
      array = static_cast<jobjectArray>(env->CallObjectMethod(list, b->get_codec_infos));
      if (JniRegister::CheckException(env)) array = nullptr;
    }
    // If the list object or its array can't be had, the count is 0 and the result is empty; the
    // static calls below are not used as a second try.
    count = array ? env->GetArrayLength(array) : 0;
  } else {
    count = env->CallStaticIntMethod(b->list, b->get_codec_count);
    if (JniRegister::CheckException(env)) count = 0;
  }
  std::string found;
  for (int32_t i = 0; i < count && found.empty(); ++i) {
    // The source has to be the one that gave count: the array when there is one, otherwise the
    // static list by index.
    jobject info = array ? env->GetObjectArrayElement(array, i)
                         : env->CallStaticObjectMethod(b->list, b->get_codec_info_at, i);
    if (JniRegister::CheckException(env) || !info) continue;
    if (Fits(env, *b, info, mime, format, profile)) {
      auto name = static_cast<jstring>(env->CallObjectMethod(info, b->get_name));
      if (!JniRegister::CheckException(env)) found = JavaString(env, name);
    }
    env->DeleteLocalRef(info);
  }
  // found already holds its own copy of the name, so dropping the Java string here does not affect
  // it.
  env->PopLocalFrame(nullptr);
  return found;
}

// --- MediaCodecJni ---

MediaCodecJni::~MediaCodecJni() { Release(); }

// Only records the request; the platform codec comes into being in Configure. The surface handle
// is stored as passed, without a new global reference, so the caller must keep it valid for as
// long as surface_ may be used.
int32_t MediaCodecJni::Create(const std::string& mime, bool audio, jobject surface) {
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  if (!env) {
    DECODER_LOG(kZelLogError, kLogTag, "env is nullptr.");
    return -1;
  }
  if (!Binding(env)) {
    DECODER_LOG(kZelLogError, kLogTag, "Android MediaCodec init jni fields failed!");
    return -1;
  }
  mime_ = mime;
  audio_ = audio;
  surface_ = surface;
  return 0;
}

// Picks, creates and configures the codec for the request stored by Create. Each stage runs only
// while rc is 0, so every path after PushLocalFrame reaches the pop. It expects that no codec is
// held, because codec_ is overwritten: call Release before configuring again.
int32_t MediaCodecJni::Configure(int32_t profile, const CodecFormat& format) {
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  if (!env) {
    DECODER_LOG(kZelLogError, kLogTag, "env is nullptr.");
    return kConfigureNoEnv;
  }
  const JavaBinding* b = Binding(env);
  if (!b) return kConfigureNoEnv;
  const std::string name = FindMediaCodecName(mime_, format, profile);
  if (name.empty()) {
    DECODER_LOG(kZelLogError, kLogTag, "can not get mediacodec name.");
    return kConfigureNoCodec;
  }
  env->PushLocalFrame(16);
  int32_t rc = 0;
  jstring j_mime = env->NewStringUTF(mime_.c_str());
  jstring j_name = env->NewStringUTF(name.c_str());
  if (!j_mime || !j_name) {
    JniRegister::CheckException(env);
    DECODER_LOG(kZelLogError, kLogTag, "find jcodec name failed.");
    rc = kConfigureNoString;
  }
  jobject codec = nullptr;
  if (rc == 0) {
    codec = env->CallStaticObjectMethod(b->codec, b->create_by_name, j_name);
    if (JniRegister::CheckException(env) || !codec) {
      DECODER_LOG(kZelLogError, kLogTag, "Exception occurred in MediaCodec.createByCodecName %s", name.c_str());
      rc = kConfigureCreate;
    } else {
      // The local reference dies with the frame below, while the codec has to last across calls
      // and threads. codec_ is set before configure runs, so after kConfigureRefused it is still
      // held and Release has to free it.
      codec_ = env->NewGlobalRef(codec);
    }
  }
  if (rc == 0) {
    // The audio factory takes sample rate and channel count where the video one takes width and
    // height, so a CodecFormat of 48000 by 2 describes 48 kHz stereo.
    jobject fmt = audio_ ? env->CallStaticObjectMethod(b->format, b->create_audio_format, j_mime, format.width,
                                                       format.height)
                         : env->CallStaticObjectMethod(b->format, b->create_video_format, j_mime, format.width,
                                                       format.height);
    if (JniRegister::CheckException(env) || !fmt) {
      rc = kConfigureRefused;
    } else {
      if (!audio_ && format.rotation != 0) {
        jstring key = env->NewStringUTF("rotation-degrees");
        env->CallVoidMethod(fmt, b->set_integer, key, format.rotation);
        // The result is dropped on purpose of flow: a failure to set this key does not stop the
        // configuration.
        JniRegister::CheckException(env);
      }
      jstring key = env->NewStringUTF("max-input-size");
      env->CallVoidMethod(fmt, b->set_integer, key, 0);
      JniRegister::CheckException(env);
      // A null surface_ makes the codec deliver its output in byte buffers instead of rendering
      // it.
      env->CallVoidMethod(codec_, b->configure, fmt, surface_, nullptr, 0);
      if (JniRegister::CheckException(env)) {
        DECODER_LOG(kZelLogError, kLogTag, "Exception occurred in MediaCodec.configure");
        rc = kConfigureRefused;
      }
    }
  }
  env->PopLocalFrame(nullptr);
  return rc;
}

// Needs a successful Configure. On any failure it goes through Stop, so references taken so far
// are dropped, while codec_ stays for Release.
int32_t MediaCodecJni::Start() {
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  const JavaBinding* b = env ? Binding(env) : nullptr;
  if (!env || !b || !codec_) return -1;
  env->CallVoidMethod(codec_, b->start);
  if (JniRegister::CheckException(env)) {
    DECODER_LOG(kZelLogError, kLogTag, "Exception occurred in MediaCodec.start");
    // started_ is still false here, so Stop clears the references without calling stop on the Java
    // codec.
    Stop();
    return -1;
  }
  // Set before the buffers are fetched, so that a failure below makes Stop also stop the codec
  // that is now running.
  started_ = true;
  if (b->use_arrays) {
    // The buffer arrays may be asked for only after start has returned, which is why this is not
    // done in Configure.
    jobject in = env->CallObjectMethod(codec_, b->get_input_buffers);
    if (JniRegister::CheckException(env) || !in) {
      DECODER_LOG(kZelLogError, kLogTag, "Exception in MediaCodec.getInputBuffers");
      Stop();
      return -1;
    }
    input_buffers_ = static_cast<jobjectArray>(env->NewGlobalRef(in));
    env->DeleteLocalRef(in);
    jobject out = env->CallObjectMethod(codec_, b->get_output_buffers);
    if (JniRegister::CheckException(env) || !out) {
      DECODER_LOG(kZelLogError, kLogTag, "Exception in MediaCodec.getOutputBuffers");
      Stop();
      return -1;
    }
    output_buffers_ = static_cast<jobjectArray>(env->NewGlobalRef(out));
    env->DeleteLocalRef(out);
  }
  // One BufferInfo serves all output calls, which saves creating a Java object for each frame.
  jobject info = env->NewObject(b->info, b->info_ctor);
  if (JniRegister::CheckException(env) || !info) {
    Stop();
    return -1;
  }
  buffer_info_ = env->NewGlobalRef(info);
  env->DeleteLocalRef(info);
  return 0;
}

// Can be called again, or without a running codec: cleared references and a false started_ turn
// the steps into no-ops. Other threads must be done with the buffer calls first, as those read
// these references without a lock. The Java codec needs a new configure after stop, so Start alone
// can't resume it.
int32_t MediaCodecJni::Stop() {
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  const JavaBinding* b = env ? Binding(env) : nullptr;
  if (!env || !b) return 0;
  // The casts let one loop handle the two array references and the plain one.
  for (jobject* ref : {reinterpret_cast<jobject*>(&input_buffers_), reinterpret_cast<jobject*>(&output_buffers_),
                       &buffer_info_}) {
    if (*ref) env->DeleteGlobalRef(*ref);
    *ref = nullptr;
  }
  if (started_ && codec_) {
    env->CallVoidMethod(codec_, b->stop);
    if (JniRegister::CheckException(env)) DECODER_LOG(kZelLogError, kLogTag, "Exception in MediaCodec.stop");
  }
  started_ = false;
  return 0;
}

int32_t MediaCodecJni::Flush() {
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  const JavaBinding* b = env ? Binding(env) : nullptr;
  if (!env || !b || !codec_) return -1;
  // The platform takes back all buffers here. Indices dequeued before the flush, and data pointers
  // from GetOutput, must not be used afterwards.
  env->CallVoidMethod(codec_, b->flush);
  if (JniRegister::CheckException(env)) {
    DECODER_LOG(kZelLogError, kLogTag, "Exception occurred in MediaCodec.flush");
    return -1;
  }
  return 0;
}

int32_t MediaCodecJni::DequeueInput(int64_t timeout_us) {
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  const JavaBinding* b = env ? Binding(env) : nullptr;
  if (!env || !b || !codec_) return -1;
  const jint index = env->CallIntMethod(codec_, b->dequeue_input, static_cast<jlong>(timeout_us));
  if (JniRegister::CheckException(env)) {
    DECODER_LOG(kZelLogError, kLogTag, "Exception occurred in MediaCodec.dequeueInputBuffer");
    return -1;
  }
  // Java reports "no buffer yet" as -1, which is this class's failure code. Mapping it to
  // kCodecTryAgain (-11) lets the caller tell waiting from an error.
  return index < 0 ? kCodecTryAgain : index;
}

// Copies one payload into the input buffer and hands it to the codec; null data queues an empty
// buffer that marks the end of the stream. On a -1 from the size check nothing was queued, so the
// index still belongs to the caller.
int32_t MediaCodecJni::QueueInput(int32_t index, const uint8_t* data, int64_t size, int64_t pts, bool config) {
  if (index < 0) return -1;
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  const JavaBinding* b = env ? Binding(env) : nullptr;
  if (!env || !b || !codec_) return -1;
  // Releases the ByteBuffer reference on each call, so references don't pile up on a long-lived
  // decoder thread.
  env->PushLocalFrame(8);
  int32_t rc = 0;
  int64_t copied = 0;
  if (data) {
    jobject buffer = b->use_arrays ? env->GetObjectArrayElement(input_buffers_, index)
                                   : env->CallObjectMethod(codec_, b->get_input_buffer, index);
    if (JniRegister::CheckException(env) || !buffer) {
      DECODER_LOG(kZelLogError, kLogTag, "Exception in MediaCodec.getInputBuffer");
      rc = -1;
    } else {
      auto* address = static_cast<uint8_t*>(env->GetDirectBufferAddress(buffer));
      const jlong capacity = env->GetDirectBufferCapacity(buffer);
      // JNI gives a null address or a capacity of -1 for a buffer that is not direct, and there is
      // then no memory to copy into.
      if (!address || capacity < 0) {
        DECODER_LOG(kZelLogError, kLogTag, "Java buffer has invalid size");
        rc = -1;
      } else if (size > capacity) {
        // A cut access unit would decode wrongly: refuse it.
        DECODER_LOG(kZelLogError, kLogTag, "access unit of %lld bytes does not fit the input buffer of %lld",
                    static_cast<long long>(size), static_cast<long long>(capacity));
        rc = -1;
      } else {
        memcpy(address, data, static_cast<size_t>(size));
        copied = size;
      }
    }
  }
  if (rc == 0) {
    // Bit 4 marks the end of the stream and bit 2 codec configuration data. A normal payload gives
    // 0, a config payload 2, and null data without config 4.
    const jint flags = (data ? 0 : 4) | (config ? 2 : 0);
    env->CallVoidMethod(codec_, b->queue_input, index, 0, static_cast<jint>(copied), static_cast<jlong>(pts), flags);
    if (JniRegister::CheckException(env)) {
      DECODER_LOG(kZelLogError, kLogTag, "Exception in MediaCodec.queueInputBuffer");
      rc = -1;
    }
  }
  env->PopLocalFrame(nullptr);
  return rc;
}

// Besides returning the index, this fills buffer_info_. Call GetOutput for that index before the
// next DequeueOutput, or it will read the metadata of a different buffer.
int32_t MediaCodecJni::DequeueOutput(int64_t timeout_us) {
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  const JavaBinding* b = env ? Binding(env) : nullptr;
  if (!env || !b || !codec_ || !buffer_info_) return -1;
  const jint index = env->CallIntMethod(codec_, b->dequeue_output, buffer_info_, static_cast<jlong>(timeout_us));
  if (JniRegister::CheckException(env)) {
    DECODER_LOG(kZelLogError, kLogTag, "Exception in MediaCodec.dequeueOutputBuffer");
    return -1;
  }
  if (index >= 0) return index;
  // Java's negative codes are moved to the MediaCodecResult values: -2 becomes -12, -3 becomes
  // -13, and others such as -1 become -11. That leaves -1 free to mean failure.
  if (index == -2) return kCodecFormatChanged;
  if (index == -3) return kCodecBuffersChanged;
  return kCodecTryAgain;
}

// Takes the result of DequeueOutput, negative codes included. It returns 1 when out was filled, 0
// when there is nothing to hand on, and -1 on failure.
int32_t MediaCodecJni::GetOutput(int32_t index, CodecOutput* out, bool want_data) {
  if (!out) return -1;
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  const JavaBinding* b = env ? Binding(env) : nullptr;
  if (!env || !b || !codec_) return -1;
  if (index >= 0) {
    out->format_changed = 0;
    out->index = index;
    // An index of 0 or more has to come from DequeueOutput, which guarantees that buffer_info_
    // exists and describes this buffer.
    out->pts = env->GetLongField(buffer_info_, b->info_pts);
    out->end_of_stream = (env->GetIntField(buffer_info_, b->info_flags) & 4) != 0;
    out->data = nullptr;
    out->size = 0;
    if (want_data) {
      jobject buffer = b->use_arrays ? env->GetObjectArrayElement(output_buffers_, index)
                                     : env->CallObjectMethod(codec_, b->get_output_buffer, index);
      if (JniRegister::CheckException(env)) {
        DECODER_LOG(kZelLogError, kLogTag, "Exception in MediaCodec.getOutputBuffer");
        return -1;
      }
      // The platform gives null when the codec renders to a surface. The call still succeeds then,
      // with data null and size 0.
      if (buffer) {
        auto* address = static_cast<uint8_t*>(env->GetDirectBufferAddress(buffer));
        const jint offset = env->GetIntField(buffer_info_, b->info_offset);
        // The payload may start inside the buffer: with offset 16 and size 1000, data is address +
        // 16 and size is 1000. The pointer refers to the codec's own memory, so it must be used or
        // copied before ReleaseOutput.
        out->data = address ? address + offset : nullptr;
        out->size = env->GetIntField(buffer_info_, b->info_size);
        env->DeleteLocalRef(buffer);
      }
    }
    return 1;
  }
  // The old array no longer matches the codec's buffers and has to be replaced before the next
  // index is looked up. In by-index mode there is nothing to refresh, and the code falls through
  // to return 0.
  if (index == kCodecBuffersChanged && b->use_arrays) {
    jobject outs = env->CallObjectMethod(codec_, b->get_output_buffers);
    if (JniRegister::CheckException(env) || !outs) {
      DECODER_LOG(kZelLogError, kLogTag, "Exception in MediaCodec.getOutputBuffers");
      return -1;
    }
    if (output_buffers_) env->DeleteGlobalRef(output_buffers_);
    output_buffers_ = static_cast<jobjectArray>(env->NewGlobalRef(outs));
    env->DeleteLocalRef(outs);
    return 0;
  }
  if (index != kCodecFormatChanged) return 0;
  jobject format = env->CallObjectMethod(codec_, b->get_output_format);
  if (JniRegister::CheckException(env) || !format) {
    DECODER_LOG(kZelLogError, kLogTag, "Exception in MediaCodec.getOutputFormat");
    return -1;
  }
  // The order has to match CodecOutputFormatField, since the position of a key is its slot in
  // out->format: "color-format" is entry 4, as is kOutColorFormat.
  static const char* const kVideoKeys[] = {"width", "height", "stride", "slice-height", "color-format",
                                           "crop-left", "crop-top", "crop-right", "crop-bottom"};
  // Slot 0 is the channel count and slot 2 the sample rate, the reverse of CodecFormat, where the
  // sample rate comes first.
  static const char* const kAudioKeys[] = {"channel-count", "channel-mask", "sample-rate"};
  const char* const* keys = audio_ ? kAudioKeys : kVideoKeys;
  const int n = audio_ ? 3 : 9;
  out->format_changed = 1;
  out->end_of_stream = false;
  // Clears all nine slots, so an audio format does not leave old values in the six it does not
  // set. index, pts, data and size are left untouched on this path.
  for (int i = 0; i < 9; ++i) out->format[i] = 0;
  for (int i = 0; i < n; ++i) {
    jstring key = env->NewStringUTF(keys[i]);
    const jint v = env->CallIntMethod(format, b->get_integer, key);
    // getInteger throws for a key the format lacks. Such a field reads as 0, so a reader can't
    // tell a missing crop or stride from a real 0.
    out->format[i] = JniRegister::CheckException(env) ? 0 : v;
    env->DeleteLocalRef(key);
  }
  env->DeleteLocalRef(format);
  return 1;
}

// Gives the buffer back to the codec, which needs it to go on decoding, so each dequeued output
// index has to end up here. With render true the frame is also sent to the surface, if one is
// configured.
int32_t MediaCodecJni::ReleaseOutput(int32_t index, bool render) {
  if (index < 0) return -1;
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  const JavaBinding* b = env ? Binding(env) : nullptr;
  if (!env || !b || !codec_) return -1;
  env->CallVoidMethod(codec_, b->release_output, index, static_cast<jboolean>(render));
  if (JniRegister::CheckException(env)) {
    DECODER_LOG(kZelLogError, kLogTag, "Exception in MediaCodec.releaseOutputBuffer");
    return -1;
  }
  return 0;
}

int32_t MediaCodecJni::SetOutputSurface(jobject surface) {
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  const JavaBinding* b = env ? Binding(env) : nullptr;
  // setOutputSurface is an optional member, so -1 can mean that the platform can't switch surfaces
  // on a live codec. Before Configure it also fails, as codec_ is null.
  if (!env || !b || !codec_ || !b->set_output_surface) return -1;
  env->CallVoidMethod(codec_, b->set_output_surface, surface);
  if (JniRegister::CheckException(env)) {
    DECODER_LOG(kZelLogError, kLogTag, "Exception in MediaCodec.setOutputSurface");
    return -1;
  }
  // Updated only after success, so surface_ keeps naming the surface the codec really uses.
  surface_ = surface;
  return 0;
}

// Also runs from the destructor; the null test makes a second call harmless. It covers a codec
// that was created but not started, since Stop then skips the Java stop.
int32_t MediaCodecJni::Release() {
  if (!codec_) return 0;
  Stop();
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  const JavaBinding* b = env ? Binding(env) : nullptr;
  if (!env || !b) return 0;
  env->CallVoidMethod(codec_, b->release);
  if (JniRegister::CheckException(env)) DECODER_LOG(kZelLogError, kLogTag, "Exception in MediaCodec.release");
  // Comes after the Java release call, which still needs the reference. Clearing codec_ makes the
  // other methods return -1 until Configure creates a new codec.
  env->DeleteGlobalRef(codec_);
  codec_ = nullptr;
  return 0;
}
