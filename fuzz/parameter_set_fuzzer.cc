// The bit reader and the H.264 / H.265 parameter-set parsers over any bytes. The first byte
// chooses the parser; the rest is its RBSP.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "encoder/bitstream/bitbuffer.h"
#include "encoder/bitstream/parameter_sets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 16)) return 0;
  const uint8_t which = data[0];
  // An exact-size copy, so a sanitizer sees any read past the end.
  std::vector<uint8_t> rbsp(data + 1, data + size);
  switch (which % 5) {
    case 0:
      SpsParser::ParseSps(rbsp.data(), rbsp.size());
      break;
    case 1:
      PpsParser::ParsePps(rbsp.data(), rbsp.size());
      break;
    case 2:
      H265SpsParser::ParseSps(rbsp.data(), rbsp.size());
      break;
    case 3:
      H265PpsParser::ParsePps(rbsp.data(), rbsp.size());
      break;
    default: {
      BitBuffer buffer(rbsp.data(), rbsp.size());
      uint32_t u = 0;
      int32_t s = 0;
      for (size_t i = 0; i < 256; ++i) {
        bool ok = false;
        switch (i % 4) {
          case 0: ok = buffer.ReadExponentialGolomb(&u); break;
          case 1: ok = buffer.ReadSignedExponentialGolomb(&s); break;
          case 2: ok = buffer.ReadBits(&u, (which + i) % 34); break;
          default: ok = buffer.Seek((which * i) % (rbsp.size() + 2), i % 9); break;
        }
        if (!ok && buffer.RemainingBitCount() == 0) break;
      }
      break;
    }
  }
  return 0;
}
