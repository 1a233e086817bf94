/*
 * Walks H.264 or H.265 start-code data as far as the QP delta of each slice header, and can
 * renumber H.264 frame_num in place on the way. The bitstream calls split the data into units; a
 * parameter set replaces sps_ or pps_, and a slice is read field by field with the help of both.
 * GetLastSliceQp then adds the stored delta to the PPS's initial QP. One SPS and one PPS are held
 * at a time, shared by both codecs and whatever their ids, so they have to arrive before the
 * slices that use them.
 */
#include "encoder/bitstream/h264_bitstream_parser.h"

#include <stdlib.h>
#include <string.h>

#include "base/rtc/rtc_log.h"
#include "encoder/bitstream/h2645_nal_unit.h"

namespace {

constexpr int kLogSeverity = kZelLogWarn;
// RewriteFrameNum cares about escapes near the start of the unit, and those are recorded first.
constexpr size_t kRecordedEmulationBytes = 5;

enum H264SliceType { kSliceP = 0, kSliceB = 1, kSliceI = 2, kSliceSp = 3, kSliceSi = 4 };
// B and P have other numbers here than in H.264, so the two enums must not be mixed.
enum H265SliceType { kH265SliceB = 0, kH265SliceP = 1, kH265SliceI = 2 };

}  // namespace

// Reads that end the slice parse as an invalid stream.
#define SL_READ_BITS(out, n) \
  if (!buffer.ReadBits(&(out), (n))) return kInvalidStream
// These macros need a local BitBuffer named buffer and return from the enclosing function, so they
// work only where the return type is Result. Those that are a bare if would also capture an else
// written after them.
#define SL_READ_UE(out) \
  if (!buffer.ReadExponentialGolomb(&(out))) return kInvalidStream
#define SL_READ_SE(out) \
  if (!buffer.ReadSignedExponentialGolomb(&(out))) return kInvalidStream
#define SL_SKIP_BITS(n) \
  if (!buffer.ConsumeBits(n)) return kInvalidStream
// The loop body gives skipped_ its own scope, so the macro can be used repeatedly in one block.
#define SL_SKIP_UE()                                                     \
  do {                                                                   \
    uint32_t skipped_ = 0;                                               \
    if (!buffer.ReadExponentialGolomb(&skipped_)) return kInvalidStream; \
  } while (0)

std::vector<NaluIndex> FindNaluIndices(const uint8_t* buffer, size_t length) {
  std::vector<NaluIndex> out;
  if (!buffer || length < 3) return out;
  const uint8_t* end = buffer + length;
  const uint8_t* p = FindStartCode(buffer, end);
  while (p != end) {
    const size_t i = static_cast<size_t>(p - buffer);
    NaluIndex index;
    index.start_offset = (i > 0 && buffer[i - 1] == 0) ? i - 1 : i;
    index.payload_start_offset = i + 3;
    // A unit's size is known only once the next start code is found. In 00 00 00 01 67 aa 00 00 01
    // 68 cc the first payload starts at 4 and the second unit at 6, so the first size is 2.
    if (!out.empty()) out.back().payload_size = index.start_offset - out.back().payload_start_offset;
    out.push_back(index);
    p = FindStartCode(p + 3, end);
  }
  // The last unit runs to the end of the buffer: 11 - 9 = 2 in the same example.
  if (!out.empty()) out.back().payload_size = length - out.back().payload_start_offset;
  return out;
}

// Drops the 03 from each 00 00 03, the escape that keeps start codes out of a unit: 00 00 03 01
// becomes 00 00 01. Positions are those of the 03 bytes in the input, here 2, in rising order.
std::vector<uint8_t> ParseRbsp(const uint8_t* buffer, size_t length, std::vector<size_t>* positions) {
  std::vector<uint8_t> out;
  if (!buffer) return out;
  out.reserve(length);
  for (size_t i = 0; i < length;) {
    if (length - i >= 3 && buffer[i] == 0 && buffer[i + 1] == 0 && buffer[i + 2] == 3) {
      out.push_back(0);
      out.push_back(0);
      if (positions && positions->size() < kRecordedEmulationBytes) positions->push_back(i + 2);
      i += 3;
    } else {
      out.push_back(buffer[i++]);
    }
  }
  return out;
}

