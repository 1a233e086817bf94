#include "encoder/bitstream/parameter_sets.h"

#include "base/rtc/rtc_log.h"

// Reads that end the parse with an empty answer.
#define PS_READ_BITS(out, n) \
  if (!buffer->ReadBits(&(out), (n))) return {}
#define PS_READ_UE(out) \
  if (!buffer->ReadExponentialGolomb(&(out))) return {}
#define PS_READ_SE(out) \
  if (!buffer->ReadSignedExponentialGolomb(&(out))) return {}
#define PS_SKIP_BITS(n) \
  if (!buffer->ConsumeBits(n)) return {}
#define PS_SKIP_UE()                                        \
  do {                                                      \
    uint32_t skipped_ = 0;                                  \
    if (!buffer->ReadExponentialGolomb(&skipped_)) return {}; \
  } while (0)

uint32_t CeilLog2(uint64_t n) {
  uint32_t bits = 0;
  while (bits < 64 && (uint64_t{1} << bits) < n) ++bits;
  return bits;
}

namespace {

constexpr int kLogSeverity = kZelLogWarn;

bool IsHighProfile(uint32_t profile_idc) {
  switch (profile_idc) {
    case 44: case 83: case 86: case 100: case 110: case 118: case 122: case 128: case 134: case 138:
    case 139: case 244:
      return true;
    default:
      return false;
  }
}

// Read and dropped: only its length matters.
bool SkipH265ScalingListData(BitBuffer* buffer) {
  for (int size_id = 0; size_id < 4; ++size_id) {
    for (int matrix_id = 0; matrix_id < 6; matrix_id += (size_id == 3) ? 3 : 1) {
      uint32_t pred_mode = 0;
      PS_READ_BITS(pred_mode, 1);
      if (!pred_mode) {
        PS_SKIP_UE();
        continue;
      }
      int coef_num = 1 << (4 + (size_id << 1));
      if (coef_num > 64) coef_num = 64;
      if (size_id > 1) PS_SKIP_UE();
      for (int i = 0; i < coef_num; ++i) PS_SKIP_UE();
    }
  }
  return true;
}

}  // namespace

std::optional<SpsState> SpsParser::ParseSps(const uint8_t* rbsp, size_t length) {
  BitBuffer buffer(rbsp, length);
  return ParseSps(&buffer, true);
}

std::optional<SpsState> SpsParser::ParseSps(BitBuffer* buffer, bool with_vui) {
  SpsState sps;
  uint32_t profile_idc = 0;
  PS_READ_BITS(profile_idc, 8);
  PS_SKIP_BITS(16);
  PS_SKIP_UE();  // seq_parameter_set_id
  sps.chroma_array_type = 1;
  if (IsHighProfile(profile_idc)) {
    uint32_t chroma_format_idc = 0;
    PS_READ_UE(chroma_format_idc);
    if (chroma_format_idc == 3) PS_READ_BITS(sps.separate_colour_plane_flag, 1);
    sps.chroma_array_type = sps.separate_colour_plane_flag ? 0 : chroma_format_idc;
    PS_SKIP_UE();  // bit_depth_luma_minus8
    PS_SKIP_UE();  // bit_depth_chroma_minus8
    PS_SKIP_BITS(1);  // qpprime_y_zero_transform_bypass_flag
    uint32_t matrix_present = 0;
    PS_READ_BITS(matrix_present, 1);
    if (matrix_present) {
      uint32_t list_flags = 0;
      PS_READ_BITS(list_flags, chroma_format_idc == 3 ? 12 : 8);
      if (list_flags) {
        RTC_LOG(kLogSeverity) << "SPS contains scaling lists, which are unsupported.";
        return {};
      }
    }
  }
  PS_READ_UE(sps.log2_max_frame_num_minus4);
  PS_READ_UE(sps.pic_order_cnt_type);
  if (sps.pic_order_cnt_type == 0) {
    PS_READ_UE(sps.log2_max_pic_order_cnt_lsb_minus4);
  } else if (sps.pic_order_cnt_type == 1) {
    PS_READ_BITS(sps.delta_pic_order_always_zero_flag, 1);
    PS_SKIP_UE();  // offset_for_non_ref_pic
    PS_SKIP_UE();  // offset_for_top_to_bottom_field
    uint32_t cycle = 0;
    PS_READ_UE(cycle);
    for (uint64_t i = 0; i < cycle; ++i) PS_SKIP_UE();
  }
  PS_SKIP_UE();  // max_num_ref_frames
  PS_SKIP_BITS(1);  // gaps_in_frame_num_value_allowed_flag
  PS_SKIP_UE();  // pic_width_in_mbs_minus1
  PS_SKIP_UE();  // pic_height_in_map_units_minus1
  PS_READ_BITS(sps.frame_mbs_only_flag, 1);
  if (!sps.frame_mbs_only_flag) PS_SKIP_BITS(1);  // mb_adaptive_frame_field_flag
  PS_SKIP_BITS(1);  // direct_8x8_inference_flag
  uint32_t cropping = 0;
  PS_READ_BITS(cropping, 1);
  if (cropping) {
    for (int i = 0; i < 4; ++i) PS_SKIP_UE();
  }
  uint32_t vui_present = 0;
  PS_READ_BITS(vui_present, 1);
  if (with_vui && vui_present) {
    uint32_t flag = 0;
    PS_READ_BITS(flag, 1);  // aspect_ratio_info_present_flag
    if (flag) {
      uint32_t idc = 0;
      PS_READ_BITS(idc, 8);
      if (idc == 255) PS_SKIP_BITS(32);  // sar_width, sar_height
    }
    PS_READ_BITS(flag, 1);  // overscan_info_present_flag
    if (flag) PS_SKIP_BITS(1);
    PS_READ_BITS(flag, 1);  // video_signal_type_present_flag
    if (flag) {
      PS_SKIP_BITS(4);  // video_format, video_full_range_flag
      uint32_t colour = 0;
      PS_READ_BITS(colour, 1);
      if (colour) PS_SKIP_BITS(24);
    }
  }
  return sps;
}

