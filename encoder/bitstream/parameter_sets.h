// H.264 and H.265 parameter sets, kept as far as the slice-header parse needs them. Every parser
// reads the RBSP after the NAL header and answers nothing on the first failed read or rule.
#pragma once

#include <stdint.h>

#include <optional>

#include "encoder/bitstream/bitbuffer.h"

constexpr int kMaxShortTermRefPicSets = 64;
constexpr int kMaxShortTermRefPics = 16;
constexpr int kMaxLongTermRefPicsSps = 32;

struct ShortTermRefPicSet {
  uint32_t num_negative_pics = 0;
  uint32_t num_positive_pics = 0;
  int32_t delta_poc_s0[kMaxShortTermRefPics] = {};
  int32_t delta_poc_s1[kMaxShortTermRefPics] = {};
  uint8_t used_by_curr_pic_s0[kMaxShortTermRefPics] = {};
  uint8_t used_by_curr_pic_s1[kMaxShortTermRefPics] = {};
  uint32_t NumDeltaPocs() const { return num_negative_pics + num_positive_pics; }
};

struct SpsState {
  // H.264.
  uint32_t separate_colour_plane_flag = 0;
  uint32_t chroma_array_type = 0;
  uint32_t frame_mbs_only_flag = 0;
  uint32_t log2_max_frame_num_minus4 = 0;
  uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;  // both kinds
  uint32_t pic_order_cnt_type = 0;
  uint32_t delta_pic_order_always_zero_flag = 0;
  // H.265.
  uint32_t chroma_format_idc = 0;
  uint32_t pic_size_in_ctbs_y = 0;
  uint32_t num_short_term_ref_pic_sets = 0;
  // The SPS's sets, then one slot for a set coded in a slice header.
  ShortTermRefPicSet short_term_ref_pic_sets[kMaxShortTermRefPicSets + 1];
  uint32_t long_term_ref_pics_present_flag = 0;
  uint32_t num_long_term_ref_pics_sps = 0;
  uint8_t used_by_curr_pic_lt_sps_flag[kMaxLongTermRefPicsSps] = {};
  uint32_t sps_temporal_mvp_enabled_flag = 0;
  uint32_t sample_adaptive_offset_enabled_flag = 0;
};

struct PpsState {
  uint32_t id = 0;
  uint32_t sps_id = 0;
  // H.264.
  uint32_t entropy_coding_mode_flag = 0;
  uint32_t bottom_field_pic_order_in_frame_present_flag = 0;
  uint32_t weighted_bipred_idc = 0;
  uint32_t redundant_pic_cnt_present_flag = 0;
  // Both kinds.
  uint32_t weighted_pred_flag = 0;
  uint32_t num_ref_idx_l0_default_active_minus1 = 0;
  uint32_t num_ref_idx_l1_default_active_minus1 = 0;
  int32_t pic_init_qp_minus26 = 0;  // init_qp_minus26 for H.265
  // H.265.
  uint32_t dependent_slice_segments_enabled_flag = 0;
  uint32_t output_flag_present_flag = 0;
  uint32_t num_extra_slice_header_bits = 0;
  uint32_t cabac_init_present_flag = 0;
  uint32_t weighted_bipred_flag = 0;
  uint32_t lists_modification_present_flag = 0;
};

class SpsParser {
 public:
  // H.264; with_vui reads the VUI's start (aspect ratio, overscan, signal type).
  static std::optional<SpsState> ParseSps(BitBuffer* buffer, bool with_vui);
  static std::optional<SpsState> ParseSps(const uint8_t* rbsp, size_t length);
};

class PpsParser {
 public:
  static std::optional<PpsState> ParsePps(const uint8_t* rbsp, size_t length);
};

class H265SpsParser {
 public:
  static std::optional<SpsState> ParseSps(const uint8_t* rbsp, size_t length);
  // Set idx of sps (idx = num_short_term_ref_pic_sets: the slice header's own set).
  static bool ParseShortTermRefPicSet(BitBuffer* buffer, uint32_t idx, SpsState* sps);
};

class H265PpsParser {
 public:
  static std::optional<PpsState> ParsePps(const uint8_t* rbsp, size_t length);
};

// Ceil(Log2(n)) for n >= 1, 0 for 0.
uint32_t CeilLog2(uint64_t n);
