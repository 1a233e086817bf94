// Temporal layers: the reference pattern in nal_ref_idc, the prefix units that carry the
// temporal ids, and streams FFmpeg decodes to the reconstruction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "h264enc/core/bitstream_test_util.h"
#include "h264enc/core/encoding_test_util.h"

namespace {

using h264enc_test::EncodeStream;
using h264enc_test::ReadAll;
using h264enc_test::StreamOptions;
using h264enc_test::StreamResult;
using h264enc_test::TempDir;
using h264enc_test::TracedUnit;

struct Unit {
  int32_t iType, iRefIdc, iTemporalId;
  std::vector<uint8_t> aBytes;
};

// NAL units in stream order; a prefix unit's temporal id from its header extension.
std::vector<Unit> Units(const TempDir& sDir) {
  const std::vector<uint8_t> a = ReadAll(sDir.Path() + "/out.264");
  std::vector<Unit> aUnits;
  for (const std::vector<uint8_t>& n : h264enc_test::SplitAnnexB(a.data(), a.size())) {
    if (n.empty()) continue;
    Unit u = {n[0] & 31, (n[0] >> 5) & 3, -1, n};
    if ((u.iType == 14 || u.iType == 20) && n.size() >= 4) u.iTemporalId = n[3] >> 5;
    aUnits.push_back(u);
  }
  return aUnits;
}

// The prefix unit's header extension and body, read from its bytes: the SVC extension of the
// base layer, IDR as the slice is, discardable exactly when nothing refers to it, and for a
// reference picture a body of two zero flags and the stop bit.
void ExpectPrefixOf(const Unit& p, const Unit& sSlice) {
  ASSERT_GE(p.aBytes.size(), 4u);
  const std::vector<uint8_t>& a = p.aBytes;
  EXPECT_EQ(a[1] >> 7, 1);                                 // svc_extension_flag
  EXPECT_EQ((a[1] >> 6) & 1, sSlice.iType == 5 ? 1 : 0);  // idr_flag
  EXPECT_EQ(a[1] & 63, 0);                                 // priority_id
  EXPECT_EQ(a[2], 0x80);  // no_inter_layer_pred_flag, dependency_id 0, quality_id 0
  EXPECT_EQ((a[3] >> 4) & 1, 0);                           // use_ref_base_pic_flag
  EXPECT_EQ((a[3] >> 3) & 1, p.iRefIdc == 0 ? 1 : 0);      // discardable_flag
  EXPECT_EQ(a[3] & 7, 7);                                  // output_flag, reserved_three_2bits
  if (p.iRefIdc == 0) {
    EXPECT_EQ(a.size(), 4u);
  } else {
    h264enc_test::RbspReader r(a, 4);
    EXPECT_EQ(r.U(1), 0u);  // store_ref_base_pic_flag
    EXPECT_EQ(r.U(1), 0u);  // additional_prefix_nal_unit_extension_flag
    EXPECT_TRUE(r.AtTrailingBits());
  }
}

TEST(TemporalLayerTest, ReferencePatternAndPrefixUnits) {
  struct Case {
    int32_t iLayers;
    std::vector<int32_t> aRefIdc;  // of the slices of the first group and the next picture
    std::vector<int32_t> aTemporalIds;
  };
  const Case kCases[] = {
      {1, {3, 3, 3}, {0, 0, 0}},
      {2, {3, 0, 3}, {0, 1, 0}},
      {3, {3, 0, 1, 0, 3}, {0, 2, 1, 2, 0}},
      {4, {3, 0, 1, 0, 3, 0, 1, 0, 3}, {0, 3, 2, 3, 1, 3, 2, 3, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.iLayers) + " temporal layers");
    TempDir sDir;
    StreamOptions o;
    o.uiIntraPeriod = 0;
    o.iLoopFilterDisableIdc = 0;
    o.iTemporalLayerNum = c.iLayers;
    o.bPrefixNal = true;
    const int32_t iFrames = 18;
    const StreamResult r = EncodeStream(sDir, "testsrc2", 64, 48, 28, iFrames, o);
    ASSERT_TRUE(r.bOk);
    for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
    std::string sLog;
    std::vector<int32_t> aRefIdc;
    for (const TracedUnit& u : h264enc_test::TraceHeaders(sDir.Path() + "/out.264", &sLog)) {
      if (u.sKind.find("Slice") != std::string::npos && u.Has("nal_ref_idc")) {
        aRefIdc.push_back(static_cast<int32_t>(u["nal_ref_idc"]));
      }
    }
    ASSERT_EQ(aRefIdc.size(), static_cast<size_t>(iFrames)) << sLog;
    EXPECT_EQ(std::vector<int32_t>(aRefIdc.begin(), aRefIdc.begin() + c.aRefIdc.size()), c.aRefIdc);
    // Every slice comes after a prefix unit with its temporal id and nal_ref_idc.
    std::vector<int32_t> aIds;
    const std::vector<Unit> aUnits = Units(sDir);
    for (size_t i = 0; i < aUnits.size(); ++i) {
      if (aUnits[i].iType != 1 && aUnits[i].iType != 5) continue;
      ASSERT_GT(i, 0u);
      EXPECT_EQ(aUnits[i - 1].iType, 14);
      EXPECT_EQ(aUnits[i - 1].iRefIdc, aUnits[i].iRefIdc);
      ExpectPrefixOf(aUnits[i - 1], aUnits[i]);
      aIds.push_back(aUnits[i - 1].iTemporalId);
    }
    ASSERT_EQ(aIds.size(), static_cast<size_t>(iFrames));
    EXPECT_EQ(std::vector<int32_t>(aIds.begin(), aIds.begin() + c.aTemporalIds.size()), c.aTemporalIds);
    h264enc_test::ExpectDriftFree(sDir, r);
  }
}

// Dropping the highest temporal layer leaves a stream that still decodes.
TEST(TemporalLayerTest, TopLayerCanBeDropped) {
  TempDir sDir;
  StreamOptions o;
  o.uiIntraPeriod = 0;
  o.iTemporalLayerNum = 3;
  o.bPrefixNal = true;
  const StreamResult r = EncodeStream(sDir, "testsrc2", 64, 48, 30, 12, o);
  ASSERT_TRUE(r.bOk);
  const std::vector<uint8_t> a = ReadAll(sDir.Path() + "/out.264");
  std::vector<uint8_t> aKept;
  const std::vector<std::vector<uint8_t>> aNals = h264enc_test::SplitAnnexB(a.data(), a.size());
  for (size_t i = 0; i < aNals.size(); ++i) {
    const std::vector<uint8_t>& n = aNals[i];
    const bool bPrefixOfTop = (n[0] & 31) == 14 && n.size() >= 4 && (n[3] >> 5) == 2;
    const bool bSliceOfTop = i > 0 && (aNals[i - 1][0] & 31) == 14 && aNals[i - 1].size() >= 4 &&
                             (aNals[i - 1][3] >> 5) == 2;
    if (bPrefixOfTop || bSliceOfTop) continue;
    aKept.insert(aKept.end(), {0, 0, 0, 1});
    aKept.insert(aKept.end(), n.begin(), n.end());
  }
  ASSERT_TRUE(h264enc_test::WriteFile(sDir.Path() + "/base.264", aKept));
  int iStatus = 0;
  const std::string s = h264enc_test::RunCommand(
      "ffmpeg -nostdin -hide_banner -loglevel error -f h264 -i '" + sDir.Path() +
          "/base.264' -f rawvideo -pix_fmt yuv420p -y '" + sDir.Path() + "/base.yuv' 2>&1",
      &iStatus);
  EXPECT_EQ(iStatus, 0);
  EXPECT_EQ(s, "");
  EXPECT_EQ(ReadAll(sDir.Path() + "/base.yuv").size(), 64u * 48 * 3 / 2 * 6);
}

// A change of the temporal layer count rebuilds the encoder: an IDR picture with the next id
// starts the new pattern, the prefix units carry the new temporal ids, and FFmpeg decodes every
// picture, the last part to the new context's reconstruction.
TEST(TemporalLayerTest, LayerCountChangeRebuilds) {
  TempDir sDir;
  StreamOptions o;
  o.uiIntraPeriod = 0;
  o.iLoopFilterDisableIdc = 0;
  o.bPrefixNal = true;
  auto SetLayers = [](h264enc::CKestH264SVCEncoder* p, int32_t n) {
    h264enc::SEncodingParamExt e;
    EXPECT_EQ(p->GetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &e), 0);
    e.iTemporalLayerNum = n;
    EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &e), 0);
    EXPECT_EQ(p->GetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &e), 0);
    EXPECT_EQ(e.iTemporalLayerNum, n);
  };
  o.fBeforePicture = [&](h264enc::CKestH264SVCEncoder* p, int32_t i) {
    if (i == 3) SetLayers(p, 3);
    if (i == 9) SetLayers(p, 2);
  };
  const int32_t iFrames = 14;
  const StreamResult r = EncodeStream(sDir, "testsrc2", 64, 48, 28, iFrames, o);
  ASSERT_TRUE(r.bOk);
  for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
  const int32_t I = h264enc::videoFrameTypeIDR, P = h264enc::videoFrameTypePred;
  EXPECT_EQ(r.aFrameTypes, (std::vector<int32_t>{I, P, P, I, P, P, P, P, P, I, P, P, P, P}));
  EXPECT_EQ(r.aIdrPicIds[3], r.aIdrPicIds[0] + 1);
  EXPECT_EQ(r.aIdrPicIds[9], r.aIdrPicIds[0] + 2);
  std::string sLog;
  std::vector<int32_t> aRefIdc;
  std::vector<int64_t> aIdrIds;
  for (const TracedUnit& u : h264enc_test::TraceHeaders(sDir.Path() + "/out.264", &sLog)) {
    if (u.sKind.find("Slice") == std::string::npos) continue;
    if (u.Has("nal_ref_idc")) aRefIdc.push_back(static_cast<int32_t>(u["nal_ref_idc"]));
    if (u.Has("idr_pic_id")) aIdrIds.push_back(u["idr_pic_id"]);
  }
  EXPECT_EQ(aRefIdc, (std::vector<int32_t>{3, 3, 3, 3, 0, 1, 0, 3, 0, 3, 0, 3, 0, 3})) << sLog;
  EXPECT_EQ(aIdrIds, (std::vector<int64_t>{0, 1, 2}));
  std::vector<int32_t> aIds;
  const std::vector<Unit> aUnits = Units(sDir);
  for (size_t i = 1; i < aUnits.size(); ++i) {
    if (aUnits[i].iType == 1 || aUnits[i].iType == 5) aIds.push_back(aUnits[i - 1].iTemporalId);
  }
  EXPECT_EQ(aIds, (std::vector<int32_t>{0, 0, 0, 0, 2, 1, 2, 0, 2, 0, 1, 0, 1, 0}));
  const std::vector<uint8_t> aDec = h264enc_test::Decode(sDir);
  const std::vector<uint8_t> aDump = ReadAll(sDir.Path() + "/rec0.yuv");
  const size_t iFrame = 64 * 48 * 3 / 2;
  ASSERT_EQ(aDec.size(), iFrames * iFrame);
  ASSERT_EQ(aDump.size(), 5 * iFrame);  // the dump starts again with each context
  EXPECT_EQ(h264enc_test::Mismatches(std::vector<uint8_t>(aDec.end() - 5 * iFrame, aDec.end()), aDump, iFrame), "");
}

}  // namespace