std::optional<PpsState> PpsParser::ParsePps(const uint8_t* rbsp, size_t length) {
  BitBuffer b(rbsp, length);
  BitBuffer* buffer = &b;
  PpsState pps;
  PS_READ_UE(pps.id);
  PS_READ_UE(pps.sps_id);
  PS_READ_BITS(pps.entropy_coding_mode_flag, 1);
  PS_READ_BITS(pps.bottom_field_pic_order_in_frame_present_flag, 1);
  uint32_t num_slice_groups_minus1 = 0;
  PS_READ_UE(num_slice_groups_minus1);
  if (num_slice_groups_minus1 > 0) {
    uint32_t map_type = 0;
    PS_READ_UE(map_type);
    if (map_type == 0) {
      for (uint64_t i = 0; i <= num_slice_groups_minus1; ++i) PS_SKIP_UE();  // run_length_minus1
    } else if (map_type == 2) {
      for (uint64_t i = 0; i < num_slice_groups_minus1; ++i) {
        PS_SKIP_UE();  // top_left
        PS_SKIP_UE();  // bottom_right
      }
    } else if (map_type >= 3 && map_type <= 5) {
      PS_SKIP_BITS(1);  // slice_group_change_direction_flag
      PS_SKIP_UE();     // slice_group_change_rate_minus1
    } else if (map_type == 6) {
      uint32_t units_minus1 = 0;
      PS_READ_UE(units_minus1);
      const uint32_t id_bits = CeilLog2(uint64_t{num_slice_groups_minus1} + 1);
      for (uint64_t i = 0; i <= units_minus1; ++i) PS_SKIP_BITS(id_bits);
    }
  }
  PS_READ_UE(pps.num_ref_idx_l0_default_active_minus1);
  PS_READ_UE(pps.num_ref_idx_l1_default_active_minus1);
  PS_READ_BITS(pps.weighted_pred_flag, 1);
  PS_READ_BITS(pps.weighted_bipred_idc, 2);
  PS_READ_SE(pps.pic_init_qp_minus26);
  if (26 + static_cast<int64_t>(pps.pic_init_qp_minus26) < 0 || 26 + static_cast<int64_t>(pps.pic_init_qp_minus26) > 51) {
    return {};
  }
  PS_SKIP_UE();     // pic_init_qs_minus26
  PS_SKIP_UE();     // chroma_qp_index_offset
  PS_SKIP_BITS(2);  // deblocking_filter_control_present_flag, constrained_intra_pred_flag
  PS_READ_BITS(pps.redundant_pic_cnt_present_flag, 1);
  return pps;
}

