// Host declaration of the Android asset manager interface the library reads assets through.
#pragma once
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares opaque handles and calls for listing and reading packaged assets; what is opened must
// be closed with the matching close call.
struct AAssetManager;
typedef struct AAssetManager AAssetManager;
struct AAssetDir;
typedef struct AAssetDir AAssetDir;
struct AAsset;
typedef struct AAsset AAsset;

enum {
  AASSET_MODE_UNKNOWN = 0,
  AASSET_MODE_RANDOM = 1,
  AASSET_MODE_STREAMING = 2,
  AASSET_MODE_BUFFER = 3,
};

AAsset* AAssetManager_open(AAssetManager* mgr, const char* filename, int mode);
AAssetDir* AAssetManager_openDir(AAssetManager* mgr, const char* dir_name);
// Returns null after the last name; the string belongs to the directory handle.
const char* AAssetDir_getNextFileName(AAssetDir* dir);
void AAssetDir_rewind(AAssetDir* dir);
void AAssetDir_close(AAssetDir* dir);

// May deliver fewer bytes than asked for; 0 marks the end and a negative value an error.
int AAsset_read(AAsset* asset, void* buf, size_t count);
off_t AAsset_seek(AAsset* asset, off_t offset, int whence);
off64_t AAsset_seek64(AAsset* asset, off64_t offset, int whence);
void AAsset_close(AAsset* asset);
// The memory belongs to the asset and is gone after AAsset_close.
const void* AAsset_getBuffer(AAsset* asset);
off_t AAsset_getLength(AAsset* asset);
off64_t AAsset_getLength64(AAsset* asset);
off_t AAsset_getRemainingLength(AAsset* asset);
off64_t AAsset_getRemainingLength64(AAsset* asset);
int AAsset_isAllocated(AAsset* asset);

#ifdef __cplusplus
}
#endif