// Stops at the first unit that fails. Data without a start code, null included, has nothing to
// fail and gives true.
bool H264BitstreamParser::ParseBitstream(uint8_t* buffer, size_t length) {
  for (const NaluIndex& index : FindNaluIndices(buffer, length)) {
    if (!ParseSlice(buffer + index.payload_start_offset, index.payload_size)) return false;
  }
  return true;
}

bool H264BitstreamParser::ParseBitstream(const uint8_t* buffer, size_t length) {
  // Only the frame_num rewrite writes into a unit; with it on, a read-only buffer is copied.
  if (!rewrite_frame_num_) return ParseBitstream(const_cast<uint8_t*>(buffer), length);
  // Rewritten bits end up in the copy and are dropped with it, but the parser's frame numbers
  // still advance. A null buffer gives an empty copy.
  std::vector<uint8_t> copy(buffer, buffer + (buffer ? length : 0));
  return ParseBitstream(copy.data(), copy.size());
}

bool H264BitstreamParser::ParseH265Bitstream(const uint8_t* buffer, size_t length) {
  for (const NaluIndex& index : FindNaluIndices(buffer, length)) {
    if (!ParseH265Slice(buffer + index.payload_start_offset, index.payload_size)) return false;
  }
  return true;
}

bool H264BitstreamParser::GetLastSliceQp(int* qp) const {
  if (!qp || !pps_ || !last_slice_qp_delta_) return false;
  // With an initial offset of 2 and a delta of -5 the QP is 26 + 2 - 5 = 23. The 64-bit sum cannot
  // overflow on extreme values from the stream, and *qp stays as it was when the result is out of
  // range.
  const int64_t value = 26 + static_cast<int64_t>(pps_->pic_init_qp_minus26) + *last_slice_qp_delta_;
  if (value < 0 || value > 51) {
    RTC_LOG(kLogSeverity) << "Parsed invalid QP from bitstream.";
    return false;
  }
  *qp = static_cast<int>(value);
  return true;
}

bool H264BitstreamParser::ParseSlice(uint8_t* unit, size_t length) {
  if (!unit || length < 1) return false;
  const int type = unit[0] & 0x1F;
  if (type == 7) {
    std::vector<uint8_t> rbsp = ParseRbsp(unit + 1, length - 1);
    // A set that fails to parse also removes the one before it, so slices are refused until a good
    // SPS arrives.
    sps_ = SpsParser::ParseSps(rbsp.data(), rbsp.size());
    if (!sps_) RTC_LOG(kLogSeverity) << "Unable to parse SPS from H264 bitstream.";
    return sps_.has_value();
  }
  if (type == 8) {
    std::vector<uint8_t> rbsp = ParseRbsp(unit + 1, length - 1);
    pps_ = PpsParser::ParsePps(rbsp.data(), rbsp.size());
    if (!pps_) RTC_LOG(kLogSeverity) << "Unable to parse PPS from H264 bitstream.";
    return pps_.has_value();
  }
  // SEI and access unit delimiters have no slice header to read.
  if (type == 6 || type == 9) return true;
  return ParseNonParameterSetNalu(unit, length) == kOk;
}

bool H264BitstreamParser::ParseH265Slice(const uint8_t* unit, size_t length) {
  if (!unit || length < 2) return false;
  const int type = (unit[0] >> 1) & 0x3F;
  // From 35 up come delimiters, end markers, filler, SEI and reserved types, with no slice header
  // or parameter set.
  if (type >= 35) return true;
  if (type <= 9 || (type >= 16 && type <= 21)) {
    // The result is not passed on: unlike in H.264, a slice that cannot be read does not stop the
    // units after it, and the earlier delta stays.
    ParseH265NonParameterSetNalu(unit, length);
    return true;
  }
  if (type == 33) {
    std::vector<uint8_t> rbsp = ParseRbsp(unit + 2, length - 2);
    sps_ = H265SpsParser::ParseSps(rbsp.data(), rbsp.size());
    if (!sps_) RTC_LOG(kLogSeverity) << "Unable to parse SPS from H265 bitstream.";
    return sps_.has_value();
  }
  if (type == 34) {
    std::vector<uint8_t> rbsp = ParseRbsp(unit + 2, length - 2);
    pps_ = H265PpsParser::ParsePps(rbsp.data(), rbsp.size());
    if (!pps_) RTC_LOG(kLogSeverity) << "Unable to parse PPS from H265 bitstream.";
    return pps_.has_value();
  }
  // The remaining types, such as VPS at 32, are accepted unread.
  return true;
}

