// The SPS parsers over bytes from a user's file.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "encoder/bitstream/sps_parser.h"

// Runs one exact-size copy through the H.264 parser with its last flag off and on, the HEVC
// parser, and the bit reader directly.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  std::vector<uint8_t> copy(data, data + size);
  H264SpsInfo sps;
  ParseH264Sps(&sps, copy.data(), static_cast<int32_t>(size), false);
  ParseH264Sps(&sps, copy.data(), static_cast<int32_t>(size), true);
  int32_t width = 0, height = 0;
  ParseHevcSps(copy.data(), static_cast<int32_t>(size), &width, &height);
  GetBitContext gb(copy.data(), static_cast<int32_t>(size), false);
  // Stops at the first overread or after 64 rounds; i % 33 covers bit widths 0 to 32.
  for (int i = 0; i < 64 && !gb.Overread(); ++i) {
    gb.ReadUeLong();
    gb.ReadSe();
    gb.ReadBits(i % 33);
  }
  return 0;
}
