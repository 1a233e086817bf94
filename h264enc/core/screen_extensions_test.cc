// Screen content with sample adaptive offset on: the slice header's last-slice field (and the
// size that resolution-change coding repeats in P slices) and the
// offsets after the macroblocks read back through readers written from the format; offsets read
// from a picture and applied to its prediction (a picture of skipped macroblocks, which neither
// the loop filter nor a residual changes) give the encoder's reconstruction; slices coded apart
// turn the offsets off and the stream stays standard.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>

#include <string>
#include <vector>

#include "h264enc/core/cabac_encoder.h"
#include "h264enc/core/cabac_ibc_reader.h"
#include "h264enc/core/cabac_intra_reader.h"
#include "h264enc/core/cabac_test_decoder.h"
#include "h264enc/core/encoding_test_util.h"
#include "h264enc/core/extension_test_reader.h"
#include "h264enc/core/ibc_test_stream.h"
#include "h264enc/core/sao_test_reader.h"
#include "h264enc/core/slice_threading.h"

namespace {

using h264enc_test::CopiesFromCodedArea;
using h264enc_test::EncodeStream;
using h264enc_test::EncodeWithCopies;
using h264enc_test::IbcPicture;
using h264enc_test::MakeMovingBandsAboveNewTiles;
using h264enc_test::MakeTiledPage;
using h264enc_test::ParameterSets;
using h264enc_test::RebuildsThePicture;
using Reader = h264enc_test::CabacIbcSliceReader;
using h264enc_test::ReadAll;
using h264enc_test::RunCommand;
using h264enc_test::StreamOptions;
using h264enc_test::StreamResult;
using h264enc_test::TempDir;

// dir/in.yuv: a still text-like page for iFrames pictures.
void MakeStillPage(const TempDir& d, int32_t w, int32_t h, int32_t iFrames) {
  int iStatus = 0;
  const std::string p = d.Path() + "/";
  std::string sOut = RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i \"cellauto=s=" +
                                    std::to_string(w) + "x" + std::to_string(h) +
                                    ":rule=110:full=1:random_seed=9:ratio=0.3,format=gray\" -frames:v 1 -y '" + p +
                                    "page.png' 2>&1",
                                &iStatus);
  ASSERT_EQ(iStatus, 0) << sOut;
  sOut = RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -loop 1 -i '" + p +
                        "page.png' -vf format=yuv420p -frames:v " + std::to_string(iFrames) +
                        " -f rawvideo -y '" + p + "in.yuv' 2>&1",
                    &iStatus);
  ASSERT_EQ(iStatus, 0) << sOut;
}

// The input of one directory, made once, for another.
void CopyInput(const TempDir& from, const TempDir& to) {
  int iStatus = 0;
  const std::string sOut = RunCommand("cp '" + from.Path() + "/in.yuv' '" + to.Path() + "/in.yuv' 2>&1", &iStatus);
  ASSERT_EQ(iStatus, 0) << sOut;
}

