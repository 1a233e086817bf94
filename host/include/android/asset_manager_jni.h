// Host declaration: the native asset manager behind a Java android.content.res.AssetManager.
#pragma once
#include <jni.h>

#include "android/asset_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

AAssetManager* AAssetManager_fromJava(JNIEnv* env, jobject asset_manager);

#ifdef __cplusplus
}
#endif
