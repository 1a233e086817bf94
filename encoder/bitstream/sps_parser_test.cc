/*
 * Checks both parsers and the bit reader beneath them, first on payloads written bit by bit and
 * then on short streams made for the test. BaselineHead writes a good SPS up to the VUI flag, so a
 * test adds its own ending, calls Finish for the stop bit and hands the bytes to Parse. The last
 * test compares picture sizes with what a probe reports, then feeds both parsers shortened copies
 * and the H.264 one damaged copies too.
 */
#include "encoder/bitstream/sps_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/fixtures/media/media_fixture.h"
#include "encoder/bitstream/h2645_nal_unit.h"

namespace {

// Writes bit fields and Exp-Golomb codes, then the stop bit.
class BitWriter {
 public:
  // Writes the most significant bit first, the order in which GetBitContext reads.
  BitWriter& Bits(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back((v >> i) & 1);
    return *this;
  }
  // Writes v + 1 in binary after one zero fewer than it has bits: 19 becomes 20, or 10100, behind
  // four zeros, 9 bits in all.
  BitWriter& Ue(uint64_t v) {
    uint64_t x = v + 1;
    int n = 0;
    while ((x >> n) > 1) ++n;
    Bits(0, n);
    return Bits(x, n + 1);
  }
  BitWriter& Se(int64_t v) { return Ue(v > 0 ? 2 * v - 1 : -2 * v); }
  // No escape bytes are inserted, yet the reader strips them, so a test must not write fields that
  // line up as bytes 00 00 03.
  std::vector<uint8_t> Finish() {
    // The stop bit is added even on a byte boundary, where it becomes a byte of 0x80. The reader
    // finds the end of the data by it.
    bits_.push_back(1);
    while (bits_.size() % 8) bits_.push_back(0);
    std::vector<uint8_t> out(bits_.size() / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i) out[i / 8] |= bits_[i] << (7 - i % 8);
    return out;
  }

