// The slice-header parser and the parameter-set parsers under it, over any bytes.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "encoder/bitstream/h264_bitstream_parser.h"
#include "encoder/bitstream/parameter_sets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  // Exact-size copies, so a sanitizer sees any read past the end.
  std::vector<uint8_t> copy(data, data + size);
  H264BitstreamParser h264;
  h264.ParseBitstream(copy.data(), copy.size());
  int qp = 0;
  h264.GetLastSliceQp(&qp);
  H264BitstreamParser h265;
  h265.ParseH265Bitstream(copy.data(), copy.size());
  h265.GetLastSliceQp(&qp);
  // The same bytes as one unit after its header, and with the frame_num rewrite on.
  SpsParser::ParseSps(copy.data(), copy.size());
  PpsParser::ParsePps(copy.data(), copy.size());
  H265SpsParser::ParseSps(copy.data(), copy.size());
  H265PpsParser::ParsePps(copy.data(), copy.size());
  H264BitstreamParser rewrite;
  rewrite.set_frame_num_rewrite(true);
  rewrite.set_picture_size_in_slices(true);
  rewrite.ParseBitstream(copy.data(), copy.size());
  rewrite.ParseBitstream(copy.data(), copy.size());
  return 0;
}