TEST(ScreenExtensionsTest, OffsetsReadFromTheStreamGiveTheReconstruction) {
  // 13 x 9 macroblocks: the right unit column is 16 wide, the last unit row 16 high.
  const int32_t w = 208, h = 144, iFrames = 5;
  StreamOptions o;
  o.iUsageType = 1;
  o.bKeepInput = true;
  o.uiIntraPeriod = 0;
  o.iEntropyCodingModeFlag = 1;
  o.bEnableNsSao = true;
  o.bEnableRCC = true;  // both header extensions at once
  struct Case {
    int32_t iLayers;
    uint32_t uiSliceMode, uiSliceNum;
    std::vector<uint32_t> aRasterMbs;
    int32_t iThreads, iLoopFilterIdc;
  };
  // Temporal id 1 pictures say that no offsets follow. Several slices (of whole rows, filtered
  // inside themselves) carry their extent and offset their own units, also when coded at once.
  const Case kCases[] = {
      {1, h264enc::SM_SINGLE_SLICE, 1, {}, 1, 0},
      {2, h264enc::SM_SINGLE_SLICE, 1, {}, 1, 0},
      {1, h264enc::SM_FIXEDSLCNUM_SLICE, 3, {}, 3, 0},
      {1, h264enc::SM_RASTER_SLICE, 0, {39, 78}, 1, 2},
  };
  StreamResult r;
  std::vector<uint8_t> aDump;
  const size_t iFrameBytes = static_cast<size_t>(w) * h * 3 / 2;
  TempDir sPage;
  MakeStillPage(sPage, w, h, iFrames);
  for (const Case& k : kCases) {
    SCOPED_TRACE(std::to_string(k.iLayers) + " temporal layers, slice mode " + std::to_string(k.uiSliceMode));
    TempDir sDir;
    CopyInput(sPage, sDir);
    o.iTemporalLayerNum = k.iLayers;
    o.uiSliceMode = k.uiSliceMode;
    o.uiSliceNum = k.uiSliceNum;
    o.aSliceMbNum = k.aRasterMbs;
    o.iThreads = k.iThreads;
    o.iLoopFilterDisableIdc = k.iLoopFilterIdc;
    h264enc_test::LogCapture sLog;
    o.pLog = &sLog;
    r = EncodeStream(sDir, "", w, h, 24, iFrames, o);
    ASSERT_TRUE(r.bOk);
    for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
    EXPECT_FALSE(sLog.Has("sao")) << "offsets turned off";
    const std::vector<uint8_t> aStream = ReadAll(sDir.Path() + "/out.264");
    aDump = ReadAll(sDir.Path() + "/rec0.yuv");
    ASSERT_EQ(aDump.size(), iFrameBytes * iFrames);
    const std::vector<std::vector<uint8_t>> aNals = h264enc_test::SplitAnnexB(aStream.data(), aStream.size());
    h264enc_test::HeaderContext c = ParameterSets(sDir, aNals);
    ASSERT_TRUE(c.bCabac);
    c.bNsSao = true;
    c.bRcc = true;
    int32_t iPicture = -1, iChecked = 0, iUnitsOn = 0, iLastRef = -1, iRef = -1, iWithout = 0, iSlices = 0;
    int32_t iNextMb = 0;
    bool bPictureSkipped = true;
    std::vector<uint8_t> aPic;
    // Once the picture's last slice is read: offsets applied to the prediction give the dump.
    auto Finish = [&]() {
      if (iPicture < 0 || aPic.empty() || !bPictureSkipped) return;
      const std::vector<uint8_t> aRec(aDump.begin() + static_cast<std::ptrdiff_t>(iFrameBytes * iPicture),
                                      aDump.begin() + static_cast<std::ptrdiff_t>(iFrameBytes * (iPicture + 1)));
      EXPECT_TRUE(aPic == aRec) << "picture " << iPicture;
      ++iChecked;
    };
    for (const std::vector<uint8_t>& aNal : aNals) {
      const int32_t iType = aNal[0] & 31;
      if (iType != 1 && iType != 5) continue;
      h264enc_test::RbspReader rd(aNal);
      const h264enc_test::SliceHeaderRead s = h264enc_test::ReadSliceHeader(aNal, c, &rd);
      ASSERT_TRUE(s.bOk);
      if (s.iFirstMb == 0) {
        Finish();
        ++iPicture;
        iRef = iLastRef;
        if ((aNal[0] >> 5) != 0) iLastRef = iPicture;
        iNextMb = 0;
        bPictureSkipped = s.iSliceType == 0;
        aPic.clear();
        // The prediction of skipped macroblocks without motion is the reference's reconstruction.
        if (bPictureSkipped && iRef >= 0) {
          aPic.assign(aDump.begin() + static_cast<std::ptrdiff_t>(iFrameBytes * iRef),
                      aDump.begin() + static_cast<std::ptrdiff_t>(iFrameBytes * (iRef + 1)));
        }
      }
      SCOPED_TRACE("picture " + std::to_string(iPicture) + " slice at " + std::to_string(s.iFirstMb));
      ++iSlices;
      EXPECT_EQ(s.iFirstMb, iNextMb);
      iNextMb = s.iFirstMb + s.iSaoCount;
      EXPECT_EQ(s.iSaoLast, iNextMb == c.iMbCount ? 1 : 0);
      EXPECT_EQ(s.iSaoCount % 13, 0);
      EXPECT_EQ(s.bHasRcc, s.iSliceType == 0);
      if (s.iSliceType != 0 || !bPictureSkipped) continue;
      EXPECT_EQ(s.sRcc.Text(), "13x9 mbs");
      const std::vector<uint8_t>& aRbsp = rd.Bytes();
      h264enc_test::CabacBinDecoder d(aRbsp.data() + s.uiDataByte, aRbsp.size() - s.uiDataByte,
                                      h264enc::CabacInitialStates(s.iCabacInitIdc + 1, s.iSliceQp, true));
      // Only pictures of skipped macroblocks can be followed to their offsets here; neighbours
      // that are skipped leave the skip flag's context at its base.
      for (int32_t m = 0; m < s.iSaoCount && bPictureSkipped; ++m) bPictureSkipped = d.DecodeDecision(11) == 1;
      if (!bPictureSkipped) continue;
      EXPECT_EQ(d.DecodeTerminate(), 0u);  // no end_of_slice_flag: the offsets' part follows
      const bool bTemporalIdZero = k.iLayers == 1 || iPicture % 2 == 0;
      ASSERT_EQ(d.DecodeBypass(), bTemporalIdZero ? 1u : 0u);
      const int32_t iFirstRow = s.iFirstMb / 13, iLastRow = (iNextMb - 1) / 13;
      int32_t iCols = 4;
      std::vector<h264enc_test::TestSaoUnit> aUnits;
      if (bTemporalIdZero) {
        aUnits = h264enc_test::ReadSaoUnits(&d, w, h, iFirstRow, iLastRow, &iCols);
        ASSERT_EQ(aUnits.size(), static_cast<size_t>(4 * ((16 * (iLastRow - iFirstRow + 1) + 63) / 64)));
      } else {
        ++iWithout;
      }
      EXPECT_EQ(d.DecodeTerminate(), 1u);
      EXPECT_FALSE(d.ReadPastEnd());
      iUnitsOn += h264enc_test::UnitsOn(aUnits);
      ASSERT_FALSE(aPic.empty());
      h264enc_test::ApplySaoUnitsI420(aUnits, iCols, aPic.data(), w, h, iFirstRow, iLastRow);
    }
    Finish();
    EXPECT_EQ(iPicture, iFrames - 1);
    EXPECT_EQ(iSlices, iFrames * (k.uiSliceMode == h264enc::SM_SINGLE_SLICE ? 1 : k.uiSliceMode == h264enc::SM_RASTER_SLICE ? 2 : 3));
    EXPECT_GT(iChecked, 0) << "no P picture of skipped macroblocks";
    EXPECT_EQ(iWithout > 0, k.iLayers == 2);
    // Skipped first macroblocks search only what the neighbours use: nothing here.
    EXPECT_EQ(iUnitsOn, 0);
  }
  o.iTemporalLayerNum = 1;
  o.uiSliceMode = h264enc::SM_SINGLE_SLICE;
  o.uiSliceNum = 1;
  o.aSliceMbNum.clear();
  o.iThreads = 1;
  o.iLoopFilterDisableIdc = 0;
  o.pLog = nullptr;

  // The intra picture's offsets move its reconstruction closer to the source than the same
  // coding without them.
  TempDir sOff;
  MakeStillPage(sOff, w, h, 1);
  o.bEnableNsSao = false;
  o.bEnableRCC = false;
  const StreamResult rOff = EncodeStream(sOff, "", w, h, 24, 1, o);
  ASSERT_TRUE(rOff.bOk);
  const std::vector<uint8_t> aDumpOff = ReadAll(sOff.Path() + "/rec0.yuv");
  ASSERT_EQ(aDumpOff.size(), iFrameBytes);
  EXPECT_FALSE(std::equal(aDumpOff.begin(), aDumpOff.end(), aDump.begin()));
  EXPECT_GT(r.aPsnrY[0], rOff.aPsnrY[0]);
}