 private:
  std::vector<int> bits_;
};

// A Baseline SPS payload up to the VUI flag: 320 x 240, no cropping.
BitWriter BaselineHead(uint64_t sps_id, int profile = 66) {
  BitWriter w;
  // The 8 zero bits are the six constraint flags and the two bits skipped after them; 30 is the
  // level.
  w.Bits(profile, 8).Bits(0, 8).Bits(30, 8).Ue(sps_id);
  if (profile == 100) w.Ue(1).Ue(0).Ue(0).Bits(0, 1).Bits(0, 1);  // 4:2:0, 8 bits, no matrices
  // Order count type 2 has no further fields. Sizes are coded minus one, so 19 and 14 mean 20 by
  // 15 macroblocks, or 320 x 240.
  w.Ue(0).Ue(2).Ue(1).Bits(0, 1).Ue(19).Ue(14).Bits(1, 1).Bits(1, 1).Bits(0, 1);
  return w;
}

// The local struct serves tests that only look at the return code.
int Parse(std::vector<uint8_t> payload, H264SpsInfo* sps = nullptr, bool strict = false) {
  H264SpsInfo local;
  return ParseH264Sps(sps ? sps : &local, payload.data(), static_cast<int32_t>(payload.size()), strict);
}

TEST(SpsParserTest, SequenceParameterSetIds) {
  H264SpsInfo sps;
  // The single 0 bit is the VUI flag that BaselineHead leaves to its caller.
  ASSERT_EQ(Parse(BaselineHead(31).Bits(0, 1).Finish(), &sps), 0);
  EXPECT_EQ(sps.sps_id, 31u);
  EXPECT_EQ(sps.mb_width, 20);
  EXPECT_EQ(sps.mb_height, 15);
  // No aspect ratio was sent, so the parser turned the 0 denominator into 1.
  EXPECT_EQ(sps.sar_den, 1);
  // The short reader cannot tell 31 to 34 apart: they are all id 31, and the fields after the
  // id still line up. 35 and beyond read as 32, out of range.
  for (uint64_t id : {32, 33, 34}) {
    SCOPED_TRACE(id);
    H264SpsInfo read;
    ASSERT_EQ(Parse(BaselineHead(id).Bits(0, 1).Finish(), &read), 0);
    EXPECT_EQ(read.sps_id, 31u);
    EXPECT_EQ(read.mb_width, 20);
    EXPECT_EQ(read.mb_height, 15);
  }
  EXPECT_EQ(Parse(BaselineHead(35).Bits(0, 1).Finish()), -2);
  EXPECT_EQ(Parse(BaselineHead(62).Bits(0, 1).Finish()), -2);
  EXPECT_EQ(Parse(BaselineHead(1000).Bits(0, 1).Finish()), -2);
}

TEST(SpsParserTest, ShortExpGolombReader) {
  struct Case {
    uint64_t coded;
    uint32_t read;
    int64_t length;  // bits skipped
  };
  // Values sit on both sides of the points where the code grows: 14 takes 7 bits and 15 takes 9,
  // 62 takes 11 and 63 takes 13.
  const Case cases[] = {
      {0, 0, 1},     {1, 1, 3},     {14, 14, 7},    {15, 15, 9},    {30, 30, 9},     {31, 31, 11},
      {34, 31, 11},  {35, 32, 11},  {62, 32, 11},   {63, 32, 13},   {126, 32, 13},   {127, 32, 15},
      {254, 32, 15}, {255, 32, 17}, {510, 32, 17},  {511, 32, 19},  {1022, 32, 19},  {5000, 32, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coded);
    // The 3-bit field after the code is a marker that shows whether the skip ended in the right
    // place.
    const std::vector<uint8_t> data = BitWriter().Ue(c.coded).Bits(5, 3).Finish();
    GetBitContext gb(data.data(), static_cast<int32_t>(data.size()), false);
    EXPECT_EQ(gb.ReadUeShort(), c.read);
    EXPECT_EQ(gb.index(), c.length);
    // From 1023 on a code has ten or more zeros and is longer than the 19 bits skipped, so the
    // marker is not where the reader stands.
    if (c.coded < 1023) EXPECT_EQ(gb.ReadBits(3), 5u);  // the next field is where it was written
  }
}

TEST(SpsParserTest, HighProfileChecks) {
  // These payloads end at the field to be refused, so each code must come from that check and not
  // from a later one.
  BitWriter separate;
  separate.Bits(100, 8).Bits(0, 8).Bits(30, 8).Ue(0).Ue(3).Bits(1, 1);
  EXPECT_EQ(Parse(separate.Finish()), -4);
  BitWriter depths;
  // Depths of 10 and 8 bits differ.
  depths.Bits(100, 8).Bits(0, 8).Bits(30, 8).Ue(0).Ue(1).Ue(2).Ue(0);
  EXPECT_EQ(Parse(depths.Finish()), -5);
  BitWriter chroma;
  chroma.Bits(100, 8).Bits(0, 8).Bits(30, 8).Ue(0).Ue(4);
  EXPECT_EQ(Parse(chroma.Finish()), -3);
  BitWriter deep;
  // The depths agree, but 7 + 8 = 15 is over the limit of 14.
  deep.Bits(100, 8).Bits(0, 8).Bits(30, 8).Ue(0).Ue(1).Ue(7).Ue(7);
  EXPECT_EQ(Parse(deep.Finish()), -6);
  EXPECT_EQ(Parse(BaselineHead(0, 100).Bits(0, 1).Finish()), 0);
}

TEST(SpsParserTest, VuiFields) {
  H264SpsInfo sps;
  // aspect_ratio_idc 17 is illegal; 255 carries its own ratio.
  EXPECT_EQ(Parse(BaselineHead(0).Bits(1, 1).Bits(1, 1).Bits(17, 8).Finish()), -14);
  auto vui = [](BitWriter w, uint32_t tick, uint32_t scale, uint64_t reorder) {
    w.Bits(1, 1).Bits(1, 1).Bits(255, 8).Bits(4, 16).Bits(3, 16);  // sar 4:3
    w.Bits(0, 1).Bits(0, 1).Bits(0, 1);                              // overscan, signal, chroma loc
    w.Bits(1, 1).Bits(tick, 32).Bits(scale, 32).Bits(1, 1);          // timing
    w.Bits(0, 1).Bits(0, 1).Bits(0, 1);                              // no HRD, pic_struct
    // The restriction block: the flag, the motion vector flag, two denominators, two vector
    // lengths, the reorder count and the buffer size.
    w.Bits(1, 1).Bits(1, 1).Ue(2).Ue(1).Ue(16).Ue(16).Ue(reorder).Ue(4);
    return w.Finish();
  };
  ASSERT_EQ(Parse(vui(BaselineHead(0), 1, 60, 2), &sps), 0);
  EXPECT_EQ(sps.sar_num, 4);
  EXPECT_EQ(sps.sar_den, 3);
  EXPECT_EQ(sps.timing_info_present_flag, 1);
  EXPECT_EQ(sps.time_scale, 60u);
  EXPECT_EQ(sps.num_reorder_frames, 2);
  EXPECT_EQ(sps.max_dec_frame_buffering, 4u);
  // A zero time scale clears the timing and still succeeds.
  ASSERT_EQ(Parse(vui(BaselineHead(0), 1, 0, 2), &sps), 0);
  EXPECT_EQ(sps.timing_info_present_flag, 0);
  // More than 16 frames to reorder: clipped and refused.
  EXPECT_EQ(Parse(vui(BaselineHead(0), 1, 60, 17), &sps), -14);
  // The clipped value can be read although the call failed.
  EXPECT_EQ(sps.num_reorder_frames, 16);
}

TEST(SpsParserTest, BitReaderAndUnescaping) {
  const std::vector<uint8_t> escaped = {0x11, 0x00, 0x00, 0x03, 0x01, 0x22};
  std::vector<uint8_t> out(escaped.size());
  int32_t n = 0;
  // All 6 source bytes are consumed but 5 are written, which is why out is resized to n.
  EXPECT_EQ(ExtractRbsp(out.data(), &n, escaped.data(), static_cast<int32_t>(escaped.size())), 6);
  out.resize(n);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x11, 0x00, 0x00, 0x01, 0x22}));
  const std::vector<uint8_t> stop = {0xAB, 0x80};
  // The whole second byte is stop bit and padding, leaving 8 bits of data.
  EXPECT_EQ(GetBitContext(stop.data(), 2, false).size_in_bits(), 8);
  const std::vector<uint8_t> padded = {0xAB, 0x80, 0x00, 0x00};
  // Ending in a zero byte, all 32 bits count; strict trims the zeros first and finds the stop bit.
  EXPECT_EQ(GetBitContext(padded.data(), 4, false).size_in_bits(), 32);
  EXPECT_EQ(GetBitContext(padded.data(), 4, true).size_in_bits(), 8);
  // Past the end: zeros, and the reader knows it ran over.
  GetBitContext gb(stop.data(), 2, false);
  EXPECT_EQ(gb.ReadBits(8), 0xABu);
  // The stop bit is still readable past the 8 data bits, and the 24 bits after its byte are zeros.
  EXPECT_EQ(gb.ReadBits(32), 0x80000000u);
  EXPECT_TRUE(gb.Overread());
  // Only zeros remain, more than the 12 that ReadUe32 accepts.
  EXPECT_EQ(gb.ReadUe32(), 0xFFFFFFFFu);
}

