// Picture ids for the MediaCodec encoder's frames: a counter that starts at a random 15-bit
// value. Used on its encoder's thread only.
#pragma once

#include <stdint.h>

class PictureIdManager {
 public:
  // Starts from the current time in microseconds.
  PictureIdManager();
  explicit PictureIdManager(int64_t seed_micros);

  // The counter keeps its value.
  void Reset() {}
  // One more than the last; callers store it in 16 bits, where it wraps.
  int64_t NextPictureId() { return ++picture_id_; }
  int64_t picture_id() const { return picture_id_; }

  // The start value drawn from a seed (0..32767); the software encoder draws its own the same way.
  static int64_t StartPictureId(uint64_t seed);

 private:
  int64_t picture_id_;
};