// Intra pictures coded with and without offsets share their deblocked reconstruction (no
// decision depends on the offsets): the offsets read after the macroblocks of the one stream,
// applied to the reconstruction of the other (which FFmpeg decodes), give the first's.
TEST(ScreenExtensionsTest, OffsetsOfIntraPicturesAppliedToTheFilteredPictureGiveTheReconstruction) {
  const int32_t w = 208, h = 144, iFrames = 3;
  StreamOptions o;
  o.iUsageType = 1;
  o.bKeepInput = true;
  o.uiIntraPeriod = 1;
  o.iLoopFilterDisableIdc = 0;
  o.iEntropyCodingModeFlag = 1;
  const size_t iFrameBytes = static_cast<size_t>(w) * h * 3 / 2;
  TempDir sOff, sOn;
  MakeStillPage(sOff, w, h, iFrames);
  CopyInput(sOff, sOn);
  const StreamResult rOff = EncodeStream(sOff, "", w, h, 30, iFrames, o);
  o.bEnableNsSao = true;
  const StreamResult rOn = EncodeStream(sOn, "", w, h, 30, iFrames, o);
  ASSERT_TRUE(rOff.bOk && rOn.bOk);
  h264enc_test::ExpectDriftFree(sOff, rOff);
  const std::vector<uint8_t> aDumpOff = ReadAll(sOff.Path() + "/rec0.yuv");
  const std::vector<uint8_t> aDumpOn = ReadAll(sOn.Path() + "/rec0.yuv");
  ASSERT_EQ(aDumpOff.size(), iFrameBytes * iFrames);
  ASSERT_EQ(aDumpOn.size(), iFrameBytes * iFrames);
  int32_t iUnitsOn = 0, iPicture = 0;
  for (int32_t iRun = 0; iRun < 2; ++iRun) {
    const bool bSao = iRun == 1;
    const TempDir& d = bSao ? sOn : sOff;
    const std::vector<uint8_t> aStream = ReadAll(d.Path() + "/out.264");
    const std::vector<std::vector<uint8_t>> aNals = h264enc_test::SplitAnnexB(aStream.data(), aStream.size());
    h264enc_test::HeaderContext c = ParameterSets(d, aNals);
    c.bNsSao = bSao;
    iPicture = -1;
    for (const std::vector<uint8_t>& aNal : aNals) {
      if ((aNal[0] & 31) != 5) continue;
      ++iPicture;
      SCOPED_TRACE(std::string(bSao ? "offsets" : "plain") + " picture " + std::to_string(iPicture));
      h264enc_test::RbspReader rd(aNal);
      const h264enc_test::SliceHeaderRead s = h264enc_test::ReadSliceHeader(aNal, c, &rd);
      ASSERT_TRUE(s.bOk);
      const std::vector<uint8_t>& aRbsp = rd.Bytes();
      h264enc_test::CabacBinDecoder dec(aRbsp.data() + s.uiDataByte, aRbsp.size() - s.uiDataByte,
                                        h264enc::CabacInitialStates(0, s.iSliceQp, bSao));
      h264enc_test::CabacIntraSliceReader mbs(&dec, w / 16, h / 16);
      // The plain stream ends with its last end_of_slice_flag: the reader follows it exactly.
      ASSERT_TRUE(mbs.ReadMbs(0, c.iMbCount - 1, !bSao));
      EXPECT_GT(mbs.I16x16Count() + mbs.I4x4Count(), 0);
      if (!bSao) continue;
      EXPECT_EQ(dec.DecodeTerminate(), 0u);
      ASSERT_EQ(dec.DecodeBypass(), 1u);
      int32_t iCols = 0;
      const std::vector<h264enc_test::TestSaoUnit> aUnits =
          h264enc_test::ReadSaoUnits(&dec, w, h, 0, h / 16 - 1, &iCols);
      EXPECT_EQ(dec.DecodeTerminate(), 1u);
      EXPECT_FALSE(dec.ReadPastEnd());
      iUnitsOn += h264enc_test::UnitsOn(aUnits);
      std::vector<uint8_t> aPic(aDumpOff.begin() + static_cast<std::ptrdiff_t>(iFrameBytes * iPicture),
                                aDumpOff.begin() + static_cast<std::ptrdiff_t>(iFrameBytes * (iPicture + 1)));
      h264enc_test::ApplySaoUnitsI420(aUnits, iCols, aPic.data(), w, h, 0, h / 16 - 1);
      const std::vector<uint8_t> aRec(aDumpOn.begin() + static_cast<std::ptrdiff_t>(iFrameBytes * iPicture),
                                      aDumpOn.begin() + static_cast<std::ptrdiff_t>(iFrameBytes * (iPicture + 1)));
      EXPECT_TRUE(aPic == aRec);
    }
    EXPECT_EQ(iPicture, iFrames - 1);
  }
  EXPECT_GT(iUnitsOn, 0) << "no unit with offsets";
}

TEST(ScreenExtensionsTest, SliceExtentFieldTakesTheBitsTheRestNeeds) {
  struct Case {
    int32_t iFirst, iCount, iTotal;
    int32_t iBits;
  };
  const Case kCases[] = {
      {0, 3600, 3600, 1},      // the picture's only slice
      {3599, 1, 3600, 1},      // the last macroblock alone
      {0, 10, 3600, 13},       // 3599 needs 12 bits
      {100, 2000, 3600, 13},   // 3499 needs 12 bits
      {3598, 1, 3600, 2},      // one bit for the count 1 of the two left
      {2048, 1, 4097, 13},     // 2048 needs 12 bits
      {2049, 1, 4097, 12},     // 2047 needs 11
  };
  for (const Case& k : kCases) {
    uint8_t aBuf[16] = {};
    h264enc::BitWriter w;
    h264enc::InitBitWriter(&w, aBuf, sizeof(aBuf));
    h264enc::WriteNsSaoSliceExtent(&w, k.iFirst, k.iCount, k.iTotal);
    const int32_t iBits = h264enc::BitPosition(&w);
    h264enc::WriteOneBit(&w, 1);
    h264enc::FlushBits(&w);
    std::vector<uint8_t> aNal(1, 0x01);
    aNal.insert(aNal.end(), aBuf, aBuf + 4);
    h264enc_test::RbspReader r(aNal);
    int32_t iCount = 0;
    const int32_t iLast = h264enc_test::ReadNsSaoExtent(&r, k.iFirst, k.iTotal, &iCount);
    EXPECT_EQ(iLast, k.iFirst + k.iCount == k.iTotal ? 1 : 0) << k.iFirst;
    EXPECT_EQ(iCount, k.iCount) << k.iFirst;
    EXPECT_EQ(static_cast<int32_t>(r.BitPosition()), iBits) << k.iFirst;
    EXPECT_EQ(iBits, k.iBits) << k.iFirst;
  }
}