H264BitstreamParser::Result H264BitstreamParser::ParseNonParameterSetNalu(uint8_t* unit, size_t length) {
  if (!sps_ || !pps_) return kInvalidStream;
  long_term_ = false;
  // Cleared first, so that after a failed parse GetLastSliceQp answers false instead of giving the
  // QP of an earlier slice.
  last_slice_qp_delta_.reset();
  std::vector<size_t> positions;
  // The whole unit is unescaped, header byte included, so the recorded positions index straight
  // into unit.
  std::vector<uint8_t> rbsp = ParseRbsp(unit, length, &positions);
  if (rbsp.empty()) return kInvalidStream;
  BitBuffer buffer(rbsp.data() + 1, rbsp.size() - 1);
  const uint32_t nal_unit_type = rbsp[0] & 0x1F;
  const uint32_t nal_ref_idc = (rbsp[0] >> 5) & 3;
  is_idr_ = nal_unit_type == 5;

  uint32_t value = 0, slice_type = 0;
  SL_SKIP_UE();  // first_mb_in_slice
  SL_READ_UE(slice_type);
  // Types 5 to 9 mean the same as 0 to 4, with the added promise that the whole picture uses that
  // type.
  slice_type %= 5;
  is_b_slice_ = slice_type == kSliceB;
  SL_SKIP_UE();  // pic_parameter_set_id
  if (picture_size_in_slices_ && slice_type != kSliceI) {
    SL_SKIP_UE();  // pic_width_in_mbs_minus1
    SL_SKIP_UE();  // pic_height_in_mbs_minus1
    uint32_t cropping = 0;
    SL_READ_BITS(cropping, 1);
    if (cropping) {
      for (int i = 0; i < 4; ++i) SL_SKIP_UE();
    }
  }
  if (sps_->separate_colour_plane_flag) SL_SKIP_BITS(2);  // colour_plane_id
  size_t byte_offset = 0, bit_offset = 0;
  buffer.GetCurrentOffset(&byte_offset, &bit_offset);
  // The 8 accounts for the header byte that buffer leaves out. With first_mb 0 (1 bit), slice type
  // 5 (5 bits) and PPS id 0 (1 bit), frame_num starts at bit 15 of the unit.
  const size_t frame_num_position = 8 + byte_offset * 8 + bit_offset;
  uint32_t frame_num = 0;
  SL_READ_BITS(frame_num, sps_->log2_max_frame_num_minus4 + 4);
  frame_num_ = frame_num;
  // An IDR picture restarts the numbering, so renumbering ends here and stays off until it is
  // turned on again.
  if (is_idr_) {
    rewrite_frame_num_ = false;
    frame_num_gap_ = false;
  } else if (rewrite_frame_num_) {
    const Result r = RewriteFrameNum(unit, length, frame_num_position, positions);
    if (r != kOk) return r;
  }
  // Stored after the rewrite, which compares against the previous slice's values; frame_num_ may
  // by now hold the new number.
  last_frame_num_ = frame_num_;
  last_nal_ref_idc_ = nal_ref_idc;

  uint32_t field_pic = 0;
  if (!sps_->frame_mbs_only_flag) {
    SL_READ_BITS(field_pic, 1);
    if (field_pic) SL_SKIP_BITS(1);  // bottom_field_flag
  }
  if (is_idr_) {
    SL_READ_UE(value);
    idr_pic_id_ = value;
  }
  // Type 0 sends the low bits of the order count and type 1 sends deltas; type 2 sends nothing.
  if (sps_->pic_order_cnt_type == 0) {
    SL_SKIP_BITS(sps_->log2_max_pic_order_cnt_lsb_minus4 + 4);  // pic_order_cnt_lsb
    // The second delta exists only for whole frames, not for single fields.
    if (pps_->bottom_field_pic_order_in_frame_present_flag && !field_pic) SL_SKIP_UE();
  } else if (sps_->pic_order_cnt_type == 1 && !sps_->delta_pic_order_always_zero_flag) {
    SL_SKIP_UE();  // delta_pic_order_cnt[0]
    if (pps_->bottom_field_pic_order_in_frame_present_flag && !field_pic) SL_SKIP_UE();
  }
  if (pps_->redundant_pic_cnt_present_flag) SL_SKIP_UE();
  if (slice_type == kSliceB) SL_SKIP_BITS(1);  // direct_spatial_mv_pred_flag
  // The PPS defaults hold unless the slice overrides them; the counts set how many weight entries
  // are read below.
  uint64_t l0_minus1 = pps_->num_ref_idx_l0_default_active_minus1;
  uint64_t l1_minus1 = pps_->num_ref_idx_l1_default_active_minus1;
  if (slice_type == kSliceP || slice_type == kSliceSp || slice_type == kSliceB) {
    uint32_t override_flag = 0;
    SL_READ_BITS(override_flag, 1);
    if (override_flag) {
      SL_READ_UE(value);
      l0_minus1 = value;
      if (slice_type == kSliceB) {
        SL_READ_UE(value);
        l1_minus1 = value;
      }
    }
  }
  // From this point types 20 and 21 use a different list modification syntax, which is not read
  // here.
  if (nal_unit_type == 20 || nal_unit_type == 21) {
    RTC_LOG(kLogSeverity) << "Unsupported nal unit type.";
    return kUnsupportedStream;
  }
  if (slice_type != kSliceI && slice_type != kSliceSi) {
    for (int list = 0; list < (slice_type == kSliceB ? 2 : 1); ++list) {
      uint32_t modification = 0;
      SL_READ_BITS(modification, 1);
      if (!modification) continue;
      uint32_t idc = 0;
      // Commands 0 to 2 carry one value each, and 3 ends the list.
      do {
        SL_READ_UE(idc);
        if (idc > 3) return kInvalidStream;
        if (idc != 3) SL_SKIP_UE();  // abs_diff_pic_num_minus1 or long_term_pic_num
      } while (idc != 3);
    }
  }
  // B slices send weights only for idc 1; with 2 the decoder derives them itself.
  if ((pps_->weighted_pred_flag && (slice_type == kSliceP || slice_type == kSliceSp)) ||
      (pps_->weighted_bipred_idc == 1 && slice_type == kSliceB)) {
    SL_SKIP_UE();  // luma_log2_weight_denom
    if (sps_->chroma_array_type != 0) SL_SKIP_UE();
    for (int list = 0; list < (slice_type == kSliceB ? 2 : 1); ++list) {
      const uint64_t count = (list == 0 ? l0_minus1 : l1_minus1) + 1;
      // The count can come from the stream and has no cap here, but each pass reads at least one
      // bit, so the loop ends with the data at the latest.
      for (uint64_t i = 0; i < count; ++i) {
        uint32_t flag = 0;
        SL_READ_BITS(flag, 1);
        if (flag) {
          SL_SKIP_UE();
          SL_SKIP_UE();
        }
        if (sps_->chroma_array_type != 0) {
          SL_READ_BITS(flag, 1);
          if (flag) {
            // A weight and an offset for each of the two chroma planes.
            for (int j = 0; j < 4; ++j) SL_SKIP_UE();
          }
        }
      }
    }
  }
  if (nal_ref_idc != 0) {
    if (is_idr_) {
      SL_SKIP_BITS(2);  // no_output_of_prior_pics_flag, long_term_reference_flag
    } else {
      uint32_t adaptive = 0;
      SL_READ_BITS(adaptive, 1);
      if (adaptive) {
        uint32_t mmco = 0;
        // Commands 1, 2, 4 and 6 carry one value, 3 carries two and 5 none; 0 ends the list.
        // Command 6 makes the current picture a long-term reference, which long_term_ reports.
        do {
          SL_READ_UE(mmco);
          if (mmco == 1 || mmco == 3) SL_SKIP_UE();  // difference_of_pic_nums_minus1
          if (mmco == 2) SL_SKIP_UE();                // long_term_pic_num
          if (mmco == 3 || mmco == 6) SL_SKIP_UE();  // long_term_frame_idx
          if (mmco == 4) SL_SKIP_UE();                // max_long_term_frame_idx_plus1
          if (mmco == 6) long_term_ = true;
        } while (mmco != 0);
      }
    }
  }
  if (pps_->entropy_coding_mode_flag && slice_type != kSliceI && slice_type != kSliceSi) SL_SKIP_UE();
  int32_t qp_delta = 0;
  SL_READ_SE(qp_delta);
  // The reader's smallest result is -2147483647, so abs cannot overflow.
  if (abs(qp_delta) >= 52) {
    RTC_LOG(kLogSeverity) << "Parsed QP value out of range.";
    return kInvalidStream;
  }
  last_slice_qp_delta_ = qp_delta;
  return kOk;
}

