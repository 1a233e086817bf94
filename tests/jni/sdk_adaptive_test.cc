// NativeAdaptiveUtil's seven natives from Java, the lists they write and the built-in model check
// against the device record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/hw_encoder_permission.h"
#include "host/log/host_logcat.h"
#include "sdk/hw_codec_adaptive.h"
#include "sdk/jni_register.h"
#include "tests/harness/jvm.h"

using pxne::test::Env;

namespace {

jclass AdaptiveClass() {
  JNIEnv* env = Env();
  // Looked up once and held as a global reference, since a local one would not be valid for the
  // later tests that share this static.
  static jclass cls = static_cast<jclass>(
      env->NewGlobalRef(pxne::test::FindSdkClass(env, "com/vantor/cliprasdk/common/NativeAdaptiveUtil")));
  return cls;
}

// A Java String[] (a null entry stays null), or null for a missing array.
jobjectArray Strings(const std::vector<const char*>* items) {
  // A null pointer and an empty vector are different cases: the first passes Java null, the second
  // an array of length 0.
  if (!items) return nullptr;
  JNIEnv* env = Env();
  jclass string_class = env->FindClass("java/lang/String");
  jobjectArray a = env->NewObjectArray(static_cast<jsize>(items->size()), string_class, nullptr);
  for (size_t i = 0; i < items->size(); ++i) {
    // NewObjectArray fills the array with null, so skipping the entry is enough.
    if (!(*items)[i]) continue;
    jstring s = env->NewStringUTF((*items)[i]);
    env->SetObjectArrayElement(a, static_cast<jsize>(i), s);
    // Released inside the loop, so a long list does not fill the local reference table.
    env->DeleteLocalRef(s);
  }
  env->DeleteLocalRef(string_class);
  return a;
}

jintArray Ints(const std::vector<jint>* items) {
  if (!items) return nullptr;
  JNIEnv* env = Env();
  jintArray a = env->NewIntArray(static_cast<jsize>(items->size()));
  env->SetIntArrayRegion(a, 0, static_cast<jsize>(items->size()), items->data());
  return a;
}

// Serves each native that takes a String[] and an int[]. The two arrays are built separately, so
// their lengths may differ or one may be missing.
void CallList(const char* native, const std::vector<const char*>* models, const std::vector<jint>* levels) {
  JNIEnv* env = Env();
  jmethodID m = env->GetStaticMethodID(AdaptiveClass(), native, "([Ljava/lang/String;[I)V");
  // A name or signature that Java does not declare gives null, and calling through that would
  // crash instead of failing the test.
  ASSERT_NE(m, nullptr) << native;
  jobjectArray jm = Strings(models);
  jintArray jl = Ints(levels);
  env->CallStaticVoidMethod(AdaptiveClass(), m, jm, jl);
  // Clears as well as checks: with an exception pending, most further JNI calls would not be
  // allowed.
  EXPECT_FALSE(pxne::test::ClearException(env)) << native;
  if (jm) env->DeleteLocalRef(jm);
  if (jl) env->DeleteLocalRef(jl);
}

void CallSwitch(const char* native, bool on) {
  JNIEnv* env = Env();
  jmethodID m = env->GetStaticMethodID(AdaptiveClass(), native, "(Z)V");
  ASSERT_NE(m, nullptr) << native;
  env->CallStaticVoidMethod(AdaptiveClass(), m, on ? JNI_TRUE : JNI_FALSE);
  EXPECT_FALSE(pxne::test::ClearException(env)) << native;
}

bool IsDeviceDecoderEnable() {
  JNIEnv* env = Env();
  jmethodID m = env->GetStaticMethodID(AdaptiveClass(), "nativeIsDeviceDecoderEnable", "()Z");
  jboolean r = env->CallStaticBooleanMethod(AdaptiveClass(), m);
  EXPECT_FALSE(pxne::test::ClearException(env));
  return r == JNI_TRUE;
}

using Entries = std::vector<std::pair<std::string, int>>;
// Turns the entries into pairs, which compare with == and print readably on failure. Order and
// duplicates are kept, as the tests check both.
Entries Flat(const std::vector<DeviceModelEntry>& list) {
  Entries out;
  for (const auto& e : list) out.emplace_back(e.model, e.sdk_level);
  return out;
}

// Sets android.os.Build.MODEL and VERSION.SDK_INT and reads the device record again.
void SetDevice(const char* model, int sdk_int) {
  JNIEnv* env = Env();
  jclass build = env->FindClass("android/os/Build");
  jstring s = env->NewStringUTF(model);
  env->SetStaticObjectField(build, env->GetStaticFieldID(build, "MODEL", "Ljava/lang/String;"), s);
  env->DeleteLocalRef(s);
  env->DeleteLocalRef(build);
  jclass version = env->FindClass("android/os/Build$VERSION");
  env->SetStaticIntField(version, env->GetStaticFieldID(version, "SDK_INT", "I"), sdk_int);
  env->DeleteLocalRef(version);
  // Writing the Java fields does not change the native record; Register reads them again, and the
  // two checks below make sure that it did.
  pxne::test::RunInSdkContext(env, [](JNIEnv* e) { JniRegister::Register(e); });
  ASSERT_STREQ(JniRegister::GetModel(), model);
  ASSERT_EQ(JniRegister::GetSdkInt(), sdk_int);
}

}  // namespace