TEST(ScreenExtensionsTest, OffsetsAreTurnedOffWhereSlicesCannotTakeThem) {
  struct Case {
    const char* pName;
    uint32_t uiSliceMode, uiSliceNum, uiSizeLimit;
    int32_t iThreads, iLoopFilterIdc;
    const char* pWarning;
  };
  const Case kCases[] = {
      {"filter across slices", h264enc::SM_RASTER_SLICE, 0, 0, 1, 0, "sao is not supported"},
      {"slices of a size limit", h264enc::SM_SIZELIMITED_SLICE, 0, 600, 1, 0, "sao is not supported"},
      {"fixed slices on one thread", h264enc::SM_FIXEDSLCNUM_SLICE, 2, 0, 1, 2, "the sao is not supported, auto turned off"},
  };
  const int32_t w = 160, h = 96;
  TempDir sPage;
  MakeStillPage(sPage, w, h, 3);
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.pName);
    TempDir sDir;
    CopyInput(sPage, sDir);
    h264enc_test::LogCapture sLog;
    StreamOptions o;
    o.iUsageType = 1;
    o.bKeepInput = true;
    o.uiIntraPeriod = 0;
    o.iEntropyCodingModeFlag = 1;
    o.bEnableNsSao = true;
    o.uiSliceMode = k.uiSliceMode;
    o.uiSliceNum = k.uiSliceNum;
    o.uiSliceSizeConstraint = k.uiSizeLimit;
    if (k.uiSliceMode == h264enc::SM_RASTER_SLICE) o.aSliceMbNum = {30, 30};
    o.iThreads = k.iThreads;
    o.iLoopFilterDisableIdc = k.iLoopFilterIdc;
    o.pLog = &sLog;
    const StreamResult r = EncodeStream(sDir, "", w, h, 26, 3, o);
    ASSERT_TRUE(r.bOk);
    std::string sLines;
    for (const auto& l : sLog.Lines()) sLines += l.sText + "\n";
    EXPECT_TRUE(sLog.Has(k.pWarning)) << sLines;
    h264enc_test::ExpectDriftFree(sDir, r);
  }
}

}  // namespace


// Intra block copy in P pictures (loop filter off, so the dump is the reconstruction before the
// filter): the current picture is reference 1; every slice reads back to its end through the
// reader, the new tiles are copied from the picture itself and rebuild from the dump, the still
// page is skipped or predicted from the previous picture.
TEST(ScreenExtensionsTest, BlockCopiesOfPPicturesRebuildTheReconstruction) {
  const int32_t w = 208, h = 144, iFrames = 3, iMbW = w / 16, iMbH = h / 16;
  const size_t iFrameBytes = static_cast<size_t>(w) * h * 3 / 2;
  struct Case {
    uint32_t uiSliceMode, uiSliceNum;
    int32_t iQp;
    bool bSubPartitions, bSccOpt;
    bool bSubBlockCopies;  // copies below 8x8 show in this picture content
  };
  // Slices of three rows copy from their own rows only: their first rows cannot copy. The screen
  // option rounds residuals as intra blocks do. Below 8x8, copies compete with partitions of the
  // previous picture; in one slice some of them win.
  const Case kCases[] = {{h264enc::SM_SINGLE_SLICE, 1, 26, false, false, false},
                         {h264enc::SM_FIXEDSLCNUM_SLICE, 3, 32, true, false, false},
                         {h264enc::SM_SINGLE_SLICE, 1, 32, true, false, true},
                         {h264enc::SM_SINGLE_SLICE, 1, 30, false, true, false}};
  for (const Case& k : kCases) {
    SCOPED_TRACE("slices " + std::to_string(k.uiSliceNum) + " qp " + std::to_string(k.iQp));
    StreamOptions o;
    o.uiIntraPeriod = 0;
    o.bSubPartitions = k.bSubPartitions;
    o.bSCCOpt = k.bSccOpt;
    o.uiSliceMode = k.uiSliceMode;
    o.uiSliceNum = k.uiSliceNum;
    TempDir d;
    MakeMovingBandsAboveNewTiles(d, iFrames);
    std::vector<uint8_t> aDump;
    std::vector<IbcPicture> aPictures;
    EncodeWithCopies(d, o, w, h, k.iQp, iFrames, &aDump, &aPictures);
    if (HasFatalFailure()) return;
    int32_t iPCopies = 0, iPPartitioned = 0, iPSubBlocks = 0, iPFromPrevious = 0;
    int32_t iPInterPartitioned = 0, iPTsBlocks = 0;
    for (size_t iPic = 0; iPic < aPictures.size(); ++iPic) {
      ASSERT_EQ(aPictures[iPic].bP, iPic > 0);
      if (!aPictures[iPic].bP) continue;
      const uint8_t* pPic = aDump.data() + iFrameBytes * iPic;
      const uint8_t* const aPlanes[3] = {pPic, pPic + w * h, pPic + w * h * 5 / 4};
      for (int32_t m = 0; m < iMbW * iMbH; ++m) {
        const Reader::Mb& b = aPictures[iPic].aMbs[static_cast<size_t>(m)];
        for (int32_t r = 0; r < 16; ++r) iPTsBlocks += b.aNzY[r] != 0 && b.abTs[r] != 0;
        if (b.iKind == Reader::kSkip || b.iKind == Reader::kInter) {
          iPFromPrevious += m / iMbW < 3;
          iPInterPartitioned += b.iKind == Reader::kInter && b.iPart != 0;
          continue;
        }
        if (b.iKind != Reader::kCopy) continue;
        ++iPCopies;
        iPPartitioned += b.iPart != 0;
        iPSubBlocks += b.iPart == 3 && (b.aiSub[0] | b.aiSub[1] | b.aiSub[2] | b.aiSub[3]) != 0;
        ASSERT_TRUE(CopiesFromCodedArea(b, m, iMbW, w, aPictures[iPic].aiSliceTopY[static_cast<size_t>(m)]));
        EXPECT_TRUE(RebuildsThePicture(b, m, w, aPlanes)) << "picture " << iPic;
      }
    }
    // The tiles below the still page repeat inside each picture only.
    EXPECT_GT(iPCopies, (iFrames - 1) * iMbW * 2);
    // Blocks of a tile row boundary copy from two places; with tuning switch 1 also blocks
    // below 8x8.
    EXPECT_GT(iPPartitioned, 0);
    if (!k.bSubPartitions) {
      EXPECT_EQ(iPSubBlocks, 0);
    }
    if (k.bSubBlockCopies) {
      EXPECT_GT(iPSubBlocks, 0);
    }
    EXPECT_GT(iPFromPrevious, (iFrames - 1) * iMbW);
    // The macroblocks across the border of the bands split where the bands move apart.
    EXPECT_GT(iPInterPartitioned, 0);
    // Sharp text leaves residuals that are cheaper untransformed.
    EXPECT_GT(iPTsBlocks, 0);
  }
}

