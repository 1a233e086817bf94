// Host declaration of the OpenSL ES 1.0.1 interfaces the library uses: engine, output mix, audio
// player with play and volume interfaces. Interface tables list only the members the library
// calls, in the standard's order of those members.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares the types, constants and function tables through which the library plays PCM audio.
// slCreateEngine yields an engine object; its engine interface creates the output mix and the
// audio player, and the player object hands out the play and volume interfaces. Every object is
// realized before its interfaces are fetched, and each call passes the interface itself as first
// argument. Most calls report through an SLresult, with data returned through pointers.
typedef uint8_t SLuint8;
typedef int16_t SLint16;
typedef uint16_t SLuint16;
typedef int32_t SLint32;
typedef uint32_t SLuint32;
// A full 32-bit value, not a C++ bool, so arrays of these flags must be declared as SLboolean.
typedef SLuint32 SLboolean;
typedef SLuint32 SLresult;
// Hundredths of a decibel, signed: -600 is -6 dB.
typedef SLint16 SLmillibel;
typedef SLuint32 SLmillisecond;
// Thousandths of a hertz, the unit of the sampling rate constants below.
typedef SLuint32 SLmilliHertz;
typedef SLint32 SLmillimeter;
typedef SLuint8 SLchar;

#define SL_BOOLEAN_FALSE ((SLboolean)0x00000000)
#define SL_BOOLEAN_TRUE ((SLboolean)0x00000001)

#define SL_RESULT_SUCCESS ((SLuint32)0x00000000)
#define SL_RESULT_PRECONDITIONS_VIOLATED ((SLuint32)0x00000001)
#define SL_RESULT_PARAMETER_INVALID ((SLuint32)0x00000002)
#define SL_RESULT_MEMORY_FAILURE ((SLuint32)0x00000003)
#define SL_RESULT_RESOURCE_ERROR ((SLuint32)0x00000004)
#define SL_RESULT_BUFFER_INSUFFICIENT ((SLuint32)0x00000007)
#define SL_RESULT_CONTENT_UNSUPPORTED ((SLuint32)0x00000009)
#define SL_RESULT_FEATURE_UNSUPPORTED ((SLuint32)0x0000000C)
#define SL_RESULT_INTERNAL_ERROR ((SLuint32)0x0000000D)

#define SL_OBJECT_STATE_UNREALIZED ((SLuint32)0x00000001)
#define SL_OBJECT_STATE_REALIZED ((SLuint32)0x00000002)

#define SL_PLAYSTATE_STOPPED ((SLuint32)0x00000001)
#define SL_PLAYSTATE_PAUSED ((SLuint32)0x00000002)
#define SL_PLAYSTATE_PLAYING ((SLuint32)0x00000003)

// Play events are single bits, to be joined with | for SetCallbackEventsMask; the play states
// above are plain numbers and cannot be combined.
#define SL_PLAYEVENT_HEADATEND ((SLuint32)0x00000001)
#define SL_PLAYEVENT_HEADATMARKER ((SLuint32)0x00000002)
#define SL_PLAYEVENT_HEADATNEWPOS ((SLuint32)0x00000004)
#define SL_PLAYEVENT_HEADMOVING ((SLuint32)0x00000008)
#define SL_PLAYEVENT_HEADSTALLED ((SLuint32)0x00000010)

#define SL_DATALOCATOR_OUTPUTMIX ((SLuint32)0x00000004)
#define SL_DATAFORMAT_PCM ((SLuint32)0x00000002)
#define SL_PCMSAMPLEFORMAT_FIXED_16 ((SLuint16)0x0010)
#define SL_BYTEORDER_BIGENDIAN ((SLuint32)0x00000001)
#define SL_BYTEORDER_LITTLEENDIAN ((SLuint32)0x00000002)
// Speaker bits form a channel mask: left | right is 0x3 for stereo.
#define SL_SPEAKER_FRONT_LEFT ((SLuint32)0x00000001)
#define SL_SPEAKER_FRONT_RIGHT ((SLuint32)0x00000002)
#define SL_SPEAKER_FRONT_CENTER ((SLuint32)0x00000004)

