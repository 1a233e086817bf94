// NAL splitting of every form over bytes from a user's file: units stay inside the buffer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "encoder/bitstream/h2645_nal_unit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  // An exact-size copy, so a read past the end is a read outside the allocation.
  std::vector<uint8_t> copy(data, data + size);
  const uint8_t* begin = copy.data();
  const uint8_t* end = begin + size;
  for (int codec : {1, 4, 7}) {
    for (int format : {1, 2}) {
      for (bool config : {false, true}) {
        H2645NalUnit nal;
        nal.Parse(begin, static_cast<int32_t>(size), codec, format, config);
        for (const NalRecord& r : nal.Units()) {
          if (r.nal < begin || r.nal + r.nal_length > end || r.payload + r.payload_length > end) abort();
        }
        uint8_t* annexb = nullptr;
        int32_t annexb_size = 0;
        nal.ToAnnexB(&annexb, &annexb_size);
        delete[] annexb;
      }
    }
  }
  std::vector<uint8_t> in_place(data, data + size);
  ConvertLengthPrefixToStartCode(in_place.data(), static_cast<int32_t>(size));
  return 0;
}