H264BitstreamParser::Result H264BitstreamParser::RewriteFrameNum(uint8_t* unit, size_t length, size_t bit_position,
                                                                 const std::vector<size_t>& positions) {
  const int64_t d = frame_num_ - last_frame_num_;
  // A step of up to 5 is left alone, as is a wrap, which makes d negative. Once a larger gap is
  // seen, later slices are renumbered too, even with small steps, until an IDR picture clears
  // frame_num_gap_.
  if (d <= 5 && !frame_num_gap_) return kOk;
  frame_num_gap_ = true;
  // The number advances only after a reference picture. If the last one was a reference with
  // number 10 and 20 arrives, 11 is written.
  int64_t new_frame_num = last_nal_ref_idc_ != 0 ? last_frame_num_ + 1 : last_frame_num_;
  // Fifteen bits hold up to 32767, so the number after that is 0.
  if (new_frame_num >= 32768) new_frame_num = 0;
  // The value 11 means a field of 15 bits, the one width the loop below writes.
  if (sps_->log2_max_frame_num_minus4 != 11) {
    RTC_LOG(kLogSeverity) << "frame_num bits != 15, cannot change it, not generated by our software encoder!";
    return kInvalidStream;
  }
  const size_t byte = bit_position / 8;
  for (size_t p : positions) {
    // bit_position was measured without escape bytes. One located before or within the field would
    // make it point to the wrong bits of unit, so anything up to byte + 4 is refused.
    if (p <= byte + 4) return kInvalidStream;
  }
  // Fifteen bits touch at most three bytes: from bit 15 they run to bit 29, in bytes 1 to 3.
  if (byte + 3 > length) return kInvalidStream;
  uint8_t saved[3] = {unit[byte], unit[byte + 1], unit[byte + 2]};
  for (int i = 0; i < 15; ++i) {
    const size_t bit = bit_position + i;
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    // The top bit goes first: i = 0 writes bit 14 of the number.
    if ((new_frame_num >> (14 - i)) & 1) {
      unit[bit / 8] |= mask;
    } else {
      unit[bit / 8] &= static_cast<uint8_t>(~mask);
    }
  }
  for (size_t i = 0; i < 3 && byte + i + 1 < length; ++i) {
    // A new pair of zero bytes could begin a start code or an escape. Adding an escape byte would
    // lengthen the unit, so the old bytes are put back and the slice is refused.
    if (unit[byte + i] == 0 && unit[byte + i + 1] == 0) {
      memcpy(unit + byte, saved, 3);
      return kInvalidStream;
    }
  }
  frame_num_ = new_frame_num;
  return kOk;
}