// The speed-up turns the screen searches off in every slice while the syntax stays that of block
// copies: no macroblock copies from its own picture and no block skips its transform, in I and P
// pictures alike; every slice still reads to its end and the other macroblocks carry the picture.
TEST(ScreenExtensionsTest, SpeedUpTurnsTheScreenSearchesOffInEverySlice) {
  const int32_t w = 208, h = 144, iFrames = 3;
  struct Case {
    uint32_t uiSliceMode, uiSliceNum;
    int32_t iSpeedup;
  };
  const Case kCases[] = {{h264enc::SM_SINGLE_SLICE, 1, 0},
                         {h264enc::SM_SINGLE_SLICE, 1, 1},
                         {h264enc::SM_FIXEDSLCNUM_SLICE, 3, 2}};
  for (const Case& k : kCases) {
    SCOPED_TRACE("slices " + std::to_string(k.uiSliceNum) + " speed-up " + std::to_string(k.iSpeedup));
    StreamOptions o;
    o.uiIntraPeriod = 0;
    o.uiSliceMode = k.uiSliceMode;
    o.uiSliceNum = k.uiSliceNum;
    const int32_t iSpeedup = k.iSpeedup;
    o.fBeforePicture = [iSpeedup](h264enc::CKestH264SVCEncoder* p, int32_t i) {
      int32_t v = iSpeedup;
      if (i == 0) {
        EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_SPEEDUP, &v), 0);
      }
    };
    TempDir d;
    MakeMovingBandsAboveNewTiles(d, iFrames);
    std::vector<uint8_t> aDump;
    std::vector<IbcPicture> aPictures;
    EncodeWithCopies(d, o, w, h, 28, iFrames, &aDump, &aPictures);
    if (HasFatalFailure()) return;
    int32_t aiCopies[2] = {0, 0}, iTsBlocks = 0, iInterP = 0;
    for (const IbcPicture& sPic : aPictures) {
      for (const Reader::Mb& b : sPic.aMbs) {
        aiCopies[sPic.bP ? 1 : 0] += b.iKind == Reader::kCopy;
        for (int32_t r = 0; r < 16; ++r) iTsBlocks += b.aNzY[r] != 0 && b.abTs[r] != 0;
        iInterP += sPic.bP && (b.iKind == Reader::kInter || b.iKind == Reader::kSkip);
      }
    }
    if (k.iSpeedup == 0) {
      EXPECT_GT(aiCopies[0], 0);
      EXPECT_GT(aiCopies[1], 0);
      EXPECT_GT(iTsBlocks, 0);
    } else {
      EXPECT_EQ(aiCopies[0], 0);
      EXPECT_EQ(aiCopies[1], 0);
      EXPECT_EQ(iTsBlocks, 0);
    }
    EXPECT_GT(iInterP, 0);
  }
}