bool H265SpsParser::ParseShortTermRefPicSet(BitBuffer* buffer, uint32_t idx, SpsState* sps) {
  if (idx > kMaxShortTermRefPicSets) return false;
  ShortTermRefPicSet& set = sps->short_term_ref_pic_sets[idx];
  set = ShortTermRefPicSet();
  uint32_t inter = 0;
  if (idx != 0) PS_READ_BITS(inter, 1);
  if (inter) {
    uint32_t delta_idx_minus1 = 0;
    if (idx == sps->num_short_term_ref_pic_sets) PS_READ_UE(delta_idx_minus1);
    if (uint64_t{delta_idx_minus1} + 1 > idx) return false;
    const ShortTermRefPicSet& ref = sps->short_term_ref_pic_sets[idx - (delta_idx_minus1 + 1)];
    uint32_t sign = 0, abs_minus1 = 0;
    PS_READ_BITS(sign, 1);
    PS_READ_UE(abs_minus1);
    if (abs_minus1 > (1u << 15)) return false;
    const int32_t delta_rps = (1 - 2 * static_cast<int32_t>(sign)) * (static_cast<int32_t>(abs_minus1) + 1);
    const uint32_t n = ref.NumDeltaPocs();
    uint8_t used[2 * kMaxShortTermRefPics + 1] = {};
    uint8_t use_delta[2 * kMaxShortTermRefPics + 1] = {};
    for (uint32_t j = 0; j <= n; ++j) {
      uint32_t u = 0;
      PS_READ_BITS(u, 1);
      used[j] = static_cast<uint8_t>(u);
      use_delta[j] = 1;
      if (!u) {
        PS_READ_BITS(u, 1);
        use_delta[j] = static_cast<uint8_t>(u);
      }
    }
    // The derivation of the reference set's lists moved by delta_rps.
    uint32_t i = 0;
    auto add0 = [&](int32_t poc, uint8_t flag) {
      if (i >= kMaxShortTermRefPics) return false;
      set.delta_poc_s0[i] = poc;
      set.used_by_curr_pic_s0[i++] = flag;
      return true;
    };
    for (int j = static_cast<int>(ref.num_positive_pics) - 1; j >= 0; --j) {
      int32_t d = ref.delta_poc_s1[j] + delta_rps;
      if (d < 0 && use_delta[ref.num_negative_pics + j] && !add0(d, used[ref.num_negative_pics + j])) return false;
    }
    if (delta_rps < 0 && use_delta[n] && !add0(delta_rps, used[n])) return false;
    for (uint32_t j = 0; j < ref.num_negative_pics; ++j) {
      int32_t d = ref.delta_poc_s0[j] + delta_rps;
      if (d < 0 && use_delta[j] && !add0(d, used[j])) return false;
    }
    set.num_negative_pics = i;
    i = 0;
    auto add1 = [&](int32_t poc, uint8_t flag) {
      if (i >= kMaxShortTermRefPics) return false;
      set.delta_poc_s1[i] = poc;
      set.used_by_curr_pic_s1[i++] = flag;
      return true;
    };
    for (int j = static_cast<int>(ref.num_negative_pics) - 1; j >= 0; --j) {
      int32_t d = ref.delta_poc_s0[j] + delta_rps;
      if (d > 0 && use_delta[j] && !add1(d, used[j])) return false;
    }
    if (delta_rps > 0 && use_delta[n] && !add1(delta_rps, used[n])) return false;
    for (uint32_t j = 0; j < ref.num_positive_pics; ++j) {
      int32_t d = ref.delta_poc_s1[j] + delta_rps;
      if (d > 0 && use_delta[ref.num_negative_pics + j] && !add1(d, used[ref.num_negative_pics + j])) return false;
    }
    set.num_positive_pics = i;
    return true;
  }
  PS_READ_UE(set.num_negative_pics);
  PS_READ_UE(set.num_positive_pics);
  if (set.num_negative_pics > kMaxShortTermRefPics || set.num_positive_pics > kMaxShortTermRefPics) return false;
  int32_t poc = 0;
  for (uint32_t i = 0; i < set.num_negative_pics; ++i) {
    uint32_t delta_minus1 = 0, u = 0;
    PS_READ_UE(delta_minus1);
    PS_READ_BITS(u, 1);
    if (delta_minus1 > (1u << 15)) return false;
    poc -= static_cast<int32_t>(delta_minus1) + 1;
    set.delta_poc_s0[i] = poc;
    set.used_by_curr_pic_s0[i] = static_cast<uint8_t>(u);
  }
  poc = 0;
  for (uint32_t i = 0; i < set.num_positive_pics; ++i) {
    uint32_t delta_minus1 = 0, u = 0;
    PS_READ_UE(delta_minus1);
    PS_READ_BITS(u, 1);
    if (delta_minus1 > (1u << 15)) return false;
    poc += static_cast<int32_t>(delta_minus1) + 1;
    set.delta_poc_s1[i] = poc;
    set.used_by_curr_pic_s1[i] = static_cast<uint8_t>(u);
  }
  return true;
}

