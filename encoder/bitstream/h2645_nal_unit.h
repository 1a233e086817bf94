// Splits H.264 / H.265 byte streams (start codes, length prefixes or avcC / hvcC configuration
// records) into NAL units, and joins units back into start-code form.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

enum H2645Codec : int32_t {
  kH2645CodecH264 = 1,
  kH2645CodecHevc = 4,
};

enum H2645Format : int32_t {
  kH2645FormatAnnexB = 1,
  kH2645FormatLengthPrefixed = 2,
};

// One unit; the pointers point into the caller's buffer, which must outlive the record.
struct NalRecord {
  const uint8_t* unit = nullptr;  // with its start code or length prefix
  int32_t unit_length = 0;
  const uint8_t* nal = nullptr;   // the NAL header
  int32_t nal_length = 0;
  const uint8_t* payload = nullptr;  // after the NAL header
  int32_t payload_length = 0;
  int32_t type = 0;
  int32_t codec = 0;
  int32_t temporal_id = 0;     // H.265 only
  int32_t reference_idc = 0;   // H.264 only
};

class H2645NalUnit {
 public:
  // Appends the units found to the list (which is never cleared by a call). 0; -1 no data or
  // 4 bytes or fewer; -2 unknown format or an avcC record cut short in its SPS array; -3 cut
  // short in its PPS array; -4 a configuration record of another codec; -5 an hvcC record cut
  // short (the units read before stay).
  int Parse(const uint8_t* data, int32_t size, int32_t codec, int32_t format, bool config_record);
  // A new buffer (free with delete[]) of every unit behind 00 00 00 01, plus 32 zero bytes that
  // size does not count.
  void ToAnnexB(uint8_t** out, int32_t* out_size) const;

  const std::vector<NalRecord>& Units() const { return units_; }
  int32_t codec() const { return codec_; }

 private:
  void SplitAnnexB(const uint8_t* data, int32_t size);
  void SplitLengthPrefixed(const uint8_t* data, int32_t size);
  int ReadAvcC(const uint8_t* data, int32_t size);
  int ReadHvcC(const uint8_t* data, int32_t size);
  // Fills type and ids from the header at nal; false when the header does not fit.
  bool ReadHeader(NalRecord* r) const;

  int32_t codec_ = kH2645CodecH264;
  bool config_record_ = false;
  int32_t header_length_ = 1;
  std::vector<NalRecord> units_;
};

// The first p in [begin, end) with p[0..2] = 00 00 01 and p + 3 < end, or end.
const uint8_t* FindStartCode(const uint8_t* begin, const uint8_t* end);

// Rewrites 4-byte big-endian length prefixes into 00 00 00 01 in place.
void ConvertLengthPrefixToStartCode(uint8_t* buffer, int32_t size);
