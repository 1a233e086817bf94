/*
 * Turns the payload of an H.264 or H.265 sequence parameter set into plain numbers: a filled
 * H264SpsInfo for the first, a cropped width and height for the second. Both parsers build a
 * GetBitContext, whose constructor unescapes the payload through ExtractRbsp into a zero-padded
 * copy, and then take the fields strictly in bitstream order, because the length of each code
 * decides where the next one starts. The H.264 parser checks values as it goes and returns a
 * negative code at the first one it refuses. Running past the end gives zero bits, not an
 * immediate error; the H.264 parser looks for it at the end, and it is a failure there only in
 * strict mode.
 */
#include "encoder/bitstream/sps_parser.h"

#include <string.h>

#include "encoder/bitstream/bitstream_log.h"

namespace {

constexpr const char* kTag = "sps";

// Maps scan position to raster index: entry 2 is 4, which is row 1, column 0 of a 4x4 block.
const uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const uint8_t kZigzag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// Default lists of the standard, in zig-zag scan order.
const uint8_t kDefault4x4[2][16] = {
    {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42},
    {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34}};
const uint8_t kDefault8x8[2][64] = {
    {6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
     25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
     31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42},
    {9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
     22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
     27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35}};

// Indexed directly by aspect_ratio_idc 0 to 16. Entry 0 is 0/1, meaning no ratio is stated.
const int32_t kSar[17][2] = {{0, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                             {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                             {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

// Gives 8 for a zero byte. The constructor below rules that case out before calling, as it looks
// for the stop bit.
int CountTrailingZeros(uint8_t b) {
  int n = 0;
  while (n < 8 && !(b & (1 << n))) ++n;
  return n;
}

// Reads one scaling list into raster order; fallback is used when the list is absent or the
// stream asks for the default.
int DecodeScalingList(GetBitContext* gb, uint8_t* list, int size, const uint8_t* default_zigzag,
                      const uint8_t* fallback_raster) {
  const uint8_t* scan = size == 16 ? kZigzag4x4 : kZigzag8x8;
  // A clear flag means no list is coded. The fallback is already in raster order and is copied as
  // is, while default_zigzag has to go through scan.
  if (!gb->ReadBit()) {
    memcpy(list, fallback_raster, size);
    return 0;
  }
  // Values are coded as differences from the one before, and the first one is measured from 8.
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      int32_t delta = gb->ReadSe();
      // ReadSe reports an unreadable code as INT32_MIN, so this range check catches that too.
      if (delta < -128 || delta > 127) {
        BITSTREAM_LOG(kZelLogError, "sps ", "delta scale %d is invalid", delta);
        return -1;
      }
      // Adding 256 keeps the sum from going negative before the modulo: last 8 with delta -2 gives
      // 262 % 256 = 6.
      next = (last + delta + 256) % 256;
      // A first value of 0 (delta -8) is the signal for the default list, and no more deltas
      // follow it.
      if (j == 0 && next == 0) {
        for (int k = 0; k < size; ++k) list[scan[k]] = default_zigzag[k];
        return 0;
      }
    }
    // After a later 0 no more deltas are read and the last value repeats to the end of the list.
    // As last starts at 8 and takes only nonzero values, no entry becomes 0.
    list[scan[j]] = static_cast<uint8_t>(next == 0 ? last : next);
    last = list[scan[j]];
  }
  return 0;
}

// Reorders a default list so that it can serve as a raster fallback, which DecodeScalingList
// copies with memcpy.
void RasterDefault(uint8_t* out, const uint8_t* zigzag_values, int size) {
  const uint8_t* scan = size == 16 ? kZigzag4x4 : kZigzag8x8;
  for (int k = 0; k < size; ++k) out[scan[k]] = zigzag_values[k];
}

// With the flag clear, the flat 16s that ParseH264Sps filled in stay and scaling_matrix_present
// remains 0.
int DecodeScalingMatrices(GetBitContext* gb, H264SpsInfo* sps) {
  if (!gb->ReadBit()) return 0;
  uint8_t def4[2][16], def8[2][64];
  for (int i = 0; i < 2; ++i) {
    RasterDefault(def4[i], kDefault4x4[i], 16);
    RasterDefault(def8[i], kDefault8x8[i], 64);
  }
  for (int i = 0; i < 6; ++i) {
    int kind = i / 3;  // intra, inter
    // Lists 0 and 3 fall back to the defaults, the others to the list just before: an absent list
    // 4 copies list 3. The lists must therefore be decoded in ascending order.
    const uint8_t* fallback = (i % 3 == 0) ? def4[kind] : sps->scaling_matrix4[i - 1];
    if (DecodeScalingList(gb, sps->scaling_matrix4[i], 16, kDefault4x4[kind], fallback) < 0) return -1;
  }
  // 8x8 lists: intra Y, inter Y, then for 4:4:4 intra Cb, inter Cb, intra Cr, inter Cr.
  int lists8 = sps->chroma_format_idc == 3 ? 6 : 2;
  // Outside 4:4:4 only lists 0 and 1 are coded, and 2 to 5 keep their flat 16s.
  for (int i = 0; i < lists8; ++i) {
    int kind = i % 2;
    // Two back is the same kind for the previous plane: an absent list 3, inter Cb, copies list 1,
    // inter Y.
    const uint8_t* fallback = i < 2 ? def8[kind] : sps->scaling_matrix8[i - 2];
    if (DecodeScalingList(gb, sps->scaling_matrix8[i], 64, kDefault8x8[kind], fallback) < 0) return -1;
  }
  // Set last, so a failed list leaves it 0 even though some matrices may already be overwritten.
  sps->scaling_matrix_present = 1;
  return 0;
}

// Keeps the field lengths and the count. When the stream has both NAL and VCL parameters this runs
// twice on the same struct, and the second set replaces the first.
int DecodeHrdParameters(GetBitContext* gb, H264SpsInfo* sps) {
  // ReadUeShort gives 32 for anything too large, which makes 33 here and is refused. 31 makes 32,
  // the most that is accepted.
  uint32_t cpb_count = gb->ReadUeShort() + 1u;
  if (cpb_count == 0 || cpb_count > 32) {
    BITSTREAM_LOG(kZelLogError, kTag, "cpb_count %d invalid", static_cast<int>(cpb_count));
    return -1;
  }
  gb->ReadBits(4);  // bit_rate_scale
  gb->ReadBits(4);  // cpb_size_scale
  // The rate, the size and the flag of each buffer are read only to move the position past them.
  for (uint32_t i = 0; i < cpb_count; ++i) {
    gb->ReadUeLong();
    gb->ReadUeLong();
    gb->ReadBit();
  }
  // The three delay lengths are coded minus one, so they range from 1 to 32. time_offset_length is
  // stored as coded, 0 to 31.
  sps->initial_cpb_removal_delay_length = static_cast<int32_t>(gb->ReadBits(5)) + 1;
  sps->cpb_removal_delay_length = static_cast<int32_t>(gb->ReadBits(5)) + 1;
  sps->dpb_output_delay_length = static_cast<int32_t>(gb->ReadBits(5)) + 1;
  sps->time_offset_length = static_cast<int32_t>(gb->ReadBits(5));
  sps->cpb_cnt = static_cast<int32_t>(cpb_count);
  return 0;
}

}  // namespace

// Output never exceeds input, so length bytes of dst are enough. The tail loop copies the last one
// or two bytes, which are too few to hold an escape.
int32_t ExtractRbsp(uint8_t* dst, int32_t* dst_length, const uint8_t* src, int32_t length) {
  int32_t i = 0, o = 0;
  while (i + 2 < length) {
    // With a third byte of 4 or more, no 00 00 03 can begin at any of these three positions, so
    // all three are copied at once.
    if (src[i + 2] >= 4) {
      dst[o++] = src[i];
      dst[o++] = src[i + 1];
      dst[o++] = src[i + 2];
      i += 3;
    } else if (src[i] == 0 && src[i + 1] == 0 && src[i + 2] == 3) {
      // Keeps the two zeros and steps over the 3. The next window starts after it, so 00 00 03 00
      // 00 03 becomes four zeros.
      dst[o++] = 0;
      dst[o++] = 0;
      i += 3;
    } else {
      // A start code is only logged. Its bytes are copied like others and the scan goes on.
      if (src[i] == 0 && src[i + 1] == 0 && (src[i + 2] == 1 || src[i + 2] == 2)) {
        BITSTREAM_LOG(kZelLogError, kTag, "nal occur startcode. return.");
      }
      // Moves by a single byte, since an escape may begin at the very next one.
      dst[o++] = src[i++];
    }
  }
  while (i < length) dst[o++] = src[i++];
  *dst_length = o;
  return i;
}

GetBitContext::GetBitContext(const uint8_t* data, int32_t length, bool strict) {
  // Null data or a negative length makes an empty context. Its size is 0, so valid() still holds.
  if (!data || length < 0) length = 0;
  buffer_.assign(static_cast<size_t>(length) + 32, 0);
  int32_t n = 0;
  if (length > 0) ExtractRbsp(buffer_.data(), &n, data, length);
  if (strict) {
    while (n > 0 && buffer_[n - 1] == 0) --n;
  }
  data_bytes_ = n;
  // 2^28 bytes would be 2^31 bits. The size of -1 makes valid() false, and both parsers then
  // return -1.
  if (n >= (1 << 28)) {
    size_in_bits_ = -1;
  } else if (n == 0) {
    size_in_bits_ = 0;
  } else if (buffer_[n - 1] == 0) {
    // A last byte of zero shows no stop bit, so every byte counts in full.
    size_in_bits_ = 8LL * n;
  } else {
    // Takes off the padding zeros and the stop bit: AB 80 is 16 - 7 - 1 = 8 bits.
    size_in_bits_ = 8LL * n - CountTrailingZeros(buffer_[n - 1]) - 1;
  }
}

// The limit is the byte count, not size_in_bits_, so the stop bit can still be read. Bit 10 is
// found in byte 1 with a shift of 5.
int GetBitContext::Bit(int64_t i) const {
  if (i < 0 || i >= data_bytes_ * 8) return 0;
  return (buffer_[static_cast<size_t>(i >> 3)] >> (7 - (i & 7))) & 1;
}

// n of 0 gives 0, which ReadUeLong needs for the one-bit code that has no suffix.
uint32_t GetBitContext::ShowBits(int n) const {
  uint32_t v = 0;
  for (int k = 0; k < n; ++k) v = (v << 1) | static_cast<uint32_t>(Bit(index_ + k));
  return v;
}

uint32_t GetBitContext::ReadBits(int n) {
  uint32_t v = ShowBits(n);
  // Moves on even past the end, which is how Overread() finds out.
  index_ += n;
  return v;
}

// Counts leading zeros, skips the marker and adds that many suffix bits: 00101 has two zeros and
// suffix 01, so it gives 3 + 1 = 4.
uint32_t GetBitContext::ReadUeLong() {
  int zeros = 0;
  while (zeros < 32 && Bit(index_) == 0) {
    ++zeros;
    ++index_;
    if (index_ > size_in_bits_ + 64) break;  // nothing but padding follows
  }
  if (zeros >= 32) return 0xFFFFFFFFu;
  ++index_;  // the marker bit
  // At most 31 zeros get here, so the largest value is 2^32 - 2 and all bits set stays free to
  // mean failure.
  uint64_t value = (uint64_t{1} << zeros) - 1 + ReadBits(zeros);
  return static_cast<uint32_t>(value);
}

uint32_t GetBitContext::ReadUeShort() {
  const uint32_t next = ShowBits(9);
  int zeros = 0;
  while (zeros < 9 && !(next & (0x100u >> zeros))) ++zeros;
  if (zeros <= 4) return ReadUeLong();  // the whole code lies within the 9 bits
  if (zeros == 5) {
    // 00000 1 abc: only the top three suffix bits are seen, so 31..34 cannot be told apart.
    index_ += 11;
    // 35 is coded 00000 1 00100, whose top three suffix bits are 001, hence 32.
    return (next & 7u) == 0 ? 31u : 32u;
  }
  // Six to eight zeros show the full length, 13 to 17 bits. With nine the end of the run is out of
  // view, so the length for exactly nine is used.
  index_ += zeros < 9 ? 2 * zeros + 1 : 19;
  return 32u;
}

uint32_t GetBitContext::ReadUe32() {
  int zeros = 0;
  while (zeros < 32 && Bit(index_ + zeros) == 0) ++zeros;
  // Twelve zeros allow values up to 8190. The zeros are counted without moving, so that ReadUeLong
  // can read the code from its start.
  if (zeros > 12) {
    BITSTREAM_LOG(kZelLogError, "golomb", "Invalid UE golomb code\n");
    // Skips the length the code would have. Past the end all 32 zeros are seen, so the position
    // moves by 65 bits.
    index_ += 2 * zeros + 1;
    return 0xFFFFFFFFu;
  }
  return ReadUeLong();
}

// Maps 1, 2, 3, 4 to 1, -1, 2, -2. Good values stay within 4095 either way, so INT32_MIN cannot be
// mistaken for one.
int32_t GetBitContext::ReadSe() {
  uint32_t k = ReadUe32();
  if (k == 0xFFFFFFFFu) return INT32_MIN;
  return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
}

// A return of -1 or -2 leaves *sps untouched. Later failures leave it reset and filled up to the
// refused field. -14 is shared by cropping, aspect ratio, HRD and reorder errors.
int ParseH264Sps(H264SpsInfo* sps, const uint8_t* payload, int32_t length, bool strict) {
  // An empty payload with a non-null pointer passes here, reads as zeros and ends as -2 at the id.
  if (!sps || !payload) {
    BITSTREAM_LOG(kZelLogError, kTag, "create GetBitContext failed.");
    return -1;
  }
  GetBitContext gb(payload, length, strict);
  if (!gb.valid()) {
    BITSTREAM_LOG(kZelLogError, kTag, "create GetBitContext failed.");
    return -1;
  }
  // Held in locals until the id is accepted, because the struct is reset only then.
  int32_t profile_idc = static_cast<int32_t>(gb.ReadBits(8));
  int32_t flags[6];
  for (int& f : flags) f = static_cast<int32_t>(gb.ReadBit());
  gb.SkipBits(2);
  int32_t level_idc = static_cast<int32_t>(gb.ReadBits(8));
  uint32_t sps_id = gb.ReadUeShort();
  if (sps_id >= 32) {
    BITSTREAM_LOG(kZelLogError, kTag, "sps_id %u out of range.", sps_id);
    return -2;
  }
  *sps = H264SpsInfo();
  // The matrices have no initializers in the struct. A flat 16 is what applies when the stream
  // sends no lists.
  memset(sps->scaling_matrix4, 16, sizeof(sps->scaling_matrix4));
  memset(sps->scaling_matrix8, 16, sizeof(sps->scaling_matrix8));
  sps->sps_id = sps_id;
  sps->profile_idc = profile_idc;
  sps->level_idc = level_idc;
  memcpy(sps->constraint_set_flags, flags, sizeof(flags));

  // Only these profiles carry chroma format, bit depths and scaling lists. Reading them for
  // another profile would shift every later field.
  switch (profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
    case 138: case 144: {
      uint32_t chroma = gb.ReadUeShort();
      if (chroma >= 4) {
        BITSTREAM_LOG(kZelLogError, kTag, "chroma_format_idc %u", chroma);
        return -3;
      }
      sps->chroma_format_idc = static_cast<int32_t>(chroma);
      if (chroma == 3) {
        sps->separate_colour_plane_flag = static_cast<int32_t>(gb.ReadBit());
        if (sps->separate_colour_plane_flag) {
          BITSTREAM_LOG(kZelLogError, kTag, "separate color planes are not supported.");
          return -4;
        }
      }
      // In 64 bits a failed read stays huge and is refused below. In 32 bits, 0xFFFFFFFF + 8 would
      // wrap to 7 and pass.
      int64_t luma = static_cast<int64_t>(gb.ReadUe32()) + 8;
      int64_t chroma_depth = static_cast<int64_t>(gb.ReadUe32()) + 8;
      if (luma != chroma_depth) {
        BITSTREAM_LOG(kZelLogError, kTag, "Different chroma and luma bit depth");
        return -5;
      }
      if (luma > 14) {
        BITSTREAM_LOG(kZelLogError, kTag, "illegal bit depth value (%d, %d)", static_cast<int>(luma),
                      static_cast<int>(luma));
        return -6;
      }
      sps->bit_depth_luma = static_cast<int32_t>(luma);
      sps->bit_depth_chroma = static_cast<int32_t>(chroma_depth);
      sps->transform_bypass = static_cast<int32_t>(gb.ReadBit());
      // Needs chroma_format_idc already stored, as it decides how many 8x8 lists are read.
      int ret = DecodeScalingMatrices(&gb, sps);
      if (ret < 0) {
        BITSTREAM_LOG(kZelLogError, kTag, "decode_scaling_matrices failed. ret %d", ret);
        return -7;
      }
      break;
    }
    default:
      sps->chroma_format_idc = 1;
      sps->bit_depth_luma = 8;
      sps->bit_depth_chroma = 8;
  }

  // The limit of 12 also refuses an unreadable code, which comes back with all bits set.
  uint32_t log2_frame_num = gb.ReadUe32();
  if (log2_frame_num > 12) {
    BITSTREAM_LOG(kZelLogError, kTag, "log2_max_frame_num_minus4 out of range (0-12): %d",
                  static_cast<int>(log2_frame_num));
    return -8;
  }
  sps->log2_max_frame_num = static_cast<int32_t>(log2_frame_num) + 4;
  uint32_t poc_type = gb.ReadUeShort();
  sps->poc_type = static_cast<int32_t>(poc_type);
  // Type 0 carries the length of the order count's low bits, type 1 a cycle of offsets, and type 2
  // nothing further.
  if (poc_type == 0) {
    uint32_t lsb = gb.ReadUe32();
    if (lsb > 12) {
      BITSTREAM_LOG(kZelLogError, kTag, "log2_max_poc_lsb (%d) is out of range", static_cast<int>(lsb));
      return -9;
    }
    sps->log2_max_poc_lsb = static_cast<int32_t>(lsb) + 4;
  } else if (poc_type == 1) {
    sps->delta_pic_order_always_zero_flag = static_cast<int32_t>(gb.ReadBit());
    sps->offset_for_non_ref_pic = gb.ReadSe();
    sps->offset_for_top_to_bottom_field = gb.ReadSe();
    uint32_t cycle = gb.ReadUe32();
    // offset_for_ref_frame has 256 entries, so the largest accepted cycle, 255, fits.
    if (cycle >= 256) {
      BITSTREAM_LOG(kZelLogError, kTag, "poc_cycle_length overflow %d", static_cast<int>(cycle));
      return -10;
    }
    sps->poc_cycle_length = static_cast<int32_t>(cycle);
    for (uint32_t i = 0; i < cycle; ++i) sps->offset_for_ref_frame[i] = static_cast<int16_t>(gb.ReadSe());
  } else if (poc_type != 2) {
    BITSTREAM_LOG(kZelLogError, kTag, "illegal POC type %d", static_cast<int>(poc_type));
    return -11;
  }

  uint32_t refs = gb.ReadUeShort();
  if (refs > 16) {
    BITSTREAM_LOG(kZelLogError, kTag, "too many reference frames %d", static_cast<int>(refs));
    return -12;
  }
  sps->ref_frame_count = static_cast<int32_t>(refs);
  sps->gaps_in_frame_num_allowed_flag = static_cast<int32_t>(gb.ReadBit());
  int64_t mb_width = static_cast<int64_t>(gb.ReadUe32()) + 1;
  int64_t map_units = static_cast<int64_t>(gb.ReadUe32()) + 1;
  // An unreadable width becomes 0 without ending the parse here. If cropping follows, the check
  // against w16 = 0 refuses it.
  if (mb_width > 0x7FFFFFF) mb_width = 0;  // an invalid code
  if (map_units >= 0x3FFFFFFF) {
    BITSTREAM_LOG(kZelLogError, kTag, "height overflow");
    return -13;
  }
  sps->frame_mbs_only_flag = static_cast<int32_t>(gb.ReadBit());
  sps->mb_width = static_cast<int32_t>(mb_width);
  // Without frame_mbs_only_flag a map unit spans two macroblock rows: 34 units make 68 rows, or
  // 1088 lines.
  sps->mb_height = static_cast<int32_t>(map_units * (2 - sps->frame_mbs_only_flag));
  if (!sps->frame_mbs_only_flag) sps->mb_aff = static_cast<int32_t>(gb.ReadBit());
  sps->direct_8x8_inference_flag = static_cast<int32_t>(gb.ReadBit());

  sps->crop = static_cast<int32_t>(gb.ReadBit());
  if (sps->crop) {
    // The declarators are evaluated left to right, so the four reads follow the bitstream order.
    int64_t left = gb.ReadUe32(), right = gb.ReadUe32(), top = gb.ReadUe32(), bottom = gb.ReadUe32();
    // Crop offsets count chroma samples, and the shifts turn them into luma samples. For 4:2:0
    // frames a bottom offset of 4 is 8 lines, taking 1088 to 1080; with field coding allowed, step
    // is 4.
    int hsub = (sps->chroma_format_idc == 1 || sps->chroma_format_idc == 2) ? 1 : 0;
    int vsub = sps->chroma_format_idc == 1 ? 1 : 0;
    int64_t step = static_cast<int64_t>(2 - sps->frame_mbs_only_flag) << vsub;
    int64_t w16 = static_cast<int64_t>(sps->mb_width) * 16, h16 = static_cast<int64_t>(sps->mb_height) * 16;
    // Each offset is bounded first, which also stops failed reads. Then the crop must leave at
    // least one column and one row.
    if (left > (0x1FFFFFFF >> hsub) || right > (0x1FFFFFFF >> hsub) || top > 0x1FFFFFFF / step ||
        bottom > 0x1FFFFFFF / step || ((left + right) << hsub) >= w16 || step * (top + bottom) >= h16) {
      BITSTREAM_LOG(kZelLogError, kTag, "crop values invalid %d %d %d %d / %d %d", static_cast<int>(left),
                    static_cast<int>(right), static_cast<int>(top), static_cast<int>(bottom), static_cast<int>(w16),
                    static_cast<int>(h16));
      return -14;
    }
    sps->crop_left = static_cast<int32_t>(left << hsub);
    sps->crop_right = static_cast<int32_t>(right << hsub);
    sps->crop_top = static_cast<int32_t>(top * step);
    sps->crop_bottom = static_cast<int32_t>(bottom * step);
  }

  sps->vui_parameters_present_flag = static_cast<int32_t>(gb.ReadBit());
  if (sps->vui_parameters_present_flag) {
    sps->aspect_ratio_info_present_flag = static_cast<int32_t>(gb.ReadBit());
    if (sps->aspect_ratio_info_present_flag) {
      uint32_t idc = gb.ReadBits(8);
      if (idc == 255) {
        sps->sar_num = static_cast<int32_t>(gb.ReadBits(16));
        sps->sar_den = static_cast<int32_t>(gb.ReadBits(16));
      } else if (idc <= 16) {
        sps->sar_num = kSar[idc][0];
        sps->sar_den = kSar[idc][1];
      } else {
        BITSTREAM_LOG(kZelLogError, kTag, "illegal aspect ratio");
        return -14;
      }
    }
    sps->overscan_info_present_flag = static_cast<int32_t>(gb.ReadBit());
    if (sps->overscan_info_present_flag) sps->overscan_appropriate_flag = static_cast<int32_t>(gb.ReadBit());
    sps->video_signal_type_present_flag = static_cast<int32_t>(gb.ReadBit());
    if (sps->video_signal_type_present_flag) {
      sps->video_format = static_cast<int32_t>(gb.ReadBits(3));
      sps->full_range = static_cast<int32_t>(gb.ReadBit());
      sps->colour_description_present_flag = static_cast<int32_t>(gb.ReadBit());
      if (sps->colour_description_present_flag) {
        sps->colour_primaries = static_cast<int32_t>(gb.ReadBits(8));
        sps->transfer_characteristics = static_cast<int32_t>(gb.ReadBits(8));
        sps->matrix_coefficients = static_cast<int32_t>(gb.ReadBits(8));
      }
    }
    sps->chroma_loc_info_present_flag = static_cast<int32_t>(gb.ReadBit());
    if (sps->chroma_loc_info_present_flag) {
      // Stored plus one, so 0 means not given. An unreadable code wraps round to 0 as well.
      sps->chroma_location_top = static_cast<int32_t>(gb.ReadUe32() + 1);
      sps->chroma_location_bottom = static_cast<int32_t>(gb.ReadUe32() + 1);
    }
    // A set timing flag needs over 64 more bits. With fewer than 10 left the rest of the VUI is
    // skipped and its fields keep their defaults.
    if (gb.ShowBits(1) && gb.BitsLeft() < 10) {
      BITSTREAM_LOG(kZelLogWarn, kTag, "Truncated VUI");
    } else {
      sps->timing_info_present_flag = static_cast<int32_t>(gb.ReadBit());
      if (sps->timing_info_present_flag) {
        sps->num_units_in_tick = gb.ReadBits(32);
        sps->time_scale = gb.ReadBits(32);
        if (!sps->num_units_in_tick || !sps->time_scale) {
          BITSTREAM_LOG(kZelLogError, kTag, "time_scale/num_units_in_tick invalid or unsupported (%u/%u)",
                        sps->time_scale, sps->num_units_in_tick);
          sps->timing_info_present_flag = 0;
        }
        // Read even when the timing was just rejected, because the bit is in the stream whatever
        // the two values were.
        sps->fixed_frame_rate_flag = static_cast<int32_t>(gb.ReadBit());
      }
      sps->nal_hrd_parameters_present_flag = static_cast<int32_t>(gb.ReadBit());
      if (sps->nal_hrd_parameters_present_flag && DecodeHrdParameters(&gb, sps) < 0) return -14;
      sps->vcl_hrd_parameters_present_flag = static_cast<int32_t>(gb.ReadBit());
      if (sps->vcl_hrd_parameters_present_flag && DecodeHrdParameters(&gb, sps) < 0) return -14;
      // low_delay_hrd_flag follows when either HRD set is present. It is read to keep the position
      // and dropped.
      if (sps->nal_hrd_parameters_present_flag || sps->vcl_hrd_parameters_present_flag) gb.ReadBit();
      sps->pic_struct_present_flag = static_cast<int32_t>(gb.ReadBit());
      // Some data must be left, otherwise the flag would come from the stop bit or the padding.
      if (gb.BitsLeft() > 0) {
        sps->bitstream_restriction_flag = static_cast<int32_t>(gb.ReadBit());
        if (sps->bitstream_restriction_flag) {
          sps->motion_vectors_over_pic_boundaries_flag = static_cast<int32_t>(gb.ReadBit());
          sps->max_bytes_per_pic_denom = gb.ReadUe32();
          sps->max_bits_per_mb_denom = gb.ReadUe32();
          sps->log2_max_mv_length_horizontal = gb.ReadUe32();
          sps->log2_max_mv_length_vertical = gb.ReadUe32();
          uint32_t reorder = gb.ReadUe32();
          sps->max_dec_frame_buffering = gb.ReadUe32();
          // Values read past the end are made up of padding, so the restriction is reported as
          // absent.
          if (gb.Overread()) {
            sps->num_reorder_frames = 0;
            sps->bitstream_restriction_flag = 0;
          } else if (reorder > 16) {
            BITSTREAM_LOG(kZelLogError, kTag, "Clipping illegal num_reorder_frames %d", static_cast<int>(reorder));
            // The clipped count stays in the struct although the parse fails.
            sps->num_reorder_frames = 16;
            return -14;
          } else {
            sps->num_reorder_frames = static_cast<int32_t>(reorder);
          }
        }
      }
    }
  }
  if (gb.Overread()) return strict ? -15 : 0;
  // Reached only without an overread. An SPS with no aspect ratio ends up as 0/1.
  if (sps->sar_den == 0) sps->sar_den = 1;
  return 0;
}

// Reads just far enough to reach the picture size. Field values and overreads are not checked, so
// a cut payload still returns 0 with whatever size the bits gave.
int ParseHevcSps(const uint8_t* payload, int32_t length, int32_t* width, int32_t* height) {
  if (!payload || length <= 0) {
    BITSTREAM_LOG(kZelLogError, kTag, "create GetBitContext failed.");
    return -1;
  }
  GetBitContext gb(payload, length, false);
  if (!gb.valid()) {
    BITSTREAM_LOG(kZelLogError, kTag, "create GetBitContext failed.");
    return -1;
  }
  gb.SkipBits(4);
  uint32_t max_sub_layers_minus1 = gb.ReadBits(3);
  gb.SkipBits(1);
  // profile_tier_level: general part, then per sub-layer flags and parts.
  gb.SkipBits(2 + 1 + 5 + 32 + 48 + 8);
  // The count has three bits, so it is at most 7 and fits these arrays.
  bool profile_present[8] = {}, level_present[8] = {};
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    profile_present[i] = gb.ReadBit();
    level_present[i] = gb.ReadBit();
  }
  if (max_sub_layers_minus1 > 0) {
    // If there are sub-layers, the flag pairs are padded to eight: with two of them, 4 bits are
    // read and 12 skipped.
    for (uint32_t i = max_sub_layers_minus1; i < 8; ++i) gb.SkipBits(2);
  }
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    if (profile_present[i]) gb.SkipBits(88);
    if (level_present[i]) gb.SkipBits(8);
  }
  gb.ReadUeLong();  // sps_seq_parameter_set_id
  uint32_t chroma = gb.ReadUeLong();
  bool separate = false;
  if (chroma == 3) separate = gb.ReadBit();
  int64_t w = gb.ReadUeLong();
  int64_t h = gb.ReadUeLong();
  if (gb.ReadBit()) {
    int64_t left = gb.ReadUeLong(), right = gb.ReadUeLong(), top = gb.ReadUeLong(), bottom = gb.ReadUeLong();
    // Offsets are in chroma units unless the planes are coded separately: a 4:2:0 width of 1280
    // with a right offset of 1 gives 1278.
    int sub_w = (!separate && (chroma == 1 || chroma == 2)) ? 2 : 1;
    int sub_h = (!separate && chroma == 1) ? 2 : 1;
    w -= (left + right) * sub_w;
    h -= (top + bottom) * sub_h;
  }
  // Either pointer may be null when the caller does not want that value.
  if (width) *width = static_cast<int32_t>(w);
  if (height) *height = static_cast<int32_t>(h);
  return 0;
}
