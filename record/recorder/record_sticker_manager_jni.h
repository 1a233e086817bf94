// The natives of the Java sticker manager: each takes a manager handle (the global manager or a
// record source's) and changes its stickers on the calling thread.
#pragma once

#include <jni.h>

constexpr const char* kStickerManagerClassName = "com/vantor/cliprasdk/common/VantorStickerManager";

void RegisterStickerManagerNatives(JNIEnv* env, const char* class_name);