std::optional<SpsState> H265SpsParser::ParseSps(const uint8_t* rbsp, size_t length) {
  BitBuffer b(rbsp, length);
  BitBuffer* buffer = &b;
  SpsState sps;
  uint32_t first = 0;
  PS_READ_BITS(first, 8);
  const uint32_t max_sub_layers_minus1 = (first >> 1) & 7;
  PS_SKIP_BITS(12 * 8);  // general profile, tier and level
  uint32_t profile_present[8] = {}, level_present[8] = {};
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    PS_READ_BITS(profile_present[i], 1);
    PS_READ_BITS(level_present[i], 1);
  }
  if (max_sub_layers_minus1 > 0) {
    for (uint32_t i = max_sub_layers_minus1; i < 8; ++i) PS_SKIP_BITS(2);
  }
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    if (profile_present[i]) PS_SKIP_BITS(11 * 8);
    if (level_present[i]) PS_SKIP_BITS(8);
  }
  PS_SKIP_UE();  // sps_seq_parameter_set_id
  PS_READ_UE(sps.chroma_format_idc);
  if (sps.chroma_format_idc == 3) PS_READ_BITS(sps.separate_colour_plane_flag, 1);
  uint32_t width = 0, height = 0;
  PS_READ_UE(width);
  PS_READ_UE(height);
  uint32_t conformance = 0;
  PS_READ_BITS(conformance, 1);
  if (conformance) {
    for (int i = 0; i < 4; ++i) PS_SKIP_UE();
  }
  PS_SKIP_UE();  // bit_depth_luma_minus8
  PS_SKIP_UE();  // bit_depth_chroma_minus8
  PS_READ_UE(sps.log2_max_pic_order_cnt_lsb_minus4);
  if (sps.log2_max_pic_order_cnt_lsb_minus4 > 12) return {};
  uint32_t ordering_all = 0;
  PS_READ_BITS(ordering_all, 1);
  for (uint32_t i = ordering_all ? 0 : max_sub_layers_minus1; i <= max_sub_layers_minus1; ++i) {
    PS_SKIP_UE();
    PS_SKIP_UE();
    PS_SKIP_UE();
  }
  uint32_t min_cb_minus3 = 0, diff_max_min = 0;
  PS_READ_UE(min_cb_minus3);
  PS_READ_UE(diff_max_min);
  const uint64_t ctb_log2 = uint64_t{min_cb_minus3} + 3 + diff_max_min;
  if (ctb_log2 > 16) return {};
  const uint64_t ctb = uint64_t{1} << ctb_log2;
  const uint64_t ctbs = ((width + ctb - 1) / ctb) * ((height + ctb - 1) / ctb);
  if (ctbs > UINT32_MAX) return {};
  sps.pic_size_in_ctbs_y = static_cast<uint32_t>(ctbs);
  for (int i = 0; i < 4; ++i) PS_SKIP_UE();  // transform sizes and hierarchy depths
  uint32_t flag = 0;
  PS_READ_BITS(flag, 1);  // scaling_list_enabled_flag
  if (flag) {
    PS_READ_BITS(flag, 1);  // sps_scaling_list_data_present_flag
    if (flag && !SkipH265ScalingListData(buffer)) return {};
  }
  PS_SKIP_BITS(1);  // amp_enabled_flag
  PS_READ_BITS(sps.sample_adaptive_offset_enabled_flag, 1);
  PS_READ_BITS(flag, 1);  // pcm_enabled_flag
  if (flag) {
    PS_SKIP_BITS(8);  // sample bit depths
    PS_SKIP_UE();
    PS_SKIP_UE();
    PS_SKIP_BITS(1);  // pcm_loop_filter_disabled_flag
  }
  PS_READ_UE(sps.num_short_term_ref_pic_sets);
  if (sps.num_short_term_ref_pic_sets > kMaxShortTermRefPicSets) return {};
  for (uint32_t i = 0; i < sps.num_short_term_ref_pic_sets; ++i) {
    if (!ParseShortTermRefPicSet(buffer, i, &sps)) return {};
  }
  PS_READ_BITS(sps.long_term_ref_pics_present_flag, 1);
  if (sps.long_term_ref_pics_present_flag) {
    PS_READ_UE(sps.num_long_term_ref_pics_sps);
    if (sps.num_long_term_ref_pics_sps > kMaxLongTermRefPicsSps) return {};
    for (uint32_t i = 0; i < sps.num_long_term_ref_pics_sps; ++i) {
      PS_SKIP_BITS(sps.log2_max_pic_order_cnt_lsb_minus4 + 4);  // lt_ref_pic_poc_lsb_sps
      uint32_t used = 0;
      PS_READ_BITS(used, 1);
      sps.used_by_curr_pic_lt_sps_flag[i] = static_cast<uint8_t>(used);
    }
  }
  PS_READ_BITS(sps.sps_temporal_mvp_enabled_flag, 1);
  PS_SKIP_BITS(1);  // strong_intra_smoothing_enabled_flag
  return sps;
}

