// Reads H.264 and H.265 access units far enough to know the QP of the last slice: keeps the
// latest parameter sets and parses slice headers. One parser per stream, one thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <vector>

#include "encoder/bitstream/parameter_sets.h"

struct NaluIndex {
  size_t start_offset = 0;
  size_t payload_start_offset = 0;  // the NAL header
  size_t payload_size = 0;
};

// Units behind 00 00 01 (or 00 00 00 01); a start code that ends the buffer is not found.
std::vector<NaluIndex> FindNaluIndices(const uint8_t* buffer, size_t length);
// A copy without emulation-prevention bytes; positions, when given, receives the input offsets
// of the first five bytes dropped.
std::vector<uint8_t> ParseRbsp(const uint8_t* buffer, size_t length, std::vector<size_t>* positions = nullptr);

class H264BitstreamParser {
 public:
  enum Result { kOk = 0, kInvalidStream = 1, kUnsupportedStream = 2 };

  H264BitstreamParser() = default;

  // True when every unit of the buffer parsed; stops at the first that fails. The writable form
  // lets the frame_num rewrite change the caller's units.
  bool ParseBitstream(uint8_t* buffer, size_t length);
  bool ParseBitstream(const uint8_t* buffer, size_t length);
  bool ParseH265Bitstream(const uint8_t* buffer, size_t length);
  // 26 + init QP offset + the last slice's QP delta, when that lies in 0..51.
  bool GetLastSliceQp(int* qp) const;

  // One unit, its header first. The buffer is the caller's: the frame_num rewrite writes there.
  bool ParseSlice(uint8_t* unit, size_t length);
  bool ParseH265Slice(const uint8_t* unit, size_t length);
  Result ParseNonParameterSetNalu(uint8_t* unit, size_t length);
  Result ParseH265NonParameterSetNalu(const uint8_t* unit, size_t length);

  const std::optional<SpsState>& sps() const { return sps_; }
  const std::optional<PpsState>& pps() const { return pps_; }
  std::optional<int32_t> last_slice_qp_delta() const { return last_slice_qp_delta_; }
  bool is_idr() const { return is_idr_; }
  bool is_b_slice() const { return is_b_slice_; }
  int64_t idr_pic_id() const { return idr_pic_id_; }
  int64_t frame_num() const { return frame_num_; }
  int64_t last_frame_num() const { return last_frame_num_; }
  bool long_term() const { return long_term_; }

  // Extensions for the system's own software encoder's streams; off unless switched on.
  void set_frame_num_rewrite(bool on) { rewrite_frame_num_ = on; }
  void set_picture_size_in_slices(bool on) { picture_size_in_slices_ = on; }

 private:
  Result RewriteFrameNum(uint8_t* unit, size_t length, size_t bit_position, const std::vector<size_t>& positions);

  std::optional<SpsState> sps_;
  std::optional<PpsState> pps_;
  std::optional<int32_t> last_slice_qp_delta_;
  bool is_idr_ = false;
  bool is_b_slice_ = false;
  int64_t idr_pic_id_ = -1;
  int64_t frame_num_ = -1;
  bool long_term_ = false;
  int64_t last_frame_num_ = -1;
  uint32_t last_nal_ref_idc_ = 0;
  bool rewrite_frame_num_ = false;
  bool frame_num_gap_ = false;
  bool picture_size_in_slices_ = false;
};