// In milliHertz: 44.1 kHz is 44100000. Passing a plain 44100 would mean 44.1 Hz.
#define SL_SAMPLINGRATE_8 ((SLuint32)8000000)
#define SL_SAMPLINGRATE_11_025 ((SLuint32)11025000)
#define SL_SAMPLINGRATE_12 ((SLuint32)12000000)
#define SL_SAMPLINGRATE_16 ((SLuint32)16000000)
#define SL_SAMPLINGRATE_22_05 ((SLuint32)22050000)
#define SL_SAMPLINGRATE_24 ((SLuint32)24000000)
#define SL_SAMPLINGRATE_32 ((SLuint32)32000000)
#define SL_SAMPLINGRATE_44_1 ((SLuint32)44100000)
#define SL_SAMPLINGRATE_48 ((SLuint32)48000000)
#define SL_SAMPLINGRATE_64 ((SLuint32)64000000)
#define SL_SAMPLINGRATE_88_2 ((SLuint32)88200000)
#define SL_SAMPLINGRATE_96 ((SLuint32)96000000)

#define SL_MILLIBEL_MAX ((SLmillibel)0x7FFF)
// Written as -32767 - 1 = -32768, the lowest value a signed 16-bit level can hold.
#define SL_MILLIBEL_MIN ((SLmillibel)(-SL_MILLIBEL_MAX - 1))

struct SLInterfaceID_ {
  SLuint32 time_low;
  SLuint16 time_mid;
  SLuint16 time_hi_and_version;
  SLuint16 clock_seq;
  SLuint8 node[6];
};
// Interface IDs are handed around as pointers to constant structs, so the SL_IID_ names below are
// pointer variables defined by the implementation.
typedef const struct SLInterfaceID_* SLInterfaceID;

extern const SLInterfaceID SL_IID_NULL;
extern const SLInterfaceID SL_IID_OBJECT;
extern const SLInterfaceID SL_IID_ENGINE;
extern const SLInterfaceID SL_IID_OUTPUTMIX;
extern const SLInterfaceID SL_IID_PLAY;
extern const SLInterfaceID SL_IID_VOLUME;
extern const SLInterfaceID SL_IID_BUFFERQUEUE;

typedef struct SLEngineOption_ {
  SLuint32 feature;
  SLuint32 data;
} SLEngineOption;

// Both pointers are untyped; the 32-bit type field at the start of the pointed-to struct tells the
// implementation what it is looking at.
typedef struct SLDataSource_ {
  void* pLocator;
  void* pFormat;
} SLDataSource;

typedef struct SLDataSink_ {
  void* pLocator;
  void* pFormat;
} SLDataSink;

typedef struct SLDataFormat_PCM_ {
  SLuint32 formatType;
  SLuint32 numChannels;
  // Holds milliHertz despite its name, so the SL_SAMPLINGRATE_ values fit here.
  SLuint32 samplesPerSec;
  SLuint32 bitsPerSample;
  // Bits each sample occupies in memory, as opposed to the bits that carry sound; packed 16-bit
  // PCM has 16 in both fields.
  SLuint32 containerSize;
  SLuint32 channelMask;
  SLuint32 endianness;
} SLDataFormat_PCM;

struct SLObjectItf_;
// A pointer to a pointer to the function table, hence calls of the form (*object)->Realize(object,
// SL_BOOLEAN_FALSE).
typedef const struct SLObjectItf_* const* SLObjectItf;

typedef struct SLDataLocator_OutputMix {
  SLuint32 locatorType;
  // The output mix object itself, not an interface fetched from it.
  SLObjectItf outputMix;
} SLDataLocator_OutputMix;