// Unlike the H.264 parse, this does not clear last_slice_qp_delta_ on entry, which is how a
// dependent segment keeps the delta of the segment before it.
H264BitstreamParser::Result H264BitstreamParser::ParseH265NonParameterSetNalu(const uint8_t* unit, size_t length) {
  if (!sps_ || !pps_) return kInvalidStream;
  std::vector<uint8_t> rbsp = ParseRbsp(unit, length);
  if (rbsp.size() < 2) return kInvalidStream;
  BitBuffer buffer(rbsp.data() + 2, rbsp.size() - 2);
  const uint32_t nal_unit_type = (rbsp[0] >> 1) & 0x3F;
  // Not const, because a reference set sent in the slice is parsed into the SPS state.
  SpsState& sps = *sps_;
  const PpsState& pps = *pps_;

  uint32_t first_in_pic = 0, dependent = 0, value = 0;
  SL_READ_BITS(first_in_pic, 1);
  if (nal_unit_type >= 16 && nal_unit_type <= 23) SL_SKIP_BITS(1);  // no_output_of_prior_pics_flag
  SL_SKIP_UE();  // slice_pic_parameter_set_id
  if (!first_in_pic) {
    if (pps.dependent_slice_segments_enabled_flag) SL_READ_BITS(dependent, 1);
    // The address is as wide as the block count needs: 510 blocks take 9 bits.
    SL_SKIP_BITS(CeilLog2(sps.pic_size_in_ctbs_y));  // slice_segment_address
  }
  // A dependent segment carries on with the header, and the QP, of the segment before it.
  if (dependent) return kOk;
  {
    SL_SKIP_BITS(pps.num_extra_slice_header_bits);
    uint32_t slice_type = 0;
    SL_READ_UE(slice_type);
    if (pps.output_flag_present_flag) SL_SKIP_BITS(1);  // pic_output_flag
    if (sps.separate_colour_plane_flag) SL_SKIP_BITS(2);  // colour_plane_id
    uint32_t slice_temporal_mvp = 0;
    uint32_t num_pic_total_curr = 0;
    // IDR slices, types 19 and 20, send neither an order count nor reference sets.
    if (nal_unit_type != 19 && nal_unit_type != 20) {
      SL_SKIP_BITS(sps.log2_max_pic_order_cnt_lsb_minus4 + 4);  // slice_pic_order_cnt_lsb
      uint32_t sps_set = 0;
      SL_READ_BITS(sps_set, 1);
      // A set sent in the slice is read back from the index one past the SPS's own sets.
      uint32_t set_index = sps.num_short_term_ref_pic_sets;
      if (!sps_set) {
        if (!H265SpsParser::ParseShortTermRefPicSet(&buffer, sps.num_short_term_ref_pic_sets, &sps)) {
          return kInvalidStream;
        }
      } else {
        set_index = 0;
        if (sps.num_short_term_ref_pic_sets > 1) {
          SL_READ_BITS(set_index, CeilLog2(sps.num_short_term_ref_pic_sets));
        }
        // The index field can hold more than there are sets: 5 sets take 3 bits, so 5 to 7 are
        // refused. An SPS without sets fails here too.
        if (set_index >= sps.num_short_term_ref_pic_sets) return kInvalidStream;
      }
      const ShortTermRefPicSet& set = sps.short_term_ref_pic_sets[set_index];
      // Counts the references the current picture may use, which sets the width of the list
      // entries further down.
      for (uint32_t i = 0; i < set.num_negative_pics; ++i) num_pic_total_curr += set.used_by_curr_pic_s0[i];
      for (uint32_t i = 0; i < set.num_positive_pics; ++i) num_pic_total_curr += set.used_by_curr_pic_s1[i];
      if (sps.long_term_ref_pics_present_flag) {
        uint32_t num_long_term_sps = 0, num_long_term_pics = 0;
        if (sps.num_long_term_ref_pics_sps > 0) SL_READ_UE(num_long_term_sps);
        SL_READ_UE(num_long_term_pics);
        if (num_long_term_sps > sps.num_long_term_ref_pics_sps) return kInvalidStream;
        const uint64_t total = uint64_t{num_long_term_sps} + num_long_term_pics;
        for (uint64_t i = 0; i < total; ++i) {
          uint32_t used = 0;
          // The first entries pick a picture listed in the SPS; the rest spell out their order
          // count in the slice.
          if (i < num_long_term_sps) {
            uint32_t lt_idx = 0;
            if (sps.num_long_term_ref_pics_sps > 1) SL_READ_BITS(lt_idx, CeilLog2(sps.num_long_term_ref_pics_sps));
            if (lt_idx >= sps.num_long_term_ref_pics_sps) return kInvalidStream;
            used = sps.used_by_curr_pic_lt_sps_flag[lt_idx];
          } else {
            SL_SKIP_BITS(sps.log2_max_pic_order_cnt_lsb_minus4 + 4);  // poc_lsb_lt
            SL_READ_BITS(used, 1);
          }
          num_pic_total_curr += used;
          uint32_t msb_present = 0;
          SL_READ_BITS(msb_present, 1);
          if (msb_present) SL_SKIP_UE();  // delta_poc_msb_cycle_lt
        }
      }
      if (sps.sps_temporal_mvp_enabled_flag) SL_READ_BITS(slice_temporal_mvp, 1);
    }
    if (sps.sample_adaptive_offset_enabled_flag) {
      SL_SKIP_BITS(1);  // slice_sao_luma_flag
      // Separately coded planes count as monochrome, so chroma fields are absent.
      const uint32_t chroma_array_type = sps.separate_colour_plane_flag ? 0 : sps.chroma_format_idc;
      if (chroma_array_type != 0) SL_SKIP_BITS(1);
    }
    if (slice_type == kH265SliceP || slice_type == kH265SliceB) {
      uint64_t l0_minus1 = pps.num_ref_idx_l0_default_active_minus1;
      uint64_t l1_minus1 = pps.num_ref_idx_l1_default_active_minus1;
      uint32_t override_flag = 0;
      SL_READ_BITS(override_flag, 1);
      if (override_flag) {
        SL_READ_UE(value);
        l0_minus1 = value;
        if (slice_type == kH265SliceB) {
          SL_READ_UE(value);
          l1_minus1 = value;
        }
      }
      if (pps.lists_modification_present_flag && num_pic_total_curr > 1) {
        // With 3 usable pictures each list entry takes 2 bits.
        const uint32_t entry_bits = CeilLog2(num_pic_total_curr);
        for (int list = 0; list < (slice_type == kH265SliceB ? 2 : 1); ++list) {
          uint32_t flag = 0;
          SL_READ_BITS(flag, 1);
          if (!flag) continue;
          const uint64_t count = (list == 0 ? l0_minus1 : l1_minus1) + 1;
          for (uint64_t i = 0; i < count; ++i) SL_SKIP_BITS(entry_bits);
        }
      }
      if (slice_type == kH265SliceB) SL_SKIP_BITS(1);  // mvd_l1_zero_flag
      if (pps.cabac_init_present_flag) SL_SKIP_BITS(1);  // cabac_init_flag
      if (slice_temporal_mvp) {
        // P slices do not send the flag, and list 0 is then implied.
        uint32_t from_l0 = 1;
        if (slice_type == kH265SliceB) SL_READ_BITS(from_l0, 1);
        // The index is sent only if the chosen list has more than one entry.
        if ((from_l0 && l0_minus1 > 0) || (!from_l0 && l1_minus1 > 0)) SL_SKIP_UE();  // collocated_ref_idx
      }
      if ((pps.weighted_pred_flag && slice_type == kH265SliceP) ||
          (pps.weighted_bipred_flag && slice_type == kH265SliceB)) {
        const uint32_t chroma_array_type = sps.separate_colour_plane_flag ? 0 : sps.chroma_format_idc;
        SL_SKIP_UE();  // luma_log2_weight_denom
        if (chroma_array_type != 0) SL_SKIP_UE();  // delta_chroma_log2_weight_denom
        for (int list = 0; list < (slice_type == kH265SliceB ? 2 : 1); ++list) {
          const uint64_t count = (list == 0 ? l0_minus1 : l1_minus1) + 1;
          // The count comes from the stream and must fit the two fixed arrays below.
          if (count > kMaxShortTermRefPics) return kInvalidStream;
          uint32_t luma[kMaxShortTermRefPics] = {}, chroma[kMaxShortTermRefPics] = {};
          // H.265 sends all luma flags, then all chroma flags, then the weights, so the flags have
          // to be kept; H.264 mixes flags and weights entry by entry.
          for (uint64_t i = 0; i < count; ++i) SL_READ_BITS(luma[i], 1);
          if (chroma_array_type != 0) {
            for (uint64_t i = 0; i < count; ++i) SL_READ_BITS(chroma[i], 1);
          }
          for (uint64_t i = 0; i < count; ++i) {
            if (luma[i]) {
              SL_SKIP_UE();
              SL_SKIP_UE();
            }
            if (chroma[i]) {
              for (int j = 0; j < 4; ++j) SL_SKIP_UE();
            }
          }
        }
      }
      SL_SKIP_UE();  // five_minus_max_num_merge_cand
    }
  }
  int32_t qp_delta = 0;
  SL_READ_SE(qp_delta);
  // No range check is made here; GetLastSliceQp refuses a sum outside 0 to 51.
  last_slice_qp_delta_ = qp_delta;
  return kOk;
}
