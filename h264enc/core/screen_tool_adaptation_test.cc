// Screen content with block copies decides its screen tools slice by slice: each slice record
// keeps the 4x4 luma blocks it coded (transformed, transform-skipped) from a restart seed, and the
// next slice coded with the record turns the tools on when that share was high, raising the
// layer's good-frame score, or else follows the feature switch. The records are followed between
// pictures and checked against a model of those steps, fed with the blocks read back from the
// stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "h264enc/analysis/screen_encoding.h"
#include "h264enc/core/encoder_context.h"
#include "h264enc/core/h264_encoder.h"
#include "h264enc/core/ibc_test_stream.h"

namespace {

using h264enc_test::EncodeWithCopies;
using h264enc_test::IbcPicture;
using h264enc_test::MakeMovingBandsAboveNewTiles;
using h264enc_test::StreamOptions;
using h264enc_test::TempDir;
using Reader = h264enc_test::CabacIbcSliceReader;

// What the encoder holds between two pictures.
struct Snapshot {
  struct Record {
    uint32_t auiBlocks[2];
    bool bToolsOn;
  };
  std::vector<Record> aRecords;  // per slice index
  int32_t iScore = 2;            // the good-frame score
  bool bSwitch = true;           // the feature switch of the last picture
  int32_t iIdle = 0;
};

Snapshot Take(const h264enc::CKestH264SVCEncoder* pEnc, int32_t iSlices) {
  Snapshot s;
  s.aRecords.assign(static_cast<size_t>(iSlices), Snapshot::Record{{0, 0}, false});
  const h264enc::EncoderContext* c = pEnc->Context();
  if (c == nullptr || c->pCurDqLayer == nullptr || c->pCurDqLayer->ppSliceInLayer == nullptr) return s;
  for (int32_t i = 0; i < iSlices; ++i) {
    const h264enc::Slice* p = c->pCurDqLayer->ppSliceInLayer[i];
    if (p == nullptr) continue;
    s.aRecords[static_cast<size_t>(i)] = {{p->auiCodedBlocks[0], p->auiCodedBlocks[1]}, p->bScreenToolsOn};
  }
  if (c->pScreenState != nullptr) {
    s.iScore = c->pScreenState->sFeaturePrep.fmeGoodFrameCount;
    s.bSwitch = c->pScreenState->sFeaturePrep.fmeSwitch;
    s.iIdle = c->pScreenState->iIdleSlices;
  }
  return s;
}

// The coded 4x4 luma blocks of each slice of a picture read back, by form: blocks of macroblocks
// that may skip transforms (not intra 16x16, not the 8x8 transform). Slices are told apart by
// their first row.
std::vector<std::array<uint32_t, 2>> BlocksBySlice(const IbcPicture& sPic, int32_t iSlices) {
  std::vector<std::array<uint32_t, 2>> a(static_cast<size_t>(iSlices), {0, 0});
  std::vector<int32_t> aiTops;
  for (size_t m = 0; m < sPic.aMbs.size(); ++m) {
    const int32_t y = sPic.aiSliceTopY[m];
    if (aiTops.empty() || aiTops.back() != y) aiTops.push_back(y);
    const size_t s = aiTops.size() - 1;
    const Reader::Mb& b = sPic.aMbs[m];
    if (s >= a.size() || b.iKind == Reader::kSkip || b.iKind == Reader::kI16x16 || b.b8x8) continue;
    for (int32_t r = 0; r < 16; ++r) {
      if (b.aNzY[r] != 0) ++a[s][b.abTs[r] != 0 ? 1 : 0];
    }
  }
  return a;
}

// One slice and three (on one thread and on three, in P pictures and in I pictures only): after
// each picture every slice record holds its restart seed ({0, 1} with the tools, {1, 0}
// without) plus the blocks its slice coded, the tools are what the record's last share and the
// switch give, and the score grew by the slices' shares in slice order.
TEST(ScreenToolAdaptationTest, EachSliceFollowsWhatItsRecordCodedLast) {
  const int32_t w = 208, h = 144, iFrames = 8;
  struct Case {
    uint32_t uiSliceMode, uiSliceNum;
    int32_t iThreads;
    uint32_t uiIntraPeriod;
  };
  const Case kCases[] = {{h264enc::SM_SINGLE_SLICE, 1, 1, 0},
                         {h264enc::SM_FIXEDSLCNUM_SLICE, 3, 1, 0},
                         {h264enc::SM_FIXEDSLCNUM_SLICE, 3, 3, 0},
                         {h264enc::SM_FIXEDSLCNUM_SLICE, 3, 1, 1}};
  // Moving bands above new tiles, held still over pictures 1-2 and 5-6; the speed-up is on for
  // pictures 3 and 4, which turns the tools off whatever the share.
  TempDir dIn;
  std::vector<uint8_t> aInput;
  MakeMovingBandsAboveNewTiles(dIn, iFrames);
  if (HasFatalFailure()) return;
  {
    std::vector<uint8_t> a = h264enc_test::ReadAll(dIn.Path() + "/in.yuv");
    const size_t n = static_cast<size_t>(w) * h * 3 / 2;
    ASSERT_EQ(a.size(), n * iFrames);
    for (const int32_t i : {1, 2, 5, 6}) {
      const size_t iFrom = i < 5 ? 0 : 4;
      std::copy(a.begin() + static_cast<std::ptrdiff_t>(n * iFrom),
                a.begin() + static_cast<std::ptrdiff_t>(n * (iFrom + 1)), a.begin() + static_cast<std::ptrdiff_t>(n * i));
    }
    aInput = a;
  }
  for (const Case& k : kCases) {
    const int32_t iSlices = static_cast<int32_t>(k.uiSliceNum);
    SCOPED_TRACE("slices " + std::to_string(iSlices) + " threads " + std::to_string(k.iThreads) + " intra period " +
                 std::to_string(k.uiIntraPeriod));
    StreamOptions o;
    o.uiIntraPeriod = k.uiIntraPeriod;
    o.uiSliceMode = k.uiSliceMode;
    o.uiSliceNum = k.uiSliceNum;
    o.iThreads = k.iThreads;
    std::vector<Snapshot> aBefore;  // before picture i
    o.fBeforePicture = [&aBefore, iSlices](h264enc::CKestH264SVCEncoder* p, int32_t i) {
      aBefore.push_back(Take(p, iSlices));
      int32_t iSpeedup = i == 3 || i == 4 ? 1 : 0;
      if (i == 3 || i == 5) {
        EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_SPEEDUP, &iSpeedup), 0);
      }
    };
    TempDir d;
    ASSERT_TRUE(h264enc_test::WriteFile(d.Path() + "/in.yuv", aInput));
    std::vector<uint8_t> aDump;
    std::vector<IbcPicture> aPictures;
    EncodeWithCopies(d, o, w, h, 28, iFrames, &aDump, &aPictures);
    if (HasFatalFailure()) return;
    ASSERT_EQ(aBefore.size(), static_cast<size_t>(iFrames));
    int32_t iToolsOn = 0, iToolsOff = 0, iRaisedByShare = 0;
    // Pictures whose state after them was seen: all but the last.
    for (int32_t i = 0; i + 1 < iFrames; ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      const Snapshot& s0 = aBefore[static_cast<size_t>(i)];
      const Snapshot& s1 = aBefore[static_cast<size_t>(i) + 1];
      const IbcPicture& sPic = aPictures[static_cast<size_t>(i)];
      const std::vector<std::array<uint32_t, 2>> aCoded = BlocksBySlice(sPic, iSlices);
      int32_t g = s0.iScore, iIdle = s0.iIdle;
      for (int32_t sl = 0; sl < iSlices; ++sl) {
        const Snapshot::Record& r0 = s0.aRecords[static_cast<size_t>(sl)];
        const Snapshot::Record& r1 = s1.aRecords[static_cast<size_t>(sl)];
        uint32_t uiRatio = 100u * r0.auiBlocks[1] / (r0.auiBlocks[0] + 1u);
        if (!sPic.bP) uiRatio *= 2;
        const bool bSpeedup = i == 3 || i == 4;
        bool bTools = s1.bSwitch && !bSpeedup;
        if (uiRatio > 199 && !bSpeedup) {
          if (g <= 19) g += uiRatio > 599 ? 20 : (uiRatio > 299 ? 15 : 8);
          ++iRaisedByShare;
          bTools = true;
        }
        if (iSlices == 1) iIdle = g == 0 ? iIdle + 1 : 0;
        EXPECT_EQ(r1.bToolsOn, bTools) << "slice " << sl << " ratio " << uiRatio;
        // The restart seed, then what the slice coded.
        EXPECT_EQ(r1.auiBlocks[0], (bTools ? 0u : 1u) + aCoded[static_cast<size_t>(sl)][0]) << "slice " << sl;
        EXPECT_EQ(r1.auiBlocks[1], (bTools ? 1u : 0u) + aCoded[static_cast<size_t>(sl)][1]) << "slice " << sl;
        if (!bTools) {
          EXPECT_EQ(aCoded[static_cast<size_t>(sl)][1], 0u) << "slice " << sl;
        }
        iToolsOn += bTools;
        iToolsOff += !bTools;
      }
      EXPECT_EQ(s1.iIdle, iSlices == 1 ? iIdle : s0.iIdle);
      // After the slices the score moves by at most one, within 0..5, while the switch is on.
      if (s1.bSwitch) {
        EXPECT_TRUE(s1.iScore == (g > 0 ? g - 1 : 0) || s1.iScore == (g > 4 ? g : g + 1)) << s1.iScore << " " << g;
      } else {
        EXPECT_EQ(s1.iScore, g);
      }
    }
    EXPECT_GT(iToolsOn, 0);
    EXPECT_GT(iToolsOff, 0);
    // Some slices' own share raised the score (the text of the first picture's top rows).
    EXPECT_GT(iRaisedByShare, 0);
  }
}

}  // namespace
