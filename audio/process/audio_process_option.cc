/*
 * Supplies the reset value of an option type and decides, from the time and two applied flags,
 * whether an option's start or end is to be applied now.
 */
#include "audio/process/audio_process_option.h"

AudioProcessParamBlock::~AudioProcessParamBlock() = default;

float AudioOptionDefault(int32_t type) {
  switch (type) {
    case kOptionOutputVolume:
      return 5;
    case kOptionCaptureVolume:
    case kOptionStreamVolume:
      return 10;
    case kOptionSpeed:
    // The neutral tempo: its effect value (tempo x 100 - 100) is 0.
    case kOptionTempo:
    case kOptionReverb:
    case kOptionUnused14:
      return 1;
    case kOptionPitch:
      return 44100;
    default:
      return 0;
  }
}

bool AudioOptionDue(const AudioProcessOption& o, int64_t t, float* value) {
  if (o.mType < 0 || o.mType >= kOptionTypeCount) return false;
  // The end is tested first: with start 1000 and end 2000, an option first seen at 2500 gives its
  // default and never mParam.
  if (o.mEndTime != -1 && t >= o.mEndTime) {
    if (o.endApplied) return false;
    *value = AudioOptionDefault(o.mType);
    return true;
  }
  if (t >= o.mStartTime) {
    if (o.startApplied) return false;
    *value = o.mParam;
    return true;
  }
  return false;
}

// Must get the same t as AudioOptionDue, whose order of tests it repeats.
void AudioOptionMarkApplied(AudioProcessOption* o, int64_t t) {
  if (o->mEndTime != -1 && t >= o->mEndTime) {
    o->endApplied = 1;
  } else if (t >= o->mStartTime) {
    o->startApplied = 1;
  }
}
