#include "encoder/video/picture_id_manager.h"

#include "base/rtc/rtc_time.h"
#include "base/rtc/rtc_util.h"

int64_t PictureIdManager::StartPictureId(uint64_t seed) {
  RtcRandom random(seed);
  uint64_t x = random.state();
  // One xorshift64* step, reduced to the low 15 bits of its product.
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  return static_cast<int64_t>((x * 56605u) % 32768u);
}

PictureIdManager::PictureIdManager() : PictureIdManager(RtcTimeMicros()) {}

PictureIdManager::PictureIdManager(int64_t seed_micros)
    : picture_id_(StartPictureId(static_cast<uint64_t>(seed_micros))) {}