TEST(SpsParserTest, RealStreamsAgreeWithFfprobe) {
  media_test::MediaDir dir;
  struct Case {
    const char* name;
    const char* args;
    int codec;
  };
  const Case cases[] = {
      {"a.h264", "-c:v libx264 -pix_fmt yuv420p", 1},
      {"b.h264", "-c:v libx264 -profile:v baseline -pix_fmt yuv420p", 1},
      {"c.hevc", "-c:v libx265 -x265-params log-level=0", 4},
  };
  for (const Case& c : cases) {
    // Both sizes need cropping in H.264: 1080 lines are coded as 1088, and 1278 x 718 as 1280 x
    // 720.
    for (const char* size : {"1920x1080", "1278x718"}) {
      SCOPED_TRACE(std::string(c.name) + " " + size);
      const std::string path = dir.Make(c.name, std::string("-f lavfi -i testsrc2=size=") + size +
                                                    ":rate=25:duration=0.04 -frames:v 1 " + c.args);
      ASSERT_FALSE(path.empty());
      media_test::ProbeResult probe = media_test::Probe(path);
      const std::string s = probe.Stream("video");
      std::string bytes = media_test::Run("cat '" + path + "'");
      H2645NalUnit nal;
      ASSERT_EQ(nal.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), c.codec,
                          1, false),
                0);
      const NalRecord* sps = nullptr;
      for (const auto& u : nal.Units()) {
        // SPS units have type 7 in H.264 and 33 in H.265. If there are several, the last one is
        // used.
        if (u.type == (c.codec == 1 ? 7 : 33)) sps = &u;
      }
      ASSERT_NE(sps, nullptr);
      int32_t w = 0, h = 0;
      if (c.codec == 1) {
        H264SpsInfo info;
        ASSERT_EQ(ParseH264Sps(&info, sps->payload, sps->payload_length), 0);
        // The crop fields are already in luma samples, so they are subtracted without scaling.
        w = info.mb_width * 16 - info.crop_left - info.crop_right;
        h = info.mb_height * 16 - info.crop_top - info.crop_bottom;
        EXPECT_EQ(info.level_idc, probe.Int(s + "level"));
        EXPECT_EQ(info.profile_idc, probe.Get(s + "profile") == "High" ? 100 : 66);
      } else {
        ASSERT_EQ(ParseHevcSps(sps->payload, sps->payload_length, &w, &h), 0);
      }
      EXPECT_EQ(w, probe.Int(s + "width"));
      EXPECT_EQ(h, probe.Int(s + "height"));

      // Every truncation and random damage is a result, never a read outside the payload.
      std::mt19937 gen(7);
      // The generator has a constant seed, so each run damages the same bits. Return codes are
      // ignored here because any result is acceptable.
      for (int32_t cut = 0; cut <= sps->payload_length; ++cut) {
        // The copy holds just cut bytes, which lets a memory checker notice a read beyond them.
        std::vector<uint8_t> copy(sps->payload, sps->payload + cut);
        H264SpsInfo info;
        int32_t ww, hh;
        ParseH264Sps(&info, copy.data(), cut);
        ParseHevcSps(copy.data(), cut, &ww, &hh);
        // Flips one bit. The test for cut > 0 avoids a modulo by zero on the empty copy.
        if (cut > 0) copy[gen() % cut] ^= static_cast<uint8_t>(1 << (gen() % 8));
        ParseH264Sps(&info, copy.data(), cut, true);
      }
    }
  }
}

}  // namespace
