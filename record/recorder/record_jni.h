// Natives of the SDK's recorder class. A recorder handle is the address of its bridge, but it is
// never dereferenced unchecked: natives find the bridge in a registry of live recorders, so a
// released, stale or forged handle reaches nothing.
#pragma once
#include <jni.h>

#include <memory>

class NativeRecorderBridge;
class StickerManagerModel;

constexpr const char* kNativeRecorderClassName = "com/vantor/cliprasdk/recorder/NativeRecorder";

// A failure is logged and loading goes on.
void RegisterRecorderNatives(JNIEnv* env, const char* class_name);

namespace RecorderRegistry {
// Empty for 0, a released recorder or any value that was never a handle. A bridge found stays
// alive for the caller even if another thread releases it.
std::shared_ptr<NativeRecorderBridge> Find(jlong handle);
size_t Count();
std::shared_ptr<StickerManagerModel> FindStickerManager(jlong handle);
size_t StickerManagerCount();
}  // namespace RecorderRegistry