// Intra pictures with intra block copy and the loop filter off (the dump is the reconstruction
// before the filter): the macroblock layer reads back through a reader written from the format,
// and every copied or skipped macroblock, rebuilt from the dump along its read vector with its
// read residual, equals the dump; vectors never leave the coded area of their slice.
TEST(ScreenExtensionsTest, BlockCopiesReadFromTheStreamRebuildTheReconstruction) {
  const int32_t w = 208, h = 144, iFrames = 2, iMbW = w / 16;
  const size_t iFrameBytes = static_cast<size_t>(w) * h * 3 / 2;
  struct Case {
    uint32_t uiSliceMode, uiSliceNum;
    int32_t iQp;
    bool bNoise, bSubPartitions;
  };
  // Exact repeats are skipped or copied without residual; disturbed ones copy with a residual;
  // slices of whole rows copy only from their own rows.
  const Case kCases[] = {{h264enc::SM_SINGLE_SLICE, 1, 26, false, false},
                         {h264enc::SM_FIXEDSLCNUM_SLICE, 3, 34, false, true},
                         {h264enc::SM_SINGLE_SLICE, 1, 22, true, true}};
  for (const Case& k : kCases) {
    SCOPED_TRACE("slices " + std::to_string(k.uiSliceNum) + " qp " + std::to_string(k.iQp));
    StreamOptions o;
    o.uiIntraPeriod = 1;
    o.bSubPartitions = k.bSubPartitions;
    o.uiSliceMode = k.uiSliceMode;
    o.uiSliceNum = k.uiSliceNum;
    TempDir d;
    MakeTiledPage(d, iFrames, k.bNoise);
    std::vector<uint8_t> aDump;
    std::vector<IbcPicture> aPictures;
    EncodeWithCopies(d, o, w, h, k.iQp, iFrames, &aDump, &aPictures);
    if (HasFatalFailure()) return;
    const int32_t iMbCount = iMbW * (h / 16);
    int32_t iCopies = 0, iPartitioned = 0, iSubBlocks = 0, iSkips = 0, iWithResidual = 0, iIntra = 0;
    for (size_t iPic = 0; iPic < aPictures.size(); ++iPic) {
      ASSERT_FALSE(aPictures[iPic].bP);
      const uint8_t* pPic = aDump.data() + iFrameBytes * iPic;
      const uint8_t* const aPlanes[3] = {pPic, pPic + w * h, pPic + w * h * 5 / 4};
      for (int32_t m = 0; m < iMbCount; ++m) {
        const Reader::Mb& b = aPictures[iPic].aMbs[static_cast<size_t>(m)];
        if (b.iKind != Reader::kSkip && b.iKind != Reader::kCopy) {
          ++iIntra;
          continue;
        }
        ASSERT_TRUE(CopiesFromCodedArea(b, m, iMbW, w, aPictures[iPic].aiSliceTopY[static_cast<size_t>(m)]));
        EXPECT_TRUE(RebuildsThePicture(b, m, w, aPlanes)) << "picture " << iPic;
        if (b.iKind == Reader::kSkip) ++iSkips;
        if (b.iKind != Reader::kCopy) continue;
        ++iCopies;
        iPartitioned += b.iPart != 0;
        iSubBlocks += b.iPart == 3 && (b.aiSub[0] | b.aiSub[1] | b.aiSub[2] | b.aiSub[3]) != 0;
        iWithResidual += (b.iCbpL | b.iCbpC) != 0;
      }
    }
    // The tile repeats: most macroblocks copy; the first tile's area is intra.
    EXPECT_GT(iCopies + iSkips, iFrames * iMbCount / 2);
    EXPECT_GT(iIntra, 0);
    EXPECT_GT(iCopies, 0);
    EXPECT_GT(iPartitioned, 0);
    EXPECT_EQ(iSubBlocks > 0, k.bSubPartitions) << iSubBlocks;
    if (k.bNoise) {
      EXPECT_GT(iWithResidual, iMbCount / 4);
    } else {
      EXPECT_GT(iSkips, iCopies);
    }
  }
}

// Size-limited I slices take the intra decision for every macroblock, with block copies on: the
// same tiled page that copies most of its macroblocks in one slice copies none in slices closed
// by size (on one thread and on two), and every slice still reads to its end.
TEST(ScreenExtensionsTest, SizeLimitedIntraSlicesCodeNoCopies) {
  const int32_t w = 208, h = 144, iFrames = 2, iMbCount = (w / 16) * (h / 16);
  struct Case {
    uint32_t uiSliceMode, uiSizeLimit;
    int32_t iThreads;
  };
  const Case kCases[] = {{h264enc::SM_SINGLE_SLICE, 0, 1},
                         {h264enc::SM_SIZELIMITED_SLICE, 600, 1},
                         {h264enc::SM_SIZELIMITED_SLICE, 600, 2}};
  TempDir dIn;
  MakeTiledPage(dIn, iFrames, false);
  if (HasFatalFailure()) return;
  for (const Case& k : kCases) {
    SCOPED_TRACE("size limit " + std::to_string(k.uiSizeLimit) + " threads " + std::to_string(k.iThreads));
    StreamOptions o;
    o.uiIntraPeriod = 1;
    o.uiSliceMode = k.uiSliceMode;
    o.uiSliceSizeConstraint = k.uiSizeLimit;
    o.iThreads = k.iThreads;
    TempDir d;
    CopyInput(dIn, d);
    std::vector<uint8_t> aDump;
    std::vector<IbcPicture> aPictures;
    EncodeWithCopies(d, o, w, h, 26, iFrames, &aDump, &aPictures);
    if (HasFatalFailure()) return;
    int32_t iCopiesOrSkips = 0, iIntra = 0;
    for (const IbcPicture& sPic : aPictures) {
      ASSERT_FALSE(sPic.bP);
      for (const Reader::Mb& b : sPic.aMbs) {
        iCopiesOrSkips += b.iKind == Reader::kCopy || b.iKind == Reader::kSkip;
        iIntra += b.iKind == Reader::kI4x4 || b.iKind == Reader::kI16x16;
      }
    }
    if (k.uiSizeLimit == 0) {
      EXPECT_GT(iCopiesOrSkips, iFrames * iMbCount / 2);
    } else {
      EXPECT_EQ(iCopiesOrSkips, 0);
      EXPECT_EQ(iIntra, iFrames * iMbCount);
      // The limit split the pictures.
      const std::vector<uint8_t> aStream = ReadAll(d.Path() + "/out.264");
      int32_t iSlices = 0;
      for (const std::vector<uint8_t>& n : h264enc_test::SplitAnnexB(aStream.data(), aStream.size())) {
        iSlices += (n[0] & 31) == 5;
      }
      EXPECT_GT(iSlices, 2 * iFrames);
    }
  }
}