// Callers and the implementation must be built with the same member order, since a call goes
// through the member's position in the table.
struct SLObjectItf_ {
  SLresult (*Realize)(SLObjectItf self, SLboolean async);
  SLresult (*Resume)(SLObjectItf self, SLboolean async);
  SLresult (*GetState)(SLObjectItf self, SLuint32* pState);
  // pInterface is the address of the caller's interface variable; being void*, it gives no
  // compile-time check that the variable matches iid.
  SLresult (*GetInterface)(SLObjectItf self, const SLInterfaceID iid, void* pInterface);
  // Interfaces fetched from the object are dead after this. Players go before the output mix they
  // play into, and the engine goes last.
  void (*Destroy)(SLObjectItf self);
};

struct SLEngineItf_;
typedef const struct SLEngineItf_* const* SLEngineItf;
struct SLEngineItf_ {
  // The two arrays run in parallel with numInterfaces entries each: an ID and whether creation
  // must fail if it is unavailable.
  SLresult (*CreateAudioPlayer)(SLEngineItf self, SLObjectItf* pPlayer, SLDataSource* pAudioSrc,
                                SLDataSink* pAudioSnk, SLuint32 numInterfaces,
                                const SLInterfaceID* pInterfaceIds, const SLboolean* pInterfaceRequired);
  SLresult (*CreateOutputMix)(SLEngineItf self, SLObjectItf* pMix, SLuint32 numInterfaces,
                              const SLInterfaceID* pInterfaceIds, const SLboolean* pInterfaceRequired);
};

struct SLOutputMixItf_;
typedef const struct SLOutputMixItf_* const* SLOutputMixItf;
struct SLOutputMixItf_ {
  SLresult (*GetDestinationOutputDeviceIDs)(SLOutputMixItf self, SLint32* pNumDevices, SLuint32* pDeviceIDs);
};

struct SLPlayItf_;
typedef const struct SLPlayItf_* const* SLPlayItf;
// pContext is the pointer given to RegisterCallback; event says which play event occurred.
typedef void (*slPlayCallback)(SLPlayItf caller, void* pContext, SLuint32 event);
struct SLPlayItf_ {
  SLresult (*SetPlayState)(SLPlayItf self, SLuint32 state);
  SLresult (*GetPlayState)(SLPlayItf self, SLuint32* pState);
  SLresult (*GetDuration)(SLPlayItf self, SLmillisecond* pMsec);
  SLresult (*GetPosition)(SLPlayItf self, SLmillisecond* pMsec);
  SLresult (*RegisterCallback)(SLPlayItf self, slPlayCallback callback, void* pContext);
  // Registering a callback is not enough: only events whose bits are set here are reported.
  SLresult (*SetCallbackEventsMask)(SLPlayItf self, SLuint32 eventFlags);
  SLresult (*GetCallbackEventsMask)(SLPlayItf self, SLuint32* pEventFlags);
  // Spacing in milliseconds of the HEADATNEWPOS events.
  SLresult (*SetPositionUpdatePeriod)(SLPlayItf self, SLmillisecond mSec);
  SLresult (*GetPositionUpdatePeriod)(SLPlayItf self, SLmillisecond* pMsec);
};

struct SLVolumeItf_;
typedef const struct SLVolumeItf_* const* SLVolumeItf;
struct SLVolumeItf_ {
  // Level 0 leaves the sound unchanged and negative levels lower it; GetMaxVolumeLevel gives the
  // upper limit.
  SLresult (*SetVolumeLevel)(SLVolumeItf self, SLmillibel level);
  SLresult (*GetVolumeLevel)(SLVolumeItf self, SLmillibel* pLevel);
  SLresult (*GetMaxVolumeLevel)(SLVolumeItf self, SLmillibel* pMaxLevel);
  // Muting is kept apart from the level, so unmuting brings the old level back.
  SLresult (*SetMute)(SLVolumeItf self, SLboolean mute);
  SLresult (*GetMute)(SLVolumeItf self, SLboolean* pMute);
};

// The engine object comes back unrealized; Realize it before asking for SL_IID_ENGINE.
SLresult slCreateEngine(SLObjectItf* pEngine, SLuint32 numOptions, const SLEngineOption* pEngineOptions,
                        SLuint32 numInterfaces, const SLInterfaceID* pInterfaceIds,
                        const SLboolean* pInterfaceRequired);

#ifdef __cplusplus
}
#endif
