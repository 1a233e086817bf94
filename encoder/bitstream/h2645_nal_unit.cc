/*
 * Cuts H.264 and H.265 data into records that point into the caller's buffer, and writes them back
 * out behind start codes. Parse stores the codec and header length that ReadHeader relies on, then
 * picks a splitter from the format and config_record. The two configuration record readers hand
 * data that does not look like a record to the start-code splitter. Records gather in units_
 * across calls, and ToAnnexB copies from the original buffers, which must still exist by then.
 */
#include "encoder/bitstream/h2645_nal_unit.h"

#include <string.h>

#include "encoder/bitstream/bitstream_log.h"

namespace {

constexpr const char* kNalTag = "nal_parse";
constexpr const char* kSpsTag = "sps";

uint32_t ReadBe16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t ReadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

const uint8_t* FindStartCode(const uint8_t* begin, const uint8_t* end) {
  if (end - begin < 4) return end;
  const uint8_t* p = begin;
  const uint8_t* last = end - 3;  // p + 3 < end
  while (p < last) {
    // Skip ahead by how far the bytes seen rule out a start code.
    if (p[2] > 1) {
      // A value above 1 at p[2] cannot be part of a start code that begins at p, p + 1 or p + 2.
      p += 3;
    } else if (p[1] != 0) {
      // A nonzero p[1] rules out p and p + 1: in 65 88 00 00 01 41 this lands on the first zero.
      p += 2;
    } else if (p[0] != 0 || p[2] != 1) {
      p += 1;
    } else {
      return p;
    }
  }
  return end;
}

bool H2645NalUnit::ReadHeader(NalRecord* r) const {
  r->codec = codec_;
  // The splitters ignore the false result and keep such a unit, with type and ids at their
  // defaults and an empty payload at its end.
  if (r->nal_length < header_length_) {
    r->payload = r->nal + r->nal_length;
    r->payload_length = 0;
    return false;
  }
  const uint8_t* h = r->nal;
  if (codec_ == kH2645CodecH264) {
    r->type = h[0] & 0x1F;
    r->reference_idc = (h[0] >> 5) & 3;
  } else if (codec_ == kH2645CodecHevc) {
    r->type = (h[0] >> 1) & 0x3F;
    // The header stores the temporal id plus one, so a second byte of 01 means id 0.
    r->temporal_id = (h[1] & 7) - 1;
  } else {
    r->type = h[0];
  }
  r->payload = r->nal + header_length_;
  r->payload_length = r->nal_length - header_length_;
  return true;
}

void H2645NalUnit::SplitAnnexB(const uint8_t* data, int32_t size) {
  const uint8_t* end = data + size;
  const uint8_t* sc = FindStartCode(data, end);
  if (sc == end) return;
  // One zero before 00 00 01 is taken as part of a four-byte start code; earlier leading bytes
  // belong to no unit.
  const uint8_t* unit = (sc > data && sc[-1] == 0) ? sc - 1 : sc;
  while (unit < end) {
    const uint8_t* p = unit;
    while (p < end && *p == 0) ++p;
    if (p >= end) break;
    ++p;  // the 01 of the start code
    if (p >= end) break;
    int32_t prefix = static_cast<int32_t>(p - unit);
    const uint8_t* next = FindStartCode(p, end);
    const uint8_t* next_unit = next;
    // In 41 11 00 00 00 01 the search stops at the second zero, so the first one moves to the next
    // unit's prefix and this unit ends after 11.
    if (next < end && next > p && next[-1] == 0) next_unit = next - 1;
    NalRecord r;
    r.unit = unit;
    r.unit_length = static_cast<int32_t>(next_unit - unit);
    r.nal = unit + prefix;
    r.nal_length = r.unit_length - prefix;
    ReadHeader(&r);
    units_.push_back(r);
    unit = next_unit;
    if (next == end) break;
  }
}

void H2645NalUnit::SplitLengthPrefixed(const uint8_t* data, int32_t size) {
  int64_t offset = 0;
  while (offset + 4 <= size) {
    int64_t length = ReadBe32(data + offset);
    // The sum is 64-bit, so a length near 4 GB cannot wrap. A unit that does not fit ends the
    // split, and the units before it stay.
    if (offset + 4 + length > size) break;
    NalRecord r;
    r.unit = data + offset;
    r.unit_length = static_cast<int32_t>(4 + length);
    r.nal = r.unit + 4;
    r.nal_length = static_cast<int32_t>(length);
    ReadHeader(&r);
    units_.push_back(r);
    offset += 4 + length;
  }
}

int H2645NalUnit::ReadAvcC(const uint8_t* data, int32_t size) {
  // An avcC record begins with version 1, while start-code data begins with 0.
  if (data[0] != 1) {
    BITSTREAM_LOG(kZelLogWarn, kSpsTag, "not avcc. try annexb.");
    SplitAnnexB(data, size);
    return 0;
  }
  if (size < 7) {
    BITSTREAM_LOG(kZelLogError, kSpsTag, "avcC %d too short.", size);
    return -1;
  }
  // The first pass reads the SPS array, counted in the low five bits of byte 5, and the second the
  // PPS array, counted in a whole byte after the last SPS.
  int64_t pos = 6;
  for (int pass = 0; pass < 2; ++pass) {
    const int fail = pass == 0 ? -2 : -3;
    int count;
    if (pass == 0) {
      count = data[5] & 0x1F;
    } else {
      if (pos >= size) return -3;
      count = data[pos++];
    }
    for (int i = 0; i < count; ++i) {
      if (pos + 2 > size) return fail;
      int64_t length = ReadBe16(data + pos);
      if (pos + 2 + length > size) return fail;
      NalRecord r;
      r.unit = r.nal = data + pos + 2;
      r.unit_length = r.nal_length = static_cast<int32_t>(length);
      r.codec = kH2645CodecH264;
      // The type comes from the array the unit is in, not from its own header byte, so even an
      // empty unit has one.
      r.type = pass == 0 ? 7 : 8;
      r.reference_idc = 3;
      r.payload = r.nal + (length > 0 ? 1 : 0);
      r.payload_length = length > 0 ? r.nal_length - 1 : 0;
      units_.push_back(r);
      pos += 2 + length;
    }
  }
  return 0;
}

int H2645NalUnit::ReadHvcC(const uint8_t* data, int32_t size) {
  // Data that opens with 00 00 00 or 00 00 01 is taken for start codes.
  if (size < 4 || (data[0] == 0 && data[1] == 0 && data[2] < 2)) {
    BITSTREAM_LOG(kZelLogWarn, kSpsTag, "not avcc. try annexb.");
    SplitAnnexB(data, size);
    return 0;
  }
  // The fixed part takes 23 bytes, the last of which is the number of arrays.
  if (size < 23) return -5;
  int arrays = data[22];
  int64_t pos = 23;
  for (int a = 0; a < arrays; ++a) {
    if (pos + 3 > size) return -5;
    // One type and a 16-bit count head each array, and that type is given to every unit in it.
    int type = data[pos] & 0x3F;
    uint32_t count = ReadBe16(data + pos + 1);
    pos += 3;
    for (uint32_t i = 0; i < count; ++i) {
      if (pos + 2 > size) return -5;
      int64_t length = ReadBe16(data + pos);
      if (pos + 2 + length > size) return -5;
      NalRecord r;
      r.unit = r.nal = data + pos + 2;
      r.unit_length = r.nal_length = static_cast<int32_t>(length);
      r.codec = kH2645CodecHevc;
      r.type = type;
      // A unit shorter than the two-byte header gets an empty payload at its end, so
      // payload_length cannot go negative.
      int32_t header = length >= 2 ? 2 : static_cast<int32_t>(length);
      r.payload = r.nal + header;
      r.payload_length = r.nal_length - header;
      if (length >= 2) r.temporal_id = (r.nal[1] & 7) - 1;
      units_.push_back(r);
      pos += 2 + length;
    }
  }
  return 0;
}

int H2645NalUnit::Parse(const uint8_t* data, int32_t size, int32_t codec, int32_t format,
                        bool config_record) {
  if (!data || size <= 4) {
    BITSTREAM_LOG(kZelLogError, kNalTag, "invalid param. data %p size %d", static_cast<const void*>(data), size);
    return -1;
  }
  if (format != kH2645FormatAnnexB && format != kH2645FormatLengthPrefixed) {
    BITSTREAM_LOG(kZelLogError, kNalTag, "invalid param. type %d", format);
    return -2;
  }
  codec_ = codec;
  config_record_ = config_record;
  header_length_ = codec == kH2645CodecHevc ? 2 : 1;
  if (format == kH2645FormatAnnexB) {
    SplitAnnexB(data, size);
    return 0;
  }
  if (!config_record) {
    SplitLengthPrefixed(data, size);
    return 0;
  }
  if (codec == kH2645CodecH264) return ReadAvcC(data, size);
  if (codec == kH2645CodecHevc) return ReadHvcC(data, size);
  return -4;
}

void H2645NalUnit::ToAnnexB(uint8_t** out, int32_t* out_size) const {
  int64_t size = 0;
  for (const NalRecord& r : units_) size += r.nal_length + 4;
  uint8_t* buffer = new uint8_t[size + 32];
  uint8_t* w = buffer;
  static const uint8_t kStartCode[4] = {0, 0, 0, 1};
  for (const NalRecord& r : units_) {
    memcpy(w, kStartCode, 4);
    if (r.nal_length > 0) memcpy(w + 4, r.nal, r.nal_length);
    w += 4 + r.nal_length;
  }
  memset(w, 0, 32);
  *out = buffer;
  *out_size = static_cast<int32_t>(size);
}

void ConvertLengthPrefixToStartCode(uint8_t* buffer, int32_t size) {
  if (!buffer) return;
  // At least five bytes must remain, so a bare prefix at the very end is not looked at.
  for (int64_t n = 0; n < static_cast<int64_t>(size) - 4;) {
    uint32_t length = ReadBe32(buffer + n);
    // A zero length or one with the top bit set stops the walk; prefixes already rewritten stay
    // rewritten.
    if ((length & 0x80000000u) || length == 0) {
      BITSTREAM_LOG(kZelLogError, "stream tool", "read size %d size %d sliceLength %d", static_cast<int>(n), size,
                    static_cast<int>(length));
      return;
    }
    // A unit that does not fit keeps its prefix.
    if (size - n >= static_cast<int64_t>(length) + 4) {
      buffer[n] = 0;
      buffer[n + 1] = 0;
      buffer[n + 2] = 0;
      buffer[n + 3] = 1;
    }
    n += static_cast<int64_t>(length) + 4;
  }
}