// Block copies in P pictures are weighed by the measure of the decision: with block copies the
// complexity is always the lowest, whose decision weighs by SAD. A macroblock of noise that the
// previous picture holds with a flat offset (SAD high, SATD low: the offset is one coefficient)
// and that the coded area above it holds with noise on top (SAD low, SATD high) is copied.
TEST(ScreenExtensionsTest, CopiesInPPicturesWeighBySad) {
  const int32_t w = 208, h = 144, iMbX = 6, iMbY = 4, iFromY = 1;
  const size_t n = static_cast<size_t>(w) * h * 3 / 2;
  std::vector<uint8_t> a(2 * n, 128);
  uint8_t aS[256], aOffset[256], aNoisy[256];
  uint32_t uiSeed = 7;
  auto Next = [&uiSeed]() {
    uiSeed = uiSeed * 1103515245u + 12345u;
    return static_cast<int32_t>((uiSeed >> 16) & 0x7fff);
  };
  for (int32_t i = 0; i < 256; ++i) {
    aS[i] = static_cast<uint8_t>(40 + Next() % 170);
    aOffset[i] = static_cast<uint8_t>(aS[i] + 6);
    aNoisy[i] = static_cast<uint8_t>(aS[i] + (Next() % 17) - 8);
  }
  // A busy background, new in each picture, keeps the feature switch and so the copies on.
  for (size_t i = 0; i < 2 * n; ++i) {
    if (i % n < static_cast<size_t>(w) * h) a[i] = static_cast<uint8_t>(Next() % 256);
  }
  auto Put = [&](int32_t iPic, int32_t x, int32_t y, const uint8_t* p) {
    for (int32_t r = 0; r < 16; ++r) memcpy(&a[n * iPic + static_cast<size_t>((y * 16 + r) * w + x * 16)], p + r * 16, 16);
  };
  Put(0, iMbX, iMbY, aOffset);
  Put(1, iMbX, iMbY, aS);
  Put(1, iMbX, iFromY, aNoisy);
  const h264enc::SKestFuncPtrList* f = h264enc::PortableFunctionTable();
  const int32_t iInterSad = f->Sad[0](aS, 16, aOffset, 16), iCopySad = f->Sad[0](aS, 16, aNoisy, 16);
  const int32_t iInterSatd = f->Satd[0](aS, 16, aOffset, 16), iCopySatd = f->Satd[0](aS, 16, aNoisy, 16);
  // The measures disagree, by margins the vector bits (lambda 1 at QP 12) do not close; the copy's
  // SATD is above even the inter SAD, so a copy costed by SATD loses to it.
  ASSERT_LT(iCopySad + 300, iInterSad);
  ASSERT_LT(iInterSatd, iCopySatd);
  ASSERT_LT(iInterSad + 150, iCopySatd);
  TempDir d;
  ASSERT_TRUE(h264enc_test::WriteFile(d.Path() + "/in.yuv", a));
  StreamOptions o;
  o.uiIntraPeriod = 0;
  std::vector<uint8_t> aDump;
  std::vector<IbcPicture> aPictures;
  EncodeWithCopies(d, o, w, h, 12, 2, &aDump, &aPictures);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(aPictures[1].bP);
  const Reader::Mb& b = aPictures[1].aMbs[static_cast<size_t>(iMbY * (w / 16) + iMbX)];
  ASSERT_EQ(b.iKind, Reader::kCopy);
  EXPECT_EQ(b.iPart, 0);
  EXPECT_EQ(b.aiMv[0][0], 0);
  EXPECT_EQ(b.aiMv[0][1], 4 * 16 * (iFromY - iMbY));
  const uint8_t* const aPlanes[3] = {aDump.data() + n, aDump.data() + n + w * h, aDump.data() + n + w * h * 5 / 4};
  EXPECT_TRUE(RebuildsThePicture(b, iMbY * (w / 16) + iMbX, w, aPlanes));
}

// Text-like pictures with block copies code some 4x4 luma blocks without the transform, intra
// 4x4 blocks and the residuals of copies alike: the transform-skip blocks read back through a
// reader written from the format, and every copy whose residual has them, rebuilt from the
// reconstruction before the loop filter along its vector, equals that reconstruction.
TEST(ScreenExtensionsTest, TransformSkipBlocksReadFromTheStreamRebuildTheCopies) {
  const int32_t w = 208, h = 144, iFrames = 2;
  const size_t iFrameBytes = static_cast<size_t>(w) * h * 3 / 2;
  struct Case {
    uint32_t uiSliceNum;
    int32_t iQp;
    bool bTrellis;
  };
  const Case kCases[] = {{1, 24, false}, {3, 30, false}, {1, 28, true}};
  int32_t iIntraTs = 0;
  for (const Case& k : kCases) {
    SCOPED_TRACE("slices " + std::to_string(k.uiSliceNum) + " qp " + std::to_string(k.iQp) + " trellis " +
                 std::to_string(k.bTrellis));
    StreamOptions o;
    o.uiIntraPeriod = 1;
    o.bTrellis = k.bTrellis;
    o.uiSliceMode = k.uiSliceNum > 1 ? h264enc::SM_FIXEDSLCNUM_SLICE : h264enc::SM_SINGLE_SLICE;
    o.uiSliceNum = k.uiSliceNum;
    TempDir d;
    MakeTiledPage(d, iFrames, true);
    std::vector<uint8_t> aDump;
    std::vector<IbcPicture> aPictures;
    EncodeWithCopies(d, o, w, h, k.iQp, iFrames, &aDump, &aPictures);
    if (HasFatalFailure()) return;
    int32_t aiIntra[2] = {0, 0}, aiCopy[2] = {0, 0}, iCopiesWithTs = 0;
    for (size_t iPic = 0; iPic < aPictures.size(); ++iPic) {
      const uint8_t* pPic = aDump.data() + iFrameBytes * iPic;
      const uint8_t* const aPlanes[3] = {pPic, pPic + w * h, pPic + w * h * 5 / 4};
      for (size_t m = 0; m < aPictures[iPic].aMbs.size(); ++m) {
        const Reader::Mb& b = aPictures[iPic].aMbs[m];
        ASSERT_GE(b.iKind, 0) << "macroblock " << m << " in no slice";
        int32_t iTs = 0;
        for (int32_t i = 0; i < 16; ++i) {
          if (b.aNzY[i] == 0) continue;
          (b.iKind == Reader::kCopy ? aiCopy : aiIntra)[b.abTs[i]]++;
          iTs += b.abTs[i];
        }
        if (b.iKind != Reader::kCopy || iTs == 0) continue;
        ++iCopiesWithTs;
        EXPECT_TRUE(RebuildsThePicture(b, static_cast<int32_t>(m), w, aPlanes))
            << "picture " << iPic << " with " << iTs << " transform-skip blocks";
      }
    }
    // Both forms occur in the copies' residuals; intra blocks take transform skip more rarely.
    EXPECT_GT(aiIntra[0], 0);
    EXPECT_GT(aiCopy[0], 0);
    EXPECT_GT(aiCopy[1], 0);
    EXPECT_GT(iCopiesWithTs, 0);
    iIntraTs += aiIntra[1];
  }
  EXPECT_GT(iIntraTs, 0);
}

