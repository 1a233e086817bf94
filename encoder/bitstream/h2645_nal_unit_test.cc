/*
 * Tests the NAL splitter on small hand-written arrays for start codes, length prefixes and avcC
 * records, and on an hvcC record taken from a freshly encoded file. Parse adds to the units it
 * already holds, so each successful parse gets its own H2645NalUnit. Where a fallback or an early
 * stop is expected, a log capture made beforehand counts the message.
 */
#include "encoder/bitstream/h2645_nal_unit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/media/media_fixture.h"

namespace {

// Taking ints lets the byte lists be written without casts.
std::vector<uint8_t> B(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

TEST(NalUnitTest, AnnexBUnitsWithTheirPrefixes) {
  H2645NalUnit nal;
  auto four = B({0, 0, 0, 1});
  // Four bytes are refused for their size alone, although they form a whole start code.
  EXPECT_EQ(nal.Parse(four.data(), 4, 1, 1, false), -1);
  EXPECT_EQ(nal.Parse(nullptr, 10, 1, 1, false), -1);
  // Format 3 is refused before any byte is read, so the size may be one more than the array holds.
  EXPECT_EQ(nal.Parse(four.data(), 4 + 1, 1, 3, false), -2);

  auto five = B({0, 0, 1, 0x65, 0x88});
  H2645NalUnit one;
  ASSERT_EQ(one.Parse(five.data(), 5, 1, 1, false), 0);
  ASSERT_EQ(one.Units().size(), 1u);
  EXPECT_EQ(one.Units()[0].type, 5);
  EXPECT_EQ(one.Units()[0].nal_length, 2);

  auto two = B({0, 0, 0, 1, 0x67, 0xaa, 0xbb, 0, 0, 1, 0x68, 0xcc});
  H2645NalUnit pair;
  ASSERT_EQ(pair.Parse(two.data(), static_cast<int32_t>(two.size()), 1, 1, false), 0);
  ASSERT_EQ(pair.Units().size(), 2u);
  EXPECT_EQ(pair.Units()[0].type, 7);
  // 0x67 is 011 00111 in binary: reference idc 3, then type 7.
  EXPECT_EQ(pair.Units()[0].reference_idc, 3);
  EXPECT_EQ(pair.Units()[0].unit_length - pair.Units()[0].nal_length, 4);
  EXPECT_EQ(pair.Units()[0].nal_length, 3);
  EXPECT_EQ(pair.Units()[1].type, 8);
  // The byte before this start code is bb, not zero, so the prefix is three bytes long.
  EXPECT_EQ(pair.Units()[1].unit_length - pair.Units()[1].nal_length, 3);
  EXPECT_EQ(pair.Units()[1].payload_length, 1);

  // Extra zeros before a start code stay with the unit before it.
  auto zeros = B({0, 0, 1, 0x41, 0x11, 0, 0, 0, 0, 1, 0x41, 0x22});
  H2645NalUnit z;
  ASSERT_EQ(z.Parse(zeros.data(), static_cast<int32_t>(zeros.size()), 1, 1, false), 0);
  ASSERT_EQ(z.Units().size(), 2u);
  EXPECT_EQ(z.Units()[0].nal_length, 3);  // 41 11 00
  // Of the four zeros, one stayed with the first unit; 00 00 00 01 41 22 is left.
  EXPECT_EQ(z.Units()[1].unit_length, 6);

  auto none = B({1, 2, 3, 4, 5, 6, 7, 8});
  H2645NalUnit empty;
  // Data without a start code is not an error; it just yields no units.
  EXPECT_EQ(empty.Parse(none.data(), 8, 1, 1, false), 0);
  EXPECT_TRUE(empty.Units().empty());

  // H.265 headers: type from bits 1..6, temporal id from the second byte.
  auto hevc = B({0, 0, 0, 1, 0x40, 0x01, 0xaa, 0, 0, 0, 1, 0x26, 0x01, 0xbb});
  H2645NalUnit h;
  ASSERT_EQ(h.Parse(hevc.data(), static_cast<int32_t>(hevc.size()), 4, 1, false), 0);
  ASSERT_EQ(h.Units().size(), 2u);
  // 0x40 shifted right by one is 32, and 0x26 below gives 19.
  EXPECT_EQ(h.Units()[0].type, 32);
  EXPECT_EQ(h.Units()[0].temporal_id, 0);
  EXPECT_EQ(h.Units()[1].type, 19);
  EXPECT_EQ(h.Units()[1].payload_length, 1);
}

TEST(NalUnitTest, LengthPrefixedKeepsOnlyCompleteUnits) {
  auto data = B({0, 0, 0, 2, 0x65, 0x01, 0, 0, 0, 1, 0x41, 0, 0, 0, 9, 0x41, 0x02});
  H2645NalUnit nal;
  ASSERT_EQ(nal.Parse(data.data(), static_cast<int32_t>(data.size()), 1, 2, false), 0);
  // The third prefix announces 9 bytes and 2 follow, so that unit is dropped.
  ASSERT_EQ(nal.Units().size(), 2u);
  EXPECT_EQ(nal.Units()[0].type, 5);
  EXPECT_EQ(nal.Units()[1].nal_length, 1);
  // A zero-length last unit has no header to read.
  auto zero = B({0, 0, 0, 1, 0x65, 0, 0, 0, 0});
  H2645NalUnit z;
  ASSERT_EQ(z.Parse(zero.data(), static_cast<int32_t>(zero.size()), 4, 2, false), 0);
  // Read as H.265, the one-byte first unit is too short for the two-byte header as well, yet both
  // units are listed.
  ASSERT_EQ(z.Units().size(), 2u);
  EXPECT_EQ(z.Units()[1].nal_length, 0);
  EXPECT_EQ(z.Units()[1].payload_length, 0);

  uint8_t* out = nullptr;
  int32_t size = -1;
  nal.ToAnnexB(&out, &size);
  // Units of 2 and 1 bytes give 6 + 5 = 11 bytes.
  EXPECT_EQ(std::vector<uint8_t>(out, out + size), B({0, 0, 0, 1, 0x65, 0x01, 0, 0, 0, 1, 0x41}));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(out[size + i], 0);
  delete[] out;
  H2645NalUnit nothing;
  // An empty list still allocates the 32 zero bytes, so the buffer has to be freed here too.
  nothing.ToAnnexB(&out, &size);
  EXPECT_EQ(size, 0);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(out[i], 0);
  delete[] out;
}

TEST(NalUnitTest, ConfigurationRecords) {
  // avcC with one SPS and one PPS.
  auto avcc = B({1, 0x64, 0, 0x1f, 0xff, 0xe1, 0, 3, 0x67, 0x64, 0x00, 1, 0, 2, 0x68, 0xee});
  // In this record the SPS length is at bytes 6 and 7, the SPS at 8 to 10, the PPS count at 11,
  // its length at 12 and 13, and the PPS at 14 and 15.
  H2645NalUnit nal;
  ASSERT_EQ(nal.Parse(avcc.data(), static_cast<int32_t>(avcc.size()), 1, 2, true), 0);
  ASSERT_EQ(nal.Units().size(), 2u);
  EXPECT_EQ(nal.Units()[0].type, 7);
  EXPECT_EQ(nal.Units()[0].nal_length, 3);
  EXPECT_EQ(nal.Units()[0].payload_length, 2);
  EXPECT_EQ(nal.Units()[1].type, 8);
  // Cut short in each array, and a record that ends where the PPS count should be.
  for (size_t cut : {7u, 10u}) {
    // Seven bytes split the SPS length field in half; ten leave out the last SPS byte.
    H2645NalUnit s;
    EXPECT_EQ(s.Parse(avcc.data(), static_cast<int32_t>(cut), 1, 2, true), -2) << cut;
  }
  H2645NalUnit no_pps_count;
  EXPECT_EQ(no_pps_count.Parse(avcc.data(), 11, 1, 2, true), -3);
  // The SPS read before the failure stays in the list.
  EXPECT_EQ(no_pps_count.Units().size(), 1u);
  H2645NalUnit pps_cut;
  // Fifteen bytes leave out the last byte of the PPS.
  EXPECT_EQ(pps_cut.Parse(avcc.data(), 15, 1, 2, true), -3);
  H2645NalUnit other;
  EXPECT_EQ(other.Parse(avcc.data(), static_cast<int32_t>(avcc.size()), 2, 2, true), -4);
  // A record that is really Annex B.
  media_test::LogCapture log;
  auto annexb = B({0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0x01});
  H2645NalUnit fallback;
  ASSERT_EQ(fallback.Parse(annexb.data(), static_cast<int32_t>(annexb.size()), 1, 2, true), 0);
  EXPECT_EQ(fallback.Units().size(), 2u);
  EXPECT_EQ(log.Count("not avcc. try annexb."), 1);
}

TEST(NalUnitTest, HvcCOfARealStream) {
  media_test::MediaDir dir;
  const std::string path = dir.Make("h.mp4", media_test::VideoSource(64, 48, 10, 0.2) +
                                                 " -c:v libx265 -x265-params log-level=0 -tag:v hvc1");
  ASSERT_FALSE(path.empty());
  media_test::ProbeResult probe = media_test::Probe(path, "-show_data");
  // The probe prints the extradata as a hex dump, which has to become bytes again before parsing.
  const std::string record = media_test::FromHexDump(probe.Get(probe.Stream("video") + "extradata"));
  const auto* data = reinterpret_cast<const uint8_t*>(record.data());
  H2645NalUnit nal;
  ASSERT_EQ(nal.Parse(data, static_cast<int32_t>(record.size()), 4, 2, true), 0);
  std::vector<int> types;
  for (const auto& u : nal.Units()) types.push_back(u.type);
  // VPS, SPS, PPS and a prefix SEI, in the order of the record's arrays.
  EXPECT_EQ(types, (std::vector<int>{32, 33, 34, 39}));
  // Every cut of the record stops inside it.
  for (size_t cut = 5; cut < record.size(); ++cut) {
    // The copy is exactly as long as the cut, so a read beyond it leaves the allocation instead of
    // finding the rest of the record.
    std::vector<uint8_t> copy(data, data + cut);
    H2645NalUnit part;
    int ret = part.Parse(copy.data(), static_cast<int32_t>(cut), 4, 2, true);
    EXPECT_TRUE(ret == 0 || ret == -5) << cut;
    // Units kept from a cut record must still end inside the copy.
    for (const auto& u : part.Units()) EXPECT_LE(u.nal + u.nal_length, copy.data() + cut);
  }
}

TEST(NalUnitTest, LengthPrefixesBecomeStartCodesInPlace) {
  auto data = B({0, 0, 0, 2, 0x65, 0x01, 0, 0, 0, 1, 0x41, 0, 0, 0, 9, 0x41});
  ConvertLengthPrefixToStartCode(data.data(), static_cast<int32_t>(data.size()));
  // The last length runs past the end: its prefix stays.
  EXPECT_EQ(data, B({0, 0, 0, 1, 0x65, 0x01, 0, 0, 0, 1, 0x41, 0, 0, 0, 9, 0x41}));
  media_test::LogCapture log;
  auto zero = B({0, 0, 0, 1, 0x65, 0, 0, 0, 0, 0, 0, 0, 1, 0x41});
  ConvertLengthPrefixToStartCode(zero.data(), static_cast<int32_t>(zero.size()));
  // A length of 1 has the same bytes as a start code, so the first prefix looks untouched. The
  // zero length at offset 5 then stops the walk before the last unit.
  EXPECT_EQ(zero, B({0, 0, 0, 1, 0x65, 0, 0, 0, 0, 0, 0, 0, 1, 0x41}));
  EXPECT_EQ(log.Count("read size 5 size 14 sliceLength 0"), 1);
}

}  // namespace