TEST(Adaptive, DecoderSwitchStartsOnAndFollowsJava) {
  // This reads the start value of a process-wide switch, so it holds only while no earlier test
  // has left the switch off. The test ends with the switch on again for the same reason.
  EXPECT_TRUE(IsDeviceDecoderEnable());
  CallSwitch("nativeSetHWDecoderEnable", false);
  EXPECT_FALSE(IsDeviceDecoderEnable());
  // The list plays no part in the answer.
  std::vector<const char*> models = {"PXNE-HOST"};
  // Level 0 with the host's model name is an entry that fits this device, so the list would show
  // in the answer if it were consulted.
  std::vector<jint> levels = {0};
  CallList("nativeDisableHardDecoderAdaptiveList", &models, &levels);
  CallSwitch("nativeSetHWDecoderEnable", true);
  EXPECT_TRUE(IsDeviceDecoderEnable());
}

TEST(Adaptive, DisabledDecoderListIsReplacedWholeInJavaOrder) {
  // A1 stands twice with different levels, and both rows must come back in place: the list is
  // neither sorted nor merged by model. The last name checks that text beyond ASCII survives the
  // way through Java.
  std::vector<const char*> models = {"A1", "B2", "A1", "\xe5\xb0\x8f\xe7\xb1\xb3 5C"};  // 小米 5C
  std::vector<jint> levels = {0, 23, 28, 30};
  CallList("nativeDisableHardDecoderAdaptiveList", &models, &levels);
  EXPECT_EQ(Flat(HwCodecAdaptive::GetDisabledDecoderList()),
            (Entries{{"A1", 0}, {"B2", 23}, {"A1", 28}, {"\xe5\xb0\x8f\xe7\xb1\xb3 5C", 30}}));

  std::vector<const char*> none;
  std::vector<jint> no_levels;
  // Two empty arrays are a valid call and clear the list; nothing of the old one stays.
  CallList("nativeDisableHardDecoderAdaptiveList", &none, &no_levels);
  EXPECT_TRUE(HwCodecAdaptive::GetDisabledDecoderList().empty());
}

TEST(Adaptive, ArraysAreReadOnlyAsFarAsBothGo) {
  struct Case {
    std::vector<const char*>* models;
    std::vector<jint>* levels;
    Entries expected;
  };
  std::vector<const char*> three = {"M1", "M2", "M3"};
  std::vector<const char*> one = {"M1"};
  std::vector<const char*> with_null = {"M1", nullptr, "M3"};
  std::vector<jint> two = {1, 2};
  std::vector<jint> three_levels = {1, 2, 3};
  // The shorter array sets the length. A null model is skipped together with its level, so M3
  // keeps 3 and does not move up to 2. When either array is missing, the result is empty.
  const Case cases[] = {
      {&three, &two, {{"M1", 1}, {"M2", 2}}},
      {&one, &three_levels, {{"M1", 1}}},
      {&with_null, &three_levels, {{"M1", 1}, {"M3", 3}}},
      {nullptr, &three_levels, {}},
      {&three, nullptr, {}},
  };
  for (const char* native : {"nativeDisableHardDecoderAdaptiveList", "nativeEncoderAdaptiveList"}) {
    for (const Case& c : cases) {
      // A known entry goes in first. Without it, the cases that expect an empty list would also
      // pass if the call did nothing at all.
      std::vector<const char*> seed = {"SEED"};
      std::vector<jint> seed_level = {9};
      CallList(native, &seed, &seed_level);
      CallList(native, c.models, c.levels);
      // Compared as std::string, because == on two char pointers would compare addresses.
      const bool decoder = std::string(native) == "nativeDisableHardDecoderAdaptiveList";
      EXPECT_EQ(Flat(decoder ? HwCodecAdaptive::GetDisabledDecoderList() : GetEncoderAdaptiveList()), c.expected)
          << native;
    }
  }
}