std::optional<PpsState> H265PpsParser::ParsePps(const uint8_t* rbsp, size_t length) {
  BitBuffer b(rbsp, length);
  BitBuffer* buffer = &b;
  PpsState pps;
  PS_READ_UE(pps.id);
  PS_READ_UE(pps.sps_id);
  PS_READ_BITS(pps.dependent_slice_segments_enabled_flag, 1);
  PS_READ_BITS(pps.output_flag_present_flag, 1);
  PS_READ_BITS(pps.num_extra_slice_header_bits, 3);
  PS_SKIP_BITS(1);  // sign_data_hiding_enabled_flag
  PS_READ_BITS(pps.cabac_init_present_flag, 1);
  PS_READ_UE(pps.num_ref_idx_l0_default_active_minus1);
  PS_READ_UE(pps.num_ref_idx_l1_default_active_minus1);
  PS_READ_SE(pps.pic_init_qp_minus26);
  PS_SKIP_BITS(2);  // constrained_intra_pred_flag, transform_skip_enabled_flag
  uint32_t flag = 0;
  PS_READ_BITS(flag, 1);  // cu_qp_delta_enabled_flag
  if (flag) PS_SKIP_UE();  // diff_cu_qp_delta_depth
  PS_SKIP_UE();  // pps_cb_qp_offset
  PS_SKIP_UE();  // pps_cr_qp_offset
  PS_SKIP_BITS(1);  // pps_slice_chroma_qp_offsets_present_flag
  PS_READ_BITS(pps.weighted_pred_flag, 1);
  PS_READ_BITS(pps.weighted_bipred_flag, 1);
  PS_SKIP_BITS(1);  // transquant_bypass_enabled_flag
  uint32_t tiles = 0;
  PS_READ_BITS(tiles, 1);
  PS_SKIP_BITS(1);  // entropy_coding_sync_enabled_flag
  if (tiles) {
    uint32_t columns_minus1 = 0, rows_minus1 = 0, uniform = 0;
    PS_READ_UE(columns_minus1);
    PS_READ_UE(rows_minus1);
    PS_READ_BITS(uniform, 1);
    if (!uniform) {
      for (uint64_t i = 0; i < columns_minus1; ++i) PS_SKIP_UE();
      for (uint64_t i = 0; i < rows_minus1; ++i) PS_SKIP_UE();
    }
    PS_SKIP_BITS(1);  // loop_filter_across_tiles_enabled_flag
  }
  PS_SKIP_BITS(1);  // pps_loop_filter_across_slices_enabled_flag
  PS_READ_BITS(flag, 1);  // deblocking_filter_control_present_flag
  if (flag) {
    uint32_t disabled = 0;
    PS_SKIP_BITS(1);  // deblocking_filter_override_enabled_flag
    PS_READ_BITS(disabled, 1);
    if (!disabled) {
      PS_SKIP_UE();  // pps_beta_offset_div2
      PS_SKIP_UE();  // pps_tc_offset_div2
    }
  }
  PS_READ_BITS(flag, 1);  // pps_scaling_list_data_present_flag
  if (flag && !SkipH265ScalingListData(buffer)) return {};
  PS_READ_BITS(pps.lists_modification_present_flag, 1);
  return pps;
}
