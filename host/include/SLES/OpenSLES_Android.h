// Host declaration of the Android simple buffer queue of OpenSL ES.
#pragma once
#include <SLES/OpenSLES.h>

#ifdef __cplusplus
extern "C" {
#endif

// Adds the buffer queue that feeds PCM to an audio player: the locator goes into the player's data
// source, and the queue interface then takes buffers and calls back as they finish.
#define SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE ((SLuint32)0x800007BD)

extern const SLInterfaceID SL_IID_ANDROIDSIMPLEBUFFERQUEUE;

typedef struct SLDataLocator_AndroidSimpleBufferQueue {
  SLuint32 locatorType;
  // The most buffers that can be queued at one time.
  SLuint32 numBuffers;
} SLDataLocator_AndroidSimpleBufferQueue;

typedef struct SLAndroidSimpleBufferQueueState_ {
  // Buffers still in the queue, including the one playing.
  SLuint32 count;
  SLuint32 index;
} SLAndroidSimpleBufferQueueState;

struct SLAndroidSimpleBufferQueueItf_;
typedef const struct SLAndroidSimpleBufferQueueItf_* const* SLAndroidSimpleBufferQueueItf;
typedef void (*slAndroidSimpleBufferQueueCallback)(SLAndroidSimpleBufferQueueItf caller, void* pContext);

struct SLAndroidSimpleBufferQueueItf_ {
  // Size is in bytes. The samples are read when the buffer's turn comes, so the memory must stay
  // valid and unchanged until then.
  SLresult (*Enqueue)(SLAndroidSimpleBufferQueueItf self, const void* pBuffer, SLuint32 size);
  SLresult (*Clear)(SLAndroidSimpleBufferQueueItf self);
  SLresult (*GetState)(SLAndroidSimpleBufferQueueItf self, SLAndroidSimpleBufferQueueState* pState);
  SLresult (*RegisterCallback)(SLAndroidSimpleBufferQueueItf self, slAndroidSimpleBufferQueueCallback callback,
                               void* pContext);
};

#ifdef __cplusplus
}
#endif