// Offsets decide after the slice's macroblocks, so a picture coded with block copies and offsets
// has the macroblocks of the same picture coded without offsets (at a QP whose lambda gives the
// bits of the transform-skip choice no weight: that choice prices bins whose contexts start
// elsewhere when offsets are on): the copies read from both
// streams agree, and the offsets read after the macroblocks, applied to the reconstruction
// without offsets, give the reconstruction with them.
TEST(ScreenExtensionsTest, BlockCopiesWithOffsetsApplyTheOffsetsAfterTheCopies) {
  const int32_t w = 208, h = 144, iMbW = w / 16, iMbH = h / 16;
  const size_t iFrameBytes = static_cast<size_t>(w) * h * 3 / 2;
  StreamOptions o;
  o.iUsageType = 1;
  o.bKeepInput = true;
  o.uiIntraPeriod = 1;
  o.iLoopFilterDisableIdc = 1;
  o.iEntropyCodingModeFlag = 1;
  o.bEnableIBC = true;
  TempDir sOff, sOn;
  MakeTiledPage(sOff, 1, true);
  CopyInput(sOff, sOn);
  const StreamResult rOff = EncodeStream(sOff, "", w, h, 14, 1, o);
  o.bEnableNsSao = true;
  const StreamResult rOn = EncodeStream(sOn, "", w, h, 14, 1, o);
  ASSERT_TRUE(rOff.bOk && rOn.bOk);
  const std::vector<uint8_t> aDumpOff = ReadAll(sOff.Path() + "/rec0.yuv");
  const std::vector<uint8_t> aDumpOn = ReadAll(sOn.Path() + "/rec0.yuv");
  ASSERT_EQ(aDumpOff.size(), iFrameBytes);
  ASSERT_EQ(aDumpOn.size(), iFrameBytes);
  std::vector<h264enc_test::CabacIbcSliceReader::Mb> aMbs[2];
  std::vector<h264enc_test::TestSaoUnit> aUnits;
  int32_t iCols = 0;
  for (int32_t iRun = 0; iRun < 2; ++iRun) {
    const bool bSao = iRun == 1;
    const TempDir& d = bSao ? sOn : sOff;
    const std::vector<uint8_t> aStream = ReadAll(d.Path() + "/out.264");
    const std::vector<std::vector<uint8_t>> aNals = h264enc_test::SplitAnnexB(aStream.data(), aStream.size());
    h264enc_test::HeaderContext c = ParameterSets(d, aNals);
    c.bNsSao = bSao;
    for (const std::vector<uint8_t>& aNal : aNals) {
      if ((aNal[0] & 31) != 5) continue;
      h264enc_test::RbspReader rd(aNal);
      const h264enc_test::SliceHeaderRead s = h264enc_test::ReadSliceHeader(aNal, c, &rd);
      ASSERT_TRUE(s.bOk);
      const std::vector<uint8_t>& aRbsp = rd.Bytes();
      h264enc_test::CabacBinDecoder dec(aRbsp.data() + s.uiDataByte, aRbsp.size() - s.uiDataByte,
                                        h264enc::CabacInitialStates(0, s.iSliceQp, bSao));
      h264enc_test::CabacIbcSliceReader mbs(&dec, iMbW, iMbH, s.iSliceQp);
      ASSERT_TRUE(mbs.ReadMbs(0, c.iMbCount - 1, !bSao)) << "stopped at " << mbs.FailedAt();
      for (int32_t m = 0; m < c.iMbCount; ++m) aMbs[iRun].push_back(mbs.At(m));
      if (bSao) {
        EXPECT_EQ(dec.DecodeTerminate(), 0u);
        ASSERT_EQ(dec.DecodeBypass(), 1u);
        aUnits = h264enc_test::ReadSaoUnits(&dec, w, h, 0, iMbH - 1, &iCols);
        EXPECT_EQ(dec.DecodeTerminate(), 1u);
      }
      EXPECT_FALSE(dec.ReadPastEnd());
    }
  }
  ASSERT_EQ(aMbs[0].size(), aMbs[1].size());
  int32_t iCopies = 0;
  for (size_t m = 0; m < aMbs[0].size(); ++m) {
    EXPECT_EQ(aMbs[0][m].iKind, aMbs[1][m].iKind) << m;
    EXPECT_EQ(aMbs[0][m].iMvX, aMbs[1][m].iMvX) << m;
    EXPECT_EQ(aMbs[0][m].iMvY, aMbs[1][m].iMvY) << m;
    iCopies += aMbs[1][m].iKind == h264enc_test::CabacIbcSliceReader::kCopy ||
               aMbs[1][m].iKind == h264enc_test::CabacIbcSliceReader::kSkip;
  }
  EXPECT_GT(iCopies, iMbW * iMbH / 2);
  EXPECT_GT(h264enc_test::UnitsOn(aUnits), 0);
  std::vector<uint8_t> aPic = aDumpOff;
  h264enc_test::ApplySaoUnitsI420(aUnits, iCols, aPic.data(), w, h, 0, iMbH - 1);
  EXPECT_TRUE(aPic == aDumpOn);
}

// P pictures of a stream with block copies on (ref_idx against the extra reference, skips along
// the 16x16 predictor) code without failure and keep their quality.
TEST(ScreenExtensionsTest, BlockCopyStreamsCodeTheirPPictures) {
  const int32_t w = 208, h = 144, iFrames = 4;
  StreamOptions o;
  o.iUsageType = 1;
  o.bKeepInput = true;
  o.uiIntraPeriod = 0;
  o.iEntropyCodingModeFlag = 1;
  o.bEnableIBC = true;
  TempDir d;
  MakeTiledPage(d, iFrames, true);
  const StreamResult r = EncodeStream(d, "", w, h, 26, iFrames, o);
  ASSERT_TRUE(r.bOk);
  ASSERT_EQ(r.aPsnrY.size(), static_cast<size_t>(iFrames));
  for (int32_t v : r.aResults) EXPECT_EQ(v, 0);
  for (float f : r.aPsnrY) EXPECT_GT(f, 30.0f);
}
