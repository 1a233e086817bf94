// H.264 and H.265 sequence parameter set parsers over a bounded bit reader.
#pragma once

#include <stdint.h>

#include <vector>

// Reads an unescaped copy of a NAL payload, most significant bit first. Reads past the data
// give zero bits and still advance, so a parser can tell that it ran past the end; nothing
// beyond the copy is ever touched.
class GetBitContext {
 public:
  // Unescapes data (emulation-prevention bytes dropped). strict drops trailing zero bytes
  // before the size in bits is worked out.
  GetBitContext(const uint8_t* data, int32_t length, bool strict);

  bool valid() const { return size_in_bits_ >= 0; }
  const std::vector<uint8_t>& buffer() const { return buffer_; }
  int64_t size_in_bits() const { return size_in_bits_; }
  int64_t index() const { return index_; }
  int64_t BitsLeft() const { return size_in_bits_ - index_; }
  bool Overread() const { return index_ > size_in_bits_; }

  uint32_t ReadBits(int n);      // n up to 32
  uint32_t ShowBits(int n) const;  // n up to 32, without advancing
  uint32_t ReadBit() { return ReadBits(1); }
  void SkipBits(int64_t n) { index_ += n; }
  // Exp-Golomb codes. Short: looks at the next 9 bits only; values 0 to 30 are exact, 31 to 34
  // read as 31 and anything longer as 32 (callers treat both as out of range or clamp), the code
  // skipped whole (19 bits at most). 32-bit: at most 12 leading zeros, else logged and all bits
  // set. Long: any prefix that fits in 32 bits.
  uint32_t ReadUeShort();
  uint32_t ReadUe32();
  uint32_t ReadUeLong();
  int32_t ReadSe();

 private:
  int Bit(int64_t i) const;

  std::vector<uint8_t> buffer_;  // the data plus 32 zero bytes
  int64_t data_bytes_ = 0;
  int64_t size_in_bits_ = 0;
  int64_t index_ = 0;
};

// Copies src without its emulation-prevention bytes into dst (room for length bytes); returns
// the source bytes consumed.
int32_t ExtractRbsp(uint8_t* dst, int32_t* dst_length, const uint8_t* src, int32_t length);

struct H264SpsInfo {
  uint32_t sps_id = 0;
  int32_t profile_idc = 0;
  int32_t level_idc = 0;
  int32_t constraint_set_flags[6] = {0, 0, 0, 0, 0, 0};
  int32_t chroma_format_idc = 1;
  int32_t transform_bypass = 0;
  int32_t log2_max_frame_num = 0;
  int32_t poc_type = 0;
  int32_t log2_max_poc_lsb = 0;
  int32_t delta_pic_order_always_zero_flag = 0;
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_top_to_bottom_field = 0;
  int32_t poc_cycle_length = 0;
  int16_t offset_for_ref_frame[256] = {};
  int32_t ref_frame_count = 0;
  int32_t gaps_in_frame_num_allowed_flag = 0;
  int32_t mb_width = 0;
  int32_t mb_height = 0;
  int32_t frame_mbs_only_flag = 0;
  int32_t mb_aff = 0;
  int32_t direct_8x8_inference_flag = 0;
  int32_t crop = 0;
  int32_t crop_left = 0;
  int32_t crop_right = 0;
  int32_t crop_top = 0;
  int32_t crop_bottom = 0;
  int32_t vui_parameters_present_flag = 0;
  int32_t aspect_ratio_info_present_flag = 0;
  int32_t sar_num = 0;
  int32_t sar_den = 0;
  int32_t overscan_info_present_flag = 0;
  int32_t overscan_appropriate_flag = 0;
  int32_t video_signal_type_present_flag = 0;
  int32_t video_format = 0;
  int32_t full_range = -1;
  int32_t colour_description_present_flag = 0;
  int32_t colour_primaries = 2;
  int32_t transfer_characteristics = 2;
  int32_t matrix_coefficients = 2;
  int32_t chroma_loc_info_present_flag = 0;
  int32_t chroma_location_top = 0;
  int32_t chroma_location_bottom = 0;
  int32_t timing_info_present_flag = 0;
  uint32_t num_units_in_tick = 0;
  uint32_t time_scale = 0;
  int32_t fixed_frame_rate_flag = 0;
  int32_t nal_hrd_parameters_present_flag = 0;
  int32_t vcl_hrd_parameters_present_flag = 0;
  int32_t cpb_cnt = 0;
  int32_t initial_cpb_removal_delay_length = 24;
  int32_t cpb_removal_delay_length = 24;
  int32_t dpb_output_delay_length = 24;
  int32_t time_offset_length = 24;
  int32_t pic_struct_present_flag = 0;
  int32_t bitstream_restriction_flag = 0;
  int32_t motion_vectors_over_pic_boundaries_flag = 0;
  uint32_t max_bytes_per_pic_denom = 0;
  uint32_t max_bits_per_mb_denom = 0;
  uint32_t log2_max_mv_length_horizontal = 0;
  uint32_t log2_max_mv_length_vertical = 0;
  int32_t num_reorder_frames = 0;
  uint32_t max_dec_frame_buffering = 0;
  int32_t scaling_matrix_present = 0;
  uint8_t scaling_matrix4[6][16];
  uint8_t scaling_matrix8[6][64];
  int32_t bit_depth_luma = 8;
  int32_t bit_depth_chroma = 8;
  int32_t separate_colour_plane_flag = 0;
};

// Payload: the SPS NAL unit after its header. 0 or a negative code (-1 .. -15).
int ParseH264Sps(H264SpsInfo* sps, const uint8_t* payload, int32_t length, bool strict = false);
// Cropped picture size of an H.265 SPS payload (after the two header bytes). 0, or -1.
int ParseHevcSps(const uint8_t* payload, int32_t length, int32_t* width, int32_t* height);
