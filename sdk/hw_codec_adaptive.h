// The application's policy for the platform's hardware codecs, passed down from Java: decoder
// switch and list here, encoder switch and list handed to the video encoder, and the built-in
// device models on which the recorder feeds the encoder from buffers.
#pragma once
#include <jni.h>

#include <vector>

#include "encoder/hw_encoder_permission.h"
#include "sdk/hw_codec_models.h"


class HwCodecAdaptive {
 public:
  // Replaces the disabled-decoder list (kept; no native component reads it).
  static void SetDisabledDecoderList(const std::vector<DeviceModelEntry>& entries);
  static std::vector<DeviceModelEntry> GetDisabledDecoderList();
  static void SetHwDecoderEnabled(bool enabled);
  // The hardware-decoder switch (on unless Java turned it off); looks at no list.
  static bool IsDeviceDecoderEnabled();
  // Accepted and ignored.
  static void SetFastEncode(bool enabled);
  // False when the device record's model and SDK level match a row of the built-in table.
  static bool IsDeviceModelUnlisted();
  static const HwCodecModelRow* BuiltInModels();
};

// Pairs models[i] with levels[i], in Java order. Only as many pairs as both arrays hold are
// read; a missing array gives no pairs and a missing model string is passed over.
std::vector<DeviceModelEntry> ConvertAdaptiveArrays(JNIEnv* env, jobjectArray models, jintArray levels);

constexpr const char* kAdaptiveClassName = "com/vantor/cliprasdk/common/NativeAdaptiveUtil";
void RegisterAdaptiveNatives(JNIEnv* env, const char* class_name);
