/*
 * Tests the bit reader, the start-code scanner, the parameter-set parsers and H264BitstreamParser
 * against two kinds of reference. Small streams are built bit by bit with Writer, so the expected
 * values can be worked out by hand. Larger ones are encoded by x264 and x265 through ffmpeg, read
 * unit by unit, and compared with ffmpeg's trace_headers log and the encoder's own QP statistics.
 * In those comparisons the parser and the trace advance in step: a unit with no kept section in
 * the trace must not move the section index. The parser carries state from unit to unit, so
 * parameter sets have to go in before the slices that use them.
 */
#include "encoder/bitstream/h264_bitstream_parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "encoder/bitstream/bitbuffer.h"
#include "tests/fixtures/media/media_fixture.h"

namespace {

// Takes ints so that test data can be written as plain literals; the range constructor narrows
// them to bytes, so values should stay within 0..255.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// Bits written as text ("0100 1..."), padded with zeros to whole bytes.
std::vector<uint8_t> FromBits(const std::string& text) {
  // Characters other than 0 and 1 are skipped and do not count as bits. "00100" becomes the single
  // byte 0x20, so a reader over the result sees eight bits, three of them padding.
  std::vector<uint8_t> out;
  int n = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

TEST(BitBufferTest, ReadsAndBounds) {
  const auto data = Bytes({0xA5, 0x0F});
  BitBuffer b(data.data(), data.size());
  // Starts at 7 so that the zero-width read has to store 0 to pass, not just return true.
  uint32_t v = 7;
  EXPECT_TRUE(b.ReadBits(&v, 0));
  EXPECT_EQ(v, 0u);
  EXPECT_FALSE(b.ReadBits(&v, 33));
  EXPECT_FALSE(b.ReadBits(nullptr, 1));
  EXPECT_TRUE(b.PeekBits(&v, 4));
  EXPECT_EQ(v, 0xAu);
  // The peek did not advance, so these twelve bits start at the first bit again: A5 and the high
  // half of 0F give 0xA50.
  EXPECT_TRUE(b.ReadBits(&v, 12));
  EXPECT_EQ(v, 0xA50u);
  EXPECT_FALSE(b.ReadBits(&v, 5));  // four left; nothing moves
  EXPECT_EQ(b.RemainingBitCount(), 4u);
  EXPECT_FALSE(b.ConsumeBytes(1));
  // One past the last byte is a legal position, namely the end. One bit further, a bit offset of 8
  // and a byte beyond the end are refused, and the position stays at the end: the byte read after
  // them still fails until the seek back to byte 1.
  EXPECT_TRUE(b.Seek(2, 0));
  EXPECT_FALSE(b.Seek(2, 1));
  EXPECT_FALSE(b.Seek(0, 8));
  EXPECT_FALSE(b.Seek(3, 0));
  uint8_t byte = 0;
  EXPECT_FALSE(b.ReadUInt8(&byte));
  EXPECT_TRUE(b.Seek(1, 0));
  EXPECT_TRUE(b.ReadUInt8(&byte));
  EXPECT_EQ(byte, 0x0F);
}

// The value is the number formed by the first 1 and the bits behind it, minus one: 00111 has two
// leading zeros and reads 7 - 1 = 6. In the signed form odd values are positive and even ones are
// zero or negative, so 6 gives -3 and 7 gives 4.
TEST(BitBufferTest, ExponentialGolombCodes) {
  struct Case {
    const char* bits;
    bool ok;
    uint32_t value;
    int32_t signed_value;
    uint32_t length;
  } cases[] = {
      {"1", true, 0, 0, 1},          {"010", true, 1, 1, 3},     {"011", true, 2, -1, 3},
      {"00100", true, 3, 2, 5},      {"00111", true, 6, -3, 5},  {"0001000", true, 7, 4, 7},
      {"0000000", false, 0, 0, 0},  // cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    auto data = FromBits(c.bits);
    BitBuffer b(data.data(), data.size());
    uint32_t v = 0, len = 0;
    EXPECT_EQ(b.ReadExponentialGolombAndGetBitsNum(&v, &len), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(len, c.length);
      // A second reader over the same bytes, because the first has already consumed the code.
      BitBuffer s(data.data(), data.size());
      int32_t sv = 0;
      EXPECT_TRUE(s.ReadSignedExponentialGolomb(&sv));
      EXPECT_EQ(sv, c.signed_value);
    }
  }
  // 31 zeros and a 32-bit value still fit; 32 zeros do not, and the reader stays where it was.
  auto fits = FromBits(std::string(31, '0') + "1" + std::string(31, '1'));
  // 31 zeros announce 31 bits after the first 1. With all of them set the number is 0xFFFFFFFF,
  // and minus one that is 0xFFFFFFFE, the largest value a 32-bit result takes here.
  BitBuffer f(fits.data(), fits.size());
  uint32_t v = 0;
  ASSERT_TRUE(f.ReadExponentialGolomb(&v));
  EXPECT_EQ(v, 0xFFFFFFFEu);
  auto too_long = FromBits(std::string(32, '0') + "1" + std::string(7, '0'));
  BitBuffer t(too_long.data(), too_long.size());
  uint32_t skip = 0;
  // Moving off the byte boundary first makes the check below stricter: a failed read has to return
  // to bit 3, not merely to the start of the buffer.
  ASSERT_TRUE(t.ReadBits(&skip, 3));
  EXPECT_FALSE(t.ReadExponentialGolomb(&v));
  // Both start at 9, a value the expected position does not contain, so GetCurrentOffset has to
  // write them.
  size_t byte = 9, bit = 9;
  t.GetCurrentOffset(&byte, &bit);
  EXPECT_EQ(byte, 0u);
  EXPECT_EQ(bit, 3u);
}

TEST(NaluIndicesTest, StartCodesAndEmulationBytes) {
  // Covers both start-code lengths: four bytes at offset 0 and three at offset 7. The closing 00
  // 00 01 has no unit behind it and stays in the payload of the second unit, which therefore runs
  // from offset 10 to 14 and has size 5.
  const auto data = Bytes({0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 5, 0, 0, 1});
  auto units = FindNaluIndices(data.data(), data.size());
  ASSERT_EQ(units.size(), 2u);  // the start code at the very end is not one
  EXPECT_EQ(units[0].start_offset, 0u);
  EXPECT_EQ(units[0].payload_start_offset, 4u);
  EXPECT_EQ(units[0].payload_size, 3u);
  EXPECT_EQ(units[1].start_offset, 7u);
  EXPECT_EQ(units[1].payload_start_offset, 10u);
  EXPECT_EQ(units[1].payload_size, 5u);
  EXPECT_TRUE(FindNaluIndices(data.data(), 2).empty());
  EXPECT_TRUE(FindNaluIndices(nullptr, 10).empty());

  // The zero count restarts after a dropped byte, so the two zeros after the first 03 make the
  // next 03 droppable too. A 03 at the very end goes as well. The positions are offsets in the
  // escaped input, not in the output, which is what a caller needs to map a parsed bit back to the
  // original buffer.
  const auto escaped = Bytes({0x41, 0, 0, 3, 0, 0, 3, 1, 0, 0, 3});
  std::vector<size_t> positions;
  EXPECT_EQ(ParseRbsp(escaped.data(), escaped.size(), &positions), Bytes({0x41, 0, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(positions, (std::vector<size_t>{3, 6, 10}));
}

// A small H.264 stream written by hand: Baseline SPS (poc type 2), a PPS and slices.
class Writer {
 public:
  // Writes the lowest n bits of v, highest first, as both standards order them. A count of 0
  // writes nothing, which Ue relies on for the value 0.
  Writer& Bits(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back((v >> i) & 1);
    return *this;
  }
  // Unsigned Exp-Golomb: v + 1 is written in n + 1 bits behind n zeros, where n is the position of
  // its highest set bit. For v = 9 that is 10, n = 3, and the code is 000 1010.
  Writer& Ue(uint64_t v) {
    uint64_t x = v + 1;
    int n = 0;
    while ((x >> n) > 1) ++n;
    Bits(0, n);
    return Bits(x, n + 1);
  }
  // Maps signed values to unsigned codes: 1 becomes 1, -1 becomes 2, -2 becomes 4, and 0 stays 0.
  Writer& Se(int64_t v) { return Ue(v > 0 ? 2 * v - 1 : -2 * v); }
  // Closes the unit with the stop bit and zero padding and puts a four-byte start code and the
  // header byte in front. Emulation-prevention bytes are not inserted, so the bits written must
  // not form 00 00 03 or a start code. For H.265 the second header byte has to be the first thing
  // written.
  std::vector<uint8_t> Unit(uint8_t header) {
    // Works on a copy, so the writer's own bits stay without the stop bit.
    std::vector<int> b = bits_;
    b.push_back(1);
    while (b.size() % 8) b.push_back(0);
    std::vector<uint8_t> out = {0, 0, 0, 1, header};
    for (size_t i = 0; i < b.size(); i += 8) {
      uint8_t v = 0;
      for (int k = 0; k < 8; ++k) v = static_cast<uint8_t>(v << 1 | b[i + k]);
      out.push_back(v);
    }
    return out;
  }

 private:
  std::vector<int> bits_;
};

// Profile 66, level 30, SPS id 0, 4-bit frame_num, picture order count type 2, one reference
// frame, 10 x 9 macroblocks, frames only. Type 2 puts no picture order count fields into slice
// headers, so the slice writers below go straight from idr_pic_id or frame_num to the next fields.
// Changing this set means changing those writers too.
std::vector<uint8_t> BaselineSps() {
  return Writer().Bits(66, 8).Bits(0, 8).Bits(30, 8).Ue(0).Ue(0).Ue(2).Ue(1).Bits(0, 1).Ue(9).Ue(8).Bits(1, 1).Bits(1, 1).Bits(0, 1).Bits(0, 1).Unit(0x67);
}
// CAVLC, one slice group, no weighted prediction and no redundant picture count. Each of these
// keeps an optional field out of the slice header, so IdrSlice can be this short. Only the initial
// QP varies; it is stored relative to 26.
std::vector<uint8_t> Pps(int64_t init_qp_minus26) {
  return Writer().Ue(0).Ue(0).Bits(0, 1).Bits(0, 1).Ue(0).Ue(0).Ue(0).Bits(0, 1).Bits(0, 2).Se(init_qp_minus26).Se(0).Se(0).Bits(0, 3).Unit(0x68);
}
// An IDR I slice with frame_num 0 (4 bits), idr_pic_id 0.
std::vector<uint8_t> IdrSlice(int64_t qp_delta) {
  return Writer().Ue(0).Ue(7).Ue(0).Bits(0, 4).Ue(0).Bits(0, 2).Se(qp_delta).Unit(0x65);
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(H264BitstreamParserTest, QpFromHandWrittenStreams) {
  {
    H264BitstreamParser p;
    auto s = Join({BaselineSps(), Pps(0), IdrSlice(-2)});
    EXPECT_TRUE(p.ParseBitstream(s.data(), s.size()));
    int qp = 0;
    ASSERT_TRUE(p.GetLastSliceQp(&qp));
    // 26 + 0 - 2.
    EXPECT_EQ(qp, 24);
    EXPECT_TRUE(p.is_idr());
    EXPECT_EQ(p.idr_pic_id(), 0);
  }
  {
    H264BitstreamParser p;  // a slice before any parameter set
    auto s = IdrSlice(0);
    EXPECT_FALSE(p.ParseBitstream(s.data(), s.size()));
    int qp = 0;
    EXPECT_FALSE(p.GetLastSliceQp(&qp));
  }
  {
    H264BitstreamParser p;  // a QP delta out of range fails the slice and leaves no QP
    // The valid slice comes first so that a QP delta is already stored; without it the last check
    // would hold even if a failed slice left the old value in place. The second one would give 26
    // + 60 = 86.
    auto s = Join({BaselineSps(), Pps(0), IdrSlice(-2), IdrSlice(60)});
    EXPECT_FALSE(p.ParseBitstream(s.data(), s.size()));
    int qp = 0;
    EXPECT_FALSE(p.GetLastSliceQp(&qp));
  }
  for (int64_t init : {-27, 26}) {  // outside 0..51: the PPS is refused
    H264BitstreamParser p;
    auto s = Join({BaselineSps(), Pps(init)});
    EXPECT_FALSE(p.ParseBitstream(s.data(), s.size())) << init;
    EXPECT_FALSE(p.pps().has_value());
  }
  // The exact limits: 26 - 26 = 0 and 26 + 25 = 51 are accepted, while the loop above tries -1 and
  // 52.
  for (int64_t init : {-26, 25}) {
    H264BitstreamParser p;
    auto s = Join({BaselineSps(), Pps(init)});
    EXPECT_TRUE(p.ParseBitstream(s.data(), s.size())) << init;
  }
}

// The frame_num rewrite for the system's own encoder's streams (15-bit frame_num): a gap after
// the switch is turned on is closed in the caller's buffer.
TEST(H264BitstreamParserTest, FrameNumRewrite) {
  // BaselineSps with a variable frame_num width: 11 gives 15 bits, 0 gives 4. The slice lambdas
  // below must be given the same width.
  auto sps = [](int log2_minus4) {
    return Writer().Bits(66, 8).Bits(0, 8).Bits(30, 8).Ue(0).Ue(log2_minus4).Ue(2).Ue(1).Bits(0, 1).Ue(9).Ue(8)
        .Bits(1, 1).Bits(1, 1).Bits(0, 1).Bits(0, 1).Unit(0x67);
  };
  auto idr = [](int bits) { return Writer().Ue(0).Ue(7).Ue(0).Bits(0, bits).Ue(0).Bits(0, 2).Se(0).Unit(0x65); };
  // Slice type 5 is P. Header 0x61 marks a reference picture, so the three zero bits are the
  // reference count override, the list modification flag and the adaptive marking flag. A
  // non-reference header would not carry the last one.
  auto p_slice = [](int bits, int frame_num) {
    return Writer().Ue(0).Ue(5).Ue(0).Bits(frame_num, bits).Bits(0, 1).Bits(0, 1).Bits(0, 1).Se(1).Unit(0x61);
  };
  {
    H264BitstreamParser parser;
    // Parsed with the switch still off, so the IDR's frame_num 0 is the starting point for the
    // steps that follow.
    auto head = Join({sps(11), Pps(0), idr(15)});
    ASSERT_TRUE(parser.ParseBitstream(head.data(), head.size()));
    parser.set_frame_num_rewrite(true);
    auto near = p_slice(15, 4);  // a step of 5 or less stays
    ASSERT_TRUE(parser.ParseBitstream(near.data(), near.size()));
    EXPECT_EQ(parser.frame_num(), 4);
    // The preceding slice had frame_num 4, so 100 is a gap and becomes 4 + 1 = 5.
    auto gap = p_slice(15, 100);
    // Copied before parsing, because the parser writes into the buffer it is given.
    const auto before = gap;
    ASSERT_TRUE(parser.ParseBitstream(gap.data(), gap.size()));
    EXPECT_EQ(parser.frame_num(), 5);
    EXPECT_NE(gap, before);
    // A fresh parser has the rewrite off, so the 5 it reports can only come from the bytes
    // themselves.
    H264BitstreamParser reader;  // the written buffer reads back as frame_num 5
    auto check = Join({sps(11), Pps(0), gap});
    ASSERT_TRUE(reader.ParseBitstream(check.data(), check.size()));
    EXPECT_EQ(reader.frame_num(), 5);
    int qp = 0;
    ASSERT_TRUE(reader.GetLastSliceQp(&qp));
    // 26 + 0 + 1. The delta lies behind frame_num in the header, so reading it correctly shows
    // that the rewrite left the bits after the field in place.
    EXPECT_EQ(qp, 27);
  }
  {
    H264BitstreamParser parser;  // another frame_num width is refused
    auto head = Join({sps(0), Pps(0), idr(4)});
    ASSERT_TRUE(parser.ParseBitstream(head.data(), head.size()));
    parser.set_frame_num_rewrite(true);
    // From 0 to 12 is a step of more than 5, so the rewrite is really attempted and has to refuse
    // the 4-bit field.
    auto gap = p_slice(4, 12);
    EXPECT_FALSE(parser.ParseBitstream(gap.data(), gap.size()));
  }
  {
    H264BitstreamParser parser;  // switched off, the stream is never changed
    auto s = Join({sps(11), Pps(0), idr(15), p_slice(15, 100)});
    const auto before = s;
    ASSERT_TRUE(parser.ParseBitstream(s.data(), s.size()));
    EXPECT_EQ(parser.frame_num(), 100);
    EXPECT_EQ(s, before);
  }
}

TEST(ParameterSetsTest, ScalingListsAndCodingTreeBlocks) {
  // A High profile SPS, whose extra fields include the scaling matrix flag and, when it is set,
  // eight flags saying which lists follow.
  auto high = [](bool matrix, int list_flags) {
    Writer w;
    w.Bits(100, 8).Bits(0, 8).Bits(40, 8).Ue(0).Ue(1).Ue(0).Ue(0).Bits(0, 1).Bits(matrix, 1);
    if (matrix) w.Bits(list_flags, 8);
    w.Ue(0).Ue(0).Ue(2).Ue(1).Bits(0, 1).Ue(9).Ue(8).Bits(1, 1).Bits(1, 1).Bits(0, 1).Bits(0, 1);
    auto unit = w.Unit(0x67);
    // Drops the four start-code bytes and the header byte, since ParseSps starts at the profile
    // byte.
    return std::vector<uint8_t>(unit.begin() + 5, unit.end());
  };
  // Matrix flag set but no list present: this parses. With 0x10 the fourth list is announced, and
  // the whole SPS is refused.
  auto plain = high(true, 0);
  EXPECT_TRUE(SpsParser::ParseSps(plain.data(), plain.size()).has_value());
  auto lists = high(true, 0x10);
  EXPECT_FALSE(SpsParser::ParseSps(lists.data(), lists.size()).has_value());

  // H.265 SPS, 1920 x 1080, 64 x 64 coding tree blocks.
  Writer w;
  w.Bits(0x01, 8);           // second header byte
  w.Bits(0x01, 8);           // vps id 0, one sub-layer, nesting
  w.Bits(0, 32).Bits(0, 32).Bits(0, 32);  // profile, tier, level
  w.Ue(0).Ue(1).Ue(1920).Ue(1080).Bits(0, 1);
  w.Ue(0).Ue(0).Ue(4).Bits(0, 1).Ue(4).Ue(0).Ue(0);
  // Sizes are logarithms: 3 + 0 gives 8 for the smallest coding block, and 3 more gives 64 for the
  // coding tree block.
  w.Ue(0).Ue(3);              // min CB 8, CTB 64
  w.Ue(0).Ue(3).Ue(0).Ue(0);  // transform sizes and depths
  w.Bits(0, 1).Bits(0, 1).Bits(1, 1).Bits(0, 1);  // no scaling lists, no AMP, SAO, no PCM
  // After the count of two sets come two negative and one positive picture. Each distance is coded
  // minus one and relative to its neighbour, followed by a used flag: 0 gives -1, then 1 gives -1
  // - 2 = -3 with its flag off, and 0 gives +1.
  w.Ue(2).Ue(2).Ue(1).Ue(0).Bits(1, 1).Ue(1).Bits(0, 1).Ue(0).Bits(1, 1);  // set 0: -1, -3; +1
  // The four flags are one for each of the three pictures in set 0 and one for the reference set's
  // own picture.
  w.Bits(1, 1).Bits(1, 1).Ue(0).Bits(0xF, 4);  // set 1: set 0 moved by -1, every picture used
  w.Bits(0, 1).Bits(1, 1).Bits(0, 1);  // no long-term, temporal MVP, no smoothing
  auto unit = w.Unit(0x42);
  // Skips four start-code bytes and the two-byte H.265 unit header.
  auto sps = H265SpsParser::ParseSps(unit.data() + 6, unit.size() - 6);
  ASSERT_TRUE(sps.has_value());
  // Partial blocks count as whole ones: 1920 / 64 = 30 and 1080 / 64 rounds up to 17, so 30 * 17 =
  // 510.
  EXPECT_EQ(sps->pic_size_in_ctbs_y, 510u);
  EXPECT_EQ(sps->num_short_term_ref_pic_sets, 2u);
  const ShortTermRefPicSet& set = sps->short_term_ref_pic_sets[0];
  ASSERT_EQ(set.num_negative_pics, 2u);
  ASSERT_EQ(set.num_positive_pics, 1u);
  EXPECT_EQ(set.delta_poc_s0[0], -1);
  EXPECT_EQ(set.delta_poc_s0[1], -3);
  EXPECT_EQ(set.used_by_curr_pic_s0[1], 0);
  EXPECT_EQ(set.delta_poc_s1[0], 1);
  // Derived as ITU-T H.265 (7-61, 7-62) by hand: -1 itself, then -2 and -4; +1 moves to 0 and goes.
  const ShortTermRefPicSet& predicted = sps->short_term_ref_pic_sets[1];
  ASSERT_EQ(predicted.num_negative_pics, 3u);
  EXPECT_EQ(predicted.num_positive_pics, 0u);
  EXPECT_EQ(predicted.delta_poc_s0[0], -1);
  EXPECT_EQ(predicted.delta_poc_s0[1], -2);
  EXPECT_EQ(predicted.delta_poc_s0[2], -4);
  // This entry comes from -3, which was unused in set 0. The 1 shows that the flag is taken from
  // set 1's own bits and not inherited.
  EXPECT_EQ(predicted.used_by_curr_pic_s0[2], 1);
  EXPECT_EQ(sps->sps_temporal_mvp_enabled_flag, 1u);
  EXPECT_EQ(sps->sample_adaptive_offset_enabled_flag, 1u);
}

// One header section of ffmpeg's trace_headers: its title and fields in order.
struct Section {
  std::string title;
  std::vector<std::pair<std::string, int64_t>> fields;
  // Tells a field that is absent from one that is 0, which Get cannot do.
  bool Has(const std::string& name) const {
    for (const auto& f : fields) {
      if (f.first == name) return true;
    }
    return false;
  }
  // Returns the first field of that name, or 0 when there is none. The comparisons use this for
  // conditional fields: when the stream leaves one out, the parser's value is expected to be 0.
  int64_t Get(const std::string& name) const {
    for (const auto& f : fields) {
      if (f.first == name) return f.second;
    }
    return 0;
  }
};

// The sections of the packets (the demuxer's extradata, read first, is left out).
std::vector<Section> Trace(const std::string& path) {
  // ffmpeg logs to standard error, hence the redirection. The stream is copied, not decoded, and
  // the null output discards it.
  const std::string log = media_test::Run("ffmpeg -nostdin -hide_banner -i '" + path +
                                          "' -c copy -bsf:v trace_headers -f null - 2>&1");
  std::vector<Section> out;
  std::istringstream in(log);
  std::string line;
  // A field line holds a bit position, a name, the raw bits and the value. Titles must start with
  // a letter, so a field line, which starts with a digit, cannot be taken for one.
  const std::regex field(R"(\[trace_headers @ [^\]]*\] \d+\s+(\S+)\s+[01]+ = (-?\d+)\s*$)");
  const std::regex title(R"(\[trace_headers @ [^\]]*\] ([A-Za-z].*?)\s*$)");
  bool in_packets = false;
  std::smatch m;
  while (std::getline(in, line)) {
    // A section without a title ends at the first line that is not a field.
    if (!out.empty() && out.back().title.empty() && !std::regex_search(line, m, field)) out.pop_back();
    if (std::regex_search(line, m, field)) {
      if (in_packets && !out.empty()) out.back().fields.emplace_back(m[1], std::stoll(m[2]));
    } else if (std::regex_search(line, m, title)) {
      // Headers logged before the first packet belong to the extradata and would otherwise shift
      // the pairing with the stream's units.
      if (m[1].str().rfind("Packet:", 0) == 0) {
        in_packets = true;
      } else if (in_packets) {
        // SEI messages, delimiters and video parameter sets are not read by the parser.
        const std::string t = m[1];
        const bool kept = t == "Sequence Parameter Set" || t == "Picture Parameter Set" || t == "Slice Header" ||
                          t == "Slice Segment Header";
        // An unread unit still opens a section, with an empty title, so that its fields do not end
        // up in the section before it.
        out.push_back(Section{kept ? t : std::string(), {}});
      }
    }
  }
  if (!out.empty() && out.back().title.empty()) out.pop_back();
  std::vector<Section> kept;
  for (auto& section : out) {
    if (!section.title.empty()) kept.push_back(std::move(section));
  }
  return kept;
}

// One QP for each line that has a q= value, in file order. Adding 0.5 before the cast rounds to
// the nearest integer, so 29.97 gives 30.
std::vector<int> VstatsQp(const std::string& path) {
  std::ifstream in(path);
  std::vector<int> out;
  std::string line;
  const std::regex q(R"(q=\s*(-?[0-9.]+))");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, q)) out.push_back(static_cast<int>(std::stod(m[1]) + 0.5));
  }
  return out;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct StreamCase {
  const char* name;
  const char* args;
};

// Each ends with its x264 parameters, to which the test adds the statistics file.
const StreamCase kH264Cases[] = {
    {"cavlc_baseline", "-c:v libx264 -profile:v baseline -x264-params qp=28"},
    {"cabac_bframes", "-c:v libx264 -profile:v main -bf 3 -x264-params qp=24"},
    {"slices_weighted_pyramid", "-c:v libx264 -profile:v high -x264-params slices=4:weightp=2:bframes=3:b-pyramid=normal:ref=4:qp=35"},
    {"interlaced", "-c:v libx264 -x264-params interlaced=1:bframes=2:qp=30"},
    {"cavlc_multiref_low_qp", "-c:v libx264 -coder 0 -x264-params ref=5:bframes=1:qp=12:slices=2"},
    {"matrices_in_pps", "-c:v libx264 -profile:v high -x264-params cqm=jvt:qp=26:bframes=2"},
};

// The QP of each frame in coding order from x264's first-pass statistics.
std::vector<int> X264StatsQp(const std::string& path) {
  std::ifstream in(path);
  // Keyed by the out number, which counts frames in coding order, so the result has that order
  // however the lines are arranged.
  std::map<int, int> by_out;
  std::string line;
  // The space before q keeps the pattern from matching a longer key that ends in q. Lines without
  // both keys, such as the options line, are skipped.
  const std::regex row(R"(out:(\d+) .* q:([0-9.]+))");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, row)) by_out[std::stoi(m[1])] = static_cast<int>(std::stod(m[2]) + 0.5);
  }
  std::vector<int> out;
  for (const auto& kv : by_out) out.push_back(kv.second);
  return out;
}

// Every unit through the parser; the fields it keeps checked against the trace's sections in the
// same order, and the QP of each access unit against the encoder's statistics.
TEST(H264BitstreamParserTest, AgreesWithTraceHeaders) {
  for (const StreamCase& c : kH264Cases) {
    SCOPED_TRACE(c.name);
    media_test::MediaDir dir;
    const std::string stats = dir.File("x264.stats");
    // The colon continues the x264 parameter list at the end of the case's arguments, so anything
    // added after that list in kH264Cases would break the command.
    const std::string path = dir.Make("s.h264", media_test::VideoSource(320, 240, 30, 0.5) + " " + c.args +
                                                    ":pass=1:stats='" + stats + "'");
    ASSERT_FALSE(path.empty());
    const std::vector<Section> trace = Trace(path);
    const std::vector<int> qps = X264StatsQp(stats);
    std::vector<uint8_t> stream = ReadAll(path);
    ASSERT_FALSE(trace.empty());
    ASSERT_FALSE(qps.empty());

    H264BitstreamParser parser;
    size_t section = 0;
    int slices = 0;
    std::vector<int> au_qps;
    int last_qp = -1;
    auto units = FindNaluIndices(stream.data(), stream.size());
    for (const NaluIndex& u : units) {
      uint8_t* unit = stream.data() + u.payload_start_offset;
      const int type = unit[0] & 0x1F;
      // Units of each type go through the parser, also those without a trace section, and must be
      // accepted.
      ASSERT_TRUE(parser.ParseSlice(unit, u.payload_size)) << "unit type " << type;
      // SEI messages and access unit delimiters have no section in the trace; taking one for them
      // would pair the rest of the units with the wrong headers.
      if (type == 6 || type == 9) continue;
      ASSERT_LT(section, trace.size());
      const Section& s = trace[section++];
      if (type == 7) {
        ASSERT_EQ(s.title, "Sequence Parameter Set");
        EXPECT_EQ(parser.sps()->log2_max_frame_num_minus4, s.Get("log2_max_frame_num_minus4"));
        EXPECT_EQ(parser.sps()->pic_order_cnt_type, s.Get("pic_order_cnt_type"));
        EXPECT_EQ(parser.sps()->log2_max_pic_order_cnt_lsb_minus4, s.Get("log2_max_pic_order_cnt_lsb_minus4"));
        EXPECT_EQ(parser.sps()->delta_pic_order_always_zero_flag, s.Get("delta_pic_order_always_zero_flag"));
        EXPECT_EQ(parser.sps()->frame_mbs_only_flag, s.Get("frame_mbs_only_flag"));
        EXPECT_EQ(parser.sps()->separate_colour_plane_flag, s.Get("separate_colour_plane_flag"));
      } else if (type == 8) {
        ASSERT_EQ(s.title, "Picture Parameter Set");
        const PpsState& pps = *parser.pps();
        EXPECT_EQ(pps.entropy_coding_mode_flag, s.Get("entropy_coding_mode_flag"));
        EXPECT_EQ(pps.bottom_field_pic_order_in_frame_present_flag, s.Get("bottom_field_pic_order_in_frame_present_flag"));
        EXPECT_EQ(pps.weighted_pred_flag, s.Get("weighted_pred_flag"));
        EXPECT_EQ(pps.weighted_bipred_idc, s.Get("weighted_bipred_idc"));
        EXPECT_EQ(pps.num_ref_idx_l0_default_active_minus1, s.Get("num_ref_idx_l0_default_active_minus1"));
        EXPECT_EQ(pps.num_ref_idx_l1_default_active_minus1, s.Get("num_ref_idx_l1_default_active_minus1"));
        EXPECT_EQ(pps.pic_init_qp_minus26, s.Get("pic_init_qp_minus26"));
        EXPECT_EQ(pps.redundant_pic_cnt_present_flag, s.Get("redundant_pic_cnt_present_flag"));
      } else {
        ASSERT_EQ(s.title, "Slice Header");
        ++slices;
        EXPECT_EQ(parser.frame_num(), s.Get("frame_num"));
        EXPECT_EQ(parser.is_idr(), type == 5);
        // Only IDR slices carry idr_pic_id; for others Get would return 0 regardless of what the
        // parser holds.
        if (type == 5) {
          EXPECT_EQ(parser.idr_pic_id(), s.Get("idr_pic_id"));
        }
        // Slice types 5 to 9 repeat 0 to 4 for pictures whose slices share one type, so both 1 and
        // 6 are B.
        EXPECT_EQ(parser.is_b_slice(), s.Get("slice_type") % 5 == 1);
        ASSERT_TRUE(parser.last_slice_qp_delta().has_value());
        EXPECT_EQ(*parser.last_slice_qp_delta(), s.Get("slice_qp_delta"));
        // Operation 6 marks the current picture as a long-term reference. The name is compared by
        // its beginning, so an index behind it does not matter.
        bool mmco6 = false;
        for (const auto& f : s.fields) mmco6 |= f.first.find("memory_management_control_operation") == 0 && f.second == 6;
        EXPECT_EQ(parser.long_term(), mmco6);
        int qp = 0;
        ASSERT_TRUE(parser.GetLastSliceQp(&qp));
        // A new access unit starts with first_mb_in_slice 0 (one frame or one field each).
        if (s.Get("first_mb_in_slice") == 0 && last_qp >= 0) au_qps.push_back(last_qp);
        // Updated after the push above, so what is stored for an access unit is the QP of its last
        // slice. With four slices the first three values are overwritten.
        last_qp = qp;
      }
    }
    // No later slice closes the last access unit, so its QP is added here.
    if (last_qp >= 0) au_qps.push_back(last_qp);
    // Guards against a run that passes because hardly any slices were compared.
    EXPECT_GT(slices, 10);
    EXPECT_EQ(au_qps, qps);
  }
}

TEST(H264BitstreamParserTest, ScalingListStreamIsRefused) {
  // x264 puts its matrices in the PPS, which the parser never reads that far; an SPS with lists
  // is written by hand.
  Writer w;
  // 0x20 announces the third scaling list.
  w.Bits(100, 8).Bits(0, 8).Bits(40, 8).Ue(0).Ue(1).Ue(0).Ue(0).Bits(0, 1).Bits(1, 1).Bits(0x20, 8);
  w.Ue(0).Ue(0).Ue(2).Ue(1).Bits(0, 1).Ue(9).Ue(8).Bits(1, 1).Bits(1, 1).Bits(0, 1).Bits(0, 1);
  std::vector<uint8_t> stream = Join({w.Unit(0x67), Pps(0), IdrSlice(0)});
  H264BitstreamParser parser;
  EXPECT_FALSE(parser.ParseBitstream(stream.data(), stream.size()));
  EXPECT_FALSE(parser.sps().has_value());
  // ParseBitstream stopped at the refused SPS, so the other two units are now given to the same
  // parser one at a time. The PPS parses without an SPS, but the slice cannot, and the result is
  // an invalid stream, not an unsupported one.
  auto units = FindNaluIndices(stream.data(), stream.size());
  ASSERT_EQ(units.size(), 3u);
  EXPECT_TRUE(parser.ParseSlice(stream.data() + units[1].payload_start_offset, units[1].payload_size));
  EXPECT_EQ(parser.ParseNonParameterSetNalu(stream.data() + units[2].payload_start_offset, units[2].payload_size),
            H264BitstreamParser::kInvalidStream);
}

const StreamCase kH265Cases[] = {
    {"no_bframes", "-c:v libx265 -x265-params qp=30:bframes=0:log-level=none"},
    {"bframes_pyramid", "-c:v libx265 -x265-params qp=25:bframes=4:b-pyramid=1:ref=3:log-level=none"},
    {"slices_weighted", "-c:v libx265 -x265-params qp=35:slices=3:weightp=1:weightb=1:bframes=2:log-level=none"},
    {"scaling_lists_no_sao", "-c:v libx265 -x265-params qp=20:scaling-list=default:sao=0:log-level=none"},
    {"no_tmvp_low_qp", "-c:v libx265 -x265-params qp=8:tmvp=0:bframes=3:log-level=none"},
};

// The same walk as for H.264, with H.265 unit types and the QP taken from ffmpeg's vstats file.
// That option belongs to ffmpeg and not to the encoder's parameter list, so it stands before the
// case's arguments.
TEST(H265BitstreamParserTest, AgreesWithTraceHeaders) {
  for (const StreamCase& c : kH265Cases) {
    SCOPED_TRACE(c.name);
    media_test::MediaDir dir;
    const std::string stats = dir.File("vstats.txt");
    const std::string path = dir.Make("s.hevc", media_test::VideoSource(320, 240, 30, 0.5) +
                                                    " -vstats_file '" + stats + "' " + c.args);
    ASSERT_FALSE(path.empty());
    const std::vector<Section> trace = Trace(path);
    const std::vector<int> qps = VstatsQp(stats);
    std::vector<uint8_t> stream = ReadAll(path);
    ASSERT_FALSE(trace.empty());

    H264BitstreamParser parser;
    size_t section = 0;
    int slices = 0;
    std::vector<int> au_qps;
    int last_qp = -1;
    for (const NaluIndex& u : FindNaluIndices(stream.data(), stream.size())) {
      const uint8_t* unit = stream.data() + u.payload_start_offset;
      // The type is the six bits after the leading zero bit: 0x42 gives 33, an SPS.
      const int type = (unit[0] >> 1) & 0x3F;
      ASSERT_TRUE(parser.ParseH265Slice(unit, u.payload_size)) << "unit type " << type;
      // Sections are kept for SPS (33), PPS (34) and slice segments, types 0 to 9 and 16 to 21.
      // Other units are parsed but take no section.
      if (type != 33 && type != 34 && !(type <= 9 || (type >= 16 && type <= 21))) continue;
      ASSERT_LT(section, trace.size());
      const Section& s = trace[section++];
      if (type == 33) {
        ASSERT_EQ(s.title, "Sequence Parameter Set");
        const SpsState& sps = *parser.sps();
        EXPECT_EQ(sps.chroma_format_idc, s.Get("chroma_format_idc"));
        EXPECT_EQ(sps.log2_max_pic_order_cnt_lsb_minus4, s.Get("log2_max_pic_order_cnt_lsb_minus4"));
        EXPECT_EQ(sps.num_short_term_ref_pic_sets, s.Get("num_short_term_ref_pic_sets"));
        EXPECT_EQ(sps.long_term_ref_pics_present_flag, s.Get("long_term_ref_pics_present_flag"));
        EXPECT_EQ(sps.sps_temporal_mvp_enabled_flag, s.Get("sps_temporal_mvp_enabled_flag"));
        EXPECT_EQ(sps.sample_adaptive_offset_enabled_flag, s.Get("sample_adaptive_offset_enabled_flag"));
        // The block size is rebuilt from the traced logarithms, and both dimensions are rounded
        // up. With a size of 64, 320 x 240 gives 5 * 4 = 20.
        const int64_t ctb = int64_t{1} << (s.Get("log2_min_luma_coding_block_size_minus3") + 3 +
                                            s.Get("log2_diff_max_min_luma_coding_block_size"));
        EXPECT_EQ(sps.pic_size_in_ctbs_y, ((s.Get("pic_width_in_luma_samples") + ctb - 1) / ctb) *
                                              ((s.Get("pic_height_in_luma_samples") + ctb - 1) / ctb));
      } else if (type == 34) {
        ASSERT_EQ(s.title, "Picture Parameter Set");
        const PpsState& pps = *parser.pps();
        EXPECT_EQ(pps.dependent_slice_segments_enabled_flag, s.Get("dependent_slice_segments_enabled_flag"));
        EXPECT_EQ(pps.output_flag_present_flag, s.Get("output_flag_present_flag"));
        EXPECT_EQ(pps.num_extra_slice_header_bits, s.Get("num_extra_slice_header_bits"));
        EXPECT_EQ(pps.cabac_init_present_flag, s.Get("cabac_init_present_flag"));
        EXPECT_EQ(pps.num_ref_idx_l0_default_active_minus1, s.Get("num_ref_idx_l0_default_active_minus1"));
        EXPECT_EQ(pps.num_ref_idx_l1_default_active_minus1, s.Get("num_ref_idx_l1_default_active_minus1"));
        // H.265 calls this field init_qp_minus26; the parser keeps it in the member shared with
        // H.264.
        EXPECT_EQ(pps.pic_init_qp_minus26, s.Get("init_qp_minus26"));
        EXPECT_EQ(pps.weighted_pred_flag, s.Get("weighted_pred_flag"));
        EXPECT_EQ(pps.weighted_bipred_flag, s.Get("weighted_bipred_flag"));
        EXPECT_EQ(pps.lists_modification_present_flag, s.Get("lists_modification_present_flag"));
      } else if (type <= 21 && (type <= 9 || type >= 16)) {
        ASSERT_EQ(s.title, "Slice Segment Header");
        ++slices;
        ASSERT_TRUE(parser.last_slice_qp_delta().has_value());
        EXPECT_EQ(*parser.last_slice_qp_delta(), s.Get("slice_qp_delta"));
        // Checks a reference picture set coded in the slice header itself. Has is needed because
        // IDR slices lack the first flag and Get would report 0 for them as well. A traced
        // prediction flag means the SPS has sets of its own, and those slices are left out, since
        // their set may be coded as a difference instead of a plain list.
        if (s.Has("short_term_ref_pic_set_sps_flag") && s.Get("short_term_ref_pic_set_sps_flag") == 0 &&
            !s.Has("inter_ref_pic_set_prediction_flag")) {
          const SpsState& sps = *parser.sps();
          // The parser stores the slice's own set in the slot right after those of the SPS.
          const ShortTermRefPicSet& set = sps.short_term_ref_pic_sets[sps.num_short_term_ref_pic_sets];
          EXPECT_EQ(set.num_negative_pics, s.Get("num_negative_pics"));
          EXPECT_EQ(set.num_positive_pics, s.Get("num_positive_pics"));
          int32_t poc = 0;
          for (uint32_t i = 0; i < set.num_negative_pics; ++i) {
            // Each distance is relative to the picture before it, so the expected value is
            // accumulated: coded 0 and 1 give -1 and then -3.
            poc -= static_cast<int32_t>(s.Get("delta_poc_s0_minus1[" + std::to_string(i) + "]")) + 1;
            EXPECT_EQ(set.delta_poc_s0[i], poc);
            EXPECT_EQ(set.used_by_curr_pic_s0[i], s.Get("used_by_curr_pic_s0_flag[" + std::to_string(i) + "]"));
          }
          // Positive distances count from the current picture again, not from the last negative
          // one.
          poc = 0;
          for (uint32_t i = 0; i < set.num_positive_pics; ++i) {
            poc += static_cast<int32_t>(s.Get("delta_poc_s1_minus1[" + std::to_string(i) + "]")) + 1;
            EXPECT_EQ(set.delta_poc_s1[i], poc);
          }
        }
        int qp = 0;
        ASSERT_TRUE(parser.GetLastSliceQp(&qp));
        if (s.Get("first_slice_segment_in_pic_flag") == 1 && last_qp >= 0) au_qps.push_back(last_qp);
        last_qp = qp;
      }
    }
    if (last_qp >= 0) au_qps.push_back(last_qp);
    EXPECT_GT(slices, 10);
    EXPECT_EQ(au_qps, qps);
  }
}

// A slice too short to reach its QP delta is accepted and leaves the earlier QP in place, unlike
// the H.264 slice above whose out-of-range delta fails and clears it.
TEST(H265BitstreamParserTest, TruncatedSliceKeepsThePreviousQp) {
  media_test::MediaDir dir;
  const std::string path = dir.Make("s.hevc", media_test::VideoSource() + " -frames:v 2 -c:v libx265 -x265-params qp=30:log-level=none");
  ASSERT_FALSE(path.empty());
  std::vector<uint8_t> stream = ReadAll(path);
  auto units = FindNaluIndices(stream.data(), stream.size());
  H264BitstreamParser parser;
  int first_qp = -1;
  for (const NaluIndex& u : units) {
    const uint8_t* unit = stream.data() + u.payload_start_offset;
    const int type = (unit[0] >> 1) & 0x3F;
    // Types below 32 are the slice units; a known first_qp means one has already been parsed.
    if (type < 32 && first_qp >= 0) {
      // Only the two header bytes and one more of the second picture's slice.
      EXPECT_TRUE(parser.ParseH265Bitstream(stream.data() + u.start_offset, u.payload_start_offset - u.start_offset + 3));
      int qp = 0;
      ASSERT_TRUE(parser.GetLastSliceQp(&qp));
      EXPECT_EQ(qp, first_qp);
      return;
    }
    // The units before the cut slice go through the same parser, because it needs their parameter
    // sets and the first QP.
    ASSERT_TRUE(parser.ParseH265Slice(unit, u.payload_size));
    if (type < 32) {
      ASSERT_TRUE(parser.GetLastSliceQp(&first_qp));
    }
  }
  // Reached only when no second slice unit turned up, in which case the truncation was not tested
  // at all.
  FAIL() << "no second picture";
}

}  // namespace