TEST(Adaptive, EncoderListAndSwitchGoToTheEncoder) {
  // Like the decoder switch, this relies on the start value and is put back to on below.
  EXPECT_TRUE(IsHardwareEncoderEnabled());
  CallSwitch("nativeSetHWEncoderEnable", false);
  EXPECT_FALSE(IsHardwareEncoderEnabled());
  CallSwitch("nativeSetHWEncoderEnable", true);
  EXPECT_TRUE(IsHardwareEncoderEnabled());

  std::vector<const char*> models = {"MI 8", "PXNE-HOST"};
  std::vector<jint> levels = {0, 23};
  CallList("nativeEncoderAdaptiveList", &models, &levels);
  EXPECT_EQ(Flat(GetEncoderAdaptiveList()), (Entries{{"MI 8", 0}, {"PXNE-HOST", 23}}));
  // The decoder list is a separate one.
  EXPECT_NE(Flat(HwCodecAdaptive::GetDisabledDecoderList()), Flat(GetEncoderAdaptiveList()));
  std::vector<const char*> none;
  std::vector<jint> no_levels;
  CallList("nativeEncoderAdaptiveList", &none, &no_levels);
  EXPECT_TRUE(GetEncoderAdaptiveList().empty());
}

TEST(Adaptive, ObsoleteDecoderListOnlyLogsAndFastEncodeIsIgnored) {
  std::vector<const char*> before_models = {"KEEP"};
  std::vector<jint> before_levels = {7};
  CallList("nativeDisableHardDecoderAdaptiveList", &before_models, &before_levels);

  // The mark comes after the call that sets KEEP, so only lines of the obsolete native are
  // counted.
  size_t mark = HostLogcatMark();
  std::vector<const char*> models = {"X"};
  std::vector<jint> levels = {1};
  CallList("nativeDecoderAdaptiveList", &models, &levels);
  auto lines = HostLogcatSince(mark);
  // An ASSERT, because the checks below index lines[0].
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].tag, "VyCore-Dev");
  // 6 is Android's error priority.
  EXPECT_EQ(lines[0].prio, 6);
  EXPECT_NE(lines[0].text.find("] write_decoder_adaptive_extra  \xe6\x8e\xa5\xe5\x8f\xa3\xe5\xb7\xb2\xe7\xbb\x8f"
                               "\xe5\xba\x9f\xe5\xbc\x83"),  // 接口已经废弃
            std::string::npos)
      << lines[0].text;
  // rfind from position 0 finds the text only at the very start. The prefix stops before the line
  // number, so edits to that source file do not break the test.
  EXPECT_EQ(lines[0].text.rfind("[hw_codec_adaptive.cc ", 0), 0u) << lines[0].text;
  // KEEP is still there, so the obsolete native does not write to the list that replaced it.
  EXPECT_EQ(Flat(HwCodecAdaptive::GetDisabledDecoderList()), (Entries{{"KEEP", 7}}));

  // Called with both values; neither may disturb the decoder or the encoder switch.
  CallSwitch("nativeSetFastEncode", true);
  CallSwitch("nativeSetFastEncode", false);
  EXPECT_TRUE(IsDeviceDecoderEnable());
  EXPECT_TRUE(IsHardwareEncoderEnabled());
}

TEST(Adaptive, BuiltInModelTableHoldsOneRow) {
  const HwCodecModelRow* rows = HwCodecAdaptive::BuiltInModels();
  EXPECT_STREQ(rows[0].model, "MI 5C");
  EXPECT_EQ(rows[0].sdk_level, 0);
  // A null model ends the table, so code that walks the rows can stop there without a count.
  EXPECT_EQ(rows[1].model, nullptr);
}

TEST(Adaptive, ModelMatchIsExactOnEveryLevel) {
  EXPECT_TRUE(HwCodecAdaptive::IsDeviceModelUnlisted());  // the host's own model
  struct Case {
    const char* model;
    int sdk_int;
    bool unlisted;
  };
  // The row's level of 0 sets no bound: MI 5C is listed at 30, at 19 and at 0. The near misses, a
  // shorter name, a longer one, lower case and a trailing space, are all unlisted, so names are
  // compared whole and without trimming or folding.
  const Case cases[] = {
      {"MI 5C", 30, false}, {"MI 5C", 19, false}, {"MI 5C", 0, false}, {"MI 5", 30, true},
      {"MI 5CX", 30, true}, {"mi 5c", 30, true},  {"MI 5C ", 30, true}, {"", 30, true},
  };
  for (const Case& c : cases) {
    SetDevice(c.model, c.sdk_int);
    EXPECT_EQ(HwCodecAdaptive::IsDeviceModelUnlisted(), c.unlisted) << "'" << c.model << "' " << c.sdk_int;
  }
  // Build and the device record are shared by the whole process, so the host's name is put back
  // for whatever runs next.
  SetDevice("PXNE-HOST", 30);
  EXPECT_TRUE(HwCodecAdaptive::IsDeviceModelUnlisted());
}
